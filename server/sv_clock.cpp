/*
 * Schedules ticks by a due time that moves in whole 50 ms steps, so lateness carries over. The
 * overload check may drop backlog before a tick runs. Recording that tick advances the due time
 * and feeds the averaging ring.
 */
#include "server/sv_clock.h"

#include <charconv>

namespace sv_clock {

void clock_new(Clock& c, int64_t start) {
  c = Clock{};
  c.next_due = start;
  c.last_warning = start - kWarnEveryMs;
}

int64_t clock_behind(const Clock& c, int64_t now) { return now - c.next_due; }

bool clock_due(const Clock& c, int64_t now) { return now >= c.next_due; }

int64_t clock_wait_ms(const Clock& c, int64_t now) {
  int64_t wait = c.next_due - now;
  return wait < 0 ? 0 : wait;
}

bool clock_overload_check(Clock& c, int64_t now, int64_t& behind, int64_t& skipped) {
  int64_t late = clock_behind(c, now);
  // Due time moves only with ticks and skips, so 300 recorded ticks must separate two skips.
  if (late <= kSkipAfterMs || c.next_due - c.last_warning < kWarnEveryMs) return false;
  // 2130 ms late skips 42 ticks and moves the due time 2100 ms; the 30 ms left keep a tick due.
  int64_t skip = late / kTickMs;
  c.next_due += kTickMs * skip;
  c.last_warning = c.next_due;
  c.skipped_ticks += skip;
  c.warnings += 1;
  behind = late;
  skipped = skip;
  return true;
}

void clock_loop_work(Clock& c, int64_t us) {
  if (us > 0) c.loop_us += us;
}

void clock_tick_done(Clock& c, int64_t duration_us) {
  duration_us += c.loop_us;
  c.loop_us = 0;
  c.next_due += kTickMs;
  c.ticks_done += 1;
  // In a full ring, ring_index is at the oldest sample, which must leave the sum before being
  // overwritten.
  if (c.sample_count == kRing) {
    c.sample_sum -= c.samples[c.ring_index];
  } else {
    c.sample_count += 1;
  }
  c.samples[c.ring_index] = duration_us;
  c.sample_sum += duration_us;
  c.ring_index = (c.ring_index + 1) % kRing;
}

uint64_t clock_avg_us(const Clock& c) {
  if (c.sample_count == 0) return 0;
  return static_cast<uint64_t>(c.sample_sum) / c.sample_count;
}

uint64_t clock_tps_x100(const Clock& c) {
  constexpr uint64_t kTickUs = 50000;
  uint64_t avg = clock_avg_us(c);
  // An average of 80000 us gives 1250; an average of 0 never reaches the division.
  return avg > kTickUs ? 100000000 / avg : kFullTps100;
}

namespace {
bool append_int(textbuf::Buf& out, int64_t v) {
  // An int64_t needs at most 20 characters, so the conversion cannot run out of room.
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  return textbuf::buf_append(out, digits, static_cast<size_t>(r.ptr - digits));
}
}  // namespace

bool clock_overload_message(textbuf::Buf& out, int64_t behind, int64_t skipped) {
  return textbuf::buf_append_text(out, "Can't keep up! Is the server overloaded? Running ") &&
         append_int(out, behind) && textbuf::buf_append_text(out, "ms or ") &&
         append_int(out, skipped) && textbuf::buf_append_text(out, " ticks behind");
}

}  // namespace sv_clock
