// sv_select: at most 32 candidates, so a linear scan over the slots, an
// insertion sort (stable: equal distances keep slot order) and an in-place
// Fisher-Yates shuffle seeded from the server's clock. Angles are wrapped
// with fmod, which is exact for every finite double; a non-finite angle
// becomes NaN and fails every bounded comparison.
#include "commands/sv_select.h"

#include <cmath>

#include "commands/cmd_fail.h"
#include "server/sv_core.h"
#include "server/sv_ops.h"
#include "server/sv_state.h"

namespace sv_select {

namespace {

// Resolves one entity argument to a list of sessions. select_find branches on the argument's kind:
// names and UUIDs go to a direct lookup, while selectors put sessions through matches, which stops
// at the first failing test, and then order and cut what is left. Results are appended to the
// caller's list, so ordering and cutting touch only the entries added by the same call.
// select_find does not ask select_allowed, so checking permission is up to the caller.
constexpr int32_t kSelectorLevel = 2;
constexpr double kTurn = 360.0;
constexpr double kHalfTurn = 180.0;

uint16_t lower_ascii(uint16_t u) { return u >= 'A' && u <= 'Z' ? uint16_t(u + ('a' - 'A')) : u; }

double dist_sq(const sv_state::Session& s, double ox, double oy, double oz) {
  double dx = s.x - ox, dy = s.y - oy, dz = s.z - oz;
  return dx * dx + dy * dy + dz * dz;
}

// Compares squares, which saves the root. Both ends are inclusive: 2..5 accepts d2 from 4 to 25.
bool distance_ok(const cmd_range::Range& r, double d2) {
  if (r.has_min && r.min * r.min > d2) return false;
  if (r.has_max && d2 > r.max * r.max) return false;
  return true;
}

// The player's level is always 0.
bool level_ok(const cmd_range::Range& r) { return !(r.has_min && r.min > 0.0) && !(r.has_max && r.max < 0.0); }

// One axis of the box test: [o + min(d, 0), o + max(d, 0) + 1] against the
// player's [lo, hi], strictly.
bool axis_hit(double origin, double size, double lo, double hi) {
  // A negative size moves the low side and a positive one the high side. From origin 10, size 3
  // covers 10 to 14, size -3 covers 7 to 11, and size 0 still covers the one block 10 to 11.
  double box_lo = origin + std::fmin(size, 0.0);
  double box_hi = origin + std::fmax(size, 0.0) + 1.0;
  return hi > box_lo && box_hi > lo;
}

}  // namespace

double wrap_degrees(double a) {
  // The remainder keeps the sign of a and lies strictly between -360 and 360, so a single
  // correction is enough: 270 becomes -90 and -190 becomes 170.
  double w = std::fmod(a, kTurn);
  if (w >= kHalfTurn) w -= kTurn;
  if (w < -kHalfTurn) w += kTurn;
  return w;
}

bool rotation_ok(const cmd_range::Range& r, double angle) {
  if (cmd_range::range_is_any(r)) return true;
  double low = r.has_min ? wrap_degrees(r.min) : 0.0;
  // An open upper end stands for 359, which wraps to -1, and an open lower end for 0. So 90..
  // becomes low 90 and high -1, and the wrapped test below accepts 90 up to 180 and -180 up to -1.
  double high = r.has_max ? wrap_degrees(r.max) : wrap_degrees(kTurn - 1.0);
  double v = wrap_degrees(angle);
  // The range crosses the seam at 180 degrees. For 170..190 the ends are 170 and -170, so 175 and
  // -175 both pass while 0 does not.
  if (low > high) return v >= low || v <= high;
  return v >= low && v <= high;
}

bool name_equals(const sv_state::Session& s, text::U16 name, bool ignore_case) {
  // A negative length has to be refused before the cast, which would turn it into a huge number.
  // Equal lengths also keep the loop within both names.
  if (s.name_len < 0 || uint64_t(s.name_len) != name.len) return false;
  for (uint64_t i = 0; i < name.len; i++) {
    uint16_t a = s.name[i], b = name.units[i];
    if (ignore_case) {
      a = lower_ascii(a);
      b = lower_ascii(b);
    }
    if (a != b) return false;
  }
  return true;
}

bool filter_ok(const cmd_entity::Filter& f, const sv_state::Session& s) {
  bool base;
  switch (f.kind) {
    case cmd_entity::kFilterName: base = name_equals(s, f.text, false); break;
    case cmd_entity::kFilterGamemode: base = s.game_mode == f.value; break;
    case cmd_entity::kFilterTeam:
    // A player has no team or tag, so only the empty text matches. With inversion, a filter
    // excluding a named team passes for everyone.
    case cmd_entity::kFilterTag: base = f.text.len == 0; break;
    case cmd_entity::kFilterType: base = cmd_fail::is_ascii_eq(f.text, "minecraft:player"); break;
    // Goes through the inversion below, so a negated type tag passes for every player.
    case cmd_entity::kFilterTypeTag: base = false; break;
    // Returns before the inversion, so these filters fail even when negated.
    default: return false;  // nbt, scores, advancements, predicate
  }
  return f.inverted ? !base : base;
}

bool box_hit(const cmd_entity::Sel& sel, double ox, double oy, double oz, const sv_state::Session& s) {
  double dx = sel.has_dx ? sel.deltaX : 0.0;
  double dy = sel.has_dy ? sel.deltaY : 0.0;
  double dz = sel.has_dz ? sel.deltaZ : 0.0;
  // The position is the middle of the player's feet: x and z reach 0.3 to either side, y only
  // upward. At x 10.5 the player spans 10.2 to 10.8.
  return axis_hit(ox, dx, s.x - kHalfWidth, s.x + kHalfWidth) && axis_hit(oy, dy, s.y, s.y + kHeight) &&
         axis_hit(oz, dz, s.z - kHalfWidth, s.z + kHalfWidth);
}

bool matches(const cmd_entity::Sel& sel, double ox, double oy, double oz, const sv_state::Session& s) {
  if (!cmd_range::range_is_any(sel.distance) && !distance_ok(sel.distance, dist_sq(s, ox, oy, oz))) return false;
  // One given size switches on the test for all three axes, the absent ones being one block thick.
  // With no size given there is no box at all.
  if ((sel.has_dx || sel.has_dy || sel.has_dz) && !box_hit(sel, ox, oy, oz, s)) return false;
  if (!level_ok(sel.level)) return false;
  if (!rotation_ok(sel.rotX, double(s.pitch)) || !rotation_ok(sel.rotY, double(s.yaw))) return false;
  if (sel.hasScores || sel.hasAdvancements) return false;
  for (uint64_t i = 0; i < cmd_entity::sel_filter_count(sel); i++) {
    if (!filter_ok(*cmd_entity::sel_filter_at(sel, i), s)) return false;
  }
  return true;
}

void sort_by_distance(Targets& list, double ox, double oy, double oz, bool descending) {
  for (uint64_t i = 1; i < list.len; i++) {
    sv_state::Session* moving = list.data[i];
    double d = dist_sq(*moving, ox, oy, oz);
    uint64_t j = i;
    while (j > 0) {
      double other = dist_sq(*list.data[j - 1], ox, oy, oz);
      // The comparison has to be strict. If equal distances kept moving, ties would leave slot
      // order.
      if (descending ? !(other < d) : !(other > d)) break;
      list.data[j] = list.data[j - 1];
      j--;
    }
    list.data[j] = moving;
  }
}

void shuffle(const sv_core::Server& server, Targets& list) {
  // The clock is the only seed, so the same list within the same millisecond is shuffled the same
  // way.
  uint64_t state = uint64_t(server.now) * kLcgMul + kLcgAdd;
  for (uint64_t n = list.len; n >= 2; n--) {
    state = state * kLcgMul + kLcgAdd;
    // Takes the upper bits, because the low bits of a generator modulo 2^64 repeat after short
    // periods.
    uint64_t j = (state >> 33) % n;
    sv_state::Session* t = list.data[n - 1];
    list.data[n - 1] = list.data[j];
    list.data[j] = t;
  }
}

void find_by_name(sv_core::Server& server, text::U16 name, Targets& out, bmem::Arena& arena) {
  for (int i = 0; i < sv_state::kSessions; i++) {
    sv_state::Session& s = server.sessions[i];
    if (sv_state::session_live(s) && name_equals(s, name, true)) {
      bmem::vec_push(arena, out, &s);
      return;
    }
  }
}

void find_by_uuid(sv_core::Server& server, const cmd_entity::Sel& sel, Targets& out, bmem::Arena& arena) {
  for (int i = 0; i < sv_state::kSessions; i++) {
    sv_state::Session& s = server.sessions[i];
    if (sv_state::session_live(s) && s.uuid_hi == sel.entityUUID[0] && s.uuid_lo == sel.entityUUID[1]) {
      bmem::vec_push(arena, out, &s);
      return;
    }
  }
}

void select_find(sv_core::Server& server, sv_state::Session& source, const cmd_entity::Sel& sel, Targets& out,
                 bmem::Arena& arena) {
  // Names and UUIDs bypass the filters, the ordering and maxResults.
  if (sel.kind == cmd_entity::kName) {
    find_by_name(server, sel.playerName, out, arena);
    return;
  }
  if (sel.kind == cmd_entity::kUuid) {
    find_by_uuid(server, sel, out, arena);
    return;
  }
  double ox = sel.has_x ? sel.x : source.x;
  double oy = sel.has_y ? sel.y : source.y;
  double oz = sel.has_z ? sel.z : source.z;
  if (sel.currentEntity) {
    if (matches(sel, ox, oy, oz, source)) bmem::vec_push(arena, out, &source);
    return;
  }
  // The list may already hold entries from the caller; they stay in front and are neither sorted
  // nor cut.
  uint64_t first = out.len;
  for (int i = 0; i < sv_state::kSessions; i++) {
    sv_state::Session& s = server.sessions[i];
    if (sv_state::session_live(s) && matches(sel, ox, oy, oz, s)) bmem::vec_push(arena, out, &s);
  }
  uint64_t count = out.len - first;
  if (count > 1) {
    // A view of the new tail in the same storage, so ordering it reorders out itself. Nothing may
    // be pushed through it, since its length and capacity are only those of the tail.
    Targets found{out.data + first, count, count};
    if (sel.order == cmd_entity::kNearest) sort_by_distance(found, ox, oy, oz, false);
    if (sel.order == cmd_entity::kFurthest) sort_by_distance(found, ox, oy, oz, true);
    if (sel.order == cmd_entity::kRandom) shuffle(server, found);
  }
  // Cuts after ordering, so a limit of 1 with nearest order keeps the closest player. A negative
  // maxResults means no limit. With first 2, count 5 and a limit of 1, the length becomes 3.
  if (sel.maxResults >= 0 && count > uint64_t(sel.maxResults)) out.len = first + uint64_t(sel.maxResults);
}

bool select_allowed(const sv_core::Server& server, const sv_state::Session& source, const cmd_entity::Sel& sel) {
  return !sel.usesSelectors || sv_ops::op_level(server, source) >= kSelectorLevel;
}

}  // namespace sv_select
