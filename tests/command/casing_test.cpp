// Case mapping: the generated Unicode 16.0 tables, lower-casing with the
// final-sigma rule, and compareToIgnoreCase.
#include "command/casing.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command/casemap.h"
#include "tests/command/u16_support.h"

using cmdtest::ScopedArena;
using cmdtest::u;

namespace {

// Checks simple case mappings, lower-casing of UTF-16 text and comparison that ignores case. It
// starts with the tables, by size and by picked entries, goes on to the string functions with
// short literals converted in a ScopedArena, and ends with a fixture file that covers all three.
// Comparison results are mostly reduced to their sign, because the size of the difference matters
// in few places.
TEST(CaseMap, TablesHaveTheUnicode16Sizes) {
  EXPECT_EQ(casemap::lower_count(), 1460u);
  EXPECT_EQ(casemap::upper_count(), 1477u);
  EXPECT_EQ(casemap::cased_count(), 150u);
}

TEST(CaseMap, Mappings) {
  struct Case {
    uint32_t cp, lower, upper;
  };
  // Mappings need not go both ways: 0x1E9E lowers to 0x00DF, yet 0x00DF has no simple uppercase
  // and maps to itself. 0x01C5 is a titlecase letter, so it changes in both directions.
  const Case cases[] = {
      {'A', 'a', 'A'},        {'z', 'z', 'Z'},          {0x1C89, 0x1C8A, 0x1C89}, {0xA7CB, 0x0264, 0xA7CB},
      {0x1E9E, 0x00DF, 0x1E9E}, {0x00DF, 0x00DF, 0x00DF}, {0x212A, 'k', 0x212A},     {0x10400, 0x10428, 0x10400},
      {0x10428, 0x10428, 0x10400}, {0x01C5, 0x01C6, 0x01C4}, {'1', '1', '1'},        {0x10FFFF, 0x10FFFF, 0x10FFFF},
      // The last entries of the lowercase and uppercase tables.
      {0x1E921, 0x1E943, 0x1E921}, {0x1E943, 0x1E943, 0x1E921},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(casemap::cm_lower(c.cp), c.lower) << std::hex << c.cp;
    EXPECT_EQ(casemap::cm_upper(c.cp), c.upper) << std::hex << c.cp;
  }
  // 'A' and 'Z' bound the first cased range, 0x1E900 and 0x1E943 the last.
  const uint32_t cased[] = {'A', 'Z', 'z', 0x01C5, 0x02B0, 0x0345, 0x2160, 0x24E9, 0x1D2C, 0x10400, 0x1E900, 0x1E943};
  // 0x24EA and 0x1E944 lie one past the cased 0x24E9 and 0x1E943, and '@' one before 'A', to catch
  // a range that is off by one.
  const uint32_t not_cased[] = {'1', '_', '@', 0x00AA, 0x00BA, 0x02B9, 0x24EA, 0x3000, 0, 0x1E944, 0x1F600, 0x10FFFF};
  for (uint32_t c : cased) EXPECT_TRUE(casemap::cm_cased(c)) << std::hex << c;
  for (uint32_t c : not_cased) EXPECT_FALSE(casemap::cm_cased(c)) << std::hex << c;
}

TEST(Casing, LowerCasingWithFinalSigma) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A sigma takes its final form when a cased letter comes before it and none follows. A full stop
  // is looked past, so "ΑΣ.Β" keeps σ while "ΑΣ." ends in ς. The ª row keeps σ because 0x00AA is
  // not in the cased ranges. One letter can also become two code points, as İ does, so the output
  // may be longer than the input.
  const Case cases[] = {
      {"ΟΔΟΣ", "οδος"}, {"Σ", "σ"},         {"ΣΑ", "σα"},     {"ΑΣ Β", "ας β"},    {"ΑΣ.Β", "ασ.β"},
      {"ΑΣ.", "ας."},   {"ΑΣΣ", "ασς"},     {"ΑΣ1", "ας1"},   {"ªΣ", "ªσ"},        {"İ", "i\xCC\x87"},
      {"HeLLo", "hello"}, {"Time", "time"}, {"", ""},         {"𐐀x", "𐐨x"},
      // Past every cased range: the sigma still ends the word.
      {"ΑΣ😀", "ας😀"},
  };
  for (const auto& c : cases) {
    ScopedArena s;
    EXPECT_EQ(cmdtest::s(casing::u16_lower(s.a, u(s.a, c.in))), c.out) << c.in;
  }
  ScopedArena s;
  // Neither surrogate has a partner, so both must pass through unchanged and the letter between
  // them must still be lowered.
  text::U16 lone = casing::u16_lower(s.a, cmdtest::units(s.a, {0xD801, 'A', 0xDC00}));
  EXPECT_EQ(cmdtest::vec(lone), (std::vector<uint16_t>{0xD801, 'a', 0xDC00}));
}

TEST(Casing, CompareIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // ß and ẞ are each their own simple uppercase, so they become equal only if the comparison also
  // lower-cases after upper-casing.
  const Case cases[] = {
      {"Steve", "steve", 0}, {"a", "B", -1}, {"abc", "ABCD", -1}, {"\u10D0", "\u1C90", 0}, {"b", "A", 1},
      {"𐐀", "𐐨", 0},        {"ß", "ẞ", 0},  {"", "", 0},         {"z", "", 1},
  };
  for (const auto& c : cases) {
    ScopedArena s;
    int32_t r = casing::u16_cmp_ci(u(s.a, c.a), u(s.a, c.b));
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  ScopedArena s;
  // Here the exact values count: 'a' minus 'b' is -1, and for a shared prefix the result is the
  // difference in length, 3 - 4.
  EXPECT_EQ(casing::u16_cmp_ci(u(s.a, "a"), u(s.a, "B")), -1);
  EXPECT_EQ(casing::u16_cmp_ci(u(s.a, "abc"), u(s.a, "ABCD")), -1);
  // An unpaired surrogate compares by its unit value.
  EXPECT_LT(casing::u16_cmp_ci(cmdtest::units(s.a, {0xD800}), cmdtest::units(s.a, {0xD801})), 0);
}

// Fixtures written by tests/command/data/JavaText.java on a JDK 25.
TEST(Casing, MatchesJavaFixtures) {
  std::vector<std::string> lines = cmdtest::data_lines("javatext_fixtures.txt");
  int mappings = 0, lowered = 0, compared = 0;
  for (const std::string& line : lines) {
    std::istringstream ls(line);
    std::string tag, a, b, c;
    // Lines with fewer fields leave the later strings empty. An M line holds a code point with its
    // lower and upper mapping, an L line a text and its lowered form, and a C line two texts and
    // the expected sign.
    ls >> tag >> a >> b >> c;
    ScopedArena s;
    if (tag == "M") {
      uint32_t cp = uint32_t(std::stoul(a, nullptr, 16));
      EXPECT_EQ(casemap::cm_lower(cp), std::stoul(b, nullptr, 16)) << line;
      EXPECT_EQ(casemap::cm_upper(cp), std::stoul(c, nullptr, 16)) << line;
      mappings++;
    } else if (tag == "L") {
      text::U16 got = casing::u16_lower(s.a, cmdtest::from_hex(s.a, a));
      EXPECT_TRUE(text::u16_eq(got, cmdtest::from_hex(s.a, b))) << line;
      lowered++;
    } else if (tag == "C") {
      int32_t r = casing::u16_cmp_ci(cmdtest::from_hex(s.a, a), cmdtest::from_hex(s.a, b));
      EXPECT_EQ((r > 0) - (r < 0), std::stoi(c)) << line;
      compared++;
    }
  }
  // Every code point with a simple mapping appears once in the M lines.
  EXPECT_EQ(mappings, 2933);
  // These minimums make the test fail on a missing or shortened fixture file, where the loop would
  // otherwise have little or nothing to compare.
  EXPECT_GT(lowered, 500);
  EXPECT_GT(compared, 1000);
}

}  // namespace
