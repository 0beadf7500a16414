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

// What a player who left still owed is his next connection's budget: kept
// when not full, brought up to date when taken, forgotten once taken or
// once it would be full again; past the ledger's size the one owing least
// gives way.
TEST(IntakeLedger, AReturningPlayerStartsFromWhatHeLeftWith) {
  const int64_t tick = kBytesPerTick;
  auto owing = [](int64_t level, int64_t at) {
    sv_intake::Intake in;
    in.level = level;
    in.refilled_ms = at;
    in.held_since = 7;
    return in;
  };
  struct Case {
    const char* what;
    int64_t left_level;  // his budget when he left at 1000 ms
    int64_t back_ms;     // when he comes back
    int64_t level;       // what his new connection starts with
  };
  const Case cases[] = {
      {"a debt goes on, grown back for the time away", -3 * tick, 1100, -tick},
      {"a budget short of full goes on", kBurst - 2 * tick, 1050, kBurst - tick},
      {"a debt paid back while away is a full budget", -tick, 1000 + 50 * (kBurst / tick + 1), kBurst},
      {"a full budget is not kept", kBurst, 1000, kBurst},
  };
  for (const Case& c : cases) {
    sv_intake::Ledger ledger;
    sv_intake::ledger_keep(ledger, 1, 2, owing(c.left_level, 1000), 1000);
    sv_intake::Intake fresh;
    sv_intake::ledger_take(ledger, 1, 2, fresh, c.back_ms);
    EXPECT_EQ(fresh.level, c.level) << c.what;
    EXPECT_EQ(fresh.held_since, -1) << c.what << ": a new connection is not behind";
    sv_intake::Intake again;
    sv_intake::ledger_take(ledger, 1, 2, again, c.back_ms);
    EXPECT_EQ(again.level, kBurst) << c.what << ": taken once";
    sv_intake::Intake other;
    sv_intake::ledger_keep(ledger, 1, 2, owing(c.left_level, 1000), 1000);
    sv_intake::ledger_take(ledger, 1, 3, other, c.back_ms);
    EXPECT_EQ(other.level, kBurst) << c.what << ": another player's is not his";
  }

  // A newer leave replaces his older one.
  sv_intake::Ledger ledger;
  sv_intake::ledger_keep(ledger, 1, 1, owing(-kBurst, 0), 0);
  sv_intake::ledger_keep(ledger, 1, 1, owing(-tick, 0), 0);
  EXPECT_EQ(ledger.count, 1);
  sv_intake::Intake in;
  sv_intake::ledger_take(ledger, 1, 1, in, 0);
  EXPECT_EQ(in.level, -tick);

  // A full ledger: the one owing least gives way to one owing more, and a
  // newcomer owing less than all of them is not kept.
  sv_intake::Ledger full;
  for (int i = 0; i < sv_intake::kLedgerSize; ++i) sv_intake::ledger_keep(full, 9, i, owing(-i * 1000, 0), 0);
  ASSERT_EQ(full.count, sv_intake::kLedgerSize);
  sv_intake::ledger_keep(full, 8, 0, owing(-kBurst, 0), 0);
  sv_intake::ledger_keep(full, 8, 1, owing(kBurst - 1, 0), 0);
  EXPECT_EQ(full.count, sv_intake::kLedgerSize);
  for (uint64_t lo : {uint64_t{0}, uint64_t{1}}) {
    sv_intake::Intake a;
    sv_intake::ledger_take(full, 9, lo, a, 0);
    EXPECT_EQ(a.level, lo == 0 ? kBurst : -1000) << "the one owing nothing gave way, the next stays";
  }
  sv_intake::Intake b, c;
  sv_intake::ledger_take(full, 8, 0, b, 0);
  sv_intake::ledger_take(full, 8, 1, c, 0);
  EXPECT_EQ(b.level, -kBurst);
  EXPECT_EQ(c.level, kBurst);
}

}  // namespace
