// sv_net: the listening socket and the life of the 32 connection slots:
// accept, packet pump, reap and drop.
//
// Accepting gives each connection a non-blocking, close-on-exec socket
// (send coalescing off) wrapped in a wire, in the slot the admission rules
// choose (sv_admit, whose header states them and their bounds): a
// connection beyond its address's rate takes no slot and is sent nothing,
// held back unread a moment and then closed; one from an address holding
// sv_admit::kPrePlayPerAddress
// stalled slots takes its own oldest; else the lowest free slot; else a
// slot whose session is closing, or whose client has gone (closed its side
// or broken the connection, whether or not the server has read that yet),
// reaped at once; else the slot not in play that sv_admit::giving_way
// picks, never one accepted in the same pass; else, every slot live and in
// play or none to take, the new connection is closed at once without a
// byte, and no longer counts against its address (it held no slot:
// sv_admit::admit_uncount). A connection turned out of its slot after its handshake asked for
// login is told why (kTooManyLoggingIn, a login disconnect); one in the
// handshake or status state is closed silently, after what it was already
// sent. Every slot so emptied is reaped, what it owes kept. Each accept
// costs a lookup of its address; one that finds no slot free, a scan of the
// 32 slots with a lookup of each one's address.
//
// The pump hands each packet to the handler of the session's state:
// handshake and status are answered by sv_login, login by sv_login and then
// the join, play packets by sv_play. Before a packet is read it is
// peeked and charged to the session's intake budget (sv_intake): its
// inflated or received size, or only its received size when its id is one
// no play handler takes, in which case it is skipped without inflating. A
// play packet larger than any handler takes (sv_play::kLargestTakenPacket)
// is charged in full and skipped without inflating. A
// packet the budget does not hold stays unread in the receive buffer and
// the pump stops there until a later pass; so does, before it is charged,
// a typed request (chat line, command, completion) for which the player's
// request queue has no room (sv_play::play_holds), until play_requests
// has made room. A session is behind from such a hold until its reader
// finds nothing more to read; one that stays behind for
// sv_intake::kHeldKickTicks ticks the server has run (not wall time: a
// stall of the whole process counts nothing) is kicked, with kOverBudget
// when the budget holds the packet that finds it so, with
// sv_play::kRequestFlood when the queue does. What a playing session's
// pump leaves unread (held back so, or past its 256 packets of the tick)
// never shuts its socket's receive window: the pump then takes in what the
// socket holds, unread, into the wire's receive buffer
// (mc_codec::wire_take_in: kTakeInStep, 256 KiB, a pump at most, so that
// all 32 together copy 8 MiB a tick at most; at most mc_codec::kTakeInMost,
// 1 MiB, waiting there, in a buffer of 2 MiB at most: the memory a
// connection so held back costs, 64 MiB for all 32 slots at the very
// most), so that what its
// client sends after it, and his close, arrive; a client found gone so
// (his end or a reset met behind his data) is marked gone at once, as
// mark_gone marks it, and his reap at the tick's end reads the rest
// (below). So a close is seen the tick it arrives, however much the
// client sent before it; only a client more than 1 MiB behind his budget,
// far more than any honest one, keeps his close out until he is read or
// kicked. A read failure other than
// "no data yet" closes only that session, silently; so does, before login,
// a frame longer than the largest packet of the session's state
// (kLargestHandshake, kLargestStatus, kLargestLogin), on its length prefix,
// none of the frame read.
// Sessions not in play get at most 8 packets per loop pass and are closed
// 15 s after accept; playing ones get at most 256 per tick, which bounds
// the number of packets one client can have handled.
//
// The join: a login that succeeds first waits, joining, while the
// connection's address owes what its earlier connections left owing
// (sv_intake's ledger: what each connection's packets cost, and for one
// that joined its join and leave less the budget it left unused in the
// game), until the debt it found is paid (5 s at
// most); the 15 s rule does not run meanwhile, and starts again when the
// wait ends. Then, with a world folder, it hands the player's file work to
// the player-file workers, once (sv_persist::persist_join_file: the read
// of his file, after the write of his last leave when that could not be
// written before), and the session is joining until it is done. It waits
// for his own file and his own leaves still on their way, not for other
// players' files (sv_player_io). Meanwhile nothing of the session is read
// (its packets stay in the socket; each pass looks, without waiting,
// whether its client has gone, and one found so is closed and reaped in
// that pass), it holds a place and its name for the login's checks (and
// the counts sv_login and the console give), but it is not live, and the
// 15 s rule still closes it, so a file on a hung disk cannot hold the
// slot. Each loop pass takes the finished jobs back (net_files): a load
// whose session is still the connection that asked for it (a ticket per
// login: slots are reused), open and joining gets its inventory (that of his
// last leave when it is still not written) and sv_play's join; any other
// is dropped. A joining session that closes is reaped with nothing saved.
// Without a world folder, or without a worker or room for the job, the
// join (the file work included) runs at once.
//
// Closing sessions are freed by the reap (or by an accept that needs their
// slot, or by the login of the same player, so that his leave's write is
// handed to the workers before his join's read, which they run after it;
// or by a login from the same address, which first marks gone those of
// its address whose client has gone, so that what they leave owing is kept
// before it looks at what the address owes), which never waits for a
// socket: it writes what the socket takes of
// the session's queue at once, releases the wire and hands its socket to
// the server's lingering table (sv_linger), which closes it once the client
// has ended the connection or its time is up, so the close is not a reset
// that would drop the bytes on their way; it also hands a leaving player's
// data file to the workers (when a world folder is in use; the result is
// reported when net_files takes it back) and lowers the online count. Every
// reap, and the silent close of a slot an accept takes, keeps what the
// connection still owes for its address (sv_intake::ledger_keep).
//
// A login whose name is held by a session whose client has already gone
// (closed its side or reset, found without waiting: mark_gone, which first
// takes in what the socket holds, so that a close behind data not yet read
// has arrived) goes on: that session is marked gone and, being the same
// player, reaped before the join (its last read included), so a player
// who closes and logs in again at once, before any pass has read his end
// and however much he sent before his close, is never refused. A
// name held by a connection still open is refused ("You logged in from
// another location", sv_login), and that session goes on untouched.
//
// Before a player's file is handed over, the reap reads what his socket
// already holds, however soon it comes after his last packets (a login in
// the same pass, an accept that needs his slot) and whatever a tick read
// of it before: the read asks the socket again even when the wire, which
// reads once a pass, found it empty then. It reads at most kPlayPackets
// packets, each charged to his intake budget (the one the pump charges) as
// the pump charges it; what the budget does not hold is taken all the same
// when it may change what is kept of him or of the world (his inventory:
// creative sets, drops, the held slot, the swap-hands key; the blocks he
// digs and places; his movement, which his file keeps and his reach
// depends on: sv_play::play_kept), its whole cost (its tag's walks
// included) spent into debt, and skipped unread, charged as received, when
// not (a compressed frame whose id a peek cannot see is read, charged as
// read, to learn which it is); until what the read has so charged beyond
// his budget reaches sv_intake::kLeaveDebt (16 ticks of budget), after
// which the rest is dropped unread. A player disconnected for sending more
// than he is given (behind for sv_intake::kHeldKickTicks: kOverBudget or
// sv_play::kRequestFlood; or one who closed while that far behind) has
// only what his budget pays taken: what he was refused is not owed to him,
// and thirty such kicked in one tick do not stretch it by their bounds
// together. So a leave keeps everything its player sent before it,
// however far behind his packets were (short of that kick); what it cost
// beyond his budget is his address's debt (sv_intake's ledger), paid
// before its next join, so a client that sends costly packets before each
// close gains nothing; and the server thread spends on one leave's read at most his budget's level,
// kLeaveDebt and one packet more (the largest a handler takes with its
// walks: some 0.85 MB), 1.5 MB of work at most beyond the budget, some
// 7 ms at the 4.8 ns a byte sv_intake allows, once per leave, never more
// often than his address may join. What that read applies depends on how
// the session ended:
// - its peer hung up or reset the connection (mark_gone found it so, or a
//   flush failed on it and found it so, before the pump read its input to
//   the end): everything, as the pumps of the next ticks would have,
//   except that a typed request without room in its queue is dropped
//   instead of waiting (the queue goes with the slot) and the read goes on
//   to what follows it, so a dig behind a burst of chat lines that held
//   the pump back is applied; Linux keeps what arrived before a reset
//   readable, so a client that closed with the server's last packets
//   unread (a reset) counts too;
// - the server closed it (a kick, "Server closed" at the stop, a send that
//   failed while the client was still there, a client that stopped taking
//   output): only what changes the player's own record, which his file
//   keeps (movement and look, the held slot, the creative inventory:
//   sv_play::play_own); chat lines, commands, digging and placing are
//   skipped unread, charged as received, so nothing he sent reaches the
//   others after he was told he is out;
// - its reader met the end of the input or a read failure: nothing is left.
// The stop's files get the same read: its reap, after the goodbyes, hands
// each player's file to the workers behind the final save's write. Only
// at the stop do the goodbyes get a wait, kGoodbyeMs for all of them, the
// lingering included, and the workers' jobs are run to the last
// (net_files_drain).
//
// Wires are corked: packets sent during a loop pass wait in each wire's
// queue and net_flush writes them at the end of the pass, one write per
// connection, more only when the socket takes part of it; what it does not
// take waits for the next pass. Reads trust a short receive, so a pump asks
// the socket once when nothing more has come. The loop waits once per pass
// (net_wait): on the listener, on the sessions not yet in play (unless their
// packets are held back for want of budget) and on the output a flush left
// queued, until the next tick is due.
//
// Only the server thread runs this module; there are no locks (the workers'
// hand-over has its own, sv_player_io).
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/bytes.h"
#include "protocol/mc_codec.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_net {

constexpr int kBacklog = 64;
constexpr int kAcceptsPerPass = 16;
constexpr int32_t kPrePlayPackets = 8;
constexpr int32_t kPlayPackets = 256;
// What one pump, or mark_gone, takes in of a session's socket at most
// ahead of reading it (header): eight ticks of its intake budget.
constexpr uint64_t kTakeInStep = 262144;
constexpr int64_t kPrePlayTimeoutMs = 15000;
// The login disconnect of a connection turned out of its slot for a
// newcomer (sv_admit).
constexpr std::string_view kTooManyLoggingIn = "Too many connections from your address are logging in";
// The longest frame each state before play takes: its largest serverbound
// packet, id included. A longer length prefix closes the connection before
// a byte of the frame is read (mc_codec::wire_frame_limit). The handshake:
// id, protocol (VarInt, 5), server address (a string of up to 255
// characters, 3 bytes each at most, behind a 3-byte length), port (2),
// next state (5). Status: the ping (id, a long). Login: login start (id, a
// name of up to 16 characters behind its 1-byte length, a player UUID with
// its presence byte).
constexpr uint64_t kLargestHandshake = 1 + 5 + 3 + 255 * 3 + 2 + 5;
constexpr uint64_t kLargestStatus = 1 + 8;
constexpr uint64_t kLargestLogin = 1 + 1 + 16 * 3 + 1 + 16;
// The kick of a session that stayed behind its intake budget for
// sv_intake::kHeldKickTicks.
constexpr std::string_view kOverBudget = "Sent too much data too fast";
// How long the stop waits, for all slots together, for the goodbyes to go
// out to clients whose sockets do not take them at once.
constexpr int64_t kGoodbyeMs = 1000;

// Opens a non-blocking listener on the IPv4 address (first octet most
// significant; 0 = every address) and port (0: the system chooses). On
// success sets fd and the port actually bound and returns true; on failure
// returns false, leaves nothing open and, when err is given, sets *err to
// the errno of the step that failed (EADDRINUSE for a port taken,
// EACCES for a port below the unprivileged range without the right, ...).
bool listener_open(uint32_t address, uint16_t port, int32_t& fd, uint16_t& bound, int* err = nullptr);
// Closes a listener opened by listener_open; -1 is ignored.
void listener_close(int32_t fd);

// Accepts up to 16 pending connections, stamping them with now and their
// accept order: each goes into the slot the admission rules give it, or is
// closed at once (see above). Stops early when nothing is pending or an
// accept fails.
void net_accept_all(sv_core::Server& server, int64_t now);
// Adds the socket of a waiting record (one of Server::waiting, in use) to
// the set the loop watches for its input (Server::waiting_events); false
// when it could not (no set, not a waiting record, the system refused), and
// the connection would never be read. Accepting does it for each.
bool waiting_watch(sv_core::Server& server, const sv_state::Session& s);
// Index of the lowest slot not in use, or -1.
int free_slot(const sv_core::Server& server);
// Reads and dispatches up to max packets of one session while it is open
// and its being in play equals want_play, each charged to its intake budget
// at now first (header). No data yet, a typed request without room in the
// queue or a packet the budget does not hold leaves the rest unread; a
// session held back for too many of the server's ticks is kicked; the end
// of the input or any other read failure marks it closing (nothing left to
// read: sv_state::kInputEnded). A playing session that leaves packets
// unread takes in what its socket holds, and is marked gone when that
// meets its client's end (header). Returns the packets handled.
int32_t pump(sv_core::Server& server, sv_state::Session& session, int32_t max, bool want_play, int64_t now);
// Hands one packet (body positioned after the id) to the handler of the
// session's state; a login that succeeds reaps the closing sessions of the
// same player and of the same address (reap_before_join), then runs the
// join or, with a world folder, hands the player's file work to the
// workers and marks the session joining; while the address owes what its
// earlier connections left (sv_intake::ledger_paid_ms), the session is
// joining and waits (join_owed, until owed_until) for that to be paid
// first.
void dispatch(sv_core::Server& server, sv_state::Session& session, int32_t id, bytes::Bytes& body,
              int64_t now);
// One pass over the slots not in play: the joining ones whose client has
// gone are marked closing (one zero-time-out poll(), when any is joining);
// a session waiting for its address's debt begins its join once that is
// paid, its 15000 ms counted from then; pump 8 packets each, then close
// those still not playing (joining ones included, not those still waiting
// for the debt) more than 15000 ms after accept (silently). True when a
// session still open and not in play stopped at its 8 packets: it may hold
// more, and the loop should not wait before the next pass.
bool net_pump_pre(sv_core::Server& server, int64_t now);
// The "net_in" phase: pump 256 packets of every live slot (a joining one
// is not read).
void net_pump_play(sv_core::Server& server, int64_t now);
// Takes back the player-file workers' finished jobs at now, oldest first:
// a job's write is reported (sv_persist::persist_take_file, which keeps a
// leave that could not be written); a load joins its session (inventory, then
// sv_play::play_join) when that is still open, joining and of the same
// ticket, and is dropped otherwise. Nothing without a worker.
void net_files(sv_core::Server& server, int64_t now);
// The stop: waits until the workers have run every job handed over, then
// net_files.
void net_files_drain(sv_core::Server& server);
// Frees every slot that is in use and closing, in index order (reap_slot).
void net_reap(sv_core::Server& server);
// Frees one slot in use: a playing session's last read (what its socket
// holds, as its input's end says: header), data file (world folder in
// use: handed to the workers), online count and the charge of its join and
// leave (sv_intake::intake_left), a joining session's load (dropped when not
// yet started), what the connection still owes (kept for its address),
// then the wire's hang-up (what the socket takes of the queue now, never
// a wait; the socket lingers, sv_linger, unless it was never sent a byte:
// then it is closed at once) and the slot's other resources.
void reap_slot(sv_core::Server& server, sv_state::Session& session);
// Before a login looks at what its address owes: marks gone the other
// sessions of its address whose client has gone (one zero-time-out
// poll()), then reaps every other slot that is closing and holds a joined
// player with the session's UUID or comes from its address.
void reap_before_join(sv_core::Server& server, const sv_state::Session& session);
// Marks closing every open slot whose client has gone (closed its side or
// broke the connection: mc_codec::kGoneEvents), its input gone
// (sv_state::kInputGone: its reap reads what was delivered); returns how
// many. A playing slot first takes in what its socket holds (one receive
// or a few, kTakeInStep at most), so that its client's close has reached
// the socket however much he sent before it. One
// zero-time-out poll() over the open slots: for the moments a slot or a
// name is wanted, not for every pass.
int mark_gone(sv_core::Server& server);
// Writes the queued output of every slot in use, without waiting (now:
// monotonic ms of the pass); a slot whose peer failed or took nothing for
// mc_codec::kMaxWriteWaitMs is marked closing, and one that was open and
// whose client has gone (one zero-time-out poll(), mc_codec::kGoneEvents,
// only on such a failure) is marked gone too, as mark_gone marks it.
void net_flush(sv_core::Server& server, int64_t now);
// Waits at most timeout_ms (0: only looks) for the listener or a session
// not in play to have input, or queued output to have room. True when the
// listener has a connection to accept.
bool net_wait(sv_core::Server& server, int64_t timeout_ms);
// Kicks every open slot in login or play with the reason, marks every slot
// in use closing, gives the queued output and then the lingering sockets
// kGoodbyeMs in all to leave and be ended by their clients, reaps and
// closes every socket.
void net_drop_all(sv_core::Server& server, std::string_view reason);
// -1 for "no data yet", -2 for every other read code.
int32_t read_code(const mc_codec::Result& r);

}  // namespace sv_net
