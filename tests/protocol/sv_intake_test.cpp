// The intake budget: what a packet may cost, how fast the budget grows
// back, the one-packet debt and the clock of a session that stays behind.
#include "protocol/sv_intake.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sv_intake::kBurst;
using sv_intake::kBytesPerTick;
using sv_intake::kHeldKickMs;

struct Step {
  int64_t now;
  int64_t cost;
  bool taken;
  int64_t level;  // after the step
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

TEST(Intake, ChargesRefillsAndLendsOnePacket) {
  const int64_t tick = kBytesPerTick;
  const Case cases[] = {
      {"a fresh session holds the whole burst",
       {{0, kBurst, true, 0}, {0, 1, false, 0}}},
      {"the budget grows back a tick's share every 50 ms, not beyond the burst",
       {{0, kBurst, true, 0}, {50, tick + 1, false, tick}, {50, tick, true, 0}, {10000, 1, true, kBurst - 1}}},
      {"a packet beyond the burst waits for a full budget, then leaves a debt",
       {{0, 1, true, kBurst - 1}, {0, 3 * kBurst, false, kBurst - 1}, {50, 3 * kBurst, true, -2 * kBurst},
        {100, 1, false, tick - 2 * kBurst}}},
      {"the debt is paid back at a tick's share per tick",
       {{0, 2 * kBurst, true, -kBurst}, {50 * (kBurst / tick), 1, false, 0}, {50 * (kBurst / tick) + 1, 1, true, 654}}},
      {"time going backwards grows nothing",
       {{1000, kBurst, true, 0}, {500, 1, false, 0}, {550, 1, true, tick - 1}}},
  };
  for (const Case& c : cases) {
    sv_intake::Intake in;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(sv_intake::intake_take(in, s.cost, s.now), s.taken) << c.what << ", step " << i;
      EXPECT_EQ(in.level, s.level) << c.what << ", step " << i;
    }
  }
}

// Behind from the first packet held back until the reader runs dry, however
// many packets pass and holds follow meanwhile; too long behind is starved.
TEST(Intake, StaysBehindUntilCaughtUp) {
  sv_intake::Intake in;
  ASSERT_TRUE(sv_intake::intake_take(in, kBurst, 0));
  EXPECT_FALSE(sv_intake::intake_take(in, kBytesPerTick, 10));
  EXPECT_FALSE(sv_intake::intake_holding(in));  // the caller decides to hold
  sv_intake::intake_hold(in, 10);
  EXPECT_TRUE(sv_intake::intake_holding(in));
  for (int64_t now = 60; now < 10 + kHeldKickMs; now += 50) {
    EXPECT_TRUE(sv_intake::intake_take(in, kBytesPerTick / 2, now)) << now;
    sv_intake::intake_hold(in, now);  // a later hold keeps the first one's time
    EXPECT_FALSE(sv_intake::intake_starved(in, now)) << now;
  }
  EXPECT_TRUE(sv_intake::intake_starved(in, 10 + kHeldKickMs));
  sv_intake::intake_caught_up(in);
  EXPECT_FALSE(sv_intake::intake_holding(in));
  EXPECT_FALSE(sv_intake::intake_starved(in, 10 + 2 * kHeldKickMs));
}

}  // namespace
