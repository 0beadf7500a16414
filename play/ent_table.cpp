// The entity table: records, scans in index order, the no-op sinks, the
// default loot rule and the xorshift64 gameplay generator.
#include "play/ent_table.h"

#include <cstdlib>
#include <new>

namespace ent_table {

bool table_new(Table& t, const mc_registry::Registry& registry, int32_t players) {
  t = Table{};
  t.item_cap = static_cast<uint64_t>(kEntities - (players < 0 ? 0 : players > kEntities ? kEntities : players));
  t.records = static_cast<Entity*>(std::calloc(kEntities, sizeof(Entity)));
  for (int32_t i = 0; t.records != nullptr && i < kEntities; ++i) new (&t.records[i]) Entity{};
  t.registry = registry;
  t.item_type = type_of_name(registry, "item");
  t.player_type = type_of_name(registry, "player");
  wire_ops_none(t.sinks);
  t.loot = loot_same_name;
  return t.records != nullptr;
}

void table_free(Table& t) {
  std::free(t.records);
  t.records = nullptr;
  t.live_count = 0;
  t.item_count = 0;
}

void entity_empty(Entity& e) { e = Entity{}; }

int32_t type_of_name(const mc_registry::Registry& r, std::string_view name) {
  if (r.blob == nullptr) return -1;
  for (int32_t i = 0; i < r.entity_count; ++i) {
    size_t len = 0;
    const char* p = mc_registry::reg_entity_name(r, i, len);
    if (std::string_view(p, len) == name) return mc_registry::reg_entity_id(r, i);
  }
  return -1;
}

void nop_spawn(Server&, Session&, const Entity&) {}
void nop_destroy(Server&, Session&, int32_t) {}
void nop_move(Server&, Session&, const Entity&, int32_t, int32_t, int32_t) {}
void nop_slot(Server&, Session&, int32_t, int32_t, int32_t) {}
void nop_collect(Server&, Session&, int32_t, int32_t, int32_t) {}
void nop_player_add(Server&, Session&, const Session&, const Entity&) {}

void wire_ops_none(Sinks& s) {
  s = Sinks{nop_spawn, nop_destroy, nop_spawn,   nop_move,    nop_move,  nop_spawn,
            nop_slot,  nop_spawn,   nop_spawn,   nop_collect, nop_player_add, nop_spawn};
}

int32_t loot_same_name(const mc_registry::Registry& r, int32_t block) {
  if (r.blob == nullptr || block < 0 || block >= r.block_count) return -1;
  size_t len = 0;
  const char* name = mc_registry::reg_block_name(r, block, len);
  return mc_registry::reg_item_by_name(r, std::string_view(name, len));
}

Entity& table_at(Table& t, int32_t index) { return t.records[index]; }

Entity* table_alloc(Table& t) {
  for (int32_t i = 0; t.records != nullptr && i < kEntities; ++i) {
    Entity& e = t.records[i];
    if (e.live) continue;
    entity_empty(e);
    e.live = 1;
    t.live_count += 1;
    return &e;
  }
  return nullptr;
}

Entity* table_alloc_item(Table& t) {
  if (t.item_count >= t.item_cap) return nullptr;
  Entity* e = table_alloc(t);
  if (e == nullptr) return nullptr;
  e->kind = kItem;
  t.item_count += 1;
  return e;
}

void table_release(Table& t, Entity& e) {
  if (e.live) t.live_count -= 1;
  if (e.live && e.kind == kItem) t.item_count -= 1;
  entity_empty(e);
}

Entity* table_oldest_item(Table& t) {
  Entity* oldest = nullptr;
  for (int32_t i = 0; t.records != nullptr && i < kEntities; ++i) {
    Entity& e = t.records[i];
    if (!e.live || e.kind != kItem || e.removed) continue;
    if (oldest == nullptr || e.age > oldest->age) oldest = &e;
  }
  return oldest;
}

Entity* table_find_eid(Table& t, int32_t eid) {
  for (int32_t i = 0; t.records != nullptr && i < kEntities; ++i) {
    if (t.records[i].live && t.records[i].eid == eid) return &t.records[i];
  }
  return nullptr;
}

uint64_t table_count(const Table& t) { return t.live_count; }

uint64_t rng_next(Table& t) {
  uint64_t x = t.rng;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  t.rng = x;
  return x;
}

double rng_unit(Table& t) {
  return static_cast<double>(rng_next(t) >> 11) / 9007199254740992.0;  // 2^53
}

}  // namespace ent_table
