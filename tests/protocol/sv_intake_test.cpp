// The intake budget: what a packet may cost, how fast the budget grows
// back, the one-packet debt and the clock of a session that stays behind.
#include "protocol/sv_intake.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sv_intake::kBurst;
using sv_intake::kBytesPerTick;
using sv_intake::kHeldKickTicks;

// A budget at `level`, brought up to date at `at`, behind since tick 7.
sv_intake::Intake owing(int64_t level, int64_t at) {
  sv_intake::Intake in;
  in.level = level;
  in.refilled_ms = at;
  in.held_since = 7;
  return in;
}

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

// What a connection left short of full is kept for its address until it
// would be full again: a join from there waits until its debt is paid, at
// the rate the budget grows back; asking does not take it; a short budget
// owes nothing; another address owes nothing of it.
TEST(IntakeLedger, AnAddressOwesWhatItsConnectionLeftUntilPaidBack) {
  const int64_t tick = kBytesPerTick;
  struct Case {
    const char* what;
    int64_t left_level;  // the connection's budget when it ended at 1000 ms
    int64_t ask_ms;      // when a join from the address asks
    int64_t paid_ms;     // from when it owes nothing
  };
  const Case cases[] = {
      {"a debt is paid back a tick's share every 50 ms", -3 * tick, 1000, 1150},
      {"partly paid back meanwhile", -3 * tick, 1100, 1150},
      {"paid back by then", -3 * tick, 1150, 1150},
      {"long paid back", -3 * tick, 9000, 9000},
      {"a byte of debt takes a whole ms", -1, 1000, 1001},
      {"a budget short of full owes nothing", kBurst - 2 * tick, 1000, 1000},
      {"a full budget owes nothing", kBurst, 1000, 1000},
  };
  for (const Case& c : cases) {
    sv_intake::Ledger ledger;
    sv_intake::ledger_keep(ledger, 7, owing(c.left_level, 1000), 1000);
    EXPECT_EQ(ledger.count, c.left_level < kBurst ? 1 : 0) << c.what;
    EXPECT_EQ(sv_intake::ledger_paid_ms(ledger, 7, c.ask_ms), c.paid_ms) << c.what;
    EXPECT_EQ(sv_intake::ledger_paid_ms(ledger, 7, c.ask_ms), c.paid_ms) << c.what << ": asked again";
    EXPECT_EQ(sv_intake::ledger_paid_ms(ledger, 8, c.ask_ms), c.ask_ms) << c.what << ": another address";
  }
}

// Connections of one address that end while it owes add up, each brought
// up to date, what each lacks of a full budget summed, down to kDebtMax;
// past the ledger's size the address owing least gives way.
TEST(IntakeLedger, DebtsOfOneAddressAddUpToTheBound) {
  const int64_t tick = kBytesPerTick;
  const int64_t most = sv_intake::kDebtMax;
  struct Case {
    const char* what;
    int64_t first_level, second_ms, second_level;  // the first ends at 0 ms
    int64_t paid_ms;                                 // asked at second_ms
  };
  const Case cases[] = {
      {"two debts at once, each a whole burst short and more", -tick, 0, -2 * tick, 50 * (kBurst / tick + 3)},
      {"a debt and a budget short of full", -tick, 0, kBurst - tick, 100},
      {"the first grown back to nothing: a whole burst short", -tick, 50, -tick, 50 + 50 * (kBurst / tick + 1)},
      {"the first paid back and forgotten", -tick, 1000, -tick, 1050},
      {"two at the bound owe the bound", -most, 0, -most, 50 * most / tick},
      {"one past the bound owes the bound", kBurst, 0, -2 * most, 50 * most / tick},
  };
  for (const Case& c : cases) {
    sv_intake::Ledger ledger;
    sv_intake::ledger_keep(ledger, 7, owing(c.first_level, 0), 0);
    sv_intake::ledger_keep(ledger, 7, owing(c.second_level, c.second_ms), c.second_ms);
    EXPECT_EQ(ledger.count, 1) << c.what;
    EXPECT_EQ(sv_intake::ledger_paid_ms(ledger, 7, c.second_ms), c.paid_ms) << c.what;
  }

  // A full ledger: the address owing least gives way to one owing more,
  // and one owing less than all of them is not kept.
  sv_intake::Ledger full;
  for (uint32_t i = 0; i < sv_intake::kLedgerSize; ++i)
    sv_intake::ledger_keep(full, 100 + i, owing(-static_cast<int64_t>(i) * tick, 0), 0);
  ASSERT_EQ(full.count, sv_intake::kLedgerSize);
  sv_intake::ledger_keep(full, 1, owing(-kBurst, 0), 0);
  sv_intake::ledger_keep(full, 2, owing(kBurst - 1, 0), 0);
  EXPECT_EQ(full.count, sv_intake::kLedgerSize);
  EXPECT_EQ(sv_intake::ledger_paid_ms(full, 100, 0), 0) << "the one owing least gave way";
  EXPECT_EQ(sv_intake::ledger_paid_ms(full, 101, 0), 50) << "the next stays";
  EXPECT_EQ(sv_intake::ledger_paid_ms(full, 1, 0), 50 * kBurst / tick);
  EXPECT_EQ(sv_intake::ledger_paid_ms(full, 2, 0), 0);
}

}  // namespace
