// ent_drop: a broken block's loot as a dropped item. The digging code calls
// drop_block after it has set the block to air and broadcast the change.
//
// The breaking player's own game mode decides: a player in creative drops
// nothing (whatever the server-wide mode). The loot rule of the entity
// table maps the block to an item; the item appears at the block's centre
// jittered by up to 0.25 on each axis, 0.125 lower, with a fresh entity id.
// A full items' share gives up its oldest item to the new one.
// Server thread only, during packet handling.
#pragma once

#include <cstdint>

#include "play/ent_table.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace ent_drop {

constexpr int32_t kCreative = 1;
constexpr double kDropLower = 0.125;
constexpr double kJitter = 0.25;

// Spawns the drop of the block that had `old_state` at (x, y, z), broken by
// `breaker`. Nothing drops for a creative breaker, a state <= 0 or of no
// block, or a loot result <= 0. Otherwise the server's next entity id is
// taken (consumed even when the table is full and nothing spawns), three
// generator draws give the offset (x, y, z order) and one item of count 1
// is spawned, after make_room. Returns the new record, or null when
// nothing was spawned.
ent_table::Entity* drop_block(sv_core::Server& server, const sv_state::Session& breaker, int32_t x,
                              int32_t y, int32_t z, int32_t old_state);
// When the items' share of the table is full, removes the oldest item on
// the ground (destroyed for its viewers, its record released) so that a
// new drop is never lost.
void make_room(sv_core::Server& server);
// One offset (u * 2 - 1) * 0.25 from one generator draw.
double jitter(ent_table::Table& t);

}  // namespace ent_drop
