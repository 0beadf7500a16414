// The idle clock of the test's work, read from the kernel's per-thread
// scheduler counts, and the watcher of a bounded call: a thread that waits
// for the call's return and ends the program once the work has sat idle
// for the bound first.
#include "tests/support/bounded.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace test_support {

namespace {

// The start of the file at `path` (a /proc file of a line or two); empty
// when it cannot be read (the thread or process has ended meanwhile).
std::string read_small(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The numeric entries of a /proc folder: thread ids.
std::vector<pid_t> ids_in(const std::string& folder) {
  std::vector<pid_t> out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') out.push_back(static_cast<pid_t>(std::atol(e->d_name)));
  }
  ::closedir(dir);
  return out;
}

// "Suite.Name" of the test running now; empty outside one.
std::string test_name() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return info == nullptr ? std::string() : std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

IdleClock::IdleClock() : at_(std::chrono::steady_clock::now()) { read_threads(busy_); }

bool IdleClock::read_threads(Busy& busy) {
  const pid_t reader = static_cast<pid_t>(::syscall(SYS_gettid));
  bool runnable = false;
  // This process, then each process started by one already read (a server
  // the test runs, and whatever that starts), each read once.
  std::vector<pid_t> processes = {::getpid()};
  for (size_t i = 0; i < processes.size() && i < 64; ++i) {
    const std::string tasks = "/proc/" + std::to_string(processes[i]) + "/task/";
    for (const pid_t tid : ids_in(tasks)) {
      const std::string task = tasks + std::to_string(tid);
      // "time on a CPU, time waiting runnable, time slices", in nanoseconds.
      long long on_cpu = 0, waiting = 0;
      if (std::sscanf(read_small(task + "/schedstat").c_str(), "%lld %lld", &on_cpu, &waiting) == 2) {
        busy[{processes[i], tid}] = std::chrono::nanoseconds(on_cpu + waiting);
      }
      // "pid (name) state ...": the name may hold anything but not the
      // last ')'.
      const std::string stat = read_small(task + "/stat");
      const size_t name_end = stat.rfind(')');
      if (tid != reader && name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'R') {
        runnable = true;
      }
      const std::string children = read_small(task + "/children");
      for (const char* at = children.c_str(); *at != '\0';) {
        char* end = nullptr;
        const long child = std::strtol(at, &end, 10);
        if (end == at) break;
        processes.push_back(static_cast<pid_t>(child));
        at = end;
      }
    }
  }
  return runnable;
}

std::chrono::nanoseconds IdleClock::idle() {
  const auto now = std::chrono::steady_clock::now();
  Busy busy;
  const bool runnable = read_threads(busy);
  // What the threads' counts grew by since the last reading; a thread not
  // read then (it began meanwhile) counts whole.
  std::chrono::nanoseconds grew(0);
  for (const auto& [thread, t] : busy) {
    const auto before = busy_.find(thread);
    grew += before != busy_.end() && before->second <= t ? t - before->second : t;
  }
  const std::chrono::nanoseconds wall = now - at_;
  if (!runnable && wall > grew) idle_ += wall - grew;
  busy_ = std::move(busy);
  at_ = now;
  return idle_;
}

Bounded::Bounded(std::string what, std::chrono::milliseconds bound) {
  watcher_ = std::thread([this, what = std::move(what), test = test_name(), bound] {
    const auto began = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(lock_);
    if (comes_within(hold, returned_, [this] { return over_; }, bound)) return;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    std::fprintf(stderr,
                 "[  FAILED  ] %s: %s did not end: the test's work sat idle for %lld ms of the %lld ms it waited "
                 "(no thread of the test or of a process it started ran or waited for a CPU): a wait that never "
                 "ends\n",
                 test.c_str(), what.c_str(), static_cast<long long>(bound.count()),
                 static_cast<long long>(waited.count()));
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
