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

void intake_hold(Intake& in, int64_t tick) {
  if (in.held_since < 0) in.held_since = tick;
}

void intake_caught_up(Intake& in) { in.held_since = -1; }

bool intake_holding(const Intake& in) { return in.held_since >= 0; }

bool intake_starved(const Intake& in, int64_t tick) {
  return in.held_since >= 0 && tick - in.held_since >= kHeldKickTicks;
}

}  // namespace sv_intake
