// A token bucket per connection, kept as a level and the time it was last
// brought up to date, so that a session costs nothing while it is quiet and
// the refill needs no pass of its own.
#include "protocol/sv_intake.h"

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

namespace {

// The entry of the address, or -1.
int ledger_find(const Ledger& l, uint32_t address) {
  for (int i = 0; i < l.count; ++i)
    if (l.entries[i].address == address) return i;
  return -1;
}

void ledger_drop(Ledger& l, int i) { l.entries[i] = l.entries[--l.count]; }

}  // namespace

void ledger_keep(Ledger& l, uint32_t address, Intake in, int64_t now) {
  refill(in, now);
  const int had = ledger_find(l, address);
  if (had >= 0) {
    // What each lacks of a full budget, summed.
    refill(l.entries[had].intake, now);
    in.level -= kBurst - l.entries[had].intake.level;
    ledger_drop(l, had);
  }
  if (in.level < -kDebtMax) in.level = -kDebtMax;
  // Entries full by now are forgotten; the one owing least makes room.
  int least = -1;
  for (int i = 0; i < l.count;) {
    refill(l.entries[i].intake, now);
    if (l.entries[i].intake.level >= kBurst) {
      ledger_drop(l, i);
      continue;
    }
    if (least < 0 || l.entries[i].intake.level > l.entries[least].intake.level) least = i;
    ++i;
  }
  if (in.level >= kBurst) return;
  if (l.count == kLedgerSize) {
    if (l.entries[least].intake.level <= in.level) return;
    ledger_drop(l, least);
  }
  in.held_since = -1;
  l.entries[l.count++] = Ledger::Entry{address, in};
}

int64_t ledger_paid_ms(const Ledger& l, uint32_t address, int64_t now) {
  const int i = ledger_find(l, address);
  if (i < 0) return now;
  Intake in = l.entries[i].intake;
  refill(in, now);
  if (in.level >= 0) return now;
  // The first whole ms by which the growth covers the debt.
  return now + (-in.level * kTickMs + kBytesPerTick - 1) / kBytesPerTick;
}

bool intake_owing(Intake& in, int64_t now) {
  refill(in, now);
  return in.level < 0;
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
