// A model of the game's 1.20.1 creative inventory screen, as far as its
// server can see it: the 46 slots of the inventory window, the cursor, and
// what the client sends for each click. Written from the game's behaviour
// as a player and a packet log show it; it shares nothing with the server.
// Each click is one call that changes the client's state and returns what
// the client sends for it, in order; the caller sends it.
//
// The client is the authority on a creative player's inventory: every
// click works on the client's own slots at once, by the game's ordinary
// click rules, and the server hears of it only through set_creative_slot
// reports. The cursor is never reported. Which slots a click reports:
// - In the inventory tab, after the click every slot whose value differs
//   from the value last reported of it (`last`) is reported, in ascending
//   window order, and becomes its last reported value. A server's answer
//   changes a slot without changing `last`, so the first click after it
//   reports the slot again as the answer left it (an echo). Opening the
//   screen reports the same way.
// - In a palette tab, a click in the hotbar row reports its slot directly
//   (without touching `last`), then every changed slot as above: a changed
//   hotbar slot is reported twice. A drag over the hotbar row reports
//   each slot it passes directly (then the changes, as above), and at its
//   end the nine hotbar slots directly.
// - Clicks of the container follow the game's rules (AbstractContainerMenu
//   and the inventory window's shift-click): a pick takes all (right: half,
//   rounded up), a put puts all (right: one), merges up to the stack size
//   or swaps; a left drag spreads the cursor evenly over the slots it
//   passes, a right drag one each, the rest staying on the cursor; a
//   double-click picks up, then gathers stacks of the item and tag onto
//   the cursor (those not full first); number keys and the swap-hands key
//   over a slot swap it with that hotbar slot or the off hand, with an
//   empty cursor only. Armour slots hold one of their own piece; other
//   slots up to the item's stack size.
// - Q over a slot of the inventory tab reports the thrown part as a set of
//   slot -1 and the slot directly; a click outside the window throws the
//   cursor (slot -1); a throw is gone.
// - Shift-clicking the delete slot reports every window slot (0-45) empty
//   and changes nothing on the client: the server's answers empty them.
// Answers: a set_slot of window 0 is applied to its slot, except that in a
// palette tab the client applies it only to the hotbar and the off hand
// (36-45) and ignores the others; a window_items of window 0 replaces
// every slot and the cursor. Neither touches `last`.
//
// Outside the screen: Q and Ctrl-Q take one item or the whole held stack
// off the client's held slot and tell the server (block_dig 4 and 3); the
// swap-hands key only tells it (block_dig 6): the server swaps and
// answers; the number keys choose the held slot (held_item_slot).
//
// Tags are kept as canonical compound payloads (entries sorted by name at
// every level, the empty compound as no tag), so two stacks are the same
// when their bytes are, whatever order a sender wrote the entries in.
// Crafting slots 0-4 are never shown in the creative screen and never
// touched. Plain data and functions: one thread, no I/O.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace creative_screen {

constexpr int kSlots = 46;
constexpr int kArmour = 5, kMain = 9, kHotbar = 36, kOffHand = 45;
constexpr int kContainerMax = 64;  // what an ordinary slot holds of any item
constexpr int kOffHandKey = 40;    // the swap-hands key's "hotbar index"

// ---- canonical NBT ----

// Reads NBT payloads and writes them back with every compound's entries
// sorted by name; false on anything malformed, past the end, or nested
// deeper than the game allows (512). Its steps are open, for a reader that
// walks a document and keeps what it wants of it.
class Canon {
 public:
  explicit Canon(std::string_view in) : in_(in) {}
  // A compound payload (entries, then the end byte) as it is in `in`.
  bool compound(std::string& out, int depth = 0) {
    std::vector<std::pair<std::string, std::string>> entries;  // name, type + name + canonical payload
    for (;;) {
      uint8_t type = 0;
      if (!u8(type)) return false;
      if (type == 0) break;
      std::string name;
      if (!text(name)) return false;
      std::string value;
      if (!payload(type, value, depth + 1)) return false;
      std::string entry(1, static_cast<char>(type));
      put_text(entry, name);
      entries.emplace_back(name, entry + value);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) out += e.second;
    out += '\0';
    return true;
  }
  bool at_end() const { return pos_ == in_.size(); }
  // The name of a root ("\x0a", name, payload): read and dropped.
  bool root_head() {
    uint8_t type = 0;
    std::string name;
    return u8(type) && type == 10 && text(name);
  }

  bool u8(uint8_t& v) {
    if (pos_ >= in_.size()) return false;
    v = static_cast<uint8_t>(in_[pos_++]);
    return true;
  }
  bool raw(size_t n, std::string& out) {
    if (n > in_.size() - pos_) return false;
    out.append(in_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool be(size_t n, int64_t& v, std::string& out) {
    const size_t at = out.size();
    if (!raw(n, out)) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(out[at + i]);
    return true;
  }
  // A name or string: its length, then its bytes.
  bool text(std::string& s) {
    std::string head;
    int64_t n = 0;
    return be(2, n, head) && raw(static_cast<size_t>(n), s);
  }
  // The payload of a value of the type, canonical, appended to `out`
  // (numbers and arrays as their bytes).
  bool value(uint8_t type, std::string& out, int depth = 0) { return payload(type, out, depth); }

 private:
  static void put_text(std::string& out, const std::string& s) {
    out += static_cast<char>(s.size() >> 8);
    out += static_cast<char>(s.size() & 0xff);
    out += s;
  }
  bool payload(uint8_t type, std::string& out, int depth) {
    static constexpr size_t kWidth[] = {0, 1, 2, 4, 8, 4, 8, 1, 0, 0, 0, 4, 8};
    if (depth > 512) return false;
    int64_t n = 0;
    switch (type) {
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
        return raw(kWidth[type], out);
      case 7:
      case 11:
      case 12:
        if (!be(4, n, out) || n < 0 || n > 1 << 24) return false;
        return raw(static_cast<size_t>(n) * kWidth[type], out);
      case 8: {
        std::string s;
        if (!text(s)) return false;
        put_text(out, s);
        return true;
      }
      case 9: {
        uint8_t element = 0;
        if (!u8(element)) return false;
        out += static_cast<char>(element);
        if (!be(4, n, out) || n < 0 || n > 1 << 24) return false;
        for (int64_t i = 0; i < n; ++i) {
          if (!payload(element, out, depth + 1)) return false;
        }
        return true;
      }
      case 10:
        return compound(out, depth);
      default:
        return false;
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
};

// The canonical form of a compound payload; "" for the empty compound (no
// tag); nothing when it is malformed or has bytes after its end.
inline std::optional<std::string> canonical(std::string_view payload) {
  if (payload.empty()) return std::string();
  Canon c(payload);
  std::string out;
  if (!c.compound(out) || !c.at_end()) return std::nullopt;
  if (out == std::string(1, '\0')) return std::string();
  return out;
}

// ---- items ----

// An item kind the model plays with: its registry name, id, stack size,
// the armour slot it goes to (0: none) and the tag a palette stack of it
// carries (canonical; "" none).
struct Kind {
  std::string name;
  int32_t id = 0;
  int max = 64;
  int armour_slot = 0;
  std::string palette_tag;
};

// A stack: item id, count and canonical tag; empty when the item is 0 or
// the count is not positive.
struct Stack {
  int32_t item = 0;
  int count = 0;
  std::string tag;
  bool empty() const { return item == 0 || count <= 0; }
  friend bool operator==(const Stack& a, const Stack& b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty();
    return a.item == b.item && a.count == b.count && a.tag == b.tag;
  }
};

inline bool same_item_same_tag(const Stack& a, const Stack& b) {
  return !a.empty() && !b.empty() && a.item == b.item && a.tag == b.tag;
}

// What the client sends: a creative set (slot -1: a throw), a block_dig
// status (3, 4 or 6), the held slot, or the close of window 0.
struct Out {
  enum Type { kSet, kDig, kHeld, kClose } type = kSet;
  int slot = 0;    // kSet: window slot or -1; kHeld: 0..8
  Stack stack;     // kSet
  int status = 0;  // kDig
};

// The client: its slots, cursor and last reported values, its tab and held
// slot, and the kinds it knows.
class Client {
 public:
  explicit Client(std::vector<Kind> kinds) : kinds_(std::move(kinds)) {}

  Stack slots[kSlots];        // what the client shows
  Stack last[kSlots];         // what it last reported of each slot
  Stack cursor;               // never reported
  bool open = false;          // the creative screen is open
  bool inventory_tab = true;  // else a palette tab
  int held = 0;               // the held hotbar slot, 0-8

  const std::vector<Kind>& kinds() const { return kinds_; }
  const Kind* kind_of(int32_t item) const {
    for (const Kind& k : kinds_)
      if (k.id == item) return &k;
    return nullptr;
  }
  // The item's stack size; 64 for an item the model does not know.
  int max_of(const Stack& s) const {
    const Kind* k = kind_of(s.item);
    return k != nullptr ? k->max : 64;
  }
  Stack with_count(Stack s, int n) const {
    s.count = n;
    if (n <= 0) s = Stack{};
    return s;
  }
  Stack palette(const Kind& k, int n) const { return Stack{k.id, n, k.palette_tag}; }

  // ---- the slots' rules ----

  bool may_place(int slot, const Stack& s) const {
    if (slot < kArmour) return false;  // crafting: never shown
    if (slot < kMain) {
      const Kind* k = kind_of(s.item);
      return k != nullptr && k->armour_slot == slot;
    }
    return true;
  }
  // Slot.getMaxStackSize(stack): the slot's own bound and the item's.
  int slot_max(int slot, const Stack& s) const {
    return std::min(slot >= kArmour && slot < kMain ? 1 : kContainerMax, max_of(s));
  }
  int slot_own_max(int slot) const { return slot >= kArmour && slot < kMain ? 1 : kContainerMax; }

  // Puts up to n of `from` into the slot (Slot.safeInsert).
  void safe_insert(int slot, Stack& from, int n) {
    if (from.empty() || !may_place(slot, from)) return;
    Stack& cur = slots[slot];
    const int k = std::min(std::min(n, from.count), slot_max(slot, from) - (cur.empty() ? 0 : cur.count));
    if (k <= 0) return;
    if (cur.empty()) {
      cur = with_count(from, k);
    } else if (same_item_same_tag(cur, from)) {
      cur.count += k;
    } else {
      return;
    }
    from = with_count(from, from.count - k);
  }
  // Takes up to n off the slot (Slot.remove).
  Stack take(int slot, int n) {
    Stack& cur = slots[slot];
    const int k = std::min(n, cur.count);
    Stack out = with_count(cur, k);
    cur = with_count(cur, cur.count - k);
    return out;
  }

  // ---- clicks of the container rules (AbstractContainerMenu) ----

  // PICKUP: button 0 left, 1 right.
  void pickup(int slot, int button) {
    Stack& sl = slots[slot];
    if (sl.empty()) {
      if (!cursor.empty()) safe_insert(slot, cursor, button == 0 ? cursor.count : 1);
    } else if (cursor.empty()) {
      cursor = take(slot, button == 0 ? sl.count : (sl.count + 1) / 2);
    } else if (may_place(slot, cursor)) {
      if (same_item_same_tag(sl, cursor)) {
        safe_insert(slot, cursor, button == 0 ? cursor.count : 1);
      } else if (cursor.count <= slot_max(slot, cursor)) {
        std::swap(sl, cursor);
      }
    } else if (same_item_same_tag(sl, cursor)) {
      const Stack got = take(slot, std::min(sl.count, max_of(cursor) - cursor.count));
      cursor.count += got.count;
    }
  }

  // SWAP with hotbar index `key` (0-8, or kOffHandKey for the off hand).
  void swap(int slot, int key) {
    const int hs = key == kOffHandKey ? kOffHand : kHotbar + key;
    Stack hot = slots[hs];
    Stack there = slots[slot];
    if (hot.empty() && there.empty()) return;
    if (hot.empty()) {
      slots[hs] = there;
      slots[slot] = Stack{};
    } else if (there.empty()) {
      if (!may_place(slot, hot)) return;
      if (hot.count > slot_max(slot, hot)) return;  // only armour splits: none of the kinds stacks there
      slots[hs] = Stack{};
      slots[slot] = hot;
    } else if (may_place(slot, hot) && hot.count <= slot_max(slot, hot)) {
      slots[hs] = there;
      slots[slot] = hot;
    }
  }

  // moveItemStackTo over [start, end), true when anything moved.
  bool move_to(Stack& st, int start, int end, bool reverse) {
    bool moved = false;
    const int max = max_of(st);
    auto each = [&](auto fn) {
      for (int i = reverse ? end - 1 : start; reverse ? i >= start : i < end; i += reverse ? -1 : 1)
        if (!fn(i)) break;
    };
    if (max > 1) {
      each([&](int i) {
        if (st.empty()) return false;
        Stack& cur = slots[i];
        if (same_item_same_tag(cur, st)) {
          const int j = cur.count + st.count;
          if (j <= max) {
            st = Stack{};
            cur.count = j;
            moved = true;
          } else if (cur.count < max) {
            st.count -= max - cur.count;
            cur.count = max;
            moved = true;
          }
        }
        return true;
      });
    }
    if (!st.empty()) {
      each([&](int i) {
        if (!slots[i].empty() || !may_place(i, st)) return true;
        const int n = std::min(st.count, slot_own_max(i));
        slots[i] = with_count(st, n);
        st = with_count(st, st.count - n);
        moved = true;
        return false;
      });
    }
    return moved;
  }

  // One quickMoveStack of the inventory window; true when anything moved.
  bool quick_move_once(int slot) {
    if (slots[slot].empty()) return false;
    Stack st = slots[slot];
    const int before = st.count;
    const Kind* k = kind_of(st.item);
    const int armour = k != nullptr ? k->armour_slot : 0;
    if (slot >= kArmour && slot < kMain) {
      move_to(st, kMain, kOffHand, false);
    } else if (armour != 0 && slots[armour].empty()) {
      move_to(st, armour, armour + 1, false);
    } else if (slot >= kMain && slot < kHotbar) {
      move_to(st, kHotbar, kOffHand, false);
    } else if (slot >= kHotbar && slot < kOffHand) {
      move_to(st, kMain, kHotbar, false);
    } else {
      move_to(st, kMain, kOffHand, false);
    }
    slots[slot] = st;
    return st.count != before;
  }
  // QUICK_MOVE: moves again while a move moved some and the slot still
  // holds the item.
  void quick_move(int slot) {
    const int32_t item = slots[slot].item;
    for (int guard = 0; guard < kSlots && quick_move_once(slot) && slots[slot].item == item && !slots[slot].empty();
         ++guard) {
    }
  }

  // PICKUP_ALL (a double-click's second click) over slots `from` (window
  // order): gathers stacks of the cursor's item and tag onto it, first
  // those not full, then full ones, up to its stack size.
  void gather(int slot, const std::vector<int>& from) {
    if (cursor.empty() || !slots[slot].empty()) return;
    const int max = max_of(cursor);
    for (int pass = 0; pass < 2; ++pass) {
      for (int i : from) {
        if (cursor.count >= max) break;
        Stack& sl = slots[i];
        if (!same_item_same_tag(sl, cursor)) continue;
        if (pass == 0 && sl.count == max) continue;
        cursor.count += take(i, std::min(sl.count, max - cursor.count)).count;
      }
    }
  }

  // The slots of `over` (in the order passed, repeats dropped) a drag of
  // the cursor takes: those it may go into, at most as many as it holds.
  std::vector<int> drag_takes(const std::vector<int>& over) const {
    std::vector<int> taken;
    for (int s : over) {
      if (std::find(taken.begin(), taken.end(), s) != taken.end()) continue;
      if (quick_replace(s, cursor) && may_place(s, cursor) && cursor.count > static_cast<int>(taken.size()))
        taken.push_back(s);
    }
    return taken;
  }
  // QUICK_CRAFT's end over the slots drag_takes gave: type 0 (left)
  // spreads the cursor evenly, 1 (right) puts one in each; the rest stays
  // on the cursor. Over one slot it is a click of that slot.
  void drag(const std::vector<int>& taken, int type) {
    if (cursor.empty() || taken.empty()) return;
    if (taken.size() == 1) return pickup(taken[0], type);
    const Stack copy = cursor;
    const int n = static_cast<int>(taken.size());
    const int each = type == 0 ? copy.count / n : 1;
    int left = copy.count;
    for (int s : taken) {
      if (!quick_replace(s, copy) || !may_place(s, copy) || copy.count < n) continue;
      const int j = slots[s].empty() ? 0 : slots[s].count;
      const int l = std::min(each + j, std::min(max_of(copy), slot_max(s, copy)));
      left -= l - j;
      slots[s] = with_count(copy, l);
    }
    cursor = with_count(copy, left);
  }
  bool quick_replace(int slot, const Stack& st) const {
    const Stack& sl = slots[slot];
    if (sl.empty()) return true;
    return same_item_same_tag(st, sl) && sl.count <= max_of(st);
  }

  // CLONE (middle click) of a slot: a full stack of it on an empty cursor.
  void clone(int slot) {
    if (cursor.empty() && !slots[slot].empty()) cursor = with_count(slots[slot], max_of(slots[slot]));
  }

  // ---- what the screen reports ----

  // Every slot that differs from its last reported value, in window order.
  void broadcast(std::vector<Out>& out) {
    for (int s = 0; s < kSlots; ++s) {
      if (slots[s] == last[s]) continue;
      out.push_back(set(s, slots[s]));
      last[s] = slots[s];
    }
  }
  static Out set(int slot, const Stack& s) { return Out{Out::kSet, slot, s.empty() ? Stack{} : s, 0}; }

  // ---- the inventory tab ----

  // A click of the inventory tab that goes to the window (pickup, shift,
  // number keys, middle click, drag, double-click), then its reports.
  template <typename Act>
  std::vector<Out> inventory_click(Act act) {
    std::vector<Out> out;
    act();
    broadcast(out);
    return out;
  }
  // Q (whole: Ctrl-Q) over a slot holding something: the part thrown, then
  // the slot directly.
  std::vector<Out> throw_slot(int slot, bool whole) {
    std::vector<Out> out;
    if (slots[slot].empty()) return out;
    const Stack gone = take(slot, whole ? max_of(slots[slot]) : 1);
    out.push_back(set(-1, gone));
    out.push_back(set(slot, slots[slot]));
    return out;
  }
  // A click outside the window: throws the cursor (the inventory tab
  // throws all of it whatever the button; a palette tab one item on a
  // right click). With nothing on the cursor the inventory tab's click
  // still reaches the window and reports (an echo of every changed slot).
  std::vector<Out> click_outside(int button) {
    std::vector<Out> out;
    if (cursor.empty()) {
      if (inventory_tab) broadcast(out);
      return out;
    }
    if (!inventory_tab && button == 1) {
      out.push_back(set(-1, with_count(cursor, 1)));
      cursor = with_count(cursor, cursor.count - 1);
      return out;
    }
    out.push_back(set(-1, cursor));
    cursor = Stack{};
    return out;
  }
  // The delete slot: the cursor is gone, nothing reported.
  void delete_cursor() { cursor = Stack{}; }
  // Shift on the delete slot: every window slot reported empty; the client
  // shows its slots until the answers come.
  std::vector<Out> clear_all() {
    std::vector<Out> out;
    for (int s = 0; s < kSlots; ++s) out.push_back(set(s, Stack{}));
    return out;
  }

  // ---- a palette tab ----

  // A click on a palette stack of kind k: button 0 left, 1 right; shift.
  void palette_click(const Kind& k, int button, bool shift) {
    const Stack p = palette(k, 1);
    if (same_item_same_tag(cursor, p)) {
      if (button == 0)
        cursor.count = shift ? k.max : std::min(cursor.count + 1, k.max);
      else
        cursor = with_count(cursor, cursor.count - 1);
    } else if (cursor.empty()) {
      cursor = palette(k, shift ? k.max : 1);
    } else if (button == 0) {
      cursor = Stack{};
    } else {
      cursor = with_count(cursor, cursor.count - 1);
    }
  }
  // A middle click on a palette stack: a full stack on an empty cursor.
  void palette_clone(const Kind& k) {
    if (cursor.empty()) cursor = palette(k, k.max);
  }
  // A number key (or the swap-hands key) over a palette stack: a full
  // stack of it into that hotbar slot (the off hand), then the reports.
  std::vector<Out> palette_key(const Kind& k, int key) {
    std::vector<Out> out;
    slots[key == kOffHandKey ? kOffHand : kHotbar + key] = palette(k, k.max);
    broadcast(out);
    return out;
  }
  // Q over a palette stack: a copy of one (whole: a full stack) thrown.
  std::vector<Out> palette_throw(const Kind& k, bool whole) { return {set(-1, palette(k, whole ? k.max : 1))}; }

  // A click in the hotbar row of a palette tab (index 0-8): the slot
  // directly, the other slot of a number key directly, then the changes.
  template <typename Act>
  std::vector<Out> hotbar_row(int index, Act act, int key = -1) {
    std::vector<Out> out;
    const Stack before = slots[kHotbar + index];
    act();
    out.push_back(set(kHotbar + index, slots[kHotbar + index]));
    if (key >= 0) out.push_back(set(kHotbar + key, before));
    broadcast(out);
    return out;
  }
  // Shift-click in the hotbar row of a palette tab: the stack is deleted.
  std::vector<Out> hotbar_row_shift(int index) {
    return hotbar_row(index, [&] { slots[kHotbar + index] = Stack{}; });
  }
  // A drag of the inventory tab over slots drag_takes gave (two or more):
  // the screen sends its start, each slot and its end, and reports after
  // each; only the end changes anything.
  std::vector<Out> inventory_drag(const std::vector<int>& taken, int type) {
    std::vector<Out> out;
    broadcast(out);
    drag(taken, type);
    broadcast(out);
    return out;
  }
  // The same over the hotbar row of a palette tab: each slot as the drag
  // passes it is reported directly, then the changes; at the end the nine
  // hotbar slots directly, and nothing else.
  std::vector<Out> hotbar_row_drag(const std::vector<int>& taken, int type) {
    std::vector<Out> out;
    for (int s : taken) {
      out.push_back(set(s, slots[s]));
      broadcast(out);
    }
    drag(taken, type);
    for (int i = 0; i < 9; ++i) out.push_back(set(kHotbar + i, slots[kHotbar + i]));
    return out;
  }

  // ---- the screen and the keys outside it ----

  // Opening the screen: the changed slots reported.
  std::vector<Out> open_screen() {
    std::vector<Out> out;
    open = true;
    broadcast(out);
    return out;
  }
  std::vector<Out> close_screen() {
    open = false;
    return {Out{Out::kClose, 0, {}, 0}};
  }
  // Q (whole: Ctrl-Q) outside the screen: taken off the held slot here,
  // the server told.
  std::vector<Out> drop_held(bool whole) {
    Stack& h = slots[kHotbar + held];
    if (!h.empty()) h = with_count(h, whole ? 0 : h.count - 1);
    return {Out{Out::kDig, 0, {}, whole ? 3 : 4}};
  }
  // The swap-hands key outside the screen: only the server is told.
  std::vector<Out> swap_hands() { return {Out{Out::kDig, 0, {}, 6}}; }
  std::vector<Out> select(int index) {
    held = index;
    return {Out{Out::kHeld, index, {}, 0}};
  }

  // ---- answers ----

  // A set_slot of window 0.
  void answer_slot(int slot, const Stack& s) {
    if (slot < 0 || slot >= kSlots) return;
    if (open && !inventory_tab && slot < kHotbar) return;  // a palette tab ignores it
    slots[slot] = s.empty() ? Stack{} : s;
  }
  // A window_items of window 0.
  void answer_window(const std::vector<Stack>& items, const Stack& carried) {
    for (int s = 0; s < kSlots && s < static_cast<int>(items.size()); ++s)
      slots[s] = items[static_cast<size_t>(s)].empty() ? Stack{} : items[static_cast<size_t>(s)];
    cursor = carried.empty() ? Stack{} : carried;
  }

 private:
  std::vector<Kind> kinds_;
};

}  // namespace creative_screen
