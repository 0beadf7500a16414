// Cost of a saved world: columns served from region files (the chunk read
// from the cached region image, inflated, its NBT parsed, palettes decoded
// through the registry, then encoded, framed, compressed and written to a
// socket pair as the server sends it) beside the same send from the
// superflat source; and one save-all with 100 edited chunks (each chunk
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
// time inside send_column counts. Uncached, the shared frame table is emptied
// before each send, so every column is read, encoded and compressed; cached,
// the table serves every column after the first pass.
void send_columns(benchmark::State& state, bool saved, bool cached) {
  Bench b(saved);
  if (b.server == nullptr || b.peer < 0) {
    state.SkipWithError("no record");
    return;
  }
  sv_state::Session& p = b.server->sessions[0];
  uint64_t ns = 0, bytes = 0, i = 0;
  for (auto _ : state) {
    const int32_t cx = static_cast<int32_t>(i % kSide), cz = static_cast<int32_t>(i / kSide % kSide);
    ++i;
    b.server->flat_cache_valid = 0;  // every superflat column encoded too
    if (!cached) sv_frames::cache_free(b.server->frames);  // built from storage every time
    const uint64_t t0 = now_ns();
    const bool sent = sv_chunks::send_column(*b.server, p, cx, cz);
    ns += now_ns() - t0;
    if (!sent) {
      state.SkipWithError("send failed");
      break;
    }
    bytes += b.drain();
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0 || ns == 0) return;
  state.counters["columns_per_s"] = n * 1e9 / static_cast<double>(ns);
  state.counters["us_per_column"] = static_cast<double>(ns) / 1e3 / n;
  state.counters["frame_bytes"] = static_cast<double>(bytes) / n;
}

void BM_SuperflatColumn(benchmark::State& state) { send_columns(state, false, false); }
void BM_SavedWorldColumn(benchmark::State& state) { send_columns(state, true, false); }
void BM_SavedWorldColumnCached(benchmark::State& state) { send_columns(state, true, true); }
BENCHMARK(BM_SuperflatColumn);
BENCHMARK(BM_SavedWorldColumn);
BENCHMARK(BM_SavedWorldColumnCached);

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
