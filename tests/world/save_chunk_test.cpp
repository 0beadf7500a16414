// Stored chunk documents: packed arrays, field lookup under both layouts,
// palette decoding, the palette writers, and the inspection operations read
// against the saved fixture world and an independent FNV-1a.
#include "world/save_chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"
#include "tests/world/saved_fixture.h"
#include "tests/world/stored_chunk.h"
#include "world/save_bits.h"

namespace {

using stored_chunk::Chunk;
using stored_chunk::Section;

// NBT stores longs with the most significant byte first, and the unpackers read those raw bytes.
// For example 0x8000000000000001 becomes 80, six zero bytes, 01.
std::vector<uint8_t> be_bytes(const std::vector<uint64_t>& longs) {
  std::vector<uint8_t> out;
  for (uint64_t v : longs)
    for (int k = 7; k >= 0; --k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return out;
}

// The 64-bit shift keeps the mask defined for a width of 32. The final mask caps every value at 16
// bits, so for wider widths the results still fit a uint16_t and never trigger saturation.
std::vector<uint32_t> random_values(uint64_t count, uint32_t b, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(count);
  for (auto& x : v) x = static_cast<uint32_t>(rng() & ((uint64_t{1} << b) - 1)) & 0xFFFF;
  return v;
}

// Ties a ChunkDoc to a scope: chunk_close runs even if opening failed or an ASSERT left the test.
// Many tests pass a temporary string, so their later reads depend on the document not pointing
// into `bytes`. Check `ok` before relying on the content.
struct Open {
  save_chunk::ChunkDoc c;
  explicit Open(const std::string& bytes) {
    ok = save_chunk::chunk_open(c, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).ok;
  }
  ~Open() { save_chunk::chunk_close(c); }
  // `i` is the position in the stored list, not the section's height; the height comes from
  // chunk_section_y.
  uint32_t section(uint32_t i) const { return mc_nbt::nbt_at(c.doc, save_chunk::sections_node(c), i); }
  bool ok = false;
};

// The length is passed explicitly because the buffer is counted, not terminated by a zero byte.
std::string text_of(const textbuf::Buf& b) { return std::string(reinterpret_cast<const char*>(b.data), b.len); }

// The NBT written by these tests contains zero bytes, so the length must come from the buffer and
// not from a terminator.
std::string str_of(const bytes::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data), b.len); }

// FNV-1a 64 written out here, apart from the module's own.
constexpr uint64_t kBasis = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;
// Exclusive-or first and multiply second is what makes this the 1a variant. The loop variable is
// unsigned so that bytes above 0x7F are not sign-extended, and the product wraps modulo 2^64. An
// empty string gives kBasis, which a later test relies on.
uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = kBasis;
  for (unsigned char c : bytes) h = (h ^ c) * kPrime;
  return h;
}
// The index hash: entry hashes folded in index order.
uint64_t fold(const std::vector<uint64_t>& entry_hashes) {
  // Each step takes in a whole 64-bit hash, not its eight bytes, so this differs from running
  // fnv1a over the same data. Swapping two different entries changes the result, which makes cell
  // order matter.
  uint64_t h = kBasis;
  for (uint64_t e : entry_hashes) h = (h ^ e) * kPrime;
  return h;
}
// 256 heightmap values hashed low byte, then high byte.
uint64_t height_hash(const std::vector<uint32_t>& values) {
  // A height of 300 is 0x012C and adds the bytes 2C, 01. Bits above the sixteenth are dropped.
  std::string bytes;
  for (uint32_t v : values) bytes += {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
  return fnv1a(bytes);
}

// A root holding a "Heightmaps" compound with one array `name`.
std::string heightmap_chunk(const char* name, uint8_t tag, const std::vector<uint64_t>& longs) {
  // With the long tag the values are stored as given; with any other tag each is narrowed to 32
  // bits and written as an int array. The two nbt_end calls close "Heightmaps" and then the root,
  // and the bytes are copied out before the buffer is freed.
  bytes::Bytes b{};
  nbt::nbt_c_root_begin(b, "");
  nbt::nbt_c_compound_begin(b, "Heightmaps");
  std::vector<int64_t> s(longs.begin(), longs.end());
  std::vector<int32_t> i(longs.begin(), longs.end());
  if (tag == nbt::kLongArray) nbt::nbt_c_long_array(b, name, s.data(), static_cast<int32_t>(s.size()));
  else nbt::nbt_c_int_array(b, name, i.data(), static_cast<int32_t>(i.size()));
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  std::string out = str_of(b);
  bytes::bytes_free(b);
  return out;
}

// The label added to failed checks in the fixture loops, which otherwise would not tell which
// chunk and section went wrong.
std::string where(const saved_fixture::Chunk& c, int32_t y) {
  return "chunk " + std::to_string(c.x) + "," + std::to_string(c.z) + " section " + std::to_string(y);
}

// Only chunk (0, 0)'s sections -4..1 store biomes, two of them.
bool has_biomes(const saved_fixture::Chunk& c, int32_t y) { return c.x == 0 && c.z == 0 && y >= -4 && y <= 1; }
// The order is the palette order: the generator's biome index selects directly from this list.
const std::vector<std::string> kBiomes = {"minecraft:desert", "minecraft:forest"};

}  // namespace

// The width is the smallest that can hold the largest index, so 5 entries need 3 bits and 17 need
// 5; a single entry needs none. In the aligned form a long holds 64 / b whole values. At 5 bits
// that is 12, and 4096 / 12 rounds up to 342 longs; at 6 bits it is 10, which gives 410.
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
      // The seed depends on both the width and the form, so every combination gets its own values.
      auto values = random_values(4096, b, b * 7 + spanning);
      auto longs = stored_chunk::pack(values, b, spanning);
      auto raw = be_bytes(longs);
      std::vector<uint16_t> out(4096);
      // The two unpackers share one signature, so the same checks run on both.
      auto unpack = spanning ? save_bits::bits_unpack_spanning : save_bits::bits_unpack;
      ASSERT_TRUE(unpack(raw.data(), longs.size(), b, 4096, out.data())) << b << spanning;
      for (size_t k = 0; k < 4096; ++k) ASSERT_EQ(out[k], values[k]) << "b " << b << " k " << k;
      // One long too few and one too many are both refused: the length must match exactly, so a
      // stored array cannot be read under the wrong width or form by accident.
      EXPECT_FALSE(unpack(raw.data(), longs.size() - 1, b, 4096, out.data()));
      EXPECT_FALSE(unpack(raw.data(), longs.size() + 1, b, 4096, out.data()));
    }
  }
  std::vector<uint16_t> out(64);
  uint8_t zero[8 * 64] = {};
  // Widths 0 and 33 lie just outside the accepted range of 1 to 32. The buffer has 64 longs, so
  // there is ample data and the width is what is refused.
  EXPECT_FALSE(save_bits::bits_unpack(zero, 64, 0, 64, out.data()));
  EXPECT_FALSE(save_bits::bits_unpack(zero, 64, 33, 64, out.data()));
}

// The mapped unpack writes map[value] for every value the oracle packed, at
// every width and for counts that end inside a long, and refuses as soon as
// one value is not below the map's length (the largest value decides).
TEST(SaveBits, MappedUnpackMapsEveryValueAndRefusesOnesPastTheMap) {
  for (uint32_t b = 1; b <= 17; ++b) {
    // 4096 is a section's block count and 64 its biome count. 4095 leaves a partly used last long
    // even at widths that divide 64: at 16 bits the last long holds three values instead of four.
    for (uint64_t count : {uint64_t{4096}, uint64_t{64}, uint64_t{4095}}) {
      auto values = random_values(count, b, b * 13 + static_cast<uint32_t>(count));
      auto longs = stored_chunk::pack(values, b, false);
      auto raw = be_bytes(longs);
      // The map is made exactly as long as the largest value present requires. Passing `top` as
      // the length further down then makes that one value invalid, which tests the bound without
      // changing the data.
      const uint32_t top = *std::max_element(values.begin(), values.end());
      std::vector<uint16_t> map(top + 1);
      // The multiplier is odd, so entries stay distinct modulo 65536 and a cell mapped through the
      // wrong index cannot match by chance.
      for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 40503u + 7);
      std::vector<uint16_t> out(count);
      ASSERT_TRUE(save_bits::bits_unpack_mapped(raw.data(), longs.size(), b, count, map.data(), map.size(),
                                                out.data()))
          << b << " " << count;
      for (size_t k = 0; k < count; ++k) ASSERT_EQ(out[k], map[values[k]]) << "b " << b << " k " << k;
      // Same data and same map, but the stated length is one short, so the call must fail because
      // of the largest value alone.
      EXPECT_FALSE(save_bits::bits_unpack_mapped(raw.data(), longs.size(), b, count, map.data(), top, out.data()))
          << b << " " << count;
      EXPECT_FALSE(save_bits::bits_unpack_mapped(raw.data(), longs.size() - 1, b, count, map.data(), map.size(),
                                                 out.data()));
    }
  }
}

// Aligned unpacking past 16 bits and of short counts: values above 0xFFFF
// saturate, values of 0xFFFF and below come out as stored, and a count that
// ends inside a long (64 biome cells, 4096 at 5 or 17 bits) stops there.
TEST(SaveBits, WideValuesSaturateAndCountsEndInsideALong) {
  struct Case {
    uint32_t b;
    uint64_t count;
  };
  // The cases mix widths above 16 with partly filled last longs. At 32 bits a long holds two
  // values, so a count of 3 uses two longs and must ignore the second half of the last one.
  for (const Case& c : {Case{17, 4096}, Case{24, 64}, Case{32, 4096}, Case{5, 64}, Case{3, 64}, Case{32, 3}}) {
    std::mt19937 rng(c.b * 31 + static_cast<uint32_t>(c.count));
    std::vector<uint32_t> values(c.count);
    for (auto& x : values) {
      x = static_cast<uint32_t>(rng() & ((uint64_t{1} << c.b) - 1));
      // Almost every random 32-bit value is above 0xFFFF. Cutting about a quarter of them down to
      // 16 bits makes sure that the unsaturated path is checked too.
      if (rng() % 4 == 0) x &= 0xFFFF;  // some that fit
    }
    const auto longs = stored_chunk::pack(values, c.b, false);
    const auto raw = be_bytes(longs);
    // The extra element is a marker just behind the requested count. It must still hold 0x1234
    // afterwards, even if the last long has room for more values.
    std::vector<uint16_t> out(c.count + 1, 0x1234);
    ASSERT_TRUE(save_bits::bits_unpack(raw.data(), longs.size(), c.b, c.count, out.data())) << c.b;
    for (size_t k = 0; k < c.count; ++k)
      ASSERT_EQ(out[k], values[k] > 0xFFFF ? 0xFFFF : values[k]) << "b " << c.b << " k " << k;
    EXPECT_EQ(out[c.count], 0x1234) << "written past the count, b " << c.b;
  }
}

// In the spanning form values follow each other without gaps, so 4096 values of 6 bits take 4096 *
// 6 / 64 = 384 longs, where the aligned form takes 410.
TEST(SaveBits, SpanningValueCrossesIntoNextLong) {
  // b = 6: value 10 starts at bit 60 of long 0, its two high bits in long 1.
  std::vector<uint64_t> longs(384, 0);
  longs[0] = uint64_t{0xF} << 60;  // low four bits of value 10: 1111
  longs[1] = 0x2;                  // high two bits: 10 -> value 0b101111 = 47
  auto raw = be_bytes(longs);
  std::vector<uint16_t> out(4096);
  ASSERT_TRUE(save_bits::bits_unpack_spanning(raw.data(), 384, 6, 4096, out.data()));
  EXPECT_EQ(out[10], 47);
  // Value 9 ends at bit 59 of the first long and value 11 begins at bit 2 of the second. Both must
  // stay 0, or bits of value 10 have leaked into a neighbour.
  EXPECT_EQ(out[9], 0);
  EXPECT_EQ(out[11], 0);
}

TEST(SaveBits, PackIsTheAlignedForm) {
  // Widths 1 and 4 fill a long completely, while 5 and 12 use 60 of its 64 bits. The byte
  // comparison therefore covers the unused four bits as well as the values.
  for (uint32_t b : {1u, 4u, 5u, 12u}) {
    auto values = random_values(4096, b, b);
    std::vector<uint16_t> v16(values.begin(), values.end());
    bytes::Bytes out{};
    EXPECT_EQ(save_bits::bits_pack(v16.data(), 4096, b, out), save_bits::bits_long_count(4096, b));
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.len), be_bytes(stored_chunk::pack(values, b, false)));
    bytes::bytes_free(out);
  }
}

// The same content is built twice and must read the same through one set of accessors, whichever
// layout holds it. Only the `legacy` flag and the version may differ.
TEST(SaveChunk, FieldsUnderBothLayouts) {
  Chunk modern;
  modern.light_on = 1;
  modern.sections = {{.y = -4}, {.y = 3}};
  modern.block_entities = {{1, 2, 3}, {4, 5, 6}};
  Chunk legacy = modern;
  legacy.legacy = true;
  legacy.data_version = 1976;
  // The legacy chunk stores the status without a namespace, and it must still count as full.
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
    // The second section was built with y = 3, so list order is kept and heights need not be
    // consecutive.
    EXPECT_EQ(save_chunk::chunk_section_y(o.c, o.section(1)), 3);
  }
  // The bytes open an unnamed root compound and announce a byte tag, then stop, so parsing must
  // fail. The explicit length is needed because the string contains zero bytes.
  Open bad(std::string("\x0a\x00\x00\x01", 4));
  EXPECT_FALSE(bad.ok);
}

// Second names are used only when the first is absent; isLightOn is true
// only for an integer 1.
TEST(SaveChunk, NamePreferenceAndLightOn) {
  bytes::Bytes b{};
  nbt::nbt_c_root_begin(b, "");
  // The name that must lose is written first in both pairs: the empty "Sections" before
  // "sections", and "y" before "Y". The results below therefore depend on the name and not on the
  // order in the file.
  nbt::nbt_c_list_open(b, "Sections", nbt::kCompound, 0);
  nbt::nbt_c_list_open(b, "sections", nbt::kCompound, 1);
  nbt::nbt_c_byte(b, "y", 7);
  nbt::nbt_c_byte(b, "Y", 2);
  nbt::nbt_end(b);
  nbt::nbt_c_string(b, "status", "minecraft:features");
  // The value 2 is an integer other than 1, and it must not be taken as true.
  nbt::nbt_c_byte(b, "isLightOn", 2);
  nbt::nbt_end(b);
  Open o(std::string(reinterpret_cast<const char*>(b.data), b.len));
  bytes::bytes_free(b);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(mc_nbt::nbt_count(o.c.doc, save_chunk::sections_node(o.c)), 1u);
  EXPECT_EQ(save_chunk::chunk_section_y(o.c, o.section(0)), 2);
  EXPECT_FALSE(save_chunk::chunk_is_full(o.c));
  EXPECT_FALSE(save_chunk::chunk_light_on(o.c));

  // `tag` selects how the field is written: 0 as a byte holding 1, anything else as the string
  // "1". The string must not count as lit although its text looks like the right value.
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

// Covers names with one property, with none, with a foreign namespace and without any namespace.
// The text must come back as given, so no default namespace may be added to "stone".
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
    // One buffer serves all the calls and is compared whole each time, so entry_text has to
    // replace the previous text and not append to it.
    save_chunk::entry_text(o.c, pal, i, t);
    EXPECT_EQ(text_of(t), want[i]);
  }
  save_chunk::entry_text(o.c, save_chunk::biome_palette(o.c, o.section(0)), 0, t);
  EXPECT_EQ(text_of(t), "minecraft:desert");
  textbuf::buf_free(t);

  // An empty "Properties" compound gives the bare name.
  bytes::Bytes b{};
  // The entry is built by hand so that "Properties" is present but empty. The three nbt_end calls
  // close "Properties", the list entry and the root, in that order; the list itself takes no end
  // tag.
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
  // Five entries would fit in 3 bits, but block data uses at least 4, so the stored array has 4096
  // / 16 = 256 longs.
  std::vector<std::string> five = {"air", "stone", "dirt", "sand", "gravel"};
  auto values = random_values(4096, 4, 3);
  // Four random bits reach 15, so the remainder brings every index back into the palette, 0 to 4.
  for (auto& v : values) v %= 5;
  auto aligned4 = stored_chunk::pack(values, 4, false);
  std::vector<std::string> pal33;
  // 33 entries need 6 bits, a width at which the two forms differ in length: 384 longs spanning,
  // 410 aligned. The length alone can then show that the wrong form was chosen. The repeated name
  // does no harm, as decoding yields indices.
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
  // 5 fits in four bits but is one past the last index of the five-entry palette, so only the
  // palette bound can catch it. A single bad cell among 4096 is enough to refuse the section.
  at_len[100] = 5;
  auto index_at_len = stored_chunk::pack(at_len, 4, false);

  // As the rows show, status 2 stands for no palette, 3 for an index outside the palette and 4 for
  // a wrong long count. The legacy rows place the change of form after version 2230 and no later
  // than 2586, and a version of 0 counts as old.
  struct Case {
    const char* what;
    bool legacy;
    int32_t version;
    std::vector<std::string> palette;
    std::vector<uint64_t> data;
    uint32_t status;
    // Null for the refused cases, whose output is not examined.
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
    // The 4 before the output is the smallest width for block data; it is what turns the 3 bits of
    // the five-entry palette into 4.
    auto r = save_chunk::decode(o.c, save_chunk::block_palette(o.c, o.section(0)),
                                save_chunk::block_data(o.c, o.section(0)), 4096, 4, out.data());
    EXPECT_EQ(r.status, k.status) << k.what;
    EXPECT_EQ(r.ok, k.status == 0 ? 1 : 0) << k.what;
    if (k.expect) {
      for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(out[i], (*k.expect)[i]) << k.what << " at " << i;
    }
    // The mapped decode answers the same and writes each index's entry.
    std::vector<uint16_t> map(k.palette.size() + 1);
    // The entries start at 1000, so a raw index left unmapped cannot pass for a mapped one. The
    // spare last entry gives index 5 a slot in the map, yet that case must still be refused,
    // because the palette's length decides and not the map's.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(1000 + 7 * i);
    std::vector<uint16_t> mapped(4096);
    auto m = save_chunk::decode_mapped(o.c, save_chunk::block_palette(o.c, o.section(0)),
                                       save_chunk::block_data(o.c, o.section(0)), 4096, 4, map.data(), mapped.data());
    EXPECT_EQ(m.status, k.status) << k.what;
    EXPECT_EQ(m.ok, r.ok) << k.what;
    if (k.expect) {
      for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(mapped[i], map[(*k.expect)[i]]) << k.what << " at " << i;
    }
  }
}

TEST(SaveChunk, OneOrTwoEntriesWithoutDataAreAllZero) {
  // Without data there is nothing to unpack, so every cell refers to entry 0. This is accepted for
  // two entries as well as one.
  for (auto pal : {std::vector<std::string>{"stone"}, std::vector<std::string>{"stone", "dirt"}}) {
    Chunk c;
    c.sections = {{.y = 0, .palette = pal}};
    Open o(stored_chunk::build(c));
    // Filled with 9 so that zeros can only come from the decoder having written them.
    std::vector<uint16_t> out(4096, 9);
    auto r = save_chunk::decode(o.c, save_chunk::block_palette(o.c, o.section(0)),
                                save_chunk::block_data(o.c, o.section(0)), 4096, 4, out.data());
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 4096);
    const uint16_t map[2] = {77, 88};
    r = save_chunk::section_blocks_mapped(o.c, o.section(0), map, out.data());
    EXPECT_EQ(r.status, 0u);
    // Every cell takes map[0]; an 88 would mean that the second entry had been used.
    EXPECT_EQ(std::count(out.begin(), out.end(), 77), 4096);
  }
}

TEST(SaveChunk, PaletteWriters) {
  uint16_t idx[64] = {};
  idx[0] = 1;
  idx[63] = 1;
  bytes::Bytes one{};
  // A palette of one entry needs no indices, so nothing is written, not even an empty array. The
  // nonzero cells in `idx` are ignored.
  save_chunk::write_palette_data(one, idx, 64, 1, 1, "data");
  EXPECT_EQ(one.len, 0u);
  bytes::Bytes two{};
  save_chunk::write_palette_data(two, idx, 64, 2, 1, "data");
  // The expected bytes are the Long_Array tag, the name length 4, "data", a count of 1 and one
  // long. Cell 0 sits in the lowest bit and cell 63 in the highest, so with both set and
  // big-endian storage the long starts with 80 and ends with 01.
  const uint8_t want[] = {0x0C, 0, 4, 'd', 'a', 't', 'a', 0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(std::vector<uint8_t>(two.data, two.data + two.len), std::vector<uint8_t>(want, want + sizeof want));
  bytes::bytes_free(two);

  // The biomes compound parses back as a chunk section part.
  bytes::Bytes b{};
  nbt::nbt_c_root_begin(b, "");
  nbt::nbt_c_list_open(b, "sections", nbt::kCompound, 1);
  // The names arrive as one newline-separated string in palette order, so index 1 must read back
  // as the plains entry.
  save_chunk::write_biomes(b, "minecraft:desert\nminecraft:plains\n", 2, idx);
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  Open o(std::string(reinterpret_cast<const char*>(b.data), b.len));
  bytes::bytes_free(b);
  ASSERT_TRUE(o.ok);
  std::vector<uint16_t> out(64);
  // Biomes have 64 cells and a smallest width of 1 bit, in contrast to the 4096 cells and 4 bits
  // of blocks.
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

// write_block_states: the exact bytes of a one-entry compound, and for
// larger palettes a compound that reads back with its palette, indices and
// canonical packing (names with and without a final newline).
TEST(SaveChunk, WriteBlockStates) {
  std::vector<uint16_t> zero(4096, 0);
  bytes::Bytes one{};
  save_chunk::write_block_states(one, "minecraft:stone", 1, zero.data());
  // Every piece with zero bytes carries an explicit length, or it would be cut at the first zero.
  // Keeping the names in separate literals also stops a hex escape from swallowing the letter
  // after it, as "\x0c" would with the b of "block_states". The two final zeros close the palette
  // entry and the compound, and no "data" array follows.
  const std::string want = std::string("\x0a\x00\x0c", 3) + "block_states" + std::string("\x09\x00\x07", 3) +
                           "palette" + std::string("\x0a\x00\x00\x00\x01\x08\x00\x04", 8) + "Name" +
                           std::string("\x00\x0f", 2) + "minecraft:stone" + std::string("\x00\x00", 2);
  EXPECT_EQ(str_of(one), want);
  bytes::bytes_free(one);

  // Two entries still give 256 longs because of the 4-bit minimum. 16 is the last size that fits
  // in 4 bits, and 17 moves to 5 bits and 342 longs.
  struct Case {
    uint32_t n;
    bool trailing_newline;
    uint32_t longs;
  } cases[] = {{1, true, 0}, {2, false, 256}, {16, true, 256}, {17, false, 342}};
  for (const Case& k : cases) {
    std::string names;
    for (uint32_t i = 0; i < k.n; ++i) names += (i ? "\n" : "") + std::string("minecraft:block_") + std::to_string(i);
    if (k.trailing_newline) names += "\n";
    std::vector<uint16_t> idx(4096);
    // Adding i / 256 shifts the pattern from one layer of 256 cells to the next. Without it all
    // layers would be equal for 2 and 16 entries, since 256 * 7 is a multiple of both, and a
    // mix-up of layers would go unseen.
    for (uint32_t i = 0; i < 4096; ++i) idx[i] = static_cast<uint16_t>((i * 7 + i / 256) % k.n);
    bytes::Bytes b{};
    nbt::nbt_c_root_begin(b, "");
    nbt::nbt_c_list_open(b, "sections", nbt::kCompound, 1);
    save_chunk::write_block_states(b, names, k.n, idx.data());
    nbt::nbt_end(b);
    nbt::nbt_end(b);
    Open o(str_of(b));
    bytes::bytes_free(b);
    ASSERT_TRUE(o.ok) << k.n;
    const uint32_t s = save_chunk::chunk_section(o.c, 0);
    ASSERT_EQ(save_chunk::section_block_palette_size(o.c, s), k.n);
    for (uint32_t i = 0; i < k.n; ++i)
      EXPECT_EQ(save_chunk::section_block_name(o.c, s, i), "minecraft:block_" + std::to_string(i)) << k.n;
    EXPECT_EQ(mc_nbt::nbt_count(o.c.doc, save_chunk::block_data(o.c, s)), k.longs) << k.n;
    std::vector<uint16_t> out(4096);
    ASSERT_EQ(save_chunk::section_blocks(o.c, s, out.data()).status, 0u) << k.n;
    EXPECT_EQ(out, idx) << k.n;
    // Repacking the decoded indices must reproduce the stored data, which ties the writer and the
    // comparison to the same packing.
    EXPECT_TRUE(save_chunk::section_blocks_repack_equal(o.c, s, out.data())) << k.n;
  }
}

// Every section of every fixture chunk (each compression, the 1.18 layout,
// the legacy spanning and aligned forms) reads as the generator wrote it:
// counts, palette texts and names, block and biome indices, and whether the
// stored data is what our packer would write (not for the spanning form).
TEST(SaveChunkFixture, SectionsReadAsTheGeneratorWroteThem) {
  const auto chunks = saved_fixture::manifest();
  // An empty or shortened manifest would let the loops below pass without testing anything, so the
  // count is asserted first.
  ASSERT_EQ(chunks.size(), 8u);
  textbuf::Buf t;
  std::vector<uint16_t> idx(4096), bio(64);
  for (const auto& fc : chunks) {
    Open o(saved_fixture::read_chunk(fc.x, fc.z));
    ASSERT_TRUE(o.ok) << where(fc, 0);
    ASSERT_EQ(save_chunk::chunk_section_count(o.c), fc.sections.size()) << where(fc, 0);
    // The index just past the last section answers 0, the value that stands for no node.
    EXPECT_EQ(save_chunk::chunk_section(o.c, save_chunk::chunk_section_count(o.c)), 0u);
    for (uint32_t i = 0; i < fc.sections.size(); ++i) {
      const saved_fixture::Section& fs = fc.sections[i];
      const uint32_t s = save_chunk::chunk_section(o.c, i);
      EXPECT_EQ(save_chunk::chunk_section_y(o.c, s), fs.y) << where(fc, fs.y);
      const uint32_t n = static_cast<uint32_t>(fs.palette.size());
      ASSERT_EQ(save_chunk::section_block_palette_size(o.c, s), n) << where(fc, fs.y);
      for (uint32_t j = 0; j < n; ++j) {
        save_chunk::section_block_text(o.c, s, j, t);
        EXPECT_EQ(text_of(t), fs.palette[j]) << where(fc, fs.y);
        // The name is the text before the property bracket. For an entry without properties find
        // returns npos, and substr then keeps the whole text.
        EXPECT_EQ(save_chunk::section_block_name(o.c, s, j), fs.palette[j].substr(0, fs.palette[j].find('[')));
      }
      ASSERT_EQ(save_chunk::section_blocks(o.c, s, idx.data()).status, 0u) << where(fc, fs.y);
      for (uint32_t k = 0; k < 4096; ++k) ASSERT_EQ(idx[k], saved_fixture::block_index(k, fs.y, n)) << where(fc, fs.y);
      // Our packer writes the aligned form only, so a spanning section compares unequal even
      // though its indices are right.
      EXPECT_EQ(save_chunk::section_blocks_repack_equal(o.c, s, idx.data()), fc.layout != "spanning")
          << where(fc, fs.y);
      if (n >= 2) {
        // The altered index stays inside the palette, so only the comparison with the stored data
        // can reject it. With one entry the remainder would give the same index back, hence the
        // guard. The next section's decode overwrites the change.
        idx[4095] = static_cast<uint16_t>((idx[4095] + 1) % n);  // one index the stored data does not hold
        EXPECT_FALSE(save_chunk::section_blocks_repack_equal(o.c, s, idx.data())) << where(fc, fs.y);
      }

      const bool biomes = has_biomes(fc, fs.y);
      EXPECT_EQ(save_chunk::section_biome_palette_size(o.c, s), biomes ? 2u : 0u) << where(fc, fs.y);
      // Sections without biomes must report the lack of a palette as a status and not as a
      // successful decode of zeros.
      EXPECT_EQ(save_chunk::section_biomes(o.c, s, bio.data()).status,
                biomes ? uint32_t{save_chunk::kOk} : uint32_t{save_chunk::kNoPalette});
      if (!biomes) continue;
      for (uint32_t j = 0; j < 2; ++j) {
        save_chunk::section_biome_text(o.c, s, j, t);
        EXPECT_EQ(text_of(t), kBiomes[j]);
      }
      for (uint32_t k = 0; k < 64; ++k) ASSERT_EQ(bio[k], saved_fixture::biome_index(k, fs.y, 2)) << where(fc, fs.y);
      // The indices are unaltered here, so the stored biomes must equal what the packer produces
      // at its 1-bit minimum.
      EXPECT_TRUE(save_chunk::section_biomes_repack_equal(o.c, s, bio.data()));
    }
  }
  textbuf::buf_free(t);
}

// The hashes against FNV-1a 64 computed here from the generator's texts and
// rules: palette entries, whole sections (blocks and biomes) and the
// heightmap (37 longs of 3: nine bits, the first value of each long 3).
TEST(SaveChunkFixture, HashesAreFnvOfWhatTheGeneratorWrote) {
  // `t` is lent to the hash functions for the entry texts and is freed once at the end, so the
  // loops share a single buffer.
  textbuf::Buf t;
  std::vector<uint16_t> idx(4096), bio(64);
  for (const auto& fc : saved_fixture::manifest()) {
    Open o(saved_fixture::read_chunk(fc.x, fc.z));
    ASSERT_TRUE(o.ok);
    for (uint32_t i = 0; i < fc.sections.size(); ++i) {
      const saved_fixture::Section& fs = fc.sections[i];
      const uint32_t s = save_chunk::chunk_section(o.c, i);
      const uint32_t n = static_cast<uint32_t>(fs.palette.size());
      // Entry hashes cover the full text with its properties, not only the name, so two states of
      // one block hash differently.
      for (uint32_t j = 0; j < n; ++j)
        EXPECT_EQ(save_chunk::section_block_entry_hash(o.c, s, j, t), fnv1a(fs.palette[j])) << where(fc, fs.y);
      ASSERT_TRUE(save_chunk::section_blocks(o.c, s, idx.data()).ok);
      std::vector<uint64_t> entries(4096);
      // The expected section hash is built from the generator's index rule, not from the decoded
      // `idx`, so a decoding error cannot cancel itself out.
      for (uint32_t k = 0; k < 4096; ++k) entries[k] = fnv1a(fs.palette[saved_fixture::block_index(k, fs.y, n)]);
      EXPECT_EQ(save_chunk::section_block_hash(idx.data(), o.c, s, t), fold(entries)) << where(fc, fs.y);
      if (!has_biomes(fc, fs.y)) continue;
      ASSERT_TRUE(save_chunk::section_biomes(o.c, s, bio.data()).ok);
      // The vector still holds 4096 block entries. It is cut to 64 because fold takes in
      // everything it is given.
      entries.resize(64);
      for (uint32_t k = 0; k < 64; ++k) entries[k] = fnv1a(kBiomes[saved_fixture::biome_index(k, fs.y, 2)]);
      EXPECT_EQ(save_chunk::section_biome_hash(bio.data(), o.c, s, t), fold(entries)) << where(fc, fs.y);
      EXPECT_EQ(save_chunk::section_biome_entry_hash(o.c, s, 1, t), fnv1a(kBiomes[1]));
    }
    std::vector<uint32_t> heights(256);
    // A long holds 64 / 9 = 7 whole values, so the first value of each long has an index divisible
    // by 7. Those are 3 and the others 0.
    for (uint32_t k = 0; k < 256; ++k) heights[k] = k % 7 == 0 ? 3 : 0;
    // Only the modern layout is expected to have this heightmap; for the other chunks 0 means that
    // no such array was found.
    const uint64_t motion = fc.layout == "modern" ? height_hash(heights) : 0;
    EXPECT_EQ(save_chunk::chunk_heightmap_hash(o.c, "MOTION_BLOCKING"), motion) << where(fc, 0);
    EXPECT_EQ(save_chunk::chunk_heightmap_hash(o.c, "WORLD_SURFACE"), 0u);
  }
  textbuf::buf_free(t);
}

// Light sums per section of the fixture (0: no array) and its block
// entities, by index.
TEST(SaveChunkFixture, LightSumsAndBlockEntities) {
  struct Row {
    int32_t cx, cz, y;
    uint32_t sky_seed, block_seed;
  } rows[] = {{0, 0, -5, 0, 0}, {0, 0, -4, 7, 0}, {0, 0, 0, 11, 5},
              {0, 0, 1, 12, 0}, {0, 0, 30, 11, 0}, {0, 1, 1, 9, 0}, {1, 0, -4, 0, 0}};
  // Rebuilds the expected sum from the generator's byte rule. An array is 2048 bytes with two
  // 4-bit levels each, so a byte 0x5A adds 10 + 5 = 15. A seed of 0 stops the loop at once and
  // gives 0, the answer for a section without the array.
  auto sum_of = [](uint32_t seed) {
    uint64_t sum = 0;
    for (uint32_t i = 0; seed && i < 2048; ++i) {
      const uint8_t b = saved_fixture::light_byte(i, seed);
      sum += (b & 15) + (b >> 4);
    }
    return sum;
  };
  for (const Row& r : rows) {
    Open o(saved_fixture::read_chunk(r.cx, r.cz));
    const std::string at = std::to_string(r.cx) + "," + std::to_string(r.cz) + " section " + std::to_string(r.y);
    // Sections are searched by height because their position in the list is not their height. `s`
    // stays 0 if none matches, and the assertion below then stops the test before a wrong node is
    // read.
    uint32_t s = 0;
    for (uint32_t i = 0; i < save_chunk::chunk_section_count(o.c); ++i)
      if (save_chunk::chunk_section_y(o.c, save_chunk::chunk_section(o.c, i)) == r.y)
        s = save_chunk::chunk_section(o.c, i);
    ASSERT_NE(s, 0u) << at;
    EXPECT_EQ(save_chunk::section_light_sum(o.c, s, "SkyLight"), sum_of(r.sky_seed)) << at;
    EXPECT_EQ(save_chunk::section_light_sum(o.c, s, "BlockLight"), sum_of(r.block_seed)) << at;
  }
  Open o(saved_fixture::read_chunk(0, 0));
  ASSERT_EQ(save_chunk::chunk_block_entity_count(o.c), 1u);
  const uint32_t chest = save_chunk::chunk_block_entity(o.c, 0);
  EXPECT_EQ(save_chunk::int_field(o.c.doc, chest, "y", 0), 20);
  uint32_t len;
  // `len` is filled in by nbt_str, and the text is built from pointer and length together.
  const uint8_t* id = mc_nbt::nbt_str(o.c.doc, save_chunk::key(o.c, chest, "id"), len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id), len), "minecraft:chest");
  // One past the only block entity answers 0, as does index 0 in a chunk that has none.
  EXPECT_EQ(save_chunk::chunk_block_entity(o.c, 1), 0u);
  Open none(saved_fixture::read_chunk(1, 0));
  EXPECT_EQ(save_chunk::chunk_block_entity(none.c, 0), 0u);
}

// The heightmap's width is the first that fits its long count; a length no
// width fits hashes as 1, an array of another tag as absent.
TEST(SaveChunk, HeightmapWidths) {
  // Several widths can share a long count, and the smallest wins. 128 longs mean two values per
  // long, which fits 22 to 32 bits, so 22 is used; 64 longs fit 13 to 16 and are read as 13. 5
  // longs fit nothing, since 1 bit takes 4 longs and 2 bits take 8.
  struct Case {
    const char* what;
    uint32_t b;  // 0: the longs below as they are
    uint8_t tag;
    uint64_t expect;  // for b = 0
  } cases[] = {{"1 bit, 4 longs", 1, nbt::kLongArray, 0},   {"9 bits, 37 longs", 9, nbt::kLongArray, 0},
               {"13 bits, 64 longs", 13, nbt::kLongArray, 0}, {"22 bits, 128 longs", 22, nbt::kLongArray, 0},
               {"5 longs fit no width", 0, nbt::kLongArray, 1}, {"an Int_Array", 0, nbt::kIntArray, 0}};
  for (const Case& k : cases) {
    std::vector<uint32_t> values(256);
    // The hash takes 16 bits per height, so values for the 22-bit case are kept below 65536. The
    // shift is used only for widths under 16.
    const uint32_t mask = k.b >= 16 ? 0xFFFF : (1u << k.b) - 1;
    // The multiplication wraps in 32 bits and scatters neighbouring indices, so a swapped or
    // shifted value changes the hash.
    for (uint32_t i = 0; i < 256; ++i) values[i] = (i * 2654435761u >> 7) & mask;
    const std::vector<uint64_t> longs = k.b ? stored_chunk::pack(values, k.b, false) : std::vector<uint64_t>(5, 7);
    Open o(heightmap_chunk("MOTION_BLOCKING", k.tag, longs));
    ASSERT_TRUE(o.ok) << k.what;
    // With `b` at 0 the expected result is the marker in the row: 1 for an array of unusable
    // length, 0 for one of the wrong tag.
    EXPECT_EQ(save_chunk::chunk_heightmap_hash(o.c, "MOTION_BLOCKING"), k.b ? height_hash(values) : k.expect)
        << k.what;
  }
}

// What is not there answers with nothing: sections past the end, entries
// past the palette, a section without block states, a light array of the
// wrong length; and the repack check refuses data that a palette of fewer
// than two entries should not have, or that a longer palette lacks.
TEST(SaveChunk, InspectionOfWhatIsNotThere) {
  Chunk c;
  // Three sections, each odd in its own way: one palette entry with a data array it does not need
  // and a light array one byte short of 2048, a section with only a height, and two palette
  // entries without data.
  c.sections = {{.y = 0, .palette = {"minecraft:stone"}, .data = std::vector<uint64_t>(256, 0),
                 .sky = std::string(2047, '\x11')},
                {.y = 1},
                {.y = 2, .palette = {"minecraft:stone", "minecraft:dirt"}}};
  Open o(stored_chunk::build(c));
  ASSERT_TRUE(o.ok);
  textbuf::Buf t;
  std::vector<uint16_t> idx(4096, 0);
  const uint32_t one = save_chunk::chunk_section(o.c, 0), bare = save_chunk::chunk_section(o.c, 1),
                 two = save_chunk::chunk_section(o.c, 2);
  EXPECT_EQ(save_chunk::chunk_section(o.c, 3), 0u);
  EXPECT_EQ(save_chunk::chunk_block_entity(o.c, 0), 0u);
  EXPECT_EQ(save_chunk::section_block_palette_size(o.c, bare), 0u);
  EXPECT_EQ(save_chunk::section_blocks(o.c, bare, idx.data()).status, uint32_t{save_chunk::kNoPalette});
  save_chunk::section_block_text(o.c, one, 1, t);
  EXPECT_EQ(t.len, 0u);
  EXPECT_EQ(save_chunk::section_block_name(o.c, one, 1), "");
  // An entry outside the palette has an empty text, and FNV-1a over no bytes is its starting
  // value. This differs from the 0 used for absent heightmaps and light.
  EXPECT_EQ(save_chunk::section_block_entry_hash(o.c, one, 1, t), kBasis);
  EXPECT_EQ(save_chunk::section_biome_entry_hash(o.c, one, 0, t), kBasis);
  EXPECT_EQ(save_chunk::section_light_sum(o.c, one, "SkyLight"), 0u);
  EXPECT_EQ(save_chunk::section_light_sum(o.c, one, "BlockLight"), 0u);
  EXPECT_EQ(save_chunk::chunk_heightmap_hash(o.c, "MOTION_BLOCKING"), 0u);
  // The indices are right, but the writer stores no array for a single entry, so the extra data
  // makes the comparison fail.
  EXPECT_FALSE(save_chunk::section_blocks_repack_equal(o.c, one, idx.data()));
  // With no palette and no data nothing is stored that could differ, so this counts as equal.
  EXPECT_TRUE(save_chunk::section_blocks_repack_equal(o.c, bare, idx.data()));
  // Decoding accepts two entries without data as all zeros, yet the writer would store 256 longs
  // for them, so the stored form is not the canonical one.
  EXPECT_FALSE(save_chunk::section_blocks_repack_equal(o.c, two, idx.data()));
  textbuf::buf_free(t);
}
