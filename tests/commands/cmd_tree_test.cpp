// Loading the command-tree JSON into engine nodes: the embedded tree's path
// table, Specs, command ids and redirect; property texts, native bounds,
// permission lines and bad redirects on small documents; the tree's
// description text, line by line as its format prescribes.
#include "commands/cmd_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/text.h"
#include "data/embedded_v763.h"

namespace {

// Checks that command-tree JSON becomes linked nodes plus side tables for paths, argument parsers
// and permission levels. The fixture sets up an empty tree on its own arena; a test loads a
// document, usually applies a list of level lines, and then inspects nodes or compares the dumped
// text. Loading has to come first, because tree_apply_levels works on the root commands already
// present and replaces the levels they got from the document. Nodes refer to the side tables by
// numbers counted from 1, and zero means none.
class TreeTest : public ::testing::Test {
 protected:
  TreeTest() { cmd_tree::tree_new(t_, arena_); }
  ~TreeTest() override { bmem::arena_free(arena_); }

  // Converts the name to the engine's UTF-16 text in the fixture's arena before searching. Calls
  // can be nested to walk down a path, as in time, then set.
  node::Node* child(const node::Node* n, std::string_view name) {
    return node::node_child_by_name(n, text::u16_from_str(arena_, name));
  }

  // Both members exist before the constructor body runs, so tree_new can attach the tree to the
  // arena there.
  bmem::Arena arena_{};
  cmd_tree::Tree t_;
};

TEST_F(TreeTest, EmbeddedTree) {
  ASSERT_TRUE(cmd_tree::tree_load(t_, embedded_v763::command_tree_json()));
  // Paths are listed depth first, a parent ahead of its children, and siblings in document order.
  // The position matters beyond this list, because command ids are derived from it.
  const std::vector<std::string> paths = {
      "gamemode", "gamemode gamemode", "gamemode gamemode target", "say", "say message", "teleport",
      "teleport destination", "teleport location", "teleport targets", "teleport targets destination",
      "teleport targets location", "teleport targets location facing", "teleport targets location facing entity",
      "teleport targets location facing entity facingEntity",
      "teleport targets location facing entity facingEntity facingAnchor",
      "teleport targets location facing facingLocation", "teleport targets location rotation", "time", "time add",
      "time add time", "time query", "time query day", "time query daytime", "time query gametime", "time set",
      "time set day", "time set midnight", "time set night", "time set noon", "time set time", "tp"};
  // The sizes must agree before the loop, which indexes both lists by the same number.
  ASSERT_EQ(t_.paths.len, paths.size());
  std::vector<int32_t> executable;
  for (uint64_t i = 0; i < t_.paths.len; ++i) {
    EXPECT_EQ(t_.paths.data[i].path, paths[i]) << i;
    int32_t cmd = t_.paths.data[i].node->command;
    if (cmd != 0) {
      // An executable node's command id is its path index plus one: "gamemode gamemode" sits at
      // index 1 and gets 2. Adding or moving a path therefore shifts the ids of those after it.
      EXPECT_EQ(cmd, static_cast<int32_t>(i + 1));
      executable.push_back(cmd);
    }
  }
  EXPECT_EQ(executable, (std::vector<int32_t>{2, 3, 5, 7, 8, 10, 11, 14, 15, 16, 17, 20, 22, 23, 24, 26, 27, 28,
                                              29, 30}));
  // There is one entry per argument node, in path order, and equal ones aren't merged: both time
  // arguments keep their own minecraft:time entry. "-" stands for an argument without properties.
  const std::vector<std::pair<std::string, std::string>> specs = {
      {"minecraft:gamemode", "-"},
      {"minecraft:entity", "amount=multiple;type=players"},
      {"minecraft:message", "-"},
      {"minecraft:entity", "amount=single;type=entities"},
      {"minecraft:vec3", "-"},
      {"minecraft:entity", "amount=multiple;type=entities"},
      {"minecraft:entity", "amount=single;type=entities"},
      {"minecraft:vec3", "-"},
      {"minecraft:entity", "amount=single;type=entities"},
      {"minecraft:entity_anchor", "-"},
      {"minecraft:vec3", "-"},
      {"minecraft:rotation", "-"},
      {"minecraft:time", "min=0"},
      {"minecraft:time", "min=0"}};
  ASSERT_EQ(t_.specs.len, specs.size());
  for (uint64_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(t_.specs.data[i].parser, specs[i].first) << i;
    EXPECT_EQ(t_.specs.data[i].props, specs[i].second) << i;
  }
  node::Node* tp = child(t_.root, "tp");
  ASSERT_NE(tp, nullptr);
  // The redirect is compared by address, so it must lead to the teleport node itself and not to a
  // copy. tp has no children or command of its own.
  EXPECT_EQ(tp->redirect, child(t_.root, "teleport"));
  EXPECT_EQ(node::node_children_len(tp), 0u);
  EXPECT_EQ(tp->command, 0);
  // Root children in document order.
  ASSERT_EQ(node::node_children_len(t_.root), 5u);
  EXPECT_TRUE(text::u16_eq(node::node_child_at(t_.root, 4)->name, text::u16_from_str(arena_, "tp")));

  cmd_tree::tree_apply_levels(t_, embedded_v763::permission_levels());
  ASSERT_EQ(t_.levels.len, 1u);
  EXPECT_EQ(t_.levels.data[0], "2");
  // The 1 is an id into the levels table, not a permission level. All five roots share the single
  // text "2", stored once.
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(node::node_child_at(t_.root, i)->requirement, 1);
  // Levels from the list apply to root commands only; nodes below keep 0, meaning no requirement
  // of their own.
  EXPECT_EQ(child(child(t_.root, "time"), "set")->requirement, 0);
  EXPECT_EQ(cmd_tree::roots_without_level(t_), 0u);
}

TEST_F(TreeTest, PropertyTextsAndNativeTypes) {
  ASSERT_TRUE(cmd_tree::tree_load(t_, R"({"type":"root","children":{
      "a":{"type":"argument","parser":"minecraft:x","properties":{"type":"players","amount":"multiple"}},
      "b":{"type":"argument","parser":"minecraft:x","properties":{"min":0}},
      "c":{"type":"argument","parser":"minecraft:x","properties":{}},
      "d":{"type":"argument","parser":"minecraft:x","properties":{"mi":-3,"m":1.5,"min":1e300,"k":true,"k":"2"}},
      "e":{"type":"argument","parser":"brigadier:integer","properties":{"min":3000000000,"max":7.9}},
      "f":{"type":"argument","parser":"brigadier:string"},
      "g":{"type":"argument","parser":"brigadier:string","properties":{"type":"greedy"}},
      "h":{"type":"argument","parser":"brigadier:long"},
      "i":{"type":"argument"}}})"));
  // Nine arguments give five entries. The brigadier ones become native types and need none, while
  // "i", which has no parser, still gets an entry with an empty parser name.
  ASSERT_EQ(t_.specs.len, 5u);
  EXPECT_EQ(t_.specs.data[0].props, "amount=multiple;type=players");
  EXPECT_EQ(t_.specs.data[1].props, "min=0");
  EXPECT_EQ(t_.specs.data[2].props, "-");
  // Properties are sorted by key and joined with semicolons, and a shorter key goes before a
  // longer one that begins with it: m, mi, min. A repeated key is kept twice, and the boolean true
  // yields an empty text, hence "k=;k=2".
  EXPECT_EQ(t_.specs.data[3].props, "k=;k=2;m=1.5;mi=-3;min=1.0E300");
  EXPECT_EQ(t_.specs.data[4].parser, "");
  node::Node* e = child(t_.root, "e");
  EXPECT_EQ(e->type.kind, argtype::kInteger);
  // An integer bound is reduced to 32 bits: 3000000000 - 4294967296 = -1294967296. A fraction is
  // cut off, so 7.9 becomes 7.
  EXPECT_EQ(e->type.int_min, -1294967296);
  EXPECT_EQ(e->type.int_max, 7);
  EXPECT_EQ(child(t_.root, "f")->type.kind, argtype::kString);
  EXPECT_EQ(child(t_.root, "g")->type.kind, argtype::kGreedy);
  // Without a minimum property a long keeps the full 64-bit range.
  EXPECT_EQ(child(t_.root, "h")->type.int_min, INT64_MIN);
  EXPECT_EQ(child(t_.root, "a")->type.kind, argtype::kCustom);
  // Custom ids count from 1 in the order of the specs table, so the first entry has id 1.
  EXPECT_EQ(child(t_.root, "a")->type.custom_id, 1);
}

TEST_F(TreeTest, LevelsRedirectsAndBadText) {
  ASSERT_TRUE(cmd_tree::tree_load(t_, R"({"type":"root","children":{
      "a":{"type":"literal","redirect":["nowhere"]},
      "b":{"type":"literal","permissions":{"permission":{"level":"3"}},"children":{
        "x":{"type":"literal","executable":true,"permissions":{"permission":{"level":"3"}}}}},
      "c":{"type":"literal","redirect":["b","x"]}}})"));
  node::Node* a = child(t_.root, "a");
  node::Node* b = child(t_.root, "b");
  // A redirect to a path that doesn't exist leaves the pointer null, and the load as a whole still
  // succeeds.
  EXPECT_EQ(a->redirect, nullptr);
  // The redirect is a list of names followed from the root, here b and then its child x.
  EXPECT_EQ(child(t_.root, "c")->redirect, child(b, "x"));
  EXPECT_EQ(b->requirement, 1);
  EXPECT_EQ(child(b, "x")->requirement, 1);  // equal texts share one id
  // The middle line has no "=" and sets nothing. The overridden "1" from the first line isn't
  // stored in the levels table, which is why its length stays 1 below.
  cmd_tree::tree_apply_levels(t_, "a=1\nb\na=3\n");
  EXPECT_EQ(a->requirement, 1);  // the later line wins: "3", interned already
  EXPECT_EQ(t_.levels.len, 1u);
  // b had level "3" from the document. Applying the list overwrites that, so a root the list
  // doesn't name ends up refused instead of keeping its old level.
  EXPECT_EQ(b->requirement, cmd_tree::kNoLevel);  // no line: refused
  // The two are b and c; a has a line.
  EXPECT_EQ(cmd_tree::roots_without_level(t_), 2u);

  // A second tree can share the arena with the first. When its text ends too early the load
  // returns false and the root is left without children.
  cmd_tree::Tree bad;
  cmd_tree::tree_new(bad, arena_);
  EXPECT_FALSE(cmd_tree::tree_load(bad, "{\"type\":\"root\",\"children\":{"));
  EXPECT_EQ(node::node_children_len(bad.root), 0u);
}

TEST(CmdTree, LevelNumbers) {
  // Only plain digits within the 32-bit range count. 2147483647 is the last accepted value; one
  // more gives -1, and so do a sign, a leading space or a trailing carriage return.
  const std::pair<const char*, int32_t> cases[] = {{"0", 0},  {"2", 2},   {"2147483647", 2147483647},
                                                   {"", -1},  {"x", -1},  {"2147483648", -1},
                                                   {"-1", -1}, {" 2", -1}, {"2\r", -1}};
  for (const auto& [t, v] : cases) EXPECT_EQ(cmd_tree::level_number(t), v) << t;
}

// Copies the text out before the buffer is freed, so the returned string doesn't depend on it.
std::string dump(const cmd_tree::Tree& t) {
  textbuf::Buf b;
  cmd_tree::tree_dump(t, b);
  std::string out(textbuf::buf_view(b));
  textbuf::buf_free(b);
  return out;
}

// One line per path entry: path, kind with parser and property text, exec,
// perm (the root literals need level "2"), redirect.
TEST_F(TreeTest, DumpOfTheEmbeddedTree) {
  ASSERT_TRUE(cmd_tree::tree_load(t_, embedded_v763::command_tree_json()));
  cmd_tree::tree_apply_levels(t_, embedded_v763::permission_levels());
  // exec is printed as 0 or 1, not as the command id, so a path's position doesn't affect its flag
  // here.
  struct Row {
    const char* path;
    const char* kind;  // "literal" or "argument" with parser and property text
    int exec;
    const char* perm;
    const char* redirect;
  };
  // Literals have no parser or properties, yet both columns are filled with "-" so that each line
  // has the same number of tab-separated fields.
  const char* lit = "literal\t-\t-";
  const char* single = "argument\tminecraft:entity\tamount=single;type=entities";
  const char* vec3 = "argument\tminecraft:vec3\t-";
  const char* time = "argument\tminecraft:time\tmin=0";
  const Row rows[] = {
      {"gamemode", lit, 0, "2", "-"},
      {"gamemode gamemode", "argument\tminecraft:gamemode\t-", 1, "-", "-"},
      {"gamemode gamemode target", "argument\tminecraft:entity\tamount=multiple;type=players", 1, "-", "-"},
      {"say", lit, 0, "2", "-"},
      {"say message", "argument\tminecraft:message\t-", 1, "-", "-"},
      {"teleport", lit, 0, "2", "-"},
      {"teleport destination", single, 1, "-", "-"},
      {"teleport location", vec3, 1, "-", "-"},
      {"teleport targets", "argument\tminecraft:entity\tamount=multiple;type=entities", 0, "-", "-"},
      {"teleport targets destination", single, 1, "-", "-"},
      {"teleport targets location", vec3, 1, "-", "-"},
      {"teleport targets location facing", lit, 0, "-", "-"},
      {"teleport targets location facing entity", lit, 0, "-", "-"},
      {"teleport targets location facing entity facingEntity", single, 1, "-", "-"},
      {"teleport targets location facing entity facingEntity facingAnchor",
       "argument\tminecraft:entity_anchor\t-", 1, "-", "-"},
      {"teleport targets location facing facingLocation", vec3, 1, "-", "-"},
      {"teleport targets location rotation", "argument\tminecraft:rotation\t-", 1, "-", "-"},
      {"time", lit, 0, "2", "-"},
      {"time add", lit, 0, "-", "-"},
      {"time add time", time, 1, "-", "-"},
      {"time query", lit, 0, "-", "-"},
      {"time query day", lit, 1, "-", "-"},
      {"time query daytime", lit, 1, "-", "-"},
      {"time query gametime", lit, 1, "-", "-"},
      {"time set", lit, 0, "-", "-"},
      {"time set day", lit, 1, "-", "-"},
      {"time set midnight", lit, 1, "-", "-"},
      {"time set night", lit, 1, "-", "-"},
      {"time set noon", lit, 1, "-", "-"},
      {"time set time", time, 1, "-", "-"},
      {"tp", lit, 0, "2", "teleport"},
  };
  // The tp row, for example, becomes "tp", "literal", "-", "-", "exec=0", "perm=2",
  // "redirect=teleport", joined by tabs and ended by a newline. The comparison covers the whole
  // text, so an extra or missing line also fails.
  std::string want;
  for (const Row& r : rows) {
    want += std::string(r.path) + "\t" + r.kind + "\texec=" + std::to_string(r.exec) + "\tperm=" + r.perm +
            "\tredirect=" + r.redirect + "\n";
  }
  EXPECT_EQ(dump(t_), want);
}

// Native types show the bounds that differ from their defaults (max first),
// in Java's number forms; levels outside the table and a redirect to a node
// without a path have their own marks.
TEST_F(TreeTest, DumpOfNativeTypesLevelsAndRedirects) {
  ASSERT_TRUE(cmd_tree::tree_load(t_, R"({"type":"root","children":{
      "i":{"type":"argument","executable":true,"parser":"brigadier:integer","properties":{"min":3000000000,"max":7.9}},
      "j":{"type":"argument","parser":"brigadier:integer","properties":{"min":-2147483648,"max":2147483647}},
      "l":{"type":"argument","parser":"brigadier:long","properties":{"max":5}},
      "m":{"type":"argument","parser":"brigadier:long","properties":{"min":-9223372036854775807}},
      "f":{"type":"argument","parser":"brigadier:float","properties":{"min":0.1,"max":10}},
      "d":{"type":"argument","parser":"brigadier:double","properties":{"min":-1e300}},
      "w":{"type":"argument","parser":"brigadier:string","properties":{"type":"word"}},
      "p":{"type":"argument","parser":"brigadier:string"},
      "g":{"type":"argument","parser":"brigadier:string","properties":{"type":"greedy"}},
      "b":{"type":"argument","parser":"brigadier:bool"},
      "c":{"type":"argument","parser":"minecraft:vec3","properties":{"z":1,"a":"x"}},
      "r":{"type":"literal","children":{"s":{"type":"literal","executable":true}},"redirect":["i"]}}})"));
  // The two texts get ids in order, "4" as 1 and "0" as 2. The other roots have no line and print
  // "perm=-", which differs from "perm=0", a level that was really given.
  cmd_tree::tree_apply_levels(t_, "i=4\nr=0\n");
  node::node_forward(child(t_.root, "b"), t_.root, 0, 0);  // the root has no path
  // The j line shows "-" because its bounds equal the 32-bit limits that an integer has anyway. A
  // string without a type property prints type=phrase. The r command has both a redirect and a
  // child, and the child still gets its own line. For b the target is the root, which has no entry
  // in the path table, so the mark is "?" and not "-", which would mean no redirect.
  EXPECT_EQ(dump(t_),
            "i\targument\tbrigadier:integer\tmax=7;min=-1294967296\texec=1\tperm=4\tredirect=-\n"
            "j\targument\tbrigadier:integer\t-\texec=0\tperm=-\tredirect=-\n"
            "l\targument\tbrigadier:long\tmax=5\texec=0\tperm=-\tredirect=-\n"
            "m\targument\tbrigadier:long\tmin=-9223372036854775807\texec=0\tperm=-\tredirect=-\n"
            "f\targument\tbrigadier:float\tmax=10.0;min=0.1\texec=0\tperm=-\tredirect=-\n"
            "d\targument\tbrigadier:double\tmin=-1.0E300\texec=0\tperm=-\tredirect=-\n"
            "w\targument\tbrigadier:string\ttype=word\texec=0\tperm=-\tredirect=-\n"
            "p\targument\tbrigadier:string\ttype=phrase\texec=0\tperm=-\tredirect=-\n"
            "g\targument\tbrigadier:string\ttype=greedy\texec=0\tperm=-\tredirect=-\n"
            "b\targument\tbrigadier:bool\t-\texec=0\tperm=-\tredirect=?\n"
            "c\targument\tminecraft:vec3\ta=x;z=1\texec=0\tperm=-\tredirect=-\n"
            "r\tliteral\t-\t-\texec=0\tperm=0\tredirect=i\n"
            "r s\tliteral\t-\t-\texec=1\tperm=-\tredirect=-\n");
  EXPECT_EQ(cmd_tree::tree_level_name(t_, 2), "0");
  // Id 3 lies one past the two stored levels, and kNoLevel is no index at all; both must give "-"
  // and not read outside the table.
  EXPECT_EQ(cmd_tree::tree_level_name(t_, 3), "-");
  EXPECT_EQ(cmd_tree::tree_level_name(t_, cmd_tree::kNoLevel), "-");
}

}  // namespace
