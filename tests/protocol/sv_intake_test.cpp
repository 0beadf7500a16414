// The intake budget: what a packet may cost, how fast the budget grows
// back, the one-packet debt and the clock of a session that stays behind.
#include "protocol/sv_intake.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sv_intake::kBurst;
using sv_intake::kBytesPerTick;
using sv_intake::kHeldKickTicks;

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
// many packets pass and holds follow meanwhile; starved once that has
// lasted kHeldKickTicks of the server's ticks, which the wall time the
// budget refills by has no say in.
TEST(Intake, StaysBehindUntilCaughtUpCountingServerTicks) {
  ASSERT_EQ(kHeldKickTicks, 80);
  sv_intake::Intake in;
  ASSERT_TRUE(sv_intake::intake_take(in, kBurst, 0));
  EXPECT_FALSE(sv_intake::intake_take(in, kBytesPerTick, 10));
  EXPECT_FALSE(sv_intake::intake_holding(in));  // the caller decides to hold
  sv_intake::intake_hold(in, 500);
  EXPECT_TRUE(sv_intake::intake_holding(in));
  for (int64_t tick = 500; tick < 500 + kHeldKickTicks; ++tick) {
    sv_intake::intake_hold(in, tick);  // a later hold keeps the first one's tick
    EXPECT_FALSE(sv_intake::intake_starved(in, tick)) << tick;
  }
  EXPECT_TRUE(sv_intake::intake_starved(in, 500 + kHeldKickTicks));
  sv_intake::intake_caught_up(in);
  EXPECT_FALSE(sv_intake::intake_holding(in));
  EXPECT_FALSE(sv_intake::intake_starved(in, 500 + 2 * kHeldKickTicks));
  sv_intake::intake_hold(in, 1000);
  EXPECT_FALSE(sv_intake::intake_starved(in, 1000 + kHeldKickTicks - 1));
  EXPECT_TRUE(sv_intake::intake_starved(in, 1000 + kHeldKickTicks));
}

}  // namespace
