// sv_admit: where a connection waits before its login, what each address
// may open, and which waiting connection gives way to a newcomer.
//
// A connection never holds one of the 32 slots before it has sent its
// Login Start: until then it waits among kWaiting records of its own
// (Server::waiting), where its handshake and its server-list status
// exchange are read and answered as in a slot (sv_net), and only a whole
// Login Start takes it into a slot. So silence, a bare handshake or a slow
// first segment holds no slot a login needs, and the slots are bounded by
// those logging in and playing alone. Every rule here is kept on the
// peer's IPv4 address (which a client cannot change at will as he can the
// name he types), never on a name. For each connection accepted, sv_net
// asks in this order:
//
// 1. The rate (admit_arrival). An address opens kBurst connections at once
//    (a household joining together, what the backlog held while the server
//    was held up), then kPerSecond a second; one beyond that is held back
//    unread for kHoldMs (admit_hold) and closed, never waiting. A
//    connection that uses its place (its status exchange done, or its
//    login answered: admit_used) gives its charge back, within kBurst at
//    once and kPerSecond a second of such uses.
// 2. Its own stalled connections (own_stalled). An address holds at most
//    kPrePlayPerAddress waiting connections that have stalled (older than
//    kClientPaceMs by the clock and by the ticks the server ran); the next
//    one from it takes the place of its oldest.
// 3. A free place among the kWaiting.
// 4. The connection that gives way (giving_way), among those accepted in
//    an earlier pass of accepts, in this order: its address counts the
//    most (below); its address used no place lately (kLatelyMs); it came
//    first. What a connection sent or was answered plays no part: a
//    handshake, a status request and its answer cost a flooder nothing.
//    One still at a client's pace whose address counts fewer than the
//    newcomer's is passed over, and so is one of the newcomer's own address
//    whose status was answered (his server list's ping). With none to
//    take, the newcomer is closed at once without a byte.
//
// What counts against an address is what its clients left unused and how
// often the server had to cut them. Each connection it opens counts
// kLatelyMs (a ms drained a ms, kLatelyMax at most) until it uses its place
// (admit_used). One the server closed for want of a place (rules 2 and 4)
// counts as a cut instead (admit_cut), kCutMs, and an address counts its
// cuts beyond the first kCutsForgiven. A client is known by repetition: a
// cut or two under a flood is nobody's fault, dozens a minute from one
// address are. So an address cut at a person's pace (a login tried again
// every few seconds, a slow member of a household, a server list) never
// counts for its cuts, and one whose connections come back and are cut
// more often than once every kCutMs soon counts more than any newcomer. A
// newcomer refused for want of a place counts toward nothing: no refusal
// makes the next one likelier. Up to kUnderWayFree of an address's
// connections at a client's pace count for nothing (a ping beside a
// login, two players of a household).
//
// The bounds:
//
// | what                                  | bound                                             |
// |---------------------------------------|---------------------------------------------------|
// | connections an address opens          | kBurst (64) at once, then kPerSecond (4) a second |
// | uses given back to the rate           | kBurst at once, then kPerSecond a second          |
// | held back beyond the rate             | kHeldMax (64) sockets, kHoldMs (1 s) each         |
// | waiting for their Login Start         | kWaiting (256) in all, 4 stalled an address       |
// | time from the accept to the login     | 15 s (sv_net), then closed silently               |
// | addresses kept                        | kAddresses (4,096), 320 KiB, 16 minutes at most   |
//
// What an attacker gets, whatever the number of players in, whether his
// connections send nothing, a handshake or a status request, paced or in
// bursts:
//
// | attacker                                  | what happens                                  |
// |-------------------------------------------|-----------------------------------------------|
// | one address, as fast as it can            | 64 waiting, then 4 a second, the rest held    |
// |                                           | back; its own give way to each other          |
// | addresses each cut more often than once   | past two cuts, or one connection left unused  |
// | every kCutMs (24 a minute), however many  | within a minute, it counts more than a        |
// |                                           | newcomer: its connections give way first,     |
// |                                           | never a newcomer at a client's pace           |
// | addresses each at most once every kCutMs  | to cut a newcomer who logs in after T, 256    |
// | (fresh ones, or each back at that pace)   | connections within T: 640 addresses for       |
// |                                           | T = 1 s, 3,200 for 200 ms (fresh ones, once   |
// |                                           | a minute each: 15,000 and 77,000)             |
//
// What it costs the server thread: an accept, a lookup and a place a
// connection; a choice of the connection that gives way, a pass over the
// kWaiting with a lookup each; each loop pass, one look at the waiting set
// (an epoll set, sv_net: never a look at each connection) and a read of
// those with input; a rebuild of the table (one
// pass, dropping the addresses forgotten and, past three quarters, those
// nearest to it) at most once every kAddresses / 4 new addresses, a
// dropped address counting as one that left nothing unused.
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
// uses its place takes it back), and the most connections it holds. Only
// unused ones stay counted, so the memory can be long: an attacker's
// address counts each connection it wasted for a minute.
constexpr int64_t kLatelyMs = 60000;
constexpr int64_t kLatelyMax = 16;
// What one cut adds to the bucket of its address's cuts (which drains a ms
// a ms), and the most cuts it holds (40 s of drain): the cuts of an
// address cut at most once every kCutMs (24 a minute) never build up
// beyond the burst it started with; those of one cut more often do. The
// first kCutsForgiven of the bucket are forgiven: two connections cut at
// once (a login tried twice on a slow link, a ping and a login) are
// nobody's fault.
constexpr int64_t kCutMs = 2500;
constexpr int64_t kCutsMax = 16;
constexpr int64_t kCutsForgiven = 2;
// The connections of an address still at a client's pace that do not
// count against it when a waiting connection must give way: a player's
// ping and his login, or two players of a household, under way together.
constexpr int64_t kUnderWayFree = 2;
// The connections waiting for their Login Start, all addresses together:
// 7 KB of record each (1.8 MB, allocated with the server record), a
// descriptor each (with the 32 slots, the held back and the lingering
// sockets, some 420: within the 1,024 a process is given by default).
constexpr int kWaiting = 256;
// The most waiting connections one address holds once they have stalled: a
// server-list refresh and the logins of a few players of one household on
// a slow network.
constexpr int kPrePlayPerAddress = 4;
// How long a client takes, at most, from its connect to its Login Start:
// a connection younger than this has not stalled.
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
// connection opened and neither given back nor cut, at most kLatelyMax of
// them; `given`: the uses given back, as `rate`; `used`: kLatelyMs from its
// last use; `cut`: kCutMs for every connection the server cut, at most
// kCutsMax of them.
struct Entry {
  uint64_t key = 0;     // the peer's IPv4 address (first octet most significant) + 1; 0 empty
  int64_t at_ms = 0;    // when the buckets were last brought up to date
  int32_t rate = 0;
  int32_t lately = 0;
  int32_t given = 0;
  int32_t used = 0;
  int32_t cut = 0;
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
// else false: it waits nowhere and is held back (admit_hold).
bool admit_arrival(Admit& admit, uint32_t address, int64_t now);
// A connection from `address` let in by admit_arrival used its place at
// `now` (its status exchange done, or its login answered): what its arrival
// charged, to the rate and to those counted lately, is given back while the
// uses the address was given back stay within kBurst at once and
// kPerSecond a second; either way the address has used a place lately, for
// kLatelyMs. Once a connection.
void admit_used(Admit& admit, uint32_t address, int64_t now);
// A connection from `address` let in by admit_arrival no longer counts
// lately from `now`, nor as a cut: the server closed it unread through no
// doing of its client (it could not watch it), or found it no place (a
// refusal counts toward nothing). Once a connection.
void admit_uncount(Admit& admit, uint32_t address, int64_t now);
// A connection from `address` let in by admit_arrival and waiting in a
// place was closed at `now` for another connection (own_stalled,
// giving_way: sv_net). It counts as a cut from then on (kCutMs) instead of
// lately. Once a connection.
void admit_cut(Admit& admit, uint32_t address, int64_t now);
// Holds back the accepted socket fd (of a connection beyond its
// address's rate) until now + kHoldMs; with kHeldMax already held, the one
// held longest is closed first. The record then owns fd.
void admit_hold(Admit& admit, int32_t fd, int64_t now);
// Closes the sockets held back whose time is up at now. Never waits.
void admit_release(Admit& admit, int64_t now);
// Closes every socket held back (the stop, a record freed).
void admit_free(Admit& admit);
// What counts against the address at `now`: the connections it opened
// lately that still count (neither given back nor cut), in whole
// connections (a lone one that came kLatelyMs ago no longer counts), and
// its cuts beyond kCutsForgiven, in whole cuts (one cut kCutMs ago no
// longer counts); 0 for one forgotten.
int64_t admit_busy(const Admit& admit, uint32_t address, int64_t now);
// True when a connection of the address used its place (admit_used) within
// kLatelyMs of `now`; false for one forgotten.
bool admit_used_lately(const Admit& admit, uint32_t address, int64_t now);

// A record a newcomer may take: in use (closing or not), never joined and
// not logged in, so closing it loses nothing a player holds.
bool pre_play(const sv_state::Session& s);
// True when s is a connection not in play connected longer than
// kClientPaceMs by the clock and in ticks the server ran.
bool stalled(const sv_core::Server& server, const sv_state::Session& s, int64_t now);
// The waiting connection of the address accepted first, when the address
// holds kPrePlayPerAddress stalled ones; -1 when it holds fewer.
int own_stalled(const sv_core::Server& server, uint32_t address, int64_t now);
// The lowest waiting record not in use, or -1.
int free_place(const sv_core::Server& server);
// The waiting connection that gives way to a newcomer from `address`, his
// arrival counted, when no place is free (rule 4 above), among those
// accepted before the connection numbered `pass_first`; -1 when there is
// none.
int giving_way(const sv_core::Server& server, uint32_t address, int64_t now, uint64_t pass_first);

}  // namespace sv_admit
