// sv_play: a joined player's life on the server thread: the join, the play
// packets the client sends, the keep-alive exchange with its time-out, the
// world time and chat.
//
// play_join turns a logged-in session into a playing one (entity id, view,
// position at the world spawn, sent-column table, the version's join
// sender, which sends the inventory the session holds, the command tree, the
// centre chunk); it reads no file: with a world folder, sv_net has filled
// the inventory from the player's data file before it runs (read on the
// player-file workers, sv_player_io). play_handle dispatches one
// play packet by comparing its wire id with the version's ids of the
// handled packets; every field is read by name through the serverbound
// schema, and a missing or malformed field makes the handler ignore the
// packet, or the part of it the field belongs to, without answering.
//
// Commands, completion requests and chat lines draw on one request budget
// per session, so that one client cannot spend the tick on them: a quiet
// session holds kRequestBurst ticks of budget, each request costs its kind's
// ticks (a chat line more, as it goes on to every player), and the budget
// grows back by one tick per tick. The budget is kept as a clock
// (Session::request_tick): the tick up to which the session has spent,
// never more than kRequestBurst ticks ahead of the server's tick count.
// A request beyond the budget is not lost: its text (a completion request:
// its packet body) is copied into the session's small queue (sv_requests,
// kQueueSlots requests; a newer completion request replaces a waiting one,
// and its fields are read only if it runs) and it runs when the budget
// has grown back, in arrival order: play_requests_all runs the queues at
// the start of each tick's "net_in" phase, before any newer packet, and
// while requests wait every newer one joins the queue behind them. While
// the queue has no room for the next typed request, that request is not
// read at all: the pump (sv_net) asks play_holds and leaves it, and all
// that follows it, in the socket, and the session counts as behind as when
// its intake budget holds a packet back (sv_intake); later pumps read on
// as the queue drains. So what a client sends at once after a network
// hiccup or a stall of the whole server is all answered, in order, a
// little late, and the work per tick stays the budget's. Only a client
// that stays behind for sv_intake::kHeldKickTicks ticks the server has run
// (one that sends requests faster than the budget grows back) is
// disconnected, with kRequestFlood; its queue is dropped with the slot. An
// honest player, who types at most a key or two a tick and chats a few
// lines a second, never waits; other packets, keep-alive answers among
// them, are never counted.
//
// The honest case at its worst: a player who chats twice a second through
// a 10 s stall of the whole process has 20 lines at once when it ends. 2
// run at once (8 ticks of budget, 4 a line), 8 wait in the queue and 10
// stay in the socket. The queue drains 5 lines a second while he sends 2,
// so the socket is empty after about 10 / 3 = 3.3 s (64 ticks, counted
// tick by tick), under the 80 that kick; the stall itself counts no tick.
//
// Movement is taken only inside the world border (|v| < 30000000, NaN
// refused) and only when no teleport awaits confirmation; look and
// on-ground still apply then. Angles must be finite: an infinite yaw or
// pitch is refused like NaN (the old angle stays). A finite yaw is stored
// wrapped into [-180, 180) and a pitch clamped to [-90, 90], so whatever
// copies a player's angles (teleport commands, the data file, tracking)
// gets angles a client would send itself. Only one
// keep-alive ping is ever outstanding; an unanswered one kicks the player
// with "Timed out" once its deadline has passed.
//
// A session is live when it is in use, playing and not closing; every
// per-player loop visits the 32 slots in index order. Server thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "play/item_tag.h"
#include "play/sv_requests.h"
#include "protocol/bytes.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_play {

constexpr double kCoordLimit = 30000000.0;  // movement bound, excluded
constexpr uint64_t kTextMax = sv_requests::kTextMax;  // longest chat, command or completion text
constexpr float kHalfTurn = 180.0f;          // yaw range [-180, 180)
constexpr float kPitchLimit = 90.0f;         // pitch range [-90, 90]
constexpr int64_t kRequestBurst = 8;         // ticks of request budget a quiet session holds
constexpr int64_t kCommandCost = 1;          // a command or a completion request, in ticks
constexpr int64_t kChatCost = 4;             // a chat line, in ticks: five a second at most
// The kick of a client whose typed requests stayed unread for want of room
// in its queue for sv_intake::kHeldKickTicks ticks.
constexpr std::string_view kRequestFlood = "Too many chat messages and commands sent at once";

// Makes a logged-in session a player. True when the session is not closing
// afterwards; a failed join sender (or no memory for the sent-column table)
// marks it closing and leaves the online count unchanged. The entity id is
// consumed either way.
bool play_join(sv_core::Server& server, sv_state::Session& session, int64_t now);
// The server's next entity id; the counter advances by one, wrapping from
// INT32_MAX to INT32_MIN. Players and dropped items both take theirs here.
int32_t take_entity_id(sv_core::Server& server);
// Handles one play packet: id is the wire id, body the read view after it.
// A window click marks the session for the tick's answer (sv_window).
// Packets not handled here go to sv_dig (digging, placing, creative sets);
// those neither knows, and negative ids, are dropped. A typed request runs
// at once only when none waits and the budget holds it; otherwise it is
// queued. The caller reads a typed request only when play_holds is false
// for it: one handed over without room in the queue is dropped.
void play_handle(sv_core::Server& server, sv_state::Session& session, int32_t id,
                 bytes::Bytes& body);
// True when a packet of the wire id is a typed request for which the
// session's queue has no room now, so that it must stay unread until
// play_requests has made room (a completion request has room while a
// completion waits, which it would replace). A negative id (one the peek
// could not see) counts as a chat line. Other ids: false.
bool play_holds(const sv_core::Server& server, const sv_state::Session& session, int32_t id);
// True when play_handle has a handler for the wire id (negative ids: none);
// a packet of any other id is dropped whatever its body, so the body need
// not be read at all.
bool play_takes(const sv_core::Server& server, int32_t id);
// True when a packet of the wire id changes nothing but its sender's own
// record: movement and look, a teleport's confirmation, a keep-alive
// answer, the held slot, a creative set. Typed requests (they reach
// other players or the world) and digging and placing are not; nor are
// negative ids. What the reap still applies of a session the server has
// closed (sv_net).
bool play_own(const sv_core::Server& server, int32_t id);
// True when a packet of the wire id may change what the server keeps of
// its sender or of the world: movement and look (his position, kept in his
// file, and where his digs and places reach from), a teleport's
// confirmation (which lets his movement be taken), the held slot, a
// creative set, digging (with the drops and the swap-hands key) and
// placing. Keep-alive answers, window clicks (the server takes none),
// typed requests and negative ids are not. What the last read of a leave
// takes beyond the player's budget (sv_net).
bool play_kept(const sv_core::Server& server, int32_t id);
// The largest packet (id and body) a handler takes: twice the largest item
// tag a creative slot may carry, and far beyond every other packet a client
// sends to a handler here (movement, digging, a chat line of kTextMax
// bytes). A larger packet is dropped unread, whatever its id: no handler
// could take it whole.
constexpr uint64_t kLargestTakenPacket = 2 * item_tag::kMaxPayload;

// The handlers behind play_handle. The chat, command and completion ones
// run their request at once, outside the budget and the queue.
void handle_position(sv_core::Server& server, sv_state::Session& session, int32_t id,
                     bytes::Bytes& body, bool has_position, bool has_look);
void handle_teleport_confirm(sv_core::Server& server, sv_state::Session& session, int32_t id,
                             bytes::Bytes& body);
void handle_keepalive(sv_core::Server& server, sv_state::Session& session, int32_t id,
                      bytes::Bytes& body);
void handle_chat(sv_core::Server& server, sv_state::Session& session, int32_t id,
                 bytes::Bytes& body);
void handle_chat_command(sv_core::Server& server, sv_state::Session& session, int32_t id,
                         bytes::Bytes& body);
void handle_tab_complete(sv_core::Server& server, sv_state::Session& session, int32_t id,
                         bytes::Bytes& body);

// Spends `cost` ticks of the session's request budget at the server tick
// `tick`; false (nothing spent) when the budget does not hold them.
bool take_request(sv_state::Session& session, int64_t tick, int64_t cost);
// Runs the session's waiting requests, oldest first, as long as the budget
// holds the next one and the session is not closing.
void play_requests(sv_core::Server& server, sv_state::Session& session);
// play_requests for every live session in slot order: the start of "net_in".
void play_requests_all(sv_core::Server& server);

// One keep-alive step at monotonic time now: kick when a pending ping's
// deadline has passed, send a new ping when none is pending and one is due.
void play_keepalive(sv_core::Server& server, sv_state::Session& session, int64_t now);
// "update_time" with the world age and day time; send_vals's result.
bool send_time(sv_core::Server& server, sv_state::Session& session);
// send_time to every live session.
void play_time_all(sv_core::Server& server);
// The text as system chat to every live session.
void play_broadcast_chat(sv_core::Server& server, std::string_view text);

// A number strictly inside the movement bound.
bool valid_coord(double v);
// A finite angle (neither NaN nor infinite).
bool valid_angle(float v);
// A finite yaw in degrees wrapped into [-180, 180): 180 and 540 give -180,
// -0 stays -0, a value already in range is returned unchanged. Exact.
float wrap_yaw(float deg);
// A finite pitch held to [-90, 90]; a value in range is returned unchanged.
float clamp_pitch(float deg);
// A chat or command text of 1 to 256 bytes.
bool valid_text(std::string_view text);
// Appends "<" name "> " message. False when the buffer could not grow.
bool chat_line(textbuf::Buf& out, std::string_view name, std::string_view message);

}  // namespace sv_play
