// Declare-commands bodies: the embedded tree for an operator and for a
// player without rights, written byte for byte from the node list a 1.20.1
// client expects, and the property encodings of the other parsers.
#include "commands/cmd_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/embedded_v763.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row of a hand-written tree. Rows refer to each other by position in their list, so children
// and redirect must be renumbered when a row is inserted or moved. The low two bits of flags give
// the kind (0 root, 1 literal, 2 argument); 0x04 marks a node that can be run, 0x08 one with a
// redirect.
struct WireNode {
  uint8_t flags;
  std::vector<uint32_t> children;
  int32_t redirect;  // -1: none
  const char* name;  // null: the root
  int32_t parser;    // -1: no parser
  Bytes props;
};

// Seven bits go out at a time, lowest first, with the top bit set while more follow: 300 becomes
// 0xAC 0x02. Zero still takes one byte.
void varint(Bytes& b, uint32_t v) {
  while (v >= 0x80) {
    b.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  b.push_back(static_cast<uint8_t>(v));
}

// Writes the fields as the rows give them, without checking flags against them. A row with 0x08
// but no redirect would give bytes that a client reads out of step.
Bytes body_of(const std::vector<WireNode>& nodes) {
  Bytes b;
  varint(b, static_cast<uint32_t>(nodes.size()));
  for (const WireNode& n : nodes) {
    b.push_back(n.flags);
    varint(b, static_cast<uint32_t>(n.children.size()));
    for (uint32_t c : n.children) varint(b, c);
    if (n.redirect >= 0) varint(b, static_cast<uint32_t>(n.redirect));
    if (n.name != nullptr) {
      std::string s(n.name);
      varint(b, static_cast<uint32_t>(s.size()));
      b.insert(b.end(), s.begin(), s.end());
    }
    // No length precedes the properties: a reader must know the parser to find their end, so a
    // missing byte here shifts all that follows.
    if (n.parser >= 0) {
      varint(b, static_cast<uint32_t>(n.parser));
      b.insert(b.end(), n.props.begin(), n.props.end());
    }
  }
  // The index of the root closes the body; it is 0 because the lists put the root first.
  varint(b, 0);
  return b;
}

// The embedded tree as an operator's client receives it, breadth first.
const std::vector<WireNode> kFullTree = {
    {0x00, {1, 2, 3, 4, 5}, -1, nullptr, -1, {}},
    {0x01, {6}, -1, "gamemode", -1, {}},
    {0x01, {7}, -1, "say", -1, {}},
    {0x01, {8, 9, 10}, -1, "teleport", -1, {}},
    {0x01, {11, 12, 13}, -1, "time", -1, {}},
    {0x09, {}, 3, "tp", -1, {}},
    {0x06, {14}, -1, "gamemode", 39, {}},
    {0x06, {}, -1, "message", 18, {}},
    {0x06, {}, -1, "destination", 6, {0x01}},
    {0x06, {}, -1, "location", 10, {}},
    {0x02, {15, 16}, -1, "targets", 6, {0x00}},
    {0x01, {17}, -1, "add", -1, {}},
    {0x01, {18, 19, 20}, -1, "query", -1, {}},
    {0x01, {21, 22, 23, 24, 25}, -1, "set", -1, {}},
    {0x06, {}, -1, "target", 6, {0x02}},
    {0x06, {}, -1, "destination", 6, {0x01}},
    {0x06, {26, 27}, -1, "location", 10, {}},
    {0x06, {}, -1, "time", 40, {0, 0, 0, 0}},
    {0x05, {}, -1, "day", -1, {}},
    {0x05, {}, -1, "daytime", -1, {}},
    {0x05, {}, -1, "gametime", -1, {}},
    {0x05, {}, -1, "day", -1, {}},
    {0x05, {}, -1, "midnight", -1, {}},
    {0x05, {}, -1, "night", -1, {}},
    {0x05, {}, -1, "noon", -1, {}},
    {0x06, {}, -1, "time", 40, {0, 0, 0, 0}},
    {0x01, {28, 29}, -1, "facing", -1, {}},
    {0x06, {}, -1, "rotation", 27, {}},
    {0x01, {30}, -1, "entity", -1, {}},
    {0x06, {}, -1, "facingLocation", 10, {}},
    {0x06, {31}, -1, "facingEntity", 6, {0x01}},
    {0x06, {}, -1, "facingAnchor", 35, {}},
};

// Returns the buffer's bytes whether the call succeeded or not, so callers look at ok as well.
// They are copied before buf_free releases them.
Bytes declare(std::string_view json, std::string_view levels, int32_t level, bool& ok) {
  textbuf::Buf b;
  ok = cmd_wire::wire_declare_level(json, embedded_v763::parser_ids(), levels, level, b);
  Bytes out(b.data, b.data + b.len);
  textbuf::buf_free(b);
  return out;
}

TEST(CmdWire, EmbeddedTreeByOperatorLevel) {
  const Bytes full = body_of(kFullTree);
  ASSERT_EQ(full.size(), 362u);
  // One node, flags 0, no children, root index 0: what remains when no root command is shown.
  const Bytes bare = {0x01, 0x00, 0x00, 0x00};
  for (int32_t level = 0; level <= 4; ++level) {
    bool ok = false;
    Bytes got = declare(embedded_v763::command_tree_json(), embedded_v763::permission_levels(), level, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, level >= 2 ? full : bare) << level;
  }
}

TEST(CmdWire, RootVisibilityFailsClosed) {
  const std::string json =
      R"({"type":"root","children":{"a":{"type":"literal","executable":true},)"
      R"("b":{"type":"literal","executable":true},"c":{"type":"literal","redirect":["b"]}}})";
  struct Case {
    const char* levels;
    int32_t level;
    std::vector<WireNode> nodes;
  };
  // A command is shown when its line's level is at most the receiver's: at level 4, "b=1" stays
  // and "c=5" goes. Indices count only the nodes sent, so c's redirect is 2 while b is a child of
  // the root, and 3 when b is reached through c alone and lands after it.
  const Case cases[] = {
      // No level text: everything shown.
      {"", 0,
       {{0x00, {1, 2, 3}, -1, nullptr, -1, {}},
        {0x05, {}, -1, "a", -1, {}},
        {0x05, {}, -1, "b", -1, {}},
        {0x09, {}, 2, "c", -1, {}}}},
      // "b" has no line: hidden from everyone, but reachable through c's redirect.
      {"a=0\nc=0\n", 4,
       {{0x00, {1, 2}, -1, nullptr, -1, {}},
        {0x05, {}, -1, "a", -1, {}},
        {0x09, {}, 3, "c", -1, {}},
        {0x05, {}, -1, "b", -1, {}}}},
      // An unreadable level hides the command.
      {"a=x\nb=1\nc=5\n", 4, {{0x00, {1}, -1, nullptr, -1, {}}, {0x05, {}, -1, "b", -1, {}}}},
      // The last line naming a command wins, as in the requirement hook.
      {"a=1\nb=3\nb=0\nc=3\n", 1,
       {{0x00, {1, 2}, -1, nullptr, -1, {}}, {0x05, {}, -1, "a", -1, {}}, {0x05, {}, -1, "b", -1, {}}}},
  };
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(declare(json, c.levels, c.level, ok), body_of(c.nodes)) << c.levels;
    EXPECT_TRUE(ok);
  }
}

TEST(CmdWire, ArgumentProperties) {
  struct Case {
    const char* node;  // one argument under the root
    int32_t parser;
    Bytes props;
  };
  // Number parsers write a flag byte (1 for min, 2 for max), then the bounds present, big-endian.
  // With min -1 and max 2.9 the integer gives 0x03, four 0xFF bytes and 2, the fraction cut off.
  // The entity byte adds 1 for single and 2 for players, making 3. Time has no flag byte: its min
  // is written even when absent, as 0. A property the parser does not use, like x on uuid, adds
  // nothing.
  const Case cases[] = {
      {R"("parser":"brigadier:string","properties":{"type":"greedy"})", 5, {2}},
      {R"("parser":"brigadier:string","properties":{"type":"word"})", 5, {0}},
      {R"("parser":"brigadier:string")", 5, {1}},
      {R"("parser":"brigadier:integer","properties":{"max":10})", 3, {0x02, 0, 0, 0, 0x0A}},
      {R"("parser":"brigadier:integer","properties":{"min":-1,"max":2.9})", 3,
       {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2}},
      {R"("parser":"brigadier:long","properties":{"min":3000000000})", 4, {0x01, 0, 0, 0, 0, 0xB2, 0xD0, 0x5E, 0}},
      {R"("parser":"brigadier:float","properties":{"min":1.5})", 1, {0x01, 0x3F, 0xC0, 0, 0}},
      {R"("parser":"brigadier:double","properties":{"max":-2})", 2, {0x02, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
      {R"("parser":"minecraft:entity","properties":{"type":"players","amount":"single"})", 6, {0x03}},
      {R"("parser":"minecraft:score_holder","properties":{"amount":"multiple"})", 29, {1}},
      {R"("parser":"minecraft:time","properties":{"min":5})", 40, {0, 0, 0, 5}},
      {R"("parser":"minecraft:time")", 40, {0, 0, 0, 0}},
      {R"("parser":"minecraft:resource","properties":{"registry":"minecraft:item"})", 43,
       {14, 'm', 'i', 'n', 'e', 'c', 'r', 'a', 'f', 't', ':', 'i', 't', 'e', 'm'}},
      {R"("parser":"minecraft:resource_key")", 44, {0}},
      {R"("parser":"minecraft:uuid","properties":{"x":1})", 48, {}},
  };
  for (const Case& c : cases) {
    std::string json = std::string(R"({"type":"root","children":{"v":{"type":"argument",)") + c.node + "}}}";
    bool ok = false;
    Bytes got = declare(json, "", 0, ok);
    EXPECT_TRUE(ok) << c.node;
    EXPECT_EQ(got, body_of({{0x00, {1}, -1, nullptr, -1, {}}, {0x02, {}, -1, "v", c.parser, c.props}})) << c.node;
  }
}

TEST(CmdWire, Failures) {
  bool ok = true;
  EXPECT_TRUE(declare("{\"type\":", "", 0, ok).empty());
  EXPECT_FALSE(ok);
  // A parser without an id fails the whole call. Only ok is checked here, so the bytes left behind
  // by this failure are not something to rely on.
  declare(R"({"type":"root","children":{"v":{"type":"argument","parser":"minecraft:nothing"}}})", "", 0, ok);
  EXPECT_FALSE(ok);
}

// A parser's line is found by its whole name: no prefix, no longer name, no
// other case; the first of two lines wins.
TEST(CmdWire, ParserIdLookup) {
  struct Case {
    std::string_view ids;
    std::string_view parser;
    int32_t id;
  };
  const std::string_view v763 = embedded_v763::parser_ids();
  // A line without an equals sign is passed over, so "a\nb=3" still yields 3 for b, and the last
  // line needs no newline.
  const Case cases[] = {
      {v763, "minecraft:vec3", 10},  {v763, "brigadier:bool", 0},  {v763, "minecraft:uuid", 48},
      {v763, "minecraft:vec", -1},   {v763, "minecraft:vec33", -1}, {v763, "Minecraft:vec3", -1},
      {v763, "", -1},                {"a=1\na=2\n", "a", 1},      {"a\nb=3", "b", 3},
      {"=7\n", "", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd_wire::parser_id(c.ids, c.parser), c.id) << c.parser;
}

}  // namespace
