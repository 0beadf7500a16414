// ent_inv: the player's nine hotbar slots (window slots 36-44 of his
// inventory, sv_inventory) as pickup fills them. Items merge into slots
// holding the same item without a tag below its stack size first (items on
// the ground carry no tag, and a stack only grows by items equal to it),
// then fill empty slots, lowest slot first, never a reserved one (its
// player-file entry holds an item the slot cannot hold); the rest of the
// inventory is never filled by pickup. Each changed slot is reported to the
// player through the inv_slot sink as window slot 36 + i, with the slot's
// tag, and noted as touched (sv_inventory). Stack sizes come from the
// registry's item table (0 or less counts as 64); an item id outside that
// table is never looked up and is taken by no slot. Server thread only.
#pragma once

#include <cstdint>

#include "protocol/mc_registry.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace ent_inv {

constexpr int32_t kHotbarWindowSlot = 36;
constexpr int32_t kDefaultStack = 64;

// Puts up to `count` items of `item` into the session's hotbar; returns how
// many were taken (0 for count <= 0 or an id outside the item table).
int32_t inv_add(sv_core::Server& server, sv_state::Session& s, int32_t item, int32_t count);
// Reports hotbar slot i (0..8) as it is now, tag included.
void push_slot(sv_core::Server& server, sv_state::Session& s, int32_t i);
// The stack size of an item; 0 for an id of 0 or less or outside the
// registry's item table (such an id is never put into a slot).
int32_t stack_size(const sv_core::Server& server, int32_t item);
// The same, in a registry view (stack_size reads the entity table's).
int32_t item_stack_size(const mc_registry::Registry& registry, int32_t item);

}  // namespace ent_inv
