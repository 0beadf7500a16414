// sv_admit: who may hold one of the 32 connection slots before login: what
// each address may open, and which connection gives way to a newcomer.
//
// Every rule here is kept on the peer's address (its IPv4 address, which a
// client cannot change at will as he can the name he types), never on a
// name. sv_net::net_accept_all asks, for each connection it accepts, in
// this order:
//
// 1. The rate (admit_arrival). An address may open kBurst connections at
//    once (a household of 32 behind one router connecting together, and
//    what more the listener's backlog holds while the server is held up),
//    then kPerSecond a second: a token bucket kept per address. A
//    connection beyond that takes no slot, even when slots are free, and
//    is sent nothing: it is held back (admit_hold), unread, for kHoldMs,
//    then closed, so that a client that opens a connection again whenever
//    one is closed (a server list asking as fast as it can) opens a few a
//    second, not thousands, each of which would cost the server thread an
//    accept and a close. At most kHeldMax wait so at once; a connection
//    held back beyond that closes the one held longest at once. Only the
//    connections let in are charged to the rate. A connection that uses
//    its slot (admit_used: its status exchange done, the status answered
//    and then the ping; or its login answered) gets its charge back, while
//    the uses given back stay within kBurst at once and kPerSecond a second
//    (a bucket of their own): every player of a household pinging from his server
//    list and then joining, together, spends one connection each, not two,
//    while a client completing status exchanges as fast as it can opens
//    kBurst and kPerSecond a second more than an idle one, no more.
// 2. Its own stalled connections (own_stalled). An address holds at most
//    kPrePlayPerAddress slots not in play that have stalled (connected
//    longer than kClientPaceMs by the clock and in ticks the server ran
//    without logging in: a server held up read nothing of what came
//    meanwhile, and nobody stalled for that); a connection from an address
//    that holds that many takes the one of them accepted first, even when
//    other slots are free, never another address's. A connection logging
//    in at a client's pace is never counted, so friends behind one router
//    who connect together all get in.
// 3. A free slot; else (sv_net) a slot whose session is closing or whose
//    client has gone, reaped at once.
// 4. The connection that gives way (giving_way). What counts against an
//    address is the connections it left unused lately: every connection
//    it opens, those the rate holds back included, adds kLatelyMs to a
//    second bucket that drains a ms a ms, up to kLatelyMax connections'
//    worth, and takes it back when it uses its slot (as in 1, within the
//    same bounds), when it finds no slot (it held none), or when it is
//    pushed out at a client's pace for a newcomer whose address counts
//    fewer (its address ranks behind his already; counting that too would
//    leave a client trying again no way back). So an address counts, in
//    whole connections, those of the last kLatelyMs that held a slot
//    without using it (idle, stalled, closed before a status exchange or a
//    login completed) and those still under way; a lone one counts for a
//    minute, a server-list ping, a household's logins and the join after a
//    ping count for nothing once done. Of the slots not in play, never
//    joined and accepted in an earlier pass of the accept loop (one
//    accepted in this pass has not been read yet: it is never pushed out
//    by one accepted after it), the newcomer takes the one that comes first
//    in this order: its address counts the most (the counts as they were
//    before he came; up to kUnderWayFree of an address's connections still
//    at a client's pace count for nothing, so a player's ping under way
//    beside his join, or two players of a household, weigh no more than a
//    lone newcomer); its address used no slot in the last kLatelyMs (an
//    idle flooder's before a client that pinged); it sent nothing yet (its
//    handshake is not read) before one under way; it was accepted first.
//    A slot still at a client's pace is passed over when its address
//    counts fewer than the newcomer's (a flooder never takes the slot of a
//    newcomer still logging in), and so is one of the newcomer's own
//    address already under way (a household's next connection does not
//    push out its ping or its login). A slot in play (joining or playing)
//    is never taken. With none to take, the newcomer is closed at once
//    without a byte.
//
// What that gives. An attacker opening connections as fast as he can from
// a few addresses gets kBurst from each at once, then kPerSecond each, and
// once his connections are left unused his addresses count more than any
// newcomer's for kLatelyMs: a newcomer, logging in however slowly within
// the 15 s every connection has, takes an attacker's slot and keeps his
// own, and a server-list ping gets its pong, while the attacker holds a
// slot not in play; a client that pinged first, a household and a client
// trying again after being pushed out rank behind him. What an attacker
// with many addresses still can do: an address that left no connection
// unused in the last kLatelyMs (a fresh one, in the first moments of an
// attack) looks like a newcomer, with up to kUnderWayFree connections at
// once; the slots not in play then turn over at the rate such addresses
// open connections, those of addresses that used no slot lately first,
// then the oldest. To push out a newcomer who logs in a second after his
// connect, the free slots must turn over within that second: with all 32
// free, from some 960 addresses each used once a minute (32 in 200 ms:
// 4,800); with 28 players in, their 4 free slots turn over sooner: from
// some 120 addresses (600 for 200 ms). An attacker who also completes a
// status exchange from each address once a minute no longer gives way
// before a client that pinged. With every slot not in play held by such
// connections still at a client's pace, a newcomer from an address that
// counts more is turned away.
//
// What it costs. The connections held back are kHeldMax sockets at most
// (whatever their peers sent meanwhile stays in them, within what a socket
// takes unread), in a ring closed in the order they came, one look at its
// oldest each tick. The table keeps at most kAddresses addresses in an
// open-addressed array of 2 * kAddresses entries of 32 bytes (256 KiB,
// allocated at the first connection). An address is forgotten once its
// buckets are empty again (kBurst / kPerSecond = 16 s after a full burst
// or as many uses; kLatelyMs after its last use or a lone connection left
// unused; kLatelyMax * kLatelyMs, 16 minutes, at the most): a full table
// drops those forgotten and, past three quarters, the ones nearest to it,
// in one pass over the array at most once every kAddresses / 4 new
// addresses; a dropped address counts as one that has left nothing unused
// and used no slot lately. An arrival, a use and a connection closed for
// want of a slot are a lookup each; a choice of the slot that gives way
// is, for each of the 32 slots, two lookups and a count over the
// addresses of the 32.
//
// A plain record owned by the server record; only the server thread
// touches it.
#pragma once

#include <cstdint>
#include <vector>

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_admit {

// The connections an address may open at once: a household of 32 and the
// listener's backlog (64) of connections that came while the server was
// held up.
constexpr int64_t kBurst = 64;
// Then this many a second: friends coming and going, together or one after
// another, and a server list refreshing, never use more.
constexpr int64_t kPerSecond = 4;
// What one connection adds to the bucket of those its address left unused
// lately (which drains a ms a ms: a lone one counts for this long; one that
// uses its slot takes it back), and the most connections it holds. Only
// unused ones stay counted, so the memory can be long: an attacker's
// address counts each connection it wasted for a minute.
constexpr int64_t kLatelyMs = 60000;
constexpr int64_t kLatelyMax = 16;
// The connections of an address still logging in at a client's pace that
// do not count against it when a slot must give way: a player's ping and
// his login, or two players of a household, under way together.
constexpr int64_t kUnderWayFree = 2;
// The most slots not in play one address holds once they have stalled: a
// server-list refresh and the logins of a few players of one household on
// a slow network, leaving 28 of the 32 slots to everybody else.
constexpr int kPrePlayPerAddress = 4;
// How long a client takes, at most, from its connect to its login start
// (then it is in play): a connection younger than this has not stalled.
constexpr int64_t kClientPaceMs = 1000;
// The addresses the table keeps at once.
constexpr int kAddresses = 4096;
// How long a connection beyond its address's rate is held back before it
// is closed, and the most held back at once.
constexpr int64_t kHoldMs = 1000;
constexpr int kHeldMax = 64;

// The buckets of an address seen lately, in ms of drain: each empties by
// 1 a ms. `rate`: what the connections let in owe the rate (1000 /
// kPerSecond each, at most kBurst of them); `lately`: kLatelyMs for every
// connection opened and not given back, at most kLatelyMax of them;
// `given`: the uses given back, as `rate`; `used`: kLatelyMs from its last
// use.
struct Entry {
  uint64_t key = 0;     // the peer's IPv4 address (first octet most significant) + 1; 0 empty
  int64_t at_ms = 0;    // when the buckets were last brought up to date
  int32_t rate = 0;
  int32_t lately = 0;
  int32_t given = 0;
  int32_t used = 0;
};

// The sockets held back, in the order they came: a ring of kHeldMax.
struct Held {
  int32_t fd[kHeldMax];
  int64_t until[kHeldMax];  // monotonic ms after which the socket is closed
  int32_t first = 0;        // the oldest one's index
  int32_t count = 0;
};

struct Admit {
  std::vector<Entry> table;  // 2 * kAddresses entries once used (linear probing)
  int count = 0;             // entries in use, those forgotten since included
  uint64_t accepted = 0;     // the accept order: the last connection's number
  Held held;                 // owns its sockets
};

// A connection from `address` arrives at `now` (monotonic ms): it counts
// among those the address opened lately, until given back; when the
// address's rate holds another it is charged to it and true is returned,
// else false: it takes no slot and is held back (admit_hold).
bool admit_arrival(Admit& admit, uint32_t address, int64_t now);
// A connection from `address` let in by admit_arrival used its slot at
// `now` (its status exchange done, or its login answered): what its arrival
// charged, to the rate and to those counted lately, is given back while the
// uses the address was given back stay within kBurst at once and
// kPerSecond a second; either way the address has used a slot lately, for
// kLatelyMs. Once a connection.
void admit_used(Admit& admit, uint32_t address, int64_t now);
// A connection from `address` let in by admit_arrival no longer counts
// lately from `now`: it found no slot and was closed (sv_net), or it was
// pushed out at a client's pace for a newcomer whose address counts fewer
// (giving_way). Once a connection.
void admit_uncount(Admit& admit, uint32_t address, int64_t now);
// Holds back the accepted socket fd (of a connection beyond its
// address's rate) until now + kHoldMs; with kHeldMax already held, the one
// held longest is closed first. The record then owns fd.
void admit_hold(Admit& admit, int32_t fd, int64_t now);
// Closes the sockets held back whose time is up at now. Never waits.
void admit_release(Admit& admit, int64_t now);
// Closes every socket held back (the stop, a record freed).
void admit_free(Admit& admit);
// The connections the address opened lately that still count (not given
// back): its bucket in whole connections (a lone one that came kLatelyMs
// ago no longer counts); 0 for one forgotten.
int64_t admit_busy(const Admit& admit, uint32_t address, int64_t now);

// A slot a newcomer may take: in use (closing or not), never joined and not
// logged in, so closing it loses nothing a player holds.
bool pre_play(const sv_state::Session& s);
// True when s is a slot not in play connected longer than kClientPaceMs
// by the clock and in ticks the server ran.
bool stalled(const sv_core::Server& server, const sv_state::Session& s, int64_t now);
// The stalled slot of the address accepted first, when the address holds
// kPrePlayPerAddress stalled slots; -1 when it holds fewer.
int own_stalled(const sv_core::Server& server, uint32_t address, int64_t now);
// The slot a newcomer from `address`, his arrival counted, takes when none
// is free (rule 4 above), among those accepted before the connection
// numbered `pass_first`; -1 when there is none. One taken at a client's
// pace from an address that counts more than his no longer counts against
// it (admit_uncount).
int giving_way(sv_core::Server& server, uint32_t address, int64_t now, uint64_t pass_first);

}  // namespace sv_admit
