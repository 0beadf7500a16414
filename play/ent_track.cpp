// Entity tracking: visibility squares, spawn and destroy, motion sync. The
// tick's pass runs twice over the table, removals first, so that no viewer
// is told of an addition before a removal of the same tick.
#include "play/ent_track.h"

#include <bit>
#include <cmath>

#include "server/sv_core.h"
#include "server/sv_state.h"

namespace ent_track {

namespace {

int32_t wrapped_sum(int32_t a, int32_t b) {
  // Adding as unsigned makes an overflow wrap, where a signed one would be undefined; ages are
  // advanced the same way.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// The delta as the sinks take it; callers have checked |v| <= 32767 unless
// it is a teleport, whose deltas the sinks ignore.
int32_t delta32(int64_t v) {
  if (v > kMaxDelta) return kMaxDelta;
  if (v < -kMaxDelta) return -kMaxDelta;
  return static_cast<int32_t>(v);
}

}  // namespace

int64_t enc_pos(double v) {
  if (std::isnan(v)) return 0;
  // Rounds to the nearest 1/4096 block, halves upwards: 1.5 becomes 6144. The limits below keep
  // the final conversion defined for huge or infinite input.
  const double f = std::floor(v * 4096.0 + 0.5);
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  if (f >= kLimit) return INT64_C(4611686018427387904);
  if (f <= -kLimit) return -INT64_C(4611686018427387904);
  return static_cast<int64_t>(f);
}

int32_t enc_angle(float deg) {
  // An infinite angle turns into NaN here and is caught by the next check.
  const double d = std::fmod(static_cast<double>(deg), 360.0);
  if (!std::isfinite(d)) return 0;
  // The mask brings negative angles into 0..255: -90 degrees gives -64, which becomes 192.
  return static_cast<int32_t>(static_cast<int64_t>(std::floor(d * 256.0 / 360.0)) & 0xFF);
}

int32_t interval_of(int32_t kind) { return kind == ent_table::kPlayer ? kPlayerInterval : kOtherInterval; }

// The slot must be 0..31, as a larger shift of a 32-bit value is undefined.
uint32_t bit_of(int32_t slot) { return uint32_t{1} << slot; }

bool viewer_ok(const sv_state::Session& s) { return sv_state::session_live(s); }

double track_range_blocks(const sv_state::Session& s, int32_t kind) {
  // The view distance is 2..32 after a join; clamp so the product stays in range.
  int32_t view = s.view_distance;
  if (view < 0) view = 0;
  if (view > 64) view = 64;
  // A view distance of 10 gives 144 blocks before the limits; 0 gives -16, which the minimum
  // lifts. The cap is applied last, so it wins over the minimum.
  int32_t r = (view - 1) * 16;
  if (r < kMinRange) r = kMinRange;
  const int32_t cap = kind == ent_table::kPlayer ? kPlayerRange : kOtherRange;
  if (r > cap) r = cap;
  return static_cast<double>(r);
}

bool in_range(const sv_core::Server&, const sv_state::Session& s, const ent_table::Entity& e) {
  const double r = track_range_blocks(s, e.kind);
  // Height is ignored, so an entity far above or below stays visible. A NaN coordinate compares
  // false and counts as out of range.
  return std::fabs(s.x - e.x) <= r && std::fabs(s.z - e.z) <= r;
}

void send_spawn(sv_core::Server& server, sv_state::Session& s, const ent_table::Entity& e) {
  const ent_table::Sinks& k = server.entities.sinks;
  const sv_state::Session* owner = e.kind == ent_table::kPlayer ? sv_state::session_at(server, e.owner) : nullptr;
  // The list entry goes out before the spawn that relies on it; send_destroy undoes the two in the
  // opposite order, sending destroy and then the list removal.
  if (owner != nullptr) k.player_add(server, s, *owner, e);
  k.spawn(server, s, e);
  if (e.kind == ent_table::kItem) k.metadata(server, s, e);
}

void send_destroy(sv_core::Server& server, sv_state::Session& s, const ent_table::Entity& e) {
  const ent_table::Sinks& k = server.entities.sinks;
  k.destroy(server, s, e.eid);
  if (e.kind == ent_table::kPlayer) k.player_remove(server, s, e);
}

namespace {

// The removal pass: destroys every record on each live viewer that should
// no longer see it, and forgets viewers that are gone.
void drop_viewers(sv_core::Server& server, ent_table::Entity& e) {
  for (int32_t j = 0; e.viewers != 0 && j < sv_state::kSessions; ++j) {
    const uint32_t bit = bit_of(j);
    if ((e.viewers & bit) == 0) continue;
    sv_state::Session& s = server.sessions[j];
    if (!viewer_ok(s)) {
      // Nothing is sent to a session that is gone, but its bit must go: add_viewers skips slots
      // whose bit is set, so a later player in this slot would never get the spawn.
      e.viewers &= ~bit;
    } else if (j != e.owner && (e.removed || !in_range(server, s, e))) {
      send_destroy(server, s, e);
      // Clearing the bit also keeps track_release from sending a second destroy when the record is
      // reaped later in the phase.
      e.viewers &= ~bit;
    }
  }
}

// Bit j: session j was live when the pass began. Sessions only stop being
// live during a pass (a failed write closes one), so each use checks again.
uint32_t live_sessions(const sv_core::Server& server) {
  uint32_t bits = 0;
  for (int32_t j = 0; j < sv_state::kSessions; ++j) {
    if (viewer_ok(server.sessions[j])) bits |= bit_of(j);
  }
  return bits;
}

// The addition pass: spawns the record on each live session (not its
// owner) that should see it and has not been sent it.
void add_viewers(sv_core::Server& server, ent_table::Entity& e, uint32_t live) {
  if (e.removed) return;
  for (uint32_t todo = live & ~e.viewers; todo != 0; todo &= todo - 1) {
    const int32_t j = std::countr_zero(todo);
    sv_state::Session& s = server.sessions[j];
    const uint32_t bit = bit_of(j);
    if ((e.viewers & bit) != 0 || j == e.owner || !viewer_ok(s) || !in_range(server, s, e)) continue;
    send_spawn(server, s, e);
    e.viewers |= bit;
  }
}

}  // namespace

void track_update(sv_core::Server& server) {
  ent_table::Table& t = server.entities;
  if (t.records == nullptr) return;
  for (int32_t r = ent_table::table_next_live(t, 0); r < ent_table::kEntities; r = ent_table::table_next_live(t, r + 1)) {
    ent_table::Entity& e = t.records[r];
    if (e.live && e.kind != ent_table::kNone) drop_viewers(server, e);
  }
  // Taken after the removal pass, so sessions closed by a failed write during it are already left
  // out.
  const uint32_t live = live_sessions(server);
  for (int32_t r = ent_table::table_next_live(t, 0); r < ent_table::kEntities; r = ent_table::table_next_live(t, r + 1)) {
    ent_table::Entity& e = t.records[r];
    if (!e.live || e.kind == ent_table::kNone) continue;
    add_viewers(server, e, live);
    if (!e.removed) sync_motion(server, e);
  }
}

void sync_motion(sv_core::Server& server, ent_table::Entity& e) {
  // An item whose ground state changed, in either direction, is synced at once instead of waiting
  // for its interval.
  const bool landed = e.on_ground != e.sent_on_ground && e.kind == ent_table::kItem;
  // Adding the entity id spreads the sends, so entities of equal age with neighbouring ids fall on
  // different ticks. After a wrap the remainder may be negative, but only zero matters here.
  if (wrapped_sum(e.age, e.eid) % interval_of(e.kind) != 0 && !landed) return;
  e.sent_on_ground = e.on_ground;
  // Subtracts encoded positions instead of encoding the difference, so rounding errors do not pile
  // up over many moves. Slow drift is not lost either: sent_x stays put until a step shows. From
  // 0, x = 0.0001 still encodes to 0, while 0.0002 encodes to 1 and is sent.
  const int64_t dx = enc_pos(e.x) - enc_pos(e.sent_x);
  const int64_t dy = enc_pos(e.y) - enc_pos(e.sent_y);
  const int64_t dz = enc_pos(e.z) - enc_pos(e.sent_z);
  const bool moved = dx != 0 || dy != 0 || dz != 0;
  const bool turned =
      enc_angle(e.yaw) != enc_angle(e.sent_yaw) || enc_angle(e.pitch) != enc_angle(e.sent_pitch);
  if (!moved && !turned) return;
  // The largest delta is 32767, just under 8 blocks; a move of exactly 8 blocks is 32768 and
  // teleports.
  const bool teleport = abs64(dx) > kMaxDelta || abs64(dy) > kMaxDelta || abs64(dz) > kMaxDelta;
  send_motion(server, e, dx, dy, dz, moved, turned, teleport);
  if (moved) {
    e.sent_x = e.x;
    e.sent_y = e.y;
    e.sent_z = e.z;
  }
  // Kept apart from the position so that a turn too small to change the encoded angle goes on
  // accumulating against the last one sent.
  if (turned) {
    e.sent_yaw = e.yaw;
    e.sent_pitch = e.pitch;
  }
}

void send_motion(sv_core::Server& server, const ent_table::Entity& e, int64_t dx, int64_t dy,
                 int64_t dz, bool moved, bool turned, bool teleport) {
  const ent_table::Sinks& k = server.entities.sinks;
  for (int32_t i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    if (!viewer_ok(s) || (e.viewers & bit_of(i)) == 0) continue;
    if (teleport) {
      k.teleport(server, s, e);
    } else if (moved && turned) {
      k.rel_move_look(server, s, e, delta32(dx), delta32(dy), delta32(dz));
    } else if (moved) {
      k.rel_move(server, s, e, delta32(dx), delta32(dy), delta32(dz));
    } else {
      // Reached only for a pure turn, since sync_motion returns when nothing changed. The sinks
      // have no operation for rotation alone, so a move with zero deltas carries it.
      k.rel_move_look(server, s, e, 0, 0, 0);
    }
    if (turned && e.kind == ent_table::kPlayer) k.head(server, s, e);
  }
}

void track_release(sv_core::Server& server, ent_table::Entity& e) {
  for (int32_t i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    // After track_update the bits of a removed record are normally clear already, so this sends a
    // destroy only to viewers that pass did not handle.
    if (viewer_ok(s) && (e.viewers & bit_of(i)) != 0) send_destroy(server, s, e);
  }
  // Must come last: it empties the record, and send_destroy still needs its id, kind and viewers.
  ent_table::table_release(server.entities, e);
}

void track_viewer_clear(sv_core::Server& server, int32_t slot) {
  if (slot < 0 || slot >= sv_state::kSessions) return;
  ent_table::Table& t = server.entities;
  // Only forgets the slot and sends no destroy; if the slot is live at the next track_update,
  // entities in range are spawned on it again.
  const uint32_t keep = ~bit_of(slot);
  for (int32_t r = 0; t.records != nullptr && r < ent_table::kEntities; ++r) {
    if (t.records[r].live) t.records[r].viewers &= keep;
  }
}

int32_t session_index(const sv_core::Server& server, const sv_state::Session& session) {
  if (server.sessions == nullptr || &session < server.sessions || &session >= server.sessions + sv_state::kSessions) {
    return -1;
  }
  return static_cast<int32_t>(&session - server.sessions);
}

uint32_t player_viewers(const sv_core::Server& server, const sv_state::Session& session) {
  const int32_t owner = session_index(server, session);
  const ent_table::Table& t = server.entities;
  for (int32_t r = 0; owner >= 0 && t.records != nullptr && r < ent_table::kEntities; ++r) {
    const ent_table::Entity& e = t.records[r];
    // The id check matters when a slot has changed hands: the former player's record may still
    // name this owner, and its viewers must not be returned for the new one.
    if (e.live && e.kind == ent_table::kPlayer && e.owner == owner && e.eid == session.entity_id && !e.removed) {
      return e.viewers;
    }
  }
  return 0;
}

void track_collect(sv_core::Server& server, const ent_table::Entity& item, int32_t collector,
                   int32_t count) {
  const sv_state::Session* by = sv_state::session_at(server, collector);
  if (by == nullptr) return;
  const int32_t collector_eid = by->entity_id;
  for (int32_t j = 0; j < sv_state::kSessions; ++j) {
    sv_state::Session& s = server.sessions[j];
    if (!viewer_ok(s)) continue;
    // The collector is told even when the item was never spawned on it. The item must still hold
    // its id and viewers here, so pickup calls this before flagging it removed.
    if ((item.viewers & bit_of(j)) == 0 && j != collector) continue;
    server.entities.sinks.collect(server, s, item.eid, collector_eid, count);
  }
}

}  // namespace ent_track
