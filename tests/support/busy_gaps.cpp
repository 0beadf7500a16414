// Gaps between updates less the threads' run delays, read from the
// kernel's per-thread scheduler counts.
#include "tests/support/busy_gaps.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace test_support {

// mark() starts a series of samples, note() appends one per update, and longest_ms() closes a copy
// of the series with a fresh sample. A sample pairs a steady-clock time with running totals of
// delay, so neighbours are subtracted to get one gap. The /proc reads come before the mutex is
// taken, which keeps slow reads outside the lock.
std::chrono::nanoseconds run_delay(pid_t pid, pid_t tid) {
  if (pid <= 0 || tid <= 0) return std::chrono::nanoseconds(0);
  // "time on a CPU, time waiting runnable, time slices", in nanoseconds.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  long long on_cpu = 0, waiting = 0;
  if (!(in >> on_cpu >> waiting)) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(waiting);
}

// Returns 0 when nothing matches, which run_delay turns into a zero delay.
pid_t thread_named(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  pid_t found = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/comm");
    std::string comm;
    if (std::getline(in, comm) && comm == name) found = static_cast<pid_t>(std::stol(e->d_name));
  }
  ::closedir(dir);
  return found;
}

pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

Gaps::Gaps(pid_t server) : server_(server), tick_thread_(thread_named(server, "svis")) { mark(); }

Gaps::Sample Gaps::now() const {
  // Read once, so the stored id and the delay belong to the same thread.
  const pid_t reader = reader_;
  return {std::chrono::steady_clock::now(), run_delay(server_, tick_thread_), run_delay(::getpid(), reader), reader};
}

std::chrono::nanoseconds Gaps::delays_between(const Sample& from, const Sample& to) {
  // Totals of two different threads cannot be subtracted, so a changed or unset reader adds
  // nothing.
  const std::chrono::nanoseconds reader =
      from.reader != 0 && from.reader == to.reader ? to.reader_delay - from.reader_delay : std::chrono::nanoseconds(0);
  return to.server_delay - from.server_delay + reader;
}

void Gaps::mark() {
  const Sample s = now();
  std::lock_guard<std::mutex> lock(mu_);
  samples_.assign(1, s);
}

void Gaps::note() {
  const Sample s = now();
  std::lock_guard<std::mutex> lock(mu_);
  samples_.push_back(s);
}

double Gaps::longest_ms() {
  const Sample end = now();
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Sample> all = samples_;
  all.push_back(end);
  std::chrono::nanoseconds longest(0);
  for (size_t i = 1; i < all.size(); ++i) {
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(all[i].at - all[i - 1].at);
    // A 120 ms gap with delays of 30 ms and 20 ms counts as 70 ms; a negative result loses to the
    // initial zero.
    longest = std::max(longest, wall - delays_between(all[i - 1], all[i]));
  }
  return std::chrono::duration<double, std::milli>(longest).count();
}

int Gaps::updates() {
  std::lock_guard<std::mutex> lock(mu_);
  // The sample from mark() is the starting point, not an update.
  return static_cast<int>(samples_.size()) - 1;
}

}  // namespace test_support
