// sv_clock: the tick schedule and tick statistics of the server loop.
//
// A tick is due every 50 ms of schedule time. Late ticks run back to back;
// a server more than 2000 ms behind skips the missed ticks at once, but at
// most once per 15000 ms of schedule time (the due time set by the last
// skip, not wall time), so an overloaded server keeps running whole ticks
// and warns rarely. Statistics are a fixed ring of the last 100 tick
// durations with a running sum: no allocation, O(1) per tick.
//
// A tick's duration, as the statistics see it, is everything the server
// thread did for it: the tick's phases plus the loop's own work since the
// tick before (accepting, logins and joins, reaping, writing the queued
// packets), which the loop notes with clock_loop_work; only its waits are
// left out. So a stall between two ticks shows in the average and in the
// ticks per second as it shows to the players, whatever phase caused it.
//
// All times are monotonic milliseconds; durations are microseconds. The
// clock lives in the server record and is touched by the server thread only.
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"

namespace sv_clock {

constexpr int64_t kTickMs = 50;
constexpr int64_t kSkipAfterMs = 2000;     // backlog that triggers a skip
constexpr int64_t kWarnEveryMs = 15000;    // schedule time between two skips
constexpr uint64_t kRing = 100;            // samples kept for the average
constexpr uint64_t kFullTps100 = 2000;     // 20.00 ticks per second

struct Clock {
  int64_t next_due = 0;
  int64_t last_warning = 0;
  uint64_t ticks_done = 0;
  int64_t samples[kRing] = {};
  uint64_t sample_count = 0;
  uint64_t ring_index = 0;
  int64_t sample_sum = 0;
  int64_t skipped_ticks = 0;
  int64_t warnings = 0;
  int64_t loop_us = 0;  // the loop's work outside ticks since the last tick was recorded
};

// Restarts the clock: the first tick is due at `start`, a skip is allowed at
// once, statistics are cleared.
void clock_new(Clock& c, int64_t start);

// now - next due (negative while the next tick is not yet due).
int64_t clock_behind(const Clock& c, int64_t now);
bool clock_due(const Clock& c, int64_t now);
// Milliseconds until the next tick is due, 0 when it is already due: how
// long the loop may wait for connections before the next tick.
int64_t clock_wait_ms(const Clock& c, int64_t now);

// The backlog rule: when more than 2000 ms behind and the due time is at
// least 15000 ms past the last skip's, skips behind / 50 ticks and returns
// true with both outputs set; otherwise changes nothing and returns false.
bool clock_overload_check(Clock& c, int64_t now, int64_t& behind, int64_t& skipped);

// Notes `us` microseconds of the loop's work outside a tick; they count
// towards the next tick recorded.
void clock_loop_work(Clock& c, int64_t us);
// Records one completed tick whose phases took `duration_us`: its sample is
// that plus the loop's work noted since the last tick (which is cleared).
void clock_tick_done(Clock& c, int64_t duration_us);

// Average duration of the recorded ticks (the last 100 at most, each with
// the loop's work before it), 0 before the first.
uint64_t clock_avg_us(const Clock& c);
// Ticks per second times 100, derived from the average: never above 2000.
uint64_t clock_tps_x100(const Clock& c);

// Appends "Can't keep up! Is the server overloaded? Running <behind>ms or
// <skipped> ticks behind" (no newline). False when the buffer cannot grow.
bool clock_overload_message(textbuf::Buf& out, int64_t behind, int64_t skipped);

}  // namespace sv_clock
