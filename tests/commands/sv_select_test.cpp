// Selector evaluation on a server record with hand-placed players: each case
// is an argument text, the acting player's slot and the names selected, in
// order. Angles and the random order get their own tables.
#include "commands/sv_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "commands/sv_cmd_player.h"
#include "data/embedded_v763.h"
#include "tests/command/u16_support.h"
#include "tests/server/sv_test_record.h"

using cmdtest::ScopedArena;
using cmdtest::s;
using cmdtest::u;

namespace {

// Each table row is parsed by entity_parse, evaluated by select_find against a small server
// record, and compared as a string of names joined by spaces. SetUp places the players, and run()
// carries a text through parsing, selection and reading back. A parse failure also comes back as
// text, so it shows as a mismatch instead of passing for an empty selection. Tests that need
// another clock, yaw or operator list change server_ before they select. The rotation table calls
// rotation_ok and wrap_degrees directly and needs no server.
struct ServerDeleter {
  // unique_ptr calls its deleter only for a non-null pointer, so server_destroy is not reached
  // with null from here.
  void operator()(sv_core::Server* p) const { sv_core::server_destroy(p); }
};

// The slot is also the index into server_->sessions, which is how run() finds its source. The
// expected results rely on game_mode 0 being survival and 1 creative.
struct Player {
  int slot;
  const char* name;
  double x, y, z;
  float yaw, pitch;
  int32_t game_mode;
};

// Alice at the origin; Bob and Carol both 5 away; dave 10 away; Face with
// its box touching the unit cube at (10, 0, 0) on one face only.
const Player kPlayers[] = {
    {0, "Alice", 0, 0, 0, 0, 0, 1},   {1, "Bob", 3, 0, 4, 90, 10, 0},     {2, "Carol", -3, 0, -4, -90, -45, 2},
    {3, "dave", 10, 0, 0, 179.5f, 90, 3}, {4, "Face", 11.3, 0, 0, 540, 5, 0},
};
// Eve has a name and a UUID that would match, so her absence from the results can only come from
// the closing flag.
constexpr int kClosing = 5;   // "Eve": in use and playing, but closing
constexpr int kJoining = 6;   // "Frank": in use, not yet playing

class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.reset(sv_test::new_record());
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences a null
    // record.
    ASSERT_NE(server_, nullptr);
    for (const Player& p : kPlayers) {
      sv_state::Session& s = sv_test::put_player(*server_, p.slot, p.name);
      s.x = p.x;
      s.y = p.y;
      s.z = p.z;
      s.yaw = p.yaw;
      s.pitch = p.pitch;
      s.game_mode = p.game_mode;
    }
    // The two halves are the upper and lower 64 bits of the UUID. In the short form 0-0-1-0-2 the
    // third group is the low end of the upper half, giving 1, and the last group is the low end of
    // the lower half, giving 2.
    server_->sessions[1].uuid_hi = 1;
    server_->sessions[1].uuid_lo = 2;
    sv_state::Session& eve = sv_test::put_player(*server_, kClosing, "Eve");
    eve.closing = 1;
    eve.uuid_hi = 7;
    eve.uuid_lo = 7;
    sv_test::put_player(*server_, kJoining, "Frank").playing = 0;
  }

  // Names selected by the argument text as the player in `source` runs it.
  std::string run(const std::string& arg, int source) {
    // The arena serves the argument text, the parse and the target list, so the result is built as
    // a std::string that outlives it.
    ScopedArena a;
    reader::Reader r = reader::reader_new(a.a, u(a.a, arg));
    argtype::Value v{};
    exc::Exc err = exc::exc_none();
    cmd_entity::Cfg cfg{embedded_v763::entity_types(), 3, 0};
    if (!cmd_entity::entity_parse(r, cfg, v, err)) return "parse error: " + s(err.message);
    sv_select::Targets out{};
    sv_select::select_find(*server_, server_->sessions[source], *cmd_entity::sel_of(v), out, a.a);
    // The list as the handlers read it: session_of, null past the end.
    std::string names;
    for (uint64_t i = 0; i < out.len; i++) {
      if (i) names += ' ';
      names += std::string(sv_state::session_name(*sv_cmd_player::session_of(out, i)));
    }
    // Checked on every successful run, so an empty selection must give null at index 0. The marker
    // makes the comparison fail if it does not.
    if (sv_cmd_player::session_of(out, out.len) != nullptr) names += " <past the end>";
    return names;
  }

  // The test framework builds a new fixture object for each test, so a changed yaw or clock does
  // not leak into the next one.
  std::unique_ptr<sv_core::Server, ServerDeleter> server_;
};

struct Case {
  const char* arg;
  int source;
  const char* names;
};

// Bob and Carol are both 5 from Alice and come out in slot order under nearest as well as
// furthest, so ties must keep slot order. From dave the distances are about 13.6 to Carol, 10 to
// Alice, 8.1 to Bob and 1.3 to Face. Filters apply to @s too: distance=1.. rejects the source,
// which is 0 from itself.
TEST_F(SelectTest, SelectsSortsAndLimits) {
  const Case cases[] = {
      {"@a", 0, "Alice Bob Carol dave Face"},
      {"@e[limit=2]", 0, "Alice Bob"},
      {"@p", 0, "Alice"},
      {"@p", 1, "Bob"},
      {"@p[x=-3,y=0,z=-4]", 0, "Carol"},
      {"@e[sort=nearest]", 0, "Alice Bob Carol dave Face"},
      {"@e[sort=furthest]", 0, "Face dave Bob Carol Alice"},
      {"@e[sort=nearest,limit=2]", 3, "dave Face"},
      {"@e[sort=furthest,limit=3]", 3, "Carol Alice Bob"},
      {"@e[sort=arbitrary,limit=1]", 4, "Alice"},
      {"@p[name=!Alice]", 0, "Bob"},
      {"@s", 0, "Alice"},
      {"@s", 1, "Bob"},
      // The source is not tested for being live.
      {"@s", kClosing, "Eve"},
      {"@s[gamemode=creative]", 0, "Alice"},
      {"@s[gamemode=survival]", 0, ""},
      {"@s[distance=1..]", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.arg, c.source), c.names) << c.arg << " from slot " << c.source;
}

// A bare name must match in full but ignores case, unlike the name= option, where bob does not
// select Bob. Closing and joining players are not found.
TEST_F(SelectTest, NamesAndUuidsFindOneLivePlayer) {
  const Case cases[] = {
      {"alice", 0, "Alice"},
      {"DAVE", 0, "dave"},
      {"Eve", 0, ""},
      {"Frank", 0, ""},
      {"Nobody", 0, ""},
      {"Alic", 0, ""},
      {"00000000-0000-0001-0000-000000000002", 0, "Bob"},
      {"0-0-1-0-2", 3, "Bob"},
      {"00000000-0000-0007-0000-000000000007", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.arg, c.source), c.names) << c.arg;
}

// Distance bounds are inclusive. The box runs from the position to one block past each size, so
// dx=0 at x=10 covers 10 to 11: dave's box, 9.7 to 10.3, overlaps it, while Face's starts at 11
// and only touches. A negative size extends the other way.
TEST_F(SelectTest, PositionTests) {
  const Case cases[] = {
      {"@e[distance=..0]", 0, "Alice"},
      {"@e[distance=5..]", 0, "Bob Carol dave Face"},
      {"@e[distance=4.9..5.1]", 0, "Bob Carol"},
      {"@e[distance=..5]", 1, "Alice Bob"},
      {"@e[x=0,y=0,z=0,dx=0,dy=0,dz=0]", 3, "Alice"},
      {"@e[x=10,y=0,z=0,dx=0,dy=0,dz=0]", 0, "dave"},
      {"@e[dx=3,dy=0,dz=4]", 0, "Alice Bob"},
      {"@e[dx=-4,dz=-5]", 0, "Alice Carol"},
      // An absent size counts as 0; only one of the three is needed.
      {"@e[x=9.5,dy=0]", 0, "dave"},
      // Touching faces do not overlap: the box's top at y 1.8 meets no head.
      {"@e[x=0,y=1.8,z=0,dx=0,dy=0,dz=0]", 0, ""},
      {"@e[x=-1.3,y=0,z=0,dx=0,dy=0,dz=0]", 0, ""},
      {"@e[x=0,y=-1,z=0,dy=0]", 0, ""},
      {"@e[x=0,y=-0.9,z=0,dy=0]", 0, "Alice"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.arg, c.source), c.names) << c.arg;
}

// Level acts as 0, and players have no team and no tags. Rotation bounds are folded into -180 up
// to 180 first, and a missing minimum counts as 0, so x_rotation=..0 leaves out Carol at -45.
// Without a maximum, 10.. ends at -1 and wraps, which lets her in. Face's yaw of 540 folds to
// -180.
TEST_F(SelectTest, OptionsTheServerCannotTrackSelectAsFixed) {
  const std::string all = "Alice Bob Carol dave Face";
  const std::pair<const char*, std::string> cases[] = {
      {"@e[level=0]", all},
      {"@e[level=..5]", all},
      {"@e[level=1..]", ""},
      {"@e[team=]", all},
      {"@e[team=red]", ""},
      {"@e[team=!red]", all},
      {"@e[team=!]", ""},
      {"@e[tag=]", all},
      {"@e[tag=x]", ""},
      {"@e[type=player]", all},
      {"@e[type=!zombie]", all},
      {"@e[type=zombie]", ""},
      {"@e[type=!player]", ""},
      {"@e[type=#minecraft:raiders]", ""},
      {"@e[type=!#minecraft:raiders]", all},
      {"@e[nbt={}]", ""},
      {"@e[nbt=!{}]", ""},
      {"@e[predicate=!minecraft:x]", ""},
      {"@e[scores={}]", ""},
      {"@e[advancements={}]", ""},
      {"@e[name=Bob]", "Bob"},
      {"@e[name=bob]", ""},
      {"@e[name=!Bob,name=!Face]", "Alice Carol dave"},
      {"@e[gamemode=creative]", "Alice"},
      {"@e[gamemode=!survival]", "Alice Carol dave"},
      {"@a[gamemode=!survival,gamemode=!creative]", "Carol dave"},
      {"@e[x_rotation=..0]", "Alice"},
      {"@e[x_rotation=10..]", "Bob Carol dave"},
      {"@e[x_rotation=-45..5]", "Alice Carol Face"},
      {"@e[y_rotation=90..-90]", "Bob Carol dave Face"},
      {"@e[y_rotation=180]", "Face"},
      {"@e[y_rotation=-540..-180]", "Face"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.first, 0), c.second) << c.first;
}

TEST_F(SelectTest, RandomOrderDependsOnlyOnTheMillisecond) {
  // The filter leaves one candidate, so the shuffle cannot change the answer.
  EXPECT_EQ(run("@r[name=Bob]", 0), "Bob");
  std::set<std::string> orders;
  const int64_t times[] = {0, 1, 2, 3, 1000, 123456789, std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min(), -1};
  for (int64_t now : times) {
    server_->now = now;
    std::string order = run("@e[sort=random]", 0);
    EXPECT_EQ(run("@e[sort=random]", 0), order);
    std::string first = order.substr(0, order.find(' '));
    // @r must take the head of the same shuffle that sort=random returns for this time.
    EXPECT_EQ(run("@r", 0), first);
    std::string sorted = order;
    std::vector<std::string> names;
    // After the last name sp equals the size, so from becomes size + 1 and the loop ends. For
    // "Alice Bob", from goes 0, 6, 10.
    for (size_t from = 0; from <= order.size();) {
      size_t sp = std::min(order.find(' ', from), order.size());
      names.push_back(order.substr(from, sp - from));
      from = sp + 1;
    }
    std::sort(names.begin(), names.end());
    // The shuffle must neither lose nor repeat a player. dave sorts last because lowercase letters
    // follow uppercase ones in byte order.
    EXPECT_EQ(names, (std::vector<std::string>{"Alice", "Bob", "Carol", "Face", "dave"})) << now;
    orders.insert(order);
  }
  // Different times may share an order, so only three distinct ones are required, enough to show
  // that the clock matters.
  EXPECT_GE(orders.size(), 3u);
}

// Both bounds and the angle are folded before comparing: 375 and -345 become 15. When the folded
// minimum exceeds the maximum, as in 170..-170, an angle passes on either side, so 180 passes as
// -180 and 0 fails. An unbounded range accepts even NaN.
TEST(SelectRotation, WrappedRanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    cmd_range::Range r;
    double angle;
    bool ok;
  };
  const Case cases[] = {
      {cmd_range::range_any(2), nan, true},
      {cmd_range::range_any(2), inf, true},
      {{2, 1, 1, 10, 20}, 15, true},
      {{2, 1, 1, 10, 20}, 375, true},
      {{2, 1, 1, 10, 20}, -345, true},
      {{2, 1, 1, 10, 20}, 21, false},
      {{2, 1, 1, 170, -170}, 180, true},
      {{2, 1, 1, 170, -170}, -175, true},
      {{2, 1, 1, 170, -170}, 0, false},
      // No maximum: up to W(359) = -1, so the range wraps.
      {{2, 1, 0, 10, 0}, -1, true},
      {{2, 1, 0, 10, 0}, 0, false},
      {{2, 0, 1, 0, 0}, 0, true},
      {{2, 0, 1, 0, 0}, 0.5, false},
      {{2, 1, 1, -180, 179.9}, 1e300, true},
      {{2, 1, 1, 720, 720}, -1440, true},
      {{2, 1, 1, 1e22, 1e22}, std::fmod(1e22, 360.0), true},
      // A non-finite angle fails every bounded test, wrapping or not.
      {{2, 1, 1, -180, 179.9}, nan, false},
      {{2, 1, 1, -180, 179.9}, inf, false},
      {{2, 1, 1, 10, -10}, -inf, false},
      {{2, 0, 1, 0, 0}, nan, false},
      // A bound that overflowed to infinity while parsing matches nothing.
      {{2, 1, 0, inf, 0}, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sv_select::rotation_ok(c.r, c.angle), c.ok)
        << c.r.min << ".." << c.r.max << " (" << int(c.r.has_min) << int(c.r.has_max) << ") angle " << c.angle;
  }
  // The folded range is half open: -180 belongs to it and 180 does not.
  EXPECT_EQ(sv_select::wrap_degrees(180), -180);
  EXPECT_EQ(sv_select::wrap_degrees(-180), -180);
  EXPECT_EQ(sv_select::wrap_degrees(-181), 179);
  EXPECT_EQ(sv_select::wrap_degrees(359), -1);
}

TEST_F(SelectTest, NonFiniteYawNeverMatchesABoundedRange) {
  server_->sessions[1].yaw = std::numeric_limits<float>::quiet_NaN();
  server_->sessions[2].yaw = std::numeric_limits<float>::infinity();
  // The maximum is 179.9 because 180 would fold to -180 and shrink the range to a single angle.
  EXPECT_EQ(run("@e[y_rotation=-180..179.9]", 0), "Alice dave Face");
  // Bob and Carol still have finite pitches, so a bad yaw must not remove them here.
  EXPECT_EQ(run("@e[x_rotation=-90..90]", 0), "Alice Bob Carol dave Face");
}

TEST_F(SelectTest, SelectorNeedsOperatorLevelTwo) {
  ScopedArena a;
  cmd_entity::Sel* sel = cmd_entity::sel_new(a.a);
  // The selector is built by hand, so the flag that makes select_allowed check the operator level
  // is set here.
  sel->usesSelectors = 1;
  server_->config.ops_list = "Alice:2,Bob:1";
  EXPECT_TRUE(sv_select::select_allowed(*server_, server_->sessions[0], *sel));
  EXPECT_FALSE(sv_select::select_allowed(*server_, server_->sessions[1], *sel));
  EXPECT_FALSE(sv_select::select_allowed(*server_, server_->sessions[2], *sel));
  // Without the flag even Carol, who is not in the operator list, is allowed.
  sel->usesSelectors = 0;
  EXPECT_TRUE(sv_select::select_allowed(*server_, server_->sessions[2], *sel));
}

}  // namespace
