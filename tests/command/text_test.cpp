// Arenas, UTF-16 views and builders, and the UTF-8 conversions.
#include "command/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/bmem.h"
#include "tests/command/u16_support.h"

using cmdtest::ScopedArena;
using cmdtest::u;
using cmdtest::vec;

namespace {

// Checks the arena's bookkeeping, the growable vector and text builder on top of it, and the
// conversions between UTF-8 and UTF-16. The arena tests compare exact counters after each step, so
// adding or reordering an allocation changes the expected numbers. Conversions, comparisons and
// number formatting are tables of input and wanted output, and comparison, hash and whitespace
// rules are held to Java's.
bool all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; i++) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(Arena, AllocationsAreSixteenByteGranularAndZeroed) {
  ScopedArena s;
  // A request for zero bytes still takes a full 16-byte unit, so it gets an address of its own.
  auto* p0 = static_cast<uint8_t*>(bmem::arena_alloc(s.a, 0));
  EXPECT_TRUE(all_zero(p0, 16));
  EXPECT_EQ(s.a.used, 16u);
  // Filling the first block with a non-zero byte makes an overlap visible when the second block is
  // checked for zeros.
  std::memset(p0, 0xAB, 16);
  auto* p1 = static_cast<uint8_t*>(bmem::arena_alloc(s.a, 17));
  EXPECT_EQ(p1, p0 + 16);
  // 17 rounds up to 32, and 16 + 32 gives 48.
  EXPECT_EQ(s.a.used, 48u);
  EXPECT_TRUE(all_zero(p1, 32));
  EXPECT_EQ(s.a.capacity, bmem::kChunkPayload);
}

TEST(Arena, ChunksGrowForLargeRequestsAndAbandonTheTail) {
  ScopedArena s;
  bmem::arena_alloc(s.a, 100);
  bmem::Chunk* first = s.a.first;
  EXPECT_EQ(first->size, 65536u);
  // The first chunk already has bytes in use, so a request for its whole size cannot fit. A new
  // chunk is linked behind it, and the rest of the first is left unused.
  void* big = bmem::arena_alloc(s.a, 65536);
  EXPECT_NE(s.a.current, first);
  EXPECT_EQ(first->next, s.a.current);
  // Capacity and use describe the current chunk, not the sum of the chain. The large chunk has 16
  // bytes more than the request: 65536 + 16 = 65552.
  EXPECT_EQ(s.a.capacity, 65552u);
  EXPECT_EQ(s.a.used, 65536u);
  EXPECT_TRUE(all_zero(big, 65536));
  // The 16 bytes left in the big chunk serve the next small request; a
  // request that does not fit starts a third chunk.
  bmem::arena_alloc(s.a, 16);
  EXPECT_EQ(s.a.used, 65552u);
  bmem::arena_alloc(s.a, 1);
  // The third chunk returns to the default size, and the use count starts again with this one
  // request, rounded up to 16.
  EXPECT_EQ(s.a.capacity, 65536u);
  EXPECT_EQ(s.a.used, 16u);
}

TEST(Arena, FreeZeroesTheRecordAndItStaysUsable) {
  ScopedArena s;
  bmem::arena_alloc(s.a, 70000);
  bmem::arena_alloc(s.a, 10);
  bmem::arena_free(s.a);
  EXPECT_EQ(s.a.first, nullptr);
  EXPECT_EQ(s.a.current, nullptr);
  EXPECT_EQ(s.a.used, 0u);
  EXPECT_EQ(s.a.capacity, 0u);
  // Allocating after the free starts a new chain with one chunk, which ScopedArena releases when
  // the scope ends.
  bmem::arena_alloc(s.a, 1);
  EXPECT_EQ(s.a.first, s.a.current);
}

TEST(ArenaVec, GrowsFromFourByDoublingAndClonesExactly) {
  ScopedArena s;
  bmem::Vec<int32_t> v{};
  std::vector<uint64_t> caps;
  for (int32_t i = 0; i < 9; i++) {
    bmem::vec_push(s.a, v, i * 3);
    // Capacity is recorded after each push: the fifth element finds 4 slots full and doubles to 8,
    // and the ninth doubles to 16.
    caps.push_back(v.cap);
  }
  EXPECT_EQ(caps, (std::vector<uint64_t>{4, 4, 4, 4, 8, 8, 8, 8, 16}));
  bmem::Vec<int32_t> c = bmem::vec_clone(s.a, v);
  EXPECT_EQ(c.len, 9u);
  // A clone is sized to its length, 9, not to the source's capacity of 16.
  EXPECT_EQ(c.cap, 9u);
  EXPECT_NE(c.data, v.data);
  for (int32_t i = 0; i < 9; i++) EXPECT_EQ(c.data[i], i * 3);
  bmem::Vec<int32_t> empty{};
  bmem::Vec<int32_t> ce = bmem::vec_clone(s.a, empty);
  EXPECT_EQ(ce.data, nullptr);
  EXPECT_EQ(ce.cap, 0u);
}

struct DecodeCase {
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> units;
};

TEST(Utf8Decode, MalformedBytesBecomeReplacementOneByteAtATime) {
  // A rejected sequence gives one U+FFFD and moves on by a single byte, so E2 82 followed by 'A'
  // gives two replacements and then keeps the 'A'. For a valid pair, F0 9F 98 80 is U+1F600; less
  // 0x10000 that leaves 0xF600, whose upper ten bits give D83D and lower ten bits DE00.
  const DecodeCase cases[] = {
      {{0xC3}, {0xFFFD}},
      {{0xC3, 0xA9}, {0x00E9}},
      {{0xC0, 0x80}, {0xFFFD, 0xFFFD}},
      {{0xE0, 0x80, 0x80}, {0x0000}},  // overlong, decoded as it stands
      {{0xED, 0xA0, 0x80}, {0xD800}},  // encoded surrogate, decoded as it stands
      {{0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}},
      {{0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}},  // U+10FFFF
      {{0xF4, 0x90, 0x80, 0x80}, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // past U+10FFFF
      {{0xE2, 0x82, 'A'}, {0xFFFD, 0xFFFD, 'A'}},
      {{0x80, 'x'}, {0xFFFD, 'x'}},
      {{0xF5, 0x80}, {0xFFFD, 0xFFFD}},
      {{0xF0, 0x9F, 0x98}, {0xFFFD, 0xFFFD, 0xFFFD}},
  };
  for (const auto& c : cases) {
    ScopedArena s;
    std::string in(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(vec(text::u16_from_str(s.a, in)), c.units) << "input bytes " << c.bytes.size();
  }
  ScopedArena s;
  text::U16 e = text::u16_from_str(s.a, "");
  EXPECT_EQ(e.units, nullptr);
  EXPECT_EQ(e.len, 0u);
}

TEST(Utf8Encode, PairsCombineAndLoneSurrogatesBecomeQuestionMarks) {
  struct Case {
    std::vector<uint16_t> units;
    std::string bytes;
  };
  // A high surrogate without its partner becomes "?" and the unit after it is still encoded by
  // itself. 0x07FF is the last value that fits two bytes and 0x0800 the first that needs three.
  const Case cases[] = {
      {{0xDC00}, "?"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xD83D, 'A'}, "?A"},
      {{'a', 0x00E9, 0x20AC}, "a\xC3\xA9\xE2\x82\xAC"},
      {{0x07FF, 0x0800, 0xFFFF}, "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    ScopedArena s;
    std::string_view out = text::u16_to_str(s.a, cmdtest::units(s.a, c.units));
    EXPECT_EQ(std::string(out), c.bytes);
    // The view is followed by a zero byte outside its size, so its data can also be read as a C
    // string.
    EXPECT_EQ(out.data()[out.size()], '\0');
  }
}

TEST(Text, CompareAndHashFollowJava) {
  ScopedArena s;
  struct Case {
    const char* a;
    const char* b;
    int32_t cmp;
  };
  // The result is the difference of the first unlike units, or of the lengths when one text is a
  // prefix of the other: "Z" against "a" is 90 - 97 = -7, "ab" against "abc" is 2 - 3 = -1.
  const Case cases[] = {{"ab", "abc", -1}, {"b", "a", 1}, {"", "", 0}, {"abc", "abd", -1}, {"Z", "a", 'Z' - 'a'}};
  for (const auto& c : cases) EXPECT_EQ(text::u16_cmp(u(s.a, c.a), u(s.a, c.b)), c.cmp) << c.a << " " << c.b;
  EXPECT_EQ(text::u16_hash(text::u16_empty()), 0);
  EXPECT_EQ(text::u16_hash(u(s.a, "a")), 97);
  // 31 * 97 + 98 = 3105.
  EXPECT_EQ(text::u16_hash(u(s.a, "ab")), 3105);
  // Wraps like Java: "polygenelubricants".hashCode() is Integer.MIN_VALUE.
  EXPECT_EQ(text::u16_hash(u(s.a, "polygenelubricants")), INT32_MIN);
}

TEST(Text, ViewsAndCopies) {
  ScopedArena s;
  text::U16 t = u(s.a, "hello world");
  // The end index is exclusive: units 6 to 10 form "world".
  EXPECT_TRUE(text::u16_eq(text::u16_sub(t, 6, 11), u(s.a, "world")));
  EXPECT_TRUE(text::u16_starts_with(t, u(s.a, "hell")));
  EXPECT_TRUE(text::u16_starts_with(t, text::u16_empty()));
  EXPECT_FALSE(text::u16_starts_with(u(s.a, "he"), u(s.a, "hel")));
  text::U16 c = text::u16_concat(s.a, u(s.a, "ab"), u(s.a, "cd"));
  EXPECT_EQ(cmdtest::s(c), "abcd");
  EXPECT_EQ(text::u16_concat(s.a, text::u16_empty(), text::u16_empty()).units, nullptr);
  text::U16 cl = text::u16_clone(s.a, t);
  EXPECT_NE(cl.units, t.units);
  EXPECT_TRUE(text::u16_eq(cl, t));
}

TEST(Text, JavaWhitespaceSet) {
  const uint32_t yes[] = {0x09, 0x0A, 0x0D, 0x1C, 0x1F, 0x20, 0x1680, 0x2000, 0x2006, 0x2008, 0x200A, 0x2028,
                          0x2029, 0x205F, 0x3000};
  // The no-break spaces 0xA0, 0x2007 and 0x202F do not count, although 0x2007 lies between two
  // that do. 0x08, 0x0E, 0x1B and 0x21 are neighbours of accepted values.
  const uint32_t no[] = {0x08, 0x0E, 0x1B, 0x21, 0x85, 0xA0, 0x2007, 0x200B, 0x202F, 0xFEFF};
  for (uint32_t c : yes) EXPECT_TRUE(text::is_java_whitespace(c)) << std::hex << c;
  for (uint32_t c : no) EXPECT_FALSE(text::is_java_whitespace(c)) << std::hex << c;
}

TEST(Builder, GrowsFromFourAndOldViewsKeepTheirUnits) {
  ScopedArena s;
  text::B16 b = text::b16_new();
  text::b16_char(s.a, b, 'a');
  EXPECT_EQ(b.cap, 4u);
  text::b16_ascii(s.a, b, "bcd");
  text::U16 before = text::b16_view(b);
  // The four slots are full, so this unit moves the builder to a larger buffer. The view taken
  // before still reads the old buffer, which stays valid because the arena frees nothing until its
  // end.
  text::b16_char(s.a, b, 'e');
  EXPECT_EQ(b.cap, 8u);
  EXPECT_EQ(cmdtest::s(before), "abcd");
  EXPECT_EQ(cmdtest::s(text::b16_view(b)), "abcde");
  text::b16_str(s.a, b, "\xC3\xA9");
  // The two bytes C3 A9 decode to one unit, which lands at index 5 behind "abcde".
  EXPECT_EQ(b.units[5], 0xE9);
}

TEST(Builder, DecimalIntegers) {
  // INT64_MIN has no positive counterpart in 64 bits, so formatting cannot simply negate the value
  // and print its digits.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"}, {-1, "-1"}, {1234567890, "1234567890"}, {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}};
  for (const auto& [v, want] : cases) {
    ScopedArena s;
    text::B16 b = text::b16_new();
    text::b16_i64(s.a, b, v);
    EXPECT_EQ(cmdtest::s(text::b16_view(b)), want);
  }
}

}  // namespace
