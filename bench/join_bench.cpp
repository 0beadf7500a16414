// Joining a saved world, on the real binary over loopback: 1, 8 or 32 raw
// clients log in at once to a saved world of 64 x 64 chunks (terrain_world,
// 2 x 2 region files) whose spawn, block (512, 98, 512), lies where the four
// region files meet, wait for their whole view (441 columns at the default
// view distance 10), then all jump at once to their own points of a grid 10
// columns apart (6 a row, from column (5, 5); the spread of play_load_bench's
// saved-world run), so that every view is refilled from the world and the
// views together cover it. The run ends when every client holds its new
// view, or after a time-out (then *_ms is -1 and full_views tells how many
// made it). $ROZEDE_SERVER_BIN chooses the binary.
//
// A client holds a column from its map_chunk until its unload_chunk; its
// view is whole when every column of the square around its centre is held.
//
// The worst tick is taken from outside the process, in three ways, each for
// the join and the move phase apart:
//  - *_awake_ms_max: the longest stretch in which the server thread was
//    awake (load_server::CpuSampler::awake: sampled every 5 ms, it ran or
//    waited to run for at least 80 % of each interval). The loop sleeps
//    between ticks and nothing in a tick waits on a healthy client, so a
//    stretch is one tick,
//    or a tick over 50 ms with the late ticks run back to back after it;
//    the figure is at most 10 ms short. *_stalls: the stretches over 50 ms
//    (back-to-back long ticks count once, so it counts stalls, a lower
//    bound on the ticks over 50 ms). Other load on the machine delays the
//    thread without breaking a stretch.
//  - *_cpu_ms_worst_50ms: its CPU in the busiest 50 ms of wall time, as
//    flood_bench takes it (50 at most: it shows a busy tick, not its
//    length).
//  - *_time_gap_ms_max: the longest gap between two update_time packets at
//    any client (1000 ms on schedule; a stall of D ms widens a gap by up to
//    D ms).
//
// Other counters: join_ms, from the first connect to the last client's
// whole view; move_ms, from the jump to the last client's whole new view;
// rss_mb and rss_peak_mb, the server's VmRSS at the end (one second after
// the last view, so that the frame cache has dropped what left every view)
// and its VmHWM; columns, the map_chunk packets all clients received;
// rx_mb, the bytes they received (compressed frames, as on the wire);
// full_views, clients with their whole view at the end; kicked; warnings,
// the WARN and ERROR lines the server logged; server_exit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/load_server.h"
#include "bench/play_client.h"
#include "bench/terrain_world.h"

namespace {

using namespace std::chrono_literals;
using mc_version::SemId;
using play_client::Clock;
using play_client::ms_between;
using play_client::Packets;

constexpr int32_t kRegions = 2;  // region files per side: 64 x 64 chunks
constexpr int32_t kSpawnBlock = 512;  // x and z: where the four region files meet
constexpr int32_t kView = 10;  // the default view distance
constexpr int32_t kSpreadColumns = 10;  // grid step between the clients' new centres
constexpr int32_t kSpreadRow = 6;  // clients per grid row
constexpr int32_t kSpreadFirst = 5;  // the first grid column, x and z
constexpr auto kJoinWait = 60s;
constexpr auto kMoveWait = 120s;  // before the shared budget, a refill took over 40 s
constexpr auto kSettle = 1s;  // the frame cache is pruned every 20 ticks
constexpr double kStallMs = 50;

// A client that keeps the set of columns it holds and notes when the view
// around its centre is whole.
class Joiner : public play_client::Conn {
 public:
  Joiner(const Packets& pk, int index, int port) : Conn(pk, "Joiner" + std::to_string(index), port) {
    centre_ = {kSpawnBlock >> 4, kSpawnBlock >> 4};
  }

  // Jumps to the client's grid point; the view is whole again once every
  // column around it arrived.
  void jump(int index, Clock::time_point now) {
    const int32_t gx = kSpreadFirst + kSpreadColumns * (index % kSpreadRow);
    const int32_t gz = kSpreadFirst + kSpreadColumns * (index / kSpreadRow);
    mc_encode::Vals v;
    mc_encode::vals_f64(v, "x", gx * 16 + 8.5);
    mc_encode::vals_f64(v, "y", terrain_world::kTopY + 2);
    mc_encode::vals_f64(v, "z", gz * 16 + 8.5);
    mc_encode::vals_f32(v, "yaw", 0.0f);
    mc_encode::vals_f32(v, "pitch", 0.0f);
    mc_encode::vals_bool(v, "onGround", true);
    send(SemId::play_toServer_position_look, v);
    centre_ = {gx, gz};
    whole_ = false;
    since_ = now;
    check(now);
  }
  void start_phase(Clock::time_point now) {
    gaps_.reset();
    since_ = now;
  }
  bool whole() const { return whole_; }
  // Milliseconds from the phase's start to the whole view, -1 before.
  double view_ms() const { return whole_ ? ms_between(since_, whole_at_) : -1; }
  double gap_max() const { return gaps_.max_ms(); }

 private:
  void on_play(int32_t id, std::string_view body) override {
    const Clock::time_point now = Clock::now();
    if (held_.on_play(pk_, id, body)) {
      check(now);
    } else {
      gaps_.on_play(pk_, id, now);
    }
  }

  void check(Clock::time_point now) {
    if (whole_ || !held_.whole(centre_, kView)) return;
    whole_ = true;
    whole_at_ = now;
  }

  play_client::Held held_;
  play_client::TimeGaps gaps_;
  play_client::Held::Column centre_;
  bool whole_ = false;
  Clock::time_point since_, whole_at_;
};

// Polls until every client's view is whole or the time is up; the time
// from `from` to the last whole view, -1 on time-out.
double until_whole(std::vector<std::unique_ptr<Joiner>>& clients, load_server::Proc& proc, Clock::time_point from,
                   Clock::duration wait) {
  std::vector<play_client::Conn*> conns;
  for (const std::unique_ptr<Joiner>& c : clients) conns.push_back(c.get());
  auto all_whole = [&] {
    return std::all_of(clients.begin(), clients.end(), [](const std::unique_ptr<Joiner>& c) { return c->whole(); });
  };
  while (!all_whole() && Clock::now() < from + wait) play_client::pump(conns, proc, 5);
  if (!all_whole()) return -1;
  double last = 0;
  for (const std::unique_ptr<Joiner>& c : clients) last = std::max(last, c->view_ms());
  return last;
}

void phase_counters(benchmark::UserCounters& c, const std::string& phase, const load_server::CpuSampler& s,
                    const std::vector<std::unique_ptr<Joiner>>& clients) {
  const load_server::CpuSampler::Awake b = s.awake(kStallMs);
  double gap = 0;
  for (const std::unique_ptr<Joiner>& j : clients) gap = std::max(gap, j->gap_max());
  c[phase + "_awake_ms_max"] = b.longest_ms;
  c[phase + "_stalls"] = b.over;
  c[phase + "_cpu_ms_worst_50ms"] = s.worst_50ms_us() / 1e3;
  c[phase + "_time_gap_ms_max"] = gap;
}

void BM_Join(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Packets pk;
    int port = 0;
    load_server::Proc proc;
    auto prepare = [](const std::string& dir) {
      const terrain_world::Spawn spawn{kSpawnBlock, terrain_world::kTopY + 2, kSpawnBlock};
      return terrain_world::write_world(dir + "/world", kRegions, 32, &spawn);
    };
    if (!play_client::open_or_skip(state, pk, proc, port, "max-players=32\n", prepare)) return;
    auto& c = state.counters;
    std::vector<std::unique_ptr<Joiner>> clients;
    for (int i = 0; i < n; ++i) clients.push_back(std::make_unique<Joiner>(pk, i, port));

    auto join_sampler = std::make_unique<load_server::CpuSampler>(proc.pid, true);
    const Clock::time_point t0 = Clock::now();
    for (const std::unique_ptr<Joiner>& j : clients) {
      j->start_phase(t0);
      if (!j->start()) std::fprintf(stderr, "%s could not connect\n", j->name().c_str());
    }
    c["join_ms"] = until_whole(clients, proc, t0, kJoinWait);
    join_sampler->stop();
    phase_counters(c, "join", *join_sampler, clients);
    join_sampler.reset();

    auto move_sampler = std::make_unique<load_server::CpuSampler>(proc.pid, true);
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < n; ++i) {
      clients[i]->start_phase(t1);
      clients[i]->jump(i, t1);
    }
    c["move_ms"] = until_whole(clients, proc, t1, kMoveWait);
    move_sampler->stop();
    phase_counters(c, "move", *move_sampler, clients);
    move_sampler.reset();

    std::vector<play_client::Conn*> conns;
    for (const std::unique_ptr<Joiner>& j : clients) conns.push_back(j.get());
    const Clock::time_point settle = Clock::now() + kSettle;
    while (Clock::now() < settle) play_client::pump(conns, proc, 10);
    const load_server::Memory mem = load_server::memory_of(proc.pid);
    c["rss_mb"] = mem.rss_kb / 1024.0;
    c["rss_peak_mb"] = mem.peak_kb / 1024.0;
    double columns = 0, rx = 0;
    int whole = 0, kicked = 0;
    for (const std::unique_ptr<Joiner>& j : clients) {
      columns += static_cast<double>(j->columns());
      rx += j->rx_bytes();
      whole += j->whole() ? 1 : 0;
      kicked += j->kicked() ? 1 : 0;
    }
    c["columns"] = columns;
    c["rx_mb"] = rx / (1024.0 * 1024.0);
    c["full_views"] = whole;
    c["kicked"] = kicked;
    conns.clear();
    clients.clear();
    proc.stop();
    c["warnings"] = play_client::report_warnings(proc.seen);
    c["server_exit"] = proc.exit_code;
  }
}
BENCHMARK(BM_Join)->ArgName("clients")->Arg(1)->Arg(8)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
