// A token bucket per connection, kept as a level and the time it was last
// brought up to date, so that a session costs nothing while it is quiet and
// the refill needs no pass of its own.
#include "protocol/sv_intake.h"

#include <algorithm>

namespace sv_intake {

namespace {

// Time after which any level, the deepest debt included, is full again:
// longer gaps are cut to it, so the refill never overflows.
constexpr int64_t kLongestGapMs = int64_t{1} << 32;

void refill(Intake& in, int64_t now) {
  if (in.refilled_ms < 0 || now < in.refilled_ms) {
    in.refilled_ms = now;
    return;
  }
  const int64_t gap = now - in.refilled_ms < kLongestGapMs ? now - in.refilled_ms : kLongestGapMs;
  const int64_t gain = gap * kBytesPerTick / kTickMs;
  // What grows back past a full budget in the game is what the player left
  // unused: it pays his join and leave, up to their price.
  if (in.unused >= 0 && in.level + gain > kBurst) {
    const int64_t more = in.level + gain - kBurst;
    in.unused = in.unused + more < kJoinBytes ? in.unused + more : kJoinBytes;
  }
  in.level = in.level + gain < kBurst ? in.level + gain : kBurst;
  in.refilled_ms = now;
}

}  // namespace

bool intake_take(Intake& in, int64_t cost, int64_t now) {
  refill(in, now);
  const int64_t need = cost < kBurst ? cost : kBurst;
  if (in.level < need) return false;
  in.level -= cost;
  return true;
}

bool intake_charge(Intake& in, int64_t cost, int64_t now) {
  refill(in, now);
  if (in.level <= 0) return false;
  in.level -= cost;
  return true;
}

void intake_spend(Intake& in, int64_t cost, int64_t now) {
  refill(in, now);
  in.level -= cost;
}

void intake_joined(Intake& in, int64_t now) {
  refill(in, now);
  in.unused = 0;
}

void intake_left(Intake& in, int64_t now) {
  refill(in, now);
  in.level -= kJoinBytes - (in.unused > 0 ? in.unused : 0);
  in.unused = -1;
}

namespace {

constexpr size_t kLedgerSlots = 2 * static_cast<size_t>(kLedgerSize);
static_assert((kLedgerSlots & (kLedgerSlots - 1)) == 0, "the table's size is a power of two");
// After a rebuild the table holds at most this many, so that the next
// rebuild comes kLedgerSize / 4 keeps later at the soonest.
constexpr int kLedgerAfterRebuild = kLedgerSize / 4 * 3;

// The index of the address's entry, or of the empty one where it would go.
size_t ledger_index(const std::vector<Ledger::Entry>& table, uint64_t key) {
  size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 47) & (kLedgerSlots - 1);
  while (table[i].key != 0 && table[i].key != key) i = (i + 1) & (kLedgerSlots - 1);
  return i;
}

uint64_t key_of(uint32_t address) { return uint64_t{address} + 1; }

// The entry's budget, or its answers' allowance, as an Intake.
Intake kept(const Ledger::Entry& e, int64_t level) {
  Intake in;
  in.level = level;
  in.refilled_ms = e.refilled_ms;
  return in;
}

// What the address lacks of a full budget and a full answers' allowance
// at `now`, summed: how much it owes.
int64_t owed(const Ledger::Entry& e) { return 2 * kBurst - e.level - e.answers; }

// The entry brought up to `now`.
Ledger::Entry grown(const Ledger::Entry& e, int64_t now) {
  Intake in = kept(e, e.level), answers = kept(e, e.answers);
  refill(in, now);
  refill(answers, now);
  return Ledger::Entry{e.key, in.level, answers.level, now};
}

// Drops the entries full again by `now`, then, while more than
// kLedgerAfterRebuild remain, those owing least (the nearest to paid).
void ledger_rebuild(Ledger& l, int64_t now) {
  std::vector<Ledger::Entry> owing;
  owing.reserve(static_cast<size_t>(l.count));
  for (const Ledger::Entry& e : l.table) {
    if (e.key == 0) continue;
    const Ledger::Entry now_e = grown(e, now);
    if (owed(now_e) > 0) owing.push_back(now_e);
  }
  if (owing.size() > static_cast<size_t>(kLedgerAfterRebuild)) {
    std::nth_element(owing.begin(), owing.begin() + kLedgerAfterRebuild, owing.end(),
                     [](const Ledger::Entry& a, const Ledger::Entry& b) { return owed(a) > owed(b); });
    owing.resize(static_cast<size_t>(kLedgerAfterRebuild));
  }
  std::fill(l.table.begin(), l.table.end(), Ledger::Entry{});
  for (const Ledger::Entry& e : owing) l.table[ledger_index(l.table, e.key)] = e;
  l.count = static_cast<int>(owing.size());
}

}  // namespace

void ledger_keep(Ledger& l, uint32_t address, Intake in, int64_t now, Intake answers) {
  refill(in, now);
  refill(answers, now);
  Ledger::Entry left{key_of(address), in.level, answers.level, now};
  if (l.table.empty()) {
    if (owed(left) <= 0) return;
    l.table.resize(kLedgerSlots);
  }
  size_t i = ledger_index(l.table, left.key);
  if (l.table[i].key != 0) {
    // What each lacks of full, summed.
    const Ledger::Entry had = grown(l.table[i], now);
    left.level -= kBurst - had.level;
    left.answers -= kBurst - had.answers;
  } else {
    if (owed(left) <= 0) return;
    if (l.count >= kLedgerSize) {
      ledger_rebuild(l, now);
      i = ledger_index(l.table, left.key);
    }
    ++l.count;
  }
  left.level = std::max(left.level, -kDebtMax);
  left.answers = std::max(left.answers, -kDebtMax);
  l.table[i] = left;
}

namespace {

// The address's entry brought up to `now`; a full one when none is kept.
Ledger::Entry entry_at(const Ledger& l, uint32_t address, int64_t now) {
  const Ledger::Entry full{key_of(address), kBurst, kBurst, now};
  if (l.table.empty()) return full;
  const Ledger::Entry& e = l.table[ledger_index(l.table, key_of(address))];
  return e.key == 0 ? full : grown(e, now);
}

}  // namespace

int64_t ledger_paid_ms(const Ledger& l, uint32_t address, int64_t now) {
  const Ledger::Entry e = entry_at(l, address, now);
  if (e.level >= 0) return now;
  // The first whole ms by which the growth covers the debt.
  return now + (-e.level * kTickMs + kBytesPerTick - 1) / kBytesPerTick;
}

Intake ledger_answers(const Ledger& l, uint32_t address, int64_t now) {
  const Ledger::Entry e = entry_at(l, address, now);
  return kept(e, e.answers);
}

void intake_hold(Intake& in, int64_t tick) {
  if (in.held_since < 0) in.held_since = tick;
}

void intake_caught_up(Intake& in) { in.held_since = -1; }

bool intake_holding(const Intake& in) { return in.held_since >= 0; }

bool intake_starved(const Intake& in, int64_t tick) {
  return in.held_since >= 0 && tick - in.held_since >= kHeldKickTicks;
}

}  // namespace sv_intake
