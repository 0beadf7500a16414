// Two token buckets per address in one open-addressed table, each kept as
// a level and the time it was last brought up to date, so that an address
// costs nothing while it is quiet and the drain needs no pass of its own.
#include "protocol/sv_admit.h"

#include <unistd.h>

#include <algorithm>

#include "server/sv_clock.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace sv_admit {

namespace {

constexpr int32_t kRateCost = static_cast<int32_t>(1000 / kPerSecond);
constexpr int32_t kRateMax = static_cast<int32_t>(kBurst) * kRateCost;
constexpr int32_t kLatelyCost = static_cast<int32_t>(kLatelyMs);
constexpr int32_t kLatelyMost = static_cast<int32_t>(kLatelyMax) * kLatelyCost;
static_assert(kRateCost * kPerSecond == 1000, "a connection's rate is a whole number of ms");

constexpr size_t kSlots = 2 * static_cast<size_t>(kAddresses);
static_assert((kSlots & (kSlots - 1)) == 0, "the table's size is a power of two");
// After a rebuild the table holds at most this many, so that the next
// rebuild comes kAddresses / 4 new addresses later at the soonest.
constexpr int kAfterRebuild = kAddresses / 4 * 3;

uint64_t key_of(uint32_t address) { return uint64_t{address} + 1; }

// The index of the address's entry, or of the empty one where it would go.
size_t index_of(const std::vector<Entry>& table, uint64_t key) {
  size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 47) & (kSlots - 1);
  while (table[i].key != 0 && table[i].key != key) i = (i + 1) & (kSlots - 1);
  return i;
}

// The entry's buckets drained up to `now`; time going backwards drains
// nothing.
Entry drained(const Entry& e, int64_t now) {
  Entry d = e;
  const int64_t gap = now > e.at_ms ? now - e.at_ms : 0;
  d.rate = static_cast<int32_t>(std::max<int64_t>(0, e.rate - gap));
  d.lately = static_cast<int32_t>(std::max<int64_t>(0, e.lately - gap));
  d.at_ms = std::max(now, e.at_ms);
  return d;
}

bool forgotten(const Entry& e) { return e.rate == 0 && e.lately == 0; }

// Drops the entries forgotten by `now`, then, while more than kAfterRebuild
// remain, those nearest to it (the least left to drain).
void rebuild(Admit& a, int64_t now) {
  std::vector<Entry> kept;
  kept.reserve(static_cast<size_t>(a.count));
  for (const Entry& e : a.table) {
    if (e.key == 0) continue;
    const Entry d = drained(e, now);
    if (!forgotten(d)) kept.push_back(d);
  }
  if (kept.size() > static_cast<size_t>(kAfterRebuild)) {
    const auto left = [](const Entry& e) { return std::max(e.rate, e.lately); };
    std::nth_element(kept.begin(), kept.begin() + kAfterRebuild, kept.end(),
                     [&](const Entry& x, const Entry& y) { return left(x) > left(y); });
    kept.resize(static_cast<size_t>(kAfterRebuild));
  }
  std::fill(a.table.begin(), a.table.end(), Entry{});
  for (const Entry& e : kept) a.table[index_of(a.table, e.key)] = e;
  a.count = static_cast<int>(kept.size());
}

// True when s was accepted before `than` (any s when there is none yet):
// the accept order, not the slot's index nor the accept time.
bool accepted_before(const sv_state::Session& s, const sv_state::Session* than) {
  return than == nullptr || s.accept_seq < than->accept_seq;
}

}  // namespace

bool admit_arrival(Admit& a, uint32_t address, int64_t now) {
  if (a.table.empty()) a.table.resize(kSlots);
  const uint64_t key = key_of(address);
  size_t i = index_of(a.table, key);
  if (a.table[i].key == 0) {
    if (a.count >= kAddresses) {
      rebuild(a, now);
      i = index_of(a.table, key);
    }
    ++a.count;
    a.table[i] = Entry{key, now, 0, 0};
  }
  Entry e = drained(a.table[i], now);
  e.lately = std::min(e.lately + kLatelyCost, kLatelyMost);
  const bool let_in = e.rate + kRateCost <= kRateMax;
  if (let_in) e.rate += kRateCost;
  a.table[i] = e;
  return let_in;
}

void admit_hold(Admit& a, int32_t fd, int64_t now) {
  Held& h = a.held;
  if (h.count == kHeldMax) {
    ::close(h.fd[h.first]);
    h.first = (h.first + 1) % kHeldMax;
    --h.count;
  }
  const int32_t at = (h.first + h.count) % kHeldMax;
  h.fd[at] = fd;
  h.until[at] = now + kHoldMs;
  ++h.count;
}

void admit_release(Admit& a, int64_t now) {
  Held& h = a.held;
  while (h.count > 0 && h.until[h.first] <= now) {
    ::close(h.fd[h.first]);
    h.first = (h.first + 1) % kHeldMax;
    --h.count;
  }
}

void admit_free(Admit& a) {
  Held& h = a.held;
  for (; h.count > 0; --h.count) {
    ::close(h.fd[h.first]);
    h.first = (h.first + 1) % kHeldMax;
  }
  h.first = 0;
}

int64_t admit_busy(const Admit& a, uint32_t address, int64_t now) {
  if (a.table.empty()) return 0;
  const Entry& e = a.table[index_of(a.table, key_of(address))];
  if (e.key == 0) return 0;
  return (drained(e, now).lately + kLatelyCost - 1) / kLatelyCost;
}

bool pre_play(const sv_state::Session& s) {
  return sv_state::session_is(s, sv_state::kSlotUsed) && !s.playing && s.state != sv_state::kPlay;
}

bool stalled(const sv_core::Server& server, const sv_state::Session& s, int64_t now) {
  return pre_play(s) && now - s.accept_ms > kClientPaceMs &&
         server.ticks - s.accept_tick > kClientPaceMs / sv_clock::kTickMs;
}

int own_stalled(const sv_core::Server& server, uint32_t address, int64_t now) {
  int held = 0, oldest = -1;
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& s = server.sessions[i];
    if (!stalled(server, s, now) || s.wire.sock.peer_addr != address) continue;
    ++held;
    if (accepted_before(s, oldest < 0 ? nullptr : &server.sessions[oldest])) oldest = i;
  }
  return held >= kPrePlayPerAddress ? oldest : -1;
}

int giving_way(const sv_core::Server& server, uint32_t address, int64_t now, uint64_t pass_first) {
  const int64_t own = admit_busy(server.admit, address, now);
  int best = -1;
  int64_t best_busy = -1;
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& s = server.sessions[i];
    if (!pre_play(s) || s.accept_seq >= pass_first) continue;
    const int64_t busy = admit_busy(server.admit, s.wire.sock.peer_addr, now);
    // A newcomer still logging in, from a quieter address: not a flooder's.
    if (busy < own && !stalled(server, s, now)) continue;
    if (busy > best_busy || (busy == best_busy && accepted_before(s, &server.sessions[best]))) {
      best = i;
      best_busy = busy;
    }
  }
  return best;
}

}  // namespace sv_admit
