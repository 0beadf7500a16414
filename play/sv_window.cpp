// Window clicks mark the session; one "window_items" a tick puts the
// client's inventory back to the hotbar the server holds. The mark is a
// flag, not a queue, so any number of clicks costs one answer.
#include "play/sv_window.h"

#include <bit>
#include <cstdio>

#include "play/ent_inv.h"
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
static_assert(kInventorySlots == sv_state::kWindowSlots, "the creative sets' window is this one");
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
  for (int32_t i = 0; i < sv_state::kHotbar; ++i) cost += tag_cost(p.hotbar_tags[i]);
  return cost;
}

int64_t owed_cost(const sv_state::Session& p) {
  int64_t cost = 0;
  for (int32_t i = 0; i < sv_state::kHotbar; ++i) {
    if ((p.hotbar_owed >> i & 1u) != 0) cost += kSlotAnswerBytes + tag_cost(p.hotbar_tags[i]);
  }
  return cost + kSlotAnswerBytes * std::popcount(p.empty_owed);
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
  for (int32_t slot = 0; slot < kInventorySlots; ++slot) {
    const int32_t i = slot - ent_inv::kHotbarWindowSlot;
    if (i >= 0 && i < sv_state::kHotbar) {
      sv_ent_v763::put_slot(v, item_key(key, slot), p.hotbar_items[i], p.hotbar_counts[i], &p.hotbar_tags[i]);
    } else {
      sv_ent_v763::put_slot(v, item_key(key, slot), 0, 0);
    }
  }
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
  p.hotbar_touched = 0;
  return true;
}

// A finished answer: sent to its session when it is still there (a failed
// one is sent inline instead, whole or closing the session as any send
// does), and the hotbar slots changed since it was built are owed.
void take_answer(void* env, const sv_framer::Done& d) {
  sv_core::Server& s = *static_cast<sv_core::Server*>(env);
  for (int32_t i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& p = s.sessions[i];
    if (!p.in_use || p.answer_job != d.key) continue;
    p.answer_job = 0;
    p.hotbar_owed = static_cast<uint16_t>(p.hotbar_owed | p.hotbar_touched);
    p.hotbar_touched = 0;
    if (!sv_state::session_live(p)) return;
    if (d.ok && d.threshold == p.wire.threshold) {
      sv_send::send_payload(p, d.data, d.len);
    } else {
      send_window(s, p);
    }
    return;
  }
}

// The window answer, paid from the player's budget: on the frame threads
// when its tags are large and they run, else here. It shows every slot, so
// no set_slot is owed after it.
void answer_window(sv_core::Server& s, sv_state::Session& p) {
  const int64_t cost = answer_cost(p);
  if (!sv_intake::intake_charge(p.intake, cost, s.now)) return;
  p.window_stale = 0;
  p.hotbar_owed = 0;
  p.empty_owed = 0;
  if (cost > kInlineAnswerBytes && hand_over(s, p)) return;
  send_window(s, p);
}

// The owed set_slot answers, all at once when the budget pays for them.
void answer_slots(sv_core::Server& s, sv_state::Session& p) {
  if (!sv_intake::intake_charge(p.intake, owed_cost(p), s.now)) return;
  const item_tag::Tag none;
  for (int32_t slot = 0; slot < kInventorySlots; ++slot) {
    const int32_t i = slot - ent_inv::kHotbarWindowSlot;
    if (i >= 0 && i < sv_state::kHotbar) {
      if ((p.hotbar_owed >> i & 1u) != 0)
        sv_ent_v763::inv_slot(s, p, slot, p.hotbar_items[i], p.hotbar_counts[i], p.hotbar_tags[i]);
    } else if ((p.empty_owed >> slot & 1u) != 0) {
      sv_ent_v763::inv_slot(s, p, slot, 0, 0, none);
    }
  }
  p.hotbar_owed = 0;
  p.empty_owed = 0;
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
    if (p.window_stale) {
      answer_window(s, p);
    } else if (p.hotbar_owed != 0 || p.empty_owed != 0) {
      answer_slots(s, p);
    }
  }
}

}  // namespace sv_window
