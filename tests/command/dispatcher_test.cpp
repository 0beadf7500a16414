// Parsing, ranking, error selection, redirects, forks and execution on a
// small hand-built tree with stub hooks.
#include "command/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/command/u16_support.h"

using cmdtest::ScopedArena;
using cmdtest::u;

namespace {

// Command ids of the fixture tree.
enum : int32_t { kDay = 1, kSetValue = 2, kNum = 7, kTag = 8, kTeleport = 6, kBig = 12, kOther = 20, kLocked = 30 };
// Modifier ids: kSplit3 turns a source into 1, 2, 3; kSplit2 into 1, 3;
// kRefuse fails.
enum : int32_t { kSplit3 = 1, kRefuse = 2, kSplit2 = 3 };
// Runs the dispatcher on a small fixed tree and checks parsing, the choice between candidate
// parses, errors, redirects, forks and usage texts. Fixture builds the tree in one arena and keeps
// request data in another. Input goes through parse, whose Parsed result execute then runs,
// calling the stub hooks for modifiers, commands and the consumer. The stubs reach a shared Log
// through their env pointer, so tests can compare the calls made, and their order, with the
// returned result or error.
constexpr int32_t kForbidden = 9;
// The command stub fails for this source. kSplit3 yields it and kSplit2 leaves it out, so "fork"
// meets one failure per expansion and "dup" meets none.
constexpr uint64_t kFailingSource = 2;

struct Log {
  bmem::Arena* arena;  // the request arena, where modifiers put their sources
  std::vector<std::pair<int32_t, uint64_t>> commands;  // command id, source
  // The success flag and result of each consumer call, in call order.
  std::vector<std::pair<bool, int32_t>> consumed;
};

// Refuses a single id whatever the source, so nodes that keep their default requirement stay
// usable.
bool requirement(void*, uint64_t, int32_t id) { return id != kForbidden; }

// Logs the call before deciding whether it fails, so failed runs also show up in commands.
// Otherwise the result encodes who ran what: command 6 with source 1 gives 601.
int32_t command(void* env, context::Ctx* ctx, exc::Exc& err) {
  auto* log = static_cast<Log*>(env);
  log->commands.push_back({ctx->command, ctx->source});
  if (ctx->source == kFailingSource) {
    err.kind = exc::kCustom;
    return 0;
  }
  // Close enough to the 32-bit limit that the sum of two such results wraps.
  if (ctx->command == kBig) return 2000000000;
  return ctx->command * 100 + int32_t(ctx->source);
}

// Ignores the context it is given, so each one expands to the same sources and repeated forks
// multiply: two forks in a row give nine.
bool modifier(void* env, context::Ctx*, int32_t id, bmem::Vec<uint64_t>& out, exc::Exc& err) {
  if (id == kRefuse) {
    err.kind = exc::kCustom;
    // An unusual cursor value lets a test recognise this very error when execute hands it back.
    err.cursor = 77;
    return false;
  }
  for (uint64_t s = 1; s <= 3; s++) {
    if (id == kSplit2 && s == 2) continue;
    bmem::vec_push(*static_cast<Log*>(env)->arena, out, s);
  }
  return true;
}

void consumer(void* env, context::Ctx*, bool ok, int32_t result) {
  static_cast<Log*>(env)->consumed.push_back({ok, result});
}

struct Fixture {
  ScopedArena tree;
  ScopedArena req;
  Log log{};
  dispatcher::Dispatcher d{};

  // Adds a literal below parent and returns it, so calls can be nested to build a branch. With cmd
  // left at 0 the node runs nothing, and input that ends there is incomplete.
  node::Node* lit(node::Node* parent, const char* name, int32_t cmd = 0) {
    node::Node* n = node::node_literal(tree.a, u(tree.a, name));
    n->command = cmd;
    node::node_add_child(tree.a, parent, n);
    return n;
  }
  node::Node* arg(node::Node* parent, const char* name, argtype::ArgType t, int32_t cmd = 0) {
    node::Node* n = node::node_argument(tree.a, u(tree.a, name), t);
    n->command = cmd;
    node::node_add_child(tree.a, parent, n);
    return n;
  }

  Fixture() {
    log.arena = &req.a;
    // The hooks hold the address of this object's log, so a copied or moved Fixture would go on
    // writing to the first one.
    dispatcher::Hooks h{&log, requirement, command, modifier, nullptr, consumer, {nullptr, nullptr, nullptr}};
    d = dispatcher::dispatcher_new(tree.a, h);
    // Requests allocate from req, apart from the nodes, which are built in tree.
    d.arena = &req.a;
    node::Node* root = d.root;
    node::Node* time = lit(root, "time");
    node::Node* set = lit(time, "set");
    lit(set, "day", kDay);
    arg(set, "value", argtype::at_int(0, 24000), kSetValue);
    node::Node* say = lit(root, "say");
    arg(say, "message", argtype::at_greedy(), 5);
    node::Node* teleport = lit(root, "teleport");
    arg(teleport, "target", argtype::at_word(), kTeleport);
    // What follows "tp" is parsed against the children of teleport, so the alias needs no argument
    // of its own.
    lit(root, "tp")->redirect = teleport;
    arg(lit(root, "num"), "n", argtype::at_int(INT32_MIN, INT32_MAX), kNum);
    arg(lit(root, "tag"), "name", argtype::at_word(), kTag);
    node::Node* locked = lit(root, "locked", kLocked);
    locked->requirement = kForbidden;
    lit(root, "big", kBig);
    // The last argument says whether the forward is a fork. "refuse" and "maybe" share a modifier
    // and differ only in this flag, which decides whether its failure is returned.
    node::node_forward(lit(root, "fork"), root, kSplit3, 1);
    node::node_forward(lit(root, "dup"), root, kSplit2, 0);
    node::node_forward(lit(root, "refuse"), root, kRefuse, 0);
    node::node_forward(lit(root, "maybe"), root, kRefuse, 1);
    // Ranking: "other" stops early without errors and is tried first;
    // "first" reaches the end of the input through a redirect whose target
    // then fails, so it consumed everything but carries an error.
    node::Node* rank = lit(root, "rank");
    arg(rank, "other", argtype::at_word(), kOther);
    node::Node* first = arg(rank, "first", argtype::at_word());
    node::Node* second = arg(first, "second", argtype::at_word());
    // This root is not attached to the main tree and can be reached only through the redirect from
    // "second".
    node::Node* needs_int = node::node_root(tree.a);
    arg(needs_int, "count", argtype::at_int(0, 9), 40);
    second->redirect = needs_int;
  }
  // d.arena points at an arena that req owns, so it is cleared before the members are destroyed, d
  // being the first to go.
  ~Fixture() { d.arena = nullptr; }

  dispatcher::Parsed parse(const char* input, uint64_t source = 1) {
    return dispatcher::parse(d, u(req.a, input), source);
  }

  struct Outcome {
    bool ok;
    int32_t result;
    exc::Exc err;
  };
  Outcome run(const char* input, uint64_t source = 1) {
    // The result starts at -1, a value that no command stub returns for the sources used here.
    Outcome o{false, -1, exc::exc_none()};
    o.ok = dispatcher::execute(d, parse(input, source), o.result, o.err);
    return o;
  }
};

TEST(Dispatcher, ExecutionOutcomes) {
  struct Case {
    const char* input;
    bool ok;
    int32_t result;
    std::string message;
    int64_t cursor;
  };
  // The cursor shows where matching stopped: 5 in "time sett day" is the start of the unmatched
  // word, 12 in "time set day " is the trailing space, and 3 in "say" is the end of an incomplete
  // command. A node whose requirement is refused gives the same error as an unknown one.
  const Case cases[] = {
      {"time set day", true, kDay * 100 + 1, "", -1},
      {"time set 600", true, kSetValue * 100 + 1, "", -1},
      {"", false, 0, "Unknown command", 0},
      {"nothing here", false, 0, "Unknown command", 0},
      {"time sett day", false, 0, "Incorrect argument for command", 5},
      {"time set day ", false, 0, "Incorrect argument for command", 12},
      {"say", false, 0, "Unknown command", 3},
      {"num x", false, 0, "Expected integer", 4},
      {"time set 24001", false, 0, "Integer must not be more than 24000, found 24001", 9},
      {"tag a:b", false, 0, "Expected whitespace to end one argument, but found trailing data", 5},
      {"locked", false, 0, "Unknown command", 0},
      {"tp alex", true, kTeleport * 100 + 1, "", -1},
      {"say hi there", true, 501, "", -1},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto o = f.run(c.input);
    EXPECT_EQ(o.ok, c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(o.result, c.result) << c.input;
      continue;
    }
    EXPECT_EQ(cmdtest::s(o.err.message), c.message) << c.input;
    EXPECT_EQ(o.err.cursor, c.cursor) << c.input;
    // The error carries the full input, not just the part that failed.
    EXPECT_EQ(cmdtest::s(o.err.input), c.input) << c.input;
  }
}

TEST(Dispatcher, EmptyInputParsesNothing) {
  Fixture f;
  dispatcher::Parsed p = f.parse("");
  EXPECT_EQ(p.errors.len, 0u);
  EXPECT_EQ(p.context->range_start, p.context->range_end);
  EXPECT_EQ(p.reader.cursor, 0u);
  int32_t r = 0;
  exc::Exc e = exc::exc_none();
  EXPECT_FALSE(dispatcher::execute(f.d, p, r, e));
  // Even with nothing to run, the consumer is told of the failure once.
  EXPECT_EQ(f.log.consumed, (std::vector<std::pair<bool, int32_t>>{{false, 0}}));
  EXPECT_TRUE(f.log.commands.empty());
}

TEST(Dispatcher, CommandRunsOnceAndTheConsumerHearsIt) {
  Fixture f;
  auto o = f.run("time set day", 4);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(f.log.commands, (std::vector<std::pair<int32_t, uint64_t>>{{kDay, 4}}));
  EXPECT_EQ(f.log.consumed, (std::vector<std::pair<bool, int32_t>>{{true, 104}}));
}

TEST(Dispatcher, IncompleteCommandTellsTheConsumer) {
  Fixture f;
  EXPECT_FALSE(f.run("say").ok);
  EXPECT_EQ(f.log.consumed, (std::vector<std::pair<bool, int32_t>>{{false, 0}}));
}

TEST(Dispatcher, UnforkedFailureIsReported) {
  Fixture f;
  // Without a fork the command's own error comes back to the caller, and the consumer hears of it
  // as well.
  auto o = f.run("time set day", kFailingSource);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.err.kind, exc::kCustom);
  EXPECT_EQ(f.log.consumed, (std::vector<std::pair<bool, int32_t>>{{false, 0}}));
}

TEST(Dispatcher, RedirectParsesTheRestInAChildContext) {
  Fixture f;
  dispatcher::Parsed p = f.parse("tp alex");
  ASSERT_NE(p.context->child, nullptr);
  // The outer context keeps only the "tp" node; the argument and the command to run belong to the
  // child, whose range starts at 3, after "tp ".
  EXPECT_EQ(p.context->nodes.len, 1u);
  context::Ctx* child = p.context->child;
  EXPECT_EQ(child->range_start, 3u);
  ASSERT_EQ(child->args.len, 1u);
  EXPECT_EQ(cmdtest::s(child->args.data[0].value.text), "alex");
  EXPECT_EQ(child->command, kTeleport);
  int32_t r = 0;
  exc::Exc e = exc::exc_none();
  ASSERT_TRUE(dispatcher::execute(f.d, p, r, e));
  // The child's command runs with the source given to the outer parse.
  EXPECT_EQ(f.log.commands, (std::vector<std::pair<int32_t, uint64_t>>{{kTeleport, 1}}));
}

TEST(Dispatcher, ForkedStageCountsSuccessfulRuns) {
  Fixture f;
  auto o = f.run("fork num 5");
  // One failing source does not fail a forked command. Sources 1 and 3 succeed and 2 does not, so
  // the result is the count 2 instead of a sum, while the consumer is told of each run in order.
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.result, 2);
  EXPECT_EQ(f.log.commands, (std::vector<std::pair<int32_t, uint64_t>>{{kNum, 1}, {kNum, 2}, {kNum, 3}}));
  EXPECT_EQ(f.log.consumed,
            (std::vector<std::pair<bool, int32_t>>{{true, kNum * 100 + 1}, {false, 0}, {true, kNum * 100 + 3}}));
}

// Every fork triples the sources: eight forks make 9,840 contexts in all
// and run; nine would make 29,523, past the bound, and the command fails
// before its command runs.
TEST(Dispatcher, ForksMultiplyOnlyUpToTheBound) {
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "fork ";
  Fixture f;
  auto o = f.run((eight + "num 5").c_str());
  ASSERT_TRUE(o.ok);
  // Eight triplings give 3^8 = 6,561 sources and one run for each; those for source 2 fail but are
  // logged first.
  EXPECT_EQ(f.log.commands.size(), 6561u);
  Fixture g;
  auto p = g.run((eight + "fork num 5").c_str());
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.err.kind, exc::kCustom);
  EXPECT_EQ(cmdtest::s(exc::exc_raw(p.err)), dispatcher::kTooManyForks);
  EXPECT_TRUE(g.log.commands.empty());
}

TEST(Dispatcher, UnforkedSourcesSumWithWrapping) {
  Fixture f;
  auto o = f.run("dup big");
  ASSERT_TRUE(o.ok);
  // Two results of 2,000,000,000 add up to 4,000,000,000, which less 2^32 (4,294,967,296) is
  // -294,967,296.
  EXPECT_EQ(o.result, -294967296);
  EXPECT_EQ(f.log.commands.size(), 2u);
}

TEST(Dispatcher, FailingModifier) {
  Fixture f;
  auto o = f.run("refuse big");
  EXPECT_FALSE(o.ok);
  // The modifier's error arrives unchanged, with the cursor the stub put in it.
  EXPECT_EQ(o.err.cursor, 77);
  EXPECT_EQ(f.log.consumed, (std::vector<std::pair<bool, int32_t>>{{false, 0}}));
  // Forked, the failure is only told to the consumer and nothing runs.
  Fixture g;
  auto m = g.run("maybe big");
  EXPECT_TRUE(m.ok);
  // A forked command returns its number of successful runs, so no runs at all still count as
  // success, with 0.
  EXPECT_EQ(m.result, 0);
  EXPECT_TRUE(g.log.commands.empty());
  EXPECT_EQ(g.log.consumed, (std::vector<std::pair<bool, int32_t>>{{false, 0}}));
}

TEST(Dispatcher, FullInputWithErrorsOutranksAnEarlyStop) {
  Fixture f;
  dispatcher::Parsed p = f.parse("rank x y ");
  EXPECT_EQ(p.reader.cursor, 9u);
  ASSERT_EQ(p.errors.len, 1u);
  EXPECT_EQ(cmdtest::s(p.errors.data[0].error.message), "Expected integer");
  // The nodes are "rank", "first" and "second"; the "count" argument that failed behind the
  // redirect is not among them.
  ASSERT_EQ(p.context->nodes.len, 3u);
  EXPECT_EQ(cmdtest::s(p.context->nodes.data[1].node->name), "first");

  // A negative result puts the first argument ahead. p has read all 9 units and the other stops at
  // 7, so p wins in spite of its error. With equal cursors, as in the next comparison, the parse
  // without errors goes first.
  int32_t cmp = dispatcher::cmp_parsed(p, dispatcher::Parsed{p.context, {nullptr, p.reader.input, 7}, {}});
  EXPECT_EQ(cmp, -1);
  dispatcher::Parsed clean{p.context, p.reader, {}};
  EXPECT_EQ(dispatcher::cmp_parsed(p, clean), 1);
  EXPECT_EQ(dispatcher::cmp_parsed(clean, clean), 0);
}

TEST(Dispatcher, EarlyStopWithoutAlternativesLeavesInput) {
  Fixture f;
  dispatcher::Parsed p = f.parse("rank x");
  // Both arguments parse "x" fully; the first tried wins the tie.
  EXPECT_EQ(p.reader.cursor, 6u);
  EXPECT_EQ(cmdtest::s(p.context->nodes.data[1].node->name), "other");
  EXPECT_EQ(p.context->command, kOther);
}

TEST(Dispatcher, UsageTexts) {
  Fixture f;
  bmem::Vec<text::U16> all = dispatcher::all_usage(f.d, f.d.root, 1, true);
  std::vector<std::string> got;
  for (uint64_t i = 0; i < all.len; i++) got.push_back(cmdtest::s(all.data[i]));
  // Stops the test here if the list is too short, before the fixed indexes below read past its
  // end.
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(got[0], "time set day");
  EXPECT_EQ(got[1], "time set <value>");
  EXPECT_EQ(got[2], "say <message>");
  EXPECT_EQ(got[4], "tp -> teleport");
  // The requirement hook refuses this node, so it must not be listed.
  EXPECT_EQ(std::count(got.begin(), got.end(), "locked"), 0);
  // A forward to the root is shown as "...", whereas a redirect to another node, as with "tp",
  // names its target.
  EXPECT_EQ(std::count(got.begin(), got.end(), "fork ..."), 1);
  bmem::Vec<dispatcher::SmartEntry> smart = dispatcher::smart_usage(f.d, f.d.root, 1);
  std::vector<std::string> sg;
  for (uint64_t i = 0; i < smart.len; i++) sg.push_back(cmdtest::s(smart.data[i].usage));
  // The alternatives under "set" are folded into one entry, so "tp" stands at index 3 here and at
  // 4 in the full list.
  EXPECT_EQ(sg[0], "time set (day|<value>)");
  EXPECT_EQ(sg[1], "say <message>");
  EXPECT_EQ(sg[3], "tp -> teleport");
}

}  // namespace
