// The entity table: records, scans in index order over bit sets of the live
// records, the no-op sinks, the default loot rule and the xorshift64
// gameplay generator.
#include "play/ent_table.h"

#include <bit>
#include <cstdlib>
#include <functional>
#include <new>

namespace ent_table {

namespace {

// Word r / 64, bit r % 64: r = 130 sets bit 2 of word 2. There is no range check, so callers must
// keep r inside the set. The same helper fills the live, player and solid sets.
void bit_set(uint64_t* bits, int32_t r) { bits[r >> 6] |= uint64_t{1} << (r & 63); }
void bit_clear(uint64_t* bits, int32_t r) { bits[r >> 6] &= ~(uint64_t{1} << (r & 63)); }

// The first set bit at or after `from`; kEntities when none.
int32_t next_set(const uint64_t* bits, int32_t from) {
  if (from < 0) from = 0;
  // A walk that has just visited record 2047 asks for 2048; without this return, the next line
  // would read word 32, one past the set.
  if (from >= kEntities) return kEntities;
  int32_t w = from >> 6;
  // Drops the bits below `from` in the first word only: from = 70 starts in word 1 and clears its
  // bits 0..5. Later words are taken whole.
  uint64_t word = bits[w] & (~uint64_t{0} << (from & 63));
  while (word == 0) {
    if (++w == kWords) return kEntities;
    word = bits[w];
  }
  return (w << 6) + std::countr_zero(word);
}

// Valid only for a record inside the block, which is why table_release asks in_table first.
int32_t index_of(const Table& t, const Entity& e) { return static_cast<int32_t>(&e - t.records); }

// A record of this table's block (not a copy held elsewhere).
bool in_table(const Table& t, const Entity& e) {
  // std::less orders unrelated pointers too, where the built-in < gives an unspecified result.
  const std::less<const Entity*> before;
  return t.records != nullptr && !before(&e, t.records) && before(&e, t.records + kEntities);
}

// The solid flag through the registry: a search over the blocks' ranges.
bool registry_solid(const mc_registry::Registry& r, int32_t state) {
  const int32_t block = mc_registry::reg_block_of_state(r, state);
  return block >= 0 && (mc_registry::reg_block_flags(r, block) & mc_registry::kFlagSolid) != 0;
}

// One bit per state of the registry, set for the states of solid blocks.
void build_solid(Table& t) {
  const mc_registry::Registry& r = t.registry;
  if (r.blob == nullptr || r.state_count <= 0) return;
  // Rounds up, so 65 states take two words.
  const size_t words = (static_cast<size_t>(r.state_count) + 63) / 64;
  t.solid = static_cast<uint64_t*>(std::calloc(words, sizeof(uint64_t)));
  if (t.solid == nullptr) return;
  t.solid_states = r.state_count;
  for (int32_t b = 0; b < r.block_count; ++b) {
    if ((mc_registry::reg_block_flags(r, b) & mc_registry::kFlagSolid) == 0) continue;
    const int32_t last = mc_registry::reg_block_max_state(r, b);
    // The bounds on s keep bit_set inside the allocated words whatever range the registry reports
    // for a block.
    for (int32_t s = mc_registry::reg_block_min_state(r, b); s >= 0 && s <= last && s < t.solid_states; ++s) {
      bit_set(t.solid, s);
    }
  }
}

}  // namespace

bool table_new(Table& t, const mc_registry::Registry& registry, int32_t players) {
  // Overwrites both owned pointers without freeing them, so a table that still holds blocks must
  // go through table_free first.
  t = Table{};
  // 32 players leave items 2016 records; a negative number leaves all 2048, and anything above
  // 2048 leaves none.
  t.item_cap = static_cast<uint64_t>(kEntities - (players < 0 ? 0 : players > kEntities ? kEntities : players));
  t.records = static_cast<Entity*>(std::calloc(kEntities, sizeof(Entity)));
  // Zeroed memory is not an empty record, since owner must be -1; constructing each one sets it.
  for (int32_t i = 0; t.records != nullptr && i < kEntities; ++i) new (&t.records[i]) Entity{};
  t.registry = registry;
  t.item_type = type_of_name(registry, "item");
  t.player_type = type_of_name(registry, "player");
  // Reads t.registry, so it must follow the copy above.
  build_solid(t);
  wire_ops_none(t.sinks);
  t.loot = loot_same_name;
  return t.records != nullptr;
}

void table_free(Table& t) {
  std::free(t.records);
  t.records = nullptr;
  std::free(t.solid);
  t.solid = nullptr;
  t.solid_states = 0;
  t.live_count = 0;
  t.item_count = 0;
  // With the bits cleared, scans return kEntities at once and never index the null records
  // pointer.
  for (int32_t w = 0; w < kWords; ++w) t.live_bits[w] = t.player_bits[w] = 0;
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
void nop_slot(Server&, Session&, int32_t, int32_t, int32_t, const item_tag::Tag&) {}
void nop_collect(Server&, Session&, int32_t, int32_t, int32_t) {}
void nop_player_add(Server&, Session&, const Session&, const Entity&) {}

void wire_ops_none(Sinks& s) {
  // Initialisation is by position and must follow the member order of Sinks. Several slots share a
  // signature, so two swapped entries would still compile.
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
    // Emptying also resets live, so it has to come before the record is marked live.
    entity_empty(e);
    e.live = 1;
    t.live_count += 1;
    bit_set(t.live_bits, i);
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

Entity* table_alloc_player(Table& t) {
  Entity* e = table_alloc(t);
  if (e == nullptr) return nullptr;
  e->kind = kPlayer;
  bit_set(t.player_bits, index_of(t, *e));
  return e;
}

void table_release(Table& t, Entity& e) {
  // Both counts depend on live and kind, which entity_empty wipes, so they are adjusted first.
  if (e.live) t.live_count -= 1;
  if (e.live && e.kind == kItem) t.item_count -= 1;
  if (in_table(t, e)) {
    bit_clear(t.live_bits, index_of(t, e));
    bit_clear(t.player_bits, index_of(t, e));
  }
  entity_empty(e);
}

Entity* table_oldest_item(Table& t) {
  Entity* oldest = nullptr;
  for (int32_t i = table_next_live(t, 0); i < kEntities; i = table_next_live(t, i + 1)) {
    Entity& e = t.records[i];
    if (!e.live || e.kind != kItem || e.removed) continue;
    // The strict comparison keeps the earlier record on a tie: ages 50, 80, 80 give the second
    // one.
    if (oldest == nullptr || e.age > oldest->age) oldest = &e;
  }
  return oldest;
}

Entity* table_find_eid(Table& t, int32_t eid) {
  for (int32_t i = table_next_live(t, 0); i < kEntities; i = table_next_live(t, i + 1)) {
    if (t.records[i].live && t.records[i].eid == eid) return &t.records[i];
  }
  return nullptr;
}

uint64_t table_count(const Table& t) { return t.live_count; }

int32_t table_next_live(const Table& t, int32_t from) { return next_set(t.live_bits, from); }
int32_t table_next_player(const Table& t, int32_t from) { return next_set(t.player_bits, from); }

bool state_solid(const Table& t, int32_t state) {
  // Null when there was no registry data or no memory for the bits; the answer then comes from a
  // registry search.
  if (t.solid == nullptr) return registry_solid(t.registry, state);
  if (state < 0 || state >= t.solid_states) return false;
  return (t.solid[state >> 6] >> (state & 63) & 1) != 0;
}

uint64_t rng_next(Table& t) {
  // A state of zero would stay zero forever. Each step is reversible, so a nonzero seed never
  // reaches it.
  uint64_t x = t.rng;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  t.rng = x;
  return x;
}

double rng_unit(Table& t) {
  // The shift leaves 53 bits, which a double holds exactly, so the largest result is (2^53 - 1) /
  // 2^53 and 1.0 cannot occur.
  return static_cast<double>(rng_next(t) >> 11) / 9007199254740992.0;  // 2^53
}

}  // namespace ent_table
