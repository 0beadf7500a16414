// World storage speed: parsing and writing a typical chunk NBT (about 30 KiB
// uncompressed) and reading every chunk of a full 32 x 32 region, from an
// image in memory and from the file by sectors; and what taking up one full
// region file costs: loading it whole, or opening it (header and record
// lengths only). BM_NbtWalkEntryThenEmpties times the bounded NBT walk (a
// player file's reader walks hotbar tags with it) over a list whose first
// compound holds one entry and the 32,000 after it are empty: ns_per_entry
// shows whether the run after the entry still goes the fast way.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "world/mc_anvil.h"
#include "world/mc_nbt.h"
#include "world/nbt.h"

namespace {

// A chunk shaped like a stored 1.18+ column: 24 sections with a small palette,
// packed block states, light arrays and a heightmap.
std::vector<uint8_t> typical_chunk() {
  bytes::Bytes b{};
  std::mt19937_64 rng(1);
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_c_int(b, "DataVersion", 3465);
  nbt::nbt_c_string(b, "Status", "minecraft:full");
  nbt::nbt_c_list_open(b, "sections", nbt::kCompound, 24);
  for (int s = 0; s < 24; ++s) {
    nbt::nbt_c_byte(b, "Y", static_cast<int8_t>(s - 4));
    nbt::nbt_c_compound_begin(b, "block_states");
    nbt::nbt_c_list_open(b, "palette", nbt::kCompound, 4);
    for (const char* name : {"minecraft:air", "minecraft:stone", "minecraft:dirt", "minecraft:water"}) {
      nbt::nbt_c_string(b, "Name", name);
      nbt::nbt_end(b);
    }
    std::vector<int64_t> data(256);
    for (auto& v : data) v = static_cast<int64_t>(rng() & 0x5555555555555555ull);
    nbt::nbt_c_long_array(b, "data", data.data(), 256);
    nbt::nbt_end(b);
    std::vector<uint8_t> light(2048, 0xFF);
    nbt::nbt_c_byte_array(b, "SkyLight", light.data(), 2048);
    nbt::nbt_end(b);
  }
  std::vector<int64_t> heights(37, 0x0102030405060708LL);
  nbt::nbt_c_compound_begin(b, "Heightmaps");
  nbt::nbt_c_long_array(b, "MOTION_BLOCKING", heights.data(), 37);
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  std::vector<uint8_t> out(b.data, b.data + b.len);
  bytes::bytes_free(b);
  return out;
}

void BM_NbtParse(benchmark::State& state) {
  std::vector<uint8_t> chunk = typical_chunk();
  mc_nbt::Doc doc{};
  for (auto _ : state) {
    bytes::Bytes in{};
    in.data = chunk.data();
    in.cap = in.len = chunk.size();
    benchmark::DoNotOptimize(mc_nbt::doc_parse(doc, in, false, false).ok);
  }
  mc_nbt::doc_free(doc);
  state.SetBytesProcessed(state.iterations() * chunk.size());
  state.counters["chunks/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NbtParse);

void BM_NbtWrite(benchmark::State& state) {
  std::vector<uint8_t> chunk = typical_chunk();
  mc_nbt::Doc doc{};
  bytes::Bytes in{};
  in.data = chunk.data();
  in.cap = in.len = chunk.size();
  mc_nbt::doc_parse(doc, in, false, false);
  bytes::Bytes out{};
  for (auto _ : state) {
    bytes::bytes_clear(out);
    mc_nbt::doc_write(doc, out);
    benchmark::DoNotOptimize(out.len);
  }
  bytes::bytes_free(out);
  mc_nbt::doc_free(doc);
  state.SetBytesProcessed(state.iterations() * chunk.size());
  state.counters["chunks/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NbtWrite);

constexpr int32_t kEmptiesAfterEntry = 32000;

// {x: [{k: 5b}, {}, {}, ...]} with kEmptiesAfterEntry empty compounds.
std::vector<uint8_t> entry_then_empties() {
  bytes::Bytes b{};
  nbt::nbt_root_begin(b, "", 0);
  nbt::nbt_c_list_open(b, "x", nbt::kCompound, kEmptiesAfterEntry + 1);
  nbt::nbt_c_byte(b, "k", 5);
  for (int32_t i = 0; i <= kEmptiesAfterEntry; ++i) nbt::nbt_end(b);
  nbt::nbt_end(b);
  std::vector<uint8_t> out(b.data, b.data + b.len);
  bytes::bytes_free(b);
  return out;
}

// The walk passes the run eight bytes at a time only when it goes back to
// its fast path after a compound it had to walk; one call a compound costs
// dozens of times more. Entries: the list's elements and the byte entry.
void BM_NbtWalkEntryThenEmpties(benchmark::State& state) {
  const std::vector<uint8_t> doc = entry_then_empties();
  for (auto _ : state) {
    bytes::Bytes in{};
    in.data = const_cast<uint8_t*>(doc.data());
    in.cap = in.len = doc.size();
    uint64_t name_len = 0;
    nbt::Walk w;
    if (nbt::nbt_read_root(in, name_len).status != nbt::kOk ||
        nbt::nbt_walk_within(in, nbt::kCompound, w, nullptr, nullptr).status != nbt::kOk || in.pos != in.len) {
      state.SkipWithError("the walk does not take the document");
      break;
    }
    benchmark::DoNotOptimize(w.entries);
  }
  const double entries = kEmptiesAfterEntry + 2.0;
  state.counters["ns_per_entry"] = benchmark::Counter(
      entries * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NbtWalkEntryThenEmpties);

void BM_RegionReadAll(benchmark::State& state) {
  std::vector<uint8_t> chunk = typical_chunk();
  mc_anvil::Region r = mc_anvil::region_new();
  for (int z = 0; z < 32; ++z)
    for (int x = 0; x < 32; ++x) mc_anvil::region_write(r, x, z, chunk.data(), chunk.size(), mc_anvil::kZlib, 1);
  textbuf::Buf out;
  for (auto _ : state) {
    for (int z = 0; z < 32; ++z) {
      for (int x = 0; x < 32; ++x) {
        out.len = 0;
        benchmark::DoNotOptimize(mc_anvil::region_read(r, x, z, out).status);
      }
    }
  }
  textbuf::buf_free(out);
  mc_anvil::region_free(r);
  state.counters["chunks/s"] = benchmark::Counter(state.iterations() * 1024.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegionReadAll)->Unit(benchmark::kMillisecond);

// A full region of typical chunks, zlib-compressed, in memory and saved in a
// temporary folder (removed at exit), built once per process.
struct FullRegion {
  mc_anvil::Region image = mc_anvil::region_new();
  std::string dir, path;
  FullRegion() {
    std::vector<uint8_t> chunk = typical_chunk();
    for (int z = 0; z < 32; ++z)
      for (int x = 0; x < 32; ++x) mc_anvil::region_write(image, x, z, chunk.data(), chunk.size(), mc_anvil::kZlib, 1);
    char tmpl[] = "/tmp/rozede-region-XXXXXX";
    dir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    path = dir + "/r.0.0.mca";
    if (!mc_anvil::region_save(image, path.c_str())) path.clear();
  }
  ~FullRegion() {
    mc_anvil::region_free(image);
    if (dir != "/tmp") std::filesystem::remove_all(dir);
  }
};

FullRegion& full_region() {
  static FullRegion r;
  return r;
}

void BM_RegionFileReadAll(benchmark::State& state) {
  FullRegion& full = full_region();
  mc_anvil::RegionFile file;
  mc_anvil::LoadFault fault;
  if (full.path.empty() || mc_anvil::region_open(full.path.c_str(), file, fault) != mc_anvil::kOk) {
    state.SkipWithError("no region file");
    return;
  }
  textbuf::Buf scratch, out;
  uint64_t bad = 0;
  for (auto _ : state) {
    for (int z = 0; z < 32; ++z) {
      for (int x = 0; x < 32; ++x) {
        out.len = 0;
        uint8_t type = 0;
        bad += mc_anvil::region_file_read(file, x, z, type, scratch, out).status != mc_anvil::kOk;
      }
    }
  }
  if (bad) state.SkipWithError("a chunk did not read");
  textbuf::buf_free(scratch);
  textbuf::buf_free(out);
  state.counters["chunks/s"] = benchmark::Counter(state.iterations() * 1024.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegionFileReadAll)->Unit(benchmark::kMillisecond);

// The whole file read into an image: what the region cache paid per file
// before it read by sectors (the write-back still does).
void BM_RegionLoadWhole(benchmark::State& state) {
  FullRegion& full = full_region();
  for (auto _ : state) {
    mc_anvil::Region r;
    mc_anvil::LoadFault fault;
    if (mc_anvil::region_load_why(full.path.c_str(), r, fault) != mc_anvil::kOk) state.SkipWithError("no load");
    benchmark::DoNotOptimize(r.len);
    mc_anvil::region_free(r);
  }
  state.counters["file_mib"] = static_cast<double>(full.image.len) / 1048576.0;
}
BENCHMARK(BM_RegionLoadWhole)->Unit(benchmark::kMillisecond);

// Opening the file for reading by sectors with its damage survey: the
// region cache's cost per file now (one read of the header, one of each
// record's length).
void BM_RegionOpenAndSurvey(benchmark::State& state) {
  FullRegion& full = full_region();
  uint32_t chunks = 0;
  for (auto _ : state) {
    mc_anvil::RegionFile file;
    mc_anvil::LoadFault fault;
    mc_anvil::Survey survey;
    if (mc_anvil::region_open(full.path.c_str(), file, fault) != mc_anvil::kOk ||
        mc_anvil::region_file_survey(file, survey) != mc_anvil::kOk)
      state.SkipWithError("no open");
    chunks = survey.chunks;
  }
  state.counters["chunks"] = chunks;
}
BENCHMARK(BM_RegionOpenAndSurvey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
