// Block drops: loot rule, entity id, room made in the items' share, jittered
// position, item spawn.
#include "play/ent_drop.h"

#include "play/ent_item.h"
#include "play/ent_track.h"
#include "play/sv_play.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace ent_drop {

// Turns a broken block into an item on the ground. drop_block leaves early while nothing has been
// spent, then takes an id, has make_room free a record if the items' share is full, and spawns.
// The oldest item is released through the tracker.
void make_room(sv_core::Server& server) {
  ent_table::Table& t = server.entities;
  if (t.item_count < t.item_cap) return;
  if (ent_table::Entity* oldest = ent_table::table_oldest_item(t)) ent_track::track_release(server, *oldest);
}

double jitter(ent_table::Table& t) { return (ent_table::rng_unit(t) * 2.0 - 1.0) * kJitter; }

ent_table::Entity* drop_block(sv_core::Server& server, const sv_state::Session& breaker, int32_t x,
                              int32_t y, int32_t z, int32_t old_state) {
  if (breaker.game_mode == kCreative || old_state <= 0) return nullptr;
  ent_table::Table& t = server.entities;
  const int32_t block = mc_registry::reg_block_of_state(t.registry, old_state);
  if (block < 0 || t.loot == nullptr) return nullptr;
  const int32_t item = t.loot(t.registry, block);
  if (item <= 0) return nullptr;
  const int32_t eid = sv_play::take_entity_id(server);
  make_room(server);
  // Separate statements fix the order of the draws, which function arguments would not. A block at
  // y 64 gives a height of about 64.125 to 64.625.
  const double px = (static_cast<double>(x) + 0.5) + jitter(t);
  const double py = ((static_cast<double>(y) + 0.5) + jitter(t)) - kDropLower;
  const double pz = (static_cast<double>(z) + 0.5) + jitter(t);
  return ent_item::item_spawn(t, eid, item, 1, px, py, pz);
}

}  // namespace ent_drop
