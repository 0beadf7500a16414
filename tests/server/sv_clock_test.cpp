// Tick schedule, backlog skips and statistics of the tick clock.
#include "server/sv_clock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SvClock, WaitsUntilTheNextTickIsDue) {
  struct Case { int64_t now; bool due; int64_t wait; };
  const Case cases[] = {
      {1000, true, 0},   // due now: the tick runs
      {999, false, 1},   // 1 ms early
      {998, false, 2},
      {950, false, 50},  // a whole tick early: the loop waits it all
      {1500, true, 0},   // late: no wait
  };
  sv_clock::Clock c;
  sv_clock::clock_new(c, 1000);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.now);
    EXPECT_EQ(sv_clock::clock_due(c, k.now), k.due);
    EXPECT_EQ(sv_clock::clock_wait_ms(c, k.now), k.wait);
    EXPECT_EQ(sv_clock::clock_behind(c, k.now), k.now - 1000);
  }
}

TEST(SvClock, BacklogSkipsOnlyPast2000AndOncePer15s) {
  struct Case { int64_t behind; bool skips; int64_t skipped; };
  const Case cases[] = {
      {2000, false, 0},
      {2001, true, 40},
      {2049, true, 40},
      {2050, true, 41},
      {100000, true, 2000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.behind);
    sv_clock::Clock c;
    sv_clock::clock_new(c, 0);  // the first skip of a run may come at once
    int64_t behind = -1, skipped = -1;
    ASSERT_EQ(sv_clock::clock_overload_check(c, k.behind, behind, skipped), k.skips);
    if (!k.skips) {
      EXPECT_EQ(c.next_due, 0);
      EXPECT_EQ(c.warnings, 0);
      continue;
    }
    EXPECT_EQ(behind, k.behind);
    EXPECT_EQ(skipped, k.skipped);
    EXPECT_EQ(c.next_due, 50 * k.skipped);
    EXPECT_EQ(c.last_warning, c.next_due);
    EXPECT_EQ(c.skipped_ticks, k.skipped);
    EXPECT_EQ(c.warnings, 1);
  }
}

TEST(SvClock, SecondSkipWaitsFor15sOfScheduleTime) {
  sv_clock::Clock c;
  sv_clock::clock_new(c, 0);
  int64_t behind, skipped;
  ASSERT_TRUE(sv_clock::clock_overload_check(c, 3000, behind, skipped));  // due moves to 3000
  // Still far behind, but the schedule has not advanced 15000 ms since.
  EXPECT_FALSE(sv_clock::clock_overload_check(c, 9000, behind, skipped));
  while (c.next_due < 3000 + 14950) sv_clock::clock_tick_done(c, 10);
  EXPECT_FALSE(sv_clock::clock_overload_check(c, c.next_due + 5000, behind, skipped));
  sv_clock::clock_tick_done(c, 10);  // next due is now exactly 15000 past the skip
  EXPECT_TRUE(sv_clock::clock_overload_check(c, c.next_due + 5000, behind, skipped));
  EXPECT_EQ(behind, 5000);
  EXPECT_EQ(skipped, 100);
  EXPECT_EQ(c.warnings, 2);
}

TEST(SvClock, TicksPerSecondFromTheAverage) {
  struct Case { int64_t avg; uint64_t tps; };
  const Case cases[] = {{0, 2000}, {50000, 2000}, {50001, 1999}, {52493, 1905}, {100000, 1000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.avg);
    sv_clock::Clock c;
    sv_clock::clock_new(c, 0);
    if (k.avg != 0) sv_clock::clock_tick_done(c, k.avg);
    EXPECT_EQ(sv_clock::clock_avg_us(c), static_cast<uint64_t>(k.avg));
    EXPECT_EQ(sv_clock::clock_tps_x100(c), k.tps);
  }
}

TEST(SvClock, AverageCoversTheLast100Ticks) {
  sv_clock::Clock c;
  sv_clock::clock_new(c, 500);
  sv_clock::clock_tick_done(c, 10);
  sv_clock::clock_tick_done(c, 20);
  EXPECT_EQ(sv_clock::clock_avg_us(c), 15u);
  for (int i = 0; i < 98; ++i) sv_clock::clock_tick_done(c, 30);
  EXPECT_EQ(c.sample_count, 100u);
  EXPECT_EQ(c.sample_sum, 10 + 20 + 98 * 30);
  sv_clock::clock_tick_done(c, 1010);  // the 101st replaces the first (10)
  EXPECT_EQ(c.sample_count, 100u);
  EXPECT_EQ(c.sample_sum, 20 + 98 * 30 + 1010);
  EXPECT_EQ(sv_clock::clock_avg_us(c), (20u + 98 * 30 + 1010) / 100);
  EXPECT_EQ(c.ticks_done, 101u);
  EXPECT_EQ(c.next_due, 500 + 101 * 50);
}

// The loop's work between two ticks (a login, a leave, the writes) is part
// of the next tick's sample, so a stall outside the phases shows in the
// average and the ticks per second; it is counted once.
TEST(SvClock, TheLoopsWorkBetweenTicksCountsInTheNextTick) {
  sv_clock::Clock c;
  sv_clock::clock_new(c, 0);
  for (int i = 0; i < 10; ++i) {
    sv_clock::clock_loop_work(c, 150000);
    sv_clock::clock_loop_work(c, 48000);
    sv_clock::clock_tick_done(c, 2000);
  }
  EXPECT_EQ(sv_clock::clock_avg_us(c), 200000u);
  EXPECT_EQ(sv_clock::clock_tps_x100(c), 500u);
  sv_clock::clock_tick_done(c, 2000);  // nothing noted since: the phases alone
  EXPECT_EQ(c.samples[10], 2000);
  EXPECT_EQ(c.next_due, 11 * 50);
  sv_clock::clock_loop_work(c, -5);  // a clock step backwards adds nothing
  sv_clock::clock_loop_work(c, 700);
  sv_clock::clock_new(c, 0);  // a restart forgets what was noted
  sv_clock::clock_tick_done(c, 30);
  EXPECT_EQ(sv_clock::clock_avg_us(c), 30u);
}

TEST(SvClock, OverloadMessageText) {
  textbuf::Buf b;
  ASSERT_TRUE(sv_clock::clock_overload_message(b, 2049, 40));
  EXPECT_EQ(textbuf::buf_view(b), "Can't keep up! Is the server overloaded? Running 2049ms or 40 ticks behind");
  textbuf::buf_free(b);
}

}  // namespace
