// sv_dig: digging, placing, the creative hotbar, the held slot and the block
// query. Requests are read field by field through the serverbound schema;
// the rules are tables (faces, replaceable names) and short predicates so
// each refusal path is one visible test before the world changes.
#include "play/sv_dig.h"

#include <cmath>

#include "play/ent_drop.h"
#include "play/ent_inv.h"
#include "play/item_tag.h"
#include "play/tag_same.h"
#include "play/sv_fx_v763.h"
#include "play/sv_edits.h"
#include "play/sv_peek.h"
#include "protocol/mc_encode.h"
#include "protocol/mc_version.h"
#include "protocol/sv_intake.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "world/sv_chunks.h"
#include "world/sv_world.h"

namespace sv_dig {

namespace {

using mc_version::kStatePlay;
using mc_version::SemId;

constexpr int32_t kSurvival = 0;
constexpr int32_t kCreative = 1;

constexpr std::string_view kReplaceable[] = {"water", "lava", "cave_air", "void_air", "grass", "tall_grass"};

struct Offset {
  int32_t dx, dy, dz;
};
constexpr Offset kFaces[6] = {{0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}};

const mc_registry::Registry& registry_of(const sv_core::Server& s) { return s.registry; }

// The four fields a dig or place request must carry; `sequence` is 0 when
// the packet has none. False when a required one is missing.
struct Request {
  int32_t a = 0;  // status of a dig, hand of a place
  int32_t x = 0, y = 0, z = 0;
  int32_t face = 0;
  int32_t sequence = 0;
};

// Read through the lax walk: a VarInt field longer than five bytes is
// present but unreadable and counts as -1, and the fields after it are
// still found.
bool read_request(const sv_core::Server& s, int32_t id, bytes::Bytes& body, std::string_view first,
                  std::string_view face, Request& r) {
  constexpr bool kLax = true;
  int64_t packed = 0;
  if (!sv_send::field_varint(s, kStatePlay, id, first, body, r.a, kLax)) return false;
  if (!sv_send::field_i64(s, kStatePlay, id, "location", body, packed, kLax)) return false;
  if (!face.empty() && !sv_send::field_varint(s, kStatePlay, id, face, body, r.face, kLax)) return false;
  if (!sv_send::field_varint(s, kStatePlay, id, "sequence", body, r.sequence, kLax)) r.sequence = 0;
  pos_unpack(static_cast<uint64_t>(packed), r.x, r.y, r.z);
  return true;
}

// The cell lies in a column this player has been sent.
bool in_sent_column(const sv_state::Session& p, int32_t x, int32_t z) {
  return sv_chunks::column_sent(p, x >> 4, z >> 4);
}

// Only such a cell is ever read for a request: inside the height, in
// reach, and in a column the player has been sent.
bool within_grasp(const sv_core::Server& s, const sv_state::Session& p, int32_t x, int32_t y, int32_t z) {
  return in_height(s, y) && in_reach(p, x, y, z) && in_sent_column(p, x, z);
}

// Sends the cell as the server sees it, when it lies inside the height, in
// a column this player has been sent (he knows what is there; nothing else
// of the world is read for him), and the world answers.
void resync(sv_core::Server& s, sv_state::Session& p, int32_t x, int32_t y, int32_t z) {
  if (!in_height(s, y) || !in_sent_column(p, x, z)) return;
  int64_t state = world_peek(s, x, y, z);
  if (state >= 0) send_change(s, p, x, y, z, static_cast<int32_t>(state));
}

// Registry hardness 0: short grass, flowers, torches.
bool breaks_instantly(const mc_registry::Registry& reg, int64_t state) {
  int32_t block = mc_registry::reg_block_of_state(reg, static_cast<int32_t>(state));
  return block >= 0 && mc_registry::reg_block_hardness_milli(reg, block) == 0;
}

bool break_wanted(const mc_registry::Registry& reg, int32_t mode, int32_t status, int64_t old) {
  if (mode == kCreative) return status == kStarted;
  if (status == kFinished) return true;
  return mode == kSurvival && status == kStarted && old > 0 && breaks_instantly(reg, old);
}

mc_encode::Vals change_vals(int32_t x, int32_t y, int32_t z, int32_t state) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "location.x", x);
  mc_encode::vals_i64(v, "location.y", y);
  mc_encode::vals_i64(v, "location.z", z);
  mc_encode::vals_i64(v, "type", state);
  return v;
}

// The player may place one more block in this tick.
bool place_room(const sv_state::Session& p, int64_t tick) {
  return p.placed_tick != tick || p.placed_count < kPlacesPerTick;
}

void count_place(sv_state::Session& p, int64_t tick) {
  p.placed_count = p.placed_tick == tick ? p.placed_count + 1 : 1;
  p.placed_tick = tick;
}

// A dropped block's loot; creative players break without drops.
void drop_loot(sv_core::Server& s, const sv_state::Session& p, int32_t x, int32_t y, int32_t z,
               int32_t old) {
  ent_drop::drop_block(s, p, x, y, z, old);
}

// ---------------------------------------------------------------------------
// Creative moves. The creative screen reports each slot it changed as a
// set and never its cursor, so each set is read against the slot as the
// client saw it and a guess of the cursor: the stack carried out of the
// hotbar (Session::carry_*) and what it may hold that the hotbar holds as
// well (Session::ghost_*). Whatever the carried stack puts where the
// server keeps nothing comes back to the hotbar at once; when the server
// cannot tell a report from a palette action it refuses it, so that no
// reading ever both keeps a stack and lets the client keep it too.

// A creative set's stack as its slot field carries it.
struct Stack {
  int32_t item = 0, count = 0;
  const uint8_t* nbt = nullptr;  // the stack's NBT field, up to the slot data's end
  uint64_t nbt_len = 0;
};

// The stack of a creative set's slot field. An absent item, or an id that
// is not a whole VarInt, is the empty stack.
Stack read_stack(bytes::Bytes& item) {
  Stack st;
  if (item.len == 0 || item.data[0] == 0) return st;
  item.pos = 1;
  bytes::ReadResult<int32_t> v = bytes::get_varint(item);
  st.item = v.code == bytes::kOk ? v.value : 0;
  st.count = item.pos < item.len ? item.data[item.pos] : 1;
  if (item.pos + 1 < item.len) {
    st.nbt = item.data + item.pos + 1;
    st.nbt_len = item.len - item.pos - 1;
  }
  return st;
}

bool empty_stack(const Stack& st) { return st.item == 0 || st.count <= 0; }

bool holds(const sv_state::Session& p, int32_t i) { return p.hotbar_items[i] > 0 && p.hotbar_counts[i] > 0; }

void owe_hotbar(sv_state::Session& p, int32_t i) {
  if (i >= 0 && i < sv_state::kHotbar) p.hotbar_owed = static_cast<uint16_t>(p.hotbar_owed | 1u << i);
}

bool reserved(const sv_state::Session& p, int32_t i) { return (p.hotbar_reserved >> i & 1u) != 0; }

uint16_t bit16(int32_t k) { return static_cast<uint16_t>(1u << k); }
uint64_t bit64(int32_t x) { return uint64_t{1} << x; }

int32_t at_most(int32_t a, int32_t b) { return a < b ? a : b; }

bool carrying(const sv_state::Session& p) { return p.carry_from >= 0; }

// n more of the carried count may never have reached the cursor (never
// more than it carries).
void add_maybe(sv_state::Session& p, int32_t n) { p.carry_maybe = at_most(p.carry_maybe + n, p.carry_count); }

// Hotbar slot k holds a part of the carried stack: the rest it left, or a
// part put or brought back there since.
bool holds_carried(const sv_state::Session& p, int32_t k) {
  return carrying(p) && (p.carry_slots >> k & 1u) != 0 && p.hotbar_items[k] == p.carry_item &&
         p.hotbar_counts[k] > 0;
}

// The carried stack's tag as the server holds it: carry_tag while it has
// it, else that of a slot holding a part (a split's rest, the slot that
// took it back); null when no slot does any more.
const item_tag::Tag* carried_tag(const sv_state::Session& p) {
  if (p.carry_whole) return &p.carry_tag;
  for (int32_t k = 0; k < sv_state::kHotbar; ++k)
    if (holds_carried(p, k)) return &p.hotbar_tags[k];
  return nullptr;
}

// Puts up to n items of the carried stack into hotbar slot k (empty, or
// holding a part of it), at most `max` in the slot; returns how many it
// took. An empty slot takes the stack's tag: carry_tag itself the first
// time, a copy after that (paid by the answer that carries it). The slot
// is answered, and what it took noted as not yet seen by the client.
int32_t fill_slot(sv_state::Session& p, int32_t k, int32_t n, int32_t max) {
  const bool empty = !holds(p, k);
  const int32_t put = at_most(n, max - (empty ? 0 : p.hotbar_counts[k]));
  if (put <= 0) return 0;
  if (empty) {
    const item_tag::Tag* from = carried_tag(p);
    ent_inv::slot_clear(p, k);
    if (p.carry_whole) {
      item_tag::tag_take(p.hotbar_tags[k], p.carry_tag);
      p.carry_whole = 0;
    } else if (from != nullptr) {
      uint64_t len = 0;
      const uint8_t* payload = item_tag::tag_payload(*from, len);
      if (len > 0) item_tag::tag_set(p.hotbar_tags[k], payload, len);
    }
    p.hotbar_items[k] = p.carry_item;
  }
  p.hotbar_counts[k] += put;
  p.carry_slots |= bit16(k);
  p.hotbar_unseen[k] = at_most(p.hotbar_unseen[k] + put, p.hotbar_counts[k]);
  ent_inv::slot_touched(p, k);
  owe_hotbar(p, k);
  return put;
}

// Puts n items of the carried stack back into the hotbar, never more than
// its stack size into a slot, never into a reserved one nor into `avoid`
// (the slot a set is changing): onto the slot it left when that holds a
// part or is empty, onto the other slots holding a part, into free slots,
// and what is left in place of whatever the client put into the slot it
// left. What finds no room after that is gone.
void give_back(const sv_core::Server& s, sv_state::Session& p, int32_t n, int32_t avoid) {
  if (n <= 0 || !carrying(p)) return;
  const int32_t max = ent_inv::item_stack_size(registry_of(s), p.carry_item);
  const int32_t from = p.carry_from;
  const bool from_ok = from != avoid;
  if (from_ok && (holds_carried(p, from) || !holds(p, from))) n -= fill_slot(p, from, n, max);
  for (int32_t k = 0; k < sv_state::kHotbar && n > 0; ++k)
    if (k != avoid && holds_carried(p, k)) n -= fill_slot(p, k, n, max);
  for (int32_t k = 0; k < sv_state::kHotbar && n > 0; ++k)
    if (k != avoid && !holds(p, k) && !reserved(p, k)) n -= fill_slot(p, k, n, max);
  if (n > 0 && from_ok && !holds_carried(p, from)) {
    ent_inv::slot_clear(p, from);
    fill_slot(p, from, n, max);
  }
}

// Ends the carried stack's move. What of it may never have reached the
// cursor comes back; the rest went with the cursor (deleted, or swapped
// for a palette stack).
void end_carry(const sv_core::Server& s, sv_state::Session& p, int32_t avoid) {
  if (!carrying(p)) return;
  give_back(s, p, at_most(p.carry_count, p.carry_maybe), avoid);
  p.carry_from = -1;
  p.carry_item = p.carry_count = p.carry_maybe = 0;
  p.carry_whole = 0;
  p.carry_slots = 0;
  item_tag::tag_clear(p.carry_tag);
}

// n of the carried stack left the cursor; the move ends once it is empty.
void spend(const sv_core::Server& s, sv_state::Session& p, int32_t n, int32_t avoid) {
  p.carry_count -= n;
  if (p.carry_count > 0) return;
  p.carry_count = 0;
  end_carry(s, p, avoid);
}

// Starts carrying n items taken out of hotbar slot k, `rest` of its stack
// staying there: the whole stack takes the slot's tag with it, a part
// leaves it to the rest. `maybe`: how many the client may not have taken.
void start_carry(sv_state::Session& p, int32_t k, int32_t n, int32_t rest, int32_t maybe) {
  p.carry_from = k;
  p.carry_item = p.hotbar_items[k];
  p.carry_count = n;
  p.carry_maybe = at_most(maybe, n);
  p.carry_slots = rest > 0 ? bit16(k) : 0;
  p.carry_whole = rest <= 0;
  if (p.carry_whole) item_tag::tag_take(p.carry_tag, p.hotbar_tags[k]);
}

// What the sets before left for the next set that is not an echo.
struct Last {
  int32_t parked_slot = -1, parked_item = 0, parked_count = 0, over_item = 0, over_count = 0;
  int32_t hotbar_set = -1, hotbar_item = 0, hotbar_count = 0;
  int32_t ghost_item = 0, ghost_count = 0;
};

// Takes what the sets before left: a set that is not an echo ends it.
Last take_last(sv_state::Session& p) {
  const Last l{p.parked_slot,     p.parked_item,      p.parked_count,      p.parked_over_item, p.parked_over_count,
               p.last_hotbar_set, p.last_hotbar_item, p.last_hotbar_count, p.ghost_item,       p.ghost_count};
  p.parked_slot = -1;
  p.parked_item = p.parked_count = p.parked_over_item = p.parked_over_count = 0;
  p.last_hotbar_set = -1;
  p.last_hotbar_item = p.last_hotbar_count = 0;
  p.ghost_item = p.ghost_count = 0;
  return l;
}

// A set of a slot the server does not keep: what of the stack sent the
// cursor put there from the carried stack; 0 when it cannot have come
// from it (another item, more than it carries). The count sent, or, onto
// the stack the client may still show there (was_*: the stack last set
// into it), the difference: that one when the answer emptying it is not
// sent yet (`unsent`), else the smaller of the two the cursor can hold,
// the other noted as what may not have left it.
int32_t carried_put(sv_state::Session& p, const Stack& st, int32_t was_item, int32_t was_count, bool unsent) {
  if (!carrying(p) || st.item != p.carry_item) return 0;
  const int32_t all = st.count, h = p.carry_count;
  const int32_t onto = was_item == st.item && st.count > was_count ? st.count - was_count : st.count;
  if (unsent) return onto <= h ? onto : 0;
  if (onto <= h && all <= h) add_maybe(p, all - onto);
  return onto <= h ? onto : 0;
}

// A set of window slot x, which the server does not keep: shown empty.
// A stack from the cursor's carried stack comes back to the hotbar; one
// the hotbar holds as well is kept nowhere; any other is parked for the
// next set (the first half of a shift-click or a number-key swap). An
// empty set is an echo of the answer that emptied the slot, or a take of
// what the client still shows there: when that is a stack the hotbar
// holds, the cursor may now hold a ghost of it.
void unkept_set(const sv_core::Server& s, sv_state::Session& p, int32_t x, const Stack& st, bool known) {
  const bool unsent = (p.empty_owed & bit64(x)) != 0;
  p.empty_owed |= bit64(x);
  if (!known) return;
  const int32_t was_item = p.unkept_items[x], was_count = p.unkept_counts[x];
  const bool was_held = (p.unkept_held & bit64(x)) != 0;
  p.unkept_items[x] = empty_stack(st) ? 0 : st.item;
  p.unkept_counts[x] = empty_stack(st) ? 0 : st.count;
  p.unkept_held &= ~bit64(x);
  if (empty_stack(st)) {
    if (!carrying(p) && was_held && was_count > 0) {
      p.ghost_item = was_item;
      p.ghost_count = was_count;
    }
    return;
  }
  const Last last = take_last(p);
  const int32_t carried = carried_put(p, st, was_item, was_count, unsent);
  const int32_t onto = was_item == st.item && st.count > was_count ? st.count - was_count : st.count;
  if (carried > 0) {
    p.unkept_held |= bit64(x);
    give_back(s, p, carried, -1);
    spend(s, p, carried, -1);
  } else if (last.ghost_count > 0 && st.item == last.ghost_item && onto <= last.ghost_count) {
    p.unkept_held |= bit64(x);
    p.ghost_item = last.ghost_item;
    p.ghost_count = last.ghost_count - onto;
  } else {
    p.parked_slot = x;
    p.parked_item = st.item;
    p.parked_count = st.count;
    p.parked_over_item = was_item;
    p.parked_over_count = was_count;
  }
}

// A throw out of the screen (slot -1): what it throws from the carried
// stack is gone.
void throw_set(const sv_core::Server& s, sv_state::Session& p, const Stack& st, bool known) {
  take_last(p);
  if (known && carrying(p) && !empty_stack(st) && st.item == p.carry_item && st.count <= p.carry_count)
    spend(s, p, st.count, -1);
}

// A hotbar set once its stack is read: the stack sent (its tag checked and
// converted, owned here), and the slot k it names.
struct Sent {
  int32_t k = 0;
  int32_t item = 0, count = 0;  // 0, 0: the empty stack
  item_tag::Tag tag;
};

// The slot holds the stack sent, whatever its count: the same item and
// the same tag compound (tag_same: the client writes a compound's entries
// in an order of its own).
bool same_stack(const sv_state::Session& p, const Sent& n) {
  uint64_t len = 0;
  const uint8_t* payload = item_tag::tag_payload(n.tag, len);
  return holds(p, n.k) && n.item == p.hotbar_items[n.k] && tag_same::tag_same(p.hotbar_tags[n.k], payload, len);
}

// The set shows the slot as it held `seen` items (`same`: the slot holds
// the stack sent): an echo.
bool shows(const Sent& n, bool same, int32_t seen) {
  if (n.count == 0) return seen == 0;
  return seen > 0 && n.count == seen && same;
}

// The slot holds `count` of its own stack (none: empty), noted as changed.
void set_count(sv_state::Session& p, int32_t k, int32_t count) {
  if (count <= 0) return ent_inv::slot_clear(p, k);
  p.hotbar_counts[k] = count;
  ent_inv::slot_touched(p, k);
}

// The slot holds the stack sent, its tag moved in.
void set_stack(sv_state::Session& p, Sent& n) {
  ent_inv::slot_clear(p, n.k);
  p.hotbar_items[n.k] = n.item;
  p.hotbar_counts[n.k] = n.count;
  item_tag::tag_take(p.hotbar_tags[n.k], n.tag);
}

// The set put the stack sent into slot k, not from the carried stack (the
// first half, perhaps, of a number-key swap within the hotbar).
void note_last(sv_state::Session& p, const Sent& n) {
  p.last_hotbar_set = n.k;
  p.last_hotbar_item = n.item;
  p.last_hotbar_count = n.count;
}

// The set before put exactly the stack (item, count) taken out of slot k
// into another hotbar slot: a swap within the hotbar, nothing carried.
bool within(const Last& last, int32_t k, int32_t item, int32_t count) {
  return last.hotbar_set >= 0 && last.hotbar_set != k && last.hotbar_item == item && last.hotbar_count == count;
}

// The second set of a move the other slot reported first (a shift-click,
// a number-key swap): the set before put exactly the stack slot k holds
// (as seen) into a slot the server does not keep, and this one empties
// slot k or puts there what that slot held before it (the swap's other half).
bool moves_parked(const sv_state::Session& p, const Last& last, const Sent& n, int32_t seen) {
  if (last.parked_count <= 0 || !holds(p, n.k) || p.hotbar_items[n.k] != last.parked_item || seen != last.parked_count)
    return false;
  return n.count == 0 || (last.over_count > 0 && n.item == last.over_item && n.count == last.over_count);
}

// How a set reads against the slot as the client saw it (`seen` items of
// the slot's stack; `onto`: the slot holds more of that stack he did not
// see): more or fewer of the same stack, or another stack in its place.
enum Change : int32_t { kPut, kTake, kSwap };

Change change_of(const Sent& n, bool same, int32_t seen, bool onto) {
  if (n.count == 0) return kTake;
  if (seen == 0 && !onto) return kPut;
  if (!same) return kSwap;
  return n.count > seen ? kPut : kTake;
}

// The slot after a put (c items, `keep` of the slot's own the client did
// not see staying on top): the same stack grown, or the stack sent into
// an empty slot. A count over the stack size is cut to it; what the cut
// takes from the carried stack comes back elsewhere.
void put_into(const sv_core::Server& s, sv_state::Session& p, Sent& n, int32_t keep) {
  const int32_t max = ent_inv::item_stack_size(registry_of(s), n.item);
  if (!holds(p, n.k)) set_stack(p, n);
  else set_count(p, n.k, at_most(n.count + keep, max));
  if (n.count + keep > max && carrying(p)) give_back(s, p, n.count + keep - max, n.k);
}

// A put of c items into slot k: from the carried stack (its item, at most
// what the cursor carries more than was spent: the palette grows a cursor
// too), refused as a ghost's, or a stack the cursor held instead of the
// carried one (which was deleted).
void put(const sv_core::Server& s, sv_state::Session& p, Sent& n, int32_t c, int32_t keep, const Last& last) {
  if (carrying(p) && n.item == p.carry_item) {
    p.carry_slots |= bit16(n.k);
    put_into(s, p, n, keep);
    return spend(s, p, at_most(c, p.carry_count), n.k);
  }
  if (last.ghost_count > 0 && n.item == last.ghost_item && c <= last.ghost_count) {
    p.ghost_item = last.ghost_item;
    p.ghost_count = last.ghost_count - c;
    return;
  }
  end_carry(s, p, n.k);
  put_into(s, p, n, keep);
  note_last(p, n);
}

// Slot k holds the carried stack or more of it: a part, or a stack of the
// same item and tag compound.
bool holds_like_carried(const sv_state::Session& p, int32_t k) {
  if (holds_carried(p, k)) return true;
  const item_tag::Tag* tag = carried_tag(p);
  if (!carrying(p) || !holds(p, k) || p.hotbar_items[k] != p.carry_item || tag == nullptr) return false;
  uint64_t len = 0;
  const uint8_t* payload = item_tag::tag_payload(p.hotbar_tags[k], len);
  return tag_same::tag_same(*tag, payload, len);
}

// A take of t items out of slot k (`keep` of its own the client did not
// see staying; `unseen` of the taken ones he may not have seen): gathered
// onto the carried stack from a slot holding it (a double-click), or the
// start of a new carried stack (any other take needs an empty cursor: any
// carried stack went before), unless the set before put exactly this
// stack into another hotbar slot.
void take(const sv_core::Server& s, sv_state::Session& p, const Sent& n, int32_t t, int32_t keep, int32_t unseen,
          const Last& last) {
  const int32_t k = n.k, rest = n.count + keep, had = rest + t;
  if (holds_like_carried(p, k)) {
    if (rest == 0 && !p.carry_whole && carried_tag(p) == &p.hotbar_tags[k]) {
      item_tag::tag_take(p.carry_tag, p.hotbar_tags[k]);
      p.carry_whole = 1;
    }
    set_count(p, k, rest);
    p.carry_slots = static_cast<uint16_t>(rest == 0 ? p.carry_slots & ~bit16(k) : p.carry_slots | bit16(k));
    p.carry_count += t;
    add_maybe(p, at_most(unseen, t));
    return;
  }
  end_carry(s, p, k);
  if (!within(last, k, p.hotbar_items[k], had)) start_carry(p, k, t, rest, unseen);
  set_count(p, k, rest);
}

// A set putting another stack (another item, or another tag) in place of
// the slot's, which goes onto the cursor: the
// carried stack goes in whole; a ghost's is refused (the slot's stack is
// then the ghost); any other stack is the cursor's instead of the carried
// one. The slot's stack is carried next, unless the set before put it
// into another hotbar slot.
void swap(const sv_core::Server& s, sv_state::Session& p, Sent& n, int32_t unseen, const Last& last) {
  const int32_t k = n.k, out_item = p.hotbar_items[k], out_count = p.hotbar_counts[k];
  const bool carried = carrying(p) && n.item == p.carry_item && n.count <= p.carry_count;
  if (!carried && last.ghost_count > 0 && n.item == last.ghost_item && n.count <= last.ghost_count) {
    p.ghost_item = out_item;
    p.ghost_count = out_count;
    return;
  }
  item_tag::Tag out;
  item_tag::tag_take(out, p.hotbar_tags[k]);
  set_stack(p, n);
  if (carried) {
    p.carry_slots |= bit16(k);
    p.carry_count -= n.count;  // what the cursor did not put in is what may not have been on it
  } else {
    note_last(p, n);
  }
  end_carry(s, p, k);
  if (within(last, k, out_item, out_count)) return item_tag::tag_clear(out);
  p.carry_from = k;
  p.carry_item = out_item;
  p.carry_count = out_count;
  p.carry_maybe = at_most(unseen, out_count);
  p.carry_slots = 0;
  p.carry_whole = 1;
  item_tag::tag_take(p.carry_tag, out);
}

// Which count of slot k the client saw when he sent the set: the slot's,
// or, when the server put `unseen` items there itself since his last set
// of it and the set moves the same stack, the count before them: surely
// so while the answer showing them is not sent (`unsent`), else when only
// that reading is a put the cursor's carried stack can make. When both
// readings are such puts, the smaller is taken and the difference noted as
// what may not have left the cursor.
bool read_before(sv_state::Session& p, const Sent& n, bool same, int32_t unseen, bool unsent) {
  if (unseen <= 0 || (n.count > 0 && !same)) return false;
  if (unsent) return true;
  if (!carrying(p) || n.item != p.carry_item || n.count == 0) return false;
  const int32_t after = p.hotbar_counts[n.k], h = p.carry_count;
  const bool fits_after = n.count - after >= 1 && n.count - after <= h;
  const bool fits_before = n.count - (after - unseen) >= 1 && n.count - (after - unseen) <= h;
  if (fits_after && fits_before) add_maybe(p, unseen);
  return fits_before && !fits_after;
}

// A set of hotbar slot k, not reserved, its stack read (see the header).
void read_hotbar_set(const sv_core::Server& s, sv_state::Session& p, Sent& n, bool unsent) {
  const int32_t k = n.k;
  const int32_t after = holds(p, k) ? p.hotbar_counts[k] : 0;
  const int32_t unseen = at_most(p.hotbar_unseen[k], after);
  const bool same = n.count > 0 && same_stack(p, n);
  // An echo of the slot as the client was or is shown it changes nothing.
  if (shows(n, same, after)) {
    p.hotbar_unseen[k] = 0;
    return;
  }
  if (unseen > 0 && shows(n, same, after - unseen)) return;
  const Last last = take_last(p);
  const bool before = read_before(p, n, same, unseen, unsent);
  const int32_t seen = before ? after - unseen : after, keep = before ? unseen : 0;
  p.hotbar_unseen[k] = keep;
  if (moves_parked(p, last, n, seen)) {
    if (last.parked_slot >= 0) p.unkept_held |= bit64(last.parked_slot);
    return;
  }
  switch (change_of(n, same, seen, keep > 0)) {
    case kPut:
      return put(s, p, n, n.count - seen, keep, last);
    case kTake:
      return take(s, p, n, seen - n.count, keep, before ? 0 : unseen, last);
    case kSwap:
      return swap(s, p, n, unseen, last);
  }
}

// A set of hotbar slot k: answered as the slot is held after it, whatever
// it does. A stack the slot cannot hold (an id outside the item table, a
// count over the item's stack size, a tag item_tag refuses) is refused
// and changes nothing else; so is any set into a reserved slot, and what
// it put from the carried stack comes back. Returns the entries its tag's
// check walked.
uint64_t hotbar_set(const sv_core::Server& s, sv_state::Session& p, int32_t k, const Stack& st, bool known) {
  const bool unsent = (p.hotbar_owed >> k & 1u) != 0;
  owe_hotbar(p, k);
  if (!known) return 0;
  Sent n;
  n.k = k;
  uint64_t walked = 0;
  if (!empty_stack(st)) {
    if (item_tag::tag_set_wire(n.tag, st.nbt, st.nbt_len, &walked) != item_tag::kOk) return walked;
    n.item = st.item;
    n.count = st.count;
  }
  if (n.count > ent_inv::item_stack_size(registry_of(s), n.item)) {
    item_tag::tag_clear(n.tag);
    return walked;
  }
  if (reserved(p, k)) {
    if (carrying(p) && n.item == p.carry_item && n.count <= p.carry_count) {
      give_back(s, p, n.count, k);
      spend(s, p, n.count, k);
    }
  } else {
    read_hotbar_set(s, p, n, unsent);
  }
  item_tag::tag_clear(n.tag);
  return walked;
}

// A creative set of window slot `slot` with the stack (`known`: its id is
// one of the item table's), once its fields are read; see the header.
// Returns the entries of its tag the set's check walked.
uint64_t creative_set(const sv_core::Server& s, sv_state::Session& p, int32_t slot, const Stack& st, bool known) {
  const int32_t i = slot - kHotbarFirstWindowSlot;
  if (i >= 0 && i < sv_state::kHotbar) return hotbar_set(s, p, i, st, known);
  if (slot < 0 || slot >= sv_state::kWindowSlots) {
    throw_set(s, p, st, known);
  } else {
    unkept_set(s, p, slot, st, known);
  }
  return 0;
}

}  // namespace

namespace {

struct Route {
  SemId sem;
  void (*handler)(sv_core::Server&, sv_state::Session&, int32_t, bytes::Bytes&);
};

constexpr Route kRoutes[] = {
    {SemId::play_toServer_block_dig, handle_dig},
    {SemId::play_toServer_block_place, handle_place},
    {SemId::play_toServer_set_creative_slot, handle_creative_slot},
    {SemId::play_toServer_held_item_slot, handle_held},
};

// The route of a wire id, or null.
const Route* route_of(const sv_core::Server& s, int32_t id) {
  for (const Route& r : kRoutes) {
    if (sv_send::sem_is(s, id, r.sem)) return &r;
  }
  return nullptr;
}

}  // namespace

bool dig_handle(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& body) {
  const Route* r = route_of(s, id);
  if (r == nullptr) return false;
  r->handler(s, p, id, body);
  return true;
}

bool dig_takes(const sv_core::Server& s, int32_t id) { return route_of(s, id) != nullptr; }

// Breaks the requested block, or refuses: the player is resynchronised.
// Breaking air (or where the world failed) does nothing.
void dig(sv_core::Server& s, sv_state::Session& p, const Request& r) {
  if (!within_grasp(s, p, r.x, r.y, r.z)) return resync(s, p, r.x, r.y, r.z);
  const int64_t old = world_peek(s, r.x, r.y, r.z);
  if (!break_wanted(registry_of(s), p.game_mode, r.a, old)) return resync(s, p, r.x, r.y, r.z);
  if (old <= 0) return;
  if (p.broke_tick == s.ticks) return resync(s, p, r.x, r.y, r.z);  // one break a tick
  if (!sv_edits::edits_set(s.edits, r.x, r.y, r.z, 0)) return resync(s, p, r.x, r.y, r.z);  // the record is full
  p.broke_tick = s.ticks;
  broadcast_change(s, r.x, r.y, r.z, 0);
  drop_loot(s, p, r.x, r.y, r.z, static_cast<int32_t>(old));
}

void handle_dig(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& body) {
  Request r;
  if (!read_request(s, id, body, "status", {}, r)) return;
  // The server throws nothing, but the client has already emptied the
  // slot on its side: it is shown the held slot as held.
  if (r.a == kDropStack || r.a == kDropItem) return owe_hotbar(p, p.held_slot);
  if (r.a > kFinished) return;  // release use, swap hands
  dig(s, p, r);
  send_ack(s, p, r.sequence);
}

void handle_place(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& body) {
  Request r;
  if (!read_request(s, id, body, "hand", "direction", r)) return;
  int32_t dx = 0, dy = 0, dz = 0;
  face_offset(r.face, dx, dy, dz);
  const int32_t tx = r.x + dx, ty = r.y + dy, tz = r.z + dz;
  const mc_registry::Registry& reg = registry_of(s);
  const int32_t block = held_block_state(reg, p);
  // Outside creative a place uses up one item of the held stack.
  const bool consumes = p.game_mode != kCreative;
  const int32_t held = p.held_slot;
  bool place = r.a == 0 && block > 0 && within_grasp(s, p, tx, ty, tz) && r.face >= 0 && r.face <= 5 &&
               (!consumes || p.hotbar_counts[held] >= 1);
  place = place && place_room(p, s.ticks);
  if (place) {
    int64_t there = world_peek(s, tx, ty, tz);
    place = there >= 0 && replaceable(reg, static_cast<int32_t>(there)) &&
            sv_edits::edits_set(s.edits, tx, ty, tz, block);
  }
  if (place) {
    count_place(p, s.ticks);
    broadcast_change(s, tx, ty, tz, block);
    // The stack keeps its tag while any of it is left.
    if (consumes && --p.hotbar_counts[held] == 0) ent_inv::slot_clear(p, held);
    if (consumes) ent_inv::slot_touched(p, held);
  } else {
    resync(s, p, tx, ty, tz);
  }
  send_ack(s, p, r.sequence);
}

void handle_creative_slot(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& body) {
  if (p.game_mode != kCreative) return;
  // Each walk of the tag is paid for by its entries as well as its bytes
  // (sv_intake): both lookups' decodes and the check, the set taken or not.
  uint64_t walked = 0;
  int32_t slot = 0;
  bytes::Bytes item;
  if (field_short(s, id, "slot", body, slot, &walked) &&
      sv_send::field_view(s, kStatePlay, id, "item", body, item, false, &walked)) {
    const Stack st = read_stack(item);
    // Only ids of the item table are stored: client input never indexes past it.
    const bool known = st.item >= 0 && st.item < mc_registry::reg_item_count(registry_of(s));
    walked += creative_set(s, p, slot, st, known);
  }
  sv_intake::intake_spend(p.intake, sv_intake::kNodeBytes * static_cast<int64_t>(walked), s.now);
}

void handle_held(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& body) {
  int32_t slot = 0;
  if (!field_short(s, id, "slotId", body, slot)) return;
  if (slot >= 0 && slot < sv_state::kHotbar) p.held_slot = slot;
}

int64_t world_peek(sv_core::Server& s, int32_t x, int32_t y, int32_t z) {
  if (!in_height(s, y)) return -1;
  int32_t edited = 0;
  if (sv_edits::edits_get(s.edits, x, y, z, edited)) return edited;
  return sv_peek::peek_state(s.peek, s.world, x, y, z);
}

void send_change(sv_core::Server& s, sv_state::Session& p, int32_t x, int32_t y, int32_t z, int32_t state) {
  mc_encode::Vals v = change_vals(x, y, z, state);
  sv_fx_v763::send_play(s, p, SemId::play_toClient_block_change, v);
}

void broadcast_change(sv_core::Server& s, int32_t x, int32_t y, int32_t z, int32_t state) {
  mc_encode::Vals v = change_vals(x, y, z, state);
  sv_fx_v763::send_play_all(s, SemId::play_toClient_block_change, v);
}

void send_ack(sv_core::Server& s, sv_state::Session& p, int32_t sequence) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "sequenceId", sequence);
  sv_fx_v763::send_play(s, p, SemId::play_toClient_acknowledge_player_digging, v);
}

bool in_height(const sv_core::Server& s, int32_t y) {
  return static_cast<int64_t>(y) >= s.world.min_y &&
         static_cast<int64_t>(y) < static_cast<int64_t>(s.world.min_y) + s.world.height;
}

bool in_reach(const sv_state::Session& p, int32_t x, int32_t y, int32_t z) {
  const double dx = x + 0.5 - p.x;
  const double dy = y + 0.5 - (p.y + kEyeHeight);
  const double dz = z + 0.5 - p.z;
  const double d = dx * dx + dy * dy + dz * dz;
  return d <= kReachSquared;  // false for NaN
}

bool name_in(const mc_registry::Registry& reg, int32_t state, std::string_view name) {
  int32_t block = mc_registry::reg_block_of_state(reg, state);
  if (block < 0) return false;
  return mc_registry::name_eq(reg, mc_registry::block_field(reg, block, mc_registry::kBlockName), name);
}

bool replaceable(const mc_registry::Registry& reg, int32_t state) {
  if (state == 0) return true;
  for (std::string_view name : kReplaceable) {
    if (name_in(reg, state, name)) return true;
  }
  return false;
}

void face_offset(int32_t face, int32_t& dx, int32_t& dy, int32_t& dz) {
  Offset o{0, 0, 0};
  if (face >= 0 && face < 6) o = kFaces[face];
  dx = o.dx;
  dy = o.dy;
  dz = o.dz;
}

int32_t held_item(const mc_registry::Registry& reg, const sv_state::Session& p) {
  if (p.held_slot < 0 || p.held_slot >= sv_state::kHotbar) return 0;
  int32_t item = p.hotbar_items[p.held_slot];
  return item > 0 && item < mc_registry::reg_item_count(reg) ? item : 0;
}

int32_t held_block_state(const mc_registry::Registry& reg, const sv_state::Session& p) {
  int32_t item = held_item(reg, p);
  if (item == 0) return -1;
  size_t len = 0;
  const char* name = mc_registry::reg_item_name(reg, item, len);
  if (len == 0) return -1;
  int32_t block = mc_registry::reg_block_by_name(reg, std::string_view(name, len));
  return block < 0 ? -1 : mc_registry::reg_block_default_state(reg, block);
}

void pos_unpack(uint64_t packed, int32_t& x, int32_t& y, int32_t& z) {
  const int64_t v = static_cast<int64_t>(packed);
  x = static_cast<int32_t>(v >> 38);                                          // arithmetic: signed 26 bits
  z = static_cast<int32_t>(static_cast<int64_t>(packed << 26) >> 38);        // bits 12..37
  y = static_cast<int32_t>(static_cast<int64_t>(packed << 52) >> 52);        // bits 0..11
}

namespace {

// A field of exactly `n` bytes (1 or 2) read as a big-endian signed number;
// `steps` as for field_short.
bool field_signed(const sv_core::Server& s, int32_t id, std::string_view name, bytes::Bytes& body, uint64_t n,
                  int32_t& out, uint64_t* steps = nullptr) {
  bytes::Bytes v;
  if (!sv_send::field_view(s, kStatePlay, id, name, body, v, false, steps) || v.len != n) return false;
  const uint32_t bits = n == 1 ? v.data[0] : static_cast<uint32_t>(v.data[0] << 8 | v.data[1]);
  out = n == 1 ? static_cast<int8_t>(bits) : static_cast<int16_t>(bits);
  return true;
}

}  // namespace

bool field_short(const sv_core::Server& s, int32_t id, std::string_view name, bytes::Bytes& body, int32_t& out,
                 uint64_t* steps) {
  return field_signed(s, id, name, body, 2, out, steps);
}

bool field_byte(const sv_core::Server& s, int32_t id, std::string_view name, bytes::Bytes& body, int32_t& out) {
  return field_signed(s, id, name, body, 1, out);
}

}  // namespace sv_dig
