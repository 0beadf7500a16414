// Error messages and the context line around the cursor.
#include "command/exc.h"

#include <gtest/gtest.h>

#include "tests/command/u16_support.h"

using cmdtest::ScopedArena;
using cmdtest::u;

namespace {

// Builds error records with the built-in and custom constructors and checks the text they render:
// the bare template, the context snippet that ends at the cursor, and the full message that joins
// both with a position. Every string lives in the test's ScopedArena, so the views are read while
// that arena is still in scope. A record with cursor -1 has no position, and its full message is
// the bare text.
TEST(Exc, BuiltinTemplates) {
  struct Case {
    int32_t kind;
    // For the range kinds a is the value found and b the limit, although the text prints b first.
    const char* a;
    const char* b;
    const char* want;
  };
  const Case cases[] = {
      {2, "-1.0", "0.0", "Double must not be less than 0.0, found -1.0"},
      {5, "2.0", "1.5", "Float must not be more than 1.5, found 2.0"},
      {6, "-5", "0", "Integer must not be less than 0, found -5"},
      {9, "11", "10", "Long must not be more than 10, found 11"},
      {10, "time", "", "Expected literal time"},
      {11, "x", "y", "Expected quote to start a string"},
      {13, "x", "", "Invalid escape sequence 'x' in quoted string"},
      {14, "TRUE", "", "Invalid bool, expected true or false but found 'TRUE'"},
      {24, "]", "", "Expected ']'"},
      {25, "", "", "Unknown command"},
      {27, "", "", "Expected whitespace to end one argument, but found trailing data"},
      {28, "boom", "", "Could not parse command: boom"},
      {0, "a", "b", ""},
      {1, "a", "b", ""},
      {29, "a", "b", ""},
      {-3, "a", "b", ""},
  };
  for (const auto& c : cases) {
    ScopedArena s;
    text::U16 m = exc::builtin_text(s.a, c.kind, u(s.a, c.a), u(s.a, c.b));
    EXPECT_EQ(cmdtest::s(m), c.want) << "kind " << c.kind;
  }
}

// With cursor 11 the snippet holds units 1 to 10, "ay hello w", and the dots mark the dropped "s".
// Cursor 10 still fits whole, and 99 is cut back to the input length of 15.
TEST(Exc, ContextShowsAtMostTenUnitsBeforeTheCursor) {
  struct Case {
    int64_t cursor;
    const char* want;
  };
  const Case cases[] = {
      {15, "...ello world<--[HERE]"},
      {3, "say<--[HERE]"},
      {10, "say hello <--[HERE]"},
      {11, "...ay hello w<--[HERE]"},
      {99, "...ello world<--[HERE]"},
      {0, "<--[HERE]"},
  };
  for (const auto& c : cases) {
    ScopedArena s;
    exc::Exc e = exc::exc_builtin(s.a, exc::kUnknownCommand, u(s.a, "say hello world"), c.cursor,
                                  text::u16_empty(), text::u16_empty());
    text::U16 ctx{};
    ASSERT_TRUE(exc::exc_context(s.a, e, ctx));
    EXPECT_EQ(cmdtest::s(ctx), c.want) << c.cursor;
  }
}

TEST(Exc, FullMessageAndRecordsWithoutPosition) {
  ScopedArena s;
  exc::Exc e = exc::exc_builtin(s.a, exc::kExpectedInt, u(s.a, "tp x"), 4, text::u16_empty(), text::u16_empty());
  EXPECT_EQ(cmdtest::s(exc::exc_message(s.a, e)), "Expected integer at position 4: tp x<--[HERE]");
  exc::Exc c = exc::exc_custom(s.a, "No player was found");
  EXPECT_EQ(c.kind, exc::kCustom);
  EXPECT_EQ(c.cursor, -1);
  // A failed exc_context must leave the output view as it was.
  text::U16 untouched = u(s.a, "keep");
  EXPECT_FALSE(exc::exc_context(s.a, c, untouched));
  EXPECT_EQ(cmdtest::s(untouched), "keep");
  EXPECT_EQ(cmdtest::s(exc::exc_message(s.a, c)), "No player was found");
  exc::Exc n = exc::exc_none();
  EXPECT_EQ(n.kind, 0);
  EXPECT_EQ(n.cursor, -1);
  EXPECT_EQ(n.message.len, 0u);
  // The unit at the cursor is not shown: cursor 2 in "abc" gives "ab".
  exc::Exc cc = exc::exc_custom_ctx(s.a, "bad", u(s.a, "abc"), 2);
  EXPECT_EQ(cmdtest::s(exc::exc_message(s.a, cc)), "bad at position 2: ab<--[HERE]");
}

}  // namespace
