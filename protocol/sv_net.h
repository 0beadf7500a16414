// sv_net: the listening socket and the life of the connections: accept,
// packet pump, join, reap and drop. The 32 slots hold the connections
// logging in and playing; sv_admit::kWaiting waiting places hold those that
// have not yet sent their Login Start. Only the server thread runs it;
// there are no locks (the player-file workers' hand-over has its own,
// sv_player_io), and nothing here waits on a socket.
//
// Accept. A connection gets a non-blocking, close-on-exec socket (send
// coalescing off) wrapped in a wire, in the waiting place the admission
// rules give it (sv_admit states them), its socket added to the waiting
// set the loop watches (Server::waiting_events). One over its address's
// rate, or with no place to take, is closed without a byte (the first held
// back unread a moment). A connection cut for a newcomer of its own
// address, which holds too many stalled, is told kTooManyLoggingIn when it
// had asked for login; one that gives way to another address's is closed
// without a word.
//
// Waiting. Each pass reads the waiting connections the set names as having
// input (and those with frames already read in): handshake and status are
// answered there. A whole Login Start moves the connection into a free
// slot, or one a reap frees, where it is read at once; with every slot
// held by a player in the game or joining it, it is told sv_login::kFull;
// with one held by a leave still being read (no record to move to: below)
// it waits where it is, its Login Start unread and only its client's
// hang-up watched, and tries again at each pass. A waiting connection is
// closed 15 s after its accept.
//
// Pump. Each packet is peeked and charged to its session's intake budget
// (sv_intake) before any work is done for it, then handed to the handler of
// the session's state (sv_login before play, sv_play in it), or skipped
// unread: an id no play handler takes (charged as received), a packet larger
// than any handler takes (sv_play::kLargestTakenPacket, charged in full). A
// packet the budget does not hold, or a typed request without room in its
// player's queue (sv_play::play_holds), stays unread and the pump stops
// there; a session behind so for sv_intake::kHeldKickTicks of the server's
// ticks is kicked (kOverBudget, sv_play::kRequestFlood). Before login a
// frame longer than its state's largest packet closes the connection on its
// length prefix. Any other read failure closes its session silently.
//
// Take-in. A playing session that leaves packets unread still takes in what
// its socket holds (mc_codec::wire_take_in), so its receive window never
// shuts and his close arrives: it marks the session gone the tick it does.
//
// Join. A login that succeeds first reaps what it can (reap_before_join),
// then waits, joining: while a leave of the same player or address is still
// being read, then until its address has paid what it owed then (sv_intake's
// ledger); the 15 s rule does not run during that wait. With a world folder
// his file is then read on the workers (after his last leave's write) and
// he joins when net_files takes it back for the same slot and login.
// Joining, a session is not read, holds a place and its name but is not
// live; the 15 s rule or its client's hang-up closes it, nothing saved.
//
// Reap. The reap frees closing records (every pass, every tick's reap
// phase, a login): it writes what the socket takes of the queue, hands the
// socket to sv_linger (so the close is not a reset), a player's file to the
// workers, lowers the online count and keeps what the connection owes for
// its address (sv_intake::ledger_keep). A name held by a session whose
// client has gone is free for a login (mark_gone); one held by an open
// connection is refused (sv_login).
//
// The leave's last read. Before a player's slot is freed the reap reads
// what his socket holds: within his budget everything; beyond it, into his
// address's debt, the packets that may change what is kept
// (sv_play::play_kept; the others skipped unread), until it has charged
// sv_intake::kLeaveDebt so, the packet that reaches it taken. A client who
// hung up has everything applied; one the server closed, only his own
// record (sv_play::play_own); one disconnected for sending too much, only
// what his budget pays.
//
// The tick's share. What the last reads of one tick's leaves take beyond
// their players' budgets has a bound together, kLeaveShare, counted as the
// budget counts work (a packet skipped unread counts its bytes); the packet
// that reaches it is taken and the next tick's share is less by the excess.
// A leave that wants more goes on at the next reaps, in the order the
// leaves began, out of its slot (Leaving::reads) so that a login finds the
// slot free, or in it while all kLeaveReads records are taken (a login
// then waits for it: Waiting); its file is written once its read is done.
// The stop reads every leave to its own bound, whatever the share.
//
// Output. Packets sent during a pass wait in their wire's queue; net_flush
// writes each connection's at the pass's end. Reads trust a short receive.
// The loop waits once a pass (net_wait): for the listener, the waiting set,
// input of slots not in play and not held back, room for queued output, or
// the next tick.
//
// Figures:
//   packets read                8 a pass before play, 256 a tick in play,
//                               256 by a leave's last read in all
//   joining                     15 s from accept, a wait for a leave's read
//                               or the address's debt (5 s at most) left out
//   taken in unread             256 KiB a pump, 1 MiB waiting, a buffer of
//                               2 MiB at most: 64 MiB for all 32 slots
//   one leave's read            his budget's level (and what it regains while
//                               the read waits), 512 KiB beyond it and one
//                               packet (0.85 MB with its walks at most):
//                               1.5 MB of work, some 7 ms at 4.8 ns a byte
//   the leaves of one tick      256 KiB beyond their budgets and one packet:
//                               1.1 MB of work at most, some 5 ms
//   leaves read out of slots    32 at once: a record of a session each,
//                               with what its wire took in (2 MiB at most)
//   waiting places              256: a record of a session each (~7 KB),
//                               and its wire's buffers while in use
//   a pass over the waiting     one epoll_wait; a look at those in use, a
//                               read of those with input
//   goodbyes at the stop        1 s for all records together
//   an accept                   a lookup of its address; with no place free,
//                               a scan of the 256 with a lookup of each
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/bytes.h"
#include "protocol/mc_codec.h"
#include "protocol/sv_intake.h"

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
// The login disconnect of a connection turned out of its place for a
// newcomer of its own address, which holds too many stalled (sv_admit).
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
// What the last reads of the leaves of one tick may charge beyond their
// players' budgets together (header): 8 ticks of one budget.
constexpr int64_t kLeaveShare = 8 * sv_intake::kBytesPerTick;
// The leaves whose last read goes on out of their slots, at most at once
// (header): as many as there are slots.
constexpr int kLeaveReads = 32;

// The leaves' last reads, server-wide (Server::leaving): what they may still
// charge beyond their players' budgets in the server's tick `tick`, how
// many leaves have begun (their order), and the sessions of those whose
// read goes on out of their slots (kLeaveReads records, made at the first
// such leave; one is in use while its read goes on).
struct Leaving {
  int64_t share = kLeaveShare;
  int64_t tick = 0;
  uint64_t begun = 0;
  sv_state::Session* reads = nullptr;  // owned (new[]): free with leaving_free
};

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
// accept order: each goes into the waiting place the admission rules give
// it, or is closed (header). Stops early when nothing is pending or an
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
// session's state; a login that succeeds first reaps what it can
// (reap_before_join), then waits, joining (join_owed), while a leave of the
// same player or address is still being read (join_leave) and then while
// its address owes what its earlier connections left (owed_until:
// sv_intake::ledger_paid_ms), or else runs the join now or, with a world
// folder, hands the player's file work to the workers and marks the session
// joining.
void dispatch(sv_core::Server& server, sv_state::Session& session, int32_t id, bytes::Bytes& body,
              int64_t now);
// One pass over the waiting places (header: those with input read, a whole
// Login Start taken to a slot or left waiting for a leave's read, those
// past 15000 ms closed) and the slots
// not in play: the joining ones whose client has gone are marked closing
// (one zero-time-out poll(), when any is joining); a session waiting for a leave's read and its address's debt begins its
// join once both are done, its 15000 ms counted from then; pump 8 packets
// each, then close those still not playing (joining ones included, not
// those still waiting) more than 15000 ms after accept (silently). True
// when a session still open and not in play stopped at its 8 packets: it
// may hold more, and the loop should not wait before the next pass.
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
// Frees every record in use and closing (reap_slot): first the leaves
// whose last read began in an earlier reap, in the order they began, then
// the other slots in index order, the reads beyond the players' budgets
// within the tick's share (kLeaveShare: header), then the waiting places. A leave whose read waits for a later
// tick's share goes on out of its slot when a record is free
// (Leaving::reads), else in it.
void net_reap(sv_core::Server& server);
// Frees one slot in use: a playing session's last read (what its socket
// holds, as its input's end says, within the tick's share: header), data
// file (world folder in use: handed to the workers), online count and the
// charge of its join and leave (sv_intake::intake_left), a joining
// session's load (dropped when not yet started), what the connection still
// owes (kept for its address), then the wire's hang-up (what the socket
// takes of the queue now, never a wait; the socket lingers, sv_linger,
// unless it was never sent a byte: then it is closed at once) and the
// slot's other resources. A leave whose read waits for a later tick's share
// goes on out of the slot when a record is free (Leaving::reads). False
// when the slot is still in use, closing (its read goes on in it); a
// session not playing is always freed.
bool reap_slot(sv_core::Server& server, sv_state::Session& session);
// Before a login looks at what its address owes: marks gone the other
// sessions of its address whose client has gone (one zero-time-out
// poll()), then reaps as net_reap does the leaves already begun and the
// closing slots of the same player or address. What is left of those is
// a leave still being read: the login waits for it (dispatch).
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
// Waits at most timeout_ms (0: only looks) for the listener, the waiting
// set or a slot not in play to have input, or queued output to have room.
// True when the listener has a connection to accept.
bool net_wait(sv_core::Server& server, int64_t timeout_ms);
// Kicks every open slot in login or play with the reason, marks every slot
// in use closing, gives the queued output and then the lingering sockets
// kGoodbyeMs in all to leave and be ended by their clients, reaps every slot
// (each leave's last read to its own bound, whatever the tick's share) and
// closes every socket.
void net_drop_all(sv_core::Server& server, std::string_view reason);
// -1 for "no data yet", -2 for every other read code.
int32_t read_code(const mc_codec::Result& r);
// Releases the records of the leaves whose read went on out of their slots:
// a read still going on is dropped, its socket closed and nothing written
// (the stop, net_drop_all, reads each first).
void leaving_free(Leaving& leaving);

}  // namespace sv_net
