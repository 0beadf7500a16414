// save-all at scale: one block edited in each of 1,000, 16,000 and 64,000
// chunks, then one save-all. Before each save the same edits are recorded
// again, so every chunk is unsaved; only the save-all is timed.
//
// Two worlds of edits: stored chunks (each re-read, patched and recompressed
// into its region image, every touched region file replaced with fsync,
// then level.dat), and chunks the world does not hold (no region file: what
// a player flying past the stored area leaves; the save only lists, groups
// and classifies them, so the bookkeeping alone is timed).
//
// The world is built once in a temporary folder: 256 x 256 small chunks
// (three stone and dirt sections each, one sector apiece) in 8 x 8 region
// files. Chunk i of a run is (i % 256, i / 256), so 64,000 chunks touch all
// 64 region files and 1,000 touch the first row of eight; the chunks that
// are not held lie 4096 chunks further south, where no region file exists.
//
// The save-all tick: a world like a long game's (terrain_world, 64 x 64
// chunks in four region files of 12.6 MB each), a few hundred edited chunks
// spread over all four, 32 players online. The console's save-all runs, then
// the autosave phase runs as ticks do until every chunk is saved: the worst
// of those calls is the longest tick the save causes, and the time to the
// last flag cleared is the save's wall time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/terrain_world.h"
#include "play/sv_edits.h"
#include "server/dd_cmds.h"
#include "server/file_io.h"
#include "server/sv_core.h"
#include "server/sv_persist.h"
#include "tests/server/sv_test_record.h"
#include "tests/world/stored_chunk.h"
#include "world/mc_anvil.h"
#include "world/sv_save.h"

namespace {

constexpr int32_t kSide = 256;  // chunks per side of the stored area
constexpr int32_t kRegionSide = 32;

std::string small_chunk() {
  stored_chunk::Chunk c;
  c.light_on = 1;
  for (int32_t y = -4; y <= -2; ++y) {
    stored_chunk::Section s;
    s.y = y;
    s.palette = {"minecraft:stone", "minecraft:dirt"};
    std::vector<uint32_t> v(4096);
    for (uint32_t k = 0; k < 4096; ++k) v[k] = (k * 2654435761u >> 13) % 5 == 0;
    s.data = stored_chunk::pack(v, 4, false);
    c.sections.push_back(s);
  }
  return stored_chunk::build(c);
}

// The stored world, built once per process.
struct World {
  std::string dir;
  bool ok = false;
  World() {
    char tmpl[] = "/tmp/rozede-save-all-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    const std::string level("\x0a\x00\x00\x0a\x00\x04" "Data\x04\x00\x04Time" "\0\0\0\0\0\0\0\x05\x00\x00", 28);
    ok = file_io::make_dirs(dir + "/region") && file_io::write_atomic(dir + "/level.dat", level);
    const std::string nbt_bytes = small_chunk();
    for (int32_t rx = 0; ok && rx < kSide / kRegionSide; ++rx)
      for (int32_t rz = 0; ok && rz < kSide / kRegionSide; ++rz) {
        mc_anvil::Region r = mc_anvil::region_new();
        for (int32_t x = 0; x < kRegionSide; ++x)
          for (int32_t z = 0; z < kRegionSide; ++z)
            ok = ok && mc_anvil::region_write(r, x, z, reinterpret_cast<const uint8_t*>(nbt_bytes.data()),
                                              nbt_bytes.size(), mc_anvil::kZlib, 1) == mc_anvil::kOk;
        const std::string path = dir + "/region/r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca";
        ok = ok && mc_anvil::region_save(r, path.c_str());
        mc_anvil::region_free(r);
      }
  }
  ~World() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

// A record saving into the world at dir; null (the run skipped) when the
// world was not written or cannot be opened.
sv_core::Server* open_record(benchmark::State& state, bool written, const std::string& dir) {
  if (!written) {
    state.SkipWithError("the world could not be written");
    return nullptr;
  }
  sv_core::Server* s = sv_test::new_record();
  if (s == nullptr) {
    state.SkipWithError("no record");
    return nullptr;
  }
  sv_world::world_free(s->world);
  if (!sv_save::save_source_open(s->version, dir, 39, s->world) || !textbuf::buf_append_text(s->world_folder, dir)) {
    sv_core::server_destroy(s);
    state.SkipWithError("the world could not be opened");
    return nullptr;
  }
  return s;
}

void BM_SaveAllEditedChunks(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const int32_t z0 = state.range(1) ? 0 : 4096 * 16;  // block z of the first row
  sv_core::Server* s = open_record(state, world().ok, world().dir);
  if (s == nullptr) return;
  const int32_t glass = 1;  // any state: the patch only needs an edit per chunk
  bool ok = true;
  uint64_t left = 0;
  double seconds = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < n; ++i)
      sv_edits::edits_set(s->edits, (i % kSide) * 16 + 3, -60, z0 + (i / kSide) * 16 + 5, glass);
    if (sv_edits::edits_dirty_count(s->edits) != static_cast<uint64_t>(n)) {
      state.SkipWithError("the edits were not recorded");
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    ok = (sv_persist::persist_save_all(*s) || !state.range(1)) && ok;  // chunks not held are reported
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    seconds += t;
    left += sv_edits::edits_dirty_count(s->edits);
  }
  sv_core::server_destroy(s);
  if (!ok || left != 0) {
    state.SkipWithError("save-all did not write every chunk");
    return;
  }
  const double saves = static_cast<double>(state.iterations());
  state.counters["chunks"] = n;
  state.counters["ms_per_save_all"] = seconds * 1e3 / saves;
  state.counters["us_per_chunk"] = seconds * 1e6 / saves / n;
}

BENCHMARK(BM_SaveAllEditedChunks)
    ->ArgNames({"chunks", "stored"})
    ->ArgsProduct({{1000, 16000, 64000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The terrain world of the save-all tick, built once per process.
struct TerrainWorld {
  std::string dir;
  bool ok = false;
  TerrainWorld() {
    char tmpl[] = "/tmp/rozede-save-tick-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    ok = terrain_world::write_world(dir, 2, kRegionSide);
  }
  ~TerrainWorld() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

TerrainWorld& terrain() {
  static TerrainWorld w;
  return w;
}

double since(int64_t t0_ns) { return static_cast<double>(sv_core::now_ns() - t0_ns) / 1e9; }

// This thread's CPU time in seconds: a tick's cost without the waits that a
// loaded machine adds to its wall time.
double thread_cpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_SaveAllTick(benchmark::State& state) {
  constexpr int32_t kTerrainSide = 2 * kRegionSide;
  constexpr int32_t kCells = kTerrainSide * kTerrainSide;
  const int32_t n = static_cast<int32_t>(state.range(0));
  sv_core::Server* s = open_record(state, terrain().ok, terrain().dir);
  if (s == nullptr) return;
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& p = sv_test::put_player(*s, i, "Player" + std::to_string(i));
    p.uuid_hi = 0x1000 + static_cast<uint64_t>(i);
    p.uuid_lo = 0x2000 + static_cast<uint64_t>(i);
    p.x = i * 16.5;
    p.y = terrain_world::kTopY;
    p.z = -i * 7.25;
  }
  double worst = 0, worst_cpu = 0, wall = 0;
  int32_t round = 0;
  for (auto _ : state) {
    ++round;
    // Chunk i of n is cell i * kCells / n of the 64 x 64 square, row by row:
    // every region file holds a quarter of them.
    for (int32_t i = 0; i < n; ++i) {
      const int32_t cell = static_cast<int32_t>(static_cast<int64_t>(i) * kCells / n);
      const int32_t cx = cell % kTerrainSide, cz = cell / kTerrainSide;
      sv_edits::edits_set(s->edits, cx * 16 + (round & 15), 20, cz * 16 + 5, 1 + round % 2);
    }
    const int64_t t0 = sv_core::now_ns();
    const double c0 = thread_cpu();
    dd_cmds::console_execute(*s, "save-all");
    double longest = since(t0), longest_cpu = thread_cpu() - c0;
    while (sv_edits::edits_dirty_count(s->edits) != 0 && since(t0) < 120) {
      sv_core::sleep_ms(5);
      const int64_t t = sv_core::now_ns();
      const double c = thread_cpu();
      sv_core::phase_autosave(*s);
      longest = std::max(longest, since(t));
      longest_cpu = std::max(longest_cpu, thread_cpu() - c);
    }
    const double took = since(t0);
    state.SetIterationTime(took);
    wall += took;
    worst = std::max(worst, longest);
    worst_cpu = std::max(worst_cpu, longest_cpu);
    if (sv_edits::edits_dirty_count(s->edits) != 0) {
      state.SkipWithError("save-all did not write every chunk");
      break;
    }
  }
  sv_core::server_destroy(s);
  state.counters["chunks"] = n;
  state.counters["worst_tick_ms"] = worst * 1e3;
  state.counters["worst_tick_cpu_ms"] = worst_cpu * 1e3;
  state.counters["save_ms"] = wall * 1e3 / static_cast<double>(state.iterations());
}

BENCHMARK(BM_SaveAllTick)->ArgNames({"chunks"})->Arg(300)->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
