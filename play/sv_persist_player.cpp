// sv_persist_player: builds a player's NBT document straight into a byte
// buffer with the nbt tag writers, patching the parsed old file when there is
// one, then gzips it and replaces the file atomically. The tags the server
// writes are one table, so the fresh document and the patch agree on what
// each tag holds.
#include "play/sv_persist_player.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "codecs/deflate.h"
#include "codecs/textbuf.h"
#include "protocol/mc_registry.h"
#include "server/dd_lists.h"
#include "server/file_io.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "world/nbt.h"
#include "world/save_world.h"

namespace sv_persist_player {

namespace {

constexpr int32_t kGzipLevel = 6;
constexpr std::string_view kDimension = "minecraft:overworld";
constexpr std::string_view kItemPrefix = "minecraft:";
constexpr float kHealth = 20.0f;
constexpr int32_t kFood = 20;
constexpr int32_t kMaxCount = 127;  // Count is a signed byte

struct Ctx {
  sv_core::Server& server;
  sv_state::Session& session;
  const mc_nbt::Doc* old;
  uint32_t old_inventory;
};

void doubles(bytes::Bytes& out, std::string_view name, const double* v, int32_t n) {
  nbt::nbt_list_open(out, name.data(), name.size(), nbt::kDouble, n);
  for (int32_t i = 0; i < n; ++i) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v[i], 8);
    bytes::put_u64(out, bits);
  }
}

void w_data_version(Ctx&, bytes::Bytes& out) { nbt::nbt_int(out, "DataVersion", 11, kDataVersion); }
void w_pos(Ctx& c, bytes::Bytes& out) {
  const double v[3] = {c.session.x, c.session.y, c.session.z};
  doubles(out, "Pos", v, 3);
}
void w_motion(Ctx&, bytes::Bytes& out) {
  const double v[3] = {0.0, 0.0, 0.0};
  doubles(out, "Motion", v, 3);
}
void w_rotation(Ctx& c, bytes::Bytes& out) {
  nbt::nbt_list_open(out, "Rotation", 8, nbt::kFloat, 2);
  for (float f : {c.session.yaw, c.session.pitch}) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    bytes::put_u32(out, bits);
  }
}
void w_on_ground(Ctx& c, bytes::Bytes& out) { nbt::nbt_byte(out, "OnGround", 8, c.session.on_ground ? 1 : 0); }
void w_dimension(Ctx&, bytes::Bytes& out) {
  nbt::nbt_string(out, "Dimension", 9, kDimension.data(), kDimension.size());
}
void w_game_type(Ctx& c, bytes::Bytes& out) { nbt::nbt_int(out, "playerGameType", 14, c.session.game_mode); }
void w_selected(Ctx& c, bytes::Bytes& out) { nbt::nbt_int(out, "SelectedItemSlot", 16, c.session.held_slot); }
void w_health(Ctx&, bytes::Bytes& out) { nbt::nbt_float(out, "Health", 6, kHealth); }
void w_food(Ctx&, bytes::Bytes& out) { nbt::nbt_int(out, "foodLevel", 9, kFood); }
void w_inventory(Ctx& c, bytes::Bytes& out) {
  write_inventory(c.server, c.session, c.old, c.old_inventory, out);
}

struct Tag {
  std::string_view name;
  bool patched;  // replaces the old file's tag; otherwise the old one is kept
  void (*write)(Ctx& c, bytes::Bytes& out);
};

// In the order of a fresh document.
constexpr Tag kTags[] = {
    {"DataVersion", false, w_data_version}, {"Pos", true, w_pos},
    {"Motion", true, w_motion},             {"Rotation", true, w_rotation},
    {"OnGround", true, w_on_ground},        {"Dimension", true, w_dimension},
    {"playerGameType", true, w_game_type},  {"SelectedItemSlot", true, w_selected},
    {"Health", false, w_health},            {"foodLevel", false, w_food},
    {"Inventory", true, w_inventory},
};
constexpr int kTagCount = sizeof kTags / sizeof kTags[0];

int tag_index(std::string_view name) {
  for (int k = 0; k < kTagCount; ++k) {
    if (kTags[k].name == name) return k;
  }
  return -1;
}

std::string_view node_name(const mc_nbt::Doc& doc, uint32_t node) {
  uint32_t len = 0;
  const uint8_t* p = mc_nbt::nbt_name(doc, node, len);
  return {reinterpret_cast<const char*>(p), len};
}

// A named child of a compound, copied as it was.
void copy_named(const mc_nbt::Doc& doc, uint32_t node, bytes::Bytes& out) {
  bytes::put_u8(out, mc_nbt::nbt_kind(doc, node));
  std::string_view name = node_name(doc, node);
  mc_nbt::put_name(out, reinterpret_cast<const uint8_t*>(name.data()), name.size());
  mc_nbt::write_payload(doc, node, out);
}

// A hotbar entry of the old inventory: a Slot of an integer kind in 0..8.
bool hotbar_entry(const mc_nbt::Doc& doc, uint32_t entry) {
  uint32_t slot = mc_nbt::nbt_get(doc, entry, "Slot", 4);
  uint8_t kind = mc_nbt::nbt_kind(doc, slot);
  if (kind != nbt::kByte && kind != nbt::kShort && kind != nbt::kInt) return false;
  int64_t v = mc_nbt::nbt_i64(doc, slot);
  return v >= 0 && v < sv_state::kHotbar;
}

// One hotbar entry; false (nothing written) for an id that is not a named
// entry of the item table.
bool write_entry(const mc_registry::Registry& reg, int32_t slot, int32_t item, int32_t count,
                 bytes::Bytes& out) {
  if (item <= 0 || item >= mc_registry::reg_item_count(reg)) return false;
  size_t len = 0;
  const char* name = mc_registry::reg_item_name(reg, item, len);
  if (len == 0) return false;
  std::string id(kItemPrefix);
  id.append(name, len);
  nbt::nbt_byte(out, "Slot", 4, static_cast<int8_t>(slot));
  nbt::nbt_string(out, "id", 2, id.data(), id.size());
  nbt::nbt_byte(out, "Count", 5, static_cast<int8_t>(std::clamp(count, 1, kMaxCount)));
  nbt::nbt_end(out);
  return true;
}

bool compress_and_write(const std::string& path, const bytes::Bytes& doc) {
  textbuf::Buf gz;
  deflate::Result r = deflate::gzip_compress(doc.data, doc.len, kGzipLevel, gz);
  bool ok = r.status == deflate::kOk &&
            file_io::write_atomic(path, std::string_view(reinterpret_cast<const char*>(gz.data), gz.len));
  textbuf::buf_free(gz);
  return ok;
}

// Parses the old file's bytes into doc; false when they are not a (gzip)
// NBT document with a compound root.
bool parse_old(const std::string& content, mc_nbt::Doc& doc) {
  const auto* p = reinterpret_cast<const uint8_t*>(content.data());
  textbuf::Buf raw;
  const uint8_t* data = p;
  uint64_t len = content.size();
  bool ok = true;
  if (len >= 2 && p[0] == 0x1F && p[1] == 0x8B) {
    ok = deflate::gzip_decompress_limited(p, len, save_world::kNbtFileLimit, raw).status == deflate::kOk;
    data = raw.data;
    len = raw.len;
  }
  if (ok) {
    bytes::Bytes view;
    view.data = const_cast<uint8_t*>(data);
    view.cap = view.len = len;
    ok = mc_nbt::doc_parse(doc, view, false, true).ok &&
         mc_nbt::nbt_kind(doc, mc_nbt::doc_root(doc)) == nbt::kCompound;
  }
  textbuf::buf_free(raw);
  return ok;
}

}  // namespace

void write_player(sv_core::Server& server, sv_state::Session& session, bytes::Bytes& out) {
  Ctx c{server, session, nullptr, 0};
  nbt::nbt_root_begin(out, "", 0);
  for (const Tag& t : kTags) t.write(c, out);
  nbt::nbt_end(out);
}

void write_player_over(sv_core::Server& server, sv_state::Session& session, const mc_nbt::Doc& old,
                       bytes::Bytes& out) {
  const uint32_t root = mc_nbt::doc_root(old);
  uint32_t inventory = mc_nbt::nbt_get(old, root, "Inventory", 9);
  if (mc_nbt::nbt_kind(old, inventory) != nbt::kList || mc_nbt::nbt_elem_kind(old, inventory) != nbt::kCompound) {
    inventory = 0;
  }
  Ctx c{server, session, &old, inventory};
  uint32_t name_len = 0;
  const uint8_t* name = mc_nbt::doc_root_name(old, name_len);
  bytes::put_u8(out, nbt::kCompound);
  mc_nbt::put_name(out, name, name_len);
  bool written[kTagCount] = {};
  for (uint32_t child = mc_nbt::nbt_first(old, root); child != 0; child = mc_nbt::nbt_next(old, child)) {
    const int k = tag_index(node_name(old, child));
    if (k < 0) {
      copy_named(old, child, out);
      continue;
    }
    if (written[k]) continue;  // a repeated name: the first one stands
    written[k] = true;
    if (kTags[k].patched) {
      kTags[k].write(c, out);
    } else {
      copy_named(old, child, out);
    }
  }
  for (int k = 0; k < kTagCount; ++k) {
    if (!written[k]) kTags[k].write(c, out);
  }
  nbt::nbt_end(out);
}

void write_inventory(sv_core::Server& server, sv_state::Session& session, const mc_nbt::Doc* old,
                     uint32_t old_inventory, bytes::Bytes& out) {
  mc_registry::Registry reg{};
  if (server.version.ops.registry != nullptr) server.version.ops.registry(reg);
  const uint64_t count_at = nbt::nbt_list_begin(out, "Inventory", 9, nbt::kCompound);
  int32_t n = 0;
  for (int32_t i = 0; i < sv_state::kHotbar; ++i) {
    if (write_entry(reg, i, session.hotbar_items[i], session.hotbar_counts[i], out)) ++n;
  }
  if (old != nullptr && old_inventory != 0) {
    for (uint32_t e = mc_nbt::nbt_first(*old, old_inventory); e != 0; e = mc_nbt::nbt_next(*old, e)) {
      if (hotbar_entry(*old, e)) continue;
      mc_nbt::write_payload(*old, e, out);
      ++n;
    }
  }
  nbt::nbt_list_patch(out, count_at, n);
}

std::string player_path(const sv_core::Server& server, const sv_state::Session& session) {
  std::string path(textbuf::buf_view(server.world_folder));
  path += "/playerdata/";
  uuid_text(session, path);
  path += ".dat";
  return path;
}

void uuid_text(const sv_state::Session& session, std::string& out) {
  dd_lists::push_hex(out, session.uuid_hi >> 32, 8);
  out += '-';
  dd_lists::push_hex(out, session.uuid_hi >> 16, 4);
  out += '-';
  dd_lists::push_hex(out, session.uuid_hi, 4);
  out += '-';
  dd_lists::push_hex(out, session.uuid_lo >> 48, 4);
  out += '-';
  dd_lists::push_hex(out, session.uuid_lo, 12);
}

bool persist_player(sv_core::Server& server, sv_state::Session& session) {
  const std::string folder = std::string(textbuf::buf_view(server.world_folder)) + "/playerdata";
  if (!file_io::make_dirs(folder)) return false;
  const std::string path = player_path(server, session);
  std::string content;
  const file_io::ReadStatus read = file_io::read_all(path, content);
  if (read == file_io::ReadStatus::failed) return false;  // never replace a file we could not read
  bytes::Bytes doc = bytes::bytes_new();
  mc_nbt::Doc old = mc_nbt::doc_new();
  if (read == file_io::ReadStatus::ok && parse_old(content, old)) {
    write_player_over(server, session, old, doc);
  } else {
    write_player(server, session, doc);
  }
  mc_nbt::doc_free(old);
  const bool ok = !doc.error && compress_and_write(path, doc);
  bytes::bytes_free(doc);
  return ok;
}

}  // namespace sv_persist_player
