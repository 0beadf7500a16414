// The uncompressed map_chunk body of whole columns, pinned by digest: the
// superflat column, every chunk of the third-party fixture world, and built
// chunks that reach every container form (single value, indirect 4 to 8
// bits, direct 15 bits; biomes single, indirect and direct), stored and
// derived light, and block entities of every NBT kind. The digests were
// taken from the encoder before it was rewritten for speed; a client must
// keep receiving these bytes exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/mc_encode.h"
#include "protocol/mc_registry.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "tests/server/sv_test_record.h"
#include "tests/support/server_proc.h"
#include "tests/world/stored_chunk.h"
#include "world/mc_anvil.h"
#include "world/nbt.h"
#include "world/sv_chunks.h"
#include "world/sv_save.h"
#include "world/sv_world.h"

namespace {

using stored_chunk::Section;

const std::string kFixture = std::string(ROZEDE_SOURCE_DIR) + "/tests/world/data/saved";

// FNV-1a 64 of the body, with its length, as text.
std::string digest(const bytes::Bytes& b) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint64_t i = 0; i < b.len; ++i) h = (h ^ b.data[i]) * 0x100000001b3ull;
  char text[40];
  std::snprintf(text, sizeof text, "%llu:%016llx", static_cast<unsigned long long>(b.len),
                static_cast<unsigned long long>(h));
  return text;
}

// The body the server sends for column (cx, cz) of the record's world.
std::string body_digest(sv_core::Server& s, int32_t cx, int32_t cz) {
  if (!sv_world::world_fill(s.world, cx, cz, s.column)) return "no fill";
  sv_chunks::build_tail(s, s.column);
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "x", cx);
  mc_encode::vals_i64(v, "z", cz);
  textbuf::buf_append(v, s.flat_cache.data, s.flat_cache.len);
  int32_t id = -1;
  bytes::Bytes body = bytes::bytes_new();
  const bool ok = sv_send::encode_vals(s, 3, mc_version::SemId::play_toClient_map_chunk, textbuf::buf_view(v), id, body);
  std::string d = ok ? digest(body) : "not encoded";
  textbuf::buf_free(v);
  bytes::bytes_free(body);
  return d;
}

struct Record {
  sv_core::Server* s = sv_test::new_record();
  ~Record() {
    if (s) sv_core::server_destroy(s);
  }
  bool open_saved(const std::string& dir) {
    sv_world::world_free(s->world);
    return sv_save::save_source_open(s->version, dir, 39, s->world);
  }
};

// Distinct valid state texts: n states spread over the registry's range.
std::vector<std::string> states_spread(uint32_t n) {
  Record r;
  mc_registry::Registry reg{};
  r.s->version.ops.registry(reg);
  std::vector<std::string> out;
  const int32_t count = mc_registry::reg_state_count(reg);
  for (uint32_t i = 0; i < n; ++i) {
    textbuf::Buf t;
    mc_registry::reg_state_text(reg, static_cast<int32_t>(1 + (static_cast<int64_t>(i) * 7919) % (count - 1)), t);
    out.emplace_back(textbuf::buf_view(t));
    textbuf::buf_free(t);
  }
  return out;
}

std::vector<uint64_t> indices(uint32_t n, uint32_t bits, uint32_t seed) {
  std::vector<uint32_t> v(4096);
  for (uint32_t k = 0; k < 4096; ++k) v[k] = (k * 2654435761u + seed * 97u + (k >> 9)) % n;
  return stored_chunk::pack(v, bits, false);
}

std::string light(uint32_t seed) {
  std::string s(2048, '\0');
  for (uint32_t i = 0; i < 2048; ++i) s[i] = static_cast<char>((i * seed + (i >> 7)) & 0xff);
  return s;
}

// Block entities of every NBT kind, appended to the root compound of
// `chunk` (whose last byte is the root's end tag).
std::string with_block_entities(std::string chunk) {
  bytes::Bytes b{};
  nbt::nbt_c_list_open(b, "block_entities", nbt::kCompound, 4);
  nbt::nbt_c_string(b, "id", "minecraft:chest");  // no NBT
  nbt::nbt_c_int(b, "x", 3), nbt::nbt_c_int(b, "y", -61), nbt::nbt_c_int(b, "z", 4);
  nbt::nbt_end(b);
  nbt::nbt_c_string(b, "id", "minecraft:sign");  // all but the position
  nbt::nbt_c_int(b, "x", 17), nbt::nbt_c_int(b, "y", 70), nbt::nbt_c_int(b, "z", -1);
  nbt::nbt_c_byte(b, "is_waxed", 1);
  nbt::nbt_c_compound_begin(b, "front_text");
  nbt::nbt_c_string(b, "color", "black");
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  nbt::nbt_c_string(b, "id", "minecraft:mob_spawner");  // without its potentials
  nbt::nbt_c_int(b, "x", 8), nbt::nbt_c_int(b, "y", 0), nbt::nbt_c_int(b, "z", 8);
  nbt::nbt_c_short(b, "Delay", 20);
  nbt::nbt_c_list_open(b, "SpawnPotentials", nbt::kCompound, 0);
  nbt::nbt_end(b);
  nbt::nbt_c_string(b, "id", "minecraft:brushable_block");  // only its item
  nbt::nbt_c_int(b, "x", 1), nbt::nbt_c_int(b, "y", 300), nbt::nbt_c_int(b, "z", 2);
  nbt::nbt_c_long(b, "LootTableSeed", 5);
  nbt::nbt_c_compound_begin(b, "item");
  nbt::nbt_c_string(b, "id", "minecraft:stick");
  nbt::nbt_c_byte(b, "Count", 1);
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  chunk.pop_back();
  chunk.append(reinterpret_cast<const char*>(b.data), b.len);
  chunk.push_back('\0');
  bytes::bytes_free(b);
  return chunk;
}

// Sections from y = -4 up of every block-container form, a surface of
// uneven height, two to nine biomes, and light as `lit` says.
std::string built_chunk(bool lit) {
  const std::vector<std::string> many = states_spread(310);
  struct Form {
    uint32_t palette, bits;
  };
  const Form forms[] = {{1, 0}, {2, 4}, {5, 4}, {17, 5}, {33, 6}, {100, 7}, {200, 8}, {300, 9}};
  const std::vector<std::string> biomes = {"minecraft:plains", "minecraft:forest", "minecraft:desert",
                                           "minecraft:taiga", "minecraft:swamp", "minecraft:jungle",
                                           "minecraft:savanna", "minecraft:badlands", "minecraft:beach"};
  stored_chunk::Chunk c;
  c.light_on = lit ? 1 : 0;
  int32_t y = -4;
  for (const Form& f : forms) {
    Section s;
    s.y = y;
    s.palette.assign(many.begin() + y + 4, many.begin() + y + 4 + f.palette);
    if (f.palette > 1) s.data = indices(f.palette, f.bits, static_cast<uint32_t>(y + 5));
    const uint32_t nb = 1 + static_cast<uint32_t>(y + 4) % 9;
    s.biomes.assign(biomes.begin(), biomes.begin() + nb);
    if (nb > 1) {
      std::vector<uint32_t> bi(64);
      for (uint32_t k = 0; k < 64; ++k) bi[k] = (k * 5 + 1) % nb;
      s.biome_data = stored_chunk::pack(bi, nb <= 2 ? 1 : nb <= 4 ? 2 : nb <= 8 ? 3 : 4, false);
    }
    if (lit) s.sky = light(static_cast<uint32_t>(y + 11));
    if (lit && y < 0) s.block = light(static_cast<uint32_t>(y + 23));
    c.sections.push_back(s);
    ++y;
  }
  // A surface: stone up to a height that differs per position, some
  // positions open to the bottom of the section.
  Section top;
  top.y = 4;
  top.palette = {"minecraft:air", "minecraft:stone", "minecraft:grass_block[snowy=false]"};
  std::vector<uint32_t> v(4096);
  for (uint32_t k = 0; k < 4096; ++k) {
    const uint32_t p = k & 255, h = (p * 7) % 17;  // 0..16 blocks
    v[k] = (k >> 8) < h ? ((k >> 8) + 1 == h ? 2 : 1) : 0;
  }
  top.data = stored_chunk::pack(v, 4, false);
  if (lit) top.sky = light(5);
  c.sections.push_back(top);
  Section air;
  air.y = 10;
  air.palette = {"minecraft:air"};
  if (lit) air.sky = std::string(2048, '\xff');
  c.sections.push_back(air);
  return with_block_entities(stored_chunk::build(c));
}

void put_chunk(const std::string& dir, int32_t cx, int32_t cz, const std::string& nbt_bytes) {
  const std::string path = dir + "/region/r." + std::to_string(cx >> 5) + "." + std::to_string(cz >> 5) + ".mca";
  mc_anvil::Region r{};
  if (mc_anvil::region_load(path.c_str(), r) != mc_anvil::kOk) r = mc_anvil::region_new();
  ASSERT_EQ(mc_anvil::region_write(r, cx & 31, cz & 31, reinterpret_cast<const uint8_t*>(nbt_bytes.data()),
                                   nbt_bytes.size(), mc_anvil::kZlib, 1),
            mc_anvil::kOk);
  ASSERT_TRUE(mc_anvil::region_save(r, path.c_str()));
  mc_anvil::region_free(r);
}

struct Case {
  int32_t cx, cz;
  const char* want;
};

}  // namespace

TEST(ColumnBytes, SuperflatColumn) {
  Record r;
  ASSERT_NE(r.s, nullptr);
  for (const Case& c : {Case{0, 0, "4650:5034036af8e131ed"}, Case{-7, 1000, "4650:7a5041167efe8460"}}) EXPECT_EQ(body_digest(*r.s, c.cx, c.cz), c.want);
}

TEST(ColumnBytes, FixtureWorldColumns) {
  Record r;
  ASSERT_NE(r.s, nullptr);
  ASSERT_TRUE(r.open_saved(kFixture));
  const Case cases[] = {{0, 0, "27308:e0011775fae10839"},  {1, 0, "6063:5d65af1c1ff4644b"},
                        {2, 0, "4652:8939f8495f642e49"},   {3, 0, "3301:5901fd19ac29e00c"},
                        {4, 0, "7414:c235ce1af0ab7dd4"},   {0, 1, "5951:b8176113517a39cf"},
                        {1, 1, "3302:f345535a88307a51"},   {-1, -1, "4652:7bc88a96a2c8f6c6"},
                        {5, 5, "539:4548d48f3385041c"}};
  for (const Case& c : cases) EXPECT_EQ(body_digest(*r.s, c.cx, c.cz), c.want) << c.cx << "," << c.cz;
}

TEST(ColumnBytes, BuiltColumnsOfEveryForm) {
  Record r;
  ASSERT_NE(r.s, nullptr);
  const std::string dir = test_support::make_temp_dir();
  test_support::write_file(dir + "/level.dat", std::string("\x0a\x00\x00\x00", 4));
  test_support::write_file(dir + "/region/.keep", "");
  put_chunk(dir, 0, 0, built_chunk(true));
  put_chunk(dir, -1, 0, built_chunk(false));
  ASSERT_TRUE(r.open_saved(dir));
  // Stored light, then light derived from the heights.
  EXPECT_EQ(body_digest(*r.s, 0, 0), "58480:0af8c53825b35871");
  EXPECT_EQ(r.s->column.block_entity_count, 4);
  EXPECT_NE(r.s->column.block_mask, 0u);
  EXPECT_EQ(body_digest(*r.s, -1, 0), "31814:376a85d304ea2473");
  EXPECT_NE(r.s->column.sky_mask, 0u);
  EXPECT_EQ(r.s->column.block_mask, 0u);
  test_support::remove_tree(dir);
}
