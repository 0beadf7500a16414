// The real server binary for the load benchmarks: started in a fresh
// temporary folder on a free port with its console on pipes, fed console
// lines, its output collected, its memory and CPU read from /proc, and
// stopped (killed if it does not stop in time) with the folder removed.
//
// Its port is picked free as the tests pick theirs (test_support::free_port:
// outside the system's ephemeral range, which a flood's outgoing
// connections fill) but not held: another program may take it before the
// server listens. A start that ends because its port is in use is undone
// (the process reaped, its folder removed) and made again in a fresh folder
// on another port, as the tests' ServerProc does. A start that fails
// anyway says why on stderr, with the server's last lines, and in
// Proc::why for the row's error. A process that starts a Proc ignores
// SIGPIPE: a console line written to a server that has ended fails instead
// of ending the benchmark without a word. A server whose benchmark was
// killed is sent SIGTERM (it stops as at "stop").
//
// $ROZEDE_BENCH_TAKE_PORTS=N, a check of the above: the first N ports each
// start of a Proc picks are held by a listener of this process until that
// start is done, so that those starts find their port taken (N of 8 or
// more: every start does, and the row fails saying so).
//
// The binary is $ROZEDE_SERVER_BIN, or rozede-server in the build folder
// above the benchmark program's own folder. Header-only: each benchmark is
// one program (linked with the tests' ports helper).
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ports.h"

namespace load_server {

using namespace std::chrono_literals;

inline std::string server_binary() {
  if (const char* env = std::getenv("ROZEDE_SERVER_BIN")) return env;
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "rozede-server";
  std::string path(exe, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/rozede-server";
}

// "TPS: R, average tick: A us" as the console's tps command prints it.
struct Tps {
  double tps = -1;
  double avg_us = -1;
};

// The first tps reply at or after `from` in the text; `from` moves past it.
// Nothing (tps -1) when no whole reply is there yet.
inline Tps next_tps(const std::string& text, size_t& from) {
  static const std::string kTps = "TPS: ", kAvg = ", average tick: ", kUs = " us";
  size_t at = text.find(kTps, from);
  if (at == std::string::npos) return {};
  size_t av = text.find(kAvg, at);
  if (av == std::string::npos || text.find(kUs, av) == std::string::npos) return {};
  from = av + kAvg.size();
  return {std::atof(text.c_str() + at + kTps.size()), std::atof(text.c_str() + av + kAvg.size())};
}

// Resident memory of a process: now and at its peak, in KiB (-1 unknown).
struct Memory {
  double rss_kb = -1;
  double peak_kb = -1;
};

inline Memory memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  Memory m;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.rss_kb = std::atof(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) m.peak_kb = std::atof(line.c_str() + 6);
  }
  return m;
}

// User plus system CPU time the process has used, in seconds (-1 unknown).
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The environment variable when it holds a positive number, else the
// fallback.
inline int env_number(const char* name, int fallback) {
  const char* env = std::getenv(name);
  const int n = env != nullptr ? std::atoi(env) : fallback;
  return n > 0 ? n : fallback;
}
// A run length in seconds: the environment variable when it holds a
// positive number, else the fallback.
inline int env_seconds(const char* name, int fallback) { return env_number(name, fallback); }

// The client count of a load benchmark: $ROZEDE_LOAD_CLIENTS when it is a
// number from 1 to 1000, else 32.
inline int load_clients() {
  const char* env = std::getenv("ROZEDE_LOAD_CLIENTS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n >= 1 && n <= 1000 ? n : 32;
}

// CPU time one thread of a process has run, in nanoseconds (-1 unknown):
// the first field of /proc/<pid>/task/<tid>/schedstat.
inline int64_t thread_cpu_ns(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  long long ns = -1;
  if (!(in >> ns)) return -1;
  return ns;
}

// Time one thread of a process has run or waited to run, in nanoseconds
// (-1 unknown): the first two fields of /proc/<pid>/task/<tid>/schedstat.
// A thread that never slept gains the whole wall time here.
inline int64_t thread_busy_ns(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  long long run = -1, wait = -1;
  if (!(in >> run >> wait)) return -1;
  return run + wait;
}

// The thread ids of a process.
inline std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> tids;
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return tids;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  ::closedir(d);
  return tids;
}

// The name a thread of a process gave itself ("" unknown).
inline std::string thread_name(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The first thread of a process that gave itself the name; -1 when none did.
inline pid_t thread_named(pid_t pid, const std::string& name) {
  for (pid_t tid : threads_of(pid))
    if (thread_name(pid, tid) == name) return tid;
  return -1;
}

// Helper threads of the server, which are never the server thread however
// busy they are: the frame threads compressing chunk packets and the
// thread reading and writing players' data files.
inline bool helper_thread(const std::string& name) { return name == "rozede-frames" || name == "rozede-players"; }

// Samples the CPU time of every thread of the server every 5 ms on a thread
// of its own. The server thread is the one that used the most CPU over the
// run (the game loop with logins, joins and the pre-play pump; the console
// reader barely runs), helper threads left out. Gives its CPU per tick (per 50 ms of wall time) and
// in the busiest 50 ms: an outside bound on the worst tick. With `busy_too`,
// it also takes each thread's time run or waiting to run, which gives the
// stretches in which the server thread was awake (awake()): spans of
// samples over which it ran or waited to run for at least 80 % of the wall
// time. The loop sleeps between ticks, so such a stretch is one tick, or a
// late tick with those run back to back after it; a wait of a fraction of a
// millisecond inside a tick (a lock, a pipe) does not break it, as counting
// context switches would, and a quiet tick is not read as a 50 ms one, as
// it would be from a loop that goes to sleep once a tick.
struct CpuSampler {
  pid_t pid;
  bool with_busy;
  std::atomic<bool> done{false};
  std::vector<int64_t> walls;                     // ns
  std::vector<std::map<pid_t, int64_t>> cpus;    // per sample: tid -> cpu ns
  std::vector<std::map<pid_t, int64_t>> busy;    // per sample: tid -> ns run or waiting to run
  std::map<pid_t, bool> helpers;                  // tid -> a helper thread (named when first seen)
  std::thread thread;

  explicit CpuSampler(pid_t p, bool busy_too = false) : pid(p), with_busy(busy_too) {
    thread = std::thread([this] {
      while (!done.load()) {
        std::map<pid_t, int64_t> now, ran;
        for (pid_t tid : threads_of(pid)) {
          if (helpers.find(tid) == helpers.end()) helpers[tid] = helper_thread(thread_name(pid, tid));
          const int64_t ns = thread_cpu_ns(pid, tid);
          if (ns >= 0) now[tid] = ns;
          const int64_t b = with_busy ? thread_busy_ns(pid, tid) : -1;
          if (b >= 0) ran[tid] = b;
        }
        walls.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
        cpus.push_back(std::move(now));
        busy.push_back(std::move(ran));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  CpuSampler(const CpuSampler&) = delete;
  CpuSampler& operator=(const CpuSampler&) = delete;
  ~CpuSampler() { stop(); }
  void stop() {
    done = true;
    if (thread.joinable()) thread.join();
  }
  // CPU ns of thread tid at sample i (the last value seen before, else 0).
  int64_t at(size_t i, pid_t tid) const {
    for (size_t k = i + 1; k-- > 0;) {
      auto it = cpus[k].find(tid);
      if (it != cpus[k].end()) return it->second;
    }
    return 0;
  }
  pid_t busiest() const {
    pid_t best = pid;
    int64_t most = -1;
    if (cpus.empty()) return best;
    for (const auto& [tid, ns] : cpus.back()) {
      auto h = helpers.find(tid);
      if (h != helpers.end() && h->second) continue;
      if (ns - at(0, tid) > most) {
        most = ns - at(0, tid);
        best = tid;
      }
    }
    return best;
  }
  // Server-thread CPU per 50 ms of wall time over the whole run, in us.
  double us_per_tick() const {
    if (walls.size() < 2) return -1;
    const pid_t tid = busiest();
    const double wall = static_cast<double>(walls.back() - walls.front());
    const double cpu = static_cast<double>(at(walls.size() - 1, tid) - at(0, tid));
    return wall > 0 ? cpu / (wall / 50e6) / 1e3 : -1;
  }
  // The server thread's awake stretches (sampled with busy_too):
  // the longest in ms (within about two sampling intervals, 10 ms), and how
  // many lasted over `over_ms`.
  struct Awake {
    double longest_ms = 0;
    int over = 0;
  };
  Awake awake(double over_ms) const {
    Awake a;
    const pid_t tid = busiest();
    auto value_at = [&](const std::vector<std::map<pid_t, int64_t>>& v, size_t i) {
      auto it = v[i].find(tid);
      return it == v[i].end() ? int64_t{-1} : it->second;
    };
    // A stretch is the longest span of samples [i, j] over which the thread
    // ran or waited to run for at least 80 % of the wall time: the figures
    // of a running thread lag by up to a scheduler tick, so single 5 ms
    // intervals cannot be judged alone; whole spans can.
    auto busy_between = [&](size_t i, size_t j) {
      const int64_t b0 = value_at(busy, i), b1 = value_at(busy, j);
      return b0 < 0 || b1 < 0 ? int64_t{-1} : b1 - b0;
    };
    for (size_t i = 0; i < walls.size();) {
      size_t end = i;
      for (size_t j = i + 1; j < walls.size(); ++j) {
        const int64_t b = busy_between(i, j);
        if (b >= 0 && static_cast<double>(b) >= 0.8 * static_cast<double>(walls[j] - walls[i])) end = j;
      }
      const double ms = static_cast<double>(walls[end] - walls[i]) / 1e6;
      a.longest_ms = std::max(a.longest_ms, ms);
      if (ms > over_ms) ++a.over;
      i = end > i ? end : i + 1;
    }
    return a;
  }
  // A stretch of wall time (steady-clock ns, as the samples) to leave out.
  struct Span {
    int64_t from, to;
  };
  // The most CPU the server thread used within any 50 ms of wall time that
  // overlaps none of the spans, in us (-1 when no such window was sampled).
  double worst_50ms_us(const std::vector<Span>& skip = {}) const {
    const pid_t tid = busiest();
    double worst = -1;
    size_t j = 0;
    for (size_t i = 0; i < walls.size(); ++i) {
      if (j < i) j = i;
      while (j + 1 < walls.size() && walls[j + 1] - walls[i] <= 50000000) ++j;
      const bool skipped = std::any_of(skip.begin(), skip.end(),
                                       [&](const Span& s) { return walls[i] <= s.to && walls[j] >= s.from; });
      if (j > i && !skipped) worst = std::max(worst, static_cast<double>(at(j, tid) - at(i, tid)) / 1e3);
    }
    return worst;
  }
};

// The binary with its console on pipes, in a temporary folder.
struct Proc {
  // Starts made in all when each finds its port taken.
  static constexpr int kStartTries = 8;
  // How long a start may take to say "Done (".
  static constexpr std::chrono::seconds kStartWait{10};

  pid_t pid = -1;
  int port = -1;  // the port of the last start
  int in = -1, out = -1;
  std::string dir, seen;
  int exit_code = -1;
  int restarts = 0;  // starts made again because the port was taken
  std::string why;   // why the last start failed (empty when it listens)

  Proc() = default;
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;
  ~Proc() { stop(); }

  // Starts the server on a free port (`port`) with `properties` as its
  // server.properties (completed with defaults by the server), after
  // `prepare` (when given) has filled the folder; true once it says
  // "Done (". A start whose port was taken before the server listened is
  // made again as the header says, `prepare` called again on the fresh
  // folder, up to kStartTries starts. False, with `why` set and said on
  // stderr with the server's last lines, when a start failed otherwise or
  // every start found its port taken.
  bool start(const std::string& properties = "", const std::function<bool(const std::string& dir)>& prepare = {}) {
    ::signal(SIGPIPE, SIG_IGN);
    int to_take = env_number("ROZEDE_BENCH_TAKE_PORTS", 0);
    restarts = 0;
    for (int tries = 1; tries <= kStartTries; ++tries) {
      int held = -1;  // the check's listener on the port, held during the start
      if (to_take-- > 0) held = test_support::hold_free_port(port);
      if (held < 0) port = test_support::free_port();
      const Start s = start_once(properties, prepare);
      if (held >= 0) ::close(held);
      if (s == Start::listening) return true;
      if (s == Start::failed) return fail(why);
      std::fprintf(stderr, "load_server: port %d was taken before the server listened; %s\n", port,
                   tries < kStartTries ? "starting again on another port" : "no start left");
      ++restarts;
    }
    return fail(std::to_string(kStartTries) + " starts each found their port taken, the last " + std::to_string(port));
  }
  // Appends what the console printed, waiting at most `wait_ms` for the
  // first bytes; false once the output has ended.
  bool pump(int wait_ms) {
    pollfd p{out, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return true;
    char buf[65536];
    ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
    return true;
  }
  // Waits until the output holds the text; false on time-out or when the
  // output ended first.
  bool wait_for(const std::string& text, std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (seen.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  void line(const std::string& l) { (void)!::write(in, (l + "\n").data(), l.size() + 1); }
  // Asks "tps" and waits for the reply (tps -1 when none came).
  Tps ask_tps(std::chrono::milliseconds wait = 3s) {
    const size_t asked = seen.size();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    line("tps");
    for (;;) {
      size_t from = asked;
      Tps t = next_tps(seen, from);
      if (t.tps >= 0 || std::chrono::steady_clock::now() >= deadline || !pump(20)) return t;
    }
  }
  // The end of what the console printed: its last `lines` lines.
  std::string last_lines(int lines) const {
    size_t at = seen.size();
    for (int n = 0; n <= lines && at > 0; ++n) at = seen.rfind('\n', at - 1);
    return at == std::string::npos ? seen : seen.substr(at + 1);
  }

  // Stops the server ("stop", then SIGKILL after 5 s) and removes its
  // folder; exit_code is then its exit code, or 128 + the signal number.
  void stop() {
    if (pid > 0) {
      line("stop");
      int status = 0;
      pid_t done = 0;
      for (int i = 0; i < 100 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++i) {
        pump(0);
        std::this_thread::sleep_for(50ms);
      }
      if (done == 0) {
        ::kill(pid, SIGKILL);
        done = ::waitpid(pid, &status, 0);
      }
      if (done == pid) exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      for (int i = 0; i < 100 && pump(10); ++i) {  // what it printed last, up to the end of output
      }
    }
    pid = -1;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    in = out = -1;
    if (!dir.empty()) {
      std::string rm = "rm -rf '" + dir + "'";
      (void)!std::system(rm.c_str());
    }
    dir.clear();
  }

 private:
  enum class Start { listening, port_taken, failed };

  // One start on `port` in a fresh folder. Unless it listens, the process
  // is stopped and reaped and its folder removed; `why` says what failed.
  Start start_once(const std::string& properties, const std::function<bool(const std::string& dir)>& prepare) {
    seen.clear();
    exit_code = -1;
    char tmpl[] = "/tmp/rozede-load-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return failed("no temporary folder");
    dir = tmpl;
    if (!properties.empty()) std::ofstream(dir + "/server.properties") << properties;
    if (prepare && !prepare(dir)) return failed("the server's folder could not be prepared");
    int pin[2], pout[2];
    if (::pipe2(pin, O_CLOEXEC) != 0) return failed("no pipe");
    if (::pipe2(pout, O_CLOEXEC) != 0) {
      ::close(pin[0]);
      ::close(pin[1]);
      return failed("no pipe");
    }
    std::string bin = server_binary(), p = std::to_string(port);
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
      // A benchmark killed midway takes its server with it (a stop signal:
      // it ends as when stopped), instead of leaving it on its port.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      ::dup2(pin[0], 0);
      ::dup2(pout[1], 1);
      ::dup2(pout[1], 2);
      ::execl(bin.c_str(), bin.c_str(), "nogui", "--dir", dir.c_str(), "--port", p.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(pin[0]);
    ::close(pout[1]);
    in = pin[1];
    out = pout[0];
    if (pid < 0) return failed("no process could be started");
    if (wait_for("Done (", kStartWait)) return Start::listening;
    const bool ended = !pump(0);
    stop();
    if (exit_code == 1 && port_taken()) return Start::port_taken;
    if (!ended) return failed("the server did not say \"Done (\" within " + std::to_string(kStartWait.count()) + " s");
    if (exit_code == 127) return failed("the server binary " + bin + " could not be run");
    return failed("the server ended before it listened (exit " + std::to_string(exit_code) + ")");
  }
  // Whether the output says the server could not listen on the port
  // because it was in use ("Could not listen on ADDRESS:PORT: Address
  // already in use").
  bool port_taken() const {
    const std::string cause = ":" + std::to_string(port) + ": Address already in use";
    std::istringstream lines(seen);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Could not listen on ") != std::string::npos && line.size() >= cause.size() &&
          line.compare(line.size() - cause.size(), cause.size(), cause) == 0)
        return true;
    }
    return false;
  }
  Start failed(std::string what) {
    stop();
    why = std::move(what);
    return Start::failed;
  }
  // Says why the start failed, with the server's last lines; false.
  bool fail(std::string what) {
    why = std::move(what);
    std::fprintf(stderr, "load_server: the server did not start on port %d: %s\n", port, why.c_str());
    std::string last = last_lines(20);
    while (!last.empty() && last.back() == '\n') last.pop_back();
    if (!last.empty()) std::fprintf(stderr, "load_server: its last lines:\n%s\n", last.c_str());
    return false;
  }
};

// Asks "tps" every `every` and keeps each reply with the time step saw it
// arrive; step is called from the benchmark's poll loop.
struct TpsWatch {
  std::chrono::steady_clock::duration every;
  std::chrono::steady_clock::time_point next;
  size_t from;
  std::vector<Tps> samples;
  std::vector<std::chrono::steady_clock::time_point> arrived;  // one per sample

  TpsWatch(const Proc& proc, std::chrono::steady_clock::duration each)
      : every(each), next(std::chrono::steady_clock::now() + each), from(proc.seen.size()) {}
  void step(Proc& proc, std::chrono::steady_clock::time_point now) {
    if (now >= next) {
      proc.line("tps");
      next += every;
    }
    for (Tps t = next_tps(proc.seen, from); t.tps >= 0; t = next_tps(proc.seen, from)) {
      samples.push_back(t);
      arrived.push_back(now);
    }
  }
  // Over the replies: the lowest TPS, the highest and the mean average
  // tick in us; -1 each without a reply.
  double tps_min() const {
    double v = -1;
    for (const Tps& t : samples) v = v < 0 ? t.tps : std::min(v, t.tps);
    return v;
  }
  double avg_us_max() const {
    double v = -1;
    for (const Tps& t : samples) v = std::max(v, t.avg_us);
    return v;
  }
  double avg_us_mean() const {
    double sum = 0;
    for (const Tps& t : samples) sum += t.avg_us;
    return samples.empty() ? -1 : sum / static_cast<double>(samples.size());
  }
};

// Reads the server's resident memory every `every` (and once at the
// start), stepped from the benchmark's poll loop: the first and the last
// reading and the slope of the least-squares line through all of them, in
// MB a minute, which tells memory that keeps growing from a level that is
// merely high (a save's peak is one reading among many).
struct RssWatch {
  pid_t pid;
  std::chrono::steady_clock::duration every;
  std::chrono::steady_clock::time_point start, next;
  std::vector<std::pair<double, double>> samples;  // seconds since start, MB

  RssWatch(pid_t p, std::chrono::steady_clock::duration each)
      : pid(p), every(each), start(std::chrono::steady_clock::now()), next(start) {
    step(start);
  }
  void step(std::chrono::steady_clock::time_point now) {
    if (now < next) return;
    const Memory m = memory_of(pid);
    if (m.rss_kb >= 0) samples.push_back({std::chrono::duration<double>(now - start).count(), m.rss_kb / 1024.0});
    next += every;
  }
  double first_mb() const { return samples.empty() ? -1 : samples.front().second; }
  double last_mb() const { return samples.empty() ? -1 : samples.back().second; }
  // Over the readings from the `from`-th fraction of the run on (0: all,
  // 0.5: the second half, where caches that fill once have filled); 0 with
  // fewer than two readings there.
  double slope_mb_per_min(double from = 0) const {
    const double since = samples.empty() ? 0 : samples.back().first * from;
    double n = 0, st = 0, sm = 0, stt = 0, stm = 0;
    for (const auto& [t, mb] : samples) {
      if (t < since) continue;
      n += 1;
      st += t;
      sm += mb;
      stt += t * t;
      stm += t * mb;
    }
    const double den = n * stt - st * st;
    return n >= 2 && den > 0 ? (n * stm - st * sm) / den * 60.0 : 0;
  }
};

}  // namespace load_server
