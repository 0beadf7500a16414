// Cost of a saved world, each figure named by the path it measures:
// "FullBuild" is a column served from region files with no cache (the chunk
// read from the region file, inflated, its NBT parsed, palettes decoded
// through the registry, then encoded, framed, compressed and written to a
// socket pair as the server sends it), beside the same send from the
// superflat source; "CacheHit" sends finished frames from the shared frame
// cache, filled before timing starts. "Piece" figures time one step of a
// saved column in process: the fill (region read to filled column), the
// palette unpacking of one section, the tail, and the uncompressed body
// (everything before compression). Last, one save-all with 100 edited chunks (each chunk
// re-read, patched, recompressed, its region file replaced with fsync, plus
// level.dat) beside save-all of the superflat world, which writes nothing.
//
// The world is built once in a temporary folder: 16 x 16 chunks of
// terrain_world's generated-looking terrain in one region file.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/terrain_world.h"
#include "play/sv_edits.h"
#include "protocol/mc_codec.h"
#include "protocol/mc_versions.h"
#include "server/sv_core.h"
#include "server/sv_persist.h"
#include "tests/server/sv_test_record.h"
#include "world/sv_chunks.h"
#include "world/sv_frames.h"
#include "world/save_bits.h"
#include "world/sv_save.h"

namespace {

constexpr int32_t kSide = 16;  // chunks per side of the saved area
constexpr int kEditedChunks = 100;

// The server's monotonic clock, as an unsigned count for the sums below.
uint64_t now_ns() { return static_cast<uint64_t>(sv_core::now_ns()); }

// The saved world, built once per process.
terrain_world::TempWorld& world() {
  static terrain_world::TempWorld w(kSide);
  return w;
}

// A record with one player on a socket pair (compression at the default
// threshold), on the superflat world or the saved one.
struct Bench {
  sv_core::Server* server = sv_test::new_record();
  int peer = -1;
  explicit Bench(bool saved) {
    if (server == nullptr) return;
    if (saved) {
      sv_world::world_free(server->world);
      if (!sv_save::save_source_open(server->version, world().dir, 39, server->world)) {
        sv_core::server_destroy(server);
        server = nullptr;
        return;
      }
      textbuf::buf_append_text(server->world_folder, world().dir);
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return;
    sv_state::Session& p = sv_test::put_player(*server, 0, "Bench");
    mc_codec::Socket sock;
    sock.fd = fds[0];
    mc_codec::wire_open(p.wire, sock);
    mc_codec::wire_set_threshold(p.wire, server->config.compression_threshold);
    peer = fds[1];
  }
  ~Bench() {
    if (peer >= 0) ::close(peer);
    if (server != nullptr) sv_core::server_destroy(server);
  }
  uint64_t drain() {
    char buf[1 << 16];
    uint64_t total = 0;
    ssize_t n;
    while ((n = ::read(peer, buf, sizeof buf)) > 0) total += static_cast<uint64_t>(n);
    return total;
  }
};

// One column per iteration, every column of the saved area in turn; only the
// time inside send_column counts. A full build empties the shared frame
// table before each send, so every column is read, encoded and compressed;
// a cache hit finds every column's frame, made by one untimed pass first.
void send_columns(benchmark::State& state, bool saved, bool hits) {
  Bench b(saved);
  if (b.server == nullptr || b.peer < 0) {
    state.SkipWithError("no record");
    return;
  }
  sv_state::Session& p = b.server->sessions[0];
  if (hits) {
    for (int32_t k = 0; k < kSide * kSide; ++k) {
      if (!sv_chunks::send_column(*b.server, p, k % kSide, k / kSide)) {
        state.SkipWithError("send failed");
        return;
      }
      b.drain();
    }
  }
  const uint64_t misses_before = b.server->frames.misses;
  uint64_t ns = 0, bytes = 0, i = 0;
  for (auto _ : state) {
    const int32_t cx = static_cast<int32_t>(i % kSide), cz = static_cast<int32_t>(i / kSide % kSide);
    ++i;
    if (!hits) {
      b.server->flat_cache_valid = 0;  // every superflat column encoded too
      sv_frames::cache_free(b.server->frames);  // built from storage every time
    }
    const uint64_t t0 = now_ns();
    const bool sent = sv_chunks::send_column(*b.server, p, cx, cz);
    ns += now_ns() - t0;
    if (!sent) {
      state.SkipWithError("send failed");
      break;
    }
    bytes += b.drain();
  }
  if (hits && b.server->frames.misses != misses_before) state.SkipWithError("a frame was built: not all hits");
  const double n = static_cast<double>(state.iterations());
  if (n == 0 || ns == 0) return;
  state.counters["columns_per_s"] = n * 1e9 / static_cast<double>(ns);
  state.counters["us_per_column"] = static_cast<double>(ns) / 1e3 / n;
  state.counters["frame_bytes"] = static_cast<double>(bytes) / n;
}

void BM_SuperflatColumnFullBuild(benchmark::State& state) { send_columns(state, false, false); }
void BM_SavedWorldColumnFullBuild(benchmark::State& state) { send_columns(state, true, false); }
void BM_SavedWorldColumnCacheHit(benchmark::State& state) { send_columns(state, true, true); }
BENCHMARK(BM_SuperflatColumnFullBuild);
BENCHMARK(BM_SavedWorldColumnFullBuild);
BENCHMARK(BM_SavedWorldColumnCacheHit);

// The steps of a saved column in process: the fill (region read, inflate,
// NBT, palettes through the registry, light, block entities) of every
// column in turn, the tail built from one filled column, and the whole
// uncompressed body of every column in turn (fill, edits, tail and the
// schema encoding: everything a build does before compression).
enum class Piece { kFill, kTail, kBody };

void saved_piece(benchmark::State& state, Piece piece) {
  Bench b(true);
  if (b.server == nullptr) {
    state.SkipWithError("no record");
    return;
  }
  sv_core::Server& s = *b.server;
  uint64_t i = 0, out = 0;
  if (piece == Piece::kTail) sv_world::world_fill(s.world, 1, 1, s.column);
  bytes::Bytes body = bytes::bytes_new();
  for (auto _ : state) {
    const int32_t cx = static_cast<int32_t>(i % kSide), cz = static_cast<int32_t>(i / kSide % kSide);
    ++i;
    if (piece == Piece::kTail) {
      s.column.sky_mask = s.column.empty_sky_mask = 0;
      sv_chunks::build_tail(s, s.column);
      out += s.flat_cache.len;
    } else if (piece == Piece::kFill) {
      sv_world::world_fill(s.world, cx, cz, s.column);
      out += s.column.block_entity_count;
    } else {
      body.len = 0;
      int32_t id = -1;
      if (!sv_chunks::build_body(s, cx, cz, 0, id, body)) {
        state.SkipWithError("no body");
        break;
      }
      out += body.len;
    }
  }
  bytes::bytes_free(body);
  benchmark::DoNotOptimize(out);
  if (piece == Piece::kBody && state.iterations() > 0)
    state.counters["body_bytes"] = static_cast<double>(out) / static_cast<double>(state.iterations());
}

void BM_PieceSavedFill(benchmark::State& state) { saved_piece(state, Piece::kFill); }
void BM_PieceSavedTail(benchmark::State& state) { saved_piece(state, Piece::kTail); }
void BM_PieceSavedBody(benchmark::State& state) { saved_piece(state, Piece::kBody); }
BENCHMARK(BM_PieceSavedFill);
BENCHMARK(BM_PieceSavedTail);
BENCHMARK(BM_PieceSavedBody);

// Unpacking one section's 4096 stored indices (aligned longs, as 1.18 and
// later store them) at 4 bits, the terrain's width, and at 6 bits.
void palette_unpack(benchmark::State& state, uint32_t bits) {
  const uint64_t longs = save_bits::bits_long_count(4096, bits);
  std::vector<uint8_t> data(longs * 8);
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 37 + 11);
  std::vector<uint16_t> out(4096);
  for (auto _ : state) {
    if (!save_bits::bits_unpack(data.data(), longs, bits, 4096, out.data())) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}

void BM_PiecePaletteUnpack4Bits(benchmark::State& state) { palette_unpack(state, 4); }
void BM_PiecePaletteUnpack6Bits(benchmark::State& state) { palette_unpack(state, 6); }
BENCHMARK(BM_PiecePaletteUnpack4Bits);
BENCHMARK(BM_PiecePaletteUnpack6Bits);

// save-all with one edit in each of 100 chunks, marked unsaved again before
// every iteration (the edits are re-applied over the stored chunks).
void save_all(benchmark::State& state, bool saved) {
  Bench b(saved);
  if (b.server == nullptr) {
    state.SkipWithError("no record");
    return;
  }
  const int32_t stone = 1;
  uint64_t ns = 0;
  bool ok = true;
  for (auto _ : state) {
    for (int i = 0; i < kEditedChunks; ++i)
      sv_edits::edits_set(b.server->edits, (i % kSide) * 16 + 5, 10 + (i & 3), (i / kSide) * 16 + 6, stone);
    const uint64_t t0 = now_ns();
    ok = sv_persist::persist_save_all(*b.server) && ok;
    ns += now_ns() - t0;
  }
  if (!ok) state.SkipWithError("save-all failed");
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["ms_per_save_all"] = static_cast<double>(ns) / 1e6 / n;
  state.counters["us_per_chunk"] = saved ? static_cast<double>(ns) / 1e3 / n / kEditedChunks : 0;
  std::error_code ec;
  const auto size = std::filesystem::file_size(world().dir + "/region/r.0.0.mca", ec);
  state.counters["region_kib"] = ec ? 0 : static_cast<double>(size) / 1024;
}

void BM_SaveAll100EditedChunksSuperflat(benchmark::State& state) { save_all(state, false); }
void BM_SaveAll100EditedChunksSaved(benchmark::State& state) { save_all(state, true); }
BENCHMARK(BM_SaveAll100EditedChunksSuperflat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAll100EditedChunksSaved)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
