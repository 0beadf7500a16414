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
// hotbar slots, only with an id of the registry's item table and at most
// the item's stack size (mc_registry; a stack of more, 65 stone or two
// swords, is refused); the slot takes the stack's tag compound with it (a
// packet whose tag a slot cannot hold, item_tag, is ignored whole and
// changes nothing). A set into a reserved slot (Session::hotbar_reserved:
// its player-file entry is one the server cannot show) is refused. Every
// creative set whose slot and item fields read is answered (sv_window's
// answer pass, in the same tick, one set_slot per slot however many sets
// named it): a hotbar slot with the slot as the server holds it after the
// tick's packets (the empty stack it was shown, when the set was
// refused), any other slot of the inventory window (0-35, 45: not kept)
// with the empty stack; a hotbar slot a stack comes back to is answered
// with it.
//
// Creative moves. The server keeps only the hotbar. The game's creative
// screen reports each slot a click changed as a set, in ascending window
// order (main inventory 9-35 and armour 5-8 before the hotbar, the off
// hand 45 after it), and never its cursor. Its inventory tab reports every
// slot that differs from what the client last reported of it, so the
// first click after an answer changed a slot also reports that slot as the
// answer left it (an echo: a main slot emptied); a click in a palette
// tab's hotbar row reports its slot twice. Each set is read against the
// slot as the client saw it and a guess of the cursor:
// - Echoes change nothing and end nothing: a hotbar set of the stack the
//   slot holds (the same item, count and tag compound, tag_same: the
//   client writes a compound's entries in an order of its own, and an
//   empty compound is no tag), or of the slot as it was before the server
//   put items there itself; an empty set of a slot the server does not keep.
// - The carried stack (Session::carry_*). A hotbar set that takes items
//   out of a slot (leaves it empty, or fewer of its stack, or another
//   stack in its place: a swap with the cursor) starts carrying them: the
//   whole stack with its Tag block (moved: it keeps its bytes), or a
//   split's part; not when the set before put exactly that stack into
//   another hotbar slot (a swap within the hotbar). Taking needs an empty
//   cursor, so a take ends any stack carried before, except a take of
//   more of the carried stack (a part of it, or the same item and tag:
//   gathered onto it by a double-click). While it is carried, a set of its
//   item (at most as many as it carries; the tag is not compared) is read
//   as the cursor's: into a slot the server does not keep, the items come
//   back to the hotbar at once, onto the slot it left when that holds a
//   part or is empty, onto the other slots holding a part, into free
//   slots, and what is left in place of whatever the client put into the
//   slot it left, never into a reserved slot nor over the item's stack
//   size (what finds no room after that is gone); into a hotbar slot, the
//   slot takes them as sent; into a reserved slot, refused, they come
//   back; thrown (slot -1), they are gone. Pickup passes over the slot it
//   left and the slots holding parts. The move ends when as many as it
//   carries have left the cursor, or when a set shows the cursor held
//   something else (a palette stack put, another take): the rest went
//   with the cursor (deleted), save what may never have reached it.
// - Reports that cross answers: until an answer reaches it, the client
//   acts on its own view. A put onto the stack it may still show in a slot
//   the server does not keep (Session::unkept_*: the last stack set there)
//   counts the difference while that slot's answer is not sent; a hotbar
//   set of a slot the server put items into itself since the client's
//   last set of it (Session::hotbar_unseen) is read against the count
//   before them while that answer is not sent, or when only that reading
//   is a put the cursor can make, the server's items staying on top.
//   Where both readings are puts the cursor can make, the smaller counts
//   and the difference may never have left the cursor (carry_maybe).
// - The other slot first (a shift-click, a number-key swap): a set of a
//   slot the server does not keep that brings nothing back from the
//   cursor parks its stack (Session::parked_*) until the next set that is
//   not an echo. When that set is of a hotbar slot holding exactly the
//   parked item and count, and empties it or puts there what the parked
//   slot held before (the swap's other half), it is refused: the slot
//   keeps its stack and is answered with it.
// - Ghosts (Session::ghost_*): a stack the client takes from a slot the
//   server does not keep while it still shows there items the hotbar holds
//   (a part that came back, a refused shift-click's stack) may be on its
//   cursor as well as in the hotbar, until its next set that is not an
//   echo: put into the hotbar, it is refused (answered as held); into a
//   slot the server does not keep, it is nothing; taken from a hotbar
//   slot in exchange, that slot's stack is the ghost.
// The reports alone cannot tell some actions apart, with these costs: a
// palette stack of a deleted stack's item, at most as many, put into a
// slot the server does not keep right after the delete brings the deleted
// stack back; a hotbar stack deleted or carried off right after a palette
// stack of exactly its item and count went into such a slot stays where it
// was (shown there again); a put of a palette stack of the item whose
// parts a ghost is, right after, is refused. The client does not report a
// click that leaves a slot as it last reported it, whatever the answers
// showed meanwhile: a part put into a main slot that, until its answer
// emptied it, held exactly that part is not seen, and goes with the
// cursor. What may never have left the cursor comes back only when the
// move ends; a stack still carried when the player leaves is not saved.
//
// The server throws nothing: a "drop item" or "drop stack" (Q or Ctrl-Q
// outside any screen), which the client has already taken out of its held
// slot, is answered with that slot as held, owed and paid as a creative
// set's answer is.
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
// A creative set's tag is walked by each lookup of its fields (each decodes
// the whole body) and by the check of a hotbar set: every walk is charged to
// the player's budget by its entries (sv_intake::kNodeBytes a step of the
// decode, an entry of the check), whether or not the set was taken.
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
enum DigStatus : int32_t { kStarted = 0, kCancelled = 1, kFinished = 2, kDropStack = 3, kDropItem = 4 };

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
