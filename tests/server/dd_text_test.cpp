// The byte-text rules every shell parser rests on.
#include "server/dd_text.h"

#include <gtest/gtest.h>

namespace {

// Checks the text helpers on small tables: lenient and strict integer parsing, case folding,
// trimming, word splitting and slicing. The lenient parser returns the caller's fallback for text
// that is no integer, here 99, which no valid row yields. The strict one returns a status beside
// the value.
TEST(DdText, ParseIntTable) {
  struct Case {
    std::string_view text;
    int64_t want;
  };
  const Case cases[] = {
      {"42", 42},         {" \t42\r\n", 42}, {"-7", -7},          {"-0", 0},   {"", 99},
      {"-", 99},          {"+5", 99},        {"4.5", 99},         {"1 2", 99}, {"ten", 99},
      {"0x10", 99},       {"007", 7},        {"-9223372036854775808", INT64_MIN},
      // No overflow check: the value wraps modulo 2^64.
      {"18446744073709551617", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(dd_text::parse_int(c.text, 99), c.want) << c.text;
}

TEST(DdText, StrictParseSeparatesBadTextFromOverflow) {
  using dd_text::IntStatus;
  struct Case {
    std::string_view text;
    IntStatus status;
    int64_t value;
  };
  // The rows sit on both sides of each 64-bit limit, and the value is 0 whenever the status is not
  // ok.
  const Case cases[] = {
      {" 65535 ", IntStatus::ok, 65535},
      {"9223372036854775807", IntStatus::ok, INT64_MAX},
      {"-9223372036854775808", IntStatus::ok, INT64_MIN},
      {"9223372036854775808", IntStatus::overflow, 0},
      {"-9223372036854775809", IntStatus::overflow, 0},
      {"99999999999999999999999", IntStatus::overflow, 0},
      {"abc", IntStatus::invalid, 0},
      {"", IntStatus::invalid, 0},
      {"+1", IntStatus::invalid, 0},
  };
  for (const Case& c : cases) {
    dd_text::IntResult r = dd_text::parse_int_strict(c.text);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.value, c.value) << c.text;
  }
}

TEST(DdText, FoldingTrimmingAndWords) {
  EXPECT_TRUE(dd_text::eq_ci("SteVe", "sTEVE"));
  EXPECT_FALSE(dd_text::eq_ci("Steve", "Steve "));
  // Only A-Z fold: bytes outside ASCII letters compare as they are.
  EXPECT_FALSE(dd_text::eq_ci("\xC3\x84", "\xC3\xA4"));
  // These two differ by 0x20, just as 'A' and 'a' do, so folding by that bit without a letter
  // check would make them equal.
  EXPECT_FALSE(dd_text::eq_ci("[", "{"));
  EXPECT_EQ(dd_text::trim(" \t\r\nx y\n "), "x y");
  EXPECT_EQ(dd_text::trim("\vx"), "\vx");  // vertical tab is not a space here
  dd_text::Split s = dd_text::split_word("  op  Steve 4 \r\n");
  EXPECT_EQ(s.word, "op");
  EXPECT_EQ(s.rest, "Steve 4");
  dd_text::Split one = dd_text::split_word("\tlist");
  EXPECT_EQ(one.word, "list");
  EXPECT_EQ(one.rest, "");
  // The last argument is an end position, not a length: 2 to 4 gives "cd". An end past the text is
  // clamped, and a start past it gives an empty result.
  EXPECT_EQ(dd_text::sub("abcdef", 2, 4), "cd");
  EXPECT_EQ(dd_text::sub("abc", 2, 10), "c");
  EXPECT_EQ(dd_text::sub("abc", 5, 1), "");
}

}  // namespace
