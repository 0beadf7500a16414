// Five token buckets per address in one open-addressed table, each kept
// as a level and the time it was last brought up to date, so that an
// address costs nothing while it is quiet and the drain needs no pass of
// its own.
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
constexpr int32_t kCutCost = static_cast<int32_t>(kCutMs);
constexpr int32_t kCutMost = static_cast<int32_t>(kCutsMax) * kCutCost;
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
  d.given = static_cast<int32_t>(std::max<int64_t>(0, e.given - gap));
  d.used = static_cast<int32_t>(std::max<int64_t>(0, e.used - gap));
  d.cut = static_cast<int32_t>(std::max<int64_t>(0, e.cut - gap));
  d.at_ms = std::max(now, e.at_ms);
  return d;
}

// What is left to drain of the entry's fullest bucket: 0 once forgotten.
int32_t left(const Entry& e) { return std::max({e.rate, e.lately, e.given, e.used, e.cut}); }

// Drops the entries forgotten by `now`, then, while more than kAfterRebuild
// remain, those nearest to it (the least left to drain).
void rebuild(Admit& a, int64_t now) {
  std::vector<Entry> kept;
  kept.reserve(static_cast<size_t>(a.count));
  for (const Entry& e : a.table) {
    if (e.key == 0) continue;
    const Entry d = drained(e, now);
    if (left(d) > 0) kept.push_back(d);
  }
  if (kept.size() > static_cast<size_t>(kAfterRebuild)) {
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

// Where a waiting connection stands in the order of those that give way to
// a newcomer.
struct Rank {
  int64_t busy;   // what its address counts (admit_busy, less those under way)
  bool unused;    // its address used no place lately (admit_used)
  uint64_t seq;   // its place in the accept order
};

// True when a connection ranked `a` gives way before one ranked `b`: the
// busier address's first, then one of an address that used no place
// lately, then the one accepted first. What a connection sent, or was
// answered, plays no part: a handshake, a status request and its answer
// cost a flooder nothing.
bool gives_way_before(const Rank& a, const Rank& b) {
  if (a.busy != b.busy) return a.busy > b.busy;
  if (a.unused != b.unused) return a.unused;
  return a.seq < b.seq;
}

// True when the waiting connection has had its status answered: one of a
// newcomer's own address so under way (his server list's ping) is not his
// to push out.
bool answered(const sv_state::Session& s) { return s.state == sv_state::kStatus && s.status_answered; }

// The entry of the address, or null when it is not kept.
Entry* entry_of(Admit& a, uint32_t address) {
  if (a.table.empty()) return nullptr;
  Entry& e = a.table[index_of(a.table, key_of(address))];
  return e.key == 0 ? nullptr : &e;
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
    a.table[i] = Entry{key, now, 0, 0, 0, 0, 0};
  }
  Entry e = drained(a.table[i], now);
  e.lately = std::min(e.lately + kLatelyCost, kLatelyMost);
  const bool let_in = e.rate + kRateCost <= kRateMax;
  if (let_in) e.rate += kRateCost;
  a.table[i] = e;
  return let_in;
}

void admit_used(Admit& a, uint32_t address, int64_t now) {
  Entry* kept = entry_of(a, address);
  if (kept == nullptr) return;  // forgotten: it owes nothing
  Entry e = drained(*kept, now);
  e.used = kLatelyCost;
  if (e.given + kRateCost > kRateMax) {  // beyond what the uses of the address get back
    *kept = e;
    return;
  }
  e.given += kRateCost;
  e.rate = std::max(0, e.rate - kRateCost);
  e.lately = std::max(0, e.lately - kLatelyCost);
  *kept = e;
}

void admit_uncount(Admit& a, uint32_t address, int64_t now) {
  Entry* kept = entry_of(a, address);
  if (kept == nullptr) return;
  Entry e = drained(*kept, now);
  e.lately = std::max(0, e.lately - kLatelyCost);
  *kept = e;
}

void admit_cut(Admit& a, uint32_t address, int64_t now) {
  Entry* kept = entry_of(a, address);
  if (kept == nullptr) return;
  Entry e = drained(*kept, now);
  e.lately = std::max(0, e.lately - kLatelyCost);
  e.cut = std::min(e.cut + kCutCost, kCutMost);
  *kept = e;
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
  const Entry d = drained(e, now);
  const int64_t cuts = (d.cut + kCutCost - 1) / kCutCost;
  return (d.lately + kLatelyCost - 1) / kLatelyCost + std::max<int64_t>(0, cuts - kCutsForgiven);
}

bool admit_used_lately(const Admit& a, uint32_t address, int64_t now) {
  if (a.table.empty()) return false;
  const Entry& e = a.table[index_of(a.table, key_of(address))];
  return e.key != 0 && drained(e, now).used > 0;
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
  for (int i = 0; server.waiting != nullptr && i < kWaiting; ++i) {
    const sv_state::Session& s = server.waiting[i];
    if (!stalled(server, s, now) || s.wire.sock.peer_addr != address) continue;
    ++held;
    if (accepted_before(s, oldest < 0 ? nullptr : &server.waiting[oldest])) oldest = i;
  }
  return held >= kPrePlayPerAddress ? oldest : -1;
}

int free_place(const sv_core::Server& server) {
  for (int i = 0; server.waiting != nullptr && i < kWaiting; ++i) {
    if (!sv_state::session_is(server.waiting[i], sv_state::kSlotUsed)) return i;
  }
  return -1;
}

int giving_way(const sv_core::Server& server, uint32_t address, int64_t now, uint64_t pass_first) {
  if (server.waiting == nullptr) return -1;
  // The addresses of the connections still at a client's pace, sorted: each
  // under way for nothing up to kUnderWayFree of its address.
  uint32_t pacing[kWaiting];
  int paced = 0;
  for (int i = 0; i < kWaiting; ++i) {
    const sv_state::Session& s = server.waiting[i];
    if (pre_play(s) && !s.closing && !stalled(server, s, now)) pacing[paced++] = s.wire.sock.peer_addr;
  }
  std::sort(pacing, pacing + paced);
  // What an address counts against it, as it was before the newcomer came.
  const auto counted = [&](uint32_t a) {
    const auto same = std::equal_range(pacing, pacing + paced, a);
    const int64_t under_way = same.second - same.first;
    const int64_t busy = admit_busy(server.admit, a, now) - (a == address ? 1 : 0);
    return std::max<int64_t>(0, busy - std::min<int64_t>(under_way, kUnderWayFree));
  };
  const int64_t own = counted(address);
  int best = -1;
  Rank best_rank{};
  for (int i = 0; i < kWaiting; ++i) {
    const sv_state::Session& s = server.waiting[i];
    if (!pre_play(s) || s.accept_seq >= pass_first) continue;
    const bool mine = s.wire.sock.peer_addr == address;
    const bool young = !stalled(server, s, now);
    const Rank rank{mine ? own : counted(s.wire.sock.peer_addr),
                    !admit_used_lately(server.admit, s.wire.sock.peer_addr, now), s.accept_seq};
    // A newcomer still logging in, from a quieter address: not a flooder's.
    if (young && rank.busy < own) continue;
    // One of his own address's answered, under way at a client's pace: it goes on.
    if (young && mine && answered(s)) continue;
    if (best < 0 || gives_way_before(rank, best_rank)) {
      best = i;
      best_rank = rank;
    }
  }
  return best;
}

}  // namespace sv_admit
