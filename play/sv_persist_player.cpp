// sv_persist_player: builds a player's NBT document straight into a byte
// buffer with the nbt tag writers, patching the parsed old file when there is
// one, then gzips it and replaces the file atomically. The tags the server
// writes are one table, so the fresh document and the patch agree on what
// each tag holds; one reader of the old file and one reading of a hotbar
// entry serve both the join and the save, so what a join takes from a file is
// exactly what a save recognises as unchanged.
#include "play/sv_persist_player.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "codecs/deflate.h"
#include "codecs/textbuf.h"
#include "play/ent_inv.h"
#include "play/item_tag.h"
#include "protocol/mc_registry.h"
#include "server/dd_lists.h"
#include "server/dd_log.h"
#include "server/file_io.h"
#include "server/sv_core.h"
#include "server/sv_persist.h"
#include "server/sv_state.h"
#include "world/nbt.h"
#include "world/save_world.h"

namespace sv_persist_player {

static_assert(kInflateLimit == save_world::kNbtFileLimit, "a player file is read as any NBT file of the world");

namespace {

constexpr int32_t kGzipLevel = 6;
constexpr std::string_view kDimension = "minecraft:overworld";
constexpr std::string_view kItemPrefix = "minecraft:";
constexpr std::string_view kAir = "minecraft:air";
constexpr float kHealth = 20.0f;
constexpr int32_t kFood = 20;
constexpr int32_t kMaxCount = 127;  // Count is a signed byte

// A hotbar stack; item 0 is an empty slot.
struct Stack {
  int32_t item = 0;
  int32_t count = 0;
};

struct Ctx {
  const Player& player;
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
  const double v[3] = {c.player.x, c.player.y, c.player.z};
  doubles(out, "Pos", v, 3);
}
void w_motion(Ctx&, bytes::Bytes& out) {
  const double v[3] = {0.0, 0.0, 0.0};
  doubles(out, "Motion", v, 3);
}
void w_rotation(Ctx& c, bytes::Bytes& out) {
  nbt::nbt_list_open(out, "Rotation", 8, nbt::kFloat, 2);
  for (float f : {c.player.yaw, c.player.pitch}) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    bytes::put_u32(out, bits);
  }
}
void w_on_ground(Ctx& c, bytes::Bytes& out) { nbt::nbt_byte(out, "OnGround", 8, c.player.on_ground ? 1 : 0); }
void w_dimension(Ctx&, bytes::Bytes& out) {
  nbt::nbt_string(out, "Dimension", 9, kDimension.data(), kDimension.size());
}
void w_game_type(Ctx& c, bytes::Bytes& out) { nbt::nbt_int(out, "playerGameType", 14, c.player.game_mode); }
void w_selected(Ctx& c, bytes::Bytes& out) { nbt::nbt_int(out, "SelectedItemSlot", 16, c.player.held_slot); }
void w_health(Ctx&, bytes::Bytes& out) { nbt::nbt_float(out, "Health", 6, kHealth); }
void w_food(Ctx&, bytes::Bytes& out) { nbt::nbt_int(out, "foodLevel", 9, kFood); }
void inventory_of_player(const Player& player, const mc_nbt::Doc* old, uint32_t old_inventory, bytes::Bytes& out);
void w_inventory(Ctx& c, bytes::Bytes& out) { inventory_of_player(c.player, c.old, c.old_inventory, out); }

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

bool integer_kind(uint8_t kind) { return kind == nbt::kByte || kind == nbt::kShort || kind == nbt::kInt; }

// The hotbar slot (0..8) of an old inventory entry, from a Slot of an
// integer kind; -1 for any other entry.
int32_t hotbar_slot(const mc_nbt::Doc& doc, uint32_t entry) {
  const uint32_t slot = mc_nbt::nbt_get(doc, entry, "Slot", 4);
  if (!integer_kind(mc_nbt::nbt_kind(doc, slot))) return -1;
  const int64_t v = mc_nbt::nbt_i64(doc, slot);
  return v >= 0 && v < sv_state::kHotbar ? static_cast<int32_t>(v) : -1;
}

// The item and count an entry holds as the game writes them: id
// "minecraft:" + the name of an item of the table (air excluded), Count of
// an integer kind from 1, held to 127. Item 0 (an empty slot) for anything
// else.
Stack item_of(const mc_registry::Registry& reg, const mc_nbt::Doc& doc, uint32_t entry) {
  const uint32_t id = mc_nbt::nbt_get(doc, entry, "id", 2);
  const uint32_t count = mc_nbt::nbt_get(doc, entry, "Count", 5);
  if (mc_nbt::nbt_kind(doc, id) != nbt::kString || !integer_kind(mc_nbt::nbt_kind(doc, count))) return {};
  uint32_t len = 0;
  const uint8_t* p = mc_nbt::nbt_str(doc, id, len);
  std::string_view text(reinterpret_cast<const char*>(p), len);
  const int64_t n = mc_nbt::nbt_i64(doc, count);
  if (text.substr(0, kItemPrefix.size()) != kItemPrefix || n < 1) return {};
  text.remove_prefix(kItemPrefix.size());
  const int32_t item = text.empty() ? -1 : mc_registry::reg_item_by_name(reg, text);
  if (item <= 0) return {};
  return Stack{item, static_cast<int32_t>(std::min<int64_t>(n, kMaxCount))};
}

// The stack an entry holds (item_of) and, in `tag`, the payload of its
// compound "tag" (nothing when it has none, or one of another kind). Item 0
// and no tag for an entry item_of refuses or whose tag a slot cannot hold
// (item_tag::tag_check): such an entry gives an empty slot.
Stack entry_stack(const mc_registry::Registry& reg, const mc_nbt::Doc& doc, uint32_t entry,
                  bytes::Bytes& tag) {
  bytes::bytes_clear(tag);
  const Stack stack = item_of(reg, doc, entry);
  const uint32_t tag_node = mc_nbt::nbt_get(doc, entry, "tag", 3);
  if (stack.item == 0 || mc_nbt::nbt_kind(doc, tag_node) != nbt::kCompound) return stack;
  mc_nbt::write_payload(doc, tag_node, tag);
  if (bytes::bytes_ok(tag) && item_tag::tag_check(tag.data, tag.len) == item_tag::kOk) return stack;
  bytes::bytes_clear(tag);
  return {};
}

// An entry the game itself loads as an empty slot: id "minecraft:air", or
// a Count of an integer kind below 1. Such an entry holds nothing to lose,
// so its slot is not reserved.
bool empty_entry(const mc_nbt::Doc& doc, uint32_t entry) {
  const uint32_t id = mc_nbt::nbt_get(doc, entry, "id", 2);
  const uint32_t count = mc_nbt::nbt_get(doc, entry, "Count", 5);
  if (integer_kind(mc_nbt::nbt_kind(doc, count)) && mc_nbt::nbt_i64(doc, count) < 1) return true;
  if (mc_nbt::nbt_kind(doc, id) != nbt::kString) return false;
  uint32_t len = 0;
  const uint8_t* p = mc_nbt::nbt_str(doc, id, len);
  return std::string_view(reinterpret_cast<const char*>(p), len) == kAir;
}

// The root's DataVersion (an int); 0 when it has none.
int32_t data_version(const mc_nbt::Doc& doc) {
  const uint32_t v = mc_nbt::nbt_get(doc, mc_nbt::doc_root(doc), "DataVersion", 11);
  return mc_nbt::nbt_kind(doc, v) == nbt::kInt ? static_cast<int32_t>(mc_nbt::nbt_i64(doc, v)) : 0;
}

// The old file's Inventory when it is a list of compounds; 0 otherwise.
uint32_t inventory_of(const mc_nbt::Doc& doc) {
  const uint32_t inventory = mc_nbt::nbt_get(doc, mc_nbt::doc_root(doc), "Inventory", 9);
  if (mc_nbt::nbt_kind(doc, inventory) != nbt::kList || mc_nbt::nbt_elem_kind(doc, inventory) != nbt::kCompound) {
    return 0;
  }
  return inventory;
}

// Each hotbar slot's entries: the first one naming it and the last one,
// which decides the slot as the game loads its inventory in list order; 0
// where none does.
struct SlotEntries {
  uint32_t first[sv_state::kHotbar] = {};
  uint32_t last[sv_state::kHotbar] = {};
};

SlotEntries hotbar_entries(const mc_nbt::Doc& doc, uint32_t inventory) {
  SlotEntries out;
  for (uint32_t e = mc_nbt::nbt_first(doc, inventory); e != 0; e = mc_nbt::nbt_next(doc, e)) {
    const int32_t slot = hotbar_slot(doc, e);
    if (slot < 0) continue;
    if (out.first[slot] == 0) out.first[slot] = e;
    out.last[slot] = e;
  }
  return out;
}

// An item id this writer names: a named entry of the item table above 0.
bool writable(const mc_registry::Registry& reg, int32_t item) {
  if (item <= 0 || item >= mc_registry::reg_item_count(reg)) return false;
  size_t len = 0;
  mc_registry::reg_item_name(reg, item, len);
  return len != 0;
}

// The session's slot holds what the old entry gave at join: an empty slot
// for an entry that gave nothing, else the same item, count and tag.
bool unchanged(const mc_registry::Registry& reg, const mc_nbt::Doc& doc, uint32_t entry, int32_t item,
               int32_t count, const std::string& tag, bytes::Bytes& scratch) {
  const Stack read = entry_stack(reg, doc, entry, scratch);
  if (read.item == 0) return !writable(reg, item);
  return item == read.item && count == read.count &&
         bytes::bytes_span_eq(tag.data(), tag.size(), scratch.data, scratch.len);
}

// One hotbar entry, with a compound "tag" holding the payload when there is
// one; false (nothing written) for an id that is not a named entry of the
// item table.
bool write_entry(const mc_registry::Registry& reg, int32_t slot, int32_t item, int32_t count,
                 const std::string& tag, bytes::Bytes& out) {
  if (!writable(reg, item)) return false;
  size_t len = 0;
  const char* name = mc_registry::reg_item_name(reg, item, len);
  std::string id(kItemPrefix);
  id.append(name, len);
  nbt::nbt_byte(out, "Slot", 4, static_cast<int8_t>(slot));
  nbt::nbt_string(out, "id", 2, id.data(), id.size());
  nbt::nbt_byte(out, "Count", 5, static_cast<int8_t>(std::clamp(count, 1, kMaxCount)));
  if (!tag.empty()) {
    nbt::nbt_compound_begin(out, "tag", 3);
    bytes::put_text(out, tag);  // the payload ends with the compound's end byte
  }
  nbt::nbt_end(out);
  return true;
}

// The fresh document, or the old one patched when old is not null.
void document(const Player& player, const mc_nbt::Doc* old, bytes::Bytes& out) {
  Ctx c{player, old, old != nullptr ? inventory_of(*old) : 0};
  bool written[kTagCount] = {};
  if (old == nullptr) {
    nbt::nbt_root_begin(out, "", 0);
  } else {
    uint32_t name_len = 0;
    const uint8_t* name = mc_nbt::doc_root_name(*old, name_len);
    bytes::put_u8(out, nbt::kCompound);
    mc_nbt::put_name(out, name, name_len);
    for (uint32_t child = mc_nbt::nbt_first(*old, mc_nbt::doc_root(*old)); child != 0;
         child = mc_nbt::nbt_next(*old, child)) {
      const int k = tag_index(node_name(*old, child));
      if (k < 0) {
        copy_named(*old, child, out);
        continue;
      }
      if (written[k]) continue;  // a repeated name: the first one stands
      written[k] = true;
      if (kTags[k].patched) {
        kTags[k].write(c, out);
      } else {
        copy_named(*old, child, out);
      }
    }
  }
  for (int k = 0; k < kTagCount; ++k) {
    if (!written[k]) kTags[k].write(c, out);
  }
  nbt::nbt_end(out);
}

void inventory_of_player(const Player& player, const mc_nbt::Doc* old, uint32_t old_inventory,
                         bytes::Bytes& out) {
  const mc_registry::Registry& reg = *player.registry;
  if (old == nullptr) old_inventory = 0;
  const SlotEntries kept = old_inventory != 0 ? hotbar_entries(*old, old_inventory) : SlotEntries{};
  bytes::Bytes scratch = bytes::bytes_new();
  const uint64_t count_at = nbt::nbt_list_begin(out, "Inventory", 9, nbt::kCompound);
  int32_t n = 0;
  for (int32_t i = 0; i < sv_state::kHotbar; ++i) {
    const int32_t item = player.hotbar_items[i], count = player.hotbar_counts[i];
    const std::string& tag = player.hotbar_tags[i];
    if (kept.last[i] != 0 && unchanged(reg, *old, kept.last[i], item, count, tag, scratch)) {
      // Every entry of the slot as it was, with every tag the game gave it
      // (a walk from its first entry to its last: nine walks at most cost
      // nine times the list).
      for (uint32_t e = kept.first[i]; e != 0; e = e == kept.last[i] ? 0 : mc_nbt::nbt_next(*old, e)) {
        if (hotbar_slot(*old, e) != i) continue;
        mc_nbt::write_payload(*old, e, out);
        ++n;
      }
    } else if (write_entry(reg, i, item, count, tag, out)) {
      ++n;
    }
  }
  bytes::bytes_free(scratch);
  if (old_inventory != 0) {
    for (uint32_t e = mc_nbt::nbt_first(*old, old_inventory); e != 0; e = mc_nbt::nbt_next(*old, e)) {
      if (hotbar_slot(*old, e) >= 0) continue;
      mc_nbt::write_payload(*old, e, out);
      ++n;
    }
  }
  nbt::nbt_list_patch(out, count_at, n);
}

// Why a write stopped, into *why when the caller asked: a short clause,
// then the system's text for err when there is one, as the level.dat and
// region lines give theirs.
void set_why(std::string* why, const char* text, int err = 0) {
  if (why != nullptr) *why = err != 0 ? std::string(text) + ": " + file_io::error_text(err) : std::string(text);
}

bool compress_and_write(const std::string& path, const bytes::Bytes& doc, std::string* why) {
  textbuf::Buf gz;
  deflate::Result r = deflate::gzip_compress(doc.data, doc.len, kGzipLevel, gz);
  int err = 0;
  if (r.status != deflate::kOk) set_why(why, "out of memory");
  else if ((err = file_io::write_atomic_err(path, std::string_view(reinterpret_cast<const char*>(gz.data), gz.len))) != 0)
    set_why(why, "it could not be written", err);
  textbuf::buf_free(gz);
  return r.status == deflate::kOk && err == 0;
}

// Parses the old file's bytes into doc; false, with the reason in *why,
// when they are not a (gzip) NBT document with a compound root.
bool parse_old(const std::string& content, uint64_t limit, mc_nbt::Doc& doc, std::string* why, bool& too_large) {
  const auto* p = reinterpret_cast<const uint8_t*>(content.data());
  textbuf::Buf raw;
  const uint8_t* data = p;
  uint64_t len = content.size();
  bool ok = true;
  if (len >= 2 && p[0] == 0x1F && p[1] == 0x8B) {
    const uint32_t st = deflate::gzip_decompress_limited(p, len, limit, raw).status;
    ok = st == deflate::kOk;
    too_large = st == deflate::kOverLimit && limit < kInflateLimit;
    if (!ok) set_why(why, "it is not valid gzip data");
    data = raw.data;
    len = raw.len;
  }
  if (ok) {
    bytes::Bytes view;
    view.data = const_cast<uint8_t*>(data);
    view.cap = view.len = len;
    ok = mc_nbt::doc_parse(doc, view, false, true).ok &&
         mc_nbt::nbt_kind(doc, mc_nbt::doc_root(doc)) == nbt::kCompound;
    if (!ok) set_why(why, "it is not a valid NBT file");
  }
  textbuf::buf_free(raw);
  return ok;
}

enum class OldFile { absent, parsed, unreadable, too_large };

// Reads and parses the file at path into doc. A file that exists but cannot
// be read or parsed is unreadable (the reason in *why): its owner must never
// have it replaced by what this server knows of him.
OldFile read_old(const std::string& path, uint64_t limit, mc_nbt::Doc& doc, std::string* why) {
  std::string content;
  int err = 0;
  const file_io::ReadStatus read = file_io::read_all(path, content, &err);
  if (read == file_io::ReadStatus::missing) return OldFile::absent;
  if (read != file_io::ReadStatus::ok) {
    set_why(why, "it cannot be read", err);
    return OldFile::unreadable;
  }
  bool too_large = false;
  if (parse_old(content, limit, doc, why, too_large)) return OldFile::parsed;
  return too_large ? OldFile::too_large : OldFile::unreadable;
}

}  // namespace

Player player_of(const sv_core::Server& server, const sv_state::Session& session) {
  Player p;
  p.name = std::string(sv_state::session_name(session));
  p.folder = std::string(textbuf::buf_view(server.world_folder)) + "/playerdata";
  p.path = player_path(server, session);
  p.registry = &server.registry;
  p.x = session.x;
  p.y = session.y;
  p.z = session.z;
  p.yaw = session.yaw;
  p.pitch = session.pitch;
  p.on_ground = session.on_ground;
  p.game_mode = session.game_mode;
  p.held_slot = session.held_slot;
  std::copy(std::begin(session.hotbar_items), std::end(session.hotbar_items), p.hotbar_items);
  std::copy(std::begin(session.hotbar_counts), std::end(session.hotbar_counts), p.hotbar_counts);
  for (int32_t i = 0; i < sv_state::kHotbar; ++i) {
    uint64_t len = 0;
    const uint8_t* tag = item_tag::tag_payload(session.hotbar_tags[i], len);
    if (tag != nullptr) p.hotbar_tags[i].assign(reinterpret_cast<const char*>(tag), len);
  }
  return p;
}

void write_player(sv_core::Server& server, sv_state::Session& session, bytes::Bytes& out) {
  document(player_of(server, session), nullptr, out);
}

void write_player_over(sv_core::Server& server, sv_state::Session& session, const mc_nbt::Doc& old,
                       bytes::Bytes& out) {
  document(player_of(server, session), &old, out);
}

void write_inventory(sv_core::Server& server, sv_state::Session& session, const mc_nbt::Doc* old,
                     uint32_t old_inventory, bytes::Bytes& out) {
  inventory_of_player(player_of(server, session), old, old_inventory, out);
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

std::string unreadable_text(const std::string& path) {
  return "Could not read the player data file " + path + ": the file is left as it is";
}

std::string newer_text(const std::string& name, const std::string& path, int32_t version) {
  return "The player data of " + name + " in " + path + " is from a newer game (DataVersion " +
         std::to_string(version) + "); it will not be saved";
}

Written write_file(const Player& player, std::string* why, uint64_t inflate_limit) {
  // playerdata/ may be new to the world, but the world folder itself is
  // never made: one moved away while the server runs stays away.
  if (const int err = file_io::make_dir(player.folder); err != 0) {
    set_why(why, "the playerdata folder could not be made", err);
    return Written::failed;
  }
  mc_nbt::Doc old = mc_nbt::doc_new();
  const OldFile old_file = read_old(player.path, inflate_limit, old, why);
  if (old_file == OldFile::too_large) {
    mc_nbt::doc_free(old);
    return Written::too_large;
  }
  // A newer game's file holds items in a form this writer does not write,
  // under a version the newer game would not convert: never rewritten.
  const bool newer = old_file == OldFile::parsed && data_version(old) > kDataVersion;
  bytes::Bytes doc = bytes::bytes_new();
  if (old_file != OldFile::unreadable && !newer) document(player, old_file == OldFile::parsed ? &old : nullptr, doc);
  mc_nbt::doc_free(old);
  Written result = newer ? Written::newer : Written::unreadable;
  if (old_file != OldFile::unreadable && !newer) {
    if (doc.error) set_why(why, "out of memory");
    result = !doc.error && compress_and_write(player.path, doc, why) ? Written::ok : Written::failed;
  }
  bytes::bytes_free(doc);
  return result;
}

bool persist_player(sv_core::Server& server, sv_state::Session& session, std::string* why) {
  const Player player = player_of(server, session);
  sv_persist::persist_claim_player(server, player.path);
  const Written written = write_file(player, why);
  if (written == Written::unreadable) dd_log::emit(dd_log::kWarn, unreadable_text(player.path));
  return written == Written::ok || written == Written::newer;
}

void read_hotbar(const std::string& path, const mc_registry::Registry& registry, Hotbar& out,
                 uint64_t inflate_limit) {
  mc_nbt::Doc old = mc_nbt::doc_new();
  const OldFile old_file = read_old(path, inflate_limit, old, nullptr);
  out.file = old_file == OldFile::absent      ? FileState::absent
             : old_file == OldFile::parsed    ? FileState::read
             : old_file == OldFile::too_large ? FileState::too_large
                                              : FileState::unreadable;
  if (old_file == OldFile::parsed) {
    const int32_t version = data_version(old);
    if (version > kDataVersion) out.newer = version;
    const SlotEntries entries = hotbar_entries(old, inventory_of(old));
    bytes::Bytes tag = bytes::bytes_new();
    for (int32_t i = 0; i < sv_state::kHotbar; ++i) {
      if (entries.last[i] == 0) continue;
      const uint16_t bit = static_cast<uint16_t>(1u << i);
      out.named |= bit;
      // A newer game's entries are read as nothing: its item forms are not
      // this server's to show.
      const Stack stack = out.newer != 0 ? Stack{} : entry_stack(registry, old, entries.last[i], tag);
      const bool held =
          stack.item != 0 && (tag.len == 0 || item_tag::tag_set(out.tags[i], tag.data, tag.len) == item_tag::kOk);
      if (!held) {
        // An entry the slot cannot show (an unknown id, another item form,
        // a tag too large, nested too deep or with a text the game's
        // reader refuses; or no memory for it) leaves the slot empty, so
        // it is never written without what it holds, and closed to pickup
        // and creative sets, so nothing takes the place of its entry. An
        // entry the game itself loads as empty holds nothing to keep.
        if (out.newer != 0 || !empty_entry(old, entries.last[i])) out.reserved |= bit;
        continue;
      }
      out.items[i] = stack.item;
      out.counts[i] = stack.count;
    }
    bytes::bytes_free(tag);
  }
  mc_nbt::doc_free(old);
}

void hotbar_free(Hotbar& hotbar) {
  for (item_tag::Tag& t : hotbar.tags) item_tag::tag_clear(t);
}

void hotbar_from(const Player& copy, Hotbar& hotbar) {
  for (int32_t i = 0; i < sv_state::kHotbar; ++i) {
    item_tag::tag_clear(hotbar.tags[i]);
    hotbar.items[i] = 0;
    hotbar.counts[i] = 0;
    const std::string& tag = copy.hotbar_tags[i];
    if ((hotbar.reserved & (1u << i)) != 0 || copy.hotbar_items[i] == 0) continue;
    if (!tag.empty() && item_tag::tag_set(hotbar.tags[i], reinterpret_cast<const uint8_t*>(tag.data()), tag.size()) !=
                            item_tag::kOk)
      continue;
    hotbar.items[i] = copy.hotbar_items[i];
    hotbar.counts[i] = copy.hotbar_counts[i];
  }
  hotbar.named = static_cast<uint16_t>((1u << sv_state::kHotbar) - 1);
}

bool apply_hotbar(sv_state::Session& session, Hotbar& hotbar, const std::string& path) {
  if (hotbar.file == FileState::unreadable) dd_log::emit(dd_log::kWarn, unreadable_text(path));
  if (hotbar.newer != 0)
    dd_log::emit(dd_log::kWarn, newer_text(std::string(sv_state::session_name(session)), path, hotbar.newer));
  for (int32_t i = 0; i < sv_state::kHotbar; ++i) {
    const uint16_t bit = static_cast<uint16_t>(1u << i);
    if ((hotbar.named & bit) == 0) continue;
    ent_inv::slot_clear(session, i);
    session.hotbar_reserved = static_cast<uint16_t>((session.hotbar_reserved & ~bit) | (hotbar.reserved & bit));
    if (hotbar.items[i] == 0) continue;
    session.hotbar_items[i] = hotbar.items[i];
    session.hotbar_counts[i] = hotbar.counts[i];
    item_tag::tag_take(session.hotbar_tags[i], hotbar.tags[i]);
  }
  return hotbar.file != FileState::unreadable;
}

bool load_hotbar(sv_core::Server& server, sv_state::Session& session) {
  const std::string path = player_path(server, session);
  Hotbar hotbar;
  read_hotbar(path, server.registry, hotbar);
  const bool ok = apply_hotbar(session, hotbar, path);
  hotbar_free(hotbar);
  return ok;
}

}  // namespace sv_persist_player
