// Hotbar pickup: merge pass, then fill pass, one report per changed slot.
// A filled slot starts without a tag, as every item on the ground has none.
#include "play/ent_inv.h"

#include "play/item_tag.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace ent_inv {

int32_t item_stack_size(const mc_registry::Registry& r, int32_t item) {
  if (r.blob == nullptr || item <= 0 || item >= r.item_count) return 0;
  const int32_t n = mc_registry::reg_item_stack(r, item);
  return n <= 0 ? kDefaultStack : n;
}

int32_t stack_size(const sv_core::Server& server, int32_t item) {
  return item_stack_size(server.entities.registry, item);
}

void push_slot(sv_core::Server& server, sv_state::Session& s, int32_t i) {
  if (i < 0 || i >= sv_state::kHotbar) return;
  server.entities.sinks.inv_slot(server, s, kHotbarWindowSlot + i, s.hotbar_items[i],
                                 s.hotbar_counts[i], s.hotbar_tags[i]);
}

void slot_clear(sv_state::Session& s, int32_t i) {
  if (i < 0 || i >= sv_state::kHotbar) return;
  s.hotbar_items[i] = 0;
  s.hotbar_counts[i] = 0;
  item_tag::tag_clear(s.hotbar_tags[i]);
  slot_touched(s, i);
}

void slot_touched(sv_state::Session& s, int32_t i) {
  if (i >= 0 && i < sv_state::kHotbar) s.hotbar_touched = static_cast<uint16_t>(s.hotbar_touched | 1u << i);
}

namespace {

// Slot i is the one a creative move's carried stack left or holds a part
// of it: the stack may come back there.
bool kept_for_carry(const sv_state::Session& s, int32_t i) {
  return s.carry_from == i || (s.carry_slots >> i & 1u) != 0;
}

}  // namespace

int32_t inv_add(sv_core::Server& server, sv_state::Session& s, int32_t item, int32_t count) {
  const int32_t max = stack_size(server, item);
  if (count <= 0 || max <= 0) return 0;
  int32_t remaining = count;
  for (int32_t i = 0; i < sv_state::kHotbar && remaining > 0; ++i) {
    const int32_t have = s.hotbar_counts[i];
    if (s.hotbar_items[i] != item || have <= 0 || have >= max || !item_tag::tag_empty(s.hotbar_tags[i]) ||
        kept_for_carry(s, i))
      continue;
    const int32_t add = max - have < remaining ? max - have : remaining;
    s.hotbar_counts[i] = have + add;
    remaining -= add;
    slot_touched(s, i);
    push_slot(server, s, i);
  }
  for (int32_t i = 0; i < sv_state::kHotbar && remaining > 0; ++i) {
    // A reserved slot keeps its file entry; the slots of a stack a creative
    // move carries wait for it to come back.
    if ((s.hotbar_items[i] > 0 && s.hotbar_counts[i] > 0) || (s.hotbar_reserved >> i & 1u) != 0 ||
        kept_for_carry(s, i))
      continue;
    const int32_t put = max < remaining ? max : remaining;
    item_tag::tag_clear(s.hotbar_tags[i]);
    s.hotbar_items[i] = item;
    s.hotbar_counts[i] = put;
    remaining -= put;
    slot_touched(s, i);
    push_slot(server, s, i);
  }
  return count - remaining;
}

}  // namespace ent_inv
