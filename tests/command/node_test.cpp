// Command tree nodes and parse contexts.
#include "command/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/context.h"
#include "tests/command/u16_support.h"

using cmdtest::ScopedArena;
using cmdtest::u;

namespace {

// Builds small command trees and checks how same-named nodes merge, which children fit the word at
// the cursor, and how a node reads its input. node_parse joins the parts: it moves a reader over
// one node's text and records the node, its range and any argument value in a context. The context
// tests fill such records directly and check replacing, copying, building and the lookup of the
// node to suggest from. Nodes and contexts point to each other and come from the test's arena, so
// nothing here frees them one by one.
const argtype::ArgHooks kNoHooks{nullptr, nullptr, nullptr};

node::Node* lit(bmem::Arena& a, const char* name, int32_t command = 0) {
  node::Node* n = node::node_literal(a, u(a, name));
  n->command = command;
  return n;
}

// Keeps the order of the vector, so comparisons against it also check the order of children.
std::vector<std::string> names(const bmem::Vec<node::Node*>& v) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < v.len; i++) out.push_back(cmdtest::s(v.data[i]->name));
  return out;
}

// The node added first stays in the tree and takes over what later ones bring. The merge goes down
// the tree: the second "set" passes command 3 and its child "day" to the first "set", while
// "query" is appended after it.
TEST(Node, AddingASameNamedChildMergesIt) {
  ScopedArena s;
  node::Node* root = node::node_root(s.a);
  node::Node* first = lit(s.a, "time");
  node::node_add_child(s.a, first, lit(s.a, "set"));
  node::node_add_child(s.a, root, first);
  node::Node* second = lit(s.a, "time", 7);
  node::Node* set2 = lit(s.a, "set", 3);
  node::node_add_child(s.a, set2, lit(s.a, "day", 1));
  node::node_add_child(s.a, second, set2);
  node::node_add_child(s.a, second, lit(s.a, "query"));
  second->requirement = 4;
  node::node_add_child(s.a, root, second);
  // Command 0 does not overwrite, so the 7 taken from the second node must survive this third
  // merge.
  node::node_add_child(s.a, root, lit(s.a, "time", 0));
  ASSERT_EQ(root->children.len, 1u);
  EXPECT_EQ(first->command, 7);
  EXPECT_EQ(first->requirement, 0);  // only the command and the children are taken over
  EXPECT_EQ(names(first->children), (std::vector<std::string>{"set", "query"}));
  node::Node* set = node::node_child_by_name(first, u(s.a, "set"));
  EXPECT_EQ(set->command, 3);
  EXPECT_EQ(names(set->children), (std::vector<std::string>{"day"}));
  EXPECT_EQ(node::node_child_by_name(root, u(s.a, "Time")), nullptr);
}

// A literal whose name equals the whole word at the cursor is returned alone, even beside
// arguments. If none matches, only the argument children are returned, so "al" under mixed gives
// "x" and not the literal "all".
TEST(Node, RelevantChildrenAtTheCursor) {
  ScopedArena s;
  node::Node* root = node::node_root(s.a);
  for (const char* n : {"gamemode", "say", "time", "tp"}) node::node_add_child(s.a, root, lit(s.a, n));
  node::Node* args = node::node_root(s.a);
  node::node_add_child(s.a, args, node::node_argument(s.a, u(s.a, "x"), argtype::at_word()));
  node::node_add_child(s.a, args, node::node_argument(s.a, u(s.a, "y"), argtype::at_int(0, 1)));
  node::Node* mixed = node::node_root(s.a);
  node::node_add_child(s.a, mixed, node::node_argument(s.a, u(s.a, "x"), argtype::at_word()));
  node::node_add_child(s.a, mixed, lit(s.a, "all"));
  struct Case {
    node::Node* n;
    std::string input;
    uint64_t cursor;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {root, "tp @s", 0, {"tp"}},
      {root, "TP @s", 0, {}},
      {root, "say\thi", 0, {}},  // only the space ends the word
      {root, "x time", 2, {"time"}},
      {args, "abc", 0, {"x", "y"}},
      {mixed, "all", 0, {"all"}},
      {mixed, "al", 0, {"x"}},
  };
  for (const auto& c : cases) {
    reader::Reader r = reader::reader_new(s.a, u(s.a, c.input));
    r.cursor = c.cursor;
    bmem::Vec<node::Node*> out{};
    node::node_relevant(s.a, c.n, r, out);
    EXPECT_EQ(names(out), c.want) << c.input;
    // The lookup only peeks at the word; the reader must stay where it was.
    EXPECT_EQ(r.cursor, c.cursor);
  }
}

// literal_end returns the cursor after the name, or -1 when the name does not match or runs on
// into more text. It moves the reader only on a match, so a failed try leaves the cursor at 0.
TEST(Node, LiteralMustEndAtASpaceOrTheEnd) {
  ScopedArena s;
  node::Node* time = lit(s.a, "time");
  struct Case {
    const char* input;
    int64_t end;
  };
  const Case cases[] = {{"time", 4}, {"time set", 4}, {"timeset", -1}, {"tim", -1}, {"Time", -1}, {"time\tset", -1}};
  for (const auto& c : cases) {
    reader::Reader r = reader::reader_new(s.a, u(s.a, c.input));
    EXPECT_EQ(node::literal_end(time, r), c.end) << c.input;
    EXPECT_EQ(r.cursor, c.end < 0 ? 0u : uint64_t(c.end)) << c.input;
  }
}

TEST(Node, ParsingRecordsNodesAndArguments) {
  ScopedArena s;
  node::Node* tp = lit(s.a, "tp");
  tp->modifier = 3;
  node::Node* count = node::node_argument(s.a, u(s.a, "count"), argtype::at_int(0, 99));
  reader::Reader r = reader::reader_new(s.a, u(s.a, "tp 42"));
  context::Ctx* ctx = context::ctx_new(s.a, 5, nullptr, 0);
  exc::Exc e = exc::exc_none();
  ASSERT_TRUE(node::node_parse(s.a, tp, r, ctx, e, kNoHooks));
  EXPECT_EQ(ctx->args.len, 0u);
  EXPECT_EQ(ctx->modifier, 3);
  // node_parse stops after the node's own text and does not skip the separator, so the test steps
  // over the space at index 2 by hand.
  r.cursor = 3;
  ASSERT_TRUE(node::node_parse(s.a, count, r, ctx, e, kNoHooks));
  EXPECT_EQ(ctx->modifier, 0);  // the last recorded node wins
  ASSERT_EQ(ctx->nodes.len, 2u);
  EXPECT_EQ(ctx->nodes.data[1].start, 3u);
  EXPECT_EQ(ctx->nodes.data[1].end, 5u);
  // The context range grows to cover each recorded node: 0 to 2 for "tp", then 0 to 5 once "42" is
  // added. Ends are exclusive.
  EXPECT_EQ(ctx->range_start, 0u);
  EXPECT_EQ(ctx->range_end, 5u);
  const context::PArg* arg = context::ctx_find_arg(ctx, u(s.a, "count"));
  ASSERT_NE(arg, nullptr);
  EXPECT_EQ(arg->value.integer, 42);
  EXPECT_EQ(context::ctx_find_arg(ctx, u(s.a, "Count")), nullptr);

  // The same context is used again to show that a failed parse adds no node to it.
  reader::Reader bad = reader::reader_new(s.a, u(s.a, "tpx"));
  ASSERT_FALSE(node::node_parse(s.a, tp, bad, ctx, e, kNoHooks));
  EXPECT_EQ(cmdtest::s(e.message), "Expected literal tp");
  EXPECT_EQ(e.cursor, 0);
  EXPECT_EQ(ctx->nodes.len, 2u);
}

TEST(Node, UsageTextAndLowerCasedName) {
  ScopedArena s;
  node::Node* a = node::node_argument(s.a, u(s.a, "Targets"), argtype::at_word());
  EXPECT_EQ(cmdtest::s(node::node_usage_text(s.a, a)), "<Targets>");
  EXPECT_EQ(cmdtest::s(a->lower_name), "targets");
  EXPECT_EQ(cmdtest::s(node::node_usage_text(s.a, lit(s.a, "time"))), "time");
}

// A repeated name reuses its slot, so "targets" stays first while its range and value change.
TEST(Context, ArgumentsAreReplacedInPlace) {
  ScopedArena s;
  context::Ctx* c = context::ctx_new(s.a, 1, nullptr, 0);
  argtype::Value v1{argtype::kTagInteger, 1, 0.0, {}};
  argtype::Value v2{argtype::kTagInteger, 2, 0.0, {}};
  context::ctx_with_arg(s.a, c, u(s.a, "targets"), 0, 3, v1);
  context::ctx_with_arg(s.a, c, u(s.a, "pos"), 4, 5, v1);
  context::ctx_with_arg(s.a, c, u(s.a, "targets"), 6, 9, v2);
  ASSERT_EQ(c->args.len, 2u);
  EXPECT_EQ(cmdtest::s(c->args.data[0].name), "targets");
  EXPECT_EQ(c->args.data[0].start, 6u);
  EXPECT_EQ(c->args.data[0].value.integer, 2);
}

// ctx_copy gives the copy its own argument vector but keeps the same child pointer. ctx_copy_for
// returns the very same context when the source already matches, and otherwise a new one that
// shares the argument storage.
TEST(Context, CopiesCloneVectorsAndCopyForSharesThem) {
  ScopedArena s;
  context::Ctx* c = context::ctx_new(s.a, 1, nullptr, 0);
  context::ctx_with_arg(s.a, c, u(s.a, "a"), 0, 1, argtype::Value{});
  context::Ctx* child = context::ctx_new(s.a, 1, nullptr, 2);
  c->child = child;
  context::Ctx* copy = context::ctx_copy(s.a, c);
  context::ctx_with_arg(s.a, copy, u(s.a, "b"), 0, 1, argtype::Value{});
  EXPECT_EQ(c->args.len, 1u);
  EXPECT_EQ(copy->child, child);
  EXPECT_EQ(context::ctx_copy_for(s.a, c, 1), c);
  context::Ctx* other = context::ctx_copy_for(s.a, c, 9);
  EXPECT_NE(other, c);
  EXPECT_EQ(other->source, 9u);
  EXPECT_EQ(other->args.data, c->args.data);
  // Building copies the child chain as well and sets the input on each level, leaving the original
  // child alone.
  context::Ctx* built = context::ctx_build(s.a, c, u(s.a, "input"));
  EXPECT_EQ(cmdtest::s(built->input), "input");
  EXPECT_NE(built->child, child);
  EXPECT_EQ(cmdtest::s(built->child->input), "input");
  EXPECT_EQ(context::ctx_last_child(built), built->child);
}

// A cursor inside a recorded node, its end included, yields that node's parent and start. Past the
// last node, that node becomes the parent and the start is one after its end, to skip the space:
// in two, cursor 6 gives tp and 3, cursor 7 gives target and 7.
TEST(Context, SuggestionLookup) {
  ScopedArena s;
  node::Node* root = node::node_root(s.a);
  node::Node* tp = lit(s.a, "tp");
  node::Node* target = node::node_argument(s.a, u(s.a, "target"), argtype::at_word());
  context::Ctx* c = context::ctx_new(s.a, 1, root, 0);
  context::ctx_with_node(s.a, c, tp, 0, 2, 0, 0);
  context::Ctx* empty = context::ctx_new(s.a, 1, root, 0);
  // The context starts at 4, so a cursor of 2 lies before it and the lookup returns false.
  context::Ctx* late = context::ctx_new(s.a, 1, root, 4);
  context::Ctx* two = context::ctx_new(s.a, 1, root, 0);
  context::ctx_with_node(s.a, two, tp, 0, 2, 0, 0);
  context::ctx_with_node(s.a, two, target, 3, 6, 0, 0);
  context::Ctx* staged = context::ctx_new(s.a, 1, root, 0);
  context::ctx_with_node(s.a, staged, tp, 0, 2, 0, 0);
  // Cursor 5 lies past the "tp" range, so the lookup goes on in the child, whose root is target
  // and whose start is 3.
  staged->child = context::ctx_new(s.a, 1, target, 3);
  struct Case {
    context::Ctx* c;
    uint64_t cursor;
    bool ok;
    node::Node* parent;
    uint64_t start;
  };
  const Case cases[] = {
      {c, 2, true, root, 0},     {c, 3, true, tp, 3},        {c, 1, true, root, 0},
      {empty, 0, true, root, 0}, {empty, 5, true, root, 0},  {late, 2, false, nullptr, 0},
      {two, 4, true, tp, 3},     {two, 6, true, tp, 3},      {two, 7, true, target, 7},
      {staged, 5, true, target, 3},
  };
  for (const auto& k : cases) {
    context::SuggCtx out{nullptr, 99};
    EXPECT_EQ(context::ctx_find_suggestion(k.c, k.cursor, out), k.ok) << k.cursor;
    if (!k.ok) continue;
    EXPECT_EQ(out.parent, k.parent) << k.cursor;
    EXPECT_EQ(out.start, k.start) << k.cursor;
  }
}

}  // namespace
