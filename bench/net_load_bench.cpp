// Connection load on the real binary over loopback: $ROZEDE_LOAD_CLIENTS
// client threads (32 by default), each
// opening connection after connection for a fixed time, alternating a
// server-list exchange (handshake, status request, ping) with an offline
// login up to Login Success. Reports completed exchanges per second,
// connections refused for want of a free slot, and the tick rate the server
// held meanwhile (its console "tps" line, asked at the end of the run), and
// the server thread's CPU measured from outside (load_server::CpuSampler):
// per tick (per 50 ms of wall time, logins and the pre-play pump included)
// and in the busiest 50 ms.
//
// The binary is $ROZEDE_SERVER_BIN, or rozede-server in the build folder
// above this program's own folder.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_server.h"
#include "tests/protocol/wire_client.h"

namespace {

using namespace std::chrono_literals;
using wire_client::Client;

constexpr auto kRunFor = 3s;

struct Counts {
  std::atomic<int64_t> status{0}, logins{0}, refused{0};
};

// Each client thread connects from a loopback address of its own
// (wire_client::loopback_source), as real clients do: the server holds at
// most four connections not yet in play from one address.
bool status_exchange(int port, uint32_t source) {
  Client c;
  if (!c.connect(port, 0, source) || !c.handshake(port, 1) || !c.send(0x00, "")) return false;
  std::optional<wire_client::Packet> p = c.read(2s);
  if (!p || p->id != 0x00) return false;
  std::string ping;
  wire_client::put_i64(ping, 42);
  if (!c.send(0x01, ping)) return false;
  p = c.read(2s);
  return p && p->id == 0x01;
}

bool login_exchange(int port, uint32_t source, const std::string& name) {
  Client c;
  if (!c.connect(port, 0, source) || !c.handshake(port, 2) || !c.login_start(name)) return false;
  for (int i = 0; i < 2; ++i) {
    std::optional<wire_client::Packet> p = c.read(2s);
    if (!p) return false;
    if (p->id == 0x02) return true;
    if (p->id != 0x03) return false;
  }
  return false;
}

void client_loop(int port, int index, std::chrono::steady_clock::time_point end, Counts& counts) {
  const uint32_t source = wire_client::loopback_source("L" + std::to_string(index));
  for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
    if (n % 2 == 0) {
      (status_exchange(port, source) ? counts.status : counts.refused) += 1;
    } else {
      std::string name = "L";
      name += std::to_string(index) + "_" + std::to_string(n % 1000);
      (login_exchange(port, source, name) ? counts.logins : counts.refused) += 1;
    }
  }
}

void BM_StatusAndLoginLoad(benchmark::State& state) {
  for (auto _ : state) {
    load_server::Proc proc;
    if (!proc.start()) {
      state.SkipWithError(("the server did not start: " + proc.why).c_str());
      return;
    }
    const int port = proc.port;
    Counts counts;
    const int clients_n = load_server::load_clients();
    load_server::CpuSampler cpu(proc.pid);
    auto t0 = std::chrono::steady_clock::now();
    auto end = t0 + kRunFor;
    std::vector<std::thread> clients;
    for (int i = 0; i < clients_n; ++i) clients.emplace_back(client_loop, port, i, end, std::ref(counts));
    for (std::thread& t : clients) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu.stop();
    load_server::Tps tps = proc.ask_tps();
    proc.stop();
    state.counters["status_per_s"] = static_cast<double>(counts.status.load()) / secs;
    state.counters["logins_per_s"] = static_cast<double>(counts.logins.load()) / secs;
    state.counters["requests_per_s"] = static_cast<double>(counts.status.load() + counts.logins.load()) / secs;
    state.counters["refused"] = static_cast<double>(counts.refused.load());
    state.counters["tps"] = tps.tps;
    state.counters["avg_tick_us"] = tps.avg_us;
    state.counters["clients"] = clients_n;
    state.counters["cpu_us_per_tick"] = cpu.us_per_tick();
    state.counters["cpu_us_worst_50ms"] = cpu.worst_50ms_us();
  }
}
BENCHMARK(BM_StatusAndLoginLoad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
