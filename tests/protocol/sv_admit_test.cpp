// The admission buckets of an address: the burst and steady rate of the
// connections it may open, how many of them count lately, what a
// connection that used its slot or found none gives back, how all of it is
// forgotten, the bound on the addresses kept, and the connections held
// back.
#include "protocol/sv_admit.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

using sv_admit::kBurst;
using sv_admit::kCutMs;
using sv_admit::kCutsForgiven;
using sv_admit::kCutsMax;
using sv_admit::kLatelyMax;
using sv_admit::kLatelyMs;
using sv_admit::kPerSecond;

constexpr uint32_t kHome = 0x7F000001;
constexpr int64_t kGap = 1000 / kPerSecond;  // between two connections at the steady rate

struct Step {
  int64_t now;
  int arrivals;  // connections arriving at `now`
  int let_in;    // of those, the ones let in
  int64_t busy;  // admit_busy at `now` after them and what follows
  int uses = 0;       // then this many of its connections use their slot (admit_used)
  int uncounted = 0;  // and this many no longer count (admit_uncount)
  int cuts = 0;       // and this many are cut (admit_cut)
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

TEST(Admit, BurstThenSteadyRateAndWhatCountsLately) {
  const int burst = static_cast<int>(kBurst);
  const Case cases[] = {
      {"a burst at once, then none",
       {{0, burst, burst, kLatelyMax}, {0, 1, 0, kLatelyMax}, {kGap - 1, 1, 0, kLatelyMax}}},
      {"then one every 1000 / kPerSecond ms",
       {{0, burst, burst, kLatelyMax},
        {kGap, 2, 1, kLatelyMax},
        {2 * kGap, 1, 1, kLatelyMax},
        {3 * kGap - 1, 1, 0, kLatelyMax}}},
      {"those turned away are not charged to the rate",
       {{0, burst, burst, kLatelyMax}, {1, 50, 0, kLatelyMax}, {kGap, 1, 1, kLatelyMax}}},
      {"the burst grows back at the steady rate, not beyond itself",
       {{0, burst, burst, kLatelyMax},
        {kBurst * kGap, burst, burst, kLatelyMax},
        {10 * kBurst * kGap, burst + 1, burst, kLatelyMax}}},
      {"a lone connection counts for kLatelyMs, then it is forgotten",
       {{0, 1, 1, 1}, {kLatelyMs - 1, 0, 0, 1}, {kLatelyMs, 0, 0, 0}}},
      {"each connection adds kLatelyMs to what drains a ms a ms, counted in whole connections",
       {{0, 1, 1, 1}, {1, 1, 1, 2}, {kLatelyMs, 0, 0, 1}, {2 * kLatelyMs - 1, 0, 0, 1}, {2 * kLatelyMs, 0, 0, 0}}},
      {"at most kLatelyMax count lately",
       {{0, 2 * burst, burst, kLatelyMax}, {kLatelyMs, 0, 0, kLatelyMax - 1}}},
      {"time going backwards drains nothing",
       {{1000, burst, burst, kLatelyMax}, {500, 1, 0, kLatelyMax}, {1000 + kGap, 1, 1, kLatelyMax}}},
      {"a connection that used its slot gives back its charge, to the rate and to what counts",
       {{0, 3, 3, 1, 2}, {0, burst - 1, burst - 1, kLatelyMax}, {0, 1, 0, kLatelyMax}}},
      {"a burst of uses is given back, the next ones at the steady rate",
       {{0, burst, burst, 0, burst},
        {0, burst, burst, kLatelyMax, burst},
        {0, 1, 0, kLatelyMax},
        {kGap, 1, 1, kLatelyMax - 1, 1},
        {kGap, 1, 1, kLatelyMax},
        {kGap, 1, 0, kLatelyMax}}},
      {"a use with nothing left to give back takes nothing below empty",
       {{0, 1, 1, 0, 1}, {0, 0, 0, 0, 1}, {0, burst + 1, burst, kLatelyMax}}},
      {"a connection closed unwatched no longer counts, its rate still charged",
       {{0, 3, 3, 2, 0, 1}, {0, burst - 3, burst - 3, kLatelyMax}, {0, 1, 0, kLatelyMax}}},
      {"a cut counts kCutMs instead, beyond the first kCutsForgiven",
       {{0, 3, 3, 2, 0, 0, 1},
        {0, 0, 0, 1, 0, 0, 1},
        {0, 0, 0, 1, 0, 0, 1},
        {kCutMs - 1, 0, 0, 1},
        {kCutMs, 0, 0, 0}}},
      {"a cut's connection stays charged to the rate",
       {{0, 3, 3, 1, 0, 0, 3}, {0, burst, burst - 3, kLatelyMax + 1}}},
      {"at most kCutsMax cuts count",
       {{0, burst, burst, kCutsMax - kCutsForgiven, 0, 0, burst},
        {kCutMs, 0, 0, kCutsMax - kCutsForgiven - 1}}},
      // Two cut at once, then one every kCutMs or slower, as a login tried
      // again every few seconds or a slow member of a household: never more
      // than what is forgiven.
      {"cuts at a person's pace never count",
       {{0, 2, 2, 0, 0, 0, 2},
        {kCutMs, 1, 1, 0, 0, 0, 1},
        {2 * kCutMs, 1, 1, 0, 0, 0, 1},
        {2 * kCutMs + 5000, 1, 1, 0, 0, 0, 1},
        {2 * kCutMs + 10000, 1, 1, 0, 0, 0, 1}}},
      // One a second, 60 a minute: each cut adds more than a second drains.
      {"cuts more often than one every kCutMs build up",
       {{0, 1, 1, 0, 0, 0, 1},
        {1000, 1, 1, 0, 0, 0, 1},
        {2000, 1, 1, 1, 0, 0, 1},
        {3000, 1, 1, 1, 0, 0, 1},
        {4000, 1, 1, 2, 0, 0, 1},
        {5000, 1, 1, 2, 0, 0, 1},
        {6000, 1, 1, 3, 0, 0, 1}}},
  };
  for (const Case& c : cases) {
    sv_admit::Admit a;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      int let_in = 0;
      for (int n = 0; n < s.arrivals; ++n) let_in += sv_admit::admit_arrival(a, kHome, s.now) ? 1 : 0;
      for (int n = 0; n < s.uses; ++n) sv_admit::admit_used(a, kHome, s.now);
      for (int n = 0; n < s.uncounted; ++n) sv_admit::admit_uncount(a, kHome, s.now);
      for (int n = 0; n < s.cuts; ++n) sv_admit::admit_cut(a, kHome, s.now);
      EXPECT_EQ(let_in, s.let_in) << c.what << ", step " << i;
      EXPECT_EQ(sv_admit::admit_busy(a, kHome, s.now), s.busy) << c.what << ", step " << i;
    }
    EXPECT_EQ(sv_admit::admit_busy(a, kHome + 1, 0), 0) << c.what << ": another address";
  }
}

// The table keeps kAddresses addresses: more than that, each opening one
// connection, leave it at that size; the busy address stays, whether it is
// busy by its rate (a burst just now) or by its connections left unused
// (a burst whose rate has drained since), and those that opened one are
// dropped first (a dropped address counts as having opened nothing: its
// next connection is let in); every address is found right after its own
// arrival, the ones whose arrival rebuilt the table included; and the
// array never grows.
TEST(Admit, TheAddressesKeptAreBoundedAndTheBusiestStay) {
  constexpr uint32_t kBusy = 0x0A000001, kFirstQuiet = 0x0B000000;
  struct Case {
    const char* what;
    int64_t quiet_at;  // when the quiet addresses come, the busy one's burst at 0
    bool rate_full;    // the busy one's rate still holds its burst then
  };
  for (const Case& c : {Case{"busy by its rate", 10, true},
                        Case{"its rate drained, its connections still counted", kBurst * kGap + 10, false}}) {
    sv_admit::Admit a;
    for (int n = 0; n < kBurst; ++n) ASSERT_TRUE(sv_admit::admit_arrival(a, kBusy, 0)) << c.what;
    const size_t size = a.table.size();
    EXPECT_EQ(size, 2u * sv_admit::kAddresses);
    const int64_t t = c.quiet_at;
    for (uint32_t i = 0; i < 4u * sv_admit::kAddresses; ++i) {
      EXPECT_TRUE(sv_admit::admit_arrival(a, kFirstQuiet + i, t)) << c.what << ": " << i;
      ASSERT_EQ(sv_admit::admit_busy(a, kFirstQuiet + i, t), 1) << c.what << ": not found after its arrival, " << i;
      ASSERT_LE(a.count, sv_admit::kAddresses) << c.what << ": " << i;
    }
    EXPECT_EQ(a.table.size(), size) << c.what;
    // Its burst, as many as count lately, less what drained since.
    const int64_t left = std::min(kBurst, kLatelyMax) * kLatelyMs - t;
    EXPECT_EQ(sv_admit::admit_busy(a, kBusy, t), (left + kLatelyMs - 1) / kLatelyMs)
        << c.what << ": the busy address was dropped";
    if (c.rate_full) {
      EXPECT_FALSE(sv_admit::admit_arrival(a, kBusy, t)) << c.what << ": its rate was forgotten";
    }
    int kept = 0;
    for (uint32_t i = 0; i < 4u * sv_admit::kAddresses; ++i) kept += sv_admit::admit_busy(a, kFirstQuiet + i, t) > 0;
    EXPECT_LE(kept, sv_admit::kAddresses) << c.what;
    EXPECT_GE(kept, sv_admit::kAddresses / 4 * 3 - 1) << c.what;
    // Once every bucket has drained, the next time the table is full it
    // forgets them all: only the addresses that came since are kept.
    const int64_t later = t + kLatelyMax * kLatelyMs;
    const int fresh = sv_admit::kAddresses - a.count + 1;
    for (int i = 0; i < fresh; ++i) sv_admit::admit_arrival(a, 0x0C000000 + static_cast<uint32_t>(i), later);
    EXPECT_EQ(a.count, fresh) << c.what;
    EXPECT_EQ(sv_admit::admit_busy(a, kBusy, later), 0) << c.what;
    EXPECT_EQ(sv_admit::admit_busy(a, 0x0C000000, later), 1) << c.what;
  }
}

// An address that used a place (a status exchange done, a login answered)
// counts as having used one for kLatelyMs, not a ms more; and the table's
// rebuild keeps it when that use is all it still has, though every other
// bucket of it has drained: it is not forgotten.
TEST(Admit, AUseCountsForAMinuteAndTheRebuildKeepsIt) {
  constexpr uint32_t kUser = 0x0A000002, kFirstQuiet = 0x0B000000;
  sv_admit::Admit a;
  EXPECT_FALSE(sv_admit::admit_used_lately(a, kUser, 0)) << "an empty table";
  ASSERT_TRUE(sv_admit::admit_arrival(a, kUser, 0));
  EXPECT_FALSE(sv_admit::admit_used_lately(a, kUser, 0)) << "opened, not used";
  sv_admit::admit_used(a, kUser, 0);
  EXPECT_TRUE(sv_admit::admit_used_lately(a, kUser, kLatelyMs - 1));
  EXPECT_FALSE(sv_admit::admit_used_lately(a, kUser, kLatelyMs)) << "never forgotten";

  // A full table of addresses that each opened one at 0; the user's use
  // comes half a minute later, so that a minute after 0 it is all any
  // address still has, when a newcomer's arrival rebuilds the table.
  sv_admit::Admit b;
  for (uint32_t i = 0; i + 1 < sv_admit::kAddresses; ++i) sv_admit::admit_arrival(b, kFirstQuiet + i, 0);
  ASSERT_TRUE(sv_admit::admit_arrival(b, kUser, 0));
  const int64_t used_at = kLatelyMs / 2, rebuilt_at = kLatelyMs + 1;
  sv_admit::admit_used(b, kUser, used_at);
  ASSERT_EQ(b.count, sv_admit::kAddresses);
  sv_admit::admit_arrival(b, 0x0C000000, rebuilt_at);
  EXPECT_EQ(b.count, 2) << "the table was not rebuilt, or kept what was forgotten";
  EXPECT_TRUE(sv_admit::admit_used_lately(b, kUser, rebuilt_at)) << "the rebuild forgot the use";
  EXPECT_FALSE(sv_admit::admit_used_lately(b, kUser, used_at + kLatelyMs));
}

// Cuts are kept as long as they count: an address whose cuts, just
// before a rebuild a minute after its connections, are all it still has is
// kept by the rebuild, its cuts beyond those forgiven still counted.
TEST(Admit, TheRebuildKeepsAnAddresssCuts) {
  constexpr uint32_t kCutter = 0x0A000003, kFirstQuiet = 0x0B000000;
  sv_admit::Admit a;
  for (uint32_t i = 0; i + 1 < sv_admit::kAddresses; ++i) sv_admit::admit_arrival(a, kFirstQuiet + i, 0);
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(sv_admit::admit_arrival(a, kCutter, 0));
  const int64_t rebuilt_at = kLatelyMs + 1, cut_at = rebuilt_at - kCutMs / 2;
  for (int n = 0; n < 5; ++n) sv_admit::admit_cut(a, kCutter, cut_at);
  ASSERT_EQ(a.count, sv_admit::kAddresses);
  sv_admit::admit_arrival(a, 0x0C000000, rebuilt_at);
  EXPECT_EQ(a.count, 2) << "the table was not rebuilt, or kept what was forgotten";
  // Five cuts' worth less what drained since: five whole ones, two forgiven.
  EXPECT_EQ(sv_admit::admit_busy(a, kCutter, rebuilt_at), 5 - kCutsForgiven) << "the rebuild forgot the cuts";
}

// Connections beyond the rate are held back unread: each is closed once
// kHoldMs has passed, not before; with kHeldMax held, one more closes the
// one held longest at once; the stop closes them all. Each is one end of a
// socket pair whose other end tells when it was closed.
TEST(Admit, HeldBackConnectionsAreClosedInTheirTurn) {
  using sv_admit::kHeldMax;
  using sv_admit::kHoldMs;
  struct Pair {
    int held = -1, peer = -1;
  };
  std::vector<Pair> pairs(kHeldMax + 2);
  for (Pair& p : pairs) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    p = {fds[0], fds[1]};
  }
  auto closed = [](const Pair& p) {
    pollfd f{p.peer, POLLIN, 0};
    char b;
    return ::poll(&f, 1, 0) == 1 && ::recv(p.peer, &b, 1, 0) == 0;
  };
  sv_admit::Admit a;
  // The first half at 0, the rest at 100.
  for (int i = 0; i < kHeldMax; ++i) sv_admit::admit_hold(a, pairs[i].held, i < kHeldMax / 2 ? 0 : 100);
  sv_admit::admit_release(a, kHoldMs - 1);
  for (int i = 0; i < kHeldMax; ++i) EXPECT_FALSE(closed(pairs[i])) << i;
  sv_admit::admit_hold(a, pairs[kHeldMax].held, kHoldMs - 1);  // full: the one held longest goes
  EXPECT_TRUE(closed(pairs[0]));
  for (int i = 1; i <= kHeldMax; ++i) EXPECT_FALSE(closed(pairs[i])) << i;
  sv_admit::admit_release(a, kHoldMs);
  for (int i = 1; i < kHeldMax / 2; ++i) EXPECT_TRUE(closed(pairs[i])) << i;
  for (int i = kHeldMax / 2; i <= kHeldMax; ++i) EXPECT_FALSE(closed(pairs[i])) << i;
  EXPECT_EQ(a.held.count, kHeldMax - kHeldMax / 2 + 1);
  sv_admit::admit_hold(a, pairs[kHeldMax + 1].held, kHoldMs);
  sv_admit::admit_free(a);
  for (const Pair& p : pairs) EXPECT_TRUE(closed(p));
  EXPECT_EQ(a.held.count, 0);
  for (const Pair& p : pairs) ::close(p.peer);
}

}  // namespace
