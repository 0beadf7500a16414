// sv_window: window clicks, creative sets, drops and the join are answered
// with the player's inventory as the server holds it (sv_inventory).
//
// The server takes no click: moving a stack, picking one up on the cursor,
// a click in a window it never opened. Whatever a click asks, the client
// has already shown it done, and it is out of step until it hears
// otherwise. handle_click takes every "window_click" (any window id, any
// mode, in every game mode, its body never read) and only marks the
// session out of step; window_answer_all, run once a tick after the tick's
// packets have been read, sends every live session so marked one
// "window_items" for window 0 and clears the mark (when his answers'
// allowance pays for it, below). So a client that clicks fast costs at
// most one answer a tick however many clicks it sends, and each answer
// shows the inventory after everything the tick's packets did to it (a
// place that used up an item, a creative set). (A creative player's creative screen sends no clicks: it
// sets slots, sv_dig.)
//
// The answer holds the 46 slots of the player's inventory window: 0 the
// crafting result and 1-4 the crafting grid (always empty), 5-8 the
// armour, 9-35 the main inventory, 36-44 the hotbar, 45 the off hand, each
// stack with its item, count and tag as a set_slot packet carries them,
// and the empty cursor. The client takes the answer whole, so it is back
// in step at once.
//
// Creative sets, drops, the swap-hands key and the join owe answers too
// (sv_inventory's `owed`): each slot owed gets one "set_slot" with the slot
// as the server holds it after the tick's packets, in window order; any
// number of sets of one slot in a tick cost one answer. A session owed a
// window answer gets that instead, as it shows every slot.
//
// Its stateId comes from the session's own counter (Session::window_state):
// each window answer carries the next value, counting up from 1 and
// wrapping from kStateIdMask back to 0, so it is never negative and takes
// at most three bytes; set_slot answers carry 0, as pickups' do. The
// client adopts it; the server never compares a click's stateId with it, as
// every click is answered anyway.
//
// Cost and output. An answer carries its slots' tags, up to 41 of
// item_tag::kMaxPayload bytes (1.3 MiB), for a click of a few bytes. So
// each answer is paid for from the player's answers' allowance
// (Session::answers, sv_intake's "Answers": the same rate and burst as
// his intake budget, but an allowance of its own): a window answer by the
// tags it carries plus kAnswerBaseBytes, a set_slot answer by its tag plus
// kSlotAnswerBytes, a tag by its bytes and sv_intake::kNodeBytes for each
// of its entries (the answer's encoding is checked entry by entry),
// whether it came from a packet or from the player's file
// (sv_intake::intake_charge: whole, into debt if need be, whenever the
// allowance is not in debt); an answer the allowance cannot pay now stays
// owed for a later tick. The owed set_slot answers are paid one at a
// time, in window order from where the allowance last stopped them (so a
// slot owed again and again, as by a click every tick, never keeps a
// later one waiting for more than a round), so one tick's charge goes
// into debt by at most one slot's answer (a 32 KiB tag of the densest
// entries costs some 160 KB, 5 ticks of allowance). A window answer that
// costs more than kWholeAnswerMost (the most an allowance holds) is not
// sent whole: every slot and the empty cursor are owed instead and
// answered so, a slot at a time. A player whose inventory holds 41 of the
// densest tags a slot takes (6.7 MB of answers) is shown all of it within
// some 11 s of his join or of a click, 41 tags of 32 KiB of bytes
// (1.3 MB) within some 2 s.
//
// What he sends is never held back by what he is owed: the answers draw
// nothing from the intake budget his packets are charged to (sv_net), so
// a player clicking and setting slots of the largest tags as fast as he
// likes is read every tick his packets fit his own budget, and only his
// own packets can get him disconnected for falling behind
// (sv_intake::kHeldKickTicks). The output bound: what one player is sent
// in answers over any t ticks is at most kBurst + t * kBytesPerTick plus
// one answer (the last charge's debt), that is 640 KiB a second on average
// whatever he sends, and the pace of answers falls as his tags grow; a
// reconnect does not reset it (the allowance a join starts with is what
// his address's last connections left of theirs, sv_intake::ledger_answers).
//
// The server thread's share: no answer whose cost passes kInlineAnswerBytes
// is encoded or compressed here when the frame threads run (sv_framer's
// answer jobs), whether a window answer or set_slot answers (a creative
// set's, a drop's, a click's sent slot by slot, the join's inventory): the
// server thread only copies the tags into the values texts and later writes
// the finished frames, so its work per answer is a copy of its tags (at
// most kWholeAnswerMost, or what one pass pays: kWholeAnswerMost and one
// slot's answer), not an encoding, a check and a compression of them. The
// set_slot answers one pass pays for go as one job when together they cost
// more than kInlineAnswerBytes (their frames written together, in the order
// paid), so the one answer on its way (below) slows them no more than a
// tick: each pass pays what the allowance holds, as without the threads. A
// smaller answer, and every answer of a server without frame threads, is
// built inline (at most kInlineAnswerBytes a window answer or a pass's
// set_slot answers). A player has one answer on its way at most, and while
// it is, nothing else is answered to him: his further clicks and sets stay
// owed until it has been sent. Slots that changed after it was built
// (sv_inventory's `touched`: a pickup, a place, a creative set) are owed a
// set_slot after it, so the client ends with the inventory as held. One the
// threads could not build is built and sent inline when it comes back (the
// slots it carried as now held). A session that left meanwhile gets
// nothing. A session with nothing owed costs a few flag tests. Server
// thread only.
#pragma once

#include <cstdint>

#include "protocol/bytes.h"
#include "protocol/sv_intake.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_window {

constexpr int32_t kInventoryWindow = 0;
constexpr int32_t kInventorySlots = 46;  // window 0: crafting, armour, main, hotbar (ent_inv's 36..44), off hand
constexpr int32_t kStateIdMask = 0x7fff;  // stateIds stay in 0..32767
// What an answer costs beyond its tags: 46 slot headers, ids and counts.
constexpr int64_t kAnswerBaseBytes = 512;
// What a set_slot answer costs beyond its tag.
constexpr int64_t kSlotAnswerBytes = 16;
// An answer (a window answer, or the set_slot answers one pass pays for)
// that costs more is built on the frame threads when they run: an ordinary
// inventory (a few enchanted, named items) stays below.
constexpr int64_t kInlineAnswerBytes = 16384;
// A window answer that costs more is answered a slot at a time.
constexpr int64_t kWholeAnswerMost = sv_intake::kBurst;

// Marks the session's inventory window out of step: the click is not
// taken, and the next window_answer_all answers it. Reads nothing of the
// body; never sends.
void handle_click(sv_core::Server& server, sv_state::Session& session, int32_t id, bytes::Bytes& body);
// Once a tick: first sends the answers the frame threads finished to their
// sessions still live; then, in slot order, to every live session with no
// answer on its way: when marked out of step, "window_items" if its
// answers' allowance pays answer_cost (handed to the frame threads when the cost passes
// kInlineAnswerBytes), or, past kWholeAnswerMost, every slot and the cursor
// owed; then its owed set_slot answers, each as the allowance pays for it
// (those paid together handed to the frame threads as one job when they
// cost more than kInlineAnswerBytes). Each answered mark is cleared.
void window_answer_all(sv_core::Server& server);
// "window_items" for window 0 as described above, with the session's next
// stateId (the counter advances whether or not the packet is written),
// built and sent here; send_vals's result.
bool send_window(sv_core::Server& server, sv_state::Session& session);
// The stateId after `state`: one more, wrapping from kStateIdMask to 0.
int32_t next_state_id(int32_t state);
// What a window answer to the session costs its answers' allowance now.
int64_t answer_cost(const sv_state::Session& session);
// What its owed set_slot answers (and the owed cursor) cost its answers'
// allowance now.
int64_t owed_cost(const sv_state::Session& session);

}  // namespace sv_window
