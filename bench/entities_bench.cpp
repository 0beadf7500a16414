// Cost of the "entities" phase and of a whole tick, with 2,000 dropped items
// resting on a saved world and with none, and of the phase over an empty
// table.
//
// The saved world is terrain_world's generated-looking terrain, 16 x 16
// chunks in one region file. The items are dealt out over all 256 columns in
// turn (item i in column i mod 256), so consecutive records lie in different
// columns, as drops of many players digging in many places do. Every item's
// physics asks the block query whether the cells around it are solid. The
// items land on the surface before the measurement; after that they rest,
// and a resting item still moves every fourth tick. One player watches, with
// a view of 10 columns streamed to him while the items settle, so tracking
// and the chunks phase run too (his packets go to a socket pair drained
// outside the timing).
//
// Cases:
// - EntitiesPhaseEmptyTable: the phase of a server with no player and no
//   item, the cost every idle tick pays.
// - EntitiesPhaseSavedWorld/items: the phase alone with the watcher and 0 or
//   2,000 items.
// - TickSavedWorld/items: every phase of the record's tick (net_in, time,
//   keepalive, entities, chunks, autosave, reap) in the same setting.
// Reported: mean and worst wall time and mean CPU time per call in
// microseconds (on a loaded machine the CPU time is the steadier figure; the
// worst wall time then mostly shows preemption), the share of the 50 ms tick
// budget, and the items still live at the end (none despawns
// before age 6,000).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "bench/terrain_world.h"
#include "play/ent_item.h"
#include "play/ent_phase.h"
#include "play/sv_ent_v763.h"
#include "protocol/mc_codec.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "tests/server/sv_test_record.h"
#include "world/sv_chunks.h"
#include "world/sv_save.h"

namespace {

constexpr double kTickBudgetUs = 50000.0;
constexpr int32_t kSide = 16;  // chunks per side of the saved area
constexpr int32_t kView = 10;
constexpr int kSettleTicks = 100;
constexpr int kSocketRoom = 16 << 20;

// The server's monotonic clock, as an unsigned count for the sums below.
uint64_t now_ns() { return static_cast<uint64_t>(sv_core::now_ns()); }

// The saved world, built once per process.
terrain_world::TempWorld& world() {
  static terrain_world::TempWorld w(kSide);
  return w;
}

struct Bench {
  sv_core::Server* server = sv_test::new_record();
  int peer = -1;

  // A record on the saved world with one watching player and `items` items
  // dropped above the surface.
  explicit Bench(int items) {
    if (server == nullptr) return;
    sv_core::Server& s = *server;
    sv_world::world_free(s.world);
    if (!sv_save::save_source_open(s.version, world().dir, 39, s.world)) {
      sv_core::server_destroy(server);
      server = nullptr;
      return;
    }
    sv_ent_v763::ops_v763(s.entities.sinks);
    s.entities.loot = sv_ent_v763::loot_v763;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return;
    const int room = kSocketRoom;
    if (::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0) {
      ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    sv_state::Session& p = sv_test::put_player(s, 0, "Watcher");
    mc_codec::Socket sock;
    sock.fd = fds[0];
    mc_codec::wire_open(p.wire, sock);
    mc_codec::wire_set_threshold(p.wire, s.config.compression_threshold);
    peer = fds[1];
    p.entity_id = s.next_entity_id++;
    p.x = kSide * 8.0;
    p.y = terrain_world::kTopY;
    p.z = kSide * 8.0;
    p.view_distance = kView;
    sv_chunks::chunks_init(kView, p);
    mc_registry::Registry reg{};
    s.version.ops.registry(reg);
    const int32_t cobblestone = mc_registry::reg_item_by_name(reg, "cobblestone");
    for (int i = 0; i < items; ++i) {
      const int32_t column = i % (kSide * kSide), round = i / (kSide * kSide);
      const double x = (column % kSide) * 16 + 2.5 + (round % 6) * 2;
      const double z = (column / kSide) * 16 + 2.5 + (round / 6) * 2;
      ent_item::item_spawn(s.entities, s.next_entity_id++, cobblestone, 1, x, 72.0, z);
    }
  }
  // A record on the superflat world with no session and no item.
  Bench() {}
  ~Bench() {
    if (peer >= 0) ::close(peer);
    if (server != nullptr) sv_core::server_destroy(server);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // One entities phase; nanoseconds. Not inlined, like tick(), so that an
  // instruction count can be taken of the measured calls alone
  // (valgrind --tool=callgrind --toggle-collect='*Bench::phase*').
  [[gnu::noinline]] uint64_t phase() {
    const uint64_t t0 = now_ns();
    ent_phase::entities_phase(*server);
    const uint64_t ns = now_ns() - t0;
    server->ticks += 1;
    return ns;
  }

  // One whole tick (run_tick counts it); nanoseconds.
  [[gnu::noinline]] uint64_t tick() {
    const uint64_t t0 = now_ns();
    advance();
    return now_ns() - t0;
  }
  void advance() { sv_core::run_tick(*server, sv_core::now_ms()); }

  void drain() {
    char buf[1 << 16];
    while (peer >= 0 && ::read(peer, buf, sizeof buf) > 0) {
    }
  }

  double items() const {
    double n = 0;
    for (int32_t i = 0; i < ent_table::kEntities; ++i) {
      const ent_table::Entity& e = server->entities.records[i];
      n += e.live && e.kind == ent_table::kItem ? 1 : 0;
    }
    return n;
  }
};

// This thread's CPU time in nanoseconds: what a call costs whatever else
// the machine runs.
uint64_t cpu_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Runs `step` once per iteration, draining the watcher's socket outside the
// timing, and reports mean and worst wall time and mean CPU time.
template <typename Step>
void measure(benchmark::State& state, Bench& b, Step step) {
  uint64_t total_ns = 0, worst_ns = 0, calls = 0, cpu_total_ns = 0;
  for (auto _ : state) {
    const uint64_t cpu0 = cpu_ns();
    const uint64_t ns = step();
    cpu_total_ns += cpu_ns() - cpu0;
    total_ns += ns;
    worst_ns = std::max(worst_ns, ns);
    calls += 1;
    state.PauseTiming();
    b.drain();
    state.ResumeTiming();
  }
  if (calls == 0) return;
  const double mean_us = static_cast<double>(total_ns) / 1e3 / static_cast<double>(calls);
  state.counters["mean_us"] = mean_us;
  state.counters["worst_us"] = static_cast<double>(worst_ns) / 1e3;
  state.counters["mean_cpu_us"] = static_cast<double>(cpu_total_ns) / 1e3 / static_cast<double>(calls);
  state.counters["tick_share"] = mean_us / kTickBudgetUs;
}

// The watcher's view streamed and the items landed; false (and the case
// skipped) when something is missing.
bool settle(benchmark::State& state, Bench& b, int items) {
  if (b.server == nullptr || b.peer < 0) {
    state.SkipWithError("no record");
    return false;
  }
  for (int i = 0; i < kSettleTicks; ++i) {
    b.advance();
    b.drain();
  }
  if (b.items() != items) {
    state.SkipWithError(("items missing: " + std::to_string(b.items())).c_str());
    return false;
  }
  return true;
}

void BM_EntitiesPhaseEmptyTable(benchmark::State& state) {
  Bench b;
  if (b.server == nullptr) {
    state.SkipWithError("no record");
    return;
  }
  measure(state, b, [&b] { return b.phase(); });
  state.counters["items"] = b.items();
}
BENCHMARK(BM_EntitiesPhaseEmptyTable)->Unit(benchmark::kMicrosecond)->Iterations(20000);

// The phase alone, or the whole tick, with the watcher and state.range(0)
// items.
void saved_world(benchmark::State& state, bool whole_tick) {
  const int items = static_cast<int>(state.range(0));
  Bench b(items);
  if (!settle(state, b, items)) return;
  measure(state, b, [&b, whole_tick] { return whole_tick ? b.tick() : b.phase(); });
  state.counters["items"] = b.items();
}

void BM_EntitiesPhaseSavedWorld(benchmark::State& state) { saved_world(state, false); }
BENCHMARK(BM_EntitiesPhaseSavedWorld)->ArgName("items")->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond)->Iterations(400);

void BM_TickSavedWorld(benchmark::State& state) { saved_world(state, true); }
BENCHMARK(BM_TickSavedWorld)->ArgName("items")->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
