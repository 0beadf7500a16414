// Stored chunk documents: packed arrays, field lookup under both layouts,
// palette decoding and the palette writers.
#include "world/save_chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"
#include "tests/world/stored_chunk.h"
#include "world/save_bits.h"

namespace {

using stored_chunk::Chunk;
using stored_chunk::Section;

std::vector<uint8_t> be_bytes(const std::vector<uint64_t>& longs) {
  std::vector<uint8_t> out;
  for (uint64_t v : longs)
    for (int k = 7; k >= 0; --k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return out;
}

std::vector<uint32_t> random_values(uint64_t count, uint32_t b, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(count);
  for (auto& x : v) x = static_cast<uint32_t>(rng() & ((uint64_t{1} << b) - 1)) & 0xFFFF;
  return v;
}

struct Open {
  save_chunk::ChunkDoc c;
  explicit Open(const std::string& bytes) {
    ok = save_chunk::chunk_open(c, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).ok;
  }
  ~Open() { save_chunk::chunk_close(c); }
  uint32_t section(uint32_t i) const { return mc_nbt::nbt_at(c.doc, save_chunk::sections_node(c), i); }
  bool ok = false;
};

std::string text_of(const textbuf::Buf& b) { return std::string(reinterpret_cast<const char*>(b.data), b.len); }

}  // namespace

TEST(SaveBits, CountsPerWidth) {
  EXPECT_EQ(save_bits::bits_for_palette(1), 0u);
  EXPECT_EQ(save_bits::bits_for_palette(2), 1u);
  EXPECT_EQ(save_bits::bits_for_palette(5), 3u);
  EXPECT_EQ(save_bits::bits_for_palette(17), 5u);
  EXPECT_EQ(save_bits::bits_for_palette(4096), 12u);
  EXPECT_EQ(save_bits::bits_long_count(4096, 4), 256u);
  EXPECT_EQ(save_bits::bits_long_count(4096, 5), 342u);
  EXPECT_EQ(save_bits::bits_long_count(64, 1), 1u);
  EXPECT_EQ(save_bits::bits_long_count(4096, 6), 410u);
}

// Both forms against the bit-by-bit oracle, for every width a section can
// need, and the exact long count each requires.
TEST(SaveBits, UnpackMatchesOracleAndRefusesWrongLengths) {
  for (bool spanning : {false, true}) {
    for (uint32_t b = 1; b <= 16; ++b) {
      auto values = random_values(4096, b, b * 7 + spanning);
      auto longs = stored_chunk::pack(values, b, spanning);
      auto raw = be_bytes(longs);
      std::vector<uint16_t> out(4096);
      auto unpack = spanning ? save_bits::bits_unpack_spanning : save_bits::bits_unpack;
      ASSERT_TRUE(unpack(raw.data(), longs.size(), b, 4096, out.data())) << b << spanning;
      for (size_t k = 0; k < 4096; ++k) ASSERT_EQ(out[k], values[k]) << "b " << b << " k " << k;
      EXPECT_FALSE(unpack(raw.data(), longs.size() - 1, b, 4096, out.data()));
      EXPECT_FALSE(unpack(raw.data(), longs.size() + 1, b, 4096, out.data()));
    }
  }
  std::vector<uint16_t> out(64);
  uint8_t zero[8 * 64] = {};
  EXPECT_FALSE(save_bits::bits_unpack(zero, 64, 0, 64, out.data()));
  EXPECT_FALSE(save_bits::bits_unpack(zero, 64, 33, 64, out.data()));
}

TEST(SaveBits, SpanningValueCrossesIntoNextLong) {
  // b = 6: value 10 starts at bit 60 of long 0, its two high bits in long 1.
  std::vector<uint64_t> longs(384, 0);
  longs[0] = uint64_t{0xF} << 60;  // low four bits of value 10: 1111
  longs[1] = 0x2;                  // high two bits: 10 -> value 0b101111 = 47
  auto raw = be_bytes(longs);
  std::vector<uint16_t> out(4096);
  ASSERT_TRUE(save_bits::bits_unpack_spanning(raw.data(), 384, 6, 4096, out.data()));
  EXPECT_EQ(out[10], 47);
  EXPECT_EQ(out[9], 0);
  EXPECT_EQ(out[11], 0);
}

TEST(SaveBits, PackIsTheAlignedForm) {
  for (uint32_t b : {1u, 4u, 5u, 12u}) {
    auto values = random_values(4096, b, b);
    std::vector<uint16_t> v16(values.begin(), values.end());
    bytes::Bytes out{};
    EXPECT_EQ(save_bits::bits_pack(v16.data(), 4096, b, out), save_bits::bits_long_count(4096, b));
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.len), be_bytes(stored_chunk::pack(values, b, false)));
    bytes::bytes_free(out);
  }
}

TEST(SaveChunk, FieldsUnderBothLayouts) {
  Chunk modern;
  modern.light_on = 1;
  modern.sections = {{.y = -4}, {.y = 3}};
  modern.block_entities = {{1, 2, 3}, {4, 5, 6}};
  Chunk legacy = modern;
  legacy.legacy = true;
  legacy.data_version = 1976;
  legacy.status = "full";
  for (const Chunk* c : {&modern, &legacy}) {
    Open o(stored_chunk::build(*c));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.c.legacy, c->legacy ? 1 : 0);
    EXPECT_EQ(save_chunk::chunk_data_version(o.c), c->data_version);
    EXPECT_TRUE(save_chunk::chunk_is_full(o.c));
    EXPECT_TRUE(save_chunk::chunk_light_on(o.c));
    EXPECT_EQ(save_chunk::chunk_block_entity_count(o.c), 2u);
    EXPECT_EQ(mc_nbt::nbt_count(o.c.doc, save_chunk::sections_node(o.c)), 2u);
    EXPECT_EQ(save_chunk::chunk_section_y(o.c, o.section(1)), 3);
  }
  Open bad(std::string("\x0a\x00\x00\x01", 4));
  EXPECT_FALSE(bad.ok);
}

// Second names are used only when the first is absent; isLightOn is true
// only for an integer 1.
TEST(SaveChunk, NamePreferenceAndLightOn) {
  bytes::Bytes b{};
  nbt::nbt_c_root_begin(b, "");
  nbt::nbt_c_list_open(b, "Sections", nbt::kCompound, 0);
  nbt::nbt_c_list_open(b, "sections", nbt::kCompound, 1);
  nbt::nbt_c_byte(b, "y", 7);
  nbt::nbt_c_byte(b, "Y", 2);
  nbt::nbt_end(b);
  nbt::nbt_c_string(b, "status", "minecraft:features");
  nbt::nbt_c_byte(b, "isLightOn", 2);
  nbt::nbt_end(b);
  Open o(std::string(reinterpret_cast<const char*>(b.data), b.len));
  bytes::bytes_free(b);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(mc_nbt::nbt_count(o.c.doc, save_chunk::sections_node(o.c)), 1u);
  EXPECT_EQ(save_chunk::chunk_section_y(o.c, o.section(0)), 2);
  EXPECT_FALSE(save_chunk::chunk_is_full(o.c));
  EXPECT_FALSE(save_chunk::chunk_light_on(o.c));

  for (auto [tag, light] : {std::pair{0, true}, {1, false}}) {
    bytes::Bytes c{};
    nbt::nbt_c_root_begin(c, "");
    if (tag == 0) nbt::nbt_c_byte(c, "isLightOn", 1);
    else nbt::nbt_c_string(c, "isLightOn", "1");
    nbt::nbt_end(c);
    Open l(std::string(reinterpret_cast<const char*>(c.data), c.len));
    bytes::bytes_free(c);
    EXPECT_EQ(save_chunk::chunk_light_on(l.c), light);
  }
}

TEST(SaveChunk, EntryTexts) {
  Chunk c;
  c.sections = {{.y = 0,
                 .palette = {"minecraft:oak_log[axis=x]", "stone", "examplemod:widget[color=blue,size=2]"},
                 .biomes = {"minecraft:desert"}}};
  Open o(stored_chunk::build(c));
  ASSERT_TRUE(o.ok);
  textbuf::Buf t;
  const uint32_t pal = save_chunk::block_palette(o.c, o.section(0));
  const char* want[] = {"minecraft:oak_log[axis=x]", "stone", "examplemod:widget[color=blue,size=2]"};
  for (uint32_t i = 0; i < 3; ++i) {
    save_chunk::entry_text(o.c, pal, i, t);
    EXPECT_EQ(text_of(t), want[i]);
  }
  save_chunk::entry_text(o.c, save_chunk::biome_palette(o.c, o.section(0)), 0, t);
  EXPECT_EQ(text_of(t), "minecraft:desert");
  textbuf::buf_free(t);

  // An empty "Properties" compound gives the bare name.
  bytes::Bytes b{};
  nbt::nbt_c_root_begin(b, "");
  nbt::nbt_c_list_open(b, "p", nbt::kCompound, 1);
  nbt::nbt_c_string(b, "Name", "minecraft:dirt");
  nbt::nbt_c_compound_begin(b, "Properties");
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  Open e(std::string(reinterpret_cast<const char*>(b.data), b.len));
  bytes::bytes_free(b);
  textbuf::Buf t2;
  save_chunk::entry_text(e.c, mc_nbt::nbt_get(e.c.doc, mc_nbt::doc_root(e.c.doc), "p", 1), 0, t2);
  EXPECT_EQ(text_of(t2), "minecraft:dirt");
  textbuf::buf_free(t2);
}

// Decoding statuses and the form each layout and data version selects.
TEST(SaveChunk, DecodeStatusesAndForms) {
  std::vector<std::string> five = {"air", "stone", "dirt", "sand", "gravel"};
  auto values = random_values(4096, 4, 3);
  for (auto& v : values) v %= 5;
  auto aligned4 = stored_chunk::pack(values, 4, false);
  std::vector<std::string> pal33;
  for (int i = 0; i < 33; ++i) pal33.push_back("stone");
  auto values33 = random_values(4096, 6, 4);
  for (auto& v : values33) v %= 33;
  auto span6 = stored_chunk::pack(values33, 6, true);
  auto align6 = stored_chunk::pack(values33, 6, false);
  auto too_short = aligned4;
  too_short.pop_back();
  auto too_long = aligned4;
  too_long.push_back(0);
  std::vector<uint32_t> at_len(4096, 0);
  at_len[100] = 5;
  auto index_at_len = stored_chunk::pack(at_len, 4, false);

  struct Case {
    const char* what;
    bool legacy;
    int32_t version;
    std::vector<std::string> palette;
    std::vector<uint64_t> data;
    uint32_t status;
    const std::vector<uint32_t>* expect;
  } cases[] = {
      {"five states, 4 bits, 256 longs", false, 3465, five, aligned4, 0, &values},
      {"255 longs", false, 3465, five, too_short, 4, nullptr},
      {"257 longs", false, 3465, five, too_long, 4, nullptr},
      {"index equal to the palette length", false, 3465, five, index_at_len, 3, nullptr},
      {"no palette", false, 3465, {}, aligned4, 2, nullptr},
      {"legacy 2230 spans", true, 2230, pal33, span6, 0, &values33},
      {"legacy without a data version spans", true, 0, pal33, span6, 0, &values33},
      {"legacy 2586 is aligned", true, 2586, pal33, align6, 0, &values33},
      {"legacy 2230 refuses the aligned length", true, 2230, pal33, align6, 4, nullptr},
  };
  std::vector<uint16_t> out(4096);
  for (const Case& k : cases) {
    Chunk c;
    c.legacy = k.legacy;
    c.data_version = k.version;
    c.sections = {{.y = 0, .palette = k.palette, .data = k.data}};
    Open o(stored_chunk::build(c));
    ASSERT_TRUE(o.ok) << k.what;
    auto r = save_chunk::decode(o.c, save_chunk::block_palette(o.c, o.section(0)),
                                save_chunk::block_data(o.c, o.section(0)), 4096, 4, out.data());
    EXPECT_EQ(r.status, k.status) << k.what;
    EXPECT_EQ(r.ok, k.status == 0 ? 1 : 0) << k.what;
    if (k.expect) {
      for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(out[i], (*k.expect)[i]) << k.what << " at " << i;
    }
  }
}

TEST(SaveChunk, OneOrTwoEntriesWithoutDataAreAllZero) {
  for (auto pal : {std::vector<std::string>{"stone"}, std::vector<std::string>{"stone", "dirt"}}) {
    Chunk c;
    c.sections = {{.y = 0, .palette = pal}};
    Open o(stored_chunk::build(c));
    std::vector<uint16_t> out(4096, 9);
    auto r = save_chunk::decode(o.c, save_chunk::block_palette(o.c, o.section(0)),
                                save_chunk::block_data(o.c, o.section(0)), 4096, 4, out.data());
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 4096);
  }
}

TEST(SaveChunk, PaletteWriters) {
  uint16_t idx[64] = {};
  idx[0] = 1;
  idx[63] = 1;
  bytes::Bytes one{};
  save_chunk::write_palette_data(one, idx, 64, 1, 1, "data");
  EXPECT_EQ(one.len, 0u);
  bytes::Bytes two{};
  save_chunk::write_palette_data(two, idx, 64, 2, 1, "data");
  const uint8_t want[] = {0x0C, 0, 4, 'd', 'a', 't', 'a', 0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(std::vector<uint8_t>(two.data, two.data + two.len), std::vector<uint8_t>(want, want + sizeof want));
  bytes::bytes_free(two);

  // The biomes compound parses back as a chunk section part.
  bytes::Bytes b{};
  nbt::nbt_c_root_begin(b, "");
  nbt::nbt_c_list_open(b, "sections", nbt::kCompound, 1);
  save_chunk::write_biomes(b, "minecraft:desert\nminecraft:plains\n", 2, idx);
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  Open o(std::string(reinterpret_cast<const char*>(b.data), b.len));
  bytes::bytes_free(b);
  ASSERT_TRUE(o.ok);
  std::vector<uint16_t> out(64);
  ASSERT_TRUE(save_chunk::decode(o.c, save_chunk::biome_palette(o.c, o.section(0)),
                                 save_chunk::biome_data(o.c, o.section(0)), 64, 1, out.data())
                  .ok);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[63], 1);
  textbuf::Buf t;
  save_chunk::entry_text(o.c, save_chunk::biome_palette(o.c, o.section(0)), 1, t);
  EXPECT_EQ(text_of(t), "minecraft:plains");
  textbuf::buf_free(t);
}
