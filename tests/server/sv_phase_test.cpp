// The phase table: order, timing slots and the 16-phase limit.
#include "server/sv_phase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/sv_core.h"

namespace {

// Phases record their runs in the server's day time, one decimal digit per
// run, so a run's order can be read back.
void mark(sv_core::Server& s, int64_t digit) { s.day_time = s.day_time * 10 + digit; }
void p1(sv_core::Server& s) { mark(s, 1); }
void p2(sv_core::Server& s) { mark(s, 2); }
void p3(sv_core::Server& s) { mark(s, 3); }

TEST(SvPhase, EmptyTableHoldsNopsAndNoNames) {
  sv_phase::Phases t;
  sv_phase::phases_new(t);
  EXPECT_EQ(sv_phase::phases_count(t), 0);
  for (auto fn : t.fns) EXPECT_EQ(fn, &sv_phase::nop);
  for (auto name : t.names) EXPECT_TRUE(name.empty());
}

TEST(SvPhase, RunsInSlotOrderAndRefusesA17th) {
  sv_phase::Phases t;
  sv_phase::phases_new(t);
  sv_phase::PhaseFn order[] = {p3, p1, p2};
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) {
    names.push_back("phase" + std::to_string(i));
  }
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(sv_phase::phases_add(t, names[i], order[i % 3]));
  EXPECT_FALSE(sv_phase::phases_add(t, "seventeenth", p1));
  EXPECT_EQ(sv_phase::phases_count(t), 16);
  EXPECT_EQ(sv_phase::phases_name(t, 15), "phase15");
  for (int i = 0; i < 16; ++i) t.last_us[i] = -1;

  sv_core::Server s;
  s.day_time = 0;
  sv_phase::phases_run(t, s);
  // 16 runs of 3,1,2,3,1,... as decimal digits (the first 3 leads).
  int64_t want = 0;
  for (int i = 0; i < 16; ++i) want = want * 10 + (i % 3 == 0 ? 3 : i % 3 == 1 ? 1 : 2);
  EXPECT_EQ(s.day_time, want);
  for (int i = 0; i < 16; ++i) EXPECT_GE(sv_phase::phases_last_us(t, i), 0) << i;
}

}  // namespace
