// Loading the command-tree JSON into engine nodes: the embedded tree's path
// table, Specs, command ids and redirect; property texts, native bounds,
// permission lines and bad redirects on small documents.
#include "commands/cmd_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/text.h"
#include "data/embedded_v763.h"

namespace {

class TreeTest : public ::testing::Test {
 protected:
  TreeTest() { cmd_tree::tree_new(t_, arena_); }
  ~TreeTest() override { bmem::arena_free(arena_); }

  node::Node* child(const node::Node* n, std::string_view name) {
    return node::node_child_by_name(n, text::u16_from_str(arena_, name));
  }

  bmem::Arena arena_{};
  cmd_tree::Tree t_;
};

TEST_F(TreeTest, EmbeddedTree) {
  ASSERT_TRUE(cmd_tree::tree_load(t_, embedded_v763::command_tree_json()));
  const std::vector<std::string> paths = {
      "gamemode", "gamemode gamemode", "gamemode gamemode target", "say", "say message", "teleport",
      "teleport destination", "teleport location", "teleport targets", "teleport targets destination",
      "teleport targets location", "teleport targets location facing", "teleport targets location facing entity",
      "teleport targets location facing entity facingEntity",
      "teleport targets location facing entity facingEntity facingAnchor",
      "teleport targets location facing facingLocation", "teleport targets location rotation", "time", "time add",
      "time add time", "time query", "time query day", "time query daytime", "time query gametime", "time set",
      "time set day", "time set midnight", "time set night", "time set noon", "time set time", "tp"};
  ASSERT_EQ(t_.paths.len, paths.size());
  std::vector<int32_t> executable;
  for (uint64_t i = 0; i < t_.paths.len; ++i) {
    EXPECT_EQ(t_.paths.data[i].path, paths[i]) << i;
    int32_t cmd = t_.paths.data[i].node->command;
    if (cmd != 0) {
      EXPECT_EQ(cmd, static_cast<int32_t>(i + 1));
      executable.push_back(cmd);
    }
  }
  EXPECT_EQ(executable, (std::vector<int32_t>{2, 3, 5, 7, 8, 10, 11, 14, 15, 16, 17, 20, 22, 23, 24, 26, 27, 28,
                                              29, 30}));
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
  EXPECT_EQ(tp->redirect, child(t_.root, "teleport"));
  EXPECT_EQ(node::node_children_len(tp), 0u);
  EXPECT_EQ(tp->command, 0);
  // Root children in document order.
  ASSERT_EQ(node::node_children_len(t_.root), 5u);
  EXPECT_TRUE(text::u16_eq(node::node_child_at(t_.root, 4)->name, text::u16_from_str(arena_, "tp")));

  cmd_tree::tree_apply_levels(t_, embedded_v763::permission_levels());
  ASSERT_EQ(t_.levels.len, 1u);
  EXPECT_EQ(t_.levels.data[0], "2");
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(node::node_child_at(t_.root, i)->requirement, 1);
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
  ASSERT_EQ(t_.specs.len, 5u);
  EXPECT_EQ(t_.specs.data[0].props, "amount=multiple;type=players");
  EXPECT_EQ(t_.specs.data[1].props, "min=0");
  EXPECT_EQ(t_.specs.data[2].props, "-");
  EXPECT_EQ(t_.specs.data[3].props, "k=;k=2;m=1.5;mi=-3;min=1.0E300");
  EXPECT_EQ(t_.specs.data[4].parser, "");
  node::Node* e = child(t_.root, "e");
  EXPECT_EQ(e->type.kind, argtype::kInteger);
  EXPECT_EQ(e->type.int_min, -1294967296);
  EXPECT_EQ(e->type.int_max, 7);
  EXPECT_EQ(child(t_.root, "f")->type.kind, argtype::kString);
  EXPECT_EQ(child(t_.root, "g")->type.kind, argtype::kGreedy);
  EXPECT_EQ(child(t_.root, "h")->type.int_min, INT64_MIN);
  EXPECT_EQ(child(t_.root, "a")->type.kind, argtype::kCustom);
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
  EXPECT_EQ(a->redirect, nullptr);
  EXPECT_EQ(child(t_.root, "c")->redirect, child(b, "x"));
  EXPECT_EQ(b->requirement, 1);
  EXPECT_EQ(child(b, "x")->requirement, 1);  // equal texts share one id
  cmd_tree::tree_apply_levels(t_, "a=1\nb\na=3\n");
  EXPECT_EQ(a->requirement, 1);  // the later line wins: "3", interned already
  EXPECT_EQ(t_.levels.len, 1u);
  EXPECT_EQ(b->requirement, cmd_tree::kNoLevel);  // no line: refused
  EXPECT_EQ(cmd_tree::roots_without_level(t_), 2u);

  cmd_tree::Tree bad;
  cmd_tree::tree_new(bad, arena_);
  EXPECT_FALSE(cmd_tree::tree_load(bad, "{\"type\":\"root\",\"children\":{"));
  EXPECT_EQ(node::node_children_len(bad.root), 0u);
}

TEST(CmdTree, LevelNumbers) {
  const std::pair<const char*, int32_t> cases[] = {{"0", 0},  {"2", 2},   {"2147483647", 2147483647},
                                                   {"", -1},  {"x", -1},  {"2147483648", -1},
                                                   {"-1", -1}, {" 2", -1}, {"2\r", -1}};
  for (const auto& [t, v] : cases) EXPECT_EQ(cmd_tree::level_number(t), v) << t;
}

}  // namespace
