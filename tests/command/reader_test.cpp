// The string reader: successful reads, and the failure table (kind, message,
// error cursor, reader cursor afterwards).
#include "command/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "tests/command/u16_support.h"

using cmdtest::ScopedArena;
using cmdtest::u;

namespace {

// Runs one read on a fresh reader over `input`; `read` returns its result.
using ReadFn = std::function<bool(reader::Reader&, exc::Exc&)>;

// Runs the string reader through one table of failures and several of successes. These lambdas
// give reads of different types one signature and drop the value, so a single table can hold them
// all. A successful read leaves the cursor just after the text it used; a failed one fills an
// error record with kind, message, cursor and the input. The reader cursor is checked after
// failures too, because it goes back to the start for some errors and stays at the fault for
// others.
const ReadFn kInt = [](reader::Reader& r, exc::Exc& e) { int32_t v; return reader::read_int(r, v, e); };
const ReadFn kLong = [](reader::Reader& r, exc::Exc& e) { int64_t v; return reader::read_long(r, v, e); };
const ReadFn kFloat = [](reader::Reader& r, exc::Exc& e) { float v; return reader::read_float(r, v, e); };
const ReadFn kDouble = [](reader::Reader& r, exc::Exc& e) { double v; return reader::read_double(r, v, e); };
// read_string takes a bare word or a quoted text, while read_quoted insists on an opening quote.
const ReadFn kString = [](reader::Reader& r, exc::Exc& e) { text::U16 t; return reader::read_string(r, t, e); };
const ReadFn kQuoted = [](reader::Reader& r, exc::Exc& e) { text::U16 t; return reader::read_quoted(r, t, e); };
const ReadFn kBool = [](reader::Reader& r, exc::Exc& e) { uint8_t v; return reader::read_bool(r, v, e); };
const ReadFn kBracket = [](reader::Reader& r, exc::Exc& e) { return reader::expect_char(r, ']', e); };

struct FailCase {
  const char* name;
  ReadFn read;
  std::string input;
  uint64_t start;  // reader cursor before the read
  int32_t kind;
  std::string message;
  // Signed, unlike the reader cursor, because an error record without a position holds -1.
  int64_t error_cursor;
  uint64_t cursor_after;
};

// Number reads first take the whole run of digits, dots and minus signs, then check it. "1-2" is
// therefore reported whole as invalid, while "+5" has no such run and gives the "Expected" kind.
// Both leave the reader at the start. Faults inside a quoted string leave it where they occur: in
// "a\nb", written with a backslash and an n, that is index 3, the n. An empty quoted bool stays at
// 2, after the closing quote, but a wrong word goes back to its start.
TEST(Reader, FailureTable) {
  const FailCase cases[] = {
      {"int letters", kInt, "abc", 0, 16, "Expected integer", 0, 0},
      {"int plus", kInt, "+5", 0, 16, "Expected integer", 0, 0},
      {"int fraction", kInt, "x 1.5", 2, 15, "Invalid integer '1.5'", 2, 2},
      {"int minus", kInt, "-", 0, 15, "Invalid integer '-'", 0, 0},
      {"int over", kInt, "2147483648", 0, 15, "Invalid integer '2147483648'", 0, 0},
      {"int under", kInt, "-2147483649", 0, 15, "Invalid integer '-2147483649'", 0, 0},
      {"int end", kInt, "", 0, 16, "Expected integer", 0, 0},
      {"long over", kLong, "9223372036854775808", 0, 17, "Invalid long '9223372036854775808'", 0, 0},
      {"long empty", kLong, "x", 0, 18, "Expected long", 0, 0},
      {"double point", kDouble, ".", 0, 19, "Invalid double '.'", 0, 0},
      {"double minus", kDouble, "a 1-2", 2, 19, "Invalid double '1-2'", 2, 2},
      {"double dots", kDouble, "1.2.3", 0, 19, "Invalid double '1.2.3'", 0, 0},
      {"double none", kDouble, "e5", 0, 20, "Expected double", 0, 0},
      {"double plus", kDouble, "+2.5", 0, 20, "Expected double", 0, 0},
      {"float sign", kFloat, "--1", 0, 21, "Invalid float '--1'", 0, 0},
      {"float none", kFloat, "", 0, 22, "Expected float", 0, 0},
      {"quoted none", kQuoted, "abc", 0, 11, "Expected quote to start a string", 0, 0},
      {"bad escape", kString, "\"a\\nb\"", 0, 13, "Invalid escape sequence 'n' in quoted string", 3, 3},
      {"unclosed", kString, "\"abc", 0, 12, "Unclosed quoted string", 4, 4},
      {"unclosed escape", kString, "'ab\\", 0, 12, "Unclosed quoted string", 4, 4},
      {"bool case", kBool, "TRUE", 0, 14, "Invalid bool, expected true or false but found 'TRUE'", 0, 0},
      {"bool other", kBool, "x yes", 2, 14, "Invalid bool, expected true or false but found 'yes'", 2, 2},
      {"bool end", kBool, "", 0, 23, "Expected bool", 0, 0},
      {"bool empty quoted", kBool, "\"\" x", 0, 23, "Expected bool", 2, 2},
      {"bool not word", kBool, "@p", 0, 23, "Expected bool", 0, 0},
      {"bool bad escape", kBool, "'\\x'", 0, 13, "Invalid escape sequence 'x' in quoted string", 2, 2},
      {"expect at end", kBracket, "", 0, 24, "Expected ']'", 0, 0},
      {"expect other", kBracket, "a)", 1, 24, "Expected ']'", 1, 1},
  };
  for (const auto& c : cases) {
    ScopedArena s;
    text::U16 in = u(s.a, c.input);
    reader::Reader r = reader::reader_new(s.a, in);
    r.cursor = c.start;
    exc::Exc e = exc::exc_none();
    EXPECT_FALSE(c.read(r, e)) << c.name;
    EXPECT_EQ(e.kind, c.kind) << c.name;
    EXPECT_EQ(cmdtest::s(e.message), c.message) << c.name;
    EXPECT_EQ(e.cursor, c.error_cursor) << c.name;
    EXPECT_EQ(r.cursor, c.cursor_after) << c.name;
    // The record keeps the full input, not the rest after the cursor, so its cursor can index into
    // it even when the read began at 1 or 2.
    EXPECT_TRUE(text::u16_eq(e.input, in)) << c.name;
  }
}

TEST(Reader, Integers) {
  struct Case {
    const char* input;
    int64_t value;
    uint64_t cursor;
  };
  // Reading stops at the first character that cannot belong to a number, so "12abc" gives 12 and
  // leaves the cursor at 2. Leading zeros do not mean octal: "007" is 7.
  const Case ints[] = {{"12abc", 12, 2}, {"-2147483648", INT32_MIN, 11}, {"007 x", 7, 3}, {"0", 0, 1}};
  for (const auto& c : ints) {
    ScopedArena s;
    reader::Reader r = reader::reader_new(s.a, u(s.a, c.input));
    // A preset that no case expects, so the "0" case cannot pass on an unwritten value.
    int32_t v = -99;
    exc::Exc e = exc::exc_none();
    ASSERT_TRUE(reader::read_int(r, v, e)) << c.input;
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(r.cursor, c.cursor);
  }
  ScopedArena s;
  // The magnitude is one more than INT64_MAX, so the sign has to be taken into account before the
  // range check.
  reader::Reader r = reader::reader_new(s.a, u(s.a, "-9223372036854775808"));
  int64_t v = 0;
  exc::Exc e = exc::exc_none();
  ASSERT_TRUE(reader::read_long(r, v, e));
  EXPECT_EQ(v, INT64_MIN);
}

TEST(Reader, Reals) {
  struct Case {
    const char* input;
    double value;
    uint64_t cursor;
  };
  // There is no exponent syntax: "1e5" reads as 1.0 and leaves the cursor on the e.
  const Case cases[] = {{"1.", 1.0, 2}, {".5", 0.5, 2}, {"-0", -0.0, 2}, {"1e5", 1.0, 1},
                        {"0.1", 0.1, 3}, {"007.100", 7.1, 7}};
  for (const auto& c : cases) {
    ScopedArena s;
    reader::Reader r = reader::reader_new(s.a, u(s.a, c.input));
    double v = 99;
    exc::Exc e = exc::exc_none();
    ASSERT_TRUE(reader::read_double(r, v, e)) << c.input;
    EXPECT_EQ(v, c.value) << c.input;
    // -0.0 equals 0.0 under ==, so the sign needs its own check.
    EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.input;
    EXPECT_EQ(r.cursor, c.cursor) << c.input;
  }
  ScopedArena s;
  reader::Reader r = reader::reader_new(s.a, u(s.a, "0.1"));
  float f = 0;
  exc::Exc e = exc::exc_none();
  ASSERT_TRUE(reader::read_float(r, f, e));
  EXPECT_EQ(f, 0.1f);
}

// A value too large or too small is not an error. It becomes a signed infinity or a signed zero,
// and the read still uses all of the text.
TEST(Reader, RealsOutOfRangeReadAsJavaDoes) {
  struct Case {
    std::string input;
    bool is_float;
    double value;
  };
  // A one with 39 zeros is above the largest float, about 3.4e38, but would fit a double. The last
  // entry puts 49 after 323 zeros, which is 4.9e-324, the smallest double above zero.
  const Case cases[] = {
      {std::string(400, '9'), false, INFINITY},
      {"-" + std::string(400, '9'), false, -INFINITY},
      {"0." + std::string(400, '0') + "1", false, 0.0},
      {"-0." + std::string(400, '0') + "1", false, -0.0},
      {"1" + std::string(39, '0'), true, INFINITY},
      {"0." + std::string(50, '0') + "1", true, 0.0},
      {"0." + std::string(323, '0') + "49", false, 4.9e-324},
  };
  for (const auto& c : cases) {
    ScopedArena s;
    reader::Reader r = reader::reader_new(s.a, u(s.a, c.input));
    exc::Exc e = exc::exc_none();
    double got;
    if (c.is_float) {
      float f = 7;
      ASSERT_TRUE(reader::read_float(r, f, e)) << c.input;
      // Widening a float to double is exact, so infinity and the sign of zero survive for the
      // shared checks below.
      got = f;
    } else {
      ASSERT_TRUE(reader::read_double(r, got, e)) << c.input;
    }
    EXPECT_EQ(got, c.value) << c.input;
    EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.input;
    EXPECT_EQ(r.cursor, c.input.size());
  }
}

TEST(Reader, Strings) {
  struct Case {
    std::string input;
    std::string value;
    uint64_t cursor;
  };
  // A bare word ends at the first character outside letters, digits and "+-._", so
  // "minecraft:stone" stops at the colon. An empty input succeeds with an empty string. In quotes,
  // the other quote character needs no escape, and the cursor ends after the closing quote.
  const Case cases[] = {
      {"abc def", "abc", 3},
      {"minecraft:stone", "minecraft", 9},
      {"", "", 0},
      {"\"a\\\"b\" x", "a\"b", 6},
      {"'it\\'s'", "it's", 7},
      {"\"it's\"", "it's", 6},
      {"'say \"hi\"'", "say \"hi\"", 10},
      {"\"a\\\\b\"", "a\\b", 6},
      {"\"\"", "", 2},
      {"+-._AZaz09!", "+-._AZaz09", 10},
  };
  for (const auto& c : cases) {
    ScopedArena s;
    reader::Reader r = reader::reader_new(s.a, u(s.a, c.input));
    text::U16 t{};
    exc::Exc e = exc::exc_none();
    ASSERT_TRUE(reader::read_string(r, t, e)) << c.input;
    EXPECT_EQ(cmdtest::s(t), c.value) << c.input;
    EXPECT_EQ(r.cursor, c.cursor) << c.input;
  }
}

TEST(Reader, BoolsAndExpectedCharacters) {
  ScopedArena s;
  // Bools are read as strings first, so quoted forms count too.
  const std::pair<const char*, uint8_t> cases[] = {{"true", 1}, {"false", 0}, {"\"true\"", 1}, {"'false' x", 0}};
  for (const auto& [input, want] : cases) {
    reader::Reader r = reader::reader_new(s.a, u(s.a, input));
    // The preset 9 proves that false is really written as 0.
    uint8_t v = 9;
    exc::Exc e = exc::exc_none();
    ASSERT_TRUE(reader::read_bool(r, v, e)) << input;
    EXPECT_EQ(v, want) << input;
  }
  reader::Reader r = reader::reader_new(s.a, u(s.a, "]x"));
  exc::Exc e = exc::exc_none();
  EXPECT_TRUE(reader::expect_char(r, ']', e));
  EXPECT_EQ(r.cursor, 1u);
}

TEST(Reader, WhitespaceAndRest) {
  ScopedArena s;
  // U+3000 counts as whitespace and the no-break space U+00A0 does not, as in Java's
  // Character.isWhitespace. Four units are skipped, and two are left for read_rest.
  text::U16 in = cmdtest::units(s.a, {'\t', '\n', 0x3000, ' ', 0x00A0, 'x'});
  reader::Reader r = reader::reader_new(s.a, in);
  reader::skip_whitespace(r);
  EXPECT_EQ(r.cursor, 4u);  // stops at U+00A0
  text::U16 rest = reader::read_rest(r);
  EXPECT_EQ(rest.len, 2u);
  EXPECT_EQ(r.cursor, 6u);
  EXPECT_FALSE(reader::can_read(r));
  // Asking for zero units succeeds even at the end of the input.
  EXPECT_TRUE(reader::can_read_n(r, 0));
  EXPECT_TRUE(reader::is_ascii_eq(u(s.a, "true"), "true"));
  // The lengths must match too; a prefix is not enough.
  EXPECT_FALSE(reader::is_ascii_eq(u(s.a, "tru"), "true"));
}

}  // namespace
