// The inventory record's small operations: each keeps a slot's item, count
// and tag together and marks the slot touched, so the answer code
// (sv_window) sees every change whoever made it.
#include "play/sv_inventory.h"

#include <utility>

namespace sv_inventory {

namespace {

bool in_window(int32_t slot) { return slot >= 0 && slot < kSlots; }

// The file's Slot of each armour slot, head (window 5) to feet (window 8).
constexpr int32_t kArmourFileHead = 103;
constexpr int32_t kArmourFileFeet = 100;
constexpr int32_t kOffHandFile = -106;

}  // namespace

// The range check keeps the shift below 64 bits. An outside slot yields 0, which makes touch and
// owe do nothing and is_reserved answer false.
uint64_t bit(int32_t slot) { return in_window(slot) ? uint64_t{1} << slot : 0; }

bool kept(int32_t slot) { return slot >= kFirstKept && slot < kSlots; }

bool in_hotbar(int32_t slot) { return slot >= kHotbarFirst && slot < kHotbarFirst + kHotbar; }

bool holds(const Inventory& inv, int32_t slot) {
  return in_window(slot) && inv.items[slot] > 0 && inv.counts[slot] > 0;
}

bool is_reserved(const Inventory& inv, int32_t slot) { return (inv.reserved & bit(slot)) != 0; }

void touch(Inventory& inv, int32_t slot) { inv.touched |= bit(slot); }

void owe(Inventory& inv, int32_t slot) { inv.owed |= bit(slot); }

void clear(Inventory& inv, int32_t slot) {
  if (!in_window(slot)) return;
  inv.items[slot] = 0;
  inv.counts[slot] = 0;
  item_tag::tag_clear(inv.tags[slot]);
  touch(inv, slot);
}

void put(Inventory& inv, int32_t slot, int32_t item, int32_t count, item_tag::Tag& tag) {
  // An outside slot returns before the tag is looked at, so its block stays with the caller.
  if (!in_window(slot)) return;
  // Frees the old tag and marks the slot touched, so the lines below need not. The tag passed in
  // must not be this slot's own, or it would be freed here.
  clear(inv, slot);
  if (item <= 0 || count <= 0) return item_tag::tag_clear(tag);
  inv.items[slot] = item;
  inv.counts[slot] = count;
  item_tag::tag_take(inv.tags[slot], tag);
}

void set_count(Inventory& inv, int32_t slot, int32_t count) {
  if (!in_window(slot)) return;
  if (count <= 0) return clear(inv, slot);
  inv.counts[slot] = count;
  touch(inv, slot);
}

void swap(Inventory& inv, int32_t a, int32_t b) {
  if (!in_window(a) || !in_window(b) || a == b) return;
  std::swap(inv.items[a], inv.items[b]);
  std::swap(inv.counts[a], inv.counts[b]);
  // Tags own their blocks, so they are moved round through a temporary instead of copied.
  item_tag::Tag t;
  item_tag::tag_take(t, inv.tags[a]);
  item_tag::tag_take(inv.tags[a], inv.tags[b]);
  item_tag::tag_take(inv.tags[b], t);
  touch(inv, a);
  touch(inv, b);
}

void clear_all(Inventory& inv) {
  for (int32_t slot = 0; slot < kSlots; ++slot) clear(inv, slot);
  // Must follow the loop, since each clear sets the slot's touched bit.
  inv.reserved = inv.owed = inv.touched = inv.on_way = 0;
  inv.cursor_owed = inv.cursor_on_way = 0;
  inv.answer_next = 0;
}

int32_t from_file_slot(int64_t file_slot) {
  if (file_slot >= 0 && file_slot < kHotbar) return hotbar_slot(static_cast<int32_t>(file_slot));
  if (file_slot >= kMainFirst && file_slot < kHotbarFirst) return static_cast<int32_t>(file_slot);
  // The file counts armour from the feet up, the window from the head down: 103 gives 5 + 0 = 5
  // and 100 gives 5 + 3 = 8.
  if (file_slot >= kArmourFileFeet && file_slot <= kArmourFileHead)
    return kArmourFirst + static_cast<int32_t>(kArmourFileHead - file_slot);
  return file_slot == kOffHandFile ? kOffHand : -1;
}

int32_t to_file_slot(int32_t slot) {
  if (in_hotbar(slot)) return slot - kHotbarFirst;
  if (slot >= kMainFirst && slot < kHotbarFirst) return slot;
  if (slot >= kArmourFirst && slot < kMainFirst) return kArmourFileHead - (slot - kArmourFirst);
  // The 0 for other slots equals the value of hotbar slot 36, so a caller has to check kept first.
  return slot == kOffHand ? kOffHandFile : 0;
}

}  // namespace sv_inventory
