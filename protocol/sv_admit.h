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
//    connections let in are charged to the rate.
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
// 4. The connection that gives way (giving_way). Every connection an
//    address opens, those the rate turned away included, adds kLatelyMs to
//    a second bucket that drains a ms a ms, up to kLatelyMax connections'
//    worth: how many it opened lately is that bucket in whole connections
//    (a lone connection counts for kLatelyMs, a burst of n for n times
//    that; an address opening one every kLatelyMs or less often counts one
//    at most). Of the slots not in play, never joined and accepted in an
//    earlier pass of the accept loop (one accepted in this pass has not
//    been read yet: it is never pushed out by one accepted after it), the
//    newcomer takes the slot whose address opened the most connections
//    lately, the one accepted first of those. A slot still at a client's
//    pace is passed over when its address opened fewer lately than the
//    newcomer's own: a flooder never takes the slot of a newcomer still
//    logging in. A slot in play (joining or playing) is never taken. With
//    none to take, the newcomer is closed at once without a byte.
//
// What that gives. An attacker opening connections as fast as he can from
// a few addresses gets kBurst from each at once, then kPerSecond each, and
// once each of his addresses has opened two within kLatelyMs they count
// as busier than any that connects now and then: a newcomer, logging in
// however slowly within the 15 s every connection has, takes an
// attacker's slot and keeps his own, and a server-list ping gets its
// pong, while the attacker holds a slot not in play. What an attacker
// with many addresses still can do: one whose addresses each open a
// connection no more often than once in kLatelyMs looks like as many
// newcomers, and the slots not in play turn over, the oldest first, at
// the rate he opens them: 32 slots in a second take some 128 addresses (a
// newcomer logging in a second after his connect is pushed out), 32 in
// 200 ms some 640; with every slot not in play held by such connections
// still at a client's pace, a newcomer from a busier address is turned
// away.
//
// What it costs. The connections held back are kHeldMax sockets at most
// (whatever their peers sent meanwhile stays in them, within what a socket
// takes unread), in a ring closed in the order they came, one look at its
// oldest each tick. The table keeps at most kAddresses addresses in an
// open-addressed array of 2 * kAddresses entries of 24 bytes (192 KiB,
// allocated at the first connection). An address is forgotten once both its
// buckets are empty again (kBurst / kPerSecond = 16 s after a full burst;
// kLatelyMs after a lone connection; kLatelyMax * kLatelyMs at the most): a
// full table drops those forgotten and, past three quarters, the ones
// nearest to it, in one pass over the array at most once every
// kAddresses / 4 new addresses; a dropped address counts as one that has
// opened nothing lately. An arrival is one lookup; a choice of the slot
// that gives way a lookup for each of the 32 slots.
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
// What one connection adds to the bucket of those its address opened
// lately (which drains a ms a ms: a lone connection counts for this long),
// and the most connections it holds.
constexpr int64_t kLatelyMs = 4000;
constexpr int64_t kLatelyMax = 64;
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

// The two buckets of the addresses seen lately, in ms of drain: each
// empties by 1 a ms. `rate`: what the connections let in owe the rate
// (1000 / kPerSecond each, at most kBurst of them); `lately`: kLatelyMs for
// every connection opened, at most kLatelyMax of them.
struct Entry {
  uint64_t key = 0;     // the peer's IPv4 address (first octet most significant) + 1; 0 empty
  int64_t at_ms = 0;    // when the buckets were last brought up to date
  int32_t rate = 0;
  int32_t lately = 0;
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
// among those the address opened lately; when the address's rate holds
// another it is charged to it and true is returned, else false: it takes
// no slot and is held back (admit_hold).
bool admit_arrival(Admit& admit, uint32_t address, int64_t now);
// Holds back the accepted socket fd (of a connection beyond its
// address's rate) until now + kHoldMs; with kHeldMax already held, the one
// held longest is closed first. The record then owns fd.
void admit_hold(Admit& admit, int32_t fd, int64_t now);
// Closes the sockets held back whose time is up at now. Never waits.
void admit_release(Admit& admit, int64_t now);
// Closes every socket held back (the stop, a record freed).
void admit_free(Admit& admit);
// The connections the address opened lately that still count: its bucket
// in whole connections (a lone one that came kLatelyMs ago no longer
// counts); 0 for one forgotten.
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
// The slot a newcomer from `address` takes when none is free (rule 4
// above), among those accepted before the connection numbered
// `pass_first`; -1 when there is none.
int giving_way(const sv_core::Server& server, uint32_t address, int64_t now, uint64_t pass_first);

}  // namespace sv_admit
