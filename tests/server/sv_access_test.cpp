// Permission levels and the whitelist test seen by the rest of the server.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/sv_core.h"
#include "server/sv_ops.h"
#include "server/sv_state.h"
#include "server/sv_whitelist.h"

namespace {

// Checks how comma-separated list texts decide a player's operator level and whether the whitelist
// lets them in. Tables feed list and name pairs straight to the parsing functions, and further
// checks go through a server's or config's own settings. Both lookups ignore letter case and match
// whole names.
TEST(OpLevel, Table) {
  struct Case {
    std::string_view list;
    std::string_view name;
    int32_t want;
  };
  // A missing or empty level counts as 4, a negative or non-numeric one as 0, and one too large
  // for int32_t stops at INT32_MAX.
  const Case cases[] = {
      {"Alice:2,Bob:3", "Bob", 3},
      {"alice:4", "Alice", 4},  // same rule as "op": letter case does not matter
      {"Alice:2,alice:4", "ALICE", 2},  // the first entry decides
      {"Alice:2", "Alic", 0},
      {"Alice:2", "Alice2", 0},
      {"", "Alice", 0},
      {"*", "Anyone", 4},
      {"*:1", "Anyone", 1},
      {"Bob:3,*:1", "Bob", 3},
      {"Bob", "bob", 4},
      {"Bob:", "bob", 4},
      {"Bob:-2", "bob", 0},
      {"Bob:x", "bob", 0},
      {"Bob:99999999999", "bob", INT32_MAX},
      {"Bob:-99999999999999999999", "bob", 0},
      {",,Bob:1", "bob", 1},
      {":3", "", 0},  // an empty name never matches
  };
  for (const Case& c : cases) EXPECT_EQ(sv_ops::op_level_of(c.list, c.name), c.want) << c.list << " / " << c.name;
}

TEST(OpLevel, ReadsTheServerViewForTheSessionsPlayer) {
  auto server = std::make_unique<sv_core::Server>();
  sv_state::Session session{};
  std::memcpy(session.name, "Steve", 5);
  // The copy above adds no terminator, so the name's extent comes from this length.
  session.name_len = 5;
  server->config.ops_list = "Alex:2,steve:3";
  EXPECT_EQ(sv_ops::op_level(*server, session), 3);
  server->config.ops_list = "";
  EXPECT_EQ(sv_ops::op_level(*server, session), 0);
}

TEST(OpLevel, EntriesOfAListText) {
  std::string_view list = ",Al:2,,Bo,:x,";
  std::vector<std::string> got;
  sv_ops::Entry e;
  // No increment here: next_entry moves pos itself and ends the loop by returning false.
  for (size_t pos = 0; sv_ops::next_entry(list, pos, e);) {
    got.push_back(std::string(e.text) + "|" + std::string(e.name) + "|" + std::string(e.level));
  }
  // Empty pieces between commas are skipped, but ":x" still comes out with an empty name, so
  // rejecting that name is left to the level lookup.
  EXPECT_EQ(got, (std::vector<std::string>{"Al:2|Al|2", "Bo|Bo|", ":x||x"}));
  EXPECT_EQ(sv_ops::level_of("2"), 2);
  EXPECT_EQ(sv_ops::level_of(""), 4);
}

TEST(Whitelist, Table) {
  struct Case {
    std::string_view list;
    std::string_view name;
    bool want;
  };
  // An empty name stays refused even where ",," leaves an empty piece it could equal, and a
  // trailing space in a name is significant.
  const Case cases[] = {
      {"alice,Bob", "ALICE", true}, {"alice,Bob", "bob", true},  {"alice,Bob", "bo", false},
      {"alice,,Bob", "", false},    {",", "", false},            {"", "", false},
      {"alice,Bob,", "Bob", true},  {"Steve", "Steve ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sv_whitelist::whitelist_contains(c.list, c.name), c.want) << c.list;

  sv_state::Config cfg = sv_state::config_default();
  cfg.whitelist = "Alex";
  EXPECT_TRUE(sv_whitelist::whitelist_allows(cfg, "Steve"));  // switched off
  cfg.whitelist_on = 1;
  EXPECT_FALSE(sv_whitelist::whitelist_allows(cfg, "Steve"));
  EXPECT_TRUE(sv_whitelist::whitelist_allows(cfg, "alex"));
}

}  // namespace
