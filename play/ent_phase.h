// ent_phase: the "entities" tick phase. In one call it mirrors every live
// session into a player entity, runs item physics and pickup, lets tracking
// spawn, move and destroy entities on clients, and releases every entity
// flagged removed. Sessions are visited 0..31 and records 0..2047 in every
// step; that order decides who picks an item up first and the order of
// packets.
//
// A player entity carries its session's entity id and UUID. When a slot is
// taken by a new player before any phase saw it empty, the old player's
// record no longer matches the session: it is flagged removed (destroyed
// and taken off the tab list of its viewers) and the new player gets a
// record of his own.
//
// Cost: every step walks only the live records (the table's bit sets), and
// player records are found in one walk of the player records per tick, so
// a phase with no entity costs a few word reads; pickup looks only at the
// sessions that were live collectors when the phase began. Server thread
// only; no allocation.
#pragma once

#include <cstdint>

#include "play/ent_table.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace ent_phase {

// Pickup reach: player half-width 0.3 grown by 1.0, plus half the item box.
constexpr double kPickupReach = (0.3 + 1.0) + 0.25 / 2.0;
constexpr double kPlayerHeight = 1.8;
constexpr double kReachUp = 0.5;
constexpr double kReachDown = 0.5;
constexpr int32_t kSpectator = 3;

// sync_players, tick_items, tracking, reap.
void entities_phase(sv_core::Server& server);
// Mirrors sessions into player entities; flags those of sessions gone.
void sync_players(sv_core::Server& server);
// Physics, then pickup, for every live item not flagged removed.
void tick_items(sv_core::Server& server);
// Gives the item to overlapping live non-spectator sessions in index order
// until it is used up; each take is announced with the collect sink to its
// viewers and the collector.
void try_pickup(sv_core::Server& server, ent_table::Entity& item);
// The item lies in the session's pickup box.
bool overlaps(const sv_state::Session& s, const ent_table::Entity& item);
// Releases (after tracking's destroys) every record flagged removed.
void reap(sv_core::Server& server);
// In use, playing and not closing.
bool live(const sv_state::Session& s);
// First live player record mirroring session index i; null when none.
ent_table::Entity* player_entity(ent_table::Table& t, int32_t i);

}  // namespace ent_phase
