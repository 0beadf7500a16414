// sv_intake: what one connection's packets may cost the server thread: a
// budget of packet bytes that grows back with time, so that no client can
// spend the tick on inflating or walking what it sends; and, a second
// record of the same kind, what the server's answers to him may cost
// (below, "Answers").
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
// handler takes one that large) is still paid for, and holds its sender
// back for under two seconds; one that takes longer than kHeldKickTicks to
// pay back (over about 2.6 MB) ends the session if anything follows it
// meanwhile.
//
// Item tags (NBT) are paid for by their entries as well as by their bytes:
// kNodeBytes for each entry each time a walk passes it. Every byte of the
// densest tag, a list of empty compounds, is an entry, and what the server
// does with a tag for its client walks it entry by entry: each of a
// creative set's two field lookups decodes the whole packet, its tag
// included (charged by the decoder's steps, sv_send::field_view), the
// set's check walks the tag once more (the entries it passed, whether it
// took or refused the tag), and every answer that carries it (set_slot,
// window_items, the join's inventory), its encoding checked by the decoder,
// walks it again, whether the tag came from a packet or from the player's
// file. The byte budget alone priced such a tag as if its bytes were text.
// A creative set is charged after its walks ran (intake_spend): they walk a
// packet the budget already let in, and their charge holds back what comes
// after.
//
// Answers. What the server owes a player of its own choosing (his
// inventory shown again after a click, a creative set, a drop, the join:
// sv_window) is paid from an allowance of its own, a second Intake of the
// same rate and burst (Session::answers, charged with intake_charge),
// never from the budget his packets draw on: the answers owed to a player
// never hold back, nor count against, what he sends, and the kick
// (kHeldKickTicks) judges only his own packets. Only the allowance's level
// is used (it is never held nor joined). The ledger (below) keeps it
// across a reconnect too, without ever making a join wait: what a
// connection's answers left it lacking of full is kept for its address
// beside its debt, summed with what the address's other ended connections
// left, down to -kDebtMax, and every join from the address starts its
// answers' allowance there, grown back since, never above kBurst
// (ledger_answers). A rejoin owes the whole inventory again; so a player
// who comes back at once is shown it at the pace his last connection's
// answers had left, as if he had never left, and leaving and coming back
// buys no answer for free; one whose answers were paid half a second
// before he comes back (kBurst and one slot's answer grow back within it)
// starts with a full allowance: honest play owes nothing for it.
//
// kNodeBytes is what the costliest walk of an entry takes at the 4.8 ns a
// byte that 5 ms for 32 sessions allows. Measured through every door that
// walks a tag (bench/tag_shapes_bench: a creative set of a hotbar slot, one
// refused, one of a main inventory slot (which the server then did not
// keep), a window click answered on the server thread with nine tags), with 32 KiB tags of each shape the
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
// decoder's walks unpaid), refused sets and sets of a main slot cost
// 4.4-7 ms. 30 players so setting one-entry compounds over loopback, kept
// at full budget, leave the whole server 4-5% busy (7-9% before), 3.5%
// setting them into a main slot (10-12% before, at 5-6 ms a tick). A
// run of empty compounds, which the walks pass at under 0.1 ns an entry,
// is overcharged.
//
// A budget outlives its connection, kept on the peer's address (its IPv4
// address, which a client cannot change at will as he can the name he
// types): what a connection leaves owing when it ends is kept (a Ledger,
// one per server), and a join from that address waits, logged in, until
// that debt is paid back (sv_net). So leaving and coming back, resetting
// the connection or logging in under another name buys nothing: the work
// the address's last connections caused (their packets, their inventories'
// answers, their tags' checks) is paid back before another of its joins.
// A join and its leave are work too (the login packet, the join sequence,
// the view's first columns, the others told he came and went): kJoinBytes,
// a second's budget beyond the burst (1.2 s in all). The rule: what a connection leaves owing is only what
// its work cost beyond what its budget regained while it was connected. So
// the join and leave are charged when it ends, less the budget it left
// unused in the game (what grew back past a full budget from its join on:
// Intake::unused); a player who stayed 1.2 s or more without spending his
// whole budget owes nothing for them, one who leaves at once owes a whole
// second beyond his burst (his address's next join waits a second after
// his, never less), one who spent his budget all along owes all of it
// besides what his packets left owing. One that never joined (closed
// while it waited, logged in, for its join, or before its login) leaves
// only what its packets cost. No honest join is slowed by this: the charge
// falls on a leave, and only on one that comes within 1.2 s of its join.
// A connection that ends while its address still owes adds to it: both are
// brought up to date and what each lacks of a full budget is summed, down
// to -kDebtMax at most. The debt stays with the address until it is paid:
// every join from it waits for the debt it finds at its login, not only
// the first, so connections of one address that end together and come
// back together wait together, no longer than one would, and none joins on
// a budget the others left owing. A first join, or one a second after the
// address's last connection ended, does not wait; a player who keeps
// leaving and coming back joins about once a second, whatever he does
// meanwhile (the time he waits for his address's debt is no time in the
// game: it pays the debt, not his next join); friends behind one address
// (a household behind one router) who played a while come and go without
// waiting, together or one after another.
//
// How many addresses: a kept budget is forgotten once it (and the
// answers' allowance kept beside it) would be full again. An address owes (is in debt) only after a connection of its that
// was in the game ended, for at most kDebtMax of growth plus a burst's
// (5.2 s); a join left at once owes 1 s. Joins whose players leave at
// once take the server thread some 0.1 ms each (2,700 a second kept it a
// third busy), so at the very most about 8,000 a second, from as many
// addresses, owe at some 8,000 addresses at once; the longer debts take
// megabytes sent for each, a few hundred a second over a fast link. The
// ledger keeps kLedgerSize (65,536) addresses, several times either, in
// 4 MiB (131,072 entries of 32 bytes, allocated at the first debt), so
// each address keeps its debt and joins about once a second however many
// addresses cycle. Should it fill up all the same, the entries paid back
// are dropped and, past three quarters of it, those owing least (the
// nearest to paid): one pass over the table, at most once every
// kLedgerSize / 4 new addresses.
//
// kDebtMax, 5 s of budget, bounds every such wait, well within the 15 s a
// connection has to join (which start again when its wait ends, sv_net).
// It is more than the work one connection can cause beyond what its
// budget grows back (its last burst; a packet up to the largest a handler
// takes with its tag's walks charged into debt, some 0.85 MB; what the
// last read of its leave takes whatever the budget, kLeaveDebt and one
// more such packet; its join and leave: under 3 MB in all), so what a
// lone connection's work left owing is kept whole (only a charge beyond
// work, a large packet skipped unread, is cut to it); the connections of
// one address that end together owe no more than it, and, waiting for it
// together, none of them gets more per wait than one connection's budget
// pays for in that time. The answers' allowance is kept to the same bound
// (it goes into debt by one slot's answer at most, sv_window).
//
// A plain record kept in the session; a fresh record (as Session{} makes
// it) holds a full budget from its first use. Server thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "server/sv_clock.h"

namespace sv_intake {

constexpr int64_t kBytesPerTick = 32768;  // budget regained per 50 ms of monotonic time
constexpr int64_t kBurst = 131072;        // the most a quiet session holds
constexpr int64_t kTickMs = sv_clock::kTickMs;
constexpr int64_t kHeldKickMs = 4000;  // behind this long while the server keeps up: disconnect
constexpr int64_t kHeldKickTicks = kHeldKickMs / kTickMs;
constexpr int64_t kNodeBytes = 4;  // what one walk of one entry of an item tag costs beyond its bytes
// What a join and its leave cost: a second's budget beyond the burst a
// connection starts with, so that a join left at once owes a whole second
// and an address joins at most once a second. The two take the server
// thread some 2 ms on a desktop machine at view distance 2, more as the
// view grows; at the 16 ns a byte the budget may cost, 640 KiB.
constexpr int64_t kJoinBytes = kBurst + 20 * kBytesPerTick;

struct Intake {
  int64_t level = kBurst;    // bytes the session may still spend; negative while in debt
  int64_t refilled_ms = -1;  // monotonic ms the level was last brought up to date; -1 never
  int64_t held_since = -1;   // server tick the session fell behind (a packet held back); -1 caught up
  // Budget grown back past full since the join (left unused in the game),
  // up to kJoinBytes: what pays his join and leave; -1 before the join.
  int64_t unused = -1;
};

// The addresses the ledger keeps at once (see "How many addresses" above).
constexpr int kLedgerSize = 65536;
// The most an address may owe: 5 s of budget (above).
constexpr int64_t kDebtMax = 100 * kBytesPerTick;
// What the last read of a leave (sv_net) may charge beyond what the budget
// holds, whatever it holds, before the packet that reaches it (taken too):
// 16 ticks of budget, some 5 ms of the server thread at the 4.8 ns a byte
// above, and a dozen sets of the largest tags of bytes a slot takes.
constexpr int64_t kLeaveDebt = 16 * kBytesPerTick;

// Budgets that addresses' connections left short of full: an open-addressed
// table of 2 * kLedgerSize entries of 32 bytes (linear probing), allocated
// at the first keep. Entries are never removed one by one; the table is
// rebuilt when it holds kLedgerSize.
struct Ledger {
  struct Entry {
    uint64_t key = 0;          // the peer's IPv4 address (first octet most significant) + 1; 0 empty
    int64_t level = 0;         // what its connections left, summed (an Intake's level)
    int64_t answers = 0;       // what their answers' allowances left, summed the same way
    int64_t refilled_ms = -1;  // when both levels were brought up to date
  };
  std::vector<Entry> table;
  int count = 0;  // entries in use, those paid back since included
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
// The session joins at `now`: from then on the budget it leaves unused
// (grown back past full) pays its join and leave, up to kJoinBytes.
void intake_joined(Intake& in, int64_t now);
// The session that joined leaves at `now`: its budget is charged its join
// and leave, kJoinBytes, less the budget it left unused since the join
// (intake_joined; none when that was never said), into debt if need be.
// Only for a session that joined.
void intake_left(Intake& in, int64_t now);
// A connection from `address` ends with the budget `in` and the answers'
// allowance `answers` (a full one when left out): what each lacks of full
// at `now` is added to what the address already lacks of it (its kept
// levels brought up to `now`), each down to -kDebtMax; nothing is kept
// when both sums leave the address full.
void ledger_keep(Ledger& ledger, uint32_t address, Intake in, int64_t now, Intake answers = Intake{});
// The monotonic ms from which the address owes nothing (its kept budget,
// grown back, is out of debt); `now` when it owes nothing at `now`. What
// is kept of the answers' allowance never delays it.
int64_t ledger_paid_ms(const Ledger& ledger, uint32_t address, int64_t now);
// The answers' allowance a join from `address` starts with at `now`: what
// the address's ended connections left of theirs, grown back since (at
// most kBurst); a full one when nothing is kept.
Intake ledger_answers(const Ledger& ledger, uint32_t address, int64_t now);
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
