// Ranges, identifiers and the free-text error helpers: tables of inputs with
// the parsed result, or the exact error (kind, text, cursor) and where the
// reader's cursor is left.
#include "commands/cmd_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "commands/cmd_fail.h"
#include "commands/cmd_id.h"
#include "tests/command/u16_support.h"

using cmdtest::ScopedArena;
using cmdtest::s;
using cmdtest::u;

namespace {

// Checks number ranges, identifiers and the small error helpers that the other argument parsers
// build on. The range and identifier tables set a reader on a text, some of them part way in, run
// the parser and compare the result or error along with the cursor left behind. The number kind
// chooses the parsing rules and the printed form: 0 for integers, 1 for doubles and 2 for floats.
// The last test uses one error object for several failures in a row, so the order of its steps
// matters.
struct RangeOk {
  std::string input;
  int32_t kind;
  uint8_t has_min;
  double min;
  uint8_t has_max;
  double max;
  uint64_t cursor_after;
};

TEST(CmdRange, ParsesBoundsOfEachKind) {
  // "10..5" is accepted for kind 2 only; kinds 0 and 1 refuse it in FailureTable, which lets a
  // rotation range run past the wrap-around. "5..x" consumes the dots and ends with an open
  // maximum at 3. A plus sign isn't part of a number, so "1+" stops at 1.
  const RangeOk cases[] = {
      {"5", 0, 1, 5, 1, 5, 1},
      {"5..", 0, 1, 5, 0, 0, 3},
      {"..5", 0, 0, 0, 1, 5, 3},
      {"3..7", 0, 1, 3, 1, 7, 4},
      {"-2147483648", 0, 1, -2147483648.0, 1, -2147483648.0, 11},
      {"5..x", 0, 1, 5, 0, 0, 3},
      {"-3..-3", 0, 1, -3, 1, -3, 6},
      {"1.5", 1, 1, 1.5, 1, 1.5, 3},
      {".5..1.", 1, 1, 0.5, 1, 1.0, 6},
      {"0.1 rest", 1, 1, 0.1, 1, 0.1, 3},
      {"10..5", 2, 1, 10, 1, 5, 5},
      {"90..-90", 2, 1, 90, 1, -90, 7},
      // A float bound is the float nearest the text, widened exactly.
      {"0.1", 2, 1, double(0.1f), 1, double(0.1f), 3},
      {"1+", 0, 1, 1, 1, 1, 1},
  };
  for (const RangeOk& c : cases) {
    SCOPED_TRACE(c.input + " kind " + std::to_string(c.kind));
    ScopedArena a;
    reader::Reader r = reader::reader_new(a.a, u(a.a, c.input));
    cmd_range::Range out;
    exc::Exc err = exc::exc_none();
    ASSERT_TRUE(cmd_range::range_parse(r, c.kind, out, err)) << s(err.message);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.has_min, c.has_min);
    EXPECT_EQ(out.has_max, c.has_max);
    // Exact comparison is intended. For kind 2, "0.1" must equal the float widened to double,
    // which differs from the double 0.1 expected for kind 1.
    EXPECT_EQ(out.min, c.min);
    EXPECT_EQ(out.max, c.max);
    EXPECT_EQ(r.cursor, c.cursor_after);
  }
}

// start is where the reader is placed before parsing. Both cursors count from the beginning of the
// whole input, not from start.
struct Fail {
  std::string input;
  uint64_t start;
  int32_t kind;  // number kind, or unused for identifiers
  int32_t err_kind;
  std::string message;
  int64_t err_cursor;
  uint64_t cursor_after;
};

TEST(CmdRange, FailureTable) {
  // "1...2" is read as 1, then "..", then .2, so it fails because 1 is greater than 0.2. Digits,
  // dots and minus signs are gathered before conversion, hence "1-2" is reported whole as one bad
  // float. 2147483648 is one above the 32-bit maximum and is refused, not wrapped.
  const Fail cases[] = {
      {"..", 0, 1, 1, "Expected value or range of values", 0, 0},
      {"x ", 2, 0, 1, "Expected value or range of values", 2, 2},
      {"x abc", 2, 0, 1, "Expected value or range of values", 2, 2},
      {"1...2", 0, 1, 1, "Min cannot be bigger than max", 0, 0},
      {"10..5", 0, 0, 1, "Min cannot be bigger than max", 0, 0},
      {"10..5", 0, 1, 1, "Min cannot be bigger than max", 0, 0},
      {"1.5", 0, 0, 15, "Invalid integer '1.5'", 0, 0},
      {"-", 0, 0, 15, "Invalid integer '-'", 0, 0},
      {"-", 0, 1, 19, "Invalid double '-'", 0, 0},
      {"1-2", 0, 2, 21, "Invalid float '1-2'", 0, 0},
      {"2147483648", 0, 0, 15, "Invalid integer '2147483648'", 0, 0},
      // The error names the failing bound but points at the range start.
      {"a 3..4-", 2, 0, 15, "Invalid integer '4-'", 2, 2},
      {"a 1..2.5", 2, 0, 15, "Invalid integer '2.5'", 2, 2},
  };
  for (const Fail& c : cases) {
    SCOPED_TRACE(c.input + " kind " + std::to_string(c.kind));
    ScopedArena a;
    reader::Reader r = reader::reader_new(a.a, u(a.a, c.input));
    r.cursor = c.start;
    cmd_range::Range out;
    exc::Exc err = exc::exc_none();
    ASSERT_FALSE(cmd_range::range_parse(r, c.kind, out, err));
    EXPECT_EQ(err.kind, c.err_kind);
    EXPECT_EQ(s(err.message), c.message);
    EXPECT_EQ(s(err.input), c.input);
    EXPECT_EQ(err.cursor, c.err_cursor);
    // The reader is put back to the range's start even when the first bound was read successfully:
    // "a 3..4-" fails at the second bound and still returns to 2.
    EXPECT_EQ(r.cursor, c.cursor_after);
  }
}

// The fields are kind, has_min, has_max, min, max. In the first line the minimum is -5 but its
// flag is 0, so it must be ignored and the range isn't negative. A range without bounds isn't
// negative either.
TEST(CmdRange, NegativeTestLooksOnlyAtPresentBounds) {
  EXPECT_FALSE(cmd_range::range_negative(cmd_range::Range{1, 0, 1, -5.0, 3.0}));
  EXPECT_TRUE(cmd_range::range_negative(cmd_range::Range{1, 1, 0, -0.5, 0.0}));
  EXPECT_TRUE(cmd_range::range_negative(cmd_range::Range{0, 0, 1, 0.0, -1.0}));
  EXPECT_FALSE(cmd_range::range_negative(cmd_range::range_any(1)));
}

TEST(CmdRange, DescriptionByNumberKind) {
  struct Case {
    cmd_range::Range r;
    std::string text;
  };
  // Printing doesn't check the order of the bounds, so 3 and -7 come out as given. Kind 2 must be
  // formatted as a float: the widened 0.1f would show extra digits if printed as a double.
  const Case cases[] = {
      {{0, 1, 1, 3, -7}, "[Optional[3]..Optional[-7]]"},
      {{0, 0, 1, 0, 5}, "[Optional.empty..Optional[5]]"},
      {{1, 1, 0, 1e7, 0}, "[Optional[1.0E7]..Optional.empty]"},
      {{1, 1, 1, 0.5, 2}, "[Optional[0.5]..Optional[2.0]]"},
      {{2, 1, 1, double(0.1f), -90}, "[Optional[0.1]..Optional[-90.0]]"},
  };
  for (const Case& c : cases) {
    ScopedArena a;
    textbuf::Buf b;
    cmd_range::range_describe(a.a, b, c.r);
    EXPECT_EQ(std::string(textbuf::buf_view(b)), c.text);
    textbuf::buf_free(b);
  }
}

TEST(CmdId, NormalizesIdentifiers) {
  struct Case {
    std::string input;
    uint64_t start;
    std::string id;
    uint64_t cursor_after;
  };
  // A character that isn't allowed ends the identifier instead of failing it. "Stone" therefore
  // succeeds with an empty path and the cursor still at 0, and callers have to reject "minecraft:"
  // themselves, as the entity type option does. An empty namespace before the colon gets the
  // default one.
  const Case cases[] = {
      {"stone", 0, "minecraft:stone", 5},
      {":stone", 0, "minecraft:stone", 6},
      {"foo:bar/baz.q-1_", 0, "foo:bar/baz.q-1_", 16},
      {"story/root=true", 0, "minecraft:story/root", 10},
      {"Stone", 0, "minecraft:", 0},
      {"x ", 2, "minecraft:", 2},
      {"a:", 0, "a:", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ScopedArena a;
    reader::Reader r = reader::reader_new(a.a, u(a.a, c.input));
    r.cursor = c.start;
    argtype::Value v{};
    exc::Exc err = exc::exc_none();
    ASSERT_TRUE(cmd_id::parse_identifier(r, v, err)) << s(err.message);
    EXPECT_EQ(v.tag, argtype::kTagGame);
    EXPECT_EQ(s(v.text), c.id);
    EXPECT_EQ(r.cursor, c.cursor_after);
  }
}

TEST(CmdId, RefusesBadNamespaceOrPath) {
  // Each input breaks a different rule: a second colon inside the path, a slash inside the
  // namespace, and a doubled colon met from a starting point of 2.
  for (std::string input : {"a:b:c", "foo/bar:baz", "x a::b"}) {
    SCOPED_TRACE(input);
    ScopedArena a;
    reader::Reader r = reader::reader_new(a.a, u(a.a, input));
    uint64_t start = input[0] == 'x' ? 2 : 0;
    r.cursor = start;
    argtype::Value v{};
    exc::Exc err = exc::exc_none();
    ASSERT_FALSE(cmd_id::parse_identifier(r, v, err));
    EXPECT_EQ(err.kind, 1);
    EXPECT_EQ(s(err.message), "Invalid ID");
    EXPECT_EQ(err.cursor, int64_t(start));
    EXPECT_EQ(r.cursor, start);
  }
}

TEST(CmdFail, RecordsAndKeywords) {
  ScopedArena a;
  reader::Reader r = reader::reader_new(a.a, u(a.a, "time set"));
  r.cursor = 5;
  exc::Exc e = exc::exc_none();
  // fail_str takes the position from the reader, 5 here, and decodes its UTF-8 bytes, so the two
  // bytes c3 a9 become a single character in the message.
  cmd_fail::fail_str(r, e, "Bad \xc3\xa9");
  EXPECT_EQ(e.kind, 1);
  EXPECT_EQ(s(e.message), "Bad \xc3\xa9");
  EXPECT_EQ(s(e.input), "time set");
  EXPECT_EQ(e.cursor, 5);
  // The explicit position wins over the reader's, which is still at 5.
  cmd_fail::fail_at(r, e, u(a.a, "m"), 2);
  EXPECT_EQ(e.cursor, 2);
  // The error still holds the input and position of the previous call, so this shows that
  // fail_bare clears both and doesn't merely leave them unset.
  cmd_fail::fail_bare(e, u(a.a, "x"));
  EXPECT_EQ(e.cursor, -1);
  EXPECT_EQ(e.input.len, 0u);

  EXPECT_TRUE(cmd_fail::is_ascii_eq(u(a.a, "creative"), "creative"));
  EXPECT_FALSE(cmd_fail::is_ascii_eq(u(a.a, "Creative"), "creative"));
  // The text is a proper prefix of the keyword; lengths must agree as well as characters.
  EXPECT_FALSE(cmd_fail::is_ascii_eq(u(a.a, "creativ"), "creative"));
  // U+0163 must not match the byte 0x63 after truncation.
  EXPECT_FALSE(cmd_fail::is_ascii_eq(cmdtest::units(a.a, {0x0163}), "c"));
  EXPECT_TRUE(cmd_fail::text_has_prefix(u(a.a, "minecraft:cow"), "minecraft:"));
  // A text shorter than the prefix must give false, without comparing past its end.
  EXPECT_FALSE(cmd_fail::text_has_prefix(u(a.a, "mine"), "minecraft:"));
}

}  // namespace
