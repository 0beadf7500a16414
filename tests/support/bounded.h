// Test helper: every wait a test makes ends within a bound, so that a fault
// that keeps a state from coming fails the test in seconds, with the wait
// named, instead of holding it until ctest's timeout (300 s), which names
// nothing.
//
// A test waits for a state, never for a time. The waits it makes itself
// look at the state again and again (comes_within). Others it reaches only
// through the code under test, which waits without a bound of its own (the
// player-file workers' drain, the join of a background save's thread or of
// the workers when they are freed): a Bounded record watches such a call
// from a thread of its own, and when the call has not returned within the
// bound it prints which wait never ended and in which test, and ends the
// test program at once with a failure (the waiting thread cannot be let
// go: it waits inside the code under test). A call that returns in time
// costs the watcher's start and join. The clock only bounds a wait: no
// test passes or fails by how long a state that does come takes to come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

// The bound of a wait: far more than any state that comes at all takes on
// two busy cores under a sanitizer, far less than ctest's timeout.
constexpr std::chrono::milliseconds kWaitBound{10000};

class Bounded {
 public:
  // Starts watching the call that follows; `what` names its wait.
  explicit Bounded(std::string what, std::chrono::milliseconds bound = kWaitBound);
  // The call returned: stops watching.
  ~Bounded();
  Bounded(const Bounded&) = delete;
  Bounded& operator=(const Bounded&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable returned_;
  bool over_ = false;
  std::thread watcher_;
};

// call() under a Bounded named `what`; what call() returns.
template <typename Call>
auto bounded_call(const std::string& what, Call call, std::chrono::milliseconds bound = kWaitBound)
    -> decltype(call()) {
  Bounded watch(what, bound);
  return call();
}

// Whether done() is true, or comes true within the bound (asked again and
// again, yielding between): a state the test can look at without waiting.
template <typename Done>
bool comes_within(Done done, std::chrono::milliseconds bound = kWaitBound) {
  for (const auto until = std::chrono::steady_clock::now() + bound; !done();) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::yield();
  }
  return true;
}

}  // namespace test_support
