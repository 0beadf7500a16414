// sv_dig: players change the world by breaking and placing blocks, choose
// their held hotbar slot and fill the hotbar from the creative inventory;
// and the server's block query, world_peek.
//
// Every change goes into the edit record and reaches every live player as a
// "block_change". Every dig or place request that could be read is
// acknowledged with the client's sequence number; a refused one first sends
// that player the block as the server sees it, so the client's prediction
// is undone. A request outside the world's height, out of reach (eye 1.62
// above the feet, at most 8 blocks to the cell's centre, NaN out of reach),
// in a column the player has not been sent, or on a cell that is not
// replaceable leaves the world unchanged. The world is read for a request
// only at a cell that passes the height, reach and sent-column tests, and
// for a refusal's resync only in a column the player has been sent: no
// client learns a block it was not sent, and no request reads a region file
// far from the player. A request's VarInt field that is present but longer
// than five bytes reads -1 (refused, then acknowledged).
//
// The player's own game mode (set at join, changed by the gamemode command)
// governs everything here: creative breaks at the first click, without a
// drop; every other mode breaks when the client reports the dig finished,
// and survival also breaks a block of hardness 0 at the first click (the
// game's client sends nothing more for it). In every mode a player breaks
// at most one block per tick (Session::broke_tick) and places at most
// kPlacesPerTick (Session::placed_tick, placed_count): the pace of a real
// client, which breaks a block every few ticks and places one every four
// when the button is held, several at once only after a lag. Further edits
// in the same tick are refused like any refused request (the client's block
// is put back, the request acknowledged), so no player can grow the edit
// record faster than a person builds. Only a creative player may fill
// hotbar slots, and only with an id of the registry's item table; the slot
// takes the stack's tag compound with it (a packet whose tag a slot cannot
// hold, item_tag, is ignored whole and changes nothing). A set into a
// reserved slot (Session::hotbar_reserved: its player-file entry is one the
// server cannot show) is refused. Every creative set whose slot and item
// fields read is answered (sv_window's answer pass, in the same tick, one
// set_slot per slot however many sets named it): a hotbar slot with the
// slot as the server holds it after the tick's packets (the empty stack it
// was shown, when the set was refused), any other slot of the inventory
// window (0-35, 45: not kept) with the empty stack.
//
// A creative move out of the hotbar is the client's clear of the hotbar
// slot followed by a set of the slot it went to. The server keeps only the
// hotbar, so a set that empties a hotbar slot holding a stack keeps that
// stack (item, count and its Tag block, moved: the tag keeps its bytes) as
// the cleared stack (Session::cleared_*), the player's until his next
// creative set, whatever that set does; meanwhile pickup passes over the
// slot it left. When that next set puts into a slot the server does not
// keep the same item, at most as many (the tag is not compared: the client
// writes a compound's entries in an order of its own), the whole cleared
// stack, its tag byte for byte, comes back into the slot it left, and that
// slot is answered with it. A clear with no such set after it (a delete),
// a throw (a set of slot -1), or a palette stack put into such a slot
// keeps nothing there. So a move out of the hotbar never loses a stack; a
// palette stack of the same item put there right after a delete brings the
// deleted stack back instead.
//
// A non-creative
// player's place takes one item from the held stack and needs one there; the
// stack keeps its tag until its last item is placed. Stored ids are
// range-checked again wherever they are used.
//
// world_peek answers edits first, then the server's column cache
// (sv_peek: every column in use filled once through the world source).
// Item physics uses it as its solid test.
//
// Missing or malformed fields make a handler ignore the packet without an
// answer; nothing is logged and the session stays open. Server thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/bytes.h"
#include "protocol/mc_registry.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_dig {

constexpr double kEyeHeight = 1.62;
constexpr double kReachSquared = 64.0;
constexpr int32_t kHotbarFirstWindowSlot = 36;  // window slots 36..44 are the hotbar
constexpr int32_t kPlacesPerTick = 4;           // blocks one player may place in one tick

// Dig statuses of "block_dig".
enum DigStatus : int32_t { kStarted = 0, kCancelled = 1, kFinished = 2 };

// Recognises "block_dig", "block_place", "set_creative_slot" and
// "held_item_slot" by the version's wire ids (in that order; a negative id
// matches none) and runs their handler. True when one matched.
bool dig_handle(sv_core::Server& server, sv_state::Session& session, int32_t id, bytes::Bytes& body);
// True when dig_handle has a handler for the wire id.
bool dig_takes(const sv_core::Server& server, int32_t id);

// The handlers behind dig_handle.
void handle_dig(sv_core::Server& server, sv_state::Session& session, int32_t id, bytes::Bytes& body);
void handle_place(sv_core::Server& server, sv_state::Session& session, int32_t id, bytes::Bytes& body);
void handle_creative_slot(sv_core::Server& server, sv_state::Session& session, int32_t id,
                          bytes::Bytes& body);
void handle_held(sv_core::Server& server, sv_state::Session& session, int32_t id, bytes::Bytes& body);

// The block state at a position: the edit there, else the world source's
// block; -1 outside the world's height or when the column cannot be filled.
int64_t world_peek(sv_core::Server& server, int32_t x, int32_t y, int32_t z);

// "block_change" to one session; to every live session in slot order.
void send_change(sv_core::Server& server, sv_state::Session& session, int32_t x, int32_t y, int32_t z,
                 int32_t state);
void broadcast_change(sv_core::Server& server, int32_t x, int32_t y, int32_t z, int32_t state);
// "acknowledge_player_digging" with the request's sequence number.
void send_ack(sv_core::Server& server, sv_state::Session& session, int32_t sequence);

// min y <= y < min y + height.
bool in_height(const sv_core::Server& server, int32_t y);
// The cell's centre at most 8 blocks from the eye; NaN is out of reach.
bool in_reach(const sv_state::Session& session, int32_t x, int32_t y, int32_t z);
// Air, or a state of water, lava, cave_air, void_air, grass or tall_grass.
bool replaceable(const mc_registry::Registry& registry, int32_t state);
// The state belongs to a block named exactly `name` (an unnamed block has
// the empty name; a state of no block matches nothing).
bool name_in(const mc_registry::Registry& registry, int32_t state, std::string_view name);
// The neighbour a place on `face` leads to: 0 down, 1 up, 2 north (-z),
// 3 south, 4 west (-x), 5 east; any other face gives (0, 0, 0).
void face_offset(int32_t face, int32_t& dx, int32_t& dy, int32_t& dz);
// The held item id when it is a real entry of the item table (1 up to the
// count), else 0.
int32_t held_item(const mc_registry::Registry& registry, const sv_state::Session& session);
// The default state of the block named like the held item; -1 when the held
// slot is empty, out of 0..8, its id is not in the item table, or no block
// has that name.
int32_t held_block_state(const mc_registry::Registry& registry, const sv_state::Session& session);
// The protocol's packed position: x bits 38..63, z 12..37, y 0..11, each
// signed in its width.
void pos_unpack(uint64_t packed, int32_t& x, int32_t& y, int32_t& z);
// A field of exactly 2 bytes read as a big-endian signed 16-bit number.
bool field_short(const sv_core::Server& server, int32_t id, std::string_view name, bytes::Bytes& body,
                 int32_t& out);
// A field of exactly 1 byte read as a signed 8-bit number.
bool field_byte(const sv_core::Server& server, int32_t id, std::string_view name, bytes::Bytes& body,
                int32_t& out);

}  // namespace sv_dig
