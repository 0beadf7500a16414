// The intake budget: what a packet may cost, how fast the budget grows
// back, the one-packet debt and the clock of a session that stays behind.
#include "protocol/sv_intake.h"

#include <gtest/gtest.h>

#include <utility>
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

}

// The answers' allowance a connection leaves is kept for its address
// beside its budget, and the next join from there starts its own from it,
// grown back since: a player who leaves with his answers in debt and comes
// back at once gets no fresh allowance, yet his join never waits for it
// (the address owes nothing); one whose answers were paid long enough
// before starts full, and leaves nothing kept. Connections of one address
// add up what they lack, down to kDebtMax; another address is untouched.
TEST(IntakeLedger, TheAnswersAllowanceIsKeptAcrossAReconnectAndNeverDelaysAJoin) {
  const int64_t tick = kBytesPerTick;
  struct Left {
    int64_t ms, budget, answers;  // a connection of address 7 ends: when, with what
  };
  struct Case {
    const char* what;
    std::vector<Left> left;
    int64_t ask_ms;
    int64_t answers;  // the allowance a join from 7 starts with then
    int count;        // entries kept
  };
  const Case cases[] = {
      {"one answer in debt, back at once", {{1000, kBurst, -3 * tick}}, 1000, -3 * tick, 1},
      {"back 100 ms later", {{1000, kBurst, -3 * tick}}, 1100, -tick, 1},
      {"grown back full", {{1000, kBurst, -3 * tick}}, 1500, kBurst, 1},
      {"a short allowance, back at once", {{1000, kBurst, kBurst - tick}}, 1000, kBurst - tick, 1},
      {"a full allowance keeps nothing", {{1000, kBurst, kBurst}}, 1000, kBurst, 0},
      {"kept beside a debt of its budget", {{1000, -2 * tick, -tick}}, 1000, -tick, 1},
      {"two connections: what each lacks, summed",
       {{1000, kBurst, kBurst - 2 * tick}, {1000, kBurst, -tick}}, 1000, -3 * tick, 1},
      {"down to the bound", {{0, kBurst, -sv_intake::kDebtMax}, {0, kBurst, -sv_intake::kDebtMax}}, 0,
       -sv_intake::kDebtMax, 1},
  };
  for (const Case& c : cases) {
    sv_intake::Ledger ledger;
    for (const Left& l : c.left)
      sv_intake::ledger_keep(ledger, 7, owing(l.budget, l.ms), l.ms, owing(l.answers, l.ms));
    EXPECT_EQ(ledger.count, c.count) << c.what;
    const sv_intake::Intake got = sv_intake::ledger_answers(ledger, 7, c.ask_ms);
    EXPECT_EQ(got.level, c.answers) << c.what;
    EXPECT_EQ(got.refilled_ms, c.ask_ms) << c.what;
    EXPECT_EQ(sv_intake::ledger_answers(ledger, 7, c.ask_ms).level, c.answers) << c.what << ": asked again";
    EXPECT_EQ(sv_intake::ledger_answers(ledger, 8, c.ask_ms).level, kBurst) << c.what << ": another address";
    if (c.left[0].budget >= 0) {
      EXPECT_EQ(sv_intake::ledger_paid_ms(ledger, 7, c.ask_ms), c.ask_ms) << c.what << ": a join never waits for it";
    }
  }
}

// Every address keeps its debt however many cycle: 20,000 addresses that
// each owe a second's budget all wait it out. Past kLedgerSize, the
// entries paid back go first, then those owing least; the address that
// ends a connection is always kept.
TEST(IntakeLedger, ManyAddressesEachKeepTheirDebt) {
  const int64_t tick = kBytesPerTick;
  const int64_t second = 20 * tick;
  {
    sv_intake::Ledger ledger;
    constexpr uint32_t kMany = 20000;
    for (uint32_t a = 1; a <= kMany; ++a) sv_intake::ledger_keep(ledger, 0x7f000000 + a, owing(kBurst - second, 0), 0);
    for (uint32_t a = 1; a <= kMany; ++a)
      ASSERT_EQ(sv_intake::ledger_paid_ms(ledger, 0x7f000000 + a, 0), 1000 - 50 * kBurst / tick) << a;
  }
  sv_intake::Ledger full;
  const auto n = static_cast<uint32_t>(sv_intake::kLedgerSize);
  const int64_t most = sv_intake::kDebtMax;
  // Address 100 + i owes most for i = 0, less as i grows; the even ones
  // only a tick's budget, paid back (full again) 250 ms later.
  auto level_of = [&](uint32_t i) { return i % 2 == 0 ? -tick : -most + static_cast<int64_t>(i) * 4; };
  for (uint32_t i = 0; i < n; ++i) sv_intake::ledger_keep(full, 100 + i, owing(level_of(i), 0), 0);
  ASSERT_EQ(full.count, sv_intake::kLedgerSize);
  const int64_t later = 300;
  sv_intake::ledger_keep(full, 1, owing(-kBurst, later), later);
  EXPECT_EQ(full.count, n / 2 + 1) << "the ones paid back were dropped, no other";
  for (uint32_t i = 1; i < n; i += 2) ASSERT_GT(sv_intake::ledger_paid_ms(full, 100 + i, later), later) << i;
  EXPECT_GT(sv_intake::ledger_paid_ms(full, 1, later), later);

  // All owing: a quarter goes, the quarter owing least, never the newcomer.
  sv_intake::Ledger owed;
  for (uint32_t i = 0; i < n; ++i)
    sv_intake::ledger_keep(owed, 100 + i, owing(-most + static_cast<int64_t>(i) * 4, 0), 0);
  sv_intake::ledger_keep(owed, 1, owing(-kBurst, 0), 0);
  EXPECT_EQ(owed.count, n / 4 * 3 + 1);
  EXPECT_EQ(sv_intake::ledger_paid_ms(owed, 100 + n - 1, 0), 0) << "owed least: dropped";
  EXPECT_GT(sv_intake::ledger_paid_ms(owed, 100 + n / 2, 0), 0) << "kept";
  EXPECT_GT(sv_intake::ledger_paid_ms(owed, 100, 0), 0) << "owes most: kept";
  EXPECT_GT(sv_intake::ledger_paid_ms(owed, 1, 0), 0) << "the newcomer is kept";
}

// The ledger's table, as its header lays it out: 2 * kLedgerSize entries,
// an address's entry at its home slot or past it (linear probing, wrapping
// at the end).
constexpr size_t kSlots = 2 * static_cast<size_t>(sv_intake::kLedgerSize);

// The home slot of an address in the ledger's table: the top 17 bits of
// (address + 1) times 2^64 / golden ratio. Computed here only to build
// addresses that collide; every test that uses it checks that the first
// address kept landed there, so a change of the table's hash fails it
// rather than leaving it without a collision.
size_t home_of(uint32_t address) {
  return static_cast<size_t>(((uint64_t{address} + 1) * 0x9E3779B97F4A7C15u) >> 47);
}

// The first n addresses from anywhere in the IPv4 space (a xorshift walk,
// not a run) whose home slot is `home`.
std::vector<uint32_t> addresses_at(size_t home, size_t n) {
  std::vector<uint32_t> out;
  uint32_t x = 0x2545F491;
  while (out.size() < n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (home_of(x) == home) out.push_back(x);
  }
  return out;
}

// Addresses whose entries share a home slot, and one whose home is the
// next slot, each keep their own debt however far their entry was pushed:
// a lookup passes every other address's entry up to its own or an empty
// one, so a stranger of the same home owes nothing, and a further debt of
// one of them adds to its entry only. At the table's last slot the probe
// wraps to the first.
TEST(IntakeLedger, AddressesThatShareAHomeSlotEachKeepTheirOwnDebt) {
  const int64_t tick = kBytesPerTick;
  struct Case {
    const char* what;
    size_t home;
  };
  const Case cases[] = {
      {"a home inside the table", 4242},
      {"the table's last slot: the probe wraps to the first", kSlots - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint32_t> same = addresses_at(c.home, 5);
    const uint32_t next = addresses_at((c.home + 1) % kSlots, 1)[0];
    const uint32_t stranger = same[4];
    // Kept in this order, each owing its own number of ticks: the entries
    // fill home, home + 1 (same[1]), home + 2 (next, pushed from its own
    // home), home + 3 and home + 4.
    const std::vector<std::pair<uint32_t, int64_t>> kept = {
        {same[0], 1}, {same[1], 2}, {next, 7}, {same[2], 3}, {same[3], 4}};
    sv_intake::Ledger ledger;
    for (size_t k = 0; k < kept.size(); ++k) {
      sv_intake::ledger_keep(ledger, kept[k].first, owing(-kept[k].second * tick, 0), 0);
      if (k == 0) {
        ASSERT_EQ(ledger.table[c.home].key, uint64_t{same[0]} + 1)
            << "the table's hash is not the one home_of computes";
      }
    }
    EXPECT_EQ(ledger.count, 5);
    for (const auto& [address, ticks] : kept)
      EXPECT_EQ(sv_intake::ledger_paid_ms(ledger, address, 0), 50 * ticks) << address;
    EXPECT_EQ(sv_intake::ledger_paid_ms(ledger, stranger, 0), 0) << "a stranger of the same home owes nothing";

    // same[2] ends another connection owing 5 ticks: a whole burst short
    // besides its 3 ticks of debt, 12 ticks in all; nobody else's changes.
    sv_intake::ledger_keep(ledger, same[2], owing(-5 * tick, 0), 0);
    EXPECT_EQ(ledger.count, 5);
    for (const auto& [address, ticks] : kept) {
      const int64_t now_owes = address == same[2] ? 5 + kBurst / tick + ticks : ticks;
      EXPECT_EQ(sv_intake::ledger_paid_ms(ledger, address, 0), 50 * now_owes) << address;
    }
    EXPECT_EQ(sv_intake::ledger_paid_ms(ledger, stranger, 0), 0);
  }
}

// The newcomer that finds the ledger full is stored where its lookups find
// it in the rebuilt table, though the entry its first probe passed (an
// address of the same home) is gone, or moved, by then. The rest of the
// table lies away from that home, so that only those two meet there.
TEST(IntakeLedger, TheNewcomerThatFindsTheLedgerFullIsFoundInTheRebuiltTable) {
  const int64_t tick = kBytesPerTick;
  const int64_t later = 100;
  struct Case {
    const char* what;
    int64_t first_level;    // the address first at the home, kept at 0 ms
    int64_t first_paid_ms;  // asked at `later`, after the rebuild
  };
  const Case cases[] = {
      {"the first is paid back by the rebuild and dropped", kBurst - tick, later},
      {"the first owes most and is kept", -sv_intake::kDebtMax, 50 * sv_intake::kDebtMax / tick},
  };
  const size_t home = 777;
  const std::vector<uint32_t> pair = addresses_at(home, 2);
  const uint32_t first = pair[0], newcomer = pair[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sv_intake::Ledger ledger;
    sv_intake::ledger_keep(ledger, first, owing(c.first_level, 0), 0);
    ASSERT_EQ(ledger.table[home].key, uint64_t{first} + 1) << "the table's hash is not the one home_of computes";
    // The others owe a burst each; none has its home within 256 slots
    // before the pair's, or at the next slot.
    for (uint32_t a = 0x0B000000; ledger.count < sv_intake::kLedgerSize; ++a) {
      if (home_of(a) >= home - 256 && home_of(a) <= home + 1) continue;
      sv_intake::ledger_keep(ledger, a, owing(-kBurst, 0), 0);
    }
    ASSERT_EQ(ledger.table[home + 1].key, 0u) << "the newcomer's first probe ends at the next slot";
    sv_intake::ledger_keep(ledger, newcomer, owing(-kBurst, later), later);
    EXPECT_EQ(ledger.count, sv_intake::kLedgerSize / 4 * 3 + 1);
    EXPECT_EQ(sv_intake::ledger_paid_ms(ledger, newcomer, later), later + 50 * kBurst / tick);
    EXPECT_EQ(sv_intake::ledger_paid_ms(ledger, first, later), c.first_paid_ms);
  }
}

// A join and its leave cost kJoinBytes, charged at the leave less the
// budget left unused since the join (what grew back past full): a player
// who stayed 1.2 s without spending it all owes nothing for them; one who
// leaves at once, or spent his whole budget all along, owes all of it, a
// whole second beyond his burst; the time before the join (a wait for the
// address's debt) pays nothing.
TEST(Intake, ABudgetLeftUnusedInTheGamePaysTheJoinAndLeave) {
  const int64_t tick = kBytesPerTick;
  const int64_t join = sv_intake::kJoinBytes;
  struct Case {
    const char* what;
    int64_t joined_ms;  // the budget first used at 0 ms (the login), full
    int64_t spend;      // spent at the join
    int64_t left_ms;
    int64_t level;      // after the leave
  };
  const Case cases[] = {
      {"left at once: a second's debt", 0, 0, 0, -20 * tick},
      {"stayed 1.2 s, spent nothing", 0, 0, 1200, kBurst},
      {"stayed a second: out of debt", 0, 0, 1000, 0},
      {"stayed half a second", 0, 0, 500, kBurst - join + 10 * tick},
      {"stayed ten seconds", 0, 0, 10000, kBurst},
      {"a wait before the join pays nothing", 5000, 0, 5000, kBurst - join},
      {"spent a burst at the join, grown back over 200 ms, then 1.2 s unused", 0, kBurst, 1400, kBurst},
      {"spent a burst at the join, left when grown back", 0, kBurst, 200, kBurst - join},
      {"spent a burst at the join, left a second later: the 0.8 s past full pays", 0, kBurst, 1000,
       kBurst - join + 16 * tick},
      {"in debt at the leave", 0, kBurst + 10 * tick, 200, kBurst - 10 * tick - (kBurst - 4 * tick) - join},
  };
  for (const Case& c : cases) {
    sv_intake::Intake in;
    ASSERT_TRUE(sv_intake::intake_take(in, 1, 0));
    in.level = kBurst;
    sv_intake::intake_joined(in, c.joined_ms);
    sv_intake::intake_spend(in, c.spend, c.joined_ms);
    sv_intake::intake_left(in, c.left_ms);
    EXPECT_EQ(in.level, c.level) << c.what;
  }
}

}  // namespace
