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
// a few nanoseconds at most: inflating literal-heavy data about 3 ns per
// byte out, the creative slot's walks over an item's NBT (a list of empty
// compounds, the densest NBT there is) about 4.6 ns per byte. 32 KiB a tick
// (640 KiB a second, a hundred times what a player sends) thus costs at most
// about 0.15 ms of a tick per session, 5 ms for all 32; the 128 KiB burst
// takes a large item or book at once. A lone packet far beyond the burst
// (1 MiB: a login packet, or a play packet the pump skips unread because no
// handler takes one that large) is still paid for, and holds its sender back for under two seconds; one
// that takes longer than kHeldKickTicks to pay back (over about 2.6 MB) ends
// the session if anything follows it meanwhile.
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

struct Intake {
  int64_t level = kBurst;    // bytes the session may still spend; negative while in debt
  int64_t refilled_ms = -1;  // monotonic ms the level was last brought up to date; -1 never
  int64_t held_since = -1;   // server tick the session fell behind (a packet held back); -1 caught up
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
