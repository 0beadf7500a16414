// Cost of the "entities" phase with 2,000 dropped items lying on a saved
// world: terrain_world's generated-looking terrain, 16 x 16 chunks in one
// region file. The items are dealt out over all 256 columns in turn (item i
// in column i mod 256), so consecutive records lie in different columns, as
// drops of many players digging in many places do. Every item's physics
// asks the block query whether the cells around it are solid. The items
// land on the surface before the measurement; after that most rest, and a
// resting item still moves every fourth tick. One player watches, so
// tracking runs too (its packets go to a socket pair drained outside the
// timing).
//
// Reported: mean and worst phase time, its share of the 50 ms tick budget,
// and the items still live at the end (all 2,000: none despawns before age
// 6,000).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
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
#include "world/sv_save.h"

namespace {

constexpr double kTickBudgetUs = 50000.0;
constexpr int32_t kSide = 16;  // chunks per side of the saved area
constexpr int kItems = 2000;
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

  Bench() {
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
    p.view_distance = 10;
    mc_registry::Registry reg{};
    s.version.ops.registry(reg);
    const int32_t cobblestone = mc_registry::reg_item_by_name(reg, "cobblestone");
    for (int i = 0; i < kItems; ++i) {
      const int32_t column = i % (kSide * kSide), round = i / (kSide * kSide);
      const double x = (column % kSide) * 16 + 2.5 + (round % 6) * 2;
      const double z = (column / kSide) * 16 + 2.5 + (round / 6) * 2;
      ent_item::item_spawn(s.entities, s.next_entity_id++, cobblestone, 1, x, 72.0, z);
    }
  }
  ~Bench() {
    if (peer >= 0) ::close(peer);
    if (server != nullptr) sv_core::server_destroy(server);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // One entities phase; nanoseconds.
  uint64_t tick() {
    const uint64_t t0 = now_ns();
    ent_phase::entities_phase(*server);
    const uint64_t ns = now_ns() - t0;
    server->ticks += 1;
    return ns;
  }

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

void BM_EntitiesPhase2000ItemsSavedWorld(benchmark::State& state) {
  Bench b;
  if (b.server == nullptr || b.peer < 0) {
    state.SkipWithError("no record");
    return;
  }
  for (int i = 0; i < kSettleTicks; ++i) {
    b.tick();
    b.drain();
  }
  if (b.items() != kItems) {
    state.SkipWithError(("items missing: " + std::to_string(b.items())).c_str());
    return;
  }
  uint64_t total_ns = 0, worst_ns = 0, ticks = 0;
  for (auto _ : state) {
    const uint64_t ns = b.tick();
    total_ns += ns;
    worst_ns = std::max(worst_ns, ns);
    ticks += 1;
    state.PauseTiming();
    b.drain();
    state.ResumeTiming();
  }
  if (ticks == 0) return;
  const double mean_us = static_cast<double>(total_ns) / 1e3 / static_cast<double>(ticks);
  state.counters["mean_phase_ms"] = mean_us / 1e3;
  state.counters["worst_phase_ms"] = static_cast<double>(worst_ns) / 1e6;
  state.counters["tick_share"] = mean_us / kTickBudgetUs;
  state.counters["items"] = b.items();
}
BENCHMARK(BM_EntitiesPhase2000ItemsSavedWorld)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
