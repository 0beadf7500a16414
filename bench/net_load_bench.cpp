// Connection load on the real binary over loopback: 32 client threads, each
// opening connection after connection for a fixed time, alternating a
// server-list exchange (handshake, status request, ping) with an offline
// login up to Login Success. Reports completed exchanges per second,
// connections refused for want of a free slot, and the tick rate the server
// held meanwhile (its console "tps" line, asked at the end of the run).
//
// The binary is $ROZEDE_SERVER_BIN, or rozede-server in the build folder
// above this program's own folder.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/protocol/wire_client.h"

namespace {

using namespace std::chrono_literals;
using wire_client::Client;

constexpr int kClients = 32;
constexpr auto kRunFor = 3s;

std::string server_binary() {
  if (const char* env = std::getenv("ROZEDE_SERVER_BIN")) return env;
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "rozede-server";
  std::string path(exe, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/rozede-server";
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// The binary with its console on pipes, in a temporary folder.
struct Proc {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string dir, seen;

  bool start(int port) {
    char tmpl[] = "/tmp/rozede-load-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    dir = tmpl;
    int pin[2], pout[2];
    if (::pipe(pin) != 0 || ::pipe(pout) != 0) return false;
    std::string bin = server_binary(), p = std::to_string(port);
    pid = ::fork();
    if (pid == 0) {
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
    return wait_for("Done (", 10s);
  }
  bool wait_for(const std::string& text, std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (seen.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void line(const std::string& l) { (void)!::write(in, (l + "\n").data(), l.size() + 1); }
  void stop() {
    line("stop");
    for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(in);
    ::close(out);
    std::string rm = "rm -rf '" + dir + "'";
    (void)!std::system(rm.c_str());
  }
};

struct Counts {
  std::atomic<int64_t> status{0}, logins{0}, refused{0};
};

bool status_exchange(int port) {
  Client c;
  if (!c.connect(port) || !c.handshake(port, 1) || !c.send(0x00, "")) return false;
  std::optional<wire_client::Packet> p = c.read(2s);
  if (!p || p->id != 0x00) return false;
  std::string ping;
  wire_client::put_i64(ping, 42);
  if (!c.send(0x01, ping)) return false;
  p = c.read(2s);
  return p && p->id == 0x01;
}

bool login_exchange(int port, const std::string& name) {
  Client c;
  if (!c.connect(port) || !c.handshake(port, 2) || !c.login_start(name)) return false;
  for (int i = 0; i < 2; ++i) {
    std::optional<wire_client::Packet> p = c.read(2s);
    if (!p) return false;
    if (p->id == 0x02) return true;
    if (p->id != 0x03) return false;
  }
  return false;
}

void client_loop(int port, int index, std::chrono::steady_clock::time_point end, Counts& counts) {
  for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
    if (n % 2 == 0) {
      (status_exchange(port) ? counts.status : counts.refused) += 1;
    } else {
      std::string name = "L" + std::to_string(index) + "_" + std::to_string(n % 1000);
      (login_exchange(port, name) ? counts.logins : counts.refused) += 1;
    }
  }
}

void BM_StatusAndLoginLoad(benchmark::State& state) {
  for (auto _ : state) {
    int port = free_port();
    Proc proc;
    if (!proc.start(port)) {
      state.SkipWithError("the server did not start");
      return;
    }
    Counts counts;
    auto t0 = std::chrono::steady_clock::now();
    auto end = t0 + kRunFor;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) clients.emplace_back(client_loop, port, i, end, std::ref(counts));
    for (std::thread& t : clients) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    proc.line("tps");
    double tps = -1, avg_us = -1;
    if (proc.wait_for("average tick", 3s)) {
      size_t at = proc.seen.rfind("TPS: ");
      if (at != std::string::npos) tps = std::atof(proc.seen.c_str() + at + 5);
      size_t av = proc.seen.rfind("average tick: ");
      if (av != std::string::npos) avg_us = std::atof(proc.seen.c_str() + av + 14);
    }
    proc.stop();
    state.counters["status_per_s"] = static_cast<double>(counts.status.load()) / secs;
    state.counters["logins_per_s"] = static_cast<double>(counts.logins.load()) / secs;
    state.counters["requests_per_s"] = static_cast<double>(counts.status.load() + counts.logins.load()) / secs;
    state.counters["refused"] = static_cast<double>(counts.refused.load());
    state.counters["tps"] = tps;
    state.counters["avg_tick_us"] = avg_us;
  }
}
BENCHMARK(BM_StatusAndLoginLoad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
