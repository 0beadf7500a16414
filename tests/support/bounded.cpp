// The watcher of a bounded call: a thread that waits for the call's return
// or its bound, whichever comes first, and ends the program at the bound.
#include "tests/support/bounded.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace test_support {

namespace {

// "Suite.Name" of the test running now; empty outside one.
std::string test_name() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return info == nullptr ? std::string() : std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

Bounded::Bounded(std::string what, std::chrono::milliseconds bound) {
  const std::string test = test_name();
  watcher_ = std::thread([this, what = std::move(what), test, bound] {
    std::unique_lock<std::mutex> hold(lock_);
    if (returned_.wait_for(hold, bound, [this] { return over_; })) return;
    std::fprintf(stderr, "[  FAILED  ] %s: %s did not end within %lld ms: a wait that never ends\n", test.c_str(),
                 what.c_str(), static_cast<long long>(bound.count()));
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);
  });
}

Bounded::~Bounded() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    over_ = true;
  }
  returned_.notify_all();
  watcher_.join();
}

}  // namespace test_support
