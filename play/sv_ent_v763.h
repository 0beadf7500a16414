// sv_ent_v763: the protocol 763 ("1.20.1") entity packets and loot rule.
//
// ops_v763 fills the entity table's twelve sinks with encoders that each
// write one packet's field values as a values text and send it in the play
// state to one session; the packet schema turns the named values into
// bytes. A packet that cannot be encoded or written is dropped by the send
// layer (a failed write closes the session); nothing is retried.
//
// Angles go out as signed bytes (-128..127) of the fmod-reduced angle;
// velocities as v * 8000 clamped to +-32767 and truncated (NaN as 0); UUIDs
// as "uuid:" and 32 hex digits; an item stack as present/itemId/itemCount
// and its tag compound with an empty name, or an empty NBT (a single end
// tag) for a stack without a tag (item entities never have one). The loot rule maps stone to
// cobblestone and grass_block to dirt, drops nothing for bedrock, glass,
// grass and tall_grass, and otherwise the item named like the block.
// Stateless; server thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "play/ent_table.h"
#include "protocol/mc_encode.h"

namespace sv_ent_v763 {

using ent_table::Entity;
using ent_table::Server;
using ent_table::Session;

// Fills the twelve sinks in slot order; returns the record.
ent_table::Sinks& ops_v763(ent_table::Sinks& sinks);
// The 1.20.1 loot rule: the item a broken block (registry block index)
// drops; -1 for none.
int32_t loot_v763(const mc_registry::Registry& r, int32_t block);
// The block's registry name (empty when it has none) equals the name; false
// for an index outside the block table.
bool name_is(const mc_registry::Registry& r, int32_t block, std::string_view name);
int32_t item_named(const mc_registry::Registry& r, std::string_view name);

// Slot data under the path prefix: only "<prefix>.present=false" for an
// item or count <= 0, else present, itemId, itemCount and nbtData: the
// tag's bytes when there is one (null or empty: hex:00).
void put_slot(mc_encode::Vals& v, std::string_view prefix, int32_t item, int32_t count,
              const item_tag::Tag* tag = nullptr);
// The angle byte as a signed value -128..127.
int32_t signed_angle(float deg);
// v * 8000 clamped to -32767..32767, truncated towards zero; NaN gives 0.
int32_t clamp_vel(double v);
// "playerUUID" for a player entity, else "objectUUID".
std::string_view if_player_uuid_path(int32_t kind);
Server& srv_of(Server& s);
Session& sess_of(Session& s);

// The encoders (sink signatures of ent_table::Sinks).
void spawn(Server& s, Session& to, const Entity& e);
void destroy(Server& s, Session& to, int32_t eid);
void teleport(Server& s, Session& to, const Entity& e);
void rel_move(Server& s, Session& to, const Entity& e, int32_t dx, int32_t dy, int32_t dz);
void rel_move_look(Server& s, Session& to, const Entity& e, int32_t dx, int32_t dy, int32_t dz);
void head(Server& s, Session& to, const Entity& e);
void inv_slot(Server& s, Session& to, int32_t window_slot, int32_t item, int32_t count,
              const item_tag::Tag& tag);
void velocity(Server& s, Session& to, const Entity& e);
void metadata(Server& s, Session& to, const Entity& e);
void collect(Server& s, Session& to, int32_t collected, int32_t collector, int32_t count);
void player_add(Server& s, Session& to, const Session& owner, const Entity& e);
void player_remove(Server& s, Session& to, const Entity& e);

// Not a sink: "set_slot" of window -1, slot -1 with the empty stack, which
// empties the client's cursor (a window answer sent slot by slot ends so).
void cursor_empty(Server& s, Session& to);
// The values texts of inv_slot's and cursor_empty's "set_slot", appended
// to v (sv_window hands large ones to the frame threads to encode).
void inv_slot_vals(mc_encode::Vals& v, int32_t window_slot, int32_t item, int32_t count, const item_tag::Tag& tag);
void cursor_vals(mc_encode::Vals& v);

// Not a sink: the tab-list game-mode update ("player_info" with only the
// update_game_mode action) of the owner session's entry, its UUID and its
// own game mode, to one session.
void player_mode(Server& s, Session& to, const Session& owner);

}  // namespace sv_ent_v763
