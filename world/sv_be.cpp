/*
 * Turns stored block entities into the records a column carries to the client, and removes records
 * that player edits have overtaken. be_add_from_nbt looks the id up in the embedded table, which
 * yields both the network type and the kind; the kind decides which entries build_tag copies. The
 * finished tag is added to the column together with the position. be_drop_edited works later on
 * those packed records alone, without the NBT document, and rewrites the column's buffer in place.
 */
#include "world/sv_be.h"

#include <cstring>

#include "data/embedded_v763.h"
#include "world/nbt.h"

namespace sv_be {

namespace {

constexpr std::string_view kPrefix = "minecraft:";

constexpr std::string_view kCommonSkips[] = {"id", "x", "y", "z", "keepPacked"};

// The values equal the digit after the colon in the type table, so they must change together with
// it.
enum Kind : int32_t { kNoNbt = 0, kPlain = 1, kSpawner = 2, kItemOnly = 3 };

}  // namespace

// Each table line is a name, a colon and a kind digit; the id is the line's index from 0, so a
// match on the third line returns 2.
int32_t be_type_lookup(const char* name, uint64_t len, int32_t& kind) {
  std::string_view n(name, len);
  if (n.size() >= kPrefix.size() && n.substr(0, kPrefix.size()) == kPrefix) n.remove_prefix(kPrefix.size());
  std::string_view table = embedded_v763::block_entities();
  int32_t id = 0;
  while (!table.empty()) {
    size_t nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && line.substr(0, colon) == n && colon + 1 < line.size()) {
      kind = line[colon + 1] - '0';
      return id;
    }
    if (nl == std::string_view::npos) break;
    table.remove_prefix(nl + 1);
    // Counts lines that did not match, malformed ones too, so ids stay tied to line positions.
    ++id;
  }
  return -1;
}

bool name_is(const mc_nbt::Doc& doc, uint32_t node, std::string_view name) {
  uint32_t len;
  const uint8_t* p = mc_nbt::nbt_name(doc, node, len);
  return len == name.size() && std::memcmp(p, name.data(), len) == 0;
}

void put_name(bytes::Bytes& out, std::string_view name) {
  nbt::nbt_name(out, name.data(), name.size());
}

int32_t int_of(const mc_nbt::Doc& doc, uint32_t compound, std::string_view name) {
  uint32_t e = mc_nbt::nbt_get(doc, compound, name.data(), name.size());
  // Keeps the low 32 bits: a Long of 4294967301 becomes 5, and -1 stays -1.
  return static_cast<int32_t>(static_cast<uint64_t>(mc_nbt::nbt_i64(doc, e)) & 0xFFFFFFFFu);
}

bool skipped(const mc_nbt::Doc& doc, uint32_t entry, int32_t kind) {
  if (kind == kItemOnly) return !name_is(doc, entry, "item");
  for (std::string_view s : kCommonSkips)
    if (name_is(doc, entry, s)) return true;
  return kind == kSpawner && name_is(doc, entry, "SpawnPotentials");
}

void put_air_item(bytes::Bytes& out) {
  nbt::nbt_compound_begin(out, "item", 4);
  nbt::nbt_string(out, "id", 2, "minecraft:air", 13);
  nbt::nbt_byte(out, "Count", 5, 0);
  nbt::nbt_end(out);
}

void build_tag(const mc_nbt::Doc& doc, uint32_t entity, int32_t kind, bytes::Bytes& out) {
  // Entries are collected apart first, because the root may be opened only once it is known that
  // something was kept.
  bytes::Bytes inner{};
  uint32_t kept = 0;
  for (uint32_t c = mc_nbt::nbt_first(doc, entity); c; c = mc_nbt::nbt_next(doc, c)) {
    if (skipped(doc, c, kind)) continue;
    uint32_t len;
    const uint8_t* name = mc_nbt::nbt_name(doc, c, len);
    bytes::put_u8(inner, mc_nbt::nbt_kind(doc, c));
    mc_nbt::put_name(inner, name, len);
    mc_nbt::write_payload(doc, c, inner);
    kept++;
  }
  if (kind == kItemOnly && kept == 0) {
    put_air_item(inner);
    kept = 1;
  }
  if (kept > 0) {
    nbt::nbt_root_begin(out, "", 0);
    bytes::put_bytes(out, inner);
    nbt::nbt_end(out);
    // inner is freed below, so its failure must pass to out, where be_add_from_nbt checks it.
    if (!bytes::bytes_ok(inner)) out.error = true;
  }
  bytes::bytes_free(inner);
}

void be_add_from_nbt(sv_world::Column& c, const mc_nbt::Doc& doc, uint32_t entity) {
  uint32_t id = mc_nbt::nbt_get(doc, entity, "id", 2);
  if (id == 0 || mc_nbt::nbt_kind(doc, id) != nbt::kString) return;
  uint32_t len;
  const uint8_t* name = mc_nbt::nbt_str(doc, id, len);
  int32_t kind = kNoNbt;
  int32_t type = be_type_lookup(reinterpret_cast<const char*>(name), len, kind);
  if (type < 0) return;
  bytes::Bytes tag{};
  if (kind != kNoNbt) build_tag(doc, entity, kind, tag);
  // NBT that could not be built completely is not sent.
  uint32_t n = bytes::bytes_ok(tag) ? static_cast<uint32_t>(tag.len) : 0;
  sv_world::column_be_add(c, int_of(doc, entity, "x"), int_of(doc, entity, "y"), int_of(doc, entity, "z"),
                          static_cast<uint32_t>(type), tag.data, n);
  bytes::bytes_free(tag);
}

void be_drop_edited(sv_world::Column& c, const sv_edits::Edits& edits) {
  if (c.block_entity_count == 0 || edits.count == 0) return;
  uint8_t* p = c.block_entities.data;
  uint64_t read = 0, write = 0;
  int32_t kept = 0;
  for (int32_t i = 0; i < c.block_entity_count; ++i) {
    // A record is its header plus the NBT, whose length stands at offset 16, after x, y, z and
    // type at 0, 4, 8 and 12.
    uint64_t size = sv_world::kRecordHeader + sv_world::be_u32(p, read + 16);
    int32_t state;
    bool edited = sv_edits::edits_get(edits, sv_world::be_i32(p, read), sv_world::be_i32(p, read + 4),
                                      sv_world::be_i32(p, read + 8), state);
    if (!edited) {
      // Source and target can overlap, hence memmove: with sizes 30, 50 and 40 and the first
      // dropped, the second moves from 30 to 0.
      if (write != read) std::memmove(p + write, p + read, size);
      write += size;
      kept++;
    }
    read += size;
  }
  c.block_entities.len = write;
  c.block_entity_count = kept;
}

}  // namespace sv_be
