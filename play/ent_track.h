// ent_track: every client's picture of the entities around it.
//
// For each entity and each live session the tracking pass decides whether
// the session should see the entity (a square of (view - 1) * 16 blocks
// around it, at least 16, at most 512 for players and 96 for items; height
// ignored), sends the spawn when it comes into view and the destroy when it
// leaves or goes away, and synchronises motion every 2 ticks (players) or 20
// ticks (items, and at once when an item lands) with relative moves in
// 1/4096 block, falling back to a teleport when a delta exceeds 32767 units.
// A player entity gets a tab-list entry on each viewer just before its spawn
// and loses it just after its destroy; a player never sees his own entity.
// Within one tick every viewer is sent all its destroys (with their tab-list
// removals) before any spawn (with its tab-list addition): a player who
// reconnects under the same name has the same UUID on his old and his new
// record, and the removal of the old one must not take away the entry the
// new one has just added, whichever of the two records comes first.
//
// Bit i of an entity's `viewers` is set exactly while session i has been
// sent the spawn and not the destroy since. A session that is no longer
// live loses its bits silently; a slot taken by a new player has its bits
// cleared at join (track_viewer_clear), so the new client is sent every
// entity it should see. Everything goes out through the table's sinks.
//
// Angles become bytes through fmod first, so a huge or non-finite angle
// never reaches an integer conversion; positions saturate the same way.
// Two passes per tick over the live records only (removals, then additions
// and motion): each visits the record's viewers and the live sessions that
// do not view it yet. No allocation. Server thread only, inside the
// entities phase.
#pragma once

#include <cstdint>

#include "play/ent_table.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace ent_track {

constexpr int32_t kMaxDelta = 32767;  // largest relative move, 1/4096 block
constexpr int32_t kPlayerRange = 512;
constexpr int32_t kOtherRange = 96;
constexpr int32_t kMinRange = 16;
constexpr int32_t kPlayerInterval = 2;
constexpr int32_t kOtherInterval = 20;

// Destroys, then spawns and moves, every live entity on every live session.
void track_update(sv_core::Server& server);
// Destroys the entity on each live session that sees it (with the tab-list
// removal for a player), then releases the record.
void track_release(sv_core::Server& server, ent_table::Entity& e);

// floor(v * 4096 + 0.5): 1/4096 block. NaN gives 0; beyond +-2^62 saturates.
int64_t enc_pos(double v);
// floor(deg * 256 / 360) & 0xFF of the angle reduced by fmod(deg, 360)
// first; a non-finite angle gives 0.
int32_t enc_angle(float deg);
// 2 for players, 20 for everything else.
int32_t interval_of(int32_t kind);
uint32_t bit_of(int32_t slot);
// In use, playing and not closing.
bool viewer_ok(const sv_state::Session& s);
// The tracking square's half side in blocks for an entity kind.
double track_range_blocks(const sv_state::Session& s, int32_t kind);
// |dx| <= range and |dz| <= range (a NaN difference is out of range).
bool in_range(const sv_core::Server& server, const sv_state::Session& s, const ent_table::Entity& e);
// Tab-list entry (players), spawn, metadata (items).
void send_spawn(sv_core::Server& server, sv_state::Session& s, const ent_table::Entity& e);
// Destroy, then the tab-list removal for a player.
void send_destroy(sv_core::Server& server, sv_state::Session& s, const ent_table::Entity& e);
// The motion step of one entity (due ticks and landing items only).
void sync_motion(sv_core::Server& server, ent_table::Entity& e);
// The motion packets of one step to every live viewer.
void send_motion(sv_core::Server& server, const ent_table::Entity& e, int64_t dx, int64_t dy,
                 int64_t dz, bool moved, bool turned, bool teleport);
// Clears session `slot`'s viewer bit on every live record; nothing for a
// slot outside 0..31.
void track_viewer_clear(sv_core::Server& server, int32_t slot);
// The index of a session among the server's slots; -1 for a record that is
// not one of them.
int32_t session_index(const sv_core::Server& server, const sv_state::Session& session);
// The viewer bits of the session's own player entity (the record it owns
// under its current entity id, not flagged removed): the sessions that hold
// its tab-list entry. 0 when it has none yet. One scan of the table.
uint32_t player_viewers(const sv_core::Server& server, const sv_state::Session& session);
// The collect sink (item id, collector's entity id, count) to every live
// session that sees the item, and to the collector.
void track_collect(sv_core::Server& server, const ent_table::Entity& item, int32_t collector,
                   int32_t count);

}  // namespace ent_track
