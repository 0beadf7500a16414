// sv_dig: players change the world by breaking and placing blocks, choose
// their held hotbar slot and set their inventory from the creative screen;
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
// record faster than a person builds.
//
// Creative sets. The creative screen is the client's own: its client is
// the authority on a creative player's inventory (sv_inventory), and the
// server keeps what it reports. A "set_creative_slot" from a creative
// player (anyone else's is ignored) of a kept window slot (armour 5-8,
// main 9-35, hotbar 36-44, off hand 45) sets that slot: to the empty stack,
// or to the stack sent when a slot can hold it (an id of the registry's
// item table, a count of 1 up to the item's stack size, mc_registry; a
// tag item_tag takes, held converted as item_tag holds it); anything else
// is refused and changes nothing, and so is any set into a reserved slot
// (its player-file entry is one the server cannot show). Every set of a
// window slot (0-45) is answered by sv_window's answer pass, in the same
// tick, with a set_slot of the slot as the server then holds it (one per
// slot however many sets named it): a refused set puts the client back,
// and a set of the crafting slots 0-4, which the server never holds, is
// answered empty. A throw (slot -1) is gone, unanswered; other slots are
// ignored. Nothing is read into a set beyond its own slot and stack: the
// server never guesses what the client's cursor holds or where a stack
// came from. A deleted or thrown stack is gone, and so is one still on the
// cursor when the player leaves.
//
// The server throws nothing: a "drop item" or "drop stack" (Q or Ctrl-Q
// outside any screen), which the client has already taken out of its held
// slot, is answered with that slot as held. The swap-hands key swaps a
// creative player's held stack and off hand, as his client shows them
// (neither when one is reserved); for anyone else it changes nothing. Both
// slots are answered as held, either way.
//
// A non-creative player's place takes one item from the held stack and
// needs one there; the stack keeps its tag until its last item is placed. Stored ids are
// range-checked again wherever they are used.
//
// world_peek answers edits first, then the server's column cache
// (sv_peek: every column in use filled once through the world source).
// Item physics uses it as its solid test.
//
// A creative set's tag is walked by each lookup of its fields (each decodes
// the whole body) and by the check of a set that reaches it: every walk is
// charged to the player's budget by its entries (sv_intake::kNodeBytes a
// step of the decode, an entry of the check), whether or not the set was
// taken.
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
enum DigStatus : int32_t {
  kStarted = 0,
  kCancelled = 1,
  kFinished = 2,
  kDropStack = 3,
  kDropItem = 4,
  kReleaseUse = 5,
  kSwapHands = 6,
};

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
// `steps`, when given, grows by the steps its decode of the body took
// (sv_send::field_view), read or not.
bool field_short(const sv_core::Server& server, int32_t id, std::string_view name, bytes::Bytes& body,
                 int32_t& out, uint64_t* steps = nullptr);
// A field of exactly 1 byte read as a signed 8-bit number.
bool field_byte(const sv_core::Server& server, int32_t id, std::string_view name, bytes::Bytes& body,
                int32_t& out);

}  // namespace sv_dig
