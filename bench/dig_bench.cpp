// Cost of a tick while 32 players dig and place: each player sends one
// request per tick (a place of the held dirt on even ticks, the break of
// that block on odd ones, creative so that the 100 item entities lying on
// the ground elsewhere stay 100), handled through the play dispatch, then
// every core phase of the tick runs. Players and items are within sight of
// each other, so the entities phase tracks all of them. Players sit on
// socket pairs with compression at the default threshold; what they are
// sent is drained outside the timing. Reported: mean and worst tick, the
// tick's share of the 50 ms budget, and the shares of the tick spent in the
// requests (with their block changes to all 32), the entities phase and the
// chunks phase.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "play/ent_item.h"
#include "play/sv_dig.h"
#include "play/sv_edits.h"
#include "play/sv_ent_v763.h"
#include "play/sv_play.h"
#include "protocol/mc_codec.h"
#include "protocol/mc_encode.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_phase.h"
#include "server/sv_state.h"
#include "tests/server/sv_test_record.h"
#include "world/sv_chunks.h"

namespace {

using mc_version::SemId;

constexpr double kTickBudgetUs = 50000.0;
constexpr int kPlayers = 32;
constexpr int kItems = 100;
constexpr int32_t kViewDistance = 4;
constexpr int32_t kCreative = 1;
constexpr int kSocketRoom = 16 << 20;

// The server's monotonic clock, as an unsigned count for the sums below.
uint64_t now_ns() { return static_cast<uint64_t>(sv_core::now_ns()); }

std::string location(int32_t x, int32_t y, int32_t z) {
  return "location.x=" + std::to_string(x) + "\nlocation.z=" + std::to_string(z) + "\nlocation.y=" +
         std::to_string(y) + "\n";
}

struct Bench {
  sv_core::Server* server = sv_test::new_record();
  int peers[kPlayers];
  int players = 0;
  bytes::Bytes place[kPlayers] = {};
  bytes::Bytes dig[kPlayers] = {};
  uint64_t requests_ns = 0;  // time in the play dispatch, summed over ticks

  Bench() {
    for (int& fd : peers) fd = -1;
    if (server == nullptr) return;
    sv_core::Server& s = *server;
    sv_ent_v763::ops_v763(s.entities.sinks);
    s.entities.loot = sv_ent_v763::loot_v763;
    mc_registry::Registry reg{};
    s.version.ops.registry(reg);
    const int32_t dirt = mc_registry::reg_item_by_name(reg, "dirt");
    for (; players < kPlayers; ++players) {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return;
      // A tick's many small packets (every entity spawned for every player
      // at once) overflow a socket pair's default buffer; drained after the
      // tick, the players need room for one whole tick.
      const int room = kSocketRoom;
      if (::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0) {
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
      }
      sv_state::Session& p = sv_test::put_player(s, players, "Bench" + std::to_string(players));
      mc_codec::Socket sock;
      sock.fd = fds[0];
      mc_codec::wire_open(p.wire, sock);
      mc_codec::wire_set_threshold(p.wire, s.config.compression_threshold);
      peers[players] = fds[1];
      p.entity_id = s.next_entity_id++;
      p.uuid_hi = static_cast<uint64_t>(players) + 1;
      p.game_mode = kCreative;
      const int32_t bx = 8 + (players % 8) * 4, bz = 8 + (players / 8) * 4;
      p.x = bx + 0.5;
      p.y = -60.0;
      p.z = bz + 0.5;
      p.on_ground = 1;
      p.inv.items[sv_inventory::hotbar_slot(0)] = dirt;
      p.inv.counts[sv_inventory::hotbar_slot(0)] = 64;
      sv_chunks::chunks_init(kViewDistance, p);
      if (!encode(SemId::play_toServer_block_place,
                  "hand=0\n" + location(bx, -61, bz + 1) +
                      "direction=1\ncursorX=0x3f000000\ncursorY=0x3f800000\ncursorZ=0x3f000000\n"
                      "insideBlock=false\nsequence=1\n",
                  place[players]) ||
          !encode(SemId::play_toServer_block_dig, "status=0\n" + location(bx, -60, bz + 1) + "face=1\nsequence=2\n",
                  dig[players])) {
        return;
      }
    }
    // The items lie in a 10 x 10 grid east of the players, out of their reach.
    for (int i = 0; i < kItems; ++i) {
      ent_item::item_spawn(s.entities, s.next_entity_id++, dirt, 1, 44.5 + (i % 10) * 2, -60.0,
                           8.5 + (i / 10) * 2);
    }
  }
  ~Bench() {
    for (int fd : peers)
      if (fd >= 0) ::close(fd);
    for (int i = 0; i < kPlayers; ++i) {
      bytes::bytes_free(place[i]);
      bytes::bytes_free(dig[i]);
    }
    if (server != nullptr) sv_core::server_destroy(server);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  bool ready() const { return server != nullptr && players == kPlayers; }

  bool encode(SemId sem, const std::string& vals, bytes::Bytes& out) {
    const uint8_t* program = server->version.ops.packet_schema(mc_version::kStatePlay, mc_version::kToServer,
                                                               sv_send::wire_id(*server, sem));
    return mc_encode::encode(program, vals, out, nullptr);
  }

  // One tick: every player's request, then the phases. Returns nanoseconds.
  uint64_t tick(bool even) {
    sv_core::Server& s = *server;
    const SemId sem = even ? SemId::play_toServer_block_place : SemId::play_toServer_block_dig;
    const int32_t id = sv_send::wire_id(s, sem);
    const uint64_t t0 = now_ns();
    for (int i = 0; i < kPlayers; ++i) {
      bytes::Bytes& body = even ? place[i] : dig[i];
      body.pos = 0;
      sv_play::play_handle(s, s.sessions[i], id, body);
    }
    requests_ns += now_ns() - t0;
    sv_phase::phases_run(s.phases, s);
    return now_ns() - t0;
  }

  int64_t phase_us(std::string_view name) const {
    for (int64_t i = 0; i < sv_phase::phases_count(server->phases); ++i) {
      if (sv_phase::phases_name(server->phases, i) == name) return sv_phase::phases_last_us(server->phases, i);
    }
    return 0;
  }

  double count(int32_t kind) const {
    double n = 0;
    for (uint64_t i = 0; i < ent_table::kEntities; ++i) {
      const ent_table::Entity& e = server->entities.records[i];
      n += e.live && e.kind == kind ? 1 : 0;
    }
    return n;
  }

  void drain() {
    char buf[1 << 16];
    for (int i = 0; i < players; ++i) {
      while (::read(peers[i], buf, sizeof buf) > 0) {
      }
    }
  }

  bool any_closing() const {
    for (int i = 0; i < kPlayers; ++i) {
      if (server->sessions[i].closing) return true;
    }
    return false;
  }
};

void BM_DigPlaceTick32Players100Items(benchmark::State& state) {
  Bench b;
  if (!b.ready()) {
    state.SkipWithError("no record");
    return;
  }
  // Stream the whole view and let the items land before measuring.
  for (int i = 0; i < 200; ++i) {
    b.tick(i % 2 == 0);
    b.drain();
  }
  if (b.any_closing()) {
    state.SkipWithError("a player's socket filled up");
    return;
  }
  if (b.count(ent_table::kItem) != kItems || b.count(ent_table::kPlayer) != kPlayers) {
    state.SkipWithError(("entities missing: " + std::to_string(b.count(ent_table::kItem)) + " items, " + std::to_string(b.count(ent_table::kPlayer)) + " players").c_str());
    return;
  }
  uint64_t total_ns = 0, worst_ns = 0, ticks = 0;
  b.requests_ns = 0;
  int64_t entities_us = 0, chunks_us = 0;
  for (auto _ : state) {
    const uint64_t ns = b.tick(ticks % 2 == 0);
    total_ns += ns;
    worst_ns = std::max(worst_ns, ns);
    entities_us += b.phase_us("entities");
    chunks_us += b.phase_us("chunks");
    ticks += 1;
    state.PauseTiming();
    b.drain();
    state.ResumeTiming();
  }
  if (ticks == 0 || total_ns == 0) return;
  const double mean_us = static_cast<double>(total_ns) / 1e3 / static_cast<double>(ticks);
  state.counters["mean_tick_ms"] = mean_us / 1e3;
  state.counters["worst_tick_ms"] = static_cast<double>(worst_ns) / 1e6;
  state.counters["tick_share"] = mean_us / kTickBudgetUs;
  state.counters["entities_share"] = static_cast<double>(entities_us) * 1e3 / static_cast<double>(total_ns);
  state.counters["requests_share"] = static_cast<double>(b.requests_ns) / static_cast<double>(total_ns);
  state.counters["chunks_share"] = static_cast<double>(chunks_us) * 1e3 / static_cast<double>(total_ns);
  state.counters["items"] = b.count(ent_table::kItem);
  state.counters["players"] = b.count(ent_table::kPlayer);
  state.counters["edits"] = static_cast<double>(b.server->edits.count);
}
BENCHMARK(BM_DigPlaceTick32Players100Items)->Unit(benchmark::kMillisecond)->Iterations(4000);  // items despawn at age 6000

// One survival player floods "finished digging" requests: 256 a tick (the
// play dispatch's cap), each at another cell in his reach, while 7 more
// players watch. The cells are set back to stone outside the timing before
// every tick, so every request asks to break a block. Reported: mean and
// worst tick (the requests with their answers, then every core phase), the
// blocks broken and the items lying at the end.
void BM_FinishedDigFloodOneOfEightPlayers(benchmark::State& state) {
  constexpr int kWatchers = 7, kFlood = 256;
  Bench b;
  if (!b.ready()) {
    state.SkipWithError("no record");
    return;
  }
  sv_core::Server& s = *b.server;
  for (int i = 1 + kWatchers; i < kPlayers; ++i) {  // only 8 play
    mc_codec::wire_close(s.sessions[i].wire);
    sv_state::session_reset(s.sessions[i]);
  }
  sv_state::Session& digger = s.sessions[0];
  digger.game_mode = 0;
  mc_registry::Registry reg{};
  s.version.ops.registry(reg);
  const int32_t stone = mc_registry::reg_block_default_state(reg, mc_registry::reg_block_by_name(reg, "stone"));
  // The flooded cells: the first 256 cells of the ground below the digger
  // (y -61 down) whose centres lie in his reach.
  bytes::Bytes bodies[kFlood] = {};
  std::vector<std::array<int32_t, 3>> cells;
  for (int32_t y = -61; y >= -63 && static_cast<int>(cells.size()) < kFlood; --y)
    for (int32_t dx = -8; dx <= 8; ++dx)
      for (int32_t dz = -8; dz <= 8 && static_cast<int>(cells.size()) < kFlood; ++dz) {
        const int32_t x = static_cast<int32_t>(digger.x) + dx, z = static_cast<int32_t>(digger.z) + dz;
        if (!sv_dig::in_reach(digger, x, y, z)) continue;
        bytes::Bytes& body = bodies[cells.size()];
        if (!b.encode(SemId::play_toServer_block_dig, "status=2\n" + location(x, y, z) + "face=1\nsequence=3\n", body))
          continue;
        cells.push_back({x, y, z});
      }
  const int32_t dig_id = sv_send::wire_id(s, SemId::play_toServer_block_dig);
  // Let every player's view stream first, without requests.
  for (int i = 0; i < 100; ++i) {
    sv_phase::phases_run(s.phases, s);
    s.ticks += 1;
    b.drain();
  }
  uint64_t total_ns = 0, worst_ns = 0, ticks = 0, broken = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& c : cells) sv_edits::edits_set(s.edits, c[0], c[1], c[2], stone);
    state.ResumeTiming();
    const uint64_t t0 = now_ns();
    for (size_t i = 0; i < cells.size(); ++i) {
      bodies[i].pos = 0;
      sv_play::play_handle(s, digger, dig_id, bodies[i]);
    }
    sv_phase::phases_run(s.phases, s);
    const uint64_t ns = now_ns() - t0;
    s.ticks += 1;
    total_ns += ns;
    worst_ns = std::max(worst_ns, ns);
    ticks += 1;
    state.PauseTiming();
    for (const auto& c : cells) {
      int32_t now = 0;
      broken += sv_edits::edits_get(s.edits, c[0], c[1], c[2], now) && now == 0 ? 1 : 0;
    }
    b.drain();
    state.ResumeTiming();
  }
  for (bytes::Bytes& body : bodies) bytes::bytes_free(body);
  if (cells.size() != kFlood) state.SkipWithError("fewer cells in reach than requests");
  if (ticks == 0 || total_ns == 0) return;
  const double mean_us = static_cast<double>(total_ns) / 1e3 / static_cast<double>(ticks);
  state.counters["mean_tick_ms"] = mean_us / 1e3;
  state.counters["worst_tick_ms"] = static_cast<double>(worst_ns) / 1e6;
  state.counters["tick_share"] = mean_us / kTickBudgetUs;
  state.counters["requests_per_tick"] = static_cast<double>(cells.size());
  state.counters["broken_per_tick"] = static_cast<double>(broken) / static_cast<double>(ticks);
  state.counters["items"] = b.count(ent_table::kItem);
  state.counters["players"] = b.count(ent_table::kPlayer);
}
BENCHMARK(BM_FinishedDigFloodOneOfEightPlayers)->Unit(benchmark::kMillisecond)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
