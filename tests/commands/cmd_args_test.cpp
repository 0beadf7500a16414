// Game argument parsers as tables: what each input text yields (or the
// error, with where it points) for coordinates, rotations, times and game
// modes; Spec binding; the float-to-int rounding; the description texts of
// parsed values, through the argument hook of a loaded tree.
#include "commands/cmd_args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "command/text.h"
#include "commands/cmd_tree.h"
#include "data/embedded_v763.h"

namespace {

using Parser = bool (*)(reader::Reader&, argtype::Value&, exc::Exc&);

// Feeds input texts to the game argument parsers and compares a printed form of the value, or the
// error message, along with the cursor. The ArgsTest cases call a parser directly on a reader over
// the input. The later tests load a JSON tree, bind its specs and go through args_hook, which
// picks the parser by a spec's id; a tree must be created, loaded and bound, in that order, before
// the hook is used. Parsed texts and messages live in an arena that is freed last.
struct Outcome {
  bool ok;
  std::string text;  // the coordinates described, or the error message
  int64_t cursor;    // the reader's cursor after success, the error's cursor after failure
};

std::string describe(const cmd_args::Coords& c) {
  auto one = [](const cmd_args::Coord& k) {
    char buf[64];
    // %g drops trailing zeros, so 1.0 prints as "1" and the expected texts stay short.
    std::snprintf(buf, sizeof buf, "%s%g", k.relative ? "~" : "", k.value);
    return std::string(buf);
  };
  // Local coordinates get a single "^" for the whole triple, while "~" is printed for each
  // relative axis. "^ ^ ^2" therefore reads "^0 0 2".
  return std::string(c.local ? "^" : "") + one(c.x) + " " + one(c.y) + " " + one(c.z);
}

class ArgsTest : public ::testing::Test {
 protected:
  // Runs after the test body. The outcomes hold std::string copies, so none of them refers to the
  // arena.
  ~ArgsTest() override { bmem::arena_free(a_); }

  // Set coords to false for parsers whose value is not a coordinate triple, since coords_of would
  // otherwise be applied to it.
  Outcome run(Parser p, std::string_view input, bool coords = true) {
    reader::Reader r = reader::reader_new(a_, text::u16_from_str(a_, input));
    argtype::Value v{};
    exc::Exc e = exc::exc_none();
    // On failure the cursor is taken from the error, not from the reader: it is where the error
    // points, and -1 for an error without a position.
    if (!p(r, v, e)) return {false, std::string(text::u16_to_str(a_, e.message)), e.cursor};
    EXPECT_EQ(v.tag, argtype::kTagGame);
    // Number and text are joined without a gap: "creative" gives "1creative", and a time, which
    // has no text, gives just its ticks.
    if (!coords) return {true, std::to_string(v.integer) + std::string(text::u16_to_str(a_, v.text)),
                         static_cast<int64_t>(r.cursor)};
    return {true, describe(cmd_args::coords_of(v)), static_cast<int64_t>(r.cursor)};
  }

  bmem::Arena a_{};
};

constexpr const char* kMixed = "Cannot mix world & local coordinates (everything must either use ^ or not)";

// Serves the time and game mode table too, where the wanted text is a number and a name instead of
// coordinates.
struct CoordCase {
  Parser parser;
  const char* input;
  Outcome want;
};

// The two-number forms fill an axis the input does not give with "~0". Vec2 and column positions
// take x and z and leave y relative. A rotation stores its second number in x and its first in y,
// so "90 45" gives x 45, y 90 and a relative z.
TEST_F(ArgsTest, Coordinates) {
  // In vec3 and vec2 an absolute x or z without a decimal point is moved to the block centre: "1"
  // gives 1.5 and "-7" gives -6.5, while "1.0" stays 1 and y is not moved. Block and column
  // positions stay whole. In "1  2 3" the second space stands where y should begin, so y reads as
  // 0, z takes the "2", and the cursor stops at 4 with " 3" unread. Too few coordinates put the
  // error back at the start, 0.
  const CoordCase cases[] = {
      {cmd_args::parse_vec3, "1 2 3", {true, "1.5 2 3.5", 5}},
      {cmd_args::parse_vec3, "1.0 2 3.0", {true, "1 2 3", 9}},
      {cmd_args::parse_vec3, "~ ~1 ~-0.5", {true, "~0 ~1 ~-0.5", 10}},
      {cmd_args::parse_vec3, "-7 0 -0", {true, "-6.5 0 0.5", 7}},
      {cmd_args::parse_vec3, "^ ^ ^2", {true, "^0 0 2", 6}},
      {cmd_args::parse_vec3, "^1 2 3", {false, kMixed, 0}},
      {cmd_args::parse_vec3, "1 ^ 3", {false, kMixed, 2}},
      {cmd_args::parse_vec3, "1 2", {false, "Incomplete (expected 3 coordinates)", 0}},
      {cmd_args::parse_vec3, "1 2 ", {false, "Expected a coordinate", 4}},
      {cmd_args::parse_vec3, "", {false, "Expected a coordinate", 0}},
      {cmd_args::parse_vec3, "1  2 3", {true, "1.5 0 2.5", 4}},
      {cmd_args::parse_vec3, "1 x 3", {false, "Expected double", 2}},
      {cmd_args::parse_block_pos, "1 2 3", {true, "1 2 3", 5}},
      {cmd_args::parse_block_pos, "1.5 2 3", {false, "Invalid integer '1.5'", 0}},
      {cmd_args::parse_block_pos, "~1.5 2 3", {true, "~1.5 2 3", 8}},
      {cmd_args::parse_block_pos, "1 2", {false, "Incomplete (expected 3 coordinates)", 0}},
      {cmd_args::parse_block_pos, "", {false, "Expected a block position", 0}},
      {cmd_args::parse_vec2, "1 2", {true, "1.5 ~0 2.5", 3}},
      {cmd_args::parse_vec2, "", {false, "Incomplete (expected 2 coordinates)", 0}},
      {cmd_args::parse_vec2, "^ ^", {false, kMixed, 0}},
      {cmd_args::parse_column_pos, "1 -2", {true, "1 ~0 -2", 4}},
      {cmd_args::parse_rotation, "90 45", {true, "45 90 ~0", 5}},
      {cmd_args::parse_rotation, "~10 -5.5", {true, "-5.5 ~10 ~0", 8}},
      {cmd_args::parse_rotation, "90", {false, "Incomplete (expected 2 coordinates)", 0}},
  };
  for (const CoordCase& c : cases) {
    Outcome got = run(c.parser, c.input);
    EXPECT_EQ(got.ok, c.want.ok) << c.input;
    EXPECT_EQ(got.text, c.want.text) << c.input;
    EXPECT_EQ(got.cursor, c.want.cursor) << c.input;
  }
}

// Parser is a plain function pointer and cannot carry extra arguments, so this wrapper fixes a
// minimum of 0 and the quirk that reports range and unit errors without a position.
bool time_min0(reader::Reader& r, argtype::Value& v, exc::Exc& e) {
  return cmd_args::parse_time(r, 0, cmd_tree::kQuirkTimeNoPos, v, e);
}
// The same parser without the quirk. The table gives both wrappers "-1" and "1x" to show the
// difference: the error cursor is 2 instead of -1, and the message for a value below the minimum
// has other words.
bool time_min0_positioned(reader::Reader& r, argtype::Value& v, exc::Exc& e) {
  return cmd_args::parse_time(r, 0, 0, v, e);
}

TEST_F(ArgsTest, TimesAndGameModes) {
  // A "d" multiplies by 24000, an "s" by 20, and "t" or no unit by 1, so "0.5s" is 10 ticks. The
  // minimum is checked after rounding: "-0.5" becomes 0 and passes, "-1" fails. "99999999d" is
  // held at the largest 32-bit value. The unit is read as a whole word, so "1dd" is refused. Game
  // mode names are case-sensitive, and an unknown one leaves the error behind the word.
  const CoordCase cases[] = {
      {time_min0, "1d", {true, "24000", 2}},
      {time_min0, "0.5s", {true, "10", 4}},
      {time_min0, "0.1d", {true, "2400", 4}},
      {time_min0, "3t", {true, "3", 2}},
      {time_min0, "3", {true, "3", 1}},
      {time_min0, "-0.5", {true, "0", 4}},
      {time_min0, "99999999d", {true, "2147483647", 9}},
      {time_min0, "-1", {false, "Tick count must not be less than 0, found -1", -1}},
      {time_min0, "1x", {false, "Invalid unit", -1}},
      {time_min0, "1dd", {false, "Invalid unit", -1}},
      {time_min0, "d", {false, "Expected float", 0}},
      {time_min0_positioned, "-1", {false, "The tick count must not be less than 0: found -1", 2}},
      {time_min0_positioned, "1x", {false, "Invalid unit", 2}},
      {cmd_args::parse_gamemode, "creative", {true, "1creative", 8}},
      {cmd_args::parse_gamemode, "spectator x", {true, "3spectator", 9}},
      {cmd_args::parse_gamemode, "Creative", {false, "Unknown game mode: Creative", 8}},
      {cmd_args::parse_gamemode, "", {false, "Unknown game mode: ", 0}},
  };
  for (const CoordCase& c : cases) {
    Outcome got = run(c.parser, c.input, false);
    EXPECT_EQ(got.ok, c.want.ok) << c.input;
    EXPECT_EQ(got.text, c.want.text) << c.input;
    EXPECT_EQ(got.cursor, c.want.cursor) << c.input;
  }
}

TEST_F(ArgsTest, IntRanges) {
  struct Case {
    const char* input;
    bool ok;
    cmd_args::IntRange want;
  };
  // The wanted values are has_min, min, has_max, max. A single number sets both bounds, as "7"
  // shows, and an absent bound is stored as 0 with its flag off. At least one bound is needed, so
  // ".." fails.
  const Case cases[] = {
      {"1..5", true, {1, 1, 1, 5}}, {"..-3", true, {0, 0, 1, -3}}, {"7", true, {1, 7, 1, 7}},
      {"2..", true, {1, 2, 0, 0}},  {"..", false, {}},             {"1.5", false, {}},
  };
  for (const Case& c : cases) {
    reader::Reader r = reader::reader_new(a_, text::u16_from_str(a_, c.input));
    argtype::Value v{};
    exc::Exc e = exc::exc_none();
    ASSERT_EQ(cmd_args::parse_int_range(r, v, e), c.ok) << c.input;
    // A failed parse leaves no range to look at, so the pointer below must not be followed.
    if (!c.ok) continue;
    // The value's integer field carries the address of the parsed range, not a number.
    const auto& got = *reinterpret_cast<const cmd_args::IntRange*>(v.integer);
    EXPECT_EQ(got.has_min, c.want.has_min) << c.input;
    EXPECT_EQ(got.min, c.want.min) << c.input;
    EXPECT_EQ(got.has_max, c.want.has_max) << c.input;
    EXPECT_EQ(got.max, c.want.max) << c.input;
  }
}

TEST(CmdArgs, RoundingAndBinding) {
  // Rounding is floor(x + 0.5), so halves go up: 0.5 gives 1 and -0.5 gives 0. NaN gives 0, and
  // values beyond 32 bits are held at the nearest limit, infinity included.
  const std::pair<float, int64_t> rounds[] = {{0.5f, 1},   {-0.5f, 0},          {-0.6f, -1},
                                              {2.49f, 2},  {NAN, 0},            {1e10f, 2147483647},
                                              {-1e10f, -2147483648LL}, {INFINITY, 2147483647}};
  for (const auto& [f, v] : rounds) EXPECT_EQ(cmd_args::java_round(f), v) << f;

  // The minimum is found only at the very start of the text and ends at the semicolon. "a=1;min=5"
  // and a bare "min" both give 0.
  const std::pair<const char*, int64_t> mins[] = {{"min=0", 0}, {"min=-12;x=1", -12}, {"min=7", 7},
                                                  {"a=1;min=5", 0}, {"min", 0}, {"max=5", 0}};
  for (const auto& [t, v] : mins) EXPECT_EQ(cmd_args::props_min(t), v) << t;

  bmem::Arena a{};
  cmd_tree::Tree t;
  cmd_tree::tree_new(t, a);
  ASSERT_TRUE(cmd_tree::tree_load(t, R"({"type":"root","children":{
      "a":{"type":"argument","parser":"minecraft:entity","properties":{"type":"players","amount":"single"}},
      "b":{"type":"argument","parser":"minecraft:time","properties":{"min":20}},
      "c":{"type":"argument","parser":"minecraft:entity_anchor"},
      "d":{"type":"argument","parser":"minecraft:game_profile"}}})"));
  // Binding turns the parser names and properties of the loaded specs into the kind and aux fields
  // checked below.
  cmd_args::args_bind(t);
  // Specs are stored in the order of the JSON children, so index 0 is "a" and index 3 is "d".
  EXPECT_EQ(t.specs.data[0].kind, cmd_args::kEntity);
  EXPECT_EQ(t.specs.data[0].aux, 3);
  EXPECT_EQ(t.specs.data[1].kind, cmd_args::kTime);
  // For a time, aux holds the minimum from the properties.
  EXPECT_EQ(t.specs.data[1].aux, 20);
  EXPECT_EQ(t.specs.data[2].kind, cmd_args::kUnsupported);
  EXPECT_EQ(t.specs.data[3].kind, cmd_args::kGameProfile);
  EXPECT_EQ(t.specs.data[3].aux, 0);

  reader::Reader r = reader::reader_new(a, text::u16_from_str(a, "anything"));
  argtype::Value v{};
  exc::Exc e = exc::exc_none();
  // Ids count from 1, so id 3 is specs.data[2], the unsupported "c". The tree still loads with
  // such an argument; the failure comes when it is parsed, with the error at 0.
  EXPECT_FALSE(cmd_args::args_hook(&t, 3, r, v, e));
  EXPECT_EQ(text::u16_to_str(a, e.message), "Unsupported argument type");
  EXPECT_EQ(e.cursor, 0);
  // Freed after the last check because the error message compared above is a view into this arena.
  bmem::arena_free(a);
}

// One argument per game parser, each read by the argument hook and described.
TEST(CmdArgs, DescriptionTexts) {
  bmem::Arena a{};
  cmd_tree::Tree t;
  cmd_tree::tree_new(t, a);
  ASSERT_TRUE(cmd_tree::tree_load(t, R"({"type":"root","children":{
      "vec3":{"type":"argument","parser":"minecraft:vec3"},
      "block_pos":{"type":"argument","parser":"minecraft:block_pos"},
      "vec2":{"type":"argument","parser":"minecraft:vec2"},
      "column_pos":{"type":"argument","parser":"minecraft:column_pos"},
      "rotation":{"type":"argument","parser":"minecraft:rotation"},
      "gamemode":{"type":"argument","parser":"minecraft:gamemode"},
      "time":{"type":"argument","parser":"minecraft:time","properties":{"min":0}},
      "id":{"type":"argument","parser":"minecraft:resource_location"},
      "range":{"type":"argument","parser":"minecraft:int_range"},
      "message":{"type":"argument","parser":"minecraft:message"},
      "entity":{"type":"argument","parser":"minecraft:entity","properties":{"type":"entities","amount":"single"}},
      "profile":{"type":"argument","parser":"minecraft:game_profile"}}})"));
  cmd_args::args_bind(t);
  t.entity_types = embedded_v763::entity_types();
  // Sets the same quirk bits on each spec; the expected texts below are for this setting.
  for (uint64_t i = 0; i < t.specs.len; ++i) t.specs.data[i].quirks = 3;
  // Printed both for a bare "~" and for an axis the input does not give, such as y in a vec2 or z
  // in a rotation.
  const std::string world_origin = "WorldCoordinate[relative=true, value=0.0]";
  // The stretch of fields that print alike for "@s" and "@a". The fields that differ stand before
  // or after it, in the alphabetical order of the full description.
  const std::string sel_tail =
      "deltaX=null deltaY=null deltaZ=null distance=null entityUUID=null hasAdvancements=false "
      "hasGamemodeEquals=false hasGamemodeNotEquals=false hasNameEquals=false hasNameNotEquals=false hasScores=false "
      "hasTeamEquals=false hasTeamNotEquals=false ";
  struct Case {
    int32_t custom_id;  // index of the parser's cmd_tree::Spec, in the order above
    const char* input;
    std::string text;
  };
  // Doubles print as in Java: 12345678 is centred to 12345678.5 and shown as 1.23456785E7, and
  // 0.0001 as 1.0E-4. A message takes the rest of the input, even when it is empty, while a
  // profile name ends at the first space. "@s" is limited to one result and may be any entity;
  // "@a" has no practical limit and is restricted to players.
  const Case cases[] = {
      {1, "1 2 3",
       "WorldCoordinates[x=WorldCoordinate[relative=false, value=1.5], y=WorldCoordinate[relative=false, value=2.0], "
       "z=WorldCoordinate[relative=false, value=3.5]]"},
      {1, "~ ~1 ~-0.5",
       "WorldCoordinates[x=" + world_origin + ", y=WorldCoordinate[relative=true, value=1.0], "
       "z=WorldCoordinate[relative=true, value=-0.5]]"},
      {1, "12345678 0.0001 -0",
       "WorldCoordinates[x=WorldCoordinate[relative=false, value=1.23456785E7], "
       "y=WorldCoordinate[relative=false, value=1.0E-4], z=WorldCoordinate[relative=false, value=0.5]]"},
      {1, "^ ^-1 ^2.5", "LocalCoordinates[left=0.0, up=-1.0, forwards=2.5]"},
      {2, "1 -2 3",
       "WorldCoordinates[x=WorldCoordinate[relative=false, value=1.0], y=WorldCoordinate[relative=false, value=-2.0], "
       "z=WorldCoordinate[relative=false, value=3.0]]"},
      {3, "1 2",
       "WorldCoordinates[x=WorldCoordinate[relative=false, value=1.5], y=" + world_origin +
           ", z=WorldCoordinate[relative=false, value=2.5]]"},
      {4, "3 ~-4",
       "WorldCoordinates[x=WorldCoordinate[relative=false, value=3.0], y=" + world_origin +
           ", z=WorldCoordinate[relative=true, value=-4.0]]"},
      {5, "90 45",
       "WorldCoordinates[x=WorldCoordinate[relative=false, value=45.0], y=WorldCoordinate[relative=false, "
       "value=90.0], z=" + world_origin + "]"},
      {6, "adventure", "adventure"},
      {7, "1d", "24000"},
      {8, "stone", "minecraft:stone"},
      {9, "..5", "min=Optional.empty max=Optional[5]"},
      {9, "-3", "min=Optional[-3] max=Optional[-3]"},
      {9, "2..", "min=Optional[2] max=Optional.empty"},
      {10, "hi @a there", "text=hi @a there"},
      {10, "", "text="},
      {11, "@s",
       "currentEntity=true " + sel_tail +
           "includesEntities=true isLimited=false isSorted=false level=null maxResults=1 order=ARBITRARY "
           "playerName=null predicates=0 rotX=null rotY=null type=null typeInverse=false usesSelectors=true "
           "worldLimited=false x=null y=null z=null"},
      {12, "Bob the builder", "name Bob"},
      {12, "@a",
       "selector currentEntity=false " + sel_tail +
           "includesEntities=false isLimited=false isSorted=false level=null maxResults=2147483647 order=ARBITRARY "
           "playerName=null predicates=0 rotX=null rotY=null type=minecraft:player typeInverse=false "
           "usesSelectors=true worldLimited=false x=null y=null z=null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    reader::Reader r = reader::reader_new(a, text::u16_from_str(a, c.input));
    argtype::Value v{};
    exc::Exc e = exc::exc_none();
    // Stops the test here on failure, since there would be no parsed value to describe, and prints
    // the parser's own message.
    ASSERT_TRUE(cmd_args::args_hook(&t, c.custom_id, r, v, e)) << text::u16_to_str(a, e.message);
    textbuf::Buf b;
    // The kind tells args_describe how to read the value, so it must come from the same spec id
    // that parsed it.
    cmd_args::args_describe(a, cmd_tree::tree_spec(t, c.custom_id).kind, v, b);
    EXPECT_EQ(std::string(textbuf::buf_view(b)), c.text);
    // The buffer is released separately from the arena, once for each case, after its view has
    // been copied into a string.
    textbuf::buf_free(b);
  }
  textbuf::Buf b;
  cmd_args::args_describe(a, cmd_args::kUnsupported, argtype::Value{}, b);
  EXPECT_EQ(b.len, 0u);  // no value to describe
  bmem::arena_free(a);
}

}  // namespace
