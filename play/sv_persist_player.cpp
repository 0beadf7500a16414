// sv_persist_player: builds a player's NBT document straight into a byte
// buffer with the nbt tag writers, patching the old file when there is one,
// then gzips it and replaces the file atomically. The old file is never
// parsed into a tree: player_scan finds the spans of its root entries and
// Inventory entries, and whatever is kept is copied as those bytes. The tags
// the server writes are one table, so the fresh document and the patch
// agree on what each tag holds; one scan of the old file and one reading of
// an inventory entry serve both the join and the save, so what a join takes from
// a file is exactly what a save recognises as unchanged.
#include "play/sv_persist_player.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "codecs/common.h"
#include "codecs/deflate.h"
#include "codecs/textbuf.h"
#include "play/item_tag.h"
#include "play/player_scan.h"
#include "play/sv_inventory.h"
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
static_assert(disk_most(kInflateLimit) == uint64_t{260} << 20, "a player file over 260 MiB on disk is never read");
static_assert(player_scan::kSlots == sv_inventory::kSlots, "the scan names the inventory's window slots");

namespace {

constexpr int32_t kGzipLevel = 6;
constexpr std::string_view kDimension = "minecraft:overworld";
constexpr std::string_view kItemPrefix = "minecraft:";
constexpr std::string_view kAir = "minecraft:air";
constexpr float kHealth = 20.0f;
constexpr int32_t kFood = 20;
constexpr int32_t kMaxCount = 127;  // Count is a signed byte
constexpr uint64_t kFreshRoom = 4096;  // a fresh document with an untagged inventory fits

// The kept window slots in the order the game writes their entries: the
// hotbar (Slot 0-8), the main inventory (9-35), the armour from feet to
// head (100-103), the off hand (-106).
constexpr int32_t kFileOrder[sv_inventory::kKept] = {
    36, 37, 38, 39, 40, 41, 42, 43, 44, 9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 8,  7,  6,  5,  45};

// An inventory stack; item 0 is an empty slot.
struct Stack {
  int32_t item = 0;
  int32_t count = 0;
};

struct Ctx {
  const Player& player;
  const player_scan::Scan* old;  // null: a fresh document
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
void inventory_of_player(const Player& player, const player_scan::Scan* old, bytes::Bytes& out);
void w_inventory(Ctx& c, bytes::Bytes& out) { inventory_of_player(c.player, c.old, out); }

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

// Old bytes kept as they were.
void copy_span(const player_scan::Scan& old, uint64_t at, uint64_t end, bytes::Bytes& out) {
  bytes::put_raw(out, old.data + at, end - at);
}

// The item and count an entry holds as the game writes them: id
// "minecraft:" + the name of an item of the table (air excluded), Count of
// an integer kind from 1, held to 127. Item 0 (an empty slot) for anything
// else.
Stack item_of(const mc_registry::Registry& reg, const player_scan::Scan& old, const player_scan::Item& entry) {
  if (!entry.id_text || !entry.count_integer) return {};
  std::string_view text = player_scan::id_text(old, entry);
  if (text.substr(0, kItemPrefix.size()) != kItemPrefix || entry.count < 1) return {};
  text.remove_prefix(kItemPrefix.size());
  const int32_t item = text.empty() ? -1 : mc_registry::reg_item_by_name(reg, text);
  if (item <= 0) return {};
  return Stack{item, static_cast<int32_t>(std::min<int64_t>(entry.count, kMaxCount))};
}

// The stack an entry holds (item_of), or item 0 when its compound "tag"
// (the first field of that name, when a compound) is one a slot cannot
// hold, as the scan's walk judged it (item_tag): such an entry gives an
// empty slot.
Stack entry_stack(const mc_registry::Registry& reg, const player_scan::Scan& old, const player_scan::Item& entry) {
  const Stack stack = item_of(reg, old, entry);
  if (stack.item == 0 || !entry.tagged || entry.tag.status == item_tag::kOk) return stack;
  return {};
}

// An entry the game itself loads as an empty slot: id "minecraft:air", or
// a Count of an integer kind below 1. Such an entry holds nothing to lose,
// so its slot is not reserved.
bool empty_entry(const player_scan::Scan& old, const player_scan::Item& entry) {
  if (entry.count_integer && entry.count < 1) return true;
  return entry.id_text && player_scan::id_text(old, entry) == kAir;
}

// An item id this writer names: a named entry of the item table above 0.
bool writable(const mc_registry::Registry& reg, int32_t item) {
  if (item <= 0 || item >= mc_registry::reg_item_count(reg)) return false;
  size_t len = 0;
  mc_registry::reg_item_name(reg, item, len);
  return len != 0;
}

// The session's slot holds what the old entry gave at join: an empty slot
// for an entry that gave nothing, else the same item, count and tag (the
// tag's bytes as they lie in the old file; none when it has no tag).
bool unchanged(const mc_registry::Registry& reg, const player_scan::Scan& old, const player_scan::Item& entry,
               int32_t item, int32_t count, const std::string& tag) {
  const Stack read = entry_stack(reg, old, entry);
  if (read.item == 0) return !writable(reg, item);
  const uint8_t* old_tag = entry.tagged ? old.data + entry.tag.at : nullptr;
  return item == read.item && count == read.count &&
         bytes::bytes_span_eq(tag.data(), tag.size(), old_tag, entry.tagged ? entry.tag.len : 0);
}

// One inventory entry, Slot as the file numbers the window slot, with a
// compound "tag" holding the payload when there is one; false (nothing
// written) for an id that is not a named entry of the item table.
bool write_entry(const mc_registry::Registry& reg, int32_t slot, int32_t item, int32_t count,
                 const std::string& tag, bytes::Bytes& out) {
  if (!writable(reg, item)) return false;
  size_t len = 0;
  const char* name = mc_registry::reg_item_name(reg, item, len);
  std::string id(kItemPrefix);
  id.append(name, len);
  nbt::nbt_byte(out, "Slot", 4, static_cast<int8_t>(sv_inventory::to_file_slot(slot)));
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
void document(const Player& player, const player_scan::Scan* old, bytes::Bytes& out) {
  Ctx c{player, old};
  bool written[kTagCount] = {};
  if (old == nullptr) {
    nbt::nbt_root_begin(out, "", 0);
  } else {
    bytes::put_u8(out, nbt::kCompound);
    copy_span(*old, old->name_at - 2, old->name_at + old->name_len, out);  // the name's length, the name
    for (const player_scan::Child& child : old->children) {
      const int k = tag_index(player_scan::child_name(*old, child));
      if (k >= 0 && written[k]) continue;  // a repeated name: the first one stands
      if (k >= 0) written[k] = true;
      if (k >= 0 && kTags[k].patched) {
        kTags[k].write(c, out);
      } else {
        copy_span(*old, child.at, child.end, out);
      }
    }
  }
  for (int k = 0; k < kTagCount; ++k) {
    if (!written[k]) kTags[k].write(c, out);
  }
  nbt::nbt_end(out);
}

void inventory_of_player(const Player& player, const player_scan::Scan* old, bytes::Bytes& out) {
  const mc_registry::Registry& reg = *player.registry;
  if (old != nullptr && !old->inventory) old = nullptr;
  const uint64_t count_at = nbt::nbt_list_begin(out, "Inventory", 9, nbt::kCompound);
  int32_t n = 0;
  for (const int32_t i : kFileOrder) {
    const int32_t item = player.items[i], count = player.counts[i];
    const std::string& tag = player.tags[i];
    const player_scan::Slot* kept = old != nullptr && old->slots[i].last >= 0 ? &old->slots[i] : nullptr;
    if (kept != nullptr && unchanged(reg, *old, kept->item, item, count, tag)) {
      // Every entry of the slot as it was, with every tag the game gave it
      // (a look from its first entry to its last in the scan's table: 41
      // looks at most cost 41 times the table, no byte of the file).
      for (int64_t e = kept->first; e <= kept->last; ++e) {
        const player_scan::Entry& entry = old->entries[static_cast<size_t>(e)];
        if (entry.slot != i) continue;
        copy_span(*old, entry.at, entry.end, out);
        ++n;
      }
    } else if (write_entry(reg, i, item, count, tag, out)) {
      ++n;
    }
  }
  if (old != nullptr) {
    for (const player_scan::Entry& entry : old->entries) {
      if (entry.slot >= 0) continue;
      copy_span(*old, entry.at, entry.end, out);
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

bool compress_and_write(const std::string& path, const bytes::Bytes& doc, std::string* why,
                        std::vector<std::string>* warnings) {
  textbuf::Buf gz;
  deflate::Result r = deflate::gzip_compress(doc.data, doc.len, kGzipLevel, gz);
  int err = 0;
  if (r.status != deflate::kOk) set_why(why, "out of memory");
  else if ((err = file_io::write_atomic_err(path, std::string_view(reinterpret_cast<const char*>(gz.data), gz.len),
                                            warnings)) != 0)
    set_why(why, "it could not be written", err);
  textbuf::buf_free(gz);
  return r.status == deflate::kOk && err == 0;
}

// An old file: its bytes, inflated when it was gzip, and their scan, which
// points into them. Holds the inflated document and the scan's tables only.
struct Old {
  std::string content;  // the file as read (emptied once inflated)
  textbuf::Buf raw;     // the inflated document
  player_scan::Scan scan;

  Old() = default;
  ~Old() { textbuf::buf_free(raw); }
  Old(const Old&) = delete;
  Old& operator=(const Old&) = delete;
};

// What a file past the limit is told with.
std::string past_text(uint64_t limit) {
  return limit == kInflateLimit ? "it inflates past " + std::to_string(kInflateLimit >> 20) +
                                      " MiB, the most a player file may hold"
                                : "it inflates past the caller's limit";
}

// Scans the old file's bytes; false, with the reason in *why, when they are
// not a (gzip) NBT document with a compound root, or hold more than the
// limit (too_large).
bool parse_old(Old& old, uint64_t limit, std::string* why, bool& too_large) {
  const auto* p = reinterpret_cast<const uint8_t*>(old.content.data());
  const uint8_t* data = p;
  uint64_t len = old.content.size();
  if (len >= 2 && p[0] == 0x1F && p[1] == 0x8B) {
    // The member's trailer says what it inflates to (modulo 2^32): room for
    // that much at once, within the limit, spares a large document the
    // copies and fresh pages of a buffer that doubles. A trailer that lies
    // costs only address space.
    const uint64_t size = len >= 4 ? common::ld32le(p + len - 4, 0) : 0;
    if (size <= limit) textbuf::buf_reserve(old.raw, size);
    const uint32_t st = deflate::gzip_decompress_limited(p, len, limit, old.raw).status;
    too_large = st == deflate::kOverLimit;
    std::string().swap(old.content);  // only the inflated document is kept
    if (st != deflate::kOk) {
      set_why(why, too_large ? past_text(limit).c_str() : "it is not valid gzip data");
      return false;
    }
    data = old.raw.data;
    len = old.raw.len;
  }
  if (len > limit) {
    // A plain document is held to the limit as an inflated one is.
    too_large = true;
    set_why(why, past_text(limit).c_str());
    return false;
  }
  if (player_scan::scan_document(data, len, old.scan)) return true;
  set_why(why, "it is not a valid NBT file");
  return false;
}

enum class OldFile { absent, parsed, unreadable, too_large };

// Reads and scans the file at path into old. A file that exists but cannot
// be read or parsed is unreadable, one that holds more than the limit
// too_large (the reason in *why): its owner must never have it replaced by
// what this server knows of him.
OldFile read_old(const std::string& path, uint64_t limit, Old& old, std::string* why, ReadWork* work) {
  int err = 0;
  // A file larger on disk than any that holds the limit is refused from
  // its size: not a byte of it is read.
  const file_io::ReadStatus read = file_io::read_all(path, old.content, &err, disk_most(limit));
  if (work != nullptr) work->file = old.content.size();
  if (read == file_io::ReadStatus::missing) return OldFile::absent;
  if (read != file_io::ReadStatus::ok && err == EFBIG) {
    set_why(why, past_text(limit).c_str());
    return OldFile::too_large;
  }
  if (read != file_io::ReadStatus::ok) {
    set_why(why, "it cannot be read", err);
    return OldFile::unreadable;
  }
  bool too_large = false;
  if (parse_old(old, limit, why, too_large)) return OldFile::parsed;
  return too_large ? OldFile::too_large : OldFile::unreadable;
}

// The work of the scan of a file read whole into *work, when the caller
// asked.
void report_work(OldFile file, const Old& old, ReadWork* work) {
  if (work == nullptr || file != OldFile::parsed) return;
  work->entries = old.scan.work.entries;
  work->walked = old.scan.work.walked;
  work->document = old.scan.len;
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
  p.reserved = session.inv.reserved;
  std::copy(std::begin(session.inv.items), std::end(session.inv.items), p.items);
  std::copy(std::begin(session.inv.counts), std::end(session.inv.counts), p.counts);
  for (int32_t i = 0; i < sv_inventory::kSlots; ++i) {
    uint64_t len = 0;
    const uint8_t* tag = item_tag::tag_payload(session.inv.tags[i], len);
    if (tag != nullptr) p.tags[i].assign(reinterpret_cast<const char*>(tag), len);
  }
  return p;
}

void write_player(sv_core::Server& server, sv_state::Session& session, bytes::Bytes& out) {
  document(player_of(server, session), nullptr, out);
}

// The tree's bytes are written out and scanned as a file's would be.
void write_player_over(sv_core::Server& server, sv_state::Session& session, const mc_nbt::Doc& old,
                       bytes::Bytes& out) {
  bytes::Bytes raw = bytes::bytes_new();
  mc_nbt::doc_write(old, raw);
  player_scan::Scan scan;
  const bool scanned = bytes::bytes_ok(raw) && player_scan::scan_document(raw.data, raw.len, scan);
  document(player_of(server, session), scanned ? &scan : nullptr, out);
  bytes::bytes_free(raw);
}

void write_inventory(sv_core::Server& server, sv_state::Session& session, const mc_nbt::Doc* old,
                     uint32_t old_inventory, bytes::Bytes& out) {
  bytes::Bytes raw = bytes::bytes_new();
  player_scan::Scan scan;
  bool scanned = false;
  if (old != nullptr && old_inventory != 0) {
    mc_nbt::write_payload(*old, old_inventory, raw);
    scanned = bytes::bytes_ok(raw) && player_scan::scan_inventory(raw.data, raw.len, scan);
  }
  inventory_of_player(player_of(server, session), scanned ? &scan : nullptr, out);
  bytes::bytes_free(raw);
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

std::string too_large_text(const std::string& path) {
  return "Could not read the player data file " + path + ": " + past_text(kInflateLimit) +
         "; the file is left as it is";
}

std::string file_text(Written written, const std::string& path) {
  return written == Written::unreadable  ? unreadable_text(path)
         : written == Written::too_large ? too_large_text(path)
                                         : std::string();
}

std::string newer_text(const std::string& name, const std::string& path, int32_t version) {
  return "The player data of " + name + " in " + path + " is from a newer game (DataVersion " +
         std::to_string(version) + "); it will not be saved";
}

Written write_file(const Player& player, std::string* why, uint64_t inflate_limit, std::vector<std::string>* warnings,
                   ReadWork* work) {
  // playerdata/ may be new to the world, but the world folder itself is
  // never made: one moved away while the server runs stays away.
  if (const int err = file_io::make_dir(player.folder); err != 0) {
    set_why(why, "the playerdata folder could not be made", err);
    return Written::failed;
  }
  OldFile old_file = OldFile::absent;
  bool newer = false;
  bytes::Bytes doc = bytes::bytes_new();
  {
    // The old file is let go before the new one is compressed.
    Old old;
    old_file = read_old(player.path, inflate_limit, old, why, work);
    if (old_file == OldFile::too_large) return Written::too_large;
    report_work(old_file, old, work);
    // A newer game's file holds items in a form this writer does not write,
    // under a version the newer game would not convert: never rewritten.
    newer = old_file == OldFile::parsed && old.scan.data_version > kDataVersion;
    if (old_file != OldFile::unreadable && !newer) {
      // Room for the old document and a fresh inventory's entries at once:
      // the copy of a large file is not moved again as the buffer grows.
      bytes::bytes_reserve(doc, old.scan.len + kFreshRoom);
      document(player, old_file == OldFile::parsed ? &old.scan : nullptr, doc);
    }
  }
  Written result = newer ? Written::newer : Written::unreadable;
  if (old_file != OldFile::unreadable && !newer) {
    if (doc.error) set_why(why, "out of memory");
    result = !doc.error && compress_and_write(player.path, doc, why, warnings) ? Written::ok : Written::failed;
  }
  bytes::bytes_free(doc);
  return result;
}

bool persist_player(sv_core::Server& server, sv_state::Session& session, std::string* why) {
  const Player player = player_of(server, session);
  sv_persist::persist_claim_player(server, player.path);
  std::vector<std::string> warnings;
  const Written written = write_file(player, why, kInflateLimit, &warnings);
  for (const std::string& line : warnings) dd_log::emit(dd_log::kWarn, line);
  if (const std::string line = file_text(written, player.path); !line.empty()) dd_log::emit(dd_log::kWarn, line);
  return written == Written::ok || written == Written::newer;
}

void read_inventory(const std::string& path, const mc_registry::Registry& registry, FileInventory& out,
                    uint64_t inflate_limit, ReadWork* work) {
  Old old;
  const OldFile old_file = read_old(path, inflate_limit, old, nullptr, work);
  out.file = old_file == OldFile::absent      ? FileState::absent
             : old_file == OldFile::parsed    ? FileState::read
             : old_file == OldFile::too_large ? FileState::too_large
                                              : FileState::unreadable;
  report_work(old_file, old, work);
  if (old_file != OldFile::parsed) return;
  const player_scan::Scan& scan = old.scan;
  if (scan.data_version > kDataVersion) out.newer = scan.data_version;
  for (int32_t i = sv_inventory::kFirstKept; i < sv_inventory::kSlots; ++i) {
    if (scan.slots[i].last < 0) continue;
    const player_scan::Item& entry = scan.slots[i].item;
    const uint64_t bit = sv_inventory::bit(i);
    out.named |= bit;
    // A newer game's entries are read as nothing: its item forms are not
    // this server's to show. A tag is held as the scan judged it.
    const Stack stack = out.newer != 0 ? Stack{} : entry_stack(registry, scan, entry);
    const bool held = stack.item != 0 &&
                      (!entry.tagged || item_tag::tag_hold(out.tags[i], scan.data, entry.tag) == item_tag::kOk);
    // Holding a tag with a 4-byte sequence walks it once more, to convert it.
    if (held && entry.tagged && entry.tag.held != entry.tag.len && work != nullptr) work->walked += entry.tag.len;
    if (!held) {
      // An entry the slot cannot show (an unknown id, another item form,
      // a tag too large, nested too deep or with a text the game's reader
      // refuses; or no memory for it) leaves the slot empty, so it is
      // never written without what it holds, and closed to pickup and
      // creative sets, so nothing takes the place of its entry. An entry
      // the game itself loads as empty holds nothing to keep.
      if (out.newer != 0 || !empty_entry(scan, entry)) out.reserved |= bit;
      continue;
    }
    out.items[i] = stack.item;
    out.counts[i] = stack.count;
  }
}

void inventory_free(FileInventory& inventory) {
  for (item_tag::Tag& t : inventory.tags) item_tag::tag_clear(t);
}

void inventory_from(const Player& copy, FileInventory& inventory) {
  inventory.reserved |= copy.reserved & sv_inventory::kKeptMask;
  for (int32_t i = sv_inventory::kFirstKept; i < sv_inventory::kSlots; ++i) {
    item_tag::tag_clear(inventory.tags[i]);
    inventory.items[i] = 0;
    inventory.counts[i] = 0;
    const std::string& tag = copy.tags[i];
    if ((inventory.reserved & sv_inventory::bit(i)) != 0 || copy.items[i] == 0) continue;
    if (!tag.empty() &&
        item_tag::tag_set(inventory.tags[i], reinterpret_cast<const uint8_t*>(tag.data()), tag.size()) !=
            item_tag::kOk)
      continue;
    inventory.items[i] = copy.items[i];
    inventory.counts[i] = copy.counts[i];
  }
  inventory.named = sv_inventory::kKeptMask;
}

bool apply_inventory(sv_state::Session& session, FileInventory& inventory, const std::string& path) {
  if (inventory.file == FileState::unreadable) dd_log::emit(dd_log::kWarn, unreadable_text(path));
  if (inventory.file == FileState::too_large) dd_log::emit(dd_log::kWarn, too_large_text(path));
  if (inventory.newer != 0)
    dd_log::emit(dd_log::kWarn, newer_text(std::string(sv_state::session_name(session)), path, inventory.newer));
  sv_inventory::Inventory& inv = session.inv;
  for (int32_t i = sv_inventory::kFirstKept; i < sv_inventory::kSlots; ++i) {
    const uint64_t bit = sv_inventory::bit(i);
    if ((inventory.named & bit) == 0) continue;
    inv.reserved = (inv.reserved & ~bit) | (inventory.reserved & bit);
    sv_inventory::put(inv, i, inventory.items[i], inventory.counts[i], inventory.tags[i]);
  }
  return inventory.file != FileState::unreadable && inventory.file != FileState::too_large;
}

bool load_inventory(sv_core::Server& server, sv_state::Session& session) {
  const std::string path = player_path(server, session);
  FileInventory inventory;
  read_inventory(path, server.registry, inventory);
  const bool ok = apply_inventory(session, inventory, path);
  inventory_free(inventory);
  return ok;
}

}  // namespace sv_persist_player
