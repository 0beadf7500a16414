// player_scan: the parts of a player's data file (one NBT document, a
// named compound root) that the server reads and patches, found as byte
// spans of the document without a node for each entry.
//
// Read one by one: the root's entries (where each lies; its kind and name
// are its first bytes), the value of the first DataVersion when it is an
// int, and, when the first Inventory is a list of compounds, where each of
// its entries lies and, of each entry, the first Slot, id, Count and tag:
// the inventory window slot its Slot names (an integer kind: 0-8 the
// hotbar, 9-35 the main inventory, 100-103 the armour, -106 the off hand;
// sv_inventory::from_file_slot), the id's text, the Count's value and the
// tag compound's span. Everything else (the
// payload of any other root entry, any other field of an entry, the inside
// of a tag) is passed by one bounded walk (nbt_walk_within) that only finds
// where it ends, and a writer copies it as those bytes. The tag of an entry
// that may be an inventory slot's (its Slot names one, or is not read yet)
// is walked by
// item_tag::tag_find, which judges it for a slot on that same walk: no byte
// of the document is walked twice.
//
// Limits are those of the world's NBT reader (mc_nbt), so a document it
// refuses is refused here too, and one it takes is taken: payloads nest at
// most 512 levels (the root's payload is level 1), at most 4,194,302
// entries (compound entries and list elements, at every level), nothing
// after the root's end. Names are taken as raw bytes, as everywhere in NBT.
//
// Kept: the document is borrowed and must outlive the Scan; the Scan holds
// 16 bytes per root entry, 24 per Inventory entry and one record per window
// slot, so a 255 MiB document of one byte array costs a few hundred bytes
// beside it. Cost: one pass over the document, each entry read one by one
// in constant work beyond its name, each other byte walked once (Work counts
// both, for tests and benchmarks). Threads: none of its own; a Scan belongs
// to one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "play/item_tag.h"
#include "play/sv_inventory.h"

namespace player_scan {

constexpr int kSlots = sv_inventory::kSlots;  // the window slots an entry may name

// A named entry of the root: its tag byte at `at` (then the name's 16-bit
// length, the name and the payload), and the first byte after it.
struct Child {
  uint64_t at = 0, end = 0;
};

// An entry of the Inventory list: its compound payload [at, end), and the
// window slot its Slot names, or -1 (no Slot, not of an integer kind
// (byte, short, int), or naming no kept slot).
struct Entry {
  uint64_t at = 0, end = 0;
  int32_t slot = -1;
};

// What an entry's fields give, each from the first field of its name.
struct Item {
  bool id_text = false;  // id is a string: its text is [id_at, id_at + id_len)
  uint64_t id_at = 0, id_len = 0;
  bool count_integer = false;  // Count is of an integer kind: its value
  int64_t count = 0;
  bool tagged = false;  // tag is a compound: where it lies, whether a slot takes it
  item_tag::Found tag;
};

// A window slot's entries: the first and the last entry naming it (indexes
// of Scan::entries; -1 for none) and what the last one gives, which decides
// the slot as the game loads its inventory in list order.
struct Slot {
  int64_t first = -1, last = -1;
  Item item;
};

// The work of a scan: entries read one by one (root entries, Inventory
// entries, their fields) and bytes passed by walks, each walk counted.
struct Work {
  uint64_t entries = 0;
  uint64_t walked = 0;
};

struct Scan {
  const uint8_t* data = nullptr;  // the document, borrowed
  uint64_t len = 0;
  uint64_t name_at = 0, name_len = 0;  // the root's name (its 16-bit length just before it)
  std::vector<Child> children;         // the root's entries, in order
  int32_t data_version = 0;            // the first DataVersion when an int; else 0
  bool inventory = false;              // the first Inventory is a list of compounds
  std::vector<Entry> entries;          // its entries, in order
  Slot slots[kSlots];  // by window slot; 0-4 are never named
  Work work;
};

// Scans the document data[0, len) into `out` (whatever it held before is
// replaced). False when it is not one NBT document with a compound root and
// nothing after it, within the limits above; `out` then holds part of it.
bool scan_document(const uint8_t* data, uint64_t len, Scan& out);
// Scans data[0, len) as the payload of a document's first Inventory alone
// (element kind, count, the elements and nothing after them); false when it
// is not a list of compounds within the limits.
bool scan_inventory(const uint8_t* data, uint64_t len, Scan& out);
// A root entry's name and kind.
std::string_view child_name(const Scan& scan, const Child& child);
uint8_t child_kind(const Scan& scan, const Child& child);
// The text of an entry's id (Item::id_text).
std::string_view id_text(const Scan& scan, const Item& item);

}  // namespace player_scan
