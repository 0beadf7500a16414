// sv_dig: digging, placing, the creative hotbar, the held slot and the block
// query. Requests are read field by field through the serverbound schema;
// the rules are tables (faces, replaceable names) and short predicates so
// each refusal path is one visible test before the world changes.
#include "play/sv_dig.h"

#include <cmath>

#include "play/ent_drop.h"
#include "play/ent_inv.h"
#include "play/item_tag.h"
#include "play/sv_inventory.h"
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
// Creative sets. The creative screen is the client's own: what it reports
// of a slot is what the slot holds, checked only for what a slot can hold.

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

// A creative set of window slot `slot` (`known`: the stack's id is one of
// the item table's), once its fields are read; see the header. Returns the
// entries of its tag the check walked.
uint64_t creative_set(const sv_core::Server& s, sv_state::Session& p, int32_t slot, const Stack& st, bool known) {
  if (slot < 0 || slot >= sv_inventory::kSlots) return 0;  // a throw: gone
  sv_inventory::owe(p.inv, slot);
  if (!sv_inventory::kept(slot) || sv_inventory::is_reserved(p.inv, slot)) return 0;
  if (empty_stack(st)) {
    sv_inventory::clear(p.inv, slot);
    return 0;
  }
  if (!known || st.count > ent_inv::item_stack_size(registry_of(s), st.item)) return 0;
  item_tag::Tag tag;
  uint64_t walked = 0;
  if (item_tag::tag_set_wire(tag, st.nbt, st.nbt_len, &walked) == item_tag::kOk)
    sv_inventory::put(p.inv, slot, st.item, st.count, tag);
  return walked;
}

// The swap-hands key: a creative player's held stack and off hand change
// places, as his client shows them; anyone else's stay (the server decides
// his inventory). Both slots are answered as held.
void swap_hands(sv_state::Session& p) {
  const int32_t held = sv_inventory::hotbar_slot(p.held_slot);
  if (p.game_mode == kCreative && !sv_inventory::is_reserved(p.inv, held) &&
      !sv_inventory::is_reserved(p.inv, sv_inventory::kOffHand))
    sv_inventory::swap(p.inv, held, sv_inventory::kOffHand);
  sv_inventory::owe(p.inv, held);
  sv_inventory::owe(p.inv, sv_inventory::kOffHand);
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
  if (r.a == kDropStack || r.a == kDropItem) return sv_inventory::owe(p.inv, sv_inventory::hotbar_slot(p.held_slot));
  if (r.a == kSwapHands) return swap_hands(p);
  if (r.a > kFinished) return;  // release use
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
  const int32_t held = sv_inventory::hotbar_slot(p.held_slot);
  bool place = r.a == 0 && block > 0 && within_grasp(s, p, tx, ty, tz) && r.face >= 0 && r.face <= 5 &&
               (!consumes || p.inv.counts[held] >= 1);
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
    if (consumes) sv_inventory::set_count(p.inv, held, p.inv.counts[held] - 1);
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
  if (slot >= 0 && slot < sv_inventory::kHotbar) p.held_slot = slot;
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
  if (p.held_slot < 0 || p.held_slot >= sv_inventory::kHotbar) return 0;
  int32_t item = p.inv.items[sv_inventory::hotbar_slot(p.held_slot)];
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
