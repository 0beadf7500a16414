// Completion: which node is completed, literal matching, merging, the
// HashSet order and the stable case-insensitive sort.
#include "command/suggest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command/dispatcher.h"
#include "tests/command/u16_support.h"

using cmdtest::ScopedArena;
using cmdtest::u;

namespace {

// Builds a small command tree, asks for completions at given cursors and checks the offered texts
// together with the input range they replace. The later tests skip the tree and drive the
// suggestion functions directly: creating, merging, building, ordering, sorting and applying.
// Entries and their texts are built in an arena owned by the test scope, so results are compared
// before that scope ends. The last test sends recorded Java results through the same creation call
// as the handwritten cases.
std::vector<std::string> texts(const bmem::Vec<suggest::Sugg>& l) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < l.len; i++) out.push_back(cmdtest::s(l.data[i].text));
  return out;
}

// The nodes are allocated from the arena member, so the dispatcher and what complete returns are
// meant to be used while this object lives.
struct Tree {
  ScopedArena a;
  dispatcher::Dispatcher d{};
  Tree() {
    dispatcher::Hooks h{};
    d = dispatcher::dispatcher_new(a.a, h);
    for (const char* n : {"gamemode", "say", "teleport", "time", "tp"}) {
      node::node_add_child(a.a, d.root, node::node_literal(a.a, u(a.a, n)));
    }
    node::Node* time = node::node_child_by_name(d.root, u(a.a, "time"));
    // These names are added out of alphabetical order on purpose: the table expects "add",
    // "query", "set", so the order has to come from the completion code and not from insertion.
    for (const char* n : {"set", "add", "query"}) node::node_add_child(a.a, time, node::node_literal(a.a, u(a.a, n)));
    node::Node* set = node::node_child_by_name(time, u(a.a, "set"));
    node::node_add_child(a.a, set, node::node_argument(a.a, u(a.a, "flag"), argtype::at_bool()));
  }
  suggest::Suggestions complete(const char* input, uint64_t cursor) {
    // The whole input is parsed even when the cursor lies before its end. That is how "time q" at
    // cursor 5 still offers the three children of "time": the "q" lies behind the cursor and does
    // not filter.
    dispatcher::Parsed p = dispatcher::parse(d, u(a.a, input), 0);
    suggest::Suggestions out;
    dispatcher::completion_suggestions_at(out, d, p, cursor);
    return out;
  }
};

TEST(Completion, Table) {
  struct Case {
    const char* input;
    uint64_t cursor;
    std::vector<std::string> want;
    // The half-open range of input units that a chosen text replaces. In "time s" at cursor 6 the
    // word begins at 5, so "set" replaces 5 to 6.
    uint64_t start, end;
  };
  // A fully typed literal such as "time" offers nothing, and an empty result reports the range 0,
  // 0 instead of the word's own range. "TI" and "F" show that matching ignores case.
  const Case cases[] = {
      {"t", 1, {"teleport", "time", "tp"}, 0, 1},
      {"time", 4, {}, 0, 0},
      {"time ", 5, {"add", "query", "set"}, 5, 5},
      {"TI", 2, {"time"}, 0, 2},
      {"", 0, {"gamemode", "say", "teleport", "time", "tp"}, 0, 0},
      {"time s", 6, {"set"}, 5, 6},
      {"time set ", 9, {"false", "true"}, 9, 9},
      {"time set F", 10, {"false"}, 9, 10},
      {"time q", 5, {"add", "query", "set"}, 5, 5},
      {"xyz", 3, {}, 0, 0},
  };
  for (const auto& c : cases) {
    Tree t;
    suggest::Suggestions s = t.complete(c.input, c.cursor);
    EXPECT_EQ(texts(s.list), c.want) << c.input;
    EXPECT_EQ(s.start, c.start) << c.input;
    EXPECT_EQ(s.end, c.end) << c.input;
  }
}

suggest::Sugg sg(bmem::Arena& a, uint64_t start, uint64_t end, const char* t) {
  return suggest::Sugg{start, end, u(a, t), 0, 0};
}

TEST(Suggestions, CaseVariantsKeepTheSetOrder) {
  // The two spellings tie in a case-insensitive comparison, so the stable sort leaves them in the
  // order the hash set gave. Both insertion orders must therefore end with "steve" first.
  for (bool steve_first : {true, false}) {
    ScopedArena s;
    bmem::Vec<suggest::Sugg> l{};
    bmem::vec_push(s.a, l, sg(s.a, 0, 1, steve_first ? "steve" : "Steve"));
    bmem::vec_push(s.a, l, sg(s.a, 0, 1, steve_first ? "Steve" : "steve"));
    suggest::Suggestions out;
    suggest::suggestions_create(out, s.a, u(s.a, "s"), l);
    EXPECT_EQ(texts(out.list), (std::vector<std::string>{"steve", "Steve"}));
  }
}

TEST(Suggestions, MergeWidensAndDropsDuplicates) {
  ScopedArena s;
  text::U16 in = u(s.a, "ab d");
  bmem::Vec<suggest::Suggestions> lists{};
  // Wraps a single entry in its own list, with the list's range equal to the entry's.
  auto one = [&](uint64_t st, uint64_t en, const char* t) {
    bmem::Vec<suggest::Sugg> l{};
    bmem::vec_push(s.a, l, sg(s.a, st, en, t));
    return suggest::Suggestions{st, en, l};
  };
  // The merged range runs from the smallest start to the largest end, here 2 to 4. "x" covered 3
  // to 4, so it is widened with the input unit at index 2, a space, and becomes " x". The two
  // equal "abc" entries collapse into one.
  bmem::vec_push(s.a, lists, one(3, 4, "x"));
  bmem::vec_push(s.a, lists, one(2, 4, "abc"));
  bmem::vec_push(s.a, lists, one(2, 4, "abc"));
  suggest::Suggestions out;
  suggest::suggestions_merge(out, s.a, in, lists);
  EXPECT_EQ(texts(out.list), (std::vector<std::string>{" x", "abc"}));
  EXPECT_EQ(out.start, 2u);
  EXPECT_EQ(out.end, 4u);

  bmem::Vec<suggest::Suggestions> single{};
  bmem::vec_push(s.a, single, suggest::Suggestions{0, 0, {}});
  // The output still holds two entries from the merge above, so a length of zero also shows that
  // merging replaces the old result and does not append to it.
  suggest::suggestions_merge(out, s.a, in, single);
  EXPECT_EQ(out.list.len, 0u);
}

TEST(Suggestions, IntegerEntries) {
  ScopedArena s;
  suggest::Builder b;
  text::U16 in = u(s.a, "");
  suggest::sb_new(b, s.a, in, in, 0);
  // The second 10 equals the first and is dropped, which leaves three entries.
  for (int32_t v : {10, -3, 2, 10}) suggest::sb_suggest_int(b, v);
  suggest::Suggestions out;
  suggest::sb_build(out, b);
  // Two integer entries compare by value, not by text.
  EXPECT_EQ(texts(out.list), (std::vector<std::string>{"-3", "2", "10"}));
  // A plain "2" hashes apart from the integer 2, so the set keeps both.
  suggest::sb_suggest(b, u(s.a, "2"));
  // Building does not empty the builder: the three integers are still there, and the plain "2"
  // makes four.
  suggest::sb_build(out, b);
  EXPECT_EQ(out.list.len, 4u);
  // An integer entry is not equal to a plain one with the same text.
  suggest::Sugg plain = sg(s.a, 0, 0, "2");
  suggest::Sugg integer{0, 0, u(s.a, "2"), 1, 2};
  // Equality depends on the argument order. With the plain entry first, range and text decide and
  // the integer entry matches; with the integer entry first, a plain one is refused.
  EXPECT_TRUE(suggest::sugg_equals_new(plain, integer));
  EXPECT_FALSE(suggest::sugg_equals_new(integer, plain));
  EXPECT_NE(suggest::sugg_hash(plain), suggest::sugg_hash(integer));
}

TEST(Suggestions, SetCapacityGrowsPastThreeQuarters) {
  for (int n : {12, 13, 25}) {
    ScopedArena s;
    bmem::Vec<suggest::Sugg> l{};
    for (int i = 0; i < n; i++) {
      std::string t = "w";
      // Distinct numbers give distinct texts, so the set drops none of them and the length check
      // below can ask for exactly n.
      t += std::to_string(i * 7919);
      bmem::vec_push(s.a, l, sg(s.a, 0, 0, t.c_str()));
    }
    bmem::Vec<suggest::Sugg> out{};
    suggest::hash_set_order(out, s.a, l);
    ASSERT_EQ(out.len, uint64_t(n));
    // A table of 16 buckets holds up to 12 entries (16 * 3/4), and one of 32 holds up to 24. So 12
    // entries use mask 15, 13 use 31 and 25 use 63.
    uint32_t mask = n <= 12 ? 15 : (n <= 24 ? 31 : 63);
    uint32_t prev = 0;
    for (uint64_t i = 0; i < out.len; i++) {
      uint32_t h = uint32_t(suggest::sugg_hash(out.data[i]));
      // Folds the high half of the hash into the low half before masking, as Java's HashMap does;
      // otherwise small tables would ignore the upper bits.
      uint32_t bucket = (h ^ (h >> 16)) & mask;
      // Iteration walks the buckets upwards, so bucket numbers may repeat on a collision but may
      // not fall.
      EXPECT_GE(bucket, prev) << n << " entries, position " << i;
      prev = bucket;
    }
  }
}

TEST(Suggestions, StableSortOnRuns) {
  ScopedArena s;
  bmem::Vec<suggest::Sugg> l{};
  // "a" stands before "A" and "b" before "B" in the input. Each pair ties when case is ignored, so
  // a stable sort must keep that order.
  for (const char* t : {"d", "C", "b", "a", "B", "e", "A"}) bmem::vec_push(s.a, l, sg(s.a, 0, 0, t));
  suggest::sort_like_timsort(l);
  EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "A", "b", "B", "C", "d", "e"}));
  text::U16 applied;
  // Replaces units 5 to 6, the "s", and keeps the text on both sides.
  suggest::sugg_apply(applied, s.a, sg(s.a, 5, 6, "set"), u(s.a, "time s x"));
  EXPECT_EQ(cmdtest::s(applied), "time set x");
}

// Parses "#value:hex" (an integer entry) or "hex" (a plain one).
suggest::Sugg fixture_entry(bmem::Arena& a, const std::string& key, uint64_t start, uint64_t end) {
  if (key[0] != '#') return suggest::Sugg{start, end, cmdtest::from_hex(a, key), 0, 0};
  size_t colon = key.find(':');
  // For "#10:00310030" the colon is at index 3, so the two characters after the "#" give the value
  // 10 and the rest decodes to the text "10".
  int32_t v = std::stoi(key.substr(1, colon - 1));
  return suggest::Sugg{start, end, cmdtest::from_hex(a, key.substr(colon + 1)), 1, v};
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  // An empty string gives no parts, and a trailing comma adds no empty part at the end.
  for (std::string part; std::getline(ss, part, ',');) out.push_back(part);
  return out;
}

// Fixtures written by tests/command/data/JavaText.java on a JDK 25: a Java
// HashSet of entries, iterated, then sorted with compareToIgnoreCase.
TEST(Suggestions, SetOrderAndSortMatchJava) {
  int sets = 0;
  for (const std::string& line : cmdtest::data_lines("javatext_fixtures.txt")) {
    if (line.rfind("S ", 0) != 0) continue;
    std::istringstream ls(line);
    std::string tag, entries, order;
    uint64_t start, end;
    ls >> tag >> start >> end >> entries >> order;
    ScopedArena s;
    bmem::Vec<suggest::Sugg> l{};
    for (const std::string& k : split(entries)) bmem::vec_push(s.a, l, fixture_entry(s.a, k, start, end));
    suggest::Suggestions out;
    // The entries of a line share one range, so none needs widening and filler units up to the end
    // are enough as input.
    suggest::suggestions_create(out, s.a, cmdtest::units(s.a, std::vector<uint16_t>(end, 'x')), l);
    std::vector<std::string> want = split(order);
    // Stops the test on a length mismatch, because the loop below indexes the expected list by
    // position.
    ASSERT_EQ(out.list.len, want.size()) << line;
    for (uint64_t i = 0; i < out.list.len; i++) {
      suggest::Sugg w = fixture_entry(s.a, want[i], start, end);
      EXPECT_TRUE(text::u16_eq(out.list.data[i].text, w.text)) << line << " at " << i;
      EXPECT_EQ(out.list.data[i].is_int, w.is_int) << line << " at " << i;
    }
    sets++;
  }
  // data_lines returns an empty list when the file cannot be opened. Without this count the test
  // would then pass without having compared anything.
  EXPECT_EQ(sets, 300);
}

}  // namespace
