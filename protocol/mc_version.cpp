#include "protocol/mc_version.h"

namespace mc_version {

namespace {

constexpr int32_t kStates = 5;
constexpr int32_t kDirections = 2;
constexpr uint32_t kEntryBytes = 6;

// Table key of (state, direction), -1 when either is out of range.
int32_t table_key(int32_t state, int32_t direction) {
  if (state < 0 || state >= kStates || direction < 0 || direction >= kDirections) return -1;
  return state * kDirections + direction;
}

uint32_t entry_offset(const BlobTables& t, int32_t state, int32_t direction, int32_t id, int32_t k) {
  const uint32_t entry = tables_entry(t, state, direction, id);
  return entry == 0 ? 0 : tables_field(t, entry, k);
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
  for (int32_t& id : v.wire_ids) id = -1;
  v.ops = {no_limit, no_name, no_schema, no_registry};
  out = v;
  return out;
}

bool version_has(const Version& v, uint64_t mask) { return (v.flags & mask) != 0; }

int32_t version_pid(const Version& v, int32_t sem) { return v.wire_ids[sem]; }

uint32_t tables_entry(const BlobTables& t, int32_t state, int32_t direction, int32_t id) {
  if (id < 0) return 0;
  const int32_t key = table_key(state, direction);
  if (key < 0 || id >= t.counts[key]) return 0;
  return t.starts[key] + kEntryBytes * static_cast<uint32_t>(id);
}

uint32_t tables_field(const BlobTables& t, uint32_t entry, int32_t k) {
  const uint8_t* p = t.blob + entry + 3 * static_cast<uint32_t>(k);
  return uint32_t{p[0]} * 16384u + uint32_t{p[1]} * 128u + uint32_t{p[2]};
}

int32_t tables_limit(const BlobTables& t, int32_t state, int32_t direction) {
  const int32_t key = table_key(state, direction);
  return key < 0 ? 0 : t.counts[key];
}

const char* tables_name(const BlobTables& t, int32_t state, int32_t direction, int32_t id) {
  const uint32_t off = entry_offset(t, state, direction, id, 0);
  return off == 0 ? nullptr : reinterpret_cast<const char*>(t.blob + off);
}

const uint8_t* tables_program(const BlobTables& t, int32_t state, int32_t direction, int32_t id) {
  const uint32_t off = entry_offset(t, state, direction, id, 1);
  return off == 0 ? nullptr : t.blob + off;
}

Version& version_build(Version& out, const VersionSpec& spec) {
  Version v;
  version_empty(v);
  v.protocol = spec.protocol;
  v.flags = spec.flags;
  v.generation = spec.generation;
  v.name = spec.name;
  for (int32_t i = 0; i < kSemIdCount - 1; ++i) v.wire_ids[i] = spec.wire_ids[i];
  v.ops = spec.ops;
  out = v;
  return out;
}

}  // namespace mc_version
