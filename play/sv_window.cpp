// Window clicks mark the session; one "window_items" a tick puts the
// client's inventory back to the hotbar the server holds. The mark is a
// flag, not a queue, so any number of clicks costs one answer.
#include "play/sv_window.h"

#include <cstdio>

#include "play/ent_inv.h"
#include "play/sv_ent_v763.h"
#include "play/sv_fx_v763.h"
#include "play/item_tag.h"
#include "protocol/mc_encode.h"
#include "protocol/sv_intake.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace sv_window {

namespace {

using mc_version::SemId;

static_assert(kInventorySlots == 46, "the items count below is written out");
constexpr std::string_view kItemsCount = "#46";

// "items[i]": the prefix of one window slot's fields.
std::string_view item_key(char (&buf)[16], int32_t slot) {
  const int n = std::snprintf(buf, sizeof buf, "items[%d]", static_cast<int>(slot));
  return std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

int64_t answer_cost(const sv_state::Session& p) {
  int64_t cost = kAnswerBaseBytes;
  for (int32_t i = 0; i < sv_state::kHotbar; ++i) {
    uint64_t len = 0;
    item_tag::tag_wire(p.hotbar_tags[i], len);
    cost += static_cast<int64_t>(len);
  }
  return cost;
}

int32_t next_state_id(int32_t state) { return (state + 1) & kStateIdMask; }

void handle_click(sv_core::Server&, sv_state::Session& p, int32_t, bytes::Bytes&) { p.window_stale = 1; }

bool send_window(sv_core::Server& s, sv_state::Session& p) {
  p.window_state = next_state_id(p.window_state);
  mc_encode::Vals v;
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
  return sv_fx_v763::send_play(s, p, SemId::play_toClient_window_items, v);
}

void window_answer_all(sv_core::Server& s) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& p = s.sessions[i];
    if (!p.window_stale || !sv_state::session_live(p)) continue;
    // Paid from the budget the player's own packets draw on; without room
    // the mark stays for a later tick.
    if (!sv_intake::intake_charge(p.intake, answer_cost(p), s.now)) continue;
    p.window_stale = 0;
    send_window(s, p);
  }
}

}  // namespace sv_window
