// The saved-world source: level.dat, the region cache and columns filled
// from stored chunks (third-party fixtures and small built ones).
#include "world/sv_save.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "codecs/json.h"
#include "protocol/mc_versions.h"
#include "tests/support/server_proc.h"
#include "tests/world/stored_chunk.h"
#include "world/mc_anvil.h"

namespace {

using Bin = std::vector<uint8_t>;
using stored_chunk::Chunk;
using stored_chunk::Section;

const std::string kData = std::string(ROZEDE_SOURCE_DIR) + "/tests/world/data";
constexpr int32_t kPlains = 39;

struct TempDir {
  std::string path = test_support::make_temp_dir();
  ~TempDir() { test_support::remove_tree(path); }
};

mc_version::Version v763() {
  mc_version::Version v;
  mc_version::version_empty(v);
  mc_versions::version_by_protocol(763, v);
  return v;
}

mc_registry::Registry registry() {
  mc_registry::Registry r{};
  v763().ops.registry(r);
  return r;
}

int32_t state(const char* text) { return mc_registry::reg_state_by_text(registry(), text); }

uint16_t biome(const char* name) {
  mc_registry::Registry r = registry();
  for (int32_t i = 0; i < mc_registry::reg_biome_count(r); ++i) {
    size_t len;
    const char* p = mc_registry::reg_biome_name(r, i, len);
    if (std::string(p, len) == name) return static_cast<uint16_t>(mc_registry::reg_biome_id(r, i));
  }
  return 0xFFFF;
}

// A level.dat holding `data` entries (already written) inside "Data".
std::string level_with(void (*data)(bytes::Bytes&)) {
  bytes::Bytes b{};
  nbt::nbt_c_root_begin(b, "");
  if (data) {
    nbt::nbt_c_compound_begin(b, "Data");
    data(b);
    nbt::nbt_end(b);
  }
  nbt::nbt_end(b);
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  return s;
}

struct World {
  sv_world::World w;
  sv_world::Column col;
  bool opened = false;
  explicit World(const std::string& folder) {
    opened = sv_save::save_source_open(v763(), folder, kPlains, w);
    sv_world::column_new(col, 24);
  }
  ~World() {
    sv_world::world_free(w);
    sv_world::column_free(col);
  }
  sv_save::SaveSource& src() { return *static_cast<sv_save::SaveSource*>(w.source); }
  void fill(int32_t cx, int32_t cz) { ASSERT_TRUE(sv_world::world_fill(w, cx, cz, col)); }
  uint16_t at(int32_t x, int32_t y, int32_t z) const {
    return col.states[static_cast<uint64_t>(y + 64) * 256 + (z & 15) * 16 + (x & 15)];
  }
  int64_t count_of(uint16_t s) const { return std::count(col.states, col.states + 24 * 4096, s); }
};

// A world folder with a level.dat and region files holding the given chunks.
struct Folder {
  TempDir dir;
  Folder() {
    test_support::write_file(dir.path + "/level.dat", level_with(nullptr));
    test_support::write_file(dir.path + "/region/.keep", "");
  }
  void put(int32_t cx, int32_t cz, const std::string& nbt_bytes) {
    std::string path = dir.path + "/region/r." + std::to_string(cx >> 5) + "." + std::to_string(cz >> 5) + ".mca";
    mc_anvil::Region r{};
    if (mc_anvil::region_load(path.c_str(), r) != mc_anvil::kOk) r = mc_anvil::region_new();
    ASSERT_EQ(mc_anvil::region_write(r, cx & 31, cz & 31, reinterpret_cast<const uint8_t*>(nbt_bytes.data()),
                                     nbt_bytes.size(), mc_anvil::kZlib, 1),
              mc_anvil::kOk);
    ASSERT_TRUE(mc_anvil::region_save(r, path.c_str()));
    mc_anvil::region_free(r);
  }
};

std::vector<uint64_t> filled(uint32_t value, uint32_t b) {
  return stored_chunk::pack(std::vector<uint32_t>(4096, value), b, false);
}

}  // namespace

// The third-party fixture world: the same chunk stored gzip, zlib, plain,
// in an external file and as LZ4Block gives the same column.
TEST(SaveSource, FixtureChunksInEveryCompression) {
  World world(kData);
  ASSERT_TRUE(world.opened);
  EXPECT_EQ(world.w.spawn_x, 8);
  EXPECT_EQ(world.w.spawn_y, -60);
  EXPECT_EQ(world.w.spawn_z, 8);
  EXPECT_EQ(world.w.flat, 0);
  EXPECT_EQ(world.w.min_y, -64);
  EXPECT_EQ(world.w.height, 384);
  const uint16_t stone = static_cast<uint16_t>(state("stone"));
  for (int32_t cx = 0; cx <= 4; ++cx) {
    world.fill(cx, 0);
    EXPECT_EQ(world.count_of(stone), 256) << "chunk " << cx;
    EXPECT_EQ(world.at(5, -64, 9), stone) << cx;
    EXPECT_EQ(world.at(5, -63, 9), 0) << cx;
    EXPECT_EQ(world.col.block_entity_count, 1) << cx;
    EXPECT_EQ(world.col.empty_block_mask, uint64_t{1} << 1) << cx;  // stored zero block light of Y -4
    EXPECT_EQ(world.col.sky_mask, 0u) << cx;
    EXPECT_EQ(world.col.light_on, 0) << cx;
    EXPECT_EQ(world.col.biomes[0], biome("plains")) << cx;
  }
  // A chunk without a status (the old fixture), an absent chunk, a missing region.
  for (auto [cx, cz] : {std::pair{0, 1}, {9, 9}, {40, 0}, {-1, -1}}) {
    world.fill(cx, cz);
    EXPECT_EQ(world.count_of(0), 24 * 4096) << cx << "," << cz;
  }
}

TEST(SaveSource, LevelDatReadingAndOpenFailures) {
  struct Case {
    const char* what;
    std::string content;  // empty: no level.dat
    bool opens;
    int32_t x, y, z;
  } cases[] = {
      {"no level.dat", "", false, 0, 0, 0},
      {"not NBT", "hello", false, 0, 0, 0},
      {"cut NBT", level_with(nullptr).substr(0, 3), false, 0, 0, 0},
      {"no Data", level_with(nullptr), true, 0, 64, 0},
      {"SpawnY missing", level_with([](bytes::Bytes& b) { nbt::nbt_c_int(b, "SpawnX", -5); }), true, -5, 64, 0},
      {"SpawnY a string", level_with([](bytes::Bytes& b) { nbt::nbt_c_string(b, "SpawnY", "70"); }), true, 0, 0, 0},
      {"SpawnX a Long", level_with([](bytes::Bytes& b) { nbt::nbt_c_long(b, "SpawnX", 0x100000007LL); }), true, 7,
       64, 0},
      {"Short and Byte", level_with([](bytes::Bytes& b) {
         nbt::nbt_c_short(b, "SpawnZ", -300);
         nbt::nbt_c_byte(b, "SpawnY", 90);
       }),
       true, 0, 90, -300},
  };
  for (const Case& c : cases) {
    TempDir d;
    if (!c.content.empty()) test_support::write_file(d.path + "/level.dat", c.content);
    sv_world::World w{};
    w.spawn_x = 111;
    ASSERT_EQ(sv_save::save_source_open(v763(), d.path, kPlains, w), c.opens) << c.what;
    if (!c.opens) {
      EXPECT_EQ(w.spawn_x, 111) << c.what;
      EXPECT_EQ(w.source, nullptr) << c.what;
      continue;
    }
    EXPECT_EQ(w.spawn_x, c.x) << c.what;
    EXPECT_EQ(w.spawn_y, c.y) << c.what;
    EXPECT_EQ(w.spawn_z, c.z) << c.what;
    sv_world::world_free(w);
  }
}

TEST(SaveSource, LevelTimes) {
  TempDir d;
  test_support::write_file(d.path + "/level.dat", level_with([](bytes::Bytes& b) {
                             nbt::nbt_c_long(b, "Time", 5000000000LL);
                             nbt::nbt_c_int(b, "DayTime", 18000);
                           }));
  sv_save::LevelInfo info;
  ASSERT_TRUE(sv_save::read_level(d.path, info));
  EXPECT_TRUE(info.has_time);
  EXPECT_EQ(info.time, 5000000000LL);
  EXPECT_TRUE(info.has_day_time);
  EXPECT_EQ(info.day_time, 18000);
  test_support::write_file(d.path + "/level.dat",
                           level_with([](bytes::Bytes& b) { nbt::nbt_c_string(b, "Time", "5"); }));
  ASSERT_TRUE(sv_save::read_level(d.path, info));
  EXPECT_FALSE(info.has_time);
  EXPECT_FALSE(info.has_day_time);
}

// Round-robin victims: a file that loads takes the next slot; a missing one
// takes none.
TEST(SaveSource, RegionCacheReplacesInTurn) {
  Folder f;
  for (int i = 0; i < 5; ++i) test_support::write_file(f.dir.path + "/region/r." + std::to_string(i) + ".0.mca", "");
  World world(f.dir.path);
  ASSERT_TRUE(world.opened);
  sv_save::SaveSource& s = world.src();
  auto slot_of = [&](sv_save::RegionSlot* p) { return p == nullptr ? -1 : static_cast<int>(p - s.slots); };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slot_of(sv_save::load_region(s, i, 0)), i);
  EXPECT_EQ(slot_of(sv_save::load_region(s, 2, 0)), 2);  // a hit moves nothing
  EXPECT_EQ(slot_of(sv_save::load_region(s, 4, 0)), 0);  // E replaces A
  EXPECT_EQ(slot_of(sv_save::load_region(s, 0, 0)), 1);  // A again replaces B
  EXPECT_EQ(s.slots[0].rx, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sv_save::load_region(s, 50 + i, 0), nullptr);
  for (const auto& slot : s.slots) EXPECT_EQ(slot.loaded, 1);
  EXPECT_EQ(slot_of(sv_save::load_region(s, 3, 0)), 3);  // still there
  EXPECT_EQ(slot_of(sv_save::load_region(s, 1, 0)), 2);  // B comes back in the next victim
}

// Regions with one x and different z (and the reverse) hold different
// blocks: each column comes from its own file, also once all are cached.
TEST(SaveSource, RegionCacheKeysOnBothCoordinates) {
  struct Row {
    const char* what;
    int32_t cx, cz;
    const char* block;
  } rows[] = {
      {"r.0.0", 0, 0, "minecraft:stone"},
      {"r.0.-1: same x, other z", 0, -32, "minecraft:dirt"},
      {"r.-1.0: other x, same z", -32, 0, "minecraft:glass"},
      {"r.0.1: same x, z above", 5, 40, "minecraft:oak_planks"},
  };
  Folder f;
  for (const Row& r : rows) f.put(r.cx, r.cz, stored_chunk::build(Chunk{.sections = {{.y = 0, .palette = {r.block}}}}));
  World world(f.dir.path);
  for (int pass = 0; pass < 2; ++pass) {
    for (const Row& r : rows) {
      world.fill(r.cx, r.cz);
      EXPECT_EQ(world.count_of(static_cast<uint16_t>(state(r.block))), 4096) << r.what << ", pass " << pass;
    }
  }
  EXPECT_EQ(world.src().region_loads, 4u);
}

namespace {

// A region file of 33 sectors cut inside its last one.
std::string truncated_region(size_t cut) {
  Bin file(33 * 4096, 0);
  for (uint32_t e = 0; e < 31; ++e) mc_anvil::st32be(file.data(), 4ull * e, (2 + e) << 8 | 1);
  return std::string(file.begin(), file.begin() + static_cast<long>(file.size() - cut));
}

void fill_area(World& world, int32_t x0, int32_t z0, int32_t x1, int32_t z1) {
  for (int32_t z = z0; z <= z1; ++z)
    for (int32_t x = x0; x <= x1; ++x) world.fill(x, z);
}

}  // namespace

// A missing or refused file is read once per change of its stamp, however
// many of its columns are asked for, and never takes a good image's slot.
TEST(SaveSource, MissingAndRefusedFilesAreReadOncePerChange) {
  Folder f;
  const std::string region = f.dir.path + "/region/";
  for (auto [rx, rz] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
    f.put(rx * 32, rz * 32, stored_chunk::build(Chunk{.sections = {{.y = 0, .palette = {"minecraft:stone"}}}}));
  test_support::write_file(region + "r.-1.-1.mca", truncated_region(100));
  World world(f.dir.path);
  sv_save::SaveSource& s = world.src();
  fill_area(world, 0, 0, 63, 63);  // the four good files
  ASSERT_EQ(s.region_loads, 4u);
  // Missing on the x axis (r.-1.0) and on the z axis (r.0.-1), refused at
  // (-1, -1): 3 x 64 columns, three reads.
  fill_area(world, -8, -8, -1, -1);
  fill_area(world, -8, 0, -1, 7);
  fill_area(world, 0, -8, 7, -1);
  EXPECT_EQ(s.region_loads, 7u);
  for (const auto& slot : s.slots) EXPECT_EQ(slot.loaded, 1);
  fill_area(world, 0, 0, 63, 63);
  EXPECT_EQ(s.region_loads, 7u) << "a good image was evicted";

  struct Change {
    const char* what;
    std::function<void()> make;
    int32_t cx, cz;        // a column of the changed file
    bool stone;            // the column then shows stone
  } changes[] = {
      {"refused file repaired", [&] {
         Folder g;
         g.put(-1, -1, stored_chunk::build(Chunk{.sections = {{.y = 0, .palette = {"minecraft:stone"}}}}));
         test_support::write_file(region + "r.-1.-1.mca", test_support::read_file(g.dir.path + "/region/r.-1.-1.mca"));
       }, -1, -1, true},
      {"missing file appears damaged", [&] { test_support::write_file(region + "r.-1.0.mca", truncated_region(7)); },
       -1, 0, false},
      {"damaged file touched", [&] {
         timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, (region + "r.-1.0.mca").c_str(), later, 0), 0);
       }, -1, 0, false},
      {"damaged file cut again", [&] { test_support::write_file(region + "r.-1.0.mca", truncated_region(9)); }, -1, 0,
       false},
      {"missing file appears good", [&] {
         Folder g;
         g.put(0, -1, stored_chunk::build(Chunk{.sections = {{.y = 0, .palette = {"minecraft:stone"}}}}));
         test_support::write_file(region + "r.0.-1.mca", test_support::read_file(g.dir.path + "/region/r.0.-1.mca"));
       }, 0, -1, true},
  };
  for (const Change& c : changes) {
    c.make();
    const uint64_t before = s.region_loads;
    for (int i = 0; i < 10; ++i) world.fill(c.cx, c.cz);
    EXPECT_EQ(s.region_loads, before + 1) << c.what;
    EXPECT_EQ(world.count_of(static_cast<uint16_t>(state("stone"))), c.stone ? 4096 : 0) << c.what;
  }
}

// A view of radius 10 around a region corner whose three other files are
// missing: each of the four files is read once, the good one included.
TEST(SaveSource, AViewAtARegionCornerReadsEachFileOnce) {
  Folder f;
  f.put(0, 0, stored_chunk::build(Chunk{.sections = {{.y = 0, .palette = {"minecraft:stone"}}}}));
  World world(f.dir.path);
  fill_area(world, -10, -10, 10, 10);
  EXPECT_EQ(world.src().region_loads, 4u);
  world.fill(0, 0);
  EXPECT_EQ(world.count_of(static_cast<uint16_t>(state("stone"))), 4096);
}

// However many files are in view, four are open (one descriptor each); a
// file that a save replaces (a rename: a new inode) is opened again in its
// own slot and shows the saved chunk, and the other open files stay open.
TEST(SaveSource, FourFilesStayOpenAndASavedFileIsOpenedAgain) {
  const auto open_descriptors = [] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
  };
  const std::string stone = stored_chunk::build(Chunk{.sections = {{.y = 0, .palette = {"minecraft:stone"}}}});
  const std::string dirt = stored_chunk::build(Chunk{.sections = {{.y = 0, .palette = {"minecraft:dirt"}}}});
  Folder f;
  for (int32_t rx = 0; rx < 6; ++rx) f.put(rx * 32, 0, stone);
  const size_t before = open_descriptors();
  {
    World world(f.dir.path);
    for (int32_t rx = 0; rx < 6; ++rx) world.fill(rx * 32, 0);  // r.2.0 to r.5.0 stay open
    EXPECT_EQ(open_descriptors(), before + 4);
    f.put(3 * 32, 0, dirt);
    const uint64_t loads = world.src().region_loads;
    for (int32_t rx : {3, 2, 4, 5}) {
      world.fill(rx * 32, 0);
      EXPECT_EQ(world.count_of(static_cast<uint16_t>(state(rx == 3 ? "dirt" : "stone"))), 4096) << rx;
    }
    EXPECT_EQ(world.src().region_loads, loads + 1);
    EXPECT_EQ(open_descriptors(), before + 4);
  }
  EXPECT_EQ(open_descriptors(), before);
}

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Sets a location entry or a record length of a saved region file.
void poke(const std::string& path, uint64_t at, uint32_t value) {
  std::string file = test_support::read_file(path);
  mc_anvil::st32be(reinterpret_cast<uint8_t*>(file.data()), at, value);
  test_support::write_file(path, file);
}

}  // namespace

// One WARN per damaged file and change, saying what is wrong and which
// chunks are air; a missing file is not damage. Per file: r.0.0 cut short,
// r.1.1 with an entry in the header, r.0.1 with shared sectors and a record
// too long, r.1.0 with two chunks that do not decode.
TEST(SaveSource, DamageIsLoggedOncePerFileAndChange) {
  Folder f;
  const std::string region = f.dir.path + "/region/";
  const std::string stone = stored_chunk::build(Chunk{.sections = {{.y = 0, .palette = {"minecraft:stone"}}}});
  test_support::write_file(region + "r.0.0.mca", truncated_region(100));
  test_support::write_file(region + "r.1.1.mca", test_support::read_file(kData + "/bad_entry.mca"));
  for (int32_t x = 0; x < 3; ++x) f.put(x, 32, stone);  // sectors 2, 3, 4
  poke(region + "r.0.1.mca", 0, 2 << 8 | 2);             // (0, 32) claims the sector of (1, 32)
  poke(region + "r.0.1.mca", 4 * 4096, 9000);            // (2, 32): a record longer than its sector
  for (int32_t x = 32; x < 35; ++x) f.put(x, 0, stone);
  for (uint64_t sector : {2, 3}) {  // (32, 0) and (33, 0) labelled LZ4Block
    std::string file = test_support::read_file(region + "r.1.0.mca");
    file[sector * 4096 + 4] = mc_anvil::kLz4Block;
    test_support::write_file(region + "r.1.0.mca", file);
  }
  World world(f.dir.path);
  testing::internal::CaptureStdout();
  fill_area(world, -4, -4, 63, 63);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string p = f.dir.path + "/region/";
  EXPECT_EQ(count_of(out, "WARN"), 4u) << out;
  EXPECT_EQ(count_of(out, "Region file " + p + "r.0.0.mca is damaged (cut short: " +
                              std::to_string(33 * 4096 - 100) + " bytes, not a whole number of 4096-byte sectors)"
                              ": its chunks (0, 0) to (31, 31) are shown as air"),
            1u)
      << out;
  EXPECT_EQ(count_of(out, "Region file " + p + "r.1.1.mca is damaged (1 location entry points outside the file or "
                          "into its header, the first for chunk (37, 32)): its chunks (32, 32) to (63, 63) are "
                          "shown as air"),
            1u)
      << out;
  EXPECT_EQ(count_of(out, "Region file " + p + "r.0.1.mca is damaged: records longer than their sectors, shown as "
                          "air: (2, 32); chunks claiming the same sectors: (0, 32), (1, 32)"),
            1u)
      << out;
  EXPECT_EQ(count_of(out, "Region file " + p + "r.1.0.mca: chunk (32, 0) is shown as air (data does not decode); "
                          "later chunks of this file that cannot be read are not logged"),
            1u)
      << out;
  EXPECT_EQ(count_of(out, "r.-1."), 0u) << out;  // missing files
  // The chunks that share sectors still read; the one that does not decode
  // and the one whose record is too long are air.
  for (auto [cx, cz, stone_blocks] : {std::tuple{0, 32, 4096}, {1, 32, 4096}, {2, 32, 0}, {32, 0, 0}, {34, 0, 4096}}) {
    world.fill(cx, cz);
    EXPECT_EQ(world.count_of(static_cast<uint16_t>(state("stone"))), stone_blocks) << cx << "," << cz;
  }
  // A change of a refused file is read and logged again, once.
  test_support::write_file(region + "r.0.0.mca", truncated_region(200));
  testing::internal::CaptureStdout();
  fill_area(world, 0, 0, 5, 5);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, "WARN"), 1u) << out;
  EXPECT_EQ(count_of(out, std::to_string(33 * 4096 - 200) + " bytes"), 1u) << out;
}

TEST(SaveSource, BlocksBiomesAndUnknownEntries) {
  Folder f;
  std::vector<uint32_t> idx(4096);
  for (uint32_t k = 0; k < 4096; ++k) idx[k] = k % 4;
  std::vector<uint32_t> bidx(64);
  for (uint32_t k = 0; k < 64; ++k) bidx[k] = k < 32 ? 0 : 1;
  Chunk c;
  c.sections = {{.y = 2,
                 .palette = {"minecraft:stone", "examplemod:widget[color=blue]", "minecraft:oak_log[axis=x]",
                             "furnace[lit=true,facing=east,bogus=1]"},
                 .data = stored_chunk::pack(idx, 4, false),
                 .biomes = {"minecraft:desert", "examplemod:glade"},
                 .biome_data = stored_chunk::pack(bidx, 1, false)}};
  f.put(-1, -33, stored_chunk::build(c));
  World world(f.dir.path);
  world.fill(-1, -33);
  EXPECT_EQ(world.at(0, 32, 0), state("stone"));
  EXPECT_EQ(world.at(1, 32, 0), 0);  // unknown block: air
  EXPECT_EQ(world.at(2, 32, 0), state("oak_log[axis=x]"));
  EXPECT_EQ(world.at(3, 32, 0), state("furnace[facing=east,lit=true]"));
  EXPECT_NE(state("oak_log[axis=x]"), state("oak_log"));
  EXPECT_EQ(world.count_of(0), 23 * 4096 + 1024);
  const uint16_t* sec = world.col.biomes + 6 * 64;
  EXPECT_EQ(sec[0], biome("desert"));
  EXPECT_EQ(sec[63], kPlains);  // unknown biome: plains
  EXPECT_EQ(world.col.biomes[0], kPlains);
}

// Stored section Y decides blocks (-4..19) and light layers (-5..20).
TEST(SaveSource, SectionRangeAndLightMasks) {
  Folder f;
  std::string lit(2048, '\x11'), dark(2048, '\0');
  Chunk c;
  c.light_on = 1;
  for (int32_t y = -6; y <= 21; ++y) {
    Section s{.y = y, .palette = {"minecraft:stone"}};
    if (y >= -4 && y <= 15) s.sky = lit;  // layers 1..20
    if (y == 0) s.block = lit;
    if (y == 1) s.block = dark;
    if (y == 2) s.block = std::string(100, '\x11');  // wrong size: ignored
    c.sections.push_back(s);
  }
  f.put(0, 0, stored_chunk::build(c));
  // Without light-on the masks are those of the arrays alone.
  Chunk d;
  d.sections = {{.y = -5, .palette = {"minecraft:stone"}, .sky = dark},
                {.y = 19, .palette = {"minecraft:dirt"}, .sky = lit},
                {.y = 20, .palette = {"minecraft:stone"}, .block = lit},
                {.y = 21, .palette = {"minecraft:stone"}, .sky = lit}};
  f.put(1, 0, stored_chunk::build(d));
  World world(f.dir.path);
  world.fill(0, 0);
  EXPECT_EQ(world.count_of(static_cast<uint16_t>(state("stone"))), 24 * 4096);
  EXPECT_EQ(world.col.light_on, 1);
  EXPECT_EQ(world.col.sky_mask, ((uint64_t{1} << 21) - 1) & ~uint64_t{1});
  EXPECT_EQ(world.col.empty_sky_mask, 1u);
  EXPECT_EQ(world.col.block_mask, uint64_t{1} << 5);
  EXPECT_EQ(world.col.empty_block_mask, ((uint64_t{1} << 21) - 1) & ~(uint64_t{1} << 5));
  EXPECT_EQ(sv_world::column_light_slot(world.col, true, 1)[0], 0x11);

  world.fill(1, 0);
  EXPECT_EQ(world.col.light_on, 0);
  EXPECT_EQ(world.col.empty_sky_mask, 1u);
  EXPECT_EQ(world.col.sky_mask, uint64_t{1} << 24);
  EXPECT_EQ(world.col.block_mask, uint64_t{1} << 25);
  EXPECT_EQ(world.count_of(static_cast<uint16_t>(state("dirt"))), 4096);
  EXPECT_EQ(world.at(0, 304, 0), state("dirt"));
  EXPECT_EQ(world.at(0, 303, 0), 0);
}

// Statuses, layouts, unusable and repeated sections.
TEST(SaveSource, ChunksThatBecomeAir) {
  const auto stone = static_cast<uint16_t>(state("stone"));
  std::vector<uint32_t> over(4096, 0);
  over[7] = 2;
  struct Case {
    const char* what;
    Chunk chunk;
    int64_t stone_blocks;
  } cases[] = {
      {"full", Chunk{.status = "full", .sections = {{.y = 0, .palette = {"stone"}}}}, 4096},
      {"minecraft:full", Chunk{.sections = {{.y = 0, .palette = {"stone"}}}}, 4096},
      {"features", Chunk{.status = "minecraft:features", .sections = {{.y = 0, .palette = {"stone"}}}}, 0},
      {"no status", Chunk{.status = "", .sections = {{.y = 0, .palette = {"stone"}}}}, 0},
      {"legacy layout",
       Chunk{.legacy = true, .data_version = 2230, .status = "full",
             .sections = {{.y = 0, .palette = {"air", "stone"},
                           .data = stored_chunk::pack(std::vector<uint32_t>(4096, 1), 4, true)}}},
       4096},
      {"wrong long count",
       Chunk{.sections = {{.y = 0, .palette = {"air", "stone"}, .data = filled(1, 5)},
                          {.y = 1, .palette = {"stone"}}}},
       4096},
      {"a second section with one Y is ignored",
       Chunk{.sections = {{.y = 0, .palette = {"stone"}}, {.y = 0, .palette = {"air"}}}}, 4096},
      {"index past the palette",
       Chunk{.sections = {{.y = 0, .palette = {"air", "stone"}, .data = stored_chunk::pack(over, 4, false)},
                          {.y = 1, .palette = {"stone"}}}},
       4096},
  };
  Folder f;
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) f.put(i, 0, stored_chunk::build(cases[i].chunk));
  World world(f.dir.path);
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    world.fill(i, 0);
    EXPECT_EQ(world.count_of(stone), cases[i].stone_blocks) << cases[i].what;
  }
}

TEST(SaveSource, BlockEntitiesAndLegacyBiomes) {
  Folder f;
  Chunk c{.legacy = true, .data_version = 2586, .status = "full",
          .sections = {{.y = 0, .palette = {"stone"}}}, .block_entities = {{3, 4, 5}, {6, 7, 8}}};
  f.put(0, 0, stored_chunk::build(c));
  World world(f.dir.path);
  world.fill(0, 0);
  EXPECT_EQ(world.col.block_entity_count, 2);
  EXPECT_EQ(sv_world::be_i32(world.col.block_entities.data, 0), 3);
  EXPECT_EQ(sv_world::be_i32(world.col.block_entities.data, 4), 4);
  for (uint64_t i = 0; i < 24 * 64; ++i) ASSERT_EQ(world.col.biomes[i], kPlains);
  EXPECT_EQ(sv_save::light_top_layer(0), -1);
  EXPECT_EQ(sv_save::light_top_layer(0x8001), 15);
}

// The saved fixture world written by third-party writers (prismarine-nbt,
// Node's zlib, lz4-java): every chunk of saved.json, in every compression
// and layout, block for block. Block indices follow the generator's rule;
// palette texts go through the registry (unknown blocks: air).
TEST(SaveSource, SavedFixtureWorldBlockForBlock) {
  const std::string manifest = test_support::read_file(kData + "/saved.json");
  json::Doc j;
  json::json_new(j);
  ASSERT_TRUE(json::json_parse_span(j, manifest).ok);
  World world(kData + "/saved");
  ASSERT_TRUE(world.opened);
  EXPECT_EQ(world.w.spawn_x, 8);
  EXPECT_EQ(world.w.spawn_y, 17);
  EXPECT_EQ(world.w.spawn_z, 8);
  const int32_t chunks = json::json_get_c(j, json::json_root(j), "chunks");
  int tested = 0;
  for (int32_t c = json::json_child(j, chunks); c >= 0; c = json::json_next(j, c), ++tested) {
    const int32_t cx = static_cast<int32_t>(json::json_int(j, json::json_get_c(j, c, "x")));
    const int32_t cz = static_cast<int32_t>(json::json_int(j, json::json_get_c(j, c, "z")));
    world.fill(cx, cz);
    int64_t non_air = 0;
    for (int32_t s = json::json_child(j, json::json_get_c(j, c, "sections")); s >= 0; s = json::json_next(j, s)) {
      const int32_t y = static_cast<int32_t>(json::json_int(j, json::json_get_c(j, s, "y")));
      std::vector<int32_t> states;
      const int32_t pal = json::json_get_c(j, s, "palette");
      for (int32_t e = json::json_child(j, pal); e >= 0; e = json::json_next(j, e))
        states.push_back(std::max(0, state(std::string(json::json_string(j, e)).c_str())));
      if (y < -4 || y > 19) continue;
      const int32_t n = static_cast<int32_t>(states.size());
      for (int32_t k = 0; k < 4096; ++k) {
        const int32_t want = states[(k * 31 + (y + 64) * 7 + (k >> 8) * 3) % n];
        non_air += want != 0;
        ASSERT_EQ(world.at(k & 15, y * 16 + (k >> 8), (k >> 4) & 15), want)
            << "chunk " << cx << "," << cz << " section " << y << " block " << k;
      }
    }
    EXPECT_EQ(24 * 4096 - world.count_of(0), non_air) << cx << "," << cz;  // nothing outside the sections
  }
  EXPECT_EQ(tested, 8);
  world.fill(0, 0);
  EXPECT_EQ(world.col.block_entity_count, 1);
  EXPECT_EQ(world.col.light_on, 1);
  EXPECT_EQ(world.col.biomes[4 * 64 + 1], biome("forest"));  // section 0, cell 1: (1 * 5 + 0) % 2
  EXPECT_EQ(world.col.biomes[4 * 64 + 0], biome("desert"));
  world.fill(0, 1);
  EXPECT_EQ(world.col.light_on, 1);
  EXPECT_EQ(world.col.biomes[0], kPlains);  // the old layout's biomes are not read
  json::json_free(j);
}
