// sv_state: the shared records of a running server.
//
// Session is one of the server's 32 connection slots; Shared is the status
// block, the only data other threads read while the server thread runs.
//
// Config is the server's settings record. The shell fills it at start from
// server.properties and hands a copy to the server record; every subsystem
// reads it from there. The MOTD is owned by the record (a copy of the
// property's bytes); the operator-list and whitelist views never own their
// bytes: the shell points them at its own list buffers and refreshes them
// after every change of a list (dd_cfg::sync_lists), because a buffer may
// move when it grows.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "play/item_tag.h"
#include "play/sv_requests.h"
#include "protocol/mc_codec.h"
#include "protocol/sv_intake.h"

namespace sv_core {
struct Server;
}

namespace sv_state {

struct Config {
  int32_t view_distance = 8;             // radius in chunks, 2..32
  int32_t max_players = 20;              // 1..32
  int32_t game_mode = 1;                 // 0 survival, 1 creative, 2 adventure, 3 spectator
  int32_t compression_threshold = 256;   // negative: compression off
  int64_t keepalive_interval_ms = 15000;
  int64_t keepalive_timeout_ms = 30000;
  int32_t columns_per_tick = 10;
  std::string motd = "A Kolm Minecraft Server";
  uint32_t bind_address = 0x7F000001;    // first octet most significant; 0 = any
  std::string_view ops_list = "*";       // name:level entries separated by ","
  uint8_t whitelist_on = 0;
  std::string_view whitelist = {};       // names separated by ","
};

// A record holding every default setting.
inline Config config_default() { return Config{}; }


// Protocol state of a connection.
enum SessionState : int32_t { kHandshake = 0, kStatus = 1, kLogin = 2, kPlay = 3 };

// What is known of the end of a connection's input, which decides what the
// reap still reads of a closing player's socket (sv_net): nothing known
// (the server closed it: a kick, the stop, a failed send), the peer found
// gone before its input was read to the end, or the input read to its end
// or to a read failure.
enum InputEnd : uint8_t { kInputOpen = 0, kInputGone = 1, kInputEnded = 2 };

constexpr int kSessions = 32;
constexpr int kNameMax = 16;
constexpr int kHotbar = 9;
constexpr int kWindowSlots = 46;  // the inventory window: crafting, armour, main, hotbar, off hand

// One connection slot. A slot is free while in_use is 0; it holds no
// resource then. It is live while in use, playing and not closing; every
// per-player loop visits slots 0 to 31 in order. Between a successful login
// and the join, while its address's debt is paid back (sv_intake) and the
// player-file workers read his file, a session is joining: in play state
// but not playing, its packets left unread, holding a place and its name
// (sv_login) but not live.
struct Session {
  mc_codec::Wire wire;   // framing state and socket; opened on accept
  int32_t state = kHandshake;
  uint8_t in_use = 0;
  uint8_t closing = 0;   // set by anybody; cleared only by emptying the slot
  uint8_t input_end = kInputOpen;  // InputEnd; set by sv_net
  uint8_t playing = 0;
  uint8_t joining = 0;       // logged in, waiting for its file or its budget (sv_net)
  uint8_t join_owed = 0;     // joining, waiting for its address's debt to be paid (sv_net)
  int64_t owed_until = 0;    // join_owed: the monotonic ms that debt is paid by
  uint64_t join_ticket = 0;  // the file load it waits for; unique per server
  uint8_t name[kNameMax] = {};
  int64_t name_len = 0;
  uint64_t uuid_hi = 0;
  uint64_t uuid_lo = 0;
  int32_t entity_id = 0;
  int32_t client_protocol = 0;
  double x = 0.0, y = 0.0, z = 0.0;
  float yaw = 0.0f, pitch = 0.0f;
  uint8_t on_ground = 0;
  int32_t pending_teleport = 0;
  int32_t next_teleport = 1;
  int32_t center_x = 0, center_z = 0;
  int32_t view_distance = 0;
  int64_t keepalive_id = 0;
  uint8_t keepalive_pending = 0;
  int64_t keepalive_next = 0;
  int64_t keepalive_deadline = 0;
  int64_t accept_ms = 0;
  sv_intake::Intake intake;  // what its packets may still cost (sv_net charges it)
  uint64_t* sent_keys = nullptr;  // owned (new[]): side x side chunk keys, 0 = empty
  int32_t sent_side = 0;
  uint64_t sent_count = 0;
  int32_t hotbar_items[kHotbar] = {};
  int32_t hotbar_counts[kHotbar] = {};
  item_tag::Tag hotbar_tags[kHotbar];  // owned; each slot's stack's tag compound
  // Bit i: hotbar slot i is empty because its player-file entry holds
  // what the slot cannot show (a tag over the bound, an unknown id, a newer
  // game's item form); pickup never fills it and a creative set into it is
  // refused, so every save keeps that entry.
  uint16_t hotbar_reserved = 0;
  int32_t held_slot = 0;
  // The inventory window (sv_window): set by a click, which the server
  // never takes, until the tick's answer puts the client back in step; and
  // the stateId that answer carried last.
  uint8_t window_stale = 0;
  int32_t window_state = 0;
  // Answers owed to creative sets and drops (sv_dig), sent by the tick's
  // answer pass (sv_window), one per slot: bit i of hotbar_owed, hotbar
  // slot i as held; bit k of empty_owed, window slot k (one the server
  // does not keep) empty.
  uint16_t hotbar_owed = 0;
  uint64_t empty_owed = 0;
  // The inventory answer on the frame threads (sv_window), 0 for none, and
  // bit i: hotbar slot i changed since that answer was built (ent_inv).
  uint64_t answer_job = 0;
  uint16_t hotbar_touched = 0;
  // The creative move in progress (sv_dig), his until it ends. The stack
  // the server takes his cursor to carry out of hotbar slot carry_from
  // (-1: none): carry_count of carry_item, its tag in carry_tag while
  // carry_whole (a split's part has none of its own: the rest keeps it;
  // once a slot took the tag back, that slot holds it). Of the count,
  // carry_maybe may never have reached his cursor (a report that crossed
  // an answer could mean two counts, and the smaller was taken) and comes
  // back when the move ends with the cursor not seen empty. carry_slots:
  // the slots holding parts of it (the rest it left, parts put or brought
  // back), which pickup passes over, as it does the slot it left.
  int32_t carry_from = -1;
  int32_t carry_item = 0, carry_count = 0, carry_maybe = 0;
  uint8_t carry_whole = 0;
  uint16_t carry_slots = 0;
  item_tag::Tag carry_tag;  // owned
  // What his cursor may hold although the hotbar still holds it (a take
  // the server refused, a stack taken from a slot it keeps nothing in
  // whose items came back), until his next set that is not an echo: put
  // into the hotbar, it is refused.
  int32_t ghost_item = 0, ghost_count = 0;
  // Items the server put into each hotbar slot itself (a stack come back)
  // since his last set of that slot, which his client may not show yet.
  int32_t hotbar_unseen[kHotbar] = {};
  // What his last set that was not an echo left for the next one: the
  // stack it put into window slot parked_slot, which the server does not
  // keep (parked_count 0: none), and what that slot held before it; the
  // stack it put into hotbar slot last_hotbar_set (-1: it set none).
  int32_t parked_slot = -1;
  int32_t parked_item = 0, parked_count = 0;
  int32_t parked_over_item = 0, parked_over_count = 0;
  int32_t last_hotbar_set = -1;
  int32_t last_hotbar_item = 0, last_hotbar_count = 0;
  // The stack last set into each window slot the server does not keep,
  // which his client may show until the answer emptying it reaches it
  // (the hotbar's entries stay unused); bit k of unkept_held: that stack
  // is one the hotbar holds (it came back, or stayed in its slot).
  int32_t unkept_items[kWindowSlots] = {};
  int32_t unkept_counts[kWindowSlots] = {};
  uint64_t unkept_held = 0;
  int32_t game_mode = 1;
  int64_t broke_tick = -1;   // the tick of this player's last block broken
  int64_t placed_tick = -1;  // the tick of this player's last block placed,
  int32_t placed_count = 0;  // and how many he placed in that tick
  // The request budget's clock in ticks (sv_play): 0, or any tick not
  // after the current one, is a full budget.
  int64_t request_tick = 0;
  // Typed requests waiting for the budget (sv_play), in arrival order.
  sv_requests::Queue requests;
};

// Resets a slot to the values above, its wire reset around no socket.
// Frees nothing: close the wire and release the sent-column keys and the
// tags first.
void session_empty(Session& s);
uint64_t session_size();
// The server's slot at an index; null outside 0..31 or when the server has
// no slot array. Indices read from records (an entity's owner, a collector)
// are checked here.
Session* session_at(sv_core::Server& server, int32_t index);
// Frees the sent-column keys, the hotbar tags and the carried stack's tag
// when present, then empties the slot. Does not close the connection (the
// reap does).
void session_reset(Session& s);
// The player name as a byte view.
std::string_view session_name(const Session& s);
// The one test of what a slot holds, as the loops over the slots ask it.
enum SlotTest : int32_t {
  kSlotUsed = 0,     // in use
  kSlotOpen = 1,     // in use and not closing (any protocol state)
  kSlotPlayer = 2,   // in use with a joined player, closing or not
  kSlotLive = 3,     // in use, playing and not closing
  kSlotClosing = 4,  // in use and closing: the reap empties it
  kSlotAdmitted = 5, // in use, not closing, and playing or joining
};
bool session_is(const Session& s, SlotTest test);
// session_is(s, kSlotLive).
bool session_live(const Session& s);

// The player-name rule of the login and of the access lists: 1 to 16 bytes
// from 0x21 to 0x7E (printable ASCII without the blank), none of them ","
// or ":" (they split the list texts) or "*" (the every-player entry of the
// operator list).
bool name_valid(std::string_view name);

// Status block slots.
enum SharedSlot : int {
  kReqPort = 0,
  kBoundPort = 1,
  kListening = 2,
  kStopRequest = 3,
  kOnline = 4,
  kTicks = 5,
  kAvgTickUs = 6,
  kTpsX100 = 7,
  kFailed = 8,
  kSharedSlots = 16,
};

// 16 signed 64-bit slots read and written whole, without ordering between
// slots (relaxed atomics): a reader may see one publish in one slot and the
// previous in another.
struct Shared {
  std::atomic<int64_t> slots[kSharedSlots];
};

// A new zeroed block owned by the caller (free with shared_free); null when
// memory runs out.
Shared* shared_new();
void shared_free(Shared* b);
int64_t shared_get(const Shared& b, int slot);
void shared_set(Shared& b, int slot, int64_t value);

}  // namespace sv_state
