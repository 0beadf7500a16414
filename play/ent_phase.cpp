// The entities phase: player mirroring, item physics and pickup, tracking,
// release.
#include "play/ent_phase.h"

#include <bit>
#include <cmath>

#include "play/ent_inv.h"
#include "play/ent_item.h"
#include "play/ent_track.h"
#include "play/ent_world.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace ent_phase {

namespace {

// The record still mirrors the player now in the slot.
bool same_player(const ent_table::Entity& e, const sv_state::Session& s) {
  return e.eid == s.entity_id && e.uuid_hi == s.uuid_hi && e.uuid_lo == s.uuid_lo;
}

ent_table::Entity* new_player_entity(sv_core::Server& server, int32_t i) {
  ent_table::Entity* e = ent_table::table_alloc_player(server.entities);
  if (e == nullptr) return nullptr;
  const sv_state::Session& s = server.sessions[i];
  e->eid = s.entity_id;
  e->type_id = server.entities.player_type;
  e->owner = i;
  e->uuid_hi = s.uuid_hi;
  e->uuid_lo = s.uuid_lo;
  e->sent_x = s.x;
  e->sent_y = s.y;
  e->sent_z = s.z;
  e->sent_yaw = s.yaw;
  e->sent_pitch = s.pitch;
  return e;
}

bool mirrors(const ent_table::Entity& e, int32_t i) {
  return e.live && e.kind == ent_table::kPlayer && e.owner == i && !e.removed;
}

}  // namespace

bool live(const sv_state::Session& s) { return sv_state::session_live(s); }

ent_table::Entity* player_entity(ent_table::Table& t, int32_t i) {
  for (int32_t r = ent_table::table_next_player(t, 0); r < ent_table::kEntities;
       r = ent_table::table_next_player(t, r + 1)) {
    if (mirrors(t.records[r], i)) return &t.records[r];
  }
  return nullptr;
}

void sync_players(sv_core::Server& server) {
  // Each session's record, found in one walk of the player records: what
  // session i does below touches only records that mirror i.
  ent_table::Table& t = server.entities;
  ent_table::Entity* mirror[sv_state::kSessions] = {};
  for (int32_t r = ent_table::table_next_player(t, 0); r < ent_table::kEntities;
       r = ent_table::table_next_player(t, r + 1)) {
    ent_table::Entity& e = t.records[r];
    const bool owned = e.owner >= 0 && e.owner < sv_state::kSessions;
    if (owned && mirrors(e, e.owner) && mirror[e.owner] == nullptr) mirror[e.owner] = &e;
  }
  for (int32_t i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& s = server.sessions[i];
    ent_table::Entity* e = mirror[i];
    if (!live(s)) {
      if (e != nullptr) e->removed = 1;
      continue;
    }
    if (e != nullptr && !same_player(*e, s)) {
      e->removed = 1;
      e = nullptr;
    }
    if (e == nullptr) e = new_player_entity(server, i);
    if (e == nullptr) continue;
    e->x = s.x;
    e->y = s.y;
    e->z = s.z;
    e->yaw = s.yaw;
    e->pitch = s.pitch;
    e->on_ground = s.on_ground;
    e->age = static_cast<int32_t>(static_cast<uint32_t>(e->age) + 1u);
  }
}

bool overlaps(const sv_state::Session& s, const ent_table::Entity& item) {
  return std::fabs(s.x - item.x) < kPickupReach && std::fabs(s.z - item.z) < kPickupReach &&
         item.y < s.y + kPlayerHeight + kReachUp && item.y + ent_item::kSize > s.y - kReachDown;
}

namespace {

// Bit i: session i is live and no spectator, so it may pick items up. A
// session can only stop being live during the phase (a failed write closes
// it), never start, so the bits hold for the whole phase if each use checks
// liveness again.
uint32_t collectors(const sv_core::Server& server) {
  uint32_t bits = 0;
  for (int32_t i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& s = server.sessions[i];
    if (live(s) && s.game_mode != kSpectator) bits |= uint32_t{1} << i;
  }
  return bits;
}

void pickup_by(sv_core::Server& server, ent_table::Entity& item, uint32_t may) {
  if (item.pickup_delay > 0 || item.removed) return;
  for (; may != 0; may &= may - 1) {
    const int32_t i = std::countr_zero(may);
    sv_state::Session& s = server.sessions[i];
    if (!live(s) || !overlaps(s, item)) continue;
    const int32_t taken = ent_inv::inv_add(server, s, item.item, item.count);
    if (taken <= 0) continue;
    ent_track::track_collect(server, item, i, taken);
    item.count -= taken;
    if (item.count <= 0) {
      item.removed = 1;
      return;
    }
  }
}

}  // namespace

void try_pickup(sv_core::Server& server, ent_table::Entity& item) { pickup_by(server, item, collectors(server)); }

void tick_items(sv_core::Server& server) {
  ent_world::SolidQuery q;
  ent_world::world_for_entities(q, server);
  ent_table::Table& t = server.entities;
  const uint32_t may = collectors(server);
  for (int32_t r = ent_table::table_next_live(t, 0); r < ent_table::kEntities; r = ent_table::table_next_live(t, r + 1)) {
    ent_table::Entity& e = t.records[r];
    if (!e.live || e.kind != ent_table::kItem || e.removed) continue;
    ent_item::item_tick(e, q);
    pickup_by(server, e, may);
  }
}

void reap(sv_core::Server& server) {
  ent_table::Table& t = server.entities;
  for (int32_t r = ent_table::table_next_live(t, 0); r < ent_table::kEntities; r = ent_table::table_next_live(t, r + 1)) {
    if (t.records[r].live && t.records[r].removed) ent_track::track_release(server, t.records[r]);
  }
}

void entities_phase(sv_core::Server& server) {
  sync_players(server);
  tick_items(server);
  ent_track::track_update(server);
  reap(server);
}

}  // namespace ent_phase
