// Window clicks mark the session; one "window_items" a tick puts the
// client's inventory back to what the server holds, or, when its tags make
// it too costly, one set_slot a slot as the answers' allowance pays. The marks are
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

// Hands an answer to the frame threads: `parts` values texts of packet
// `sem` back to back in v, the k-th ending at ends[k]. False when it was
// not handed over (v is then the caller's, to send inline).
bool hand_over(sv_core::Server& s, sv_state::Session& p, SemId sem, mc_encode::Vals& v, const uint64_t* ends,
               int32_t parts) {
  const int32_t id = sv_send::wire_id(s, sem);
  if (s.framer == nullptr || id < 0) return false;
  const uint8_t* program = s.version.ops.packet_schema(mc_version::kStatePlay, mc_version::kToClient, id);
  const uint64_t job = s.answer_jobs + 1;
  if (!sv_framer::framer_submit_answer(*s.framer, job, p.wire.threshold, id, program, v, ends, parts)) return false;
  s.answer_jobs = job;
  p.answer_job = job;
  p.inv.touched = 0;
  return true;
}

// The session's window answer handed to the frame threads; false when it
// was not (the caller sends it inline).
bool hand_over_window(sv_core::Server& s, sv_state::Session& p) {
  if (s.framer == nullptr) return false;
  mc_encode::Vals v;
  const int32_t state = p.window_state;
  window_vals(p, v);
  const uint64_t end = v.len;
  if (!hand_over(s, p, SemId::play_toClient_window_items, v, &end, 1)) {
    textbuf::buf_free(v);
    p.window_state = state;
    return false;
  }
  p.inv.on_way = 0;
  p.inv.cursor_on_way = 0;
  return true;
}

// The set_slot answers one pass paid for: the slots in the order paid, then
// the empty cursor when `cursor`, and what they cost the allowance.
struct Paid {
  int32_t slots[kInventorySlots];
  int32_t n = 0;
  bool cursor = false;
  int64_t cost = 0;
};
static_assert(kInventorySlots + 1 <= sv_framer::kMaxAnswerParts, "one job carries a pass's answers");

// The paid answers sent here, in order.
void send_paid(sv_core::Server& s, sv_state::Session& p, const Paid& paid) {
  const sv_inventory::Inventory& inv = p.inv;
  for (int32_t k = 0; k < paid.n; ++k) {
    const int32_t slot = paid.slots[k];
    sv_ent_v763::inv_slot(s, p, slot, inv.items[slot], inv.counts[slot], inv.tags[slot]);
  }
  if (paid.cursor) sv_ent_v763::cursor_empty(s, p);
}

// The paid answers handed to the frame threads as one job; false when they
// were not (the caller sends them inline).
bool hand_over_paid(sv_core::Server& s, sv_state::Session& p, const Paid& paid) {
  if (s.framer == nullptr) return false;
  sv_inventory::Inventory& inv = p.inv;
  mc_encode::Vals v;
  uint64_t ends[sv_framer::kMaxAnswerParts];
  int32_t parts = 0;
  uint64_t on_way = 0;
  for (int32_t k = 0; k < paid.n; ++k) {
    const int32_t slot = paid.slots[k];
    sv_ent_v763::inv_slot_vals(v, slot, inv.items[slot], inv.counts[slot], inv.tags[slot]);
    ends[parts++] = v.len;
    on_way |= sv_inventory::bit(slot);
  }
  if (paid.cursor) {
    sv_ent_v763::cursor_vals(v);
    ends[parts++] = v.len;
  }
  if (!hand_over(s, p, SemId::play_toClient_set_slot, v, ends, parts)) {
    textbuf::buf_free(v);
    return false;
  }
  inv.on_way = on_way;
  inv.cursor_on_way = paid.cursor;
  return true;
}

// A finished answer: sent to its session when it is still there (a failed
// one is sent inline instead, as it would have been built here, the slots
// as held now), and the slots changed since it was built are owed.
void take_answer(void* env, const sv_framer::Done& d) {
  sv_core::Server& s = *static_cast<sv_core::Server*>(env);
  for (int32_t i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& p = s.sessions[i];
    if (!p.in_use || p.answer_job != d.key) continue;
    sv_inventory::Inventory& inv = p.inv;
    const uint64_t on_way = inv.on_way;
    const bool cursor = inv.cursor_on_way != 0;
    p.answer_job = 0;
    inv.on_way = 0;
    inv.cursor_on_way = 0;
    inv.owed |= inv.touched;
    inv.touched = 0;
    if (!sv_state::session_live(p)) return;
    if (d.ok && d.threshold == p.wire.threshold) {
      uint64_t from = 0;
      for (int32_t k = 0; k < d.parts; ++k) {
        sv_send::send_payload(p, d.data + from, d.ends[k] - from);
        from = d.ends[k];
      }
    } else if (on_way == 0 && !cursor) {
      send_window(s, p);
    } else {
      Paid paid;
      for (uint64_t left = on_way; left != 0; left &= left - 1) paid.slots[paid.n++] = std::countr_zero(left);
      paid.cursor = cursor;
      send_paid(s, p, paid);
    }
    return;
  }
}

// The window answer, paid from the player's answers' allowance: one "window_items"
// when it costs no more than kWholeAnswerMost (on the frame threads when
// its tags are large and they run, else here), else every slot and the
// cursor owed, answered slot by slot as the allowance pays (answer_slots).
void answer_window(sv_core::Server& s, sv_state::Session& p) {
  const int64_t cost = answer_cost(p);
  if (cost > kWholeAnswerMost) {
    p.window_stale = 0;
    p.inv.owed = (uint64_t{1} << kInventorySlots) - 1;
    p.inv.cursor_owed = 1;
    return;
  }
  if (!sv_intake::intake_charge(p.answers, cost, s.now)) return;
  p.window_stale = 0;
  p.inv.owed = 0;
  p.inv.cursor_owed = 0;
  if (cost > kInlineAnswerBytes && hand_over_window(s, p)) return;
  send_window(s, p);
}

// Pays the owed set_slot answers, each once the allowance pays for it (the
// rest wait for a later pass), in window order from the slot after the
// last one answered, so that slots owed again and again (a click every
// tick) cannot keep a later slot waiting; then the empty cursor when it is
// owed and every owed slot was paid.
void pay_owed(sv_core::Server& s, sv_state::Session& p, Paid& paid) {
  sv_inventory::Inventory& inv = p.inv;
  // The owed slots from answer_next up, then those below it: one look a slot owed.
  const uint64_t from_next = inv.owed & (~uint64_t{0} << inv.answer_next);
  for (uint64_t round : {from_next, inv.owed & ~from_next}) {
    for (; round != 0; round &= round - 1) {
      const int32_t slot = std::countr_zero(round);
      const int64_t cost = slot_cost(p, slot);
      if (!sv_intake::intake_charge(p.answers, cost, s.now)) {
        inv.answer_next = slot;
        return;
      }
      inv.owed &= ~sv_inventory::bit(slot);
      paid.slots[paid.n++] = slot;
      paid.cost += cost;
    }
  }
  inv.answer_next = 0;
  if (inv.cursor_owed && sv_intake::intake_charge(p.answers, kSlotAnswerBytes, s.now)) {
    inv.cursor_owed = 0;
    paid.cursor = true;
    paid.cost += kSlotAnswerBytes;
  }
}

// The owed answers the allowance pays now, in the order paid: one job for the
// frame threads when together they cost more than kInlineAnswerBytes and
// the threads run, else built and sent here.
void answer_slots(sv_core::Server& s, sv_state::Session& p) {
  Paid paid;
  pay_owed(s, p, paid);
  if (paid.n == 0 && !paid.cursor) return;
  if (paid.cost > kInlineAnswerBytes && hand_over_paid(s, p, paid)) return;
  send_paid(s, p, paid);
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
