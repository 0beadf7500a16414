#include "protocol/sv_net.h"

#include <arpa/inet.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "play/sv_persist_player.h"
#include "play/sv_play.h"
#include "play/sv_player_io.h"
#include "protocol/sv_admit.h"
#include "protocol/sv_intake.h"
#include "protocol/sv_linger.h"
#include "protocol/sv_login.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_persist.h"
#include "server/sv_state.h"

namespace sv_net {

namespace {

constexpr int32_t kReadNoData = -1;
constexpr int32_t kReadFailed = -2;
// The most ticks the share of the leaves grows by at once: it is never in
// debt by more than one packet's charge, which a few ticks pay back.
constexpr int64_t kShareTicksMost = 64;

// Accepts one pending connection: a non-blocking, close-on-exec socket with
// the peer's address, or false when none is pending or the accept failed.
bool accept_one(int32_t listener, mc_codec::Socket& out) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return false;
  out = mc_codec::Socket{};
  out.fd = fd;
  out.peer_addr = ntohl(peer.sin_addr.s_addr);
  out.peer_port = ntohs(peer.sin_port);
  return true;
}

void seat(sv_core::Server& server, sv_state::Session& s, mc_codec::Socket sock, int64_t now) {
  sv_state::session_empty(s);
  mc_codec::wire_open(s.wire, sock);
  // Every connection sends from the server thread: one encoder serves them all.
  if (server.compressor != nullptr) mc_codec::wire_lend_compressor(s.wire, server.compressor);
  // A pass's packets leave in one write (net_flush); one receive per pump
  // tells whether more has come (a non-blocking socket needs no readiness
  // test first).
  mc_codec::wire_cork(s.wire, true);
  mc_codec::wire_read_once(s.wire, true);
  int one = 1;
  if (::setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    s.wire.sock.last_error = -errno;
  }
  s.in_use = 1;
  s.accept_ms = now;
  s.accept_tick = server.ticks;
  s.accept_seq = ++server.admit.accepted;
}

// Every record that may hold a connection: the 32 slots, then the waiting
// places (sv_admit::kWaiting).
constexpr int kRecords = sv_state::kSessions + sv_admit::kWaiting;

// Record i of kRecords; null for a waiting place of a server without them.
sv_state::Session* record(sv_core::Server& server, int i) {
  if (i < sv_state::kSessions) return &server.sessions[i];
  return server.waiting != nullptr ? &server.waiting[i - sv_state::kSessions] : nullptr;
}

// True when the record is one of the server's waiting places (sv_admit),
// not a slot.
bool is_waiting(const sv_core::Server& server, const sv_state::Session& s) {
  return server.waiting != nullptr && &s >= server.waiting && &s < server.waiting + sv_admit::kWaiting;
}

// Marks the waiting record in use (Server::waiting_used) or not. Every
// record in use is marked: its accept (or a test's waiting_watch) marks it,
// and only its reap or its move to a slot clears the mark.
void mark_waiting(sv_core::Server& server, const sv_state::Session& s, bool used) {
  if (!is_waiting(server, s)) return;
  const auto i = static_cast<size_t>(&s - server.waiting);
  const uint64_t bit = uint64_t{1} << (i % 64);
  if (used)
    server.waiting_used[i / 64] |= bit;
  else
    server.waiting_used[i / 64] &= ~bit;
}

// Calls f(record, index) for each waiting record marked in use, lowest
// first; the marks f changes (a reap, a move to a slot) do not change the
// records visited.
template <typename F>
void each_waiting(sv_core::Server& server, F f) {
  if (server.waiting == nullptr) return;
  constexpr int kWords = sv_admit::kWaiting / 64;
  for (int w = 0; w < kWords; ++w) {
    for (uint64_t bits = server.waiting_used[w]; bits != 0; bits &= bits - 1) {
      const int i = w * 64 + std::countr_zero(bits);
      f(server.waiting[i], i);
    }
  }
}

// True when a waiting record is marked in use: only then has the waiting
// set a socket to look at.
bool any_waiting(const sv_core::Server& server) {
  for (const uint64_t word : server.waiting_used)
    if (word != 0) return true;
  return false;
}

// A waiting connection's socket leaves the waiting set: it goes to a slot,
// or the record is emptied.
void unwatch(sv_core::Server& server, const sv_state::Session& s) {
  if (server.waiting_events < 0 || s.wire.sock.fd < 0 || !is_waiting(server, s)) return;
  epoll_event none{};
  ::epoll_ctl(server.waiting_events, EPOLL_CTL_DEL, s.wire.sock.fd, &none);
}

// A waiting connection's socket is watched for its client's hang-up only:
// one whose whole Login Start waits for a slot.
void watch_hang_up(sv_core::Server& server, const sv_state::Session& s) {
  if (server.waiting_events < 0 || s.wire.sock.fd < 0 || !is_waiting(server, s)) return;
  epoll_event e{};
  e.events = EPOLLRDHUP;
  e.data.u32 = static_cast<uint32_t>(&s - server.waiting);
  ::epoll_ctl(server.waiting_events, EPOLL_CTL_MOD, s.wire.sock.fd, &e);
}

bool open_pre_play(const sv_state::Session& s) {
  return sv_state::session_is(s, sv_state::kSlotOpen) && s.state != sv_state::kPlay;
}

// What the loop's wait watches on a record: input of a session not yet in
// play (answers must be prompt) unless its packets are held back for want
// of budget (more input would not be read) or a waiting connection's,
// which the waiting set watches; room for output that a flush left queued.
short wait_events(const sv_core::Server& server, const sv_state::Session& s) {
  if (!sv_state::session_is(s, sv_state::kSlotUsed)) return 0;
  short events = 0;
  if (open_pre_play(s) && !sv_intake::intake_holding(s.intake) && !is_waiting(server, s)) events |= POLLIN;
  if (!s.wire.out_failed && mc_codec::wire_queued(s.wire) > 0) events |= POLLOUT;
  return events;
}

// True when the wire's client has gone (closed its side or broke the
// connection: mc_codec::kGoneEvents), asked with one zero-time-out poll().
bool peer_gone(const mc_codec::Wire& w) {
  pollfd p{w.sock.fd, mc_codec::kGoneEvents, 0};
  return w.sock.fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & mc_codec::kGoneEvents) != 0;
}

// The session's client has gone (closed its side or broke the
// connection): it is closing, and its reap reads what was delivered
// (sv_state::kInputGone).
void mark_one_gone(sv_state::Session& s) {
  s.closing = 1;
  s.input_end = sv_state::kInputGone;
}

// A playing session, open, takes in what its socket holds, unread
// (mc_codec::wire_take_in: kTakeInStep more at most, up to
// mc_codec::kTakeInMost waiting), so that frames held back never shut its
// receive window: what its client sends after them, and its close,
// arrive. True when that found the client gone (it is then marked so).
bool take_in(sv_state::Session& s) {
  if (!s.playing || !sv_state::session_is(s, sv_state::kSlotOpen) || s.wire.sock.fd < 0) return false;
  const uint64_t most = std::min(mc_codec::kTakeInMost, s.wire.filled - s.wire.consumed + kTakeInStep);
  const int32_t code = mc_codec::wire_take_in(s.wire, most).code;
  if (code == mc_codec::kOk || code == mc_codec::kTooLarge) return false;
  mark_one_gone(s);
  return true;
}

// Marks gone (mark_one_gone) every open slot of `slots` (bit i: slot i)
// whose client has gone (mc_codec::kGoneEvents); returns how many. A
// playing one first takes in what its socket holds (take_in), so that a
// close behind data it has not read yet is there to be seen. One
// zero-time-out poll(), none when no slot of the set is open.
int mark_gone_in(sv_core::Server& server, uint32_t slots) {
  pollfd fds[sv_state::kSessions];
  int slot_of[sv_state::kSessions];
  nfds_t n = 0;
  int marked = 0;
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    if ((slots >> i & 1u) == 0 || !sv_state::session_is(s, sv_state::kSlotOpen)) continue;
    if (take_in(s)) {
      ++marked;
      continue;
    }
    slot_of[n] = i;
    fds[n++] = pollfd{s.wire.sock.fd, mc_codec::kGoneEvents, 0};
  }
  if (n == 0 || ::poll(fds, n, 0) <= 0) return marked;
  for (nfds_t k = 0; k < n; ++k) {
    if ((fds[k].revents & mc_codec::kGoneEvents) == 0) continue;
    mark_one_gone(server.sessions[slot_of[k]]);
    ++marked;
  }
  return marked;
}

// The slots of sessions logged in and waiting for their join (their debt
// or their file), whose input is not read.
uint32_t joining_slots(const sv_core::Server& server) {
  uint32_t slots = 0;
  for (int i = 0; i < sv_state::kSessions; ++i)
    if (server.sessions[i].joining && !server.sessions[i].playing) slots |= 1u << i;
  return slots;
}

// The slots of the other connections from the session's address.
uint32_t address_slots(const sv_core::Server& server, const sv_state::Session& session) {
  uint32_t slots = 0;
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& s = server.sessions[i];
    if (&s != &session && sv_state::session_is(s, sv_state::kSlotUsed) &&
        s.wire.sock.peer_addr == session.wire.sock.peer_addr)
      slots |= 1u << i;
  }
  return slots;
}

// The lowest of the n records in use and closing, or -1.
int first_closing(const sv_state::Session* records, int n) {
  for (int i = 0; records != nullptr && i < n; ++i) {
    if (sv_state::session_is(records[i], sv_state::kSlotClosing)) return i;
  }
  return -1;
}

// Reaps the closing records as the pass's reap does (net_reap: a player's
// only once the last read of his leave is done), then the lowest slot
// free, or -1.
int reaped_slot(sv_core::Server& server) {
  net_reap(server);
  return free_slot(server);
}

// Empties a waiting place for a new connection at `now`. The connection
// cut so counts against its address as a cut (sv_admit::admit_cut). One
// whose handshake asked for login is told why when its own address holds
// too many stalled (`own`); one that gives way to another address's
// connection is told nothing, having done nothing wrong. It is reaped
// (what it still owes kept for its address, what it was last told still
// going out). One closing already ended on its own.
void cut_for_newcomer(sv_core::Server& server, sv_state::Session& s, bool own, int64_t now) {
  if (!s.closing) {
    sv_admit::admit_cut(server.admit, s.wire.sock.peer_addr, now);
    if (own && s.state == sv_state::kLogin) sv_send::send_kick(server, s, kTooManyLoggingIn);
  }
  s.closing = 1;
  reap_slot(server, s);
}

// The waiting place a new connection from the address goes into, emptied
// (the rules and their order: sv_admit): its address's oldest stalled one
// when the address holds sv_admit::kPrePlayPerAddress stalled ones, else a
// free place, else a closing one, else the one that gives way among those
// accepted before the connection numbered `pass_first`. -1 when there is
// none.
int place_for(sv_core::Server& server, uint32_t address, int64_t now, uint64_t pass_first) {
  int place = sv_admit::own_stalled(server, address, now);
  const bool own = place >= 0;
  if (place < 0) {
    place = sv_admit::free_place(server);
    if (place >= 0) return place;
    place = first_closing(server.waiting, sv_admit::kWaiting);
    if (place < 0) place = sv_admit::giving_way(server, address, now, pass_first);
  }
  if (place >= 0) cut_for_newcomer(server, server.waiting[place], own, now);
  return place;
}

// The slot a waiting connection's Login Start takes: a free one, else one
// a reap frees (a closing one or one whose client has gone; a player's
// once his leave's read is done or has moved out of the slot). -1 when
// every slot holds a player in the game or joining it, or a leave that
// waits for its read and found no record to move to.
int slot_for_login(sv_core::Server& server) {
  int slot = free_slot(server);
  if (slot < 0) slot = reaped_slot(server);
  if (slot < 0 && mark_gone(server) > 0) slot = reaped_slot(server);
  return slot;
}

// True when the session's handlers drop a packet of the peeked id whatever
// its body holds (an id no play handler takes): it is then skipped unread.
bool dropped_unread(const sv_core::Server& server, const sv_state::Session& session, const mc_codec::Peek& p) {
  return session.state == sv_state::kPlay && p.id >= 0 && !sv_play::play_takes(server, p.id);
}

// A play packet larger than any a handler takes: dropped unread, but
// charged what reading it would cost, so a client that keeps sending them
// falls behind its budget and is disconnected.
bool too_large(const sv_state::Session& session, const mc_codec::Peek& p) {
  return session.state == sv_state::kPlay && p.packet_bytes > sv_play::kLargestTakenPacket;
}

// What a peeked packet costs the session's budget: the bytes received for
// one skipped unread, else the bytes a read hands out (inflated) or
// received, whichever is more.
int64_t cost_of(const mc_codec::Peek& p, bool unread) {
  return static_cast<int64_t>(unread || p.frame_bytes > p.packet_bytes ? p.frame_bytes : p.packet_bytes);
}

// A packet stays unread for want of budget or of room in the request
// queue: the session is behind from now on, unless it already was, and is
// kicked with `why` once it has been behind for kHeldKickTicks of the
// server's ticks (the reason of the hold that finds it so picks the text).
void hold(sv_core::Server& server, sv_state::Session& session, std::string_view why) {
  sv_intake::intake_hold(session.intake, server.ticks);
  if (sv_intake::intake_starved(session.intake, server.ticks)) sv_send::send_kick(server, session, why);
}

// The longest frame the state takes: its largest packet before play, any
// frame up to mc_codec::kMaxFrameIn in play.
uint64_t frame_limit(int32_t state) {
  switch (state) {
    case sv_state::kHandshake: return kLargestHandshake;
    case sv_state::kStatus: return kLargestStatus;
    case sv_state::kLogin: return kLargestLogin;
    default: return static_cast<uint64_t>(mc_codec::kMaxFrameIn);
  }
}

// What a read hands to the handlers: every packet of a session in the
// game, a typed request waiting in the socket for room in its queue; every
// packet of a player whose peer has gone, a typed request without room
// dropped (the queue goes with the slot); only the packets that change the
// player's own record (sv_play::play_own) of one the server has closed,
// the others skipped unread.
enum class Take { live, gone, own };

// What became of the next frame: handed to its handler (or skipped, as its
// take says), not yet whole, unreadable for good, left unread for want of
// budget, of room in the request queue or (the last read of a leave) of
// the tick's share of the leaves, or a whole Login Start of a waiting
// connection left unread until it is in a slot.
enum class Step { handled, no_data, failed, over_budget, no_room, no_share, needs_slot };

// What the last read of a leave may charge beyond the player's budget
// (read_last): a packet is taken while what the read has so charged is
// under `most` and the tick's share of the leaves (`share`; null at the
// stop: no share) is above 0, so the packet that reaches either is taken.
// The share is charged the work the packet took, the budget its price.
struct Beyond {
  int64_t& charged;
  int64_t most;
  int64_t* share;
};

// Whether the take hands a packet of the id to its handler: paid for by
// the budget, every packet its take allows; beyond it (the last read of a
// leave), only those that may change what is kept (sv_play::play_kept).
bool handed(const sv_core::Server& server, Take take, bool paid, int32_t id) {
  if (take == Take::own && !sv_play::play_own(server, id)) return false;
  return paid || sv_play::play_kept(server, id);
}

// Peeks at the session's next frame, charges it to the intake budget at
// now and reads and dispatches it, or skips it unread (an id no handler
// takes, a packet larger than any handler takes, one its take leaves out).
// A frame whose id the peek could not see (-1) is read, charged as read,
// and handed over as its id says. `beyond`, for the last read of a leave
// only (read_last): while it allows, a packet the budget does not hold is
// still taken, its cost (its walks included) spent into debt and counted
// in `beyond`, when it may change what is kept (handed), and skipped
// unread, charged as received, when not.
Step read_one(sv_core::Server& server, sv_state::Session& session, Take take, int64_t now,
              Beyond* beyond = nullptr) {
  mc_codec::wire_frame_limit(session.wire, frame_limit(session.state));
  mc_codec::Peek peek;
  mc_codec::Result r = mc_codec::wire_peek_frame(session.wire, peek);
  if (r.code != mc_codec::kOk) return read_code(r) == kReadNoData ? Step::no_data : Step::failed;
  // A login is read in a slot only: a waiting connection's stops here.
  if (session.state == sv_state::kLogin && is_waiting(server, session)) return Step::needs_slot;
  // A typed request with no room in its queue is neither charged nor
  // read: it waits in the socket until play_requests has made room.
  if (take == Take::live && session.state == sv_state::kPlay && sv_play::play_holds(server, session, peek.id))
    return Step::no_room;
  const bool known = peek.id >= 0;
  bool unread = dropped_unread(server, session, peek) || (known && !handed(server, take, true, peek.id));
  const bool paid = sv_intake::intake_take(session.intake, cost_of(peek, unread), now);
  if (!paid && (beyond == nullptr || beyond->charged >= beyond->most)) return Step::over_budget;
  if (!paid && beyond->share != nullptr && *beyond->share <= 0) return Step::no_share;
  const int64_t level = session.intake.level;  // brought up to now by the take
  if (!paid) {
    unread = unread || (known && !handed(server, take, false, peek.id));
    sv_intake::intake_spend(session.intake, cost_of(peek, unread), now);
  }
  Step step = Step::handled;
  const bool skipped = unread || too_large(session, peek);
  if (skipped) {
    mc_codec::wire_skip_frame(session.wire, peek);
  } else {
    bytes::Bytes body;
    r = mc_codec::wire_read_packet(session.wire, body);
    const int32_t id = known ? peek.id : static_cast<int32_t>(r.value);
    if (r.code != mc_codec::kOk) {
      step = Step::failed;  // the frame was whole: any failure is for good
    } else if (handed(server, take, paid, id)) {
      dispatch(server, session, id, body, now);
    }
  }
  if (!paid) {
    const int64_t spent = level - session.intake.level;
    beyond->charged += spent;
    // The share bounds the work done: a packet skipped, however large it
    // says it is, was only its frame's bytes.
    if (beyond->share != nullptr) *beyond->share -= skipped ? static_cast<int64_t>(peek.frame_bytes) : spent;
  }
  return step;
}

// The last read of a player about to be reaped: what his socket holds, as
// his input's end says (gone: everything; the server closed him: his own
// record only), kPlayPackets packets in all at most. Within his intake
// budget everything his take allows is taken; beyond it what may change
// what is kept, into debt (read_one), until it has charged
// sv_intake::kLeaveDebt so, and while the tick's share of the leaves
// (`share`; null at the stop: none) lasts. One who kept sending more than
// he is given (behind for sv_intake::kHeldKickTicks when the read begins:
// the kick for it, or a close it met first) has only what his budget pays
// taken: nothing of what he was refused is owed to him. True when the read
// is done (nothing left, or its bound met: the rest is dropped unread with
// the slot); false when it waits for the share of a later tick, what it
// read so far kept in the session (Session::last_read).
bool read_last(sv_core::Server& server, sv_state::Session& s, int64_t* share) {
  if (!s.playing || s.input_end == sv_state::kInputEnded) return true;
  sv_state::LastRead& last = s.last_read;
  if (last.order == 0) {
    last.order = ++server.leaving.begun;
    last.most = sv_intake::intake_starved(s.intake, server.ticks) ? 0 : sv_intake::kLeaveDebt;
  }
  const Take take = s.input_end == sv_state::kInputGone ? Take::gone : Take::own;
  // The last short receive ended this wire's reading: what came after it
  // is what this read is for.
  mc_codec::wire_rearm(s.wire);
  Beyond beyond{last.beyond, last.most, share};
  for (; last.packets < kPlayPackets; ++last.packets) {
    const Step step = read_one(server, s, take, server.now, &beyond);
    if (step == Step::no_share) return false;
    if (step != Step::handled) break;
  }
  s.input_end = sv_state::kInputEnded;
  return true;
}

// Goodbyes at the stop: the queued output of every slot gets until the
// monotonic time `until` to leave, written as sockets take it.
void flush_goodbyes(sv_core::Server& server, int64_t until) {
  for (;;) {
    const int64_t now = sv_core::now_ms();
    pollfd fds[kRecords];
    nfds_t n = 0;
    for (int i = 0; i < kRecords; ++i) {
      sv_state::Session* s = record(server, i);
      if (s == nullptr || !sv_state::session_is(*s, sv_state::kSlotUsed) || s->wire.out_failed) continue;
      mc_codec::Wire& w = s->wire;
      if (mc_codec::wire_queued(w) > 0) mc_codec::wire_flush(w, now);
      if (!w.out_failed && mc_codec::wire_queued(w) > 0) fds[n++] = pollfd{w.sock.fd, POLLOUT, 0};
    }
    if (n == 0 || now >= until) return;
    ::poll(fds, n, static_cast<int>(until - now));
  }
}

// The join sequence: from now on the budget the player leaves unused pays
// his join and leave (sv_intake::intake_joined), and his answers start
// from the allowance his address's last connections left
// (sv_intake::ledger_answers).
void join_now(sv_core::Server& server, sv_state::Session& session, int64_t now) {
  sv_intake::intake_joined(session.intake, now);
  session.answers = sv_intake::ledger_answers(server.intake_ledger, session.wire.sock.peer_addr, now);
  sv_play::play_join(server, session, now);
}

int32_t slot_index(const sv_core::Server& server, const sv_state::Session& session) {
  return static_cast<int32_t>(&session - server.sessions);
}

// Whether `other` holds the same player as the session or comes from its
// address.
bool kin(const sv_state::Session& session, const sv_state::Session& other) {
  return (other.playing && other.uuid_hi == session.uuid_hi && other.uuid_lo == session.uuid_lo) ||
         other.wire.sock.peer_addr == session.wire.sock.peer_addr;
}

// The other slots in use that hold kin of the session.
uint32_t kin_slots(const sv_core::Server& server, const sv_state::Session& session) {
  uint32_t slots = 0;
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& s = server.sessions[i];
    if (&s != &session && sv_state::session_is(s, sv_state::kSlotUsed) && kin(session, s)) slots |= 1u << i;
  }
  return slots;
}

// The record of a leave whose read goes on out of its slot (Leaving::reads),
// k from 0; null when there is none such.
sv_state::Session* leave_read(sv_core::Server& server, int k) {
  sv_state::Session* reads = server.leaving.reads;
  return reads != nullptr && reads[k].in_use ? &reads[k] : nullptr;
}

// True while a leave of kin of the session is still being read: in another
// slot, closing, or out of its slot.
bool leave_pending(sv_core::Server& server, const sv_state::Session& session) {
  const uint32_t slots = kin_slots(server, session);
  for (int i = 0; i < sv_state::kSessions; ++i)
    if ((slots >> i & 1u) != 0 && sv_state::session_is(server.sessions[i], sv_state::kSlotClosing)) return true;
  for (int k = 0; k < kLeaveReads; ++k)
    if (const sv_state::Session* r = leave_read(server, k); r != nullptr && kin(session, *r)) return true;
  return false;
}

// Whether a logged-in session still waits before its join (join_owed):
// first for the leaves of the same player or address still being read
// (join_leave), then until its address has paid what it owed once they
// were reaped (owed_until, set then: sv_intake::ledger_paid_ms).
bool join_waits(sv_core::Server& server, sv_state::Session& s, int64_t now) {
  if (s.join_leave) {
    if (leave_pending(server, s)) return true;
    s.join_leave = 0;
    s.owed_until = sv_intake::ledger_paid_ms(server.intake_ledger, s.wire.sock.peer_addr, now);
  }
  return now < s.owed_until;
}

// The tick's share of the leaves, grown by kLeaveShare for each tick run
// since it last grew (the server's tick count), up to kLeaveShare.
int64_t* tick_share(sv_core::Server& server) {
  Leaving& l = server.leaving;
  if (l.tick != server.ticks) {
    const int64_t ticks = std::clamp<int64_t>(server.ticks - l.tick, 1, kShareTicksMost);
    l.share = std::min(kLeaveShare, l.share + ticks * kLeaveShare);
    l.tick = server.ticks;
  }
  return &l.share;
}

// Moves a leave whose read goes on out of its slot into a free record of
// Leaving::reads (made at the first), the slot left free; false when none
// is free (or no memory for the records): it goes on in its slot.
bool move_out(sv_core::Server& server, sv_state::Session& s) {
  static_assert(kLeaveReads == sv_state::kSessions, "a record for every slot's leave");
  Leaving& l = server.leaving;
  if (l.reads == nullptr) {
    l.reads = new (std::nothrow) sv_state::Session[kLeaveReads];
    if (l.reads == nullptr) return false;
    for (int k = 0; k < kLeaveReads; ++k) sv_state::session_empty(l.reads[k]);
  }
  for (int k = 0; k < kLeaveReads; ++k) {
    if (l.reads[k].in_use) continue;
    l.reads[k] = std::move(s);  // its socket, buffers and tags go with it
    sv_state::session_empty(s);
    return true;
  }
  return false;
}

// Frees a session in use, in a slot (reap_slot) or out of it, the read of a
// player's leave bounded by `share` (read_last); false, the session left as
// it is, while that read waits for a later tick's share.
bool reap(sv_core::Server& server, sv_state::Session& s, int64_t* share) {
  if (!read_last(server, s, share)) return false;
  unwatch(server, s);
  if (s.playing) {
    sv_persist::persist_save_player(server, s);
    server.online -= 1;
    sv_intake::intake_left(s.intake, server.now);
  }
  // What the connection still owes, a join and leave included when it
  // joined, waits for the next joins from its address.
  sv_intake::ledger_keep(server.intake_ledger, s.wire.sock.peer_addr, s.intake, server.now, s.answers);
  // A player who never joined has nothing to save; his load, if the worker
  // has not started it, is dropped (else its result is, when taken back).
  if (s.joining && server.player_io != nullptr)
    sv_player_io::io_drop_load(*server.player_io, slot_index(server, s), s.join_ticket);
  // What the session was last told (a kick, a pong, "Server closed") goes
  // out as far as the socket takes it now; the socket lingers until the
  // client has had the time to read it.
  // A connection that was never sent a byte has nothing of ours on its
  // way: it is closed at once, what it sent unread (a reset loses nothing).
  if (s.wire.bytes_sent == 0 && mc_codec::wire_queued(s.wire) == 0)
    mc_codec::wire_close(s.wire);
  else
    sv_linger::linger_add(server.lingering, mc_codec::wire_hang_up(s.wire), server.now);
  sv_state::session_reset(s);
  mark_waiting(server, s, false);
  return true;
}

// Reaps the leaves whose read has begun, out of their slots or in them, in
// the order they began, then the other closing slots of `slots` (bit i:
// slot i) in index order; a leave's read bounded by `share` (null: not
// bounded), one that waits for it moved out of its slot when it can be. So
// a leave that began first is always first to the share.
void reap_closing(sv_core::Server& server, int64_t* share, uint32_t slots) {
  struct Leave {
    sv_state::Session* s;
    bool in_slot;
  };
  Leave order[kLeaveReads + sv_state::kSessions];
  int n = 0;
  for (int k = 0; k < kLeaveReads; ++k)
    if (sv_state::Session* r = leave_read(server, k)) order[n++] = {r, false};
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    if (sv_state::session_is(s, sv_state::kSlotClosing) && (s.last_read.order != 0 || (slots >> i & 1u) != 0))
      order[n++] = {&s, true};
  }
  const auto begun = [](const Leave& e) { return e.s->last_read.order != 0 ? e.s->last_read.order : UINT64_MAX; };
  std::stable_sort(order, order + n, [&begun](const Leave& a, const Leave& b) { return begun(a) < begun(b); });
  for (int k = 0; k < n; ++k)
    if (!reap(server, *order[k].s, share) && order[k].in_slot) move_out(server, *order[k].s);
}

// Reaps the closing waiting places (none holds a player: nothing to read
// or save).
void reap_waiting(sv_core::Server& server) {
  each_waiting(server, [&server](sv_state::Session& s, int) {
    if (sv_state::session_is(s, sv_state::kSlotClosing)) reap(server, s, nullptr);
  });
}

// The join of a session whose login succeeded. With a world folder, its
// file work (sv_persist::persist_join_file: the read, after the write of
// his last leave when that is still to be written) runs on the player-file
// workers while the session waits, joining, until net_files takes the
// result back; without a worker, or without room for the job, it runs
// here. Without a world folder it joins now.
void begin_join(sv_core::Server& server, sv_state::Session& session, int64_t now) {
  if (server.world_folder.len != 0) {
    if (server.player_io != nullptr) {
      session.join_ticket = ++server.join_tickets;
      if (sv_persist::persist_join_file(server, slot_index(server, session), session.join_ticket,
                                        sv_persist_player::player_path(server, session))) {
        session.joining = 1;
        return;
      }
    }
    sv_persist::persist_join_file_now(server, session);
  }
  join_now(server, session, now);
}

struct Taking {
  sv_core::Server& server;
  int64_t now;
};

// A finished file job: its write is reported (sv_persist::persist_take_file,
// which also gives a load the inventory of a leave not yet written); a load
// joins its session if that is still the connection that asked for it
// (same slot and ticket: slots are reused), open and joining; any other
// load is dropped.
void take_file(void* env, sv_player_io::Done& done) {
  Taking& t = *static_cast<Taking*>(env);
  sv_persist::persist_take_file(t.server, done);
  if (done.kind == sv_player_io::Kind::write) return;
  sv_state::Session* s = sv_state::session_at(t.server, done.slot);
  if (s == nullptr || !sv_state::session_is(*s, sv_state::kSlotOpen) || !s->joining || s->join_ticket != done.ticket)
    return;
  s->joining = 0;
  sv_persist_player::apply_inventory(*s, *done.inventory, *done.path);
  join_now(t.server, *s, t.now);
}

}  // namespace

bool listener_open(uint32_t address, uint16_t port, int32_t& fd, uint16_t& bound, int* err) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (err != nullptr) *err = errno;
    return false;
  }
  int one = 1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  socklen_t len = sizeof sa;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, kBacklog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (err != nullptr) *err = errno;
    ::close(s);
    return false;
  }
  fd = s;
  bound = ntohs(sa.sin_port);
  return true;
}

void listener_close(int32_t fd) {
  if (fd >= 0) ::close(fd);
}

void net_accept_all(sv_core::Server& server, int64_t now) {
  if (server.listener < 0 || server.waiting == nullptr) return;
  // A connection accepted in this pass has not been read yet: none of them
  // gives way to one accepted after it.
  const uint64_t pass_first = server.admit.accepted + 1;
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    mc_codec::Socket sock;
    if (!accept_one(server.listener, sock)) return;
    if (!sv_admit::admit_arrival(server.admit, sock.peer_addr, now)) {
      sv_admit::admit_hold(server.admit, sock.fd, now);  // over its address's rate: held back, then closed
      continue;
    }
    const int place = place_for(server, sock.peer_addr, now, pass_first);
    if (place < 0) {
      ::close(sock.fd);  // no place to take: no answer at all, and no count
      sv_admit::admit_uncount(server.admit, sock.peer_addr, now);
      continue;
    }
    sv_state::Session& waiting = server.waiting[place];
    seat(server, waiting, sock, now);
    mark_waiting(server, waiting, true);
    if (!waiting_watch(server, waiting)) {
      waiting.closing = 1;  // never read: closed without a byte at the reap
      sv_admit::admit_uncount(server.admit, sock.peer_addr, now);
    }
  }
}

bool waiting_watch(sv_core::Server& server, const sv_state::Session& s) {
  if (server.waiting_events < 0 || !is_waiting(server, s)) return false;
  mark_waiting(server, s, true);
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP;
  e.data.u32 = static_cast<uint32_t>(&s - server.waiting);
  return ::epoll_ctl(server.waiting_events, EPOLL_CTL_ADD, s.wire.sock.fd, &e) == 0;
}

int free_slot(const sv_core::Server& server) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    if (!sv_state::session_is(server.sessions[i], sv_state::kSlotUsed)) return i;
  }
  return -1;
}

int32_t read_code(const mc_codec::Result& r) {
  return r.code == mc_codec::kNoData ? kReadNoData : kReadFailed;
}

void leaving_free(Leaving& l) {
  if (l.reads == nullptr) return;
  for (int k = 0; k < kLeaveReads; ++k) {
    mc_codec::wire_close(l.reads[k].wire);
    sv_state::session_reset(l.reads[k]);
  }
  delete[] l.reads;
  l.reads = nullptr;
}

namespace {

// pump, saying why it stopped in `stop` (Step::handled: at max, closing,
// or its state no longer the one wanted).
int32_t pump_steps(sv_core::Server& server, sv_state::Session& session, int32_t max, bool want_play, int64_t now,
                   Step& stop) {
  mc_codec::wire_rearm(session.wire);
  stop = Step::handled;
  for (int32_t n = 0; n < max; ++n) {
    if (session.closing) return n;
    if ((session.state == sv_state::kPlay) != want_play) return n;
    stop = read_one(server, session, Take::live, now);
    switch (stop) {
      case Step::handled:
        continue;
      case Step::needs_slot:
        return n;
      case Step::no_data:
        sv_intake::intake_caught_up(session.intake);
        return n;
      case Step::failed:
        session.closing = 1;
        session.input_end = sv_state::kInputEnded;
        return n;
      case Step::over_budget:
      case Step::no_share:  // a leave's only: never met here
        hold(server, session, kOverBudget);
        take_in(session);
        return n;
      case Step::no_room:
        hold(server, session, sv_play::kRequestFlood);
        take_in(session);
        return n;
    }
  }
  take_in(session);  // what is left waits for the next tick
  return max;
}

// True when a slot holds a leave whose read goes on in it (closing, with no
// record to move to): the slot is free once that read is done.
bool leave_in_slot(const sv_core::Server& server) {
  for (int i = 0; i < sv_state::kSessions; ++i)
    if (sv_state::session_is(server.sessions[i], sv_state::kSlotClosing)) return true;
  return false;
}

// A waiting connection's whole Login Start takes it into a slot
// (slot_for_login), where its login is read at once. With every slot held
// by a player in the game or joining it, it is told the server is full;
// with one still held by a leave being read, it waits in its place, its
// Login Start unread, and tries again at the next pass, its 15 s running.
// While it so waits the waiting set watches only for its client's hang-up
// (what it sends meanwhile stays unread and wakes nobody), which closes
// it. `ready`: the waiting set named it in this pass. `none_free`: a login
// of this pass found no slot, so the others of the pass do not look again.
// The record moves whole: the slot, emptied, gives its empty record back to
// the waiting place.
void to_slot(sv_core::Server& server, sv_state::Session& waiting, int64_t now, bool ready, bool& none_free) {
  const int slot = none_free ? -1 : slot_for_login(server);
  if (slot < 0) {
    none_free = true;
    if (!leave_in_slot(server)) {
      sv_send::send_kick(server, waiting, sv_login::kFull);
    } else if (ready && peer_gone(waiting.wire)) {
      waiting.closing = 1;
    } else if (ready) {
      watch_hang_up(server, waiting);
    }
    return;
  }
  unwatch(server, waiting);
  std::swap(server.sessions[slot], waiting);
  mark_waiting(server, waiting, false);
  Step stop;
  pump_steps(server, server.sessions[slot], kPrePlayPackets, false, now, stop);
}

// The waiting connections' pass: the waiting set, asked without waiting,
// names those with input (or whose client has gone); each of them, and
// each with frames read into its wire before, is pumped as a slot before
// play is, and a whole Login Start goes to a slot; then those 15 s after
// their accept are closed, silently. True when one stopped at its packets
// of the pass and may hold more.
bool pump_waiting(sv_core::Server& server, int64_t now) {
  if (server.waiting == nullptr || !any_waiting(server)) return false;
  bool ready[sv_admit::kWaiting] = {};
  if (server.waiting_events >= 0) {
    epoll_event events[sv_admit::kWaiting];
    const int n = ::epoll_wait(server.waiting_events, events, sv_admit::kWaiting, 0);
    for (int k = 0; k < n; ++k)
      if (events[k].data.u32 < static_cast<uint32_t>(sv_admit::kWaiting)) ready[events[k].data.u32] = true;
  }
  bool more = false, none_free = false;
  each_waiting(server, [&](sv_state::Session& s, int i) {
    if (!sv_state::session_is(s, sv_state::kSlotOpen) || (!ready[i] && s.wire.filled == s.wire.consumed)) return;
    Step stop;
    const int32_t read = pump_steps(server, s, kPrePlayPackets, false, now, stop);
    if (stop == Step::needs_slot) {
      to_slot(server, s, now, ready[i], none_free);
      return;
    }
    more = more || (read == kPrePlayPackets && sv_state::session_is(s, sv_state::kSlotOpen));
  });
  each_waiting(server, [now](sv_state::Session& s, int) {
    if (sv_state::session_is(s, sv_state::kSlotOpen) && now - s.accept_ms > kPrePlayTimeoutMs) s.closing = 1;
  });
  return more;
}

}  // namespace

int32_t pump(sv_core::Server& server, sv_state::Session& session, int32_t max, bool want_play, int64_t now) {
  Step stop;
  return pump_steps(server, session, max, want_play, now, stop);
}

void dispatch(sv_core::Server& server, sv_state::Session& session, int32_t id, bytes::Bytes& body,
              int64_t now) {
  switch (session.state) {
    case sv_state::kHandshake:
      sv_login::handle_handshake(server, session, id, body);
      break;
    case sv_state::kStatus:
      sv_login::handle_status(server, session, id, body);
      break;
    case sv_state::kLogin:
      if (!sv_login::handle_login(server, session, id, body)) break;
      reap_before_join(server, session);
      // While a leave of his or his address is still being read, and then
      // while his address owes what its connections left owing, he waits
      // and joins once they are done (net_pump_pre).
      session.join_leave = 1;
      if (join_waits(server, session, now)) {
        session.joining = 1;
        session.join_owed = 1;
        break;
      }
      begin_join(server, session, now);
      break;
    case sv_state::kPlay:
      sv_play::play_handle(server, session, id, body);
      break;
    default:
      session.closing = 1;
      break;
  }
}

bool net_pump_pre(sv_core::Server& server, int64_t now) {
  // A joining session is not read: its hang-up is looked for instead, so
  // that it gives up its slot, place and name, and leaves what it owes,
  // at this pass's reap.
  if (const uint32_t joining = joining_slots(server)) mark_gone_in(server, joining);
  bool more = false;
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    if (!sv_state::session_is(s, sv_state::kSlotOpen) || s.playing) continue;
    // A wait for a leave's read and the address's debt, each bounded, is
    // not the session's time to join: that starts when the wait ends.
    if (s.join_owed && join_waits(server, s, now)) continue;
    if (s.join_owed) {
      s.join_owed = 0;
      s.joining = 0;
      s.accept_ms = now;
      begin_join(server, s, now);
    }
    // A joining session is not read (its packets wait for the join), but
    // its time runs: a file that never comes cannot hold the slot.
    const bool full = open_pre_play(s) && pump(server, s, kPrePlayPackets, false, now) == kPrePlayPackets;
    if (sv_state::session_is(s, sv_state::kSlotOpen) && !s.playing && now - s.accept_ms > kPrePlayTimeoutMs)
      s.closing = 1;
    more = more || (full && open_pre_play(s));
  }
  return pump_waiting(server, now) || more;
}

void net_pump_play(sv_core::Server& server, int64_t now) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    if (sv_state::session_is(s, sv_state::kSlotLive)) pump(server, s, kPlayPackets, true, now);
  }
}

void net_files(sv_core::Server& server, int64_t now) {
  if (server.player_io == nullptr) return;
  Taking env{server, now};
  sv_player_io::io_collect(*server.player_io, take_file, &env);
}

void net_files_drain(sv_core::Server& server) {
  if (server.player_io == nullptr) return;
  sv_player_io::io_drain(*server.player_io);
  net_files(server, sv_core::now_ms());
}

void net_reap(sv_core::Server& server) {
  reap_closing(server, tick_share(server), ~uint32_t{0});
  reap_waiting(server);
}

bool reap_slot(sv_core::Server& server, sv_state::Session& s) {
  return reap(server, s, tick_share(server)) || move_out(server, s);
}

void reap_before_join(sv_core::Server& server, const sv_state::Session& session) {
  mark_gone_in(server, address_slots(server, session));
  reap_closing(server, tick_share(server), kin_slots(server, session));
}

int mark_gone(sv_core::Server& server) { return mark_gone_in(server, ~uint32_t{0}); }

namespace {

// Writes a record's queued output (net_flush).
void flush_one(sv_state::Session& s, int64_t now) {
  if (!sv_state::session_is(s, sv_state::kSlotUsed) || s.wire.out_failed || mc_codec::wire_queued(s.wire) == 0) return;
  if (mc_codec::wire_flush(s.wire, now).code != mc_codec::kIoError) return;
  // A send that fails because the client has gone ends the session as his
  // own hang-up does, not as the server's closing: his reap reads all he
  // sent. A session the server had closed already stays so.
  if (!s.closing && s.input_end == sv_state::kInputOpen && peer_gone(s.wire)) s.input_end = sv_state::kInputGone;
  s.closing = 1;
}

}  // namespace

void net_flush(sv_core::Server& server, int64_t now) {
  // What a leave read out of its slot was told (a kick) goes out as to any
  // other; a failure only stops its output.
  for (int k = 0; k < kLeaveReads; ++k) {
    sv_state::Session* r = leave_read(server, k);
    if (r != nullptr && !r->wire.out_failed && mc_codec::wire_queued(r->wire) > 0) mc_codec::wire_flush(r->wire, now);
  }
  for (int i = 0; i < sv_state::kSessions; ++i) flush_one(server.sessions[i], now);
  each_waiting(server, [now](sv_state::Session& s, int) { flush_one(s, now); });
}

bool net_wait(sv_core::Server& server, int64_t timeout_ms) {
  pollfd fds[2 + kRecords];
  nfds_t n = 0;
  const bool listening = server.listener >= 0;
  if (listening) fds[n++] = pollfd{server.listener, POLLIN, 0};
  const auto watch = [&](const sv_state::Session& s) {
    const short events = wait_events(server, s);
    if (events != 0) fds[n++] = pollfd{s.wire.sock.fd, events, 0};
  };
  for (int i = 0; i < sv_state::kSessions; ++i) watch(server.sessions[i]);
  each_waiting(server, [&watch](sv_state::Session& s, int) { watch(s); });
  if (server.waiting_events >= 0 && any_waiting(server)) fds[n++] = pollfd{server.waiting_events, POLLIN, 0};
  if (n == 0) {
    sv_core::sleep_ms(timeout_ms);
    return false;
  }
  const int ready = ::poll(fds, n, static_cast<int>(timeout_ms));
  return ready > 0 && listening && (fds[0].revents & (POLLIN | POLLERR)) != 0;
}

void net_drop_all(sv_core::Server& server, std::string_view reason) {
  for (int i = 0; i < kRecords; ++i) {
    sv_state::Session* s = record(server, i);
    if (s == nullptr) continue;
    bool greeted = s->state == sv_state::kLogin || s->state == sv_state::kPlay;
    if (sv_state::session_is(*s, sv_state::kSlotOpen) && greeted) sv_send::send_kick(server, *s, reason);
  }
  for (int i = 0; i < kRecords; ++i) {
    sv_state::Session* s = record(server, i);
    if (s != nullptr && sv_state::session_is(*s, sv_state::kSlotUsed)) s->closing = 1;
  }
  const int64_t until = sv_core::now_ms() + kGoodbyeMs;
  flush_goodbyes(server, until);
  reap_closing(server, nullptr, ~uint32_t{0});  // every leave read to its bound before the final save's files
  reap_waiting(server);
  for (;;) {
    const int64_t now = sv_core::now_ms();
    sv_linger::linger_pass(server.lingering, now);
    if (server.lingering.count == 0 || now >= until) break;
    sv_linger::linger_wait(server.lingering, until - now);
  }
  sv_linger::linger_free(server.lingering);
  sv_admit::admit_free(server.admit);
}

}  // namespace sv_net
