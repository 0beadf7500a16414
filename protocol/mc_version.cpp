/*
 * Builds version records and reads the entry tables of a schema blob with range checks.
 * version_build starts from the defaults of version_empty and lays one version's constants over
 * them. The checks answer 0 for a bad table or entry.
 */
#include "protocol/mc_version.h"

namespace mc_version {

namespace {

constexpr int32_t kStates = 5;
constexpr int32_t kDirections = 2;

// Table key of (state, direction), -1 when either is out of range.
int32_t table_key(int32_t state, int32_t direction) {
  // Both parts are checked before they are combined, since state 0 with direction 2 would
  // otherwise alias state 1, direction 0. Play to client is 3 * 2 + 1 = 7.
  if (state < 0 || state >= kStates || direction < 0 || direction >= kDirections) return -1;
  return state * kDirections + direction;
}

}  // namespace

int32_t no_limit(int32_t, int32_t) { return 0; }

const char* no_name(int32_t, int32_t, int32_t) { return nullptr; }

namespace {
const uint8_t* no_schema(int32_t state, int32_t direction, int32_t id) {
  return reinterpret_cast<const uint8_t*>(no_name(state, direction, id));
}
}  // namespace

mc_registry::Registry& no_registry(mc_registry::Registry& out) {
  out = mc_registry::registry_open(nullptr);
  return out;
}

Version& version_empty(Version& out) {
  Version v{};
  v.protocol = 0;
  v.flags = 0;
  v.generation = 0;
  v.name = {};
  // 0 is a possible wire id, so absence needs a negative mark.
  for (int32_t& id : v.wire_ids) id = -1;
  v.ops = {no_limit, no_name, no_schema, no_registry};
  out = v;
  return out;
}

bool version_has(const Version& v, uint64_t mask) { return (v.flags & mask) != 0; }

int32_t version_pid(const Version& v, int32_t sem) { return v.wire_ids[sem]; }

int32_t table_limit(const mc_schema::Blob& blob, int32_t state, int32_t direction) {
  const int32_t key = table_key(state, direction);
  return key < 0 ? 0 : static_cast<int32_t>(blob.tables[key].count);
}

uint32_t entry_field(const mc_schema::Blob& blob, uint32_t entry, int32_t k) {
  // The sum is 64-bit so that a large entry cannot wrap past the check. Entry 100 with k 1 reads
  // bytes 103 to 105 and needs a length of at least 106.
  if (k < 0 || k > 1 || uint64_t{entry} + 3 * static_cast<uint32_t>(k) + 3 > blob.len) return 0;
  return mc_schema::offset21(blob.data + entry + 3 * static_cast<uint32_t>(k));
}

Version& version_build(Version& out, const VersionTables& tables) {
  Version v;
  version_empty(v);
  v.protocol = tables.protocol;
  v.flags = tables.flags;
  v.generation = tables.generation;
  v.name = tables.name;
  // Stops before index 127, which keeps the -1 from version_empty.
  for (int32_t i = 0; i < kSemIdCount - 1; ++i) v.wire_ids[i] = tables.wire_ids[i];
  v.ops = tables.ops;
  out = v;
  return out;
}

}  // namespace mc_version
