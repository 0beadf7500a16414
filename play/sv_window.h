// sv_window: window clicks are answered with the player's inventory as the
// server holds it.
//
// The server models no window but the hotbar, so it takes no click: moving
// a stack, picking one up on the cursor, a click in a window it never
// opened. Whatever a click asks, the client has already shown it done, and
// it is out of step until it hears otherwise. handle_click takes every
// "window_click" (any window id, any mode, in every game mode, its body
// never read) and only marks the session out of step; window_answer_all,
// run once a tick after the tick's packets have been read, sends every
// live session so marked one "window_items" for window 0 and clears the
// mark (when his budget pays for it, below). So a client that clicks fast
// costs at most one answer a tick however many clicks it sends, and each answer shows the hotbar after everything the
// tick's packets did to it (a place that used up an item, a creative fill).
//
// The answer holds the 46 slots of the player's inventory window: 0 the
// crafting result, 1-4 the crafting grid, 5-8 the armour, 9-35 the main
// inventory, 36-44 hotbar slots 0-8 with each stack's item, count and tag
// as a set_slot packet carries them, 45 the off hand. Every slot but the
// hotbar, and the cursor, is empty: what a player file holds beyond the
// hotbar stays in the file and is never shown. The client takes the answer
// whole, so it is back in step at once.
//
// Its stateId comes from the session's own counter (Session::window_state):
// each answer carries the next value, counting up from 1 and wrapping from
// kStateIdMask back to 0, so it is never negative and takes at most three
// bytes. The client adopts it; the server never compares a click's stateId
// with it, as every click is answered anyway.
//
// Cost: an answer encodes and compresses its hotbar's tags, up to nine of
// item_tag::kMaxPayload bytes (288 KiB), for a click of a few bytes. So
// each answer is paid for from the player's intake budget (sv_intake), the
// one his own packets draw on, by the tag bytes it carries plus
// kAnswerBaseBytes (sv_intake::intake_charge: whole, into debt if need
// be, whenever the budget is not in debt): an answer the budget cannot pay
// now stays marked for a later tick. A player whose
// hotbar holds a few KiB of tags is answered every tick he clicks; one who
// clicks every tick with nine of the largest tags gets an answer about
// every ninth tick, and costs the server no more than his packets may. A
// session with nothing marked costs one flag test. Server thread only.
#pragma once

#include <cstdint>

#include "protocol/bytes.h"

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

// Marks the session's inventory window out of step: the click is not
// taken, and the next window_answer_all answers it. Reads nothing of the
// body; never sends.
void handle_click(sv_core::Server& server, sv_state::Session& session, int32_t id, bytes::Bytes& body);
// Sends "window_items" (send_window) to every live session marked out of
// step whose intake budget pays answer_cost, in slot order, and clears
// each answered one's mark.
void window_answer_all(sv_core::Server& server);
// "window_items" for window 0 as described above, with the session's next
// stateId (the counter advances whether or not the packet is written);
// send_vals's result.
bool send_window(sv_core::Server& server, sv_state::Session& session);
// The stateId after `state`: one more, wrapping from kStateIdMask to 0.
int32_t next_state_id(int32_t state);
// What an answer to the session costs its intake budget now.
int64_t answer_cost(const sv_state::Session& session);

}  // namespace sv_window
