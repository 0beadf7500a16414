// Cost of sending chunk columns, each figure named by the path it measures:
// "FullBuild" is one column built and sent as the server does it with no
// cache (fill, edits, heightmap, sections, light, the values text encoded by
// the 1.20.1 schema, framed and compressed at the default threshold of 256
// and written to a socket pair), "FlatTail" reuses the encoded superflat
// tail (encoding, framing and compression remain), "CacheHit" sends a
// finished frame from the shared frame cache; for the superflat column and
// for a column whose 24 sections each hold 300 distinct states. "Piece"
// figures time one step of a build in process: the superflat fill, the
// heightmap, the section data, the derived sky light, the whole tail, and
// the registry's block lookups by name and by state text. Last, one "chunks"
// phase for 32 players who just joined at view distance 10 (10 columns
// each), starting with the shared frame cache empty, with no edit and after
// one edit elsewhere. The counters set both against the 50 ms tick budget.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include <string_view>

#include "play/sv_edits.h"
#include "protocol/mc_registry.h"
#include "protocol/mc_codec.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "tests/server/sv_test_record.h"
#include "world/sv_chunk_enc.h"
#include "world/sv_chunks.h"
#include "world/sv_frames.h"
#include "world/sv_world.h"

namespace {

constexpr double kTickBudgetUs = 50000.0;
constexpr int kPlayers = 32;
constexpr int32_t kViewDistance = 10;
constexpr uint32_t kDistinct = 300;

// A record whose players sit on socket pairs with compression on at the
// configured threshold; the peers are drained so that writes never block.
struct Bench {
  sv_core::Server* server = sv_test::new_record();
  int peers[kPlayers];
  int players = 0;

  explicit Bench(int n) {
    for (int i = 0; i < kPlayers; ++i) peers[i] = -1;
    if (server == nullptr) return;
    for (; players < n; ++players) {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return;
      sv_state::Session& p = sv_test::put_player(*server, players, "Bench");
      mc_codec::Socket sock;
      sock.fd = fds[0];
      mc_codec::wire_open(p.wire, sock);
      mc_codec::wire_set_threshold(p.wire, server->config.compression_threshold);
      peers[players] = fds[1];
    }
  }
  ~Bench() {
    for (int fd : peers)
      if (fd >= 0) ::close(fd);
    if (server != nullptr) sv_core::server_destroy(server);
  }
  bool ready(int n) const { return server != nullptr && players == n; }

  // Discards what the players were sent; returns the byte count.
  uint64_t drain() {
    char buf[1 << 16];
    uint64_t total = 0;
    for (int i = 0; i < players; ++i) {
      ssize_t n;
      while ((n = ::read(peers[i], buf, sizeof buf)) > 0) total += static_cast<uint64_t>(n);
    }
    return total;
  }
};

// Every section holds kDistinct states spread over the 1.20.1 state range.
bool fill_many_states(void*, int32_t, int32_t, sv_world::Column& c) {
  const uint64_t n = c.sections * sv_world::kStatesPerSection;
  for (uint64_t i = 0; i < n; ++i) c.states[i] = static_cast<uint16_t>(1 + (i % kDistinct) * 80);
  return true;
}
void release_nothing(void*) {}

// Replaces the record's superflat source by the many-states source.
void use_many_states(sv_core::Server& s) {
  sv_world::world_free(s.world);
  s.world.fill = fill_many_states;
  s.world.release = release_nothing;
  s.world.flat = 0;
}

// The server's monotonic clock, as an unsigned count for the sums below.
uint64_t now_ns() { return static_cast<uint64_t>(sv_core::now_ns()); }

// Per-column figures from the time spent in send_column alone (the peer's
// reads excluded): columns per second, microseconds per column and the
// share of one 50 ms tick that a column takes.
void report_column(benchmark::State& state, uint64_t send_ns, uint64_t bytes) {
  const double n = static_cast<double>(state.iterations());
  if (n == 0 || send_ns == 0) return;
  const double us = static_cast<double>(send_ns) / 1e3 / n;
  state.SetItemsProcessed(state.iterations());
  state.counters["columns_per_s"] = 1e6 / us;
  state.counters["us_per_column"] = us;
  state.counters["tick_share"] = us / kTickBudgetUs;
  state.counters["frame_bytes"] = static_cast<double>(bytes) / n;
}

enum class Path { kFullBuild, kFlatTail, kCacheHit };

// One column sent per iteration along `path`; only the time inside
// send_column counts.
void send_columns(benchmark::State& state, bool many_states, Path path) {
  Bench b(1);
  if (!b.ready(1)) {
    state.SkipWithError("no record");
    return;
  }
  if (many_states) use_many_states(*b.server);
  sv_state::Session& p = b.server->sessions[0];
  uint64_t bytes = 0, send_ns = 0;
  int32_t cx = 0;
  if (path == Path::kCacheHit && !sv_chunks::send_column(*b.server, p, 0, 3)) {
    state.SkipWithError("send failed");
    return;
  }
  b.drain();
  for (auto _ : state) {
    if (path == Path::kFullBuild) b.server->flat_cache_valid = 0;
    if (path != Path::kCacheHit) sv_frames::cache_free(b.server->frames);  // every send builds its frame
    const uint64_t t0 = now_ns();
    const bool sent = sv_chunks::send_column(*b.server, p, path == Path::kCacheHit ? 0 : cx++, 3);
    send_ns += now_ns() - t0;
    if (!sent) {
      state.SkipWithError("send failed");
      break;
    }
    bytes += b.drain();
  }
  report_column(state, send_ns, bytes);
}

void BM_SuperflatColumnFullBuild(benchmark::State& state) { send_columns(state, false, Path::kFullBuild); }
void BM_SuperflatColumnFlatTail(benchmark::State& state) { send_columns(state, false, Path::kFlatTail); }
void BM_SuperflatColumnCacheHit(benchmark::State& state) { send_columns(state, false, Path::kCacheHit); }
void BM_ManyStatesColumnFullBuild(benchmark::State& state) { send_columns(state, true, Path::kFullBuild); }
void BM_ManyStatesColumnCacheHit(benchmark::State& state) { send_columns(state, true, Path::kCacheHit); }
BENCHMARK(BM_SuperflatColumnFullBuild);
BENCHMARK(BM_SuperflatColumnFlatTail);
BENCHMARK(BM_SuperflatColumnCacheHit);
BENCHMARK(BM_ManyStatesColumnFullBuild);
BENCHMARK(BM_ManyStatesColumnCacheHit);

// ---- the steps of one build, in process, on the record's scratch column
// filled once (superflat, or the many-states source).

enum class Piece { kFill, kHeightmap, kSectionData, kDerivedLight, kTail };

void piece(benchmark::State& state, bool many_states, Piece which) {
  Bench b(0);
  if (!b.ready(0)) {
    state.SkipWithError("no record");
    return;
  }
  sv_core::Server& s = *b.server;
  if (many_states) use_many_states(s);
  const uint64_t sections = static_cast<uint64_t>(sv_world::world_sections(s.world));
  if (!sv_world::world_fill(s.world, 0, 0, s.column)) {
    state.SkipWithError("no fill");
    return;
  }
  bytes::Bytes out{};
  uint64_t produced = 0;
  for (auto _ : state) {
    out.len = 0;
    switch (which) {
      case Piece::kFill:
        sv_world::world_fill(s.world, 0, 0, s.column);
        break;
      case Piece::kHeightmap:
        sv_chunk_enc::chunk_enc_heightmap(s.chunk_enc, s.column.states, sections, out);
        break;
      case Piece::kSectionData:
        sv_chunk_enc::chunk_enc_data(s.chunk_enc, s.column, sections, out);
        break;
      case Piece::kDerivedLight:
        s.column.sky_mask = s.column.empty_sky_mask = 0;
        sv_chunk_enc::light_from_heights(s.chunk_enc, s.column, sections);
        out.len = s.column.sky_mask != 0;
        break;
      case Piece::kTail:
        s.column.sky_mask = s.column.empty_sky_mask = 0;
        sv_chunks::build_tail(s, s.column);
        out.len = s.flat_cache.len;
        break;
    }
    produced += out.len;
    benchmark::DoNotOptimize(out.data);
  }
  bytes::bytes_free(out);
  state.counters["bytes_out"] = static_cast<double>(produced) / static_cast<double>(state.iterations());
}

void BM_PieceFlatFill(benchmark::State& st) { piece(st, false, Piece::kFill); }
void BM_PieceFlatHeightmap(benchmark::State& st) { piece(st, false, Piece::kHeightmap); }
void BM_PieceFlatSectionData(benchmark::State& st) { piece(st, false, Piece::kSectionData); }
void BM_PieceFlatDerivedLight(benchmark::State& st) { piece(st, false, Piece::kDerivedLight); }
void BM_PieceFlatTail(benchmark::State& st) { piece(st, false, Piece::kTail); }
void BM_PieceManyStatesHeightmap(benchmark::State& st) { piece(st, true, Piece::kHeightmap); }
void BM_PieceManyStatesSectionData(benchmark::State& st) { piece(st, true, Piece::kSectionData); }
void BM_PieceManyStatesTail(benchmark::State& st) { piece(st, true, Piece::kTail); }
BENCHMARK(BM_PieceFlatFill);
BENCHMARK(BM_PieceFlatHeightmap);
BENCHMARK(BM_PieceFlatSectionData);
BENCHMARK(BM_PieceFlatDerivedLight);
BENCHMARK(BM_PieceFlatTail);
BENCHMARK(BM_PieceManyStatesHeightmap);
BENCHMARK(BM_PieceManyStatesSectionData);
BENCHMARK(BM_PieceManyStatesTail);

// Block lookups of a saved column's palette: by name, and by state text
// (the saved-world source's path for every palette entry).
constexpr std::string_view kPaletteTexts[] = {
    "minecraft:stone", "minecraft:deepslate[axis=y]", "minecraft:coal_ore", "minecraft:iron_ore",
    "minecraft:gravel", "minecraft:dirt", "minecraft:andesite", "minecraft:granite", "minecraft:diorite",
    "minecraft:copper_ore", "minecraft:water[level=0]", "minecraft:cave_air", "minecraft:air",
    "minecraft:grass_block[snowy=false]", "minecraft:short_grass", "minecraft:oak_log[axis=y]",
    "minecraft:oak_leaves[distance=1,persistent=false,waterlogged=false]", "minecraft:chest[facing=north,type=single,waterlogged=false]"};

void registry_lookups(benchmark::State& state, bool by_text) {
  Bench b(0);
  if (!b.ready(0)) {
    state.SkipWithError("no record");
    return;
  }
  mc_registry::Registry reg{};
  b.server->version.ops.registry(reg);
  int64_t found = 0;
  for (auto _ : state) {
    for (std::string_view t : kPaletteTexts) {
      found += by_text ? mc_registry::reg_state_by_text(reg, t)
                       : mc_registry::reg_block_by_name(reg, t.substr(10, t.find('[') - 10));
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kPaletteTexts)));
}

void BM_PieceBlockByName(benchmark::State& st) { registry_lookups(st, false); }
void BM_PieceStateByText(benchmark::State& st) { registry_lookups(st, true); }
BENCHMARK(BM_PieceBlockByName);
BENCHMARK(BM_PieceStateByText);

// Opening a registry view (with its name index).
void BM_PieceRegistryOpen(benchmark::State& state) {
  Bench b(0);
  if (!b.ready(0)) {
    state.SkipWithError("no record");
    return;
  }
  for (auto _ : state) {
    mc_registry::Registry reg;
    b.server->version.ops.registry(reg);
    benchmark::DoNotOptimize(reg);
  }
}
BENCHMARK(BM_PieceRegistryOpen);

// The "chunks" phase for 32 players who just joined at view distance 10:
// each gets its first 10 columns. With `edited` one block edit exists, so
// no column may reuse the cached superflat tail.
void streaming_tick(benchmark::State& state, bool edited) {
  Bench b(kPlayers);
  if (!b.ready(kPlayers)) {
    state.SkipWithError("no record");
    return;
  }
  if (edited && !sv_edits::edits_set(b.server->edits, 1000, 0, 1000, 1)) {
    state.SkipWithError("no edit");
    return;
  }
  uint64_t bytes = 0, tick_ns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kPlayers; ++i) sv_chunks::chunks_init(kViewDistance, b.server->sessions[i]);
    // Nothing built yet: the first player's columns are made, the others share them.
    b.server->flat_cache_valid = 0;
    sv_frames::cache_free(b.server->frames);
    state.ResumeTiming();
    const uint64_t t0 = now_ns();
    sv_core::phase_chunks(*b.server);
    tick_ns += now_ns() - t0;
    state.PauseTiming();
    bytes += b.drain();
    state.ResumeTiming();
  }
  uint64_t sent = 0;
  for (int i = 0; i < kPlayers; ++i) sent += sv_chunks::chunks_sent_count(b.server->sessions[i]);
  if (sent != static_cast<uint64_t>(kPlayers) * static_cast<uint64_t>(b.server->config.columns_per_tick)) {
    state.SkipWithError("columns missing");
    return;
  }
  state.counters["columns_per_tick"] = static_cast<double>(sent);
  const double n = static_cast<double>(state.iterations());
  if (n == 0 || tick_ns == 0) return;
  const double ms = static_cast<double>(tick_ns) / 1e6 / n;
  state.counters["ms_per_tick"] = ms;
  state.counters["tick_share"] = ms * 1e3 / kTickBudgetUs;
  state.counters["us_per_column"] = ms * 1e3 / static_cast<double>(sent);
  state.counters["bytes_per_tick"] = static_cast<double>(bytes) / n;
}

void BM_StreamingTick32Players(benchmark::State& state) { streaming_tick(state, false); }
void BM_StreamingTick32PlayersEdited(benchmark::State& state) { streaming_tick(state, true); }
BENCHMARK(BM_StreamingTick32Players)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamingTick32PlayersEdited)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
