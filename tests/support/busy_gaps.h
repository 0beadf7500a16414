// Test helper: how long the server took between two updates a player
// received, without the time a busy machine kept their threads from running.
//
// Tests that a server thread is never held (by a hostile client, by a file
// on a hung disk) time the updates a player receives once a second and
// bound the longest gap. On a busy machine (two cores shared with other
// programs, under a sanitizer's slowdown) the server thread and the
// player's reader wait for a CPU too, and a gap grows while nothing holds
// the server. The kernel counts, per thread, the time it waited runnable
// for a CPU (the run delay of /proc/PID/task/TID/schedstat): a Gaps record
// takes from each wall-clock gap the run delay the server's tick thread and
// the reader gathered meanwhile. What is left is the time the server spent
// working or blocked, which is how a hold shows, whatever the machine's
// load. Where the kernel keeps no such counts, gaps are wall-clock ones.
//
// note() is called by the reader thread; the other calls by any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

// The time the thread has waited runnable for a CPU so far; 0 when unknown.
std::chrono::nanoseconds run_delay(pid_t pid, pid_t tid);
// The id of the thread of `pid` named `name` (its comm); 0 when none.
pid_t thread_named(pid_t pid, const std::string& name);
// The calling thread's id.
pid_t this_thread_id();

class Gaps {
 public:
  // The server's thread that runs the ticks is its thread named "svis".
  explicit Gaps(pid_t server);
  // The thread that reads the updates: the caller of note().
  void reader(pid_t tid) { reader_ = tid; }
  // Forgets earlier updates: gaps are measured from now on.
  void mark();
  // An update has come.
  void note();
  // The longest gap since the mark, the stretch from the last update to now
  // included, less the run delays of the server's tick thread and the reader.
  double longest_ms();
  // Updates noted since the mark.
  int updates();

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::chrono::nanoseconds server_delay, reader_delay;
    pid_t reader;  // whose delay reader_delay is (0: none known yet)
  };
  // The run delays gathered from `from` to `to`.
  static std::chrono::nanoseconds delays_between(const Sample& from, const Sample& to);
  Sample now() const;

  pid_t server_, tick_thread_;
  std::atomic<pid_t> reader_{0};
  std::mutex mu_;
  std::vector<Sample> samples_;
};

}  // namespace test_support
