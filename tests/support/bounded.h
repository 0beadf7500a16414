// Test helper: every wait a test makes ends when its state comes, or fails
// once the work it waits for has stopped, so that a fault that keeps a
// state from coming fails the test with the wait named instead of holding
// it until ctest's timeout (300 s), which names nothing; and no wait fails
// because a slow build or a busy machine made the work slow.
//
// The rule: a wait is bounded by the time the test's work sits idle, never
// by the time that passes. The test's work is every thread of the test
// program and of the processes it started (a server under test, and what
// that starts). It sits idle while none of those threads is on a CPU or
// waiting runnable for one. An IdleClock reads, every kLookEvery while a
// wait waits, the kernel's counts of each thread (/proc/PID/task/TID: its
// time on a CPU and its time waiting runnable, which the kernel adds only
// once the thread gets a CPU, and its state now): a stretch between two
// readings is idle for what it lasted beyond the time the threads' counts
// grew by, and not at all when a thread other than the reader is running
// or runnable at its end. A wait fails once the idle time since it began
// reaches its bound (kWaitBound, a minute). So:
// - work that runs, however slowly (a sanitizer's build runs the same work
//   several times slower), is never idle;
// - work a busy machine keeps waiting for a CPU is never idle either: a
//   slow wait that still makes progress never reaches its bound;
// - a deadlock, a thread blocked forever, a state that never comes while
//   nothing works, leave the work idle: the wait fails after about a minute
//   of wall-clock time, a little more beside an idle server (its ticks are
//   work). The waiting thread's own asking is work too, but it sleeps
//   between asks.
// Its limits: a wait beside work that never rests (a thread spinning
// forever, a flood the test keeps up) never reaches its bound and is left
// to ctest's timeout; time blocked on a disk counts as idle, and a minute
// of it within one wait is no disk tests run on. Where the kernel keeps no
// such counts, idle time is wall-clock time.
//
// A test waits for a state, never for a time. The waits it makes itself
// look at the state again and again (comes_within). Others it reaches only
// through the code under test, which waits without a bound of its own (the
// player-file workers' drain, the join of a background save's thread or of
// the workers when they are freed): a Bounded record watches such a call
// from a thread of its own, and when the work has sat idle for the bound
// before the call returns it prints which wait never ended and in which
// test, and ends the test program at once with a failure (the waiting
// thread cannot be let go: it waits inside the code under test). A call
// that returns costs the watcher's start, a reading of the counts every
// kLookEvery, and its join. The clock only bounds a wait: no test passes or
// fails by how long a state that does come takes to come. The one use of
// it beside a bound is idle_during, for a test that a call does not wait
// (for a peer, for a time-out): the idle time it measures is what such a
// wait would leave, and a busy machine does not stretch it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace test_support {

// The bound of a wait, in idle time: far more than a state that comes at
// all leaves the work idle (a few fsyncs), and short enough that a wait
// that never ends fails well within ctest's timeout.
constexpr std::chrono::milliseconds kWaitBound{60000};

// How often a wait asks for its state, and reads the clock, while it waits.
constexpr std::chrono::milliseconds kAskEvery{1};
constexpr std::chrono::milliseconds kLookEvery{20};

// The time the test's work has sat idle since the clock began (see the
// rule above). Not shared between threads: each wait has its own.
class IdleClock {
 public:
  // Begins now: takes the first reading of the kernel's counts.
  IdleClock();
  // The idle time from the start to now: reads the counts again (a /proc
  // read per thread of the test and of the processes it started).
  std::chrono::nanoseconds idle();

 private:
  using Busy = std::map<std::pair<pid_t, pid_t>, std::chrono::nanoseconds>;
  // Reads each thread's time on a CPU plus its time waiting runnable for
  // one into `busy`; true when a thread other than the caller is on a CPU
  // or runnable now.
  static bool read_threads(Busy& busy);

  Busy busy_;
  std::chrono::steady_clock::time_point at_;
  std::chrono::nanoseconds idle_{0};
};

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

// Whether done() is true, or comes true before the work has sat idle for
// the bound (asked every kAskEvery, the clock read every kLookEvery): a
// state the test can look at without waiting.
template <typename Done>
bool comes_within(Done done, std::chrono::milliseconds bound = kWaitBound) {
  if (done()) return true;
  IdleClock clock;
  for (auto look = std::chrono::steady_clock::now() + kLookEvery; !done(); std::this_thread::sleep_for(kAskEvery)) {
    if (std::chrono::steady_clock::now() < look) continue;
    look = std::chrono::steady_clock::now() + kLookEvery;
    if (clock.idle() >= bound) return done();
  }
  return true;
}

// The same for a state guarded by `hold`'s mutex and announced on
// `changed`: waits on it, holding the lock whenever done() is asked, and
// returns with the lock held.
template <typename Done>
bool comes_within(std::unique_lock<std::mutex>& hold, std::condition_variable& changed, Done done,
                  std::chrono::milliseconds bound = kWaitBound) {
  for (IdleClock clock; !changed.wait_for(hold, kLookEvery, done);) {
    hold.unlock();
    const bool over = clock.idle() >= bound;
    hold.lock();
    if (over) return done();
  }
  return true;
}

// How long the work sat idle while call() ran (one reading before and one
// after): for a test that a call does not wait (for a peer, for a time-out)
// whatever the machine's load.
template <typename Call>
std::chrono::nanoseconds idle_during(Call call) {
  IdleClock clock;
  call();
  return clock.idle();
}

}  // namespace test_support
