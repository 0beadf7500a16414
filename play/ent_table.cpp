// Interim minimal version: an entity table with no entities.
#include "play/ent_table.h"

#include <cstdlib>

namespace ent_table {

namespace {
void nop_sink(sv_core::Server&, sv_state::Session&, const Entity&) {}
int32_t no_drop(int32_t) { return 0; }
}  // namespace

bool table_new(Table& t, const mc_registry::Registry&) {
  t = Table{};
  t.records = static_cast<Entity*>(std::calloc(kEntities, sizeof(Entity)));
  if (t.records == nullptr) return false;
  for (auto& op : t.sinks.ops) op = nop_sink;
  t.loot = no_drop;
  return true;
}

void table_free(Table& t) {
  std::free(t.records);
  t.records = nullptr;
}

}  // namespace ent_table
