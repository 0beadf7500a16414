// World files written by third-party writers (prismarine-nbt, Node's zlib,
// lz4-java; see tools/gen_world_fixtures) read back through our storage code.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/server_proc.h"
#include "world/mc_anvil.h"
#include "world/mc_nbt.h"
#include "world/save_lz4.h"
#include "world/save_world.h"

namespace {

// Reads prepared world files from disk, runs them through the NBT parser, the region reader and
// the LZ4 block decoder, and compares the results with known values or with the raw bytes of
// another fixture. Small helpers turn file text into byte views and node lookups into plain
// strings. The uncompressed chunk files serve twice: parsed directly, and as the expected output
// when the same chunks come out of region or LZ4 storage.
const std::string kData = std::string(ROZEDE_SOURCE_DIR) + "/tests/world/data/";

std::string fixture(const std::string& name) { return test_support::read_file(kData + name); }

// Borrows the string's memory without copying it, so the string must outlive the view and the view
// must not go to bytes_free.
bytes::Bytes view(const std::string& s) {
  bytes::Bytes v{};
  v.data = reinterpret_cast<uint8_t*>(const_cast<char*>(s.data()));
  v.cap = v.len = s.size();
  return v;
}

std::string text(const textbuf::Buf& b) { return std::string(reinterpret_cast<const char*>(b.data), b.len); }

// A missing name gives node 0, which later lookups and reads accept, so chained calls need no
// check between steps.
uint32_t get(const mc_nbt::Doc& d, uint32_t node, const char* name) {
  return mc_nbt::nbt_get(d, node, name, std::char_traits<char>::length(name));
}

std::string str(const mc_nbt::Doc& d, uint32_t node) {
  uint32_t len;
  const uint8_t* p = mc_nbt::nbt_str(d, node, len);
  return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace

TEST(WorldFixtures, NewLayoutChunkParsesAndWritesBackExactly) {
  std::string raw = fixture("chunk_new.nbt");
  ASSERT_FALSE(raw.empty());
  bytes::Bytes in = view(raw);
  mc_nbt::Doc d{};
  // The last argument refuses bytes after the root, so the whole file has to be one document.
  ASSERT_EQ(mc_nbt::doc_parse(d, in, false, true).status, 0u);
  uint32_t root = mc_nbt::doc_root(d);
  EXPECT_EQ(mc_nbt::nbt_i64(d, get(d, root, "DataVersion")), 3465);
  EXPECT_EQ(mc_nbt::nbt_i64(d, get(d, root, "yPos")), -4);
  EXPECT_EQ(mc_nbt::nbt_i64(d, get(d, root, "LastUpdate")), 1234);
  EXPECT_EQ(mc_nbt::nbt_i64(d, get(d, root, "short")), -300);
  EXPECT_EQ(str(d, get(d, root, "Status")), "minecraft:full");
  // Floats are compared as raw bits, free of rounding: 0x3FC00000 is 1.5f, and the double below is
  // -0.25.
  EXPECT_EQ(mc_nbt::nbt_f32(d, get(d, root, "ratio")), 0x3FC00000u);
  EXPECT_EQ(mc_nbt::nbt_f64(d, get(d, root, "scale")), 0xBFD0000000000000ull);
  uint32_t flags = get(d, root, "flags");
  EXPECT_EQ(mc_nbt::nbt_arr_i32(d, flags, 1), -1);
  // 65536 is 0x00010000, so a reader with swapped byte order would give 256 here; the -1 above
  // reads the same either way.
  EXPECT_EQ(mc_nbt::nbt_arr_i32(d, flags, 2), 65536);
  uint32_t empty = get(d, root, "empty");
  EXPECT_EQ(mc_nbt::nbt_count(d, empty), 0u);
  EXPECT_EQ(mc_nbt::nbt_elem_kind(d, empty), 0);
  uint32_t sections = get(d, root, "sections");
  ASSERT_EQ(mc_nbt::nbt_count(d, sections), 2u);
  uint32_t states = get(d, get(d, mc_nbt::nbt_at(d, sections, 0), "block_states"), "data");
  // The count comes first, so that index 16 is known to lie inside the array when it reads 0.
  EXPECT_EQ(mc_nbt::nbt_count(d, states), 256u);
  EXPECT_EQ(mc_nbt::nbt_arr_i64(d, states, 0), 0x1111111111111111LL);
  EXPECT_EQ(mc_nbt::nbt_arr_i64(d, states, 16), 0);
  uint32_t pal = get(d, get(d, mc_nbt::nbt_at(d, sections, 0), "block_states"), "palette");
  EXPECT_EQ(str(d, get(d, mc_nbt::nbt_at(d, pal, 1), "Name")), "minecraft:stone");
  EXPECT_EQ(mc_nbt::nbt_i64(d, get(d, mc_nbt::nbt_at(d, get(d, root, "block_entities"), 0), "y")), -60);

  bytes::Bytes out{};
  mc_nbt::doc_write(d, out);
  // Equality with the input also covers what the lookups above skip, such as entry order and the
  // empty list's element type.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.len), raw);
  bytes::bytes_free(out);
  mc_nbt::doc_free(d);

  std::string cut = fixture("chunk_new_cut.nbt");
  bytes::Bytes cin = view(cut);
  // Trailing bytes are allowed here, so a refusal can't come from them. The document is freed
  // after a failed parse too.
  EXPECT_NE(mc_nbt::doc_parse(d, cin, false, false).status, 0u);
  mc_nbt::doc_free(d);
}

TEST(WorldFixtures, OldLayoutChunkAndLevelDat) {
  std::string raw = fixture("chunk_old.nbt");
  bytes::Bytes in = view(raw);
  mc_nbt::Doc d{};
  ASSERT_EQ(mc_nbt::doc_parse(d, in, false, false).status, 0u);
  // This layout keeps the chunk's fields one compound down, under Level, not in the root.
  uint32_t lvl = get(d, mc_nbt::doc_root(d), "Level");
  EXPECT_EQ(mc_nbt::nbt_i64(d, get(d, lvl, "xPos")), 5);
  EXPECT_EQ(mc_nbt::nbt_i64(d, get(d, lvl, "zPos")), -3);
  mc_nbt::doc_free(d);

  textbuf::Buf level;
  ASSERT_EQ(save_world::read_nbt_file((kData + "level.dat").c_str(), level).status, 0u);
  bytes::Bytes lin{};
  // Only borrowed from level, so buf_free(level) at the end is the one release of this memory.
  lin.data = level.data;
  lin.cap = lin.len = level.len;
  ASSERT_EQ(mc_nbt::doc_parse(d, lin, false, false).status, 0u);
  uint32_t data = get(d, mc_nbt::doc_root(d), "Data");
  EXPECT_EQ(mc_nbt::nbt_i64(d, get(d, data, "Time")), 123456);
  EXPECT_EQ(mc_nbt::nbt_i64(d, get(d, data, "SpawnY")), -60);
  EXPECT_EQ(str(d, get(d, data, "LevelName")), "fixture");
  mc_nbt::doc_free(d);
  textbuf::buf_free(level);
}

TEST(WorldFixtures, RegionWithEveryCompressionAndAnExternalChunk) {
  std::string chunk_new = fixture("chunk_new.nbt"), chunk_old = fixture("chunk_old.nbt");
  std::string region_dir = kData + "region";
  mc_anvil::Region r;
  ASSERT_EQ(mc_anvil::region_load((region_dir + "/r.0.0.mca").c_str(), r), mc_anvil::kOk);
  EXPECT_EQ(mc_anvil::region_check(r).value, 6u);
  for (int x = 0; x <= 4; ++x) {
    textbuf::Buf out;
    // The folder goes along with the loaded region because an external chunk's bytes lie in a file
    // of their own beside the .mca.
    save_world::Result res = save_world::world_read_chunk(region_dir.c_str(), region_dir.size(), 0, 0, r, x, 0, out);
    EXPECT_EQ(res.status, 0u) << "chunk " << x;
    EXPECT_EQ(text(out), chunk_new) << "chunk " << x;
    textbuf::buf_free(out);
  }
  textbuf::Buf out;
  ASSERT_EQ(save_world::world_read_chunk(region_dir.c_str(), region_dir.size(), 0, 0, r, 0, 1, out).status, 0u);
  EXPECT_EQ(text(out), chunk_old);
  textbuf::buf_free(out);
  // A region's tables are indexed by x + z * 32, here 0 + 1 * 32 = 32, the amount added to the
  // base time.
  EXPECT_EQ(mc_anvil::region_timestamp(r, 0, 1), 1700000000u + 32);
  mc_anvil::region_free(r);

  for (const char* bad : {"bad_entry.mca", "truncated.mca"}) {
    mc_anvil::Region b;
    EXPECT_EQ(mc_anvil::region_load((kData + bad).c_str(), b), mc_anvil::kUnreadable) << bad;
    mc_anvil::region_free(b);
  }
}

TEST(WorldFixtures, Lz4BlockFromAnIndependentWriter) {
  std::string chunk_new = fixture("chunk_new.nbt");
  std::string good = fixture("chunk_new.lz4block"), bad = fixture("bad_checksum.lz4block");
  textbuf::Buf out;
  auto dec = [&](const std::string& s) {
    // Starts from an empty buffer, so a call discards the previous output; the good block's text
    // must be compared before the bad one is decoded.
    out.len = 0;
    return save_lz4::lz4s_decompress(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 1 << 26, out).status;
  };
  EXPECT_EQ(dec(good), 0u);
  EXPECT_EQ(text(out), chunk_new);
  EXPECT_EQ(dec(bad), save_lz4::kChecksum);
  textbuf::buf_free(out);
}
