// Hotbar pickup: merge pass, then fill pass, one report per changed slot.
// A filled slot starts without a tag, as every item on the ground has none.
#include "play/ent_inv.h"

#include "play/item_tag.h"
#include "play/sv_inventory.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace ent_inv {

// Puts picked-up items into the hotbar in two passes over the same slots. inv_add asks stack_size
// first, where 0 means the item cannot be stored. Each change is written to the inventory before
// push_slot is called, because push_slot reads the slot back and reports what it finds.
static_assert(kHotbarWindowSlot == sv_inventory::kHotbarFirst, "pickup fills the inventory's hotbar");

int32_t item_stack_size(const mc_registry::Registry& r, int32_t item) {
  if (r.blob == nullptr || item <= 0 || item >= r.item_count) return 0;
  const int32_t n = mc_registry::reg_item_stack(r, item);
  return n <= 0 ? kDefaultStack : n;
}

int32_t stack_size(const sv_core::Server& server, int32_t item) {
  return item_stack_size(server.entities.registry, item);
}

void push_slot(sv_core::Server& server, sv_state::Session& s, int32_t i) {
  // An index outside the hotbar is ignored, before it can become a slot number.
  if (i < 0 || i >= sv_inventory::kHotbar) return;
  const int32_t slot = sv_inventory::hotbar_slot(i);
  server.entities.sinks.inv_slot(server, s, slot, s.inv.items[slot], s.inv.counts[slot], s.inv.tags[slot]);
}

int32_t inv_add(sv_core::Server& server, sv_state::Session& s, int32_t item, int32_t count) {
  const int32_t max = stack_size(server, item);
  if (count <= 0 || max <= 0) return 0;
  sv_inventory::Inventory& inv = s.inv;
  int32_t remaining = count;
  // With stacks of 64, a slot holding 60 and a count of 10, this pass adds 4 and the next puts 6
  // into an empty slot. With no empty slot the result is 4, and the other 6 are not taken.
  for (int32_t i = 0; i < sv_inventory::kHotbar && remaining > 0; ++i) {
    const int32_t slot = sv_inventory::hotbar_slot(i), have = inv.counts[slot];
    if (inv.items[slot] != item || have <= 0 || have >= max || !item_tag::tag_empty(inv.tags[slot])) continue;
    const int32_t add = max - have < remaining ? max - have : remaining;
    sv_inventory::set_count(inv, slot, have + add);
    remaining -= add;
    push_slot(server, s, i);
  }
  for (int32_t i = 0; i < sv_inventory::kHotbar && remaining > 0; ++i) {
    // A reserved slot keeps its file entry.
    const int32_t slot = sv_inventory::hotbar_slot(i);
    if (sv_inventory::holds(inv, slot) || sv_inventory::is_reserved(inv, slot)) continue;
    const int32_t put = max < remaining ? max : remaining;
    item_tag::Tag none;
    sv_inventory::put(inv, slot, item, put, none);
    remaining -= put;
    push_slot(server, s, i);
  }
  return count - remaining;
}

}  // namespace ent_inv
