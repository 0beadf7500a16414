// Argument types: parsing with bounds, values, and the built-in suggestions.
#include "command/argtype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/casing.h"
#include "command/suggest.h"
#include "tests/command/u16_support.h"

using cmdtest::ScopedArena;
using cmdtest::u;

namespace {

// Exercises parsing of command arguments, the text form of parsed values and suggestions. Input is
// converted to UTF-16 in a ScopedArena and wrapped in a Reader; at_parse then fills either a Value
// or an Exc, and the tests also check where the cursor ends. Custom kinds are answered by stubs
// that at_parse and at_suggest reach through ArgHooks, and these record their calls in a HookLog
// passed as env. Tests of built-in types pass these null hooks, since no callback is needed there.
const argtype::ArgHooks kNoHooks{nullptr, nullptr, nullptr};

struct ParseCase {
  const char* name;
  argtype::ArgType type;
  std::string input;
  bool ok;
  std::string text;  // value_text on success, the message on failure
  uint64_t cursor;   // reader cursor afterwards
  // Compared only when ok is false; the successful rows just hold -1.
  int64_t error_cursor;
};

TEST(ArgType, ParseTable) {
  // Bounds are inclusive, so 10 passes with a maximum of 10. A value out of bounds puts the cursor
  // back to where the argument began, but an unclosed quote leaves it at the end of the input, 4
  // for "'a b". Numbers in messages are written the way Java prints them: 2 as 2.0 and 12345678 as
  // 1.2345678E7.
  const ParseCase cases[] = {
      {"int below", argtype::at_int(0, 100), "-5", false, "Integer must not be less than 0, found -5", 0, 0},
      {"int above", argtype::at_int(INT32_MIN, 10), "11", false, "Integer must not be more than 10, found 11", 0, 0},
      {"int at max", argtype::at_int(INT32_MIN, 10), "10 x", true, "10", 2, -1},
      {"int reader error", argtype::at_int(0, 10), "x", false, "Expected integer", 0, 0},
      {"long below", argtype::at_long(-3, 3), "-4", false, "Long must not be less than -3, found -4", 0, 0},
      {"long ok", argtype::at_long(INT64_MIN, INT64_MAX), "-9223372036854775808", true, "-9223372036854775808", 20,
       -1},
      {"float above", argtype::at_float(-1e30f, 1.5f), "2", false, "Float must not be more than 1.5, found 2.0", 0, 0},
      {"float below", argtype::at_float(0.1f, 1.5f), "0.05", false, "Float must not be less than 0.1, found 0.05", 0,
       0},
      {"double below", argtype::at_double(0.0, 1e300), "-0.5", false, "Double must not be less than 0.0, found -0.5",
       0, 0},
      {"double above", argtype::at_double(0.0, 1e7), "12345678", false,
       "Double must not be more than 1.0E7, found 1.2345678E7", 0, 0},
      {"double ok", argtype::at_double(-1e9, 1e9), "1.25", true, "1.25", 4, -1},
      {"bool", argtype::at_bool(), "false", true, "false", 5, -1},
      {"bool bad", argtype::at_bool(), "yes", false, "Invalid bool, expected true or false but found 'yes'", 0, 0},
      {"word stops at colon", argtype::at_word(), "a:b", true, "a", 1, -1},
      {"word empty", argtype::at_word(), "@p", true, "", 0, -1},
      {"string quoted", argtype::at_string(), "\"a b\" c", true, "a b", 5, -1},
      {"string unclosed", argtype::at_string(), "'a b", false, "Unclosed quoted string", 4, 4},
      {"greedy", argtype::at_greedy(), "hello world", true, "hello world", 11, -1},
  };
  for (const auto& c : cases) {
    ScopedArena s;
    reader::Reader r = reader::reader_new(s.a, u(s.a, c.input));
    argtype::Value v{};
    exc::Exc e = exc::exc_none();
    bool ok = argtype::at_parse(c.type, r, v, e, kNoHooks);
    ASSERT_EQ(ok, c.ok) << c.name;
    // One column serves both outcomes, since a row has either a value or a message.
    EXPECT_EQ(cmdtest::s(ok ? argtype::value_text(s.a, v) : e.message), c.text) << c.name;
    EXPECT_EQ(r.cursor, c.cursor) << c.name;
    if (!ok) {
      EXPECT_EQ(e.cursor, c.error_cursor) << c.name;
    }
  }
}

TEST(ArgType, BoundFailureRestoresCursorMidInput) {
  ScopedArena s;
  reader::Reader r = reader::reader_new(s.a, u(s.a, "tp 500"));
  // Starting after "tp " separates going back to the start of the argument, 3, from going back to
  // the start of the input, 0. The error still carries the whole input.
  r.cursor = 3;
  argtype::Value v{};
  exc::Exc e = exc::exc_none();
  ASSERT_FALSE(argtype::at_parse(argtype::at_int(0, 100), r, v, e, kNoHooks));
  EXPECT_EQ(r.cursor, 3u);
  EXPECT_EQ(e.cursor, 3);
  EXPECT_EQ(e.kind, exc::kIntegerTooHigh);
  EXPECT_EQ(cmdtest::s(e.input), "tp 500");
}

TEST(ArgType, ValuesKeepTheirTypes) {
  ScopedArena s;
  reader::Reader r = reader::reader_new(s.a, u(s.a, "0.1"));
  argtype::Value v{};
  exc::Exc e = exc::exc_none();
  ASSERT_TRUE(argtype::at_parse(argtype::at_float(-1.0f, 1.0f), r, v, e, kNoHooks));
  EXPECT_EQ(v.tag, argtype::kTagFloat);
  // The float is widened to double without being parsed again, and 0.1f widened is not the double
  // 0.1. The text is still "0.1" because the tag makes it print as a float.
  EXPECT_EQ(v.real, double(0.1f));
  EXPECT_NE(v.real, 0.1);
  EXPECT_EQ(cmdtest::s(argtype::value_text(s.a, v)), "0.1");
  argtype::Value g{argtype::kTagGame, -42, 0.0, {}};
  EXPECT_EQ(cmdtest::s(argtype::value_text(s.a, g)), "-42");
  // A bool value lives in the integer field, and 7 must print as true just as 1 would.
  argtype::Value b{argtype::kTagBool, 7, 0.0, {}};
  EXPECT_EQ(cmdtest::s(argtype::value_text(s.a, b)), "true");
}

// Collects the ids given to the two stubs, which get a pointer to it as their env.
struct HookLog {
  std::vector<int32_t> parsed_ids;
  std::vector<int32_t> suggested_ids;
};

// Moves the cursor by a fixed two units and returns ten times the id, so the caller can tell that
// the id arrived and the value came back: 12 gives 120.
bool stub_parse(void* env, int32_t id, reader::Reader& r, argtype::Value& out, exc::Exc&) {
  static_cast<HookLog*>(env)->parsed_ids.push_back(id);
  r.cursor += 2;
  out = argtype::Value{argtype::kTagGame, id * 10, 0.0, {}};
  return true;
}

void stub_suggest(void* env, int32_t id, suggest::Builder& b) {
  static_cast<HookLog*>(env)->suggested_ids.push_back(id);
  // The text is made in the builder's own arena, so it lasts as long as the other data there.
  suggest::sb_suggest(b, u(*b.arena, "zz"));
}

TEST(ArgType, CustomKindsGoThroughTheHooks) {
  ScopedArena s;
  HookLog log;
  argtype::ArgHooks hooks{&log, stub_parse, stub_suggest};
  reader::Reader r = reader::reader_new(s.a, u(s.a, "@s rest"));
  argtype::Value v{};
  exc::Exc e = exc::exc_none();
  ASSERT_TRUE(argtype::at_parse(argtype::at_custom(12), r, v, e, hooks));
  EXPECT_EQ(v.integer, 120);
  EXPECT_EQ(r.cursor, 2u);
  // Kinds outside 1..9 parse through the hook too, but only 9 suggests.
  ASSERT_TRUE(argtype::at_parse(argtype::at_blank(42), r, v, e, hooks));
  // The blank kind reaches the parse hook with id 0, not with the 42 it was made from.
  EXPECT_EQ(log.parsed_ids, (std::vector<int32_t>{12, 0}));
  suggest::Builder b;
  text::U16 in = u(s.a, "");
  suggest::sb_new(b, s.a, in, in, 0);
  // Of the three calls only the custom one gets to the hook, which is why one id is logged and the
  // list holds one entry.
  argtype::at_suggest(argtype::at_blank(42), b, hooks);
  argtype::at_suggest(argtype::at_custom(5), b, hooks);
  argtype::at_suggest(argtype::at_int(0, 1), b, hooks);
  EXPECT_EQ(log.suggested_ids, (std::vector<int32_t>{5}));
  EXPECT_EQ(b.list.len, 1u);
}

TEST(ArgType, BoolSuggestionsFollowTheLowerCasedPrefix) {
  struct Case {
    const char* typed;
    std::vector<std::string> want;
  };
  const Case cases[] = {{"", {"true", "false"}}, {"f", {"false"}}, {"T", {"true"}}, {"x", {}}, {"FAL", {"false"}}};
  for (const auto& c : cases) {
    ScopedArena s;
    text::U16 in = u(s.a, c.typed);
    text::U16 lower = casing::u16_lower(s.a, in);
    suggest::Builder b;
    // The builder gets the text both as typed and lower-cased. Matching uses the second, so "T"
    // still finds "true".
    suggest::sb_new(b, s.a, in, lower, 0);
    argtype::at_suggest(argtype::at_bool(), b, kNoHooks);
    std::vector<std::string> got;
    for (uint64_t i = 0; i < b.list.len; i++) got.push_back(cmdtest::s(b.list.data[i].text));
    EXPECT_EQ(got, c.want) << c.typed;
  }
}

}  // namespace
