// ent_table: the entity table, 2048 fixed entity records with the entity
// sinks through which entity changes reach clients.
//
// Interim minimal version: an entity table with no entities. The records
// block is allocated as the server record expects (2048 x stride bytes,
// freed by it with std::free), the sinks do nothing and the loot rule drops
// nothing; the play subsystem replaces it.
#pragma once

#include <cstdint>

#include "protocol/mc_registry.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace ent_table {

constexpr uint64_t kEntities = 2048;

struct Entity {
  int32_t kind = 0;  // 0 empty
  int32_t eid = 0;
};

using SinkFn = void (*)(sv_core::Server& server, sv_state::Session& to, const Entity& e);

// The twelve sinks in slot order: spawn, destroy, teleport, rel_move,
// rel_move_look, head, inv_slot, velocity, metadata, collect, player_add,
// player_remove.
struct Sinks {
  SinkFn ops[12] = {};
};

// (block index) -> item id; 0 or less: no drop.
using Loot = int32_t (*)(int32_t block);

struct Table {
  Entity* records = nullptr;  // kEntities records, owned
  uint64_t stride = sizeof(Entity);
  Sinks sinks;
  Loot loot = nullptr;
};

// Builds the table in place: empty records, sinks that do nothing, the
// default loot rule. False when memory runs out.
bool table_new(Table& t, const mc_registry::Registry& registry);
// Releases the records block.
void table_free(Table& t);

}  // namespace ent_table
