// The bound of the tests' waits (tests/support/bounded.h): work that goes
// on three times as long as the bound, whether it runs on a thread of the
// test, runs in a process the test started or waits for a CPU another
// program holds, fails no wait of any kind (a bounded call, a state asked
// for, a state announced on a condition variable); a wait whose work is
// blocked forever fails once the work has sat idle for the bound, the
// bounded call naming its wait. The bound here is short: the rule counts
// idle time, whatever the bound.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/bounded.h"
#include "tests/support/busy_gaps.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kBound{300};
// How long the work of a wait that must pass goes on at least.
constexpr std::chrono::milliseconds kPast = 3 * kBound;

// A piece of work and its end, announced three ways: a call that returns
// once it has ended (wait), a flag (ended) and, under `lock`, `changed`.
// A thread of its own waits for the work's end without using a CPU.
struct Running {
  std::mutex lock;
  std::condition_variable changed;
  bool over = false;
  std::atomic<bool> ended{false};
  std::thread reaper;

  // join() returns when the work has ended.
  explicit Running(std::function<void()> join)
      : reaper([this, join = std::move(join)] {
          join();
          std::lock_guard<std::mutex> hold(lock);
          over = true;
          ended = true;
          changed.notify_all();
        }) {}
  ~Running() { reaper.join(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  void wait() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return over; });
  }
};

// Spins on this thread until `until`.
void spin_until(Clock::time_point until) {
  for (volatile unsigned n = 0; Clock::now() < until;) n = n + 1;
}

// The CPU time this thread has run.
std::chrono::nanoseconds thread_cpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The first CPU this process may run on.
int first_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// Another program's load on one CPU: a process spinning there that is not
// the test's (its parent ended, so it is no child of the test). It ends on
// destruction, or when the test program ends however it ends (it watches
// a pipe whose other end only the test holds).
class Hog {
 public:
  explicit Hog(int cpu) {
    int ends[2], lifeline[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    if (::pipe2(lifeline, O_CLOEXEC) != 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return;
    }
    const pid_t parent = ::fork();
    if (parent == 0) {
      if (::fork() == 0) {
        ::close(lifeline[1]);
        pin_to(cpu);
        const pid_t self = ::getpid();
        if (::write(ends[1], &self, sizeof self) != sizeof self) _exit(1);
        for (pollfd p{lifeline[0], POLLIN, 0}; ::poll(&p, 1, 0) == 0;) {
          for (volatile unsigned n = 0; n < 1000000;) n = n + 1;
        }
      }
      _exit(0);
    }
    ::close(ends[1]);
    ::close(lifeline[0]);
    lifeline_ = lifeline[1];
    if (parent > 0) ::waitpid(parent, nullptr, 0);
    if (::read(ends[0], &pid_, sizeof pid_) != sizeof pid_) pid_ = -1;
    ::close(ends[0]);
  }
  ~Hog() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    if (lifeline_ >= 0) ::close(lifeline_);
  }
  Hog(const Hog&) = delete;
  Hog& operator=(const Hog&) = delete;
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int lifeline_ = -1;
};

// Work that goes on past the bound, and how it does.
struct Case {
  const char* what;
  // Starts the work; `held_ms` gets what the machine kept it waiting for a
  // CPU (the run delay of its thread), where the case measures it.
  std::function<std::unique_ptr<Running>(std::atomic<long long>& held_ms)> start;
};

std::unique_ptr<Running> on_a_thread(std::atomic<long long>&) {
  const Clock::time_point until = Clock::now() + kPast;
  auto worker = std::make_shared<std::thread>([until] { spin_until(until); });
  return std::make_unique<Running>([worker] { worker->join(); });
}

std::unique_ptr<Running> in_a_process(std::atomic<long long>&) {
  const Clock::time_point until = Clock::now() + kPast;
  const pid_t child = ::fork();
  if (child == 0) {
    spin_until(until);
    _exit(0);
  }
  return std::make_unique<Running>([child] { ::waitpid(child, nullptr, 0); });
}

// A thread of the test at the lowest priority on the CPU another program's
// hog holds: it gets a sliver of the CPU and waits runnable the rest of
// the time, until it has run 20 ms, been held back twice the bound and
// gone on as long as the other cases (kPast) (how large its sliver is
// depends on the machine's other work, so it goes on until the case it
// stands for has come about; 30 s of running at the most, which no machine
// that holds it back at all comes near).
std::unique_ptr<Running> held_back(std::atomic<long long>& held_ms) {
  const int cpu = first_cpu();
  auto hog = std::make_shared<Hog>(cpu);
  if (!hog->ok()) return nullptr;
  const Clock::time_point until = Clock::now() + kPast;
  auto worker = std::make_shared<std::thread>([cpu, hog, until, &held_ms] {
    pin_to(cpu);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(test_support::this_thread_id()), 19);
    const pid_t tid = test_support::this_thread_id();
    const std::chrono::nanoseconds held = test_support::run_delay(::getpid(), tid);
    const auto held_since = [&] { return test_support::run_delay(::getpid(), tid) - held; };
    const auto done = [&] { return thread_cpu() >= 30s || (thread_cpu() >= 20ms && held_since() >= 2 * kBound); };
    for (volatile unsigned n = 0; !done() || Clock::now() < until;)
      for (unsigned k = 0; k < 1000; ++k) n = n + 1;
    held_ms = std::chrono::duration_cast<std::chrono::milliseconds>(held_since()).count();
  });
  return std::make_unique<Running>([worker, hog] { worker->join(); });
}

const Case kCases[] = {
    {"runs on a thread of the test", on_a_thread},
    {"runs in a process the test started", in_a_process},
    {"waits for a CPU another program holds", held_back},
};

// Each kind of wait, for each case: none fails, and the case did go on past
// the bound (held back, where it measures that, for most of it).
TEST(BoundedWaits, WorkThatGoesOnPastTheBoundFailsNoWait) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(kind == 0 ? "a bounded call" : kind == 1 ? "a state asked for" : "a state announced");
      std::atomic<long long> held_ms{-1};
      const Clock::time_point began = Clock::now();
      std::unique_ptr<Running> work = k.start(held_ms);
      ASSERT_NE(work, nullptr) << "no hog could be started";
      if (kind == 0) {
        test_support::bounded_call(std::string("the work that ") + k.what, [&] { work->wait(); }, kBound);
      } else if (kind == 1) {
        EXPECT_TRUE(test_support::comes_within([&] { return work->ended.load(); }, kBound));
      } else {
        std::unique_lock<std::mutex> hold(work->lock);
        EXPECT_TRUE(test_support::comes_within(hold, work->changed, [&] { return work->over; }, kBound));
      }
      work->wait();
      EXPECT_GE(Clock::now() - began, kPast);
      if (held_ms >= 0) {
        EXPECT_GE(held_ms, 2 * kBound.count());
      }
    }
  }
}

// A thread of the test blocked forever (on a condition variable never
// notified): the call that waits for it ends the test program once the
// work has sat idle for the bound, naming the wait and the test; a state
// asked for, or announced, that never comes is false once the work has sat
// idle for the bound, not before.
TEST(BoundedWaits, AWaitThatNeverEndsFailsOnceTheWorkHasSatIdleForTheBound) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        std::mutex lock;
        std::condition_variable never;
        std::thread blocked([&] {
          std::unique_lock<std::mutex> hold(lock);
          never.wait(hold, [] { return false; });
        });
        test_support::bounded_call("the blocked thread's join", [&] { blocked.join(); }, kBound);
      },
      testing::ExitedWithCode(EXIT_FAILURE),
      "BoundedWaits.AWaitThatNeverEndsFailsOnceTheWorkHasSatIdleForTheBound: the blocked thread's join did not "
      "end: the test's work sat idle for 300 ms");

  Clock::time_point began = Clock::now();
  EXPECT_FALSE(test_support::comes_within([] { return false; }, kBound));
  EXPECT_GE(Clock::now() - began, kBound);

  std::mutex lock;
  std::condition_variable never;
  std::unique_lock<std::mutex> hold(lock);
  began = Clock::now();
  EXPECT_FALSE(test_support::comes_within(hold, never, [] { return false; }, kBound));
  EXPECT_GE(Clock::now() - began, kBound);
}

// What a call leaves idle: a call that sleeps, all of its time; a call
// that runs, next to none, however long it runs.
TEST(BoundedWaits, IdleDuringACallCountsItsSleepNotItsWork) {
  const auto slept = test_support::idle_during([] { std::this_thread::sleep_for(kBound); });
  EXPECT_GE(slept, kBound * 2 / 3);
  const auto ran = test_support::idle_during([] { spin_until(Clock::now() + kBound); });
  EXPECT_LT(ran, kBound / 3);
}

}  // namespace
