// Entity arguments: selector texts, names and UUIDs with the record they
// parse to (a compact summary of every field that differs from a fresh
// record), and the failure table with exact texts and cursors.
#include "commands/cmd_entity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "data/embedded_v763.h"
#include "tests/command/u16_support.h"

using cmdtest::ScopedArena;
using cmdtest::s;
using cmdtest::u;

namespace {

// Checks entity-argument parsing by flattening each parsed record into one line of text and
// comparing it with a table. A case's text goes into a fresh arena, a reader is set on it, and
// entity_parse, profile_parse or selector_parse fills a value or an error; summary then turns the
// record into text, or the error's fields are compared directly. The reader's final cursor is
// checked in both outcomes of the two argument parsers, since callers continue reading from there.
// Smaller tests cover UUID packing, the entity type list and the long description text. Changing
// the wording or order in summary means changing the expected strings of several tests.
constexpr uint32_t kSingle = cmd_entity::kFlagSingle;
constexpr uint32_t kPlayers = cmd_entity::kFlagPlayersOnly;

// The second field is 3 for every table built through this helper. The one test that passes 1
// instead gets a different answer for "@n", so this value affects which selectors exist and isn't
// a free choice.
cmd_entity::Cfg cfg_of(uint32_t flags) {
  return cmd_entity::Cfg{embedded_v763::entity_types(), 3, flags};
}

// %g keeps six significant digits and drops trailing zeros, so 3.0 prints as "3" and -2.5 as
// "-2.5". Two values that differ only beyond the sixth digit would print alike, so table inputs
// should stay short. The longest such text fits well within 32 bytes.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Returns nothing when both bounds are absent, and otherwise starts with a space so summary can
// join the pieces without separators. A missing bound leaves its side blank: "..10" has no
// minimum, while level=0 sets both bounds and prints "level=0..0".
std::string range(const char* key, const cmd_range::Range& r) {
  if (!r.has_min && !r.has_max) return "";
  return std::string(" ") + key + "=" + (r.has_min ? num(r.min) : "") + ".." + (r.has_max ? num(r.max) : "");
}

// Every field that differs from sel_new's record, in a fixed order.
std::string summary(const cmd_entity::Sel& sel) {
  // The pieces are appended in the order the expected strings are written in, whatever order the
  // options had in the input. For instance team=!red,team= still prints "team= team!".
  std::string out;
  if (sel.kind == cmd_entity::kName) out += "name:" + s(sel.playerName);
  if (sel.kind == cmd_entity::kUuid) {
    // The longest text is 5 characters of prefix, two groups of 16 digits and a slash, 38 plus the
    // terminator, so 48 bytes are enough. The casts make the arguments match %llx on platforms
    // where uint64_t is unsigned long.
    char b[48];
    std::snprintf(b, sizeof b, "uuid:%016llx/%016llx", (unsigned long long)sel.entityUUID[0],
                  (unsigned long long)sel.entityUUID[1]);
    out += b;
  }
  if (sel.kind == cmd_entity::kSelector) out += "@";
  // The limit is printed even when it has its usual value, so each expected record carries a max.
  // This is what separates a name from entity_parse, max=1, from one made by profile_parse, max=0.
  out += " max=" + std::to_string(sel.maxResults);
  // A trailing "=" marks a flag for the plain form of an option and a trailing "!" the one for its
  // negated form. They are separate fields, so both can appear in one record, as they do for team.
  const std::pair<const char*, uint8_t> flags[] = {
      {"ents", sel.includesEntities},  {"world", sel.worldLimited},      {"self", sel.currentEntity},
      {"limited", sel.isLimited},      {"sorted", sel.isSorted},         {"name=", sel.hasNameEquals},
      {"name!", sel.hasNameNotEquals}, {"gm=", sel.hasGamemodeEquals},   {"gm!", sel.hasGamemodeNotEquals},
      {"team=", sel.hasTeamEquals},    {"team!", sel.hasTeamNotEquals},  {"type!", sel.typeInverse},
      {"scores", sel.hasScores},       {"adv", sel.hasAdvancements},
  };
  for (const auto& f : flags) {
    if (f.second) out += std::string(" ") + f.first;
  }
  // Order zero is left out here, although sel_describe has a word for it: a UUID record prints no
  // order in this summary but order=ARBITRARY in the Description test.
  if (sel.order) out += " order=" + std::string(cmd_entity::order_name(sel.order));
  out += range("dist", sel.distance) + range("level", sel.level) + range("rotX", sel.rotX) +
         range("rotY", sel.rotY);
  // Each coordinate is paired with its presence flag, and the flag alone decides whether it
  // prints. A given zero therefore stays visible: dx=0 yields " dx=0", while an absent dx yields
  // nothing.
  const std::pair<const char*, std::pair<uint8_t, double>> coords[] = {
      {"x", {sel.has_x, sel.x}},       {"y", {sel.has_y, sel.y}},       {"z", {sel.has_z, sel.z}},
      {"dx", {sel.has_dx, sel.deltaX}}, {"dy", {sel.has_dy, sel.deltaY}}, {"dz", {sel.has_dz, sel.deltaZ}},
  };
  for (const auto& c : coords) {
    if (c.second.first) out += std::string(" ") + c.first + "=" + num(c.second.second);
  }
  // A record can be limited to a type without holding a type text. That is how @p, @a and @r
  // appear, and they print "type=players"; an explicit type=player prints "type=minecraft:player",
  // so the two states can't be confused.
  if (sel.typeLimited) out += " type=" + (sel.type.len ? s(sel.type) : std::string("players"));
  // This count can be larger than the number of filters listed after it. A plain @e has one
  // predicate and no filter, and @a[level=..5] also counts one without listing any.
  if (sel.predicates) out += " pred=" + std::to_string(sel.predicates);
  const uint64_t filters = cmd_entity::sel_filter_count(sel);
  for (uint64_t i = 0; i < filters; i++) {
    const cmd_entity::Filter& f = *cmd_entity::sel_filter_at(sel, i);
    // Each filter prints its kind number, then ":" or "!" for inverted, then its text. The text
    // may be empty, so tag=! comes out as "f6!" and team= as "f3:".
    out += " f" + std::to_string(f.kind) + (f.inverted ? "!" : ":") + s(f.text);
    // The value is added only when it isn't zero: gamemode=!creative gives "f2!creative/1", while
    // gamemode=survival gives plain "f2:survival".
    if (f.value) {
      out += '/';
      out += std::to_string(f.value);
    }
  }
  // Asks for the index one past the end, where null is required. Anything else adds a marker that
  // no expected record contains, so the bound is tested by every case that uses summary.
  if (cmd_entity::sel_filter_at(sel, filters) != nullptr) out += " <a filter past the last>";
  return out;
}

// flags go through cfg_of, record is the exact output of summary, and cursor_after is the index of
// the first unit left unread. The inputs are ASCII, so character positions and UTF-16 positions
// agree.
struct Ok {
  std::string input;
  uint32_t flags;
  std::string record;
  uint64_t cursor_after;
};

// A case passes only if the record, the selector flag and the stopping point all match. Several
// inputs carry trailing text to show that parsing ends after the argument and leaves the rest:
// "@p]" stops at 2 and leaves the bracket.
TEST(CmdEntity, ParsesNamesUuidsAndSelectors) {
  // The "ents" mark shows whether non-player entities remain possible. @e starts with it, and
  // level, gamemode, type=minecraft:player or a filled advancements map removes it, which is why
  // @e[level=0] passes under kPlayers. An empty advancements={} sets its flag but keeps "ents" and
  // adds no predicate. Coordinates and distance set "world" and leave the count at 1. A comma
  // before the closing bracket is accepted, as in @e[limit=1,]. In the masked UUID, 123456789
  // keeps its last eight digits, 23456789, and 12345 becomes 2345.
  const Ok cases[] = {
      {"Steve", 0, "name:Steve max=1", 5},
      {"'Ste ve' x", 0, "name:Ste ve max=1", 8},
      {"Abcdefghijklmnop", 0, "name:Abcdefghijklmnop max=1", 16},
      {"1-2-3-4-5", 0, "uuid:0000000100020003/0004000000000005 max=1 ents", 9},
      {"f81d4fae-7dec-11d0-a765-00a0c91e6bf6", 0, "uuid:f81d4fae7dec11d0/a76500a0c91e6bf6 max=1 ents", 36},
      // Digits beyond each part's width are masked away; '+' may begin a part.
      {"+123456789-12345-6-7-1234567890abc", 0, "uuid:2345678923450006/0007234567890abc max=1 ents", 34},
      {"1-2-3-4", 0, "name:1-2-3-4 max=1", 7},
      {"1-2-3-4-5-6", 0, "name:1-2-3-4-5-6 max=1", 11},
      {"@p", kSingle | kPlayers, "@ max=1 order=NEAREST type=players", 2},
      {"@a", kPlayers, "@ max=2147483647 type=players", 2},
      {"@r", 0, "@ max=1 order=RANDOM type=players", 2},
      {"@s", kSingle | kPlayers, "@ max=1 ents self", 2},
      {"@e", 0, "@ max=2147483647 ents pred=1", 2},
      {"@p]", 0, "@ max=1 order=NEAREST type=players", 2},
      {"@e[]", 0, "@ max=2147483647 ents pred=1", 4},
      {"@e[limit=1,]", kSingle, "@ max=1 ents limited pred=1", 12},
      {"@e['limit'=2]", 0, "@ max=2 ents limited pred=1", 13},
      {"@e[ limit = 2 , sort = furthest ] x", 0, "@ max=2 ents limited sorted order=FURTHEST pred=1", 33},
      {"@e[sort=random,limit=3]", 0, "@ max=3 ents limited sorted order=RANDOM pred=1", 23},
      {"@e[name=!a,name=!b]", 0, "@ max=2147483647 ents name! pred=3 f1!a f1!b", 19},
      {"@e[name=\"A b\"]", 0, "@ max=2147483647 ents name= pred=2 f1:A b", 14},
      {"@e[type=zombie]", 0, "@ max=2147483647 ents type=minecraft:zombie pred=2 f4:minecraft:zombie", 15},
      {"@e[type=minecraft:player]", kPlayers, "@ max=2147483647 type=minecraft:player pred=2 f4:minecraft:player",
       25},
      {"@e[type=!cow,type=!pig]", 0, "@ max=2147483647 ents type! pred=3 f4!minecraft:cow f4!minecraft:pig", 23},
      {"@e[type=!cow,type=!pig,type=!#raiders]", 0,
       "@ max=2147483647 ents type! pred=4 f4!minecraft:cow f4!minecraft:pig f5!minecraft:raiders", 38},
      {"@e[type=#minecraft:raiders]", 0, "@ max=2147483647 ents pred=2 f5:minecraft:raiders", 27},
      {"@e[distance=..10]", 0, "@ max=2147483647 ents world dist=..10 pred=1", 17},
      {"@e[distance=0.5..]", 0, "@ max=2147483647 ents world dist=0.5.. pred=1", 18},
      {"@a[level=..5]", 0, "@ max=2147483647 level=..5 type=players pred=1", 13},
      {"@e[level=0]", kPlayers, "@ max=2147483647 level=0..0 pred=2", 11},
      {"@e[x_rotation=90..-90,y_rotation=10]", 0,
       "@ max=2147483647 ents rotX=90..-90 rotY=10..10 pred=3", 36},
      {"@e[x=1,y=-2.5,z=3,dx=0,dy=1,dz=-1]", 0,
       "@ max=2147483647 ents world x=1 y=-2.5 z=3 dx=0 dy=1 dz=-1 pred=1", 34},
      {"@e[gamemode=!creative,gamemode=!spectator]", 0,
       "@ max=2147483647 gm! pred=3 f2!creative/1 f2!spectator/3", 42},
      {"@a[gamemode=survival]", 0, "@ max=2147483647 gm= type=players pred=1 f2:survival", 21},
      {"@e[team=!red,team=,tag=a,tag=!,tag=b]", 0,
       "@ max=2147483647 ents team= team! pred=6 f3!red f3: f6:a f6! f6:b", 37},
      {"@e[predicate=!foo:bar,predicate=baz]", 0,
       "@ max=2147483647 ents pred=3 f10!foo:bar f10:minecraft:baz", 36},
      {"@e[scores={}]", 0, "@ max=2147483647 ents scores pred=1", 13},
      {"@e[scores={a=1 b=2..}]", 0, "@ max=2147483647 ents scores pred=2 f8:", 22},
      {"@e[advancements={}]", 0, "@ max=2147483647 ents adv pred=1", 19},
      {"@e[advancements={story/root=true,a={b=false c=true}}]", 0, "@ max=2147483647 adv pred=2 f9:", 53},
      {"@e[nbt={a:'}',b:[1,2]}]", 0, "@ max=2147483647 ents pred=2 f7:{a:'}',b:[1,2]}", 23},
      {"@e[nbt=!{a:\"x\\\"]\"}]", 0, "@ max=2147483647 ents pred=2 f7!{a:\"x\\\"]\"}", 19},
  };
  for (const Ok& c : cases) {
    SCOPED_TRACE(c.input);
    // The arena is declared before the reader, value and error, so it is destroyed after them, and
    // text built in it by u lasts through all the checks of the pass.
    ScopedArena a;
    reader::Reader r = reader::reader_new(a.a, u(a.a, c.input));
    argtype::Value v{};
    exc::Exc err = exc::exc_none();
    // An assertion rather than an expectation, because the record below exists only after success.
    // It leaves the whole test function, so cases after the first refused one don't run; the trace
    // names the input concerned.
    ASSERT_TRUE(cmd_entity::entity_parse(r, cfg_of(c.flags), v, err)) << s(err.message) << " at " << err.cursor;
    EXPECT_EQ(v.tag, argtype::kTagGame);
    const cmd_entity::Sel* sel = cmd_entity::sel_of(v);
    EXPECT_EQ(summary(*sel), c.record);
    // Only a leading "@" makes a selector. Quoted names such as 'Ste ve' and UUIDs must leave the
    // flag at zero.
    EXPECT_EQ(sel->usesSelectors, c.input[0] == '@');
    // "@e[ limit = 2 , sort = furthest ] x" must stop at 33, just behind the bracket: spaces
    // inside the options are consumed, the one after them is not.
    EXPECT_EQ(r.cursor, c.cursor_after);
  }
}

// kind is compared as a raw number, so renumbering the error kinds breaks this table. error_cursor
// is signed because an error may carry -1 for no position, as fail_bare does, while the reader's
// own cursor is unsigned.
struct Fail {
  std::string input;
  uint32_t flags;
  int32_t kind;
  std::string message;
  int64_t error_cursor;
  uint64_t cursor_after;
};

TEST(CmdEntity, FailureTable) {
  // Both single-result messages share this tail. The head depends on the flags: "Only one player"
  // when kPlayers is set together with kSingle, "Only one entity" with kSingle alone.
  const std::string only_one = " is allowed, but the provided selector allows more than one";
  const std::string players =
      "Only players may be affected by this command, but the provided selector includes entities";
  // The two cursors agree in each row, but where they point depends on the failure. A bad value is
  // reported at its start: limit=0 at 9. An option that no longer applies is reported just after
  // its name: the second limit in @e[limit=1,limit=2] starts at 11 and fails at 16. A missing
  // value points back to the name's start, 3 for @e[limit]. Breaking a flag rule rewinds to 0 even
  // though the selector itself was read. Negated name, type and gamemode may repeat but can't be
  // followed by the plain form; team=!red,team= is accepted, the reverse order isn't.
  const Fail cases[] = {
      {"Abcdefghijklmnopq", 0, 1, "Invalid name or UUID", 0, 0},
      {"f81d4fae-7dec-11d0-a765-00a0c91e6bfz", 0, 1, "Invalid name or UUID", 0, 0},
      {"8000000000000000-0-0-0-0", 0, 1, "Invalid name or UUID", 0, 0},
      {"", 0, 1, "Invalid name or UUID", 0, 0},
      {"\"abc", 0, 12, "Unclosed quoted string", 4, 4},
      {"@", 0, 1, "Missing selector type", 1, 1},
      {"@n", 0, 1, "Unknown selector type '@n'", 1, 1},
      {"@x[limit=1]", 0, 1, "Unknown selector type '@x'", 1, 1},
      {"@a", kSingle, 1, "Only one entity" + only_one, 0, 0},
      {"@e[limit=2]", kSingle | kPlayers, 1, "Only one player" + only_one, 0, 0},
      {"@e", kPlayers, 1, players, 0, 0},
      {"1-2-3-4-5", kPlayers, 1, players, 0, 0},
      {"@p[", 0, 1, "Expected end of options", 3, 3},
      {"@e[,]", 0, 1, "Unknown option ''", 3, 3},
      {"@e[ foo=1]", 0, 1, "Unknown option 'foo'", 4, 4},
      {"@e[Limit=1]", 0, 1, "Unknown option 'Limit'", 3, 3},
      {"@e[limit=1", 0, 1, "Expected end of options", 10, 10},
      {"@e[limit=1 sort=nearest]", 0, 1, "Expected end of options", 11, 11},
      {"@e[limit]", 0, 1, "Expected value for option 'limit'", 3, 3},
      {"@e[limit=0]", 0, 1, "Limit must be at least 1", 9, 9},
      {"@e[limit=x]", 0, 16, "Expected integer", 9, 9},
      {"@s[limit=1]", 0, 1, "Option 'limit' isn't applicable here", 8, 8},
      {"@s[sort=nearest]", 0, 1, "Option 'sort' isn't applicable here", 7, 7},
      {"@e[limit=1,limit=2]", 0, 1, "Option 'limit' isn't applicable here", 16, 16},
      {"@e[name=!a,name=b]", 0, 1, "Option 'name' isn't applicable here", 16, 16},
      {"@e[name=a,name=b]", 0, 1, "Option 'name' isn't applicable here", 14, 14},
      {"@a[type=player]", 0, 1, "Option 'type' isn't applicable here", 7, 7},
      {"@e[type=cow,type=!pig]", 0, 1, "Option 'type' isn't applicable here", 16, 16},
      {"@e[type=!cow,type=pig]", 0, 1, "Option 'type' isn't applicable here", 18, 18},
      {"@e[type=unicorn]", 0, 1, "Invalid or unknown entity type 'minecraft:unicorn'", 8, 8},
      {"@e[type=minecraft:Cow]", 0, 1, "Invalid or unknown entity type 'minecraft:'", 8, 8},
      {"@e[type=a:b:c]", 0, 1, "Invalid ID", 8, 8},
      {"@e[distance=-1]", 0, 1, "Distance cannot be negative", 12, 12},
      {"@e[distance=..]", 0, 1, "Expected value or range of values", 12, 12},
      {"@e[level=-1]", 0, 1, "Level shouldn't be negative", 9, 9},
      {"@e[level=1.5]", 0, 15, "Invalid integer '1.5'", 9, 9},
      {"@e[x=abc]", 0, 20, "Expected double", 5, 5},
      {"@e[x=1,x=2]", 0, 1, "Option 'x' isn't applicable here", 8, 8},
      {"@e[gamemode=Creative]", 0, 1, "Invalid or unknown game mode 'Creative'", 12, 12},
      {"@e[gamemode=!creative,gamemode=creative]", 0, 1, "Option 'gamemode' isn't applicable here", 31, 31},
      {"@e[gamemode=creative,gamemode=!survival]", 0, 1, "Option 'gamemode' isn't applicable here", 29, 29},
      {"@e[team=,team=!red]", 0, 1, "Option 'team' isn't applicable here", 13, 13},
      {"@e[sort=Nearest]", 0, 1, "Invalid or unknown sort type 'Nearest'", 8, 8},
      {"@e[advancements={minecraft:story/root=yes}]", 0, 1,
       "Invalid boolean: expected 'true' or 'false' but found 'yes'", 38, 38},
      {"@e[advancements={a=}]", 0, 1, "Expected boolean", 19, 19},
      {"@e[advancements={a={b=maybe}}]", 0, 1,
       "Invalid boolean: expected 'true' or 'false' but found 'maybe'", 22, 22},
      {"@e[advancements={a=true", 0, 24, "Expected '}'", 23, 23},
      {"@e[scores=x]", 0, 24, "Expected '{'", 10, 10},
      {"@e[scores={a 1}]", 0, 24, "Expected '='", 13, 13},
      {"@e[scores={a=5..1}]", 0, 1, "Min cannot be bigger than max", 13, 13},
      {"@e[scores={},scores={}]", 0, 1, "Option 'scores' isn't applicable here", 19, 19},
      {"@e[nbt=x]", 0, 24, "Expected '{'", 7, 7},
      {"@e[nbt={a:1]", 0, 1, "Expected end of options", 12, 12},
      {"@e[nbt={a:[1}", 0, 24, "Expected '}'", 13, 13},
      {"@e[nbt={a:'x]", 0, 12, "Unclosed quoted string", 13, 13},
      {"@e[predicate=a/b:c]", 0, 1, "Invalid ID", 13, 13},
  };
  for (const Fail& c : cases) {
    SCOPED_TRACE(c.input);
    ScopedArena a;
    reader::Reader r = reader::reader_new(a.a, u(a.a, c.input));
    argtype::Value v{};
    exc::Exc err = exc::exc_none();
    ASSERT_FALSE(cmd_entity::entity_parse(r, cfg_of(c.flags), v, err));
    EXPECT_EQ(err.kind, c.kind);
    EXPECT_EQ(s(err.message), c.message);
    // The error has to hold the complete input, not just the part after the cursor, or its
    // position would refer to the wrong text.
    EXPECT_EQ(s(err.input), c.input);
    EXPECT_EQ(err.cursor, c.error_cursor);
    // The reader's position after a failure is part of the contract too. For @e[limit=2] with
    // kSingle it must be back at 0, as if nothing had been read.
    EXPECT_EQ(r.cursor, c.cursor_after);
  }
}

// The same "@n" that fails as an unknown selector in FailureTable parses here, the only difference
// being the second Cfg field. Its record resembles @p in limit and order, but it keeps "ents" and
// has a predicate instead of the players type.
TEST(CmdEntity, NearestTypeOnlyWithoutTheQuirk) {
  ScopedArena a;
  reader::Reader r = reader::reader_new(a.a, u(a.a, "@n"));
  argtype::Value v{};
  exc::Exc err = exc::exc_none();
  cmd_entity::Cfg cfg{embedded_v763::entity_types(), 1, 0};
  ASSERT_TRUE(cmd_entity::entity_parse(r, cfg, v, err));
  EXPECT_EQ(summary(*cmd_entity::sel_of(v)), "@ max=1 ents order=NEAREST pred=1");
}

// profile_parse treats names more loosely than entity_parse: it takes everything up to a space,
// including quotes and more than 16 characters, and accepts empty input. It still refuses
// selectors that may match non-players, so @s fails although it yields one result, and @e passes
// once type=player narrows it.
TEST(CmdEntity, GameProfile) {
  struct Case {
    std::string input;
    bool ok;
    // Holds the summary when ok is true and the error text otherwise.
    std::string record_or_error;
    uint64_t cursor_after;
  };
  const std::string players =
      "Only players may be affected by this command, but the provided selector includes entities";
  const Case cases[] = {
      {"Bob the builder", true, "name:Bob max=0", 3},
      {"x\"y!@#-longer-than-sixteen", true, "name:x\"y!@#-longer-than-sixteen max=0", 26},
      {"", true, "name: max=0", 0},
      // The single flag is not consulted.
      {"@a[limit=5]", true, "@ max=5 limited type=players", 11},
      {"@e", false, players, 2},
      {"@s x", false, players, 2},
      {"@e[type=player] x", true, "@ max=2147483647 type=minecraft:player pred=2 f4:minecraft:player", 15},
      {"@", false, "Missing selector type", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ScopedArena a;
    reader::Reader r = reader::reader_new(a.a, u(a.a, c.input));
    argtype::Value v{};
    exc::Exc err = exc::exc_none();
    // kSingle is set for each case, yet @a[limit=5] succeeds here, whereas entity_parse refuses @a
    // under that flag.
    bool ok = cmd_entity::profile_parse(r, cfg_of(kSingle), v, err);
    ASSERT_EQ(ok, c.ok) << s(err.message);
    if (ok) {
      EXPECT_EQ(summary(*cmd_entity::sel_of(v)), c.record_or_error);
    } else {
      EXPECT_EQ(s(err.message), c.record_or_error);
      // One number serves for both cursors on failure. The players-only error is placed after the
      // selector, at 2 for "@e", where entity_parse reports the same message at 0.
      EXPECT_EQ(err.cursor, int64_t(c.cursor_after));
    }
    EXPECT_EQ(r.cursor, c.cursor_after);
  }
}

// Five hexadecimal parts are cut to 32, 16, 16, 16 and 48 bits and packed into two words, the
// first three in most and the last two in least. A-b-C-d-E gives 0000000a|000b|000c and
// 000d|00000000000e.
TEST(CmdEntity, UuidParts) {
  struct Case {
    std::string text;
    bool ok;
    uint64_t most, least;
  };
  // Leading zeros don't count against a part: 00000000000000001 has 17 digits and is 1.
  // 7fffffffffffffff is accepted and then masked to ffffffff, while FailureTable shows
  // 8000000000000000 refused. An empty part fails at either end, and so does a lone "+".
  const Case cases[] = {
      {"7fffffffffffffff-0-0-0-7fffffffffffffff", false, 0, 0},  // 40 units
      {"7fffffffffffffff-0-0-0-0", true, 0xffffffff00000000ull, 0},
      {"00000000000000001-0-0-0-0", true, 0x0000000100000000ull, 0},
      {"1-2-3-4-", false, 0, 0},
      {"-1-2-3-4", false, 0, 0},
      {"1-+-3-4-5", false, 0, 0},
      {"A-b-C-d-E", true, 0x0000000a000b000cull, 0x000d00000000000eull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedArena a;
    uint64_t most = 0, least = 0;
    ASSERT_EQ(cmd_entity::uuid_parse(u(a.a, c.text), most, least), c.ok);
    // The words are compared only after success; the zeros in the refused rows are placeholders
    // and promise nothing about the outputs.
    if (c.ok) {
      EXPECT_EQ(most, c.most);
      EXPECT_EQ(least, c.least);
    }
  }
  // -1 marks a unit that isn't a hexadecimal digit. It can't be mistaken for a digit, since those
  // run from 0 to 15, and both letter cases are accepted.
  EXPECT_EQ(cmd_entity::hex_digit('g'), -1);
  EXPECT_EQ(cmd_entity::hex_digit('F'), 15);
}

// The list holds one identifier per line and a lookup must match a line from end to end. A plain
// substring search would accept "minecraft:zombi", which is the start of a longer entry, and would
// also find the empty text.
TEST(CmdEntity, TypeListLookupIsWholeLine) {
  ScopedArena a;
  std::string_view list = embedded_v763::entity_types();
  EXPECT_TRUE(cmd_entity::types_has(list, u(a.a, "minecraft:allay")));
  EXPECT_TRUE(cmd_entity::types_has(list, u(a.a, "minecraft:zombified_piglin")));
  EXPECT_FALSE(cmd_entity::types_has(list, u(a.a, "minecraft:zombie_")));
  EXPECT_FALSE(cmd_entity::types_has(list, u(a.a, "minecraft:zombi")));
  EXPECT_FALSE(cmd_entity::types_has(list, u(a.a, "")));
  // The searched text equals the entire list here, yet it must be refused because it spans two
  // entries.
  EXPECT_FALSE(cmd_entity::types_has("a\nb", u(a.a, "a\nb")));
}

// Compares the full field listing, in alphabetical order, where unset fields also appear, as null
// or false. Distances, coordinates and rotations print as doubles, 5 as 5.0, while level bounds
// stay integers.
TEST(CmdEntity, Description) {
  struct Case {
    std::string input;
    std::string line;
  };
  // The UUID row shows the padding to 8-4-4-4-12 digits: the last part a5 becomes 0000000000a5. In
  // the @p row the type reads minecraft:player although no type option was given, and level and
  // y_rotation account for its two predicates.
  const Case cases[] = {
      {"@e[x=1,distance=..5,limit=2,sort=nearest]",
       "currentEntity=false deltaX=null deltaY=null deltaZ=null distance=[Optional.empty..Optional[5.0]] "
       "entityUUID=null hasAdvancements=false hasGamemodeEquals=false hasGamemodeNotEquals=false "
       "hasNameEquals=false hasNameNotEquals=false hasScores=false hasTeamEquals=false hasTeamNotEquals=false "
       "includesEntities=true isLimited=true isSorted=true level=null maxResults=2 order=NEAREST "
       "playerName=null predicates=1 rotX=null rotY=null type=null typeInverse=false usesSelectors=true "
       "worldLimited=true x=1.0 y=null z=null"},
      {"1-2-3-4-a5",
       "currentEntity=false deltaX=null deltaY=null deltaZ=null distance=null "
       "entityUUID=00000001-0002-0003-0004-0000000000a5 hasAdvancements=false hasGamemodeEquals=false "
       "hasGamemodeNotEquals=false hasNameEquals=false hasNameNotEquals=false hasScores=false "
       "hasTeamEquals=false hasTeamNotEquals=false includesEntities=true isLimited=false isSorted=false "
       "level=null maxResults=1 order=ARBITRARY playerName=null predicates=0 rotX=null rotY=null type=null "
       "typeInverse=false usesSelectors=false worldLimited=false x=null y=null z=null"},
      {"@p[level=2..,y_rotation=-45.5]",
       "currentEntity=false deltaX=null deltaY=null deltaZ=null distance=null entityUUID=null "
       "hasAdvancements=false hasGamemodeEquals=false hasGamemodeNotEquals=false hasNameEquals=false "
       "hasNameNotEquals=false hasScores=false hasTeamEquals=false hasTeamNotEquals=false "
       "includesEntities=false isLimited=false isSorted=false level=[Optional[2]..Optional.empty] maxResults=1 "
       "order=NEAREST playerName=null predicates=2 rotX=null rotY=[Optional[-45.5]..Optional[-45.5]] "
       "type=minecraft:player typeInverse=false usesSelectors=true worldLimited=false x=null y=null z=null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ScopedArena a;
    reader::Reader r = reader::reader_new(a.a, u(a.a, c.input));
    cmd_entity::Sel* sel = nullptr;
    exc::Exc err = exc::exc_none();
    // selector_parse hands back the record itself instead of a tagged value, so sel_of isn't
    // needed, and it also accepts a plain UUID.
    ASSERT_TRUE(cmd_entity::selector_parse(r, cfg_of(0), sel, err));
    textbuf::Buf b;
    cmd_entity::sel_describe(a.a, *sel, b);
    // The view refers to the buffer's own memory, so it is copied into a string and compared
    // before buf_free releases it.
    EXPECT_EQ(std::string(textbuf::buf_view(b)), c.line);
    textbuf::buf_free(b);
  }
}

}  // namespace
