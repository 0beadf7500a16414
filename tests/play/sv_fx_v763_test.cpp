/*
 * Checks the packets that tell a client its abilities, position and game mode, together with the
 * teleport counter kept in the session. Each position packet takes the session's next id and
 * leaves it in pending_teleport, so the tests read both the decoded packet and the session's
 * fields. Reading the packets also empties the list, which is why later checks see just what was
 * sent since the last read.
 */
#include "play/sv_fx_v763.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "play_fixture.h"

namespace {

using play_fixture::Fixture;

TEST(FxAbilities, FlagsFollowTheGameMode) {
  struct Case {
    int32_t mode;
    int32_t flags;
  };
  // 13 is 8 + 4 + 1 and 7 is 4 + 2 + 1. Modes outside 0 to 3, here 5 and -1, get no flags at all.
  const Case cases[] = {{0, 0}, {1, 13}, {2, 0}, {3, 7}, {5, 0}, {-1, 0}};
  Fixture f;
  sv_state::Session& p = f.live(0, "Alice");
  for (const Case& c : cases) {
    EXPECT_EQ(sv_fx_v763::ability_flags(c.mode), c.flags) << c.mode;
    p.game_mode = c.mode;
    ASSERT_TRUE(sv_fx_v763::send_abilities(f.server(), p));
    const std::vector<std::string> sent = f.sent_of(0, "abilities");
    ASSERT_EQ(sent.size(), 1u);
    // The two speeds are float bits: 0x3d4ccccd is 0.05 and 0x3dcccccd is 0.1, the same in each
    // mode.
    EXPECT_EQ(sent[0], "flags=" + std::to_string(c.flags) +
                           "\nflyingSpeed=0x3d4ccccd\nwalkingSpeed=0x3dcccccd\n")
        << c.mode;
  }
}

TEST(FxPosition, IdsCountFromOneAndTheLatestIsPending) {
  Fixture f;
  sv_state::Session& p = f.live(0, "Alice");
  p.x = 8.5;
  p.y = -60.0;
  p.z = 8.5;
  p.yaw = 90.0f;
  ASSERT_TRUE(sv_fx_v763::send_position(f.server(), p));
  EXPECT_EQ(p.pending_teleport, 1);
  EXPECT_EQ(p.next_teleport, 2);
  ASSERT_TRUE(sv_fx_v763::send_position(f.server(), p));
  EXPECT_EQ(p.pending_teleport, 2);
  EXPECT_EQ(p.next_teleport, 3);
  const std::vector<std::string> sent = f.sent_of(0, "position");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0],
            "x=0x4021000000000000\ny=0xc04e000000000000\nz=0x4021000000000000\n"
            "yaw=0x42b40000\npitch=0x00000000\nflags=0\nteleportId=1\n");
  EXPECT_NE(sent[1].find("teleportId=2\n"), std::string::npos);
}

TEST(FxPosition, CounterWrapsWithoutEverIssuingZero) {
  struct Case {
    int32_t next;
    int32_t id;
    int32_t after;
  };
  // The step past INT32_MAX wraps to INT32_MIN. Zero is skipped both ways: after -1 the stored
  // next id is 1, and a stored 0 is issued as 1, leaving 2. A pending id of 0 can then stand for
  // no teleport sent.
  const Case cases[] = {
      {INT32_MAX, INT32_MAX, INT32_MIN},
      {-1, -1, 1},
      {0, 1, 2},
  };
  for (const Case& c : cases) {
    sv_state::Session p;
    p.next_teleport = c.next;
    EXPECT_EQ(sv_fx_v763::next_teleport_id(p), c.id);
    EXPECT_EQ(p.pending_teleport, c.id);
    EXPECT_EQ(p.next_teleport, c.after);
  }
}

TEST(FxPosition, SendToLeavesTheStoredPositionAndConsumesAnIdEvenWhenRefused) {
  Fixture f;
  sv_state::Session& p = f.live(0, "Alice");
  p.x = 1.0;
  p.y = 2.0;
  p.z = 3.0;
  // The flags pass through unchanged, 0x18 read back as 24, and the coordinates come from the
  // arguments, not from the session.
  ASSERT_TRUE(sv_fx_v763::send_position_to(f.server(), p, 0x18, 10.5, 64.0, -3.5, 45.0f, -10.0f));
  EXPECT_EQ(p.x, 1.0);
  EXPECT_EQ(p.y, 2.0);
  EXPECT_EQ(p.z, 3.0);
  const std::vector<std::string> sent = f.sent_of(0, "position");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            "x=0x4025000000000000\ny=0x4050000000000000\nz=0xc00c000000000000\n"
            "yaw=0x42340000\npitch=0xc1200000\nflags=24\nteleportId=1\n");

  ASSERT_TRUE(sv_fx_v763::send_position_relative(f.server(), p, 7, 0.0, 1.0, 0.0));
  EXPECT_NE(f.sent_of(0, "position")[0].find("yaw=0x00000000\npitch=0x00000000\nflags=7\nteleportId=2"),
            std::string::npos);

  p.closing = 1;
  EXPECT_FALSE(sv_fx_v763::send_position(f.server(), p));
  // The id is taken before the send is tried, so the refused third packet still uses up 3 and
  // leaves 4 as the next.
  EXPECT_EQ(p.pending_teleport, 3);
  EXPECT_EQ(p.next_teleport, 4);
  EXPECT_TRUE(f.sent(0).empty());
}

TEST(FxGameMode, StateChangeThenAbilitiesAndNothingForAClosingSession) {
  Fixture f;
  sv_state::Session& p = f.live(0, "Alice");
  p.game_mode = 3;
  ASSERT_TRUE(sv_fx_v763::send_game_mode(f.server(), p));
  const std::vector<play_fixture::Sent> sent = f.sent(0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "game_state_change");
  // The mode travels as a float: 0x40400000 is 3.0.
  EXPECT_EQ(sent[0].vals, "reason=3\ngameMode=0x40400000\n");
  EXPECT_EQ(sent[1].name, "abilities");
  EXPECT_EQ(sent[1].vals.rfind("flags=7\n", 0), 0u);

  p.closing = 1;
  EXPECT_FALSE(sv_fx_v763::send_game_mode(f.server(), p));
  EXPECT_TRUE(f.sent(0).empty());
}

}  // namespace
