// sv_inventory: a player's inventory as the server holds it, the one record
// every door to it goes through: pickup (ent_inv), creative sets, drops and
// the swap-hands key (sv_dig), the answers to his client (sv_window), the
// join and his file (sv_persist_player: read at the join, copied at every
// save and leave).
//
// The record is the inventory window (window 0) as the client numbers it:
// 0 the crafting result and 1-4 the crafting grid, which the server never
// holds (always empty); 5-8 the armour, head to feet; 9-35 the main
// inventory; 36-44 the hotbar (hotbar slot i is window slot 36 + i); 45 the
// off hand. Each slot holds an item id (0: empty), a count and the stack's
// tag compound (item_tag, owned by the slot). The 41 slots 5-45 are kept:
// they are what the player holds, shown at the join and written to his
// file. A stored id is always one of the registry's item table and a count
// 1 up to the item's stack size when it came from a client; one read from a
// file is held to 1..127 as the game's file holds it.
//
// Who decides what: the creative screen is the client's own, so a creative
// player's client is the authority on his inventory: a creative set of a
// kept slot sets it, whatever it held (sv_dig checks only that the stack is
// one a slot can hold). Nothing here guesses where a stack came from or
// where the client's cursor is. Outside creative the server decides: pickup
// fills the hotbar, a place uses up the held stack, and a window click is
// never taken (sv_window answers it with the window as held).
//
// A reserved slot (bit k of `reserved`) is empty because its file entry
// holds what the slot cannot show (a tag over item_tag's bound, an id the
// registry does not know, a newer game's item form): pickup never fills it
// and a creative set into it is refused, so every save keeps that entry.
//
// Answers. `owed` (bit k) marks slot k as owed a "set_slot" with the slot
// as held (a creative set named it, a drop, the join); `cursor_owed`, an
// empty cursor (a window answer sent slot by slot); `answer_next`, where
// the answers the allowance held back go on from. `touched` (bit k) marks
// a slot changed since the answer on its way (sv_window, the frame
// threads) was built; every change made here sets it, so no change is lost
// behind an answer built before it. `on_way` (bit k) and `cursor_on_way`
// name what the set_slot answers on their way carry (none: a window answer
// or nothing is on its way).
//
// Memory: at most 41 tags of item_tag::kMaxPayload (32 KiB) bytes each, in
// blocks of at most 64 KiB (a block grows by doubling): 2.6 MiB a player at
// the very most, 84 MiB for 32 players, and that only when every slot of
// every player holds the largest tag a slot takes. An emptied slot holds
// no block. Not copyable (the tags are owned, item_tag); free the tags with
// clear_all before the record goes. Server thread only.
#pragma once

#include <cstdint>

#include "play/item_tag.h"

namespace sv_inventory {

constexpr int32_t kSlots = 46;         // the window's slots, 0..45
constexpr int32_t kFirstKept = 5;      // 0-4: crafting result and grid, never held
constexpr int32_t kArmourFirst = 5;    // head 5, chest 6, legs 7, feet 8
constexpr int32_t kMainFirst = 9;      // main inventory 9..35
constexpr int32_t kHotbarFirst = 36;   // hotbar slot i is window slot 36 + i
constexpr int32_t kHotbar = 9;
constexpr int32_t kOffHand = 45;
constexpr int32_t kKept = kSlots - kFirstKept;  // 41

struct Inventory {
  int32_t items[kSlots] = {};
  int32_t counts[kSlots] = {};
  item_tag::Tag tags[kSlots];
  uint64_t reserved = 0;
  uint64_t owed = 0;
  uint64_t touched = 0;
  uint64_t on_way = 0;
  uint8_t cursor_owed = 0;
  uint8_t cursor_on_way = 0;
  int32_t answer_next = 0;  // the owed slot answered first when the allowance pays (sv_window)
};

// Bit k of a slot mask; 0 for a slot outside 0..45.
uint64_t bit(int32_t slot);
// Slots 5..45: what a player holds.
constexpr uint64_t kKeptMask = ((uint64_t{1} << kSlots) - 1) & ~((uint64_t{1} << kFirstKept) - 1);
// The window slot of hotbar slot i (0..8).
constexpr int32_t hotbar_slot(int32_t i) { return kHotbarFirst + i; }
// Slot 5..45.
bool kept(int32_t slot);
// Slot 36..44.
bool in_hotbar(int32_t slot);
// The slot holds a stack (item and count above 0); false outside 0..45.
bool holds(const Inventory& inv, int32_t slot);
bool is_reserved(const Inventory& inv, int32_t slot);

// Empties the slot: no item, count 0, its tag freed; touched. Nothing for a
// slot outside 0..45.
void clear(Inventory& inv, int32_t slot);
// The slot holds `count` of `item`, taking the block of `tag` (left empty);
// the slot's old tag is freed; touched. A count of 0 or less empties it.
void put(Inventory& inv, int32_t slot, int32_t item, int32_t count, item_tag::Tag& tag);
// The slot's stack keeps its item and tag at another count (0 or less:
// emptied); touched.
void set_count(Inventory& inv, int32_t slot, int32_t count);
// The two slots' stacks change places, tags included; both touched.
void swap(Inventory& inv, int32_t a, int32_t b);
// Notes that the slot changed (`touched`).
void touch(Inventory& inv, int32_t slot);
// The slot is owed a set_slot answer (`owed`).
void owe(Inventory& inv, int32_t slot);
// Empties every slot and frees every tag; reserved, owed, touched and
// on_way are cleared.
void clear_all(Inventory& inv);

// The player file numbers slots its own way: Slot 0-8 the hotbar, 9-35 the
// main inventory, 100-103 the armour from feet to head, -106 the off hand.
// The window slot of a file's Slot value, or -1 when it names none of them.
int32_t from_file_slot(int64_t file_slot);
// The file's Slot value of a kept window slot (5..45); 0 for any other.
int32_t to_file_slot(int32_t slot);

}  // namespace sv_inventory
