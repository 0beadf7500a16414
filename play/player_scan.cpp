// Reads a player file's root and Inventory entry by entry and passes every
// other value with one bounded walk, so the work per byte is that of the
// walk and the tables grow with the root's and the Inventory's entries
// only: a tag of 32,758 empty compounds is 32 KiB walked, not 32,758 nodes
// built and written back. The walk's bounds are set from the world reader's
// limits at the level each value sits, and the entries read here are taken
// from the same budget the walks spend.
#include "play/player_scan.h"

#include "play/sv_inventory.h"
#include "protocol/bytes.h"
#include "world/mc_nbt.h"
#include "world/nbt.h"

namespace player_scan {

namespace {

// The root's payload is level 1; a root entry's payload level 2, an
// Inventory entry level 3 and its fields level 4.
constexpr uint32_t kRootLevels = mc_nbt::kMaxDepth - 2;
constexpr uint32_t kFieldLevels = mc_nbt::kMaxDepth - 4;
// The world reader's node array: one node stands for "no node", one for
// the root, every other one for an entry.
constexpr uint64_t kMaxEntries = mc_nbt::kMaxNodes - 2;

struct Reader {
  Scan& s;
  bytes::Bytes in;  // a read view of s.data
  nbt::Walk w;      // its entries: what is left of the document's
};

// One entry read here rather than walked, from the document's budget.
bool take_entry(Reader& r) {
  if (r.w.entries == 0) return false;
  --r.w.entries;
  ++r.s.work.entries;
  return true;
}

// Walks one payload of `kind` allowing `levels` levels below it.
bool walk(Reader& r, uint8_t kind, uint32_t levels) {
  const uint64_t from = r.in.pos;
  r.w.levels = levels;
  const bool ok = nbt::nbt_walk_within(r.in, kind, r.w, nullptr, nullptr).status == nbt::kOk;
  r.s.work.walked += r.in.pos - from;
  return ok;
}

// A named entry's kind and name; false at the input's end or a bad kind.
// The compound's End gives kind End and no name.
bool head(Reader& r, uint8_t& kind, std::string_view& name) {
  const nbt::Result<uint8_t> t = nbt::nbt_read_type(r.in);
  if (t.status != nbt::kOk) return false;
  kind = t.value;
  if (kind == nbt::kEnd) return true;
  uint64_t len = 0;
  const nbt::Result<const uint8_t*> n = nbt::nbt_read_name(r.in, len);
  if (n.status != nbt::kOk) return false;
  name = std::string_view(reinterpret_cast<const char*>(n.value), len);
  return take_entry(r);
}

bool integer_kind(uint8_t kind) { return kind == nbt::kByte || kind == nbt::kShort || kind == nbt::kInt; }

// The integer payload of `kind` (byte, short or int) at `at`, sign-extended.
int64_t integer_at(const uint8_t* p, uint8_t kind) {
  const int width = kind == nbt::kByte ? 1 : kind == nbt::kShort ? 2 : 4;
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | p[i];
  const int shift = 64 - 8 * width;
  return static_cast<int64_t>(v << shift) >> shift;
}

// Which of an entry's fields were read: the first of each name counts.
struct Seen {
  bool slot = false, id = false, count = false, tag = false;
};

// One field of an Inventory entry, its kind and name read.
bool read_field(Reader& r, uint8_t kind, std::string_view name, Entry& e, Item& item, Seen& seen) {
  const uint64_t at = r.in.pos;
  const bool first_tag = name == "tag" && !seen.tag;
  // The tag of an entry that may be an inventory slot's is judged on its
  // one walk.
  if (first_tag && kind == nbt::kCompound && (!seen.slot || e.slot >= 0)) {
    r.w.levels = kFieldLevels;
    const bool ok = item_tag::tag_find(r.in, r.w, item.tag).status == nbt::kOk;
    r.s.work.walked += r.in.pos - at;
    if (!ok) return false;
    item.tagged = true;
  } else if (!walk(r, kind, kFieldLevels)) {
    return false;
  }
  const uint8_t* p = r.s.data + at;
  if (first_tag) {
    seen.tag = true;
  } else if (name == "Slot" && !seen.slot) {
    seen.slot = true;
    e.slot = integer_kind(kind) ? sv_inventory::from_file_slot(integer_at(p, kind)) : -1;
  } else if (name == "id" && !seen.id) {
    seen.id = true;
    item.id_text = kind == nbt::kString;
    item.id_at = at + 2;
    item.id_len = item.id_text ? static_cast<uint64_t>(p[0]) << 8 | p[1] : 0;
  } else if (name == "Count" && !seen.count) {
    seen.count = true;
    item.count_integer = integer_kind(kind);
    item.count = item.count_integer ? integer_at(p, kind) : 0;
  }
  return true;
}

// One compound of the Inventory list, at the read position.
bool read_entry(Reader& r) {
  Entry e;
  Item item;
  Seen seen;
  e.at = r.in.pos;
  for (;;) {
    uint8_t kind = 0;
    std::string_view name;
    if (!head(r, kind, name)) return false;
    if (kind == nbt::kEnd) break;
    if (!read_field(r, kind, name, e, item, seen)) return false;
  }
  e.end = r.in.pos;
  if (e.slot >= 0) {
    Slot& slot = r.s.slots[e.slot];
    const int64_t index = static_cast<int64_t>(r.s.entries.size());
    if (slot.first < 0) slot.first = index;
    slot.last = index;
    slot.item = item;
  }
  r.s.entries.push_back(e);
  return true;
}

// The Inventory list's payload at the read position: its entries when it is
// a list of compounds, else one walk.
bool read_inventory(Reader& r) {
  const uint64_t at = r.in.pos;
  uint8_t element = 0;
  int32_t count = 0;
  if (nbt::nbt_read_list_header(r.in, element, count).status != nbt::kOk) return false;
  if (element != nbt::kCompound) {
    bytes::bytes_set_pos(r.in, at);
    return walk(r, nbt::kList, kRootLevels);
  }
  // More entries than the budget leaves fail at once, before any table grows.
  if (static_cast<uint64_t>(count) > r.w.entries) return false;
  r.s.inventory = true;
  r.s.entries.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (!take_entry(r) || !read_entry(r)) return false;
  }
  return true;
}

// The root's entries, each at the read position.
bool read_root(Reader& r) {
  bool seen_version = false, seen_inventory = false;
  for (;;) {
    Child child;
    child.at = r.in.pos;
    uint8_t kind = 0;
    std::string_view name;
    if (!head(r, kind, name)) return false;
    if (kind == nbt::kEnd) return true;
    const uint64_t at = r.in.pos;
    bool ok = true;
    if (name == "Inventory" && !seen_inventory) {
      seen_inventory = true;
      ok = kind == nbt::kList ? read_inventory(r) : walk(r, kind, kRootLevels);
    } else {
      ok = walk(r, kind, kRootLevels);
      if (ok && name == "DataVersion" && !seen_version) {
        seen_version = true;
        if (kind == nbt::kInt) r.s.data_version = static_cast<int32_t>(integer_at(r.s.data + at, kind));
      }
    }
    if (!ok) return false;
    child.end = r.in.pos;
    r.s.children.push_back(child);
  }
}

// A fresh scan over data[0, len) with the whole budget.
Reader reader(const uint8_t* data, uint64_t len, Scan& out) {
  out = Scan{};
  out.data = data;
  out.len = len;
  Reader r{out, bytes::Bytes{}, nbt::Walk{}};
  r.in.data = const_cast<uint8_t*>(data);
  r.in.cap = r.in.len = len;
  r.w.entries = kMaxEntries;
  return r;
}

}  // namespace

bool scan_document(const uint8_t* data, uint64_t len, Scan& out) {
  Reader r = reader(data, len, out);
  uint64_t name_len = 0;
  const nbt::Result<const uint8_t*> root = nbt::nbt_read_root(r.in, name_len);
  if (root.status != nbt::kOk) return false;
  out.name_at = static_cast<uint64_t>(root.value - data);
  out.name_len = name_len;
  return read_root(r) && r.in.pos == len;
}

bool scan_inventory(const uint8_t* data, uint64_t len, Scan& out) {
  Reader r = reader(data, len, out);
  return read_inventory(r) && out.inventory && r.in.pos == len;
}

std::string_view child_name(const Scan& scan, const Child& child) {
  const uint8_t* p = scan.data + child.at;
  return std::string_view(reinterpret_cast<const char*>(p + 3), static_cast<size_t>(p[1]) << 8 | p[2]);
}

uint8_t child_kind(const Scan& scan, const Child& child) { return scan.data[child.at]; }

std::string_view id_text(const Scan& scan, const Item& item) {
  return std::string_view(reinterpret_cast<const char*>(scan.data + item.id_at), item.id_len);
}

}  // namespace player_scan
