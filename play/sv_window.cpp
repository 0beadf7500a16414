// Window clicks mark the session; one "window_items" a tick puts the
// client's inventory back to what the server holds, or, when its tags make
// it too costly, one set_slot a slot as the budget pays. The marks are
// flags, not queues, so any number of clicks or sets costs one answer.
#include "play/sv_window.h"

#include <bit>
#include <cstdio>

#include "play/sv_inventory.h"
#include "play/sv_ent_v763.h"
#include "play/sv_fx_v763.h"
#include "play/item_tag.h"
#include "protocol/mc_encode.h"
#include "protocol/sv_intake.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "world/sv_framer.h"

namespace sv_window {

namespace {

using mc_version::SemId;

static_assert(sv_state::kSessions <= sv_framer::kMaxAnswers, "every player may have an answer on its way");

static_assert(kInventorySlots == 46, "the items count below is written out");
static_assert(kInventorySlots == sv_inventory::kSlots, "the answers show the inventory's window");
constexpr std::string_view kItemsCount = "#46";

// "items[i]": the prefix of one window slot's fields.
std::string_view item_key(char (&buf)[16], int32_t slot) {
  const int n = std::snprintf(buf, sizeof buf, "items[%d]", static_cast<int>(slot));
  return std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// What carrying a tag in an answer costs: its bytes and its entries.
int64_t tag_cost(const item_tag::Tag& t) {
  uint64_t len = 0;
  item_tag::tag_wire(t, len);
  return static_cast<int64_t>(len) + sv_intake::kNodeBytes * static_cast<int64_t>(item_tag::tag_nodes(t));
}

}  // namespace

int64_t answer_cost(const sv_state::Session& p) {
  int64_t cost = kAnswerBaseBytes;
  for (int32_t slot = 0; slot < kInventorySlots; ++slot) cost += tag_cost(p.inv.tags[slot]);
  return cost;
}

int64_t slot_cost(const sv_state::Session& p, int32_t slot) { return kSlotAnswerBytes + tag_cost(p.inv.tags[slot]); }

int64_t owed_cost(const sv_state::Session& p) {
  int64_t cost = p.inv.cursor_owed ? kSlotAnswerBytes : 0;
  for (int32_t slot = 0; slot < kInventorySlots; ++slot) {
    if ((p.inv.owed & sv_inventory::bit(slot)) != 0) cost += slot_cost(p, slot);
  }
  return cost;
}

int32_t next_state_id(int32_t state) { return (state + 1) & kStateIdMask; }

void handle_click(sv_core::Server&, sv_state::Session& p, int32_t, bytes::Bytes&) { p.window_stale = 1; }

namespace {

// The values of "window_items" for window 0 as described in the header,
// with the session's next stateId.
void window_vals(sv_state::Session& p, mc_encode::Vals& v) {
  p.window_state = next_state_id(p.window_state);
  mc_encode::vals_i64(v, "windowId", kInventoryWindow);
  mc_encode::vals_i64(v, "stateId", p.window_state);
  mc_encode::vals_raw(v, "items", kItemsCount);
  char key[16];
  for (int32_t slot = 0; slot < kInventorySlots; ++slot)
    sv_ent_v763::put_slot(v, item_key(key, slot), p.inv.items[slot], p.inv.counts[slot], &p.inv.tags[slot]);
  sv_ent_v763::put_slot(v, "carriedItem", 0, 0);
}

// Hands the session's window answer to the frame threads; false when it
// was not handed over (the caller sends it inline).
bool hand_over(sv_core::Server& s, sv_state::Session& p) {
  if (s.framer == nullptr) return false;
  const int32_t id = sv_send::wire_id(s, SemId::play_toClient_window_items);
  if (id < 0) return false;
  const uint8_t* program = s.version.ops.packet_schema(mc_version::kStatePlay, mc_version::kToClient, id);
  mc_encode::Vals v;
  const int32_t state = p.window_state;
  window_vals(p, v);
  const uint64_t job = s.answer_jobs + 1;
  if (!sv_framer::framer_submit_answer(*s.framer, job, p.wire.threshold, id, program, v)) {
    textbuf::buf_free(v);
    p.window_state = state;
    return false;
  }
  s.answer_jobs = job;
  p.answer_job = job;
  p.inv.touched = 0;
  return true;
}

// A finished answer: sent to its session when it is still there (a failed
// one is sent inline instead, whole or closing the session as any send
// does), and the slots changed since it was built are owed.
void take_answer(void* env, const sv_framer::Done& d) {
  sv_core::Server& s = *static_cast<sv_core::Server*>(env);
  for (int32_t i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& p = s.sessions[i];
    if (!p.in_use || p.answer_job != d.key) continue;
    p.answer_job = 0;
    p.inv.owed |= p.inv.touched;
    p.inv.touched = 0;
    if (!sv_state::session_live(p)) return;
    if (d.ok && d.threshold == p.wire.threshold) {
      sv_send::send_payload(p, d.data, d.len);
    } else {
      send_window(s, p);
    }
    return;
  }
}

// The window answer, paid from the player's budget: one "window_items"
// when it costs no more than kWholeAnswerMost (on the frame threads when
// its tags are large and they run, else here), else every slot and the
// cursor owed, answered slot by slot as the budget pays (answer_slots).
void answer_window(sv_core::Server& s, sv_state::Session& p) {
  const int64_t cost = answer_cost(p);
  if (cost > kWholeAnswerMost) {
    p.window_stale = 0;
    p.inv.owed = (uint64_t{1} << kInventorySlots) - 1;
    p.inv.cursor_owed = 1;
    return;
  }
  if (!sv_intake::intake_charge(p.intake, cost, s.now)) return;
  p.window_stale = 0;
  p.inv.owed = 0;
  p.inv.cursor_owed = 0;
  if (cost > kInlineAnswerBytes && hand_over(s, p)) return;
  send_window(s, p);
}

// The owed set_slot answers, each sent once the budget pays for it (the
// rest wait for a later tick), in window order from the slot after the
// last one answered, so that slots owed again and again (a click every
// tick) cannot keep a later slot waiting; then the empty cursor when it is
// owed.
void answer_slots(sv_core::Server& s, sv_state::Session& p) {
  sv_inventory::Inventory& inv = p.inv;
  // The owed slots from answer_next up, then those below it: one look a slot owed.
  const uint64_t from_next = inv.owed & (~uint64_t{0} << inv.answer_next);
  for (uint64_t round : {from_next, inv.owed & ~from_next}) {
    for (; round != 0; round &= round - 1) {
      const int32_t slot = std::countr_zero(round);
      if (!sv_intake::intake_charge(p.intake, slot_cost(p, slot), s.now)) {
        inv.answer_next = slot;
        return;
      }
      inv.owed &= ~sv_inventory::bit(slot);
      sv_ent_v763::inv_slot(s, p, slot, inv.items[slot], inv.counts[slot], inv.tags[slot]);
    }
  }
  inv.answer_next = 0;
  if (inv.cursor_owed && sv_intake::intake_charge(p.intake, kSlotAnswerBytes, s.now)) {
    inv.cursor_owed = 0;
    sv_ent_v763::cursor_empty(s, p);
  }
}


}  // namespace

bool send_window(sv_core::Server& s, sv_state::Session& p) {
  mc_encode::Vals v;
  window_vals(p, v);
  return sv_fx_v763::send_play(s, p, SemId::play_toClient_window_items, v);
}

void window_answer_all(sv_core::Server& s) {
  if (s.framer != nullptr) sv_framer::framer_collect_answers(*s.framer, take_answer, &s);
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& p = s.sessions[i];
    // While an answer is on its way, everything after it waits for it.
    if (!sv_state::session_live(p) || p.answer_job != 0) continue;
    if (p.window_stale) answer_window(s, p);
    if (!p.window_stale && p.answer_job == 0 && (p.inv.owed != 0 || p.inv.cursor_owed)) answer_slots(s, p);
  }
}

}  // namespace sv_window
