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

#include "play/sv_inventory.h"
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
constexpr int kHotbar = sv_inventory::kHotbar;

// The last read of a closing player's socket (sv_net), kept while it goes
// on over several ticks: its place in the order the leaves began (0: not
// begun), what it has charged beyond his budget and the most it may
// (sv_intake::kLeaveDebt, or 0 for one disconnected for sending too much),
// and the packets it has read.
struct LastRead {
  uint64_t order = 0;
  int64_t beyond = 0;
  int64_t most = 0;
  int32_t packets = 0;
};

// One connection slot, or one of the places where a connection waits for
// its Login Start before it may take a slot (Server::waiting, sv_admit). A
// record is free while in_use is 0; it holds no resource then. It is live
// while in use, playing and not closing; every per-player loop visits slots
// 0 to 31 in order. Between a successful login
// and the join, while a leave of his or of his address is still being read,
// its address's debt is paid back (sv_intake) and the player-file workers
// read his file, a session is joining: in play state but not playing, its
// packets left unread, holding a place and its name (sv_login) but not
// live. A player's closing session is reaped once the last read of his
// leave is done; while that goes on over the ticks it moves out of its
// slot (sv_net).
struct Session {
  mc_codec::Wire wire;   // framing state and socket; opened on accept
  int32_t state = kHandshake;
  uint8_t in_use = 0;
  uint8_t closing = 0;   // set by anybody; cleared only by emptying the slot
  uint8_t input_end = kInputOpen;  // InputEnd; set by sv_net
  uint8_t playing = 0;
  uint8_t joining = 0;       // logged in, waiting for its file or its budget (sv_net)
  uint8_t join_owed = 0;     // joining, waiting for its address's debt to be paid (sv_net)
  uint8_t join_leave = 0;    // join_owed, first waiting for a leave of his or his address's to be read (sv_net)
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
  int64_t accept_tick = 0;  // the server's tick count at the accept (sv_net)
  uint64_t accept_seq = 0;  // the accept order (sv_admit::Admit::accepted): lower came first
  uint8_t status_answered = 0;  // the status request was answered (sv_login): a second closes
  sv_intake::Intake intake;  // what its packets may still cost (sv_net charges it)
  // What the server's answers to it may still cost (sv_window charges it;
  // set at the join from its address's ledger entry, sv_intake).
  sv_intake::Intake answers;
  uint64_t* sent_keys = nullptr;  // owned (new[]): side x side chunk keys, 0 = empty
  int32_t sent_side = 0;
  uint64_t sent_count = 0;
  // What he holds (sv_inventory): armour, main inventory, hotbar and off
  // hand with each stack's tag (owned), and the answers owed about it.
  sv_inventory::Inventory inv;
  int32_t held_slot = 0;  // the hotbar slot in his hand, 0..8
  // The inventory window (sv_window): set by a click, which the server
  // never takes, until the tick's answer puts the client back in step; and
  // the stateId that answer carried last.
  uint8_t window_stale = 0;
  int32_t window_state = 0;
  // The inventory answer on the frame threads (sv_window), 0 for none.
  uint64_t answer_job = 0;
  int32_t game_mode = 1;
  int64_t broke_tick = -1;   // the tick of this player's last block broken
  int64_t placed_tick = -1;  // the tick of this player's last block placed,
  int32_t placed_count = 0;  // and how many he placed in that tick
  // The request budget's clock in ticks (sv_play): 0, or any tick not
  // after the current one, is a full budget.
  int64_t request_tick = 0;
  // Typed requests waiting for the budget (sv_play), in arrival order.
  sv_requests::Queue requests;
  // The last read of his leave, which may go on over several ticks (sv_net).
  LastRead last_read;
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
// Frees the sent-column keys and the inventory's tags, then empties the
// slot. Does not close the connection (the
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
