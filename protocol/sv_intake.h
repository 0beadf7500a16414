// sv_intake: what one connection's packets may cost the server thread: a
// budget of packet bytes that grows back with time, so that no client can
// spend the tick on inflating or walking what it sends.
//
// Each packet is charged before any work is done for it: the bytes a read
// hands out (its inflated size when compressed, its frame otherwise), or
// only the bytes received for one whose id no handler takes (it is dropped
// unread). The budget grows by kBytesPerTick every 50 ms of monotonic time
// up to kBurst; unused budget does not pile up beyond that. A packet may be
// taken while the budget holds its cost, or, when it costs more than
// kBurst, once the budget is full: the budget then goes into debt by that
// one packet, and everything after it waits until the debt is paid back.
// A packet that is not taken stays unread where it is, to be asked for
// again later.
//
// A session is behind from the first packet held back (intake_hold: for
// want of budget here, or because sv_play's request queue has no room for
// it) until its reader finds nothing more to read (intake_caught_up). One
// that stays behind for kHeldKickTicks of the server's ticks, however many
// packets pass meanwhile, keeps sending more than it is given, and is to be
// disconnected (the reason of the hold picks the text, in sv_net). The
// time behind is counted in ticks the server has run, not in wall time:
// while the whole process is stopped (a paused host, swapping) no client
// can be served, and what arrived meanwhile comes in at once; a stall then
// adds nothing, and a server that skips its backlog (sv_clock) adds only
// the ticks it runs. The byte budget itself grows with monotonic time, so a
// stall fills it up to kBurst at most.
//
// How the figures were chosen: a real client's packets are a few hundred
// bytes (movement, digging, chat) and a few KiB at most (a book page, a
// creative item with a name and enchantments). The work a byte can cause is
// a few nanoseconds at most (inflating literal-heavy data about 3 ns per
// byte out, an answer's bytes copied and compressed), and the walks of an
// item tag are paid by its entries (below). 32 KiB a tick (640 KiB a
// second, a hundred times what a player sends) thus costs at most about
// 0.15 ms of a tick per session, 5 ms for all 32; the 128 KiB burst
// takes a large item or book at once. A lone packet far beyond the burst
// (1 MiB: a login packet, or a play packet the pump skips unread because no
// handler takes one that large) is still paid for, and holds its sender back for under two seconds; one
// that takes longer than kHeldKickTicks to pay back (over about 2.6 MB) ends
// the session if anything follows it meanwhile.
//
// Item tags (NBT) are paid for by their entries as well as by their bytes:
// kNodeBytes for each entry each time a walk passes it. Every byte of the
// densest tag, a list of empty compounds, is an entry, and what the server
// does with a tag for its client walks it entry by entry: each of a
// creative set's two field lookups decodes the whole packet, its tag
// included (charged by the decoder's steps, sv_send::field_view), a hotbar
// set's check walks the tag once more (the entries it passed, whether it
// took or refused the tag), and every answer that carries it (set_slot,
// window_items, the join's hotbar), its encoding checked by the decoder,
// walks it again, whether the tag came from a packet or from the player's
// file. The byte budget alone priced such a tag as if its bytes were text.
// A creative set is charged after its walks ran (intake_spend): they walk a
// packet the budget already let in, and their charge holds back what comes
// after.
//
// kNodeBytes is what the costliest walk of an entry takes at the 4.8 ns a
// byte that 5 ms for 32 sessions allows. Measured through every door that
// walks a tag (bench/tag_shapes_bench: a creative set of a hotbar slot, one
// refused, one of a slot the server does not keep, a window click answered
// on the server thread with nine tags), with 32 KiB tags of each shape the
// walks pass one entry at a time (lists of compounds of one entry, of empty
// int arrays, of empty lists, of lists of one list, of empty strings; a
// compound of byte entries), on 8 cores of 2.1 GHz shared with other work:
// the costliest are lists of compounds of one entry ({"": {}}, 2.5 bytes an
// entry), some 4.5-8.5 ns an entry a decoder walk, 10-16 ns the check and
// 4-8 ns an answer beyond its bytes, the higher figures at a load of 8-12.
// At 4 bytes a walk, 32 sessions spending their whole budget on such tags
// at the costliest door (refused hotbar sets) cost the server thread
// 1.7 ms a tick at a load of 2-4 and up to 2.7 ms (hotbar sets) at a load
// of 8-12; at 2 bytes an entry for the check and the answers only (the
// decoder's walks unpaid), refused sets and sets of a slot not kept cost
// 4.4-7 ms. 30 players so setting one-entry compounds over loopback, kept
// at full budget, leave the whole server 4-5% busy (7-9% before), 3.5%
// setting them into a slot not kept (10-12% before, at 5-6 ms a tick). A
// run of empty compounds, which the walks pass at under 0.1 ns an entry,
// is overcharged.
//
// A player's budget outlives his connection: what a player who left still
// owed is kept (a Ledger, one per server) and a new connection under his
// name starts from it, brought up to date, instead of from a full budget.
// So leaving and coming back, or resetting the connection, buys nothing:
// the work his last connection caused (his hotbar's answers, his tags'
// checks) is paid back before his new one causes more. His join and leave
// are work of his too (the login packet, the join sequence, his view's
// first columns, the others told he came and went): a connection that
// reached the game is charged kJoinBytes when it ends, and a join whose
// player still owes waits, logged in, until the debt is paid (sv_net). A
// player's first join, or one a second after his last connection ended,
// does not wait; one who keeps leaving and coming back joins about once a
// second, whatever he does meanwhile. A kept budget is forgotten once it
// would be full again; the ledger keeps kLedgerSize of them, and when it
// is full a new one takes the place of the one owing least.
//
// A plain record kept in the session; a fresh record (as Session{} makes
// it) holds a full budget from its first use. Server thread only.
#pragma once

#include <cstdint>

#include "server/sv_clock.h"

namespace sv_intake {

constexpr int64_t kBytesPerTick = 32768;  // budget regained per 50 ms of monotonic time
constexpr int64_t kBurst = 131072;        // the most a quiet session holds
constexpr int64_t kTickMs = sv_clock::kTickMs;
constexpr int64_t kHeldKickMs = 4000;  // behind this long while the server keeps up: disconnect
constexpr int64_t kHeldKickTicks = kHeldKickMs / kTickMs;
constexpr int64_t kNodeBytes = 4;  // what one walk of one entry of an item tag costs beyond its bytes
// What a join and its leave cost: a second's budget. The two take the
// server thread some 2 ms on a desktop machine at view distance 2, more as
// the view grows; at the 16 ns a byte the budget may cost, 640 KiB.
constexpr int64_t kJoinBytes = 20 * kBytesPerTick;

struct Intake {
  int64_t level = kBurst;    // bytes the session may still spend; negative while in debt
  int64_t refilled_ms = -1;  // monotonic ms the level was last brought up to date; -1 never
  int64_t held_since = -1;   // server tick the session fell behind (a packet held back); -1 caught up
};

constexpr int kLedgerSize = 64;  // twice the sessions: every player of a full server can leave and rejoin

// Budgets of players who left before they were full again.
struct Ledger {
  struct Entry {
    uint64_t uuid_hi = 0, uuid_lo = 0;  // the player
    Intake intake;                      // his budget when he left
  };
  Entry entries[kLedgerSize];
  int count = 0;
};

// Brings the budget up to `now` (monotonic ms), then charges `cost` (> 0)
// bytes and returns true when the packet may be taken (the budget holds the
// cost, or is full for a packet beyond kBurst); otherwise charges nothing
// and returns false: the caller holds the packet back (intake_hold).
bool intake_take(Intake& in, int64_t cost, int64_t now);
// Work the server does for the session's sake beyond reading a packet (an
// answer built from what the server holds for it): brings the budget up to
// `now`, then, unless it is empty or in debt, charges `cost` (> 0) whole,
// into debt if need be, and returns true; otherwise charges nothing and
// returns false (the caller does the work later). The packets after it wait
// while the debt is paid back, as after a packet beyond kBurst.
bool intake_charge(Intake& in, int64_t cost, int64_t now);
// Work already done for the session's sake (a walk over what its packet
// carried): brings the budget up to `now` and charges `cost` (>= 0) whole,
// into debt if need be, so that what the session sends next waits until
// it is paid back.
void intake_spend(Intake& in, int64_t cost, int64_t now);
// A player's connection ends with this budget: kept when it is not full
// at `now` (his earlier kept one, if any, replaced).
void ledger_keep(Ledger& ledger, uint64_t uuid_hi, uint64_t uuid_lo, Intake in, int64_t now);
// A new connection of the player: its budget `in` becomes his kept one,
// brought up to `now`, when there is one (it is then forgotten); otherwise
// it stays as it is.
void ledger_take(Ledger& ledger, uint64_t uuid_hi, uint64_t uuid_lo, Intake& in, int64_t now);
// Brings the budget up to `now`; true while it is in debt.
bool intake_owing(Intake& in, int64_t now);
// A packet stays unread at the server tick `tick`: the session is behind
// from then on, unless it already was (the first hold's tick is kept).
void intake_hold(Intake& in, int64_t tick);
// The reader found no further packet: the session is no longer behind.
void intake_caught_up(Intake& in);
// A packet has been held back and the session has not caught up since.
bool intake_holding(const Intake& in);
// The session has been behind for kHeldKickTicks or more at the server
// tick `tick`.
bool intake_starved(const Intake& in, int64_t tick);

}  // namespace sv_intake
