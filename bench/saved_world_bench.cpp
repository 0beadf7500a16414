// Cost of a saved world: columns served from region files (the chunk read
// from the cached region image, inflated, its NBT parsed, palettes decoded
// through the registry, then encoded, framed, compressed and written to a
// socket pair as the server sends it) beside the same send from the
// superflat source; and one save-all with 100 edited chunks (each chunk
// re-read, patched, recompressed, its region file replaced with fsync, plus
// level.dat) beside save-all of the superflat world, which writes nothing.
//
// The world is built once in a temporary folder: 16 x 16 chunks of the 1.18+
// layout shaped like generated terrain (8 sections of stone with ores and
// gravel, a surface section, 15 air sections; sky light on every section,
// block light on the lowest, two biomes, heightmaps), zlib-compressed in one
// region file.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "play/sv_edits.h"
#include "protocol/mc_codec.h"
#include "protocol/mc_versions.h"
#include "server/file_io.h"
#include "server/sv_core.h"
#include "server/sv_persist.h"
#include "tests/server/sv_test_record.h"
#include "tests/world/stored_chunk.h"
#include "world/mc_anvil.h"
#include "world/sv_chunks.h"
#include "world/sv_save.h"

namespace {

constexpr int32_t kSide = 16;  // chunks per side of the saved area
constexpr int kEditedChunks = 100;

uint64_t now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::vector<uint32_t> noise(uint32_t n, uint32_t seed, uint32_t common_share) {
  std::vector<uint32_t> v(4096);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& e : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    e = x % 100 < common_share ? 0 : 1 + x % (n - 1);
  }
  return v;
}

std::string terrain_chunk(int32_t cx, int32_t cz) {
  const std::vector<std::string> deep = {"minecraft:stone", "minecraft:deepslate", "minecraft:coal_ore",
                                         "minecraft:iron_ore", "minecraft:gravel", "minecraft:dirt",
                                         "minecraft:andesite", "minecraft:granite", "minecraft:diorite",
                                         "minecraft:copper_ore", "minecraft:water[level=0]", "minecraft:cave_air"};
  const std::vector<std::string> surface = {"minecraft:air", "minecraft:dirt", "minecraft:grass_block[snowy=false]",
                                            "minecraft:short_grass", "minecraft:oak_log[axis=y]",
                                            "minecraft:oak_leaves[distance=1,persistent=false,waterlogged=false]"};
  std::string lit(2048, '\0'), sky(2048, '\xff');
  for (size_t i = 0; i < lit.size(); i += 7) lit[i] = '\x31';
  stored_chunk::Chunk c;
  c.light_on = 1;
  c.heightmaps = true;
  for (int32_t y = -4; y <= 19; ++y) {
    stored_chunk::Section s{.y = y, .biomes = {"minecraft:plains", "minecraft:forest"},
                            .biome_data = stored_chunk::pack(std::vector<uint32_t>(64, 1), 1, false)};
    if (y < 4) {
      s.palette = deep;
      s.data = stored_chunk::pack(noise(12, static_cast<uint32_t>(cx * 977 + cz * 131 + y), 70), 4, false);
      s.sky = std::string(2048, '\0');
      if (y == -4) s.block = lit;
    } else if (y == 4) {
      s.palette = surface;
      std::vector<uint32_t> v(4096);
      for (uint32_t k = 0; k < 4096; ++k) v[k] = (k >> 8) < 4 ? 1 : (k >> 8) == 4 ? 2 : (k >> 8) == 5 ? k % 6 : 0;
      s.data = stored_chunk::pack(v, 4, false);
      s.sky = lit;
    } else {
      s.palette = {"minecraft:air"};
      s.sky = sky;
    }
    c.sections.push_back(s);
  }
  c.block_entities = {{cx * 16 + 3, 20, cz * 16 + 4}};
  return stored_chunk::build(c);
}

// The saved world, built once per process.
struct World {
  std::string dir;
  World() {
    char tmpl[] = "/tmp/rozede-saved-bench-XXXXXX";
    dir = ::mkdtemp(tmpl) ? tmpl : "/tmp/rozede-saved-bench";
    file_io::make_dirs(dir + "/region");
    file_io::write_atomic(dir + "/level.dat",
                             std::string("\x0a\x00\x00\x0a\x00\x04" "Data\x04\x00\x04Time" "\0\0\0\0\0\0\0\x05\x00\x00",
                                         28));
    mc_anvil::Region r = mc_anvil::region_new();
    for (int32_t cx = 0; cx < kSide; ++cx)
      for (int32_t cz = 0; cz < kSide; ++cz) {
        const std::string nbt_bytes = terrain_chunk(cx, cz);
        mc_anvil::region_write(r, cx, cz, reinterpret_cast<const uint8_t*>(nbt_bytes.data()), nbt_bytes.size(),
                               mc_anvil::kZlib, 1);
      }
    mc_anvil::region_save(r, (dir + "/region/r.0.0.mca").c_str());
    mc_anvil::region_free(r);
  }
  ~World() { std::filesystem::remove_all(dir); }
};

World& world() {
  static World w;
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
// time inside send_column counts.
void send_columns(benchmark::State& state, bool saved) {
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

void BM_SuperflatColumn(benchmark::State& state) { send_columns(state, false); }
void BM_SavedWorldColumn(benchmark::State& state) { send_columns(state, true); }
BENCHMARK(BM_SuperflatColumn);
BENCHMARK(BM_SavedWorldColumn);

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
