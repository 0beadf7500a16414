// Block-edit record: two open-addressing tables (positions, chunks) with
// linear probing; every walk is over a whole table, never per item.
#include "play/sv_edits.h"

#include <cstdlib>
#include <cstring>

namespace sv_edits {

namespace {

constexpr uint64_t kChunkBias = 1ull << 30;
// The chunk table's per-slot word: flags in the low bits, the stamp above.
constexpr uint64_t kUnsaved = 1;
constexpr uint64_t kUnstorable = 2;
constexpr int kStampShift = 2;

uint64_t* zeroed(uint64_t n) { return static_cast<uint64_t*>(std::calloc(n, sizeof(uint64_t))); }

int32_t signed26(uint64_t v) {
  v &= 0x3FFFFFF;
  return static_cast<int32_t>(v >= (1u << 25) ? static_cast<int64_t>(v) - (1 << 26) : static_cast<int64_t>(v));
}

bool over_load(uint64_t count, uint64_t capacity) { return count * 4 > capacity * 3; }

// Doubles a table of keys with one companion array of 64-bit values. False
// (old arrays kept) when memory runs out.
bool grow(uint64_t*& keys, uint64_t*& values, uint64_t& capacity) {
  uint64_t cap = capacity * 2;
  uint64_t* nk = zeroed(cap);
  uint64_t* nv = zeroed(cap);
  if (!nk || !nv) {
    std::free(nk);
    std::free(nv);
    return false;
  }
  for (uint64_t i = 0; i < capacity; ++i) {
    if (!keys[i]) continue;
    uint64_t s = slot_of(nk, cap, keys[i]);
    nk[s] = keys[i];
    nv[s] = values[i];
  }
  std::free(keys);
  std::free(values);
  keys = nk;
  values = nv;
  capacity = cap;
  return true;
}

// Makes room for one more key when the table is at its load limit.
bool room_for_one(uint64_t*& keys, uint64_t*& values, uint64_t& capacity, uint64_t count) {
  return !over_load(count + 1, capacity) || grow(keys, values, capacity);
}

bool unsaved_slot(const Edits& e, uint64_t s) { return e.chunk_keys[s] != 0 && (e.dirty[s] & kUnsaved) != 0; }

bool in_column(uint64_t key, int32_t cx, int32_t cz) {
  return (key_x(key) >> 4) == cx && (key_z(key) >> 4) == cz;
}

// The section-mask bit of a position key: (y >> 4) - base, none outside 0..63.
uint64_t section_bit(uint64_t key, int32_t base) {
  const int64_t bit = static_cast<int64_t>(key_y(key) >> 4) - base;
  return bit >= 0 && bit < 64 ? 1ull << bit : 0;
}

}  // namespace

uint64_t pos_key(int32_t x, int32_t y, int32_t z) {
  uint64_t ux = static_cast<uint64_t>(static_cast<int64_t>(x)) & 0x3FFFFFF;
  uint64_t uz = static_cast<uint64_t>(static_cast<int64_t>(z)) & 0x3FFFFFF;
  uint64_t uy = (static_cast<uint64_t>(static_cast<int64_t>(y)) + 2048) & 0xFFF;
  return ((ux << 38) | (uz << 12) | uy) + 1;
}

int32_t key_x(uint64_t key) { return signed26((key - 1) >> 38); }
int32_t key_z(uint64_t key) { return signed26((key - 1) >> 12); }
int32_t key_y(uint64_t key) { return static_cast<int32_t>((key - 1) & 0xFFF) - 2048; }

uint64_t chunk_key(int32_t cx, int32_t cz) {
  uint32_t hx = static_cast<uint32_t>(cx) + static_cast<uint32_t>(kChunkBias);
  uint32_t hz = static_cast<uint32_t>(cz) + static_cast<uint32_t>(kChunkBias);
  return static_cast<uint64_t>(hx) << 32 | hz;
}
int32_t chunk_key_x(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key >> 32) - kChunkBias); }
int32_t chunk_key_z(uint64_t key) {
  return static_cast<int32_t>(static_cast<uint32_t>(key & 0xFFFFFFFF) - kChunkBias);
}

uint64_t mix(uint64_t key) {
  uint64_t h = key * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

uint64_t slot_of(const uint64_t* keys, uint64_t capacity, uint64_t key) {
  uint64_t s = mix(key) & (capacity - 1);
  while (keys[s] != 0 && keys[s] != key) s = (s + 1) & (capacity - 1);
  return s;
}

bool edits_new(Edits& e) {
  e = Edits{};
  e.pos_keys = zeroed(kInitialCapacity);
  e.states = reinterpret_cast<int64_t*>(zeroed(kInitialCapacity));
  e.chunk_keys = zeroed(kInitialCapacity);
  e.dirty = zeroed(kInitialCapacity);
  if (!e.pos_keys || !e.states || !e.chunk_keys || !e.dirty) {
    edits_free(e);
    return false;
  }
  e.capacity = e.chunk_capacity = kInitialCapacity;
  return true;
}

void edits_free(Edits& e) {
  std::free(e.pos_keys);
  std::free(e.states);
  std::free(e.chunk_keys);
  std::free(e.dirty);
  e = Edits{};
}

bool edits_copy(const Edits& from, Edits& to) {
  to = from;
  to.pos_keys = to.chunk_keys = to.dirty = nullptr;
  to.states = nullptr;
  const auto dup = [](const void* p, uint64_t n) {
    auto* q = static_cast<uint64_t*>(std::malloc((n != 0 ? n : 1) * sizeof(uint64_t)));
    if (q != nullptr && n != 0) std::memcpy(q, p, n * sizeof(uint64_t));
    return q;
  };
  to.pos_keys = dup(from.pos_keys, from.capacity);
  to.states = reinterpret_cast<int64_t*>(dup(from.states, from.capacity));
  to.chunk_keys = dup(from.chunk_keys, from.chunk_capacity);
  to.dirty = dup(from.dirty, from.chunk_capacity);
  if (to.pos_keys && to.states && to.chunk_keys && to.dirty) return true;
  edits_free(to);
  return false;
}

bool edits_set(Edits& e, int32_t x, int32_t y, int32_t z, int32_t state) {
  const uint64_t key = pos_key(x, y, z);
  const uint64_t ck = chunk_key(x >> 4, z >> 4);
  // Make room in both tables first, so a failure leaves the record unchanged.
  if (e.pos_keys[slot_of(e.pos_keys, e.capacity, key)] == 0) {
    auto* values = reinterpret_cast<uint64_t*>(e.states);
    bool ok = room_for_one(e.pos_keys, values, e.capacity, e.count);
    e.states = reinterpret_cast<int64_t*>(values);
    if (!ok) return false;
  }
  if (e.chunk_keys[slot_of(e.chunk_keys, e.chunk_capacity, ck)] == 0 &&
      !room_for_one(e.chunk_keys, e.dirty, e.chunk_capacity, e.chunk_count))
    return false;
  uint64_t s = slot_of(e.pos_keys, e.capacity, key);
  if (e.pos_keys[s] == 0) {
    e.pos_keys[s] = key;
    e.count++;
  }
  e.states[s] = state;
  uint64_t c = slot_of(e.chunk_keys, e.chunk_capacity, ck);
  if (e.chunk_keys[c] == 0) {
    e.chunk_keys[c] = ck;
    e.chunk_count++;
  }
  e.serial++;
  e.dirty[c] = (e.serial << kStampShift) | (e.dirty[c] & kUnstorable) | kUnsaved;
  return true;
}

bool edits_get(const Edits& e, int32_t x, int32_t y, int32_t z, int32_t& state) {
  const uint64_t key = pos_key(x, y, z);
  uint64_t s = slot_of(e.pos_keys, e.capacity, key);
  if (e.pos_keys[s] != key) return false;
  state = static_cast<int32_t>(e.states[s]);
  return true;
}

void edits_apply_column(const Edits& e, int32_t cx, int32_t cz, int32_t min_y, int32_t height, uint16_t* states) {
  if (e.count == 0) return;
  const uint64_t ck = chunk_key(cx, cz);
  if (e.chunk_keys[slot_of(e.chunk_keys, e.chunk_capacity, ck)] != ck) return;
  for (uint64_t i = 0; i < e.capacity; ++i) {
    uint64_t k = e.pos_keys[i];
    if (!k || !in_column(k, cx, cz)) continue;
    int64_t y = key_y(k);
    if (y < min_y || y >= static_cast<int64_t>(min_y) + height) continue;
    uint64_t idx = (static_cast<uint64_t>(y - min_y) * 16 + (key_z(k) & 15)) * 16 + (key_x(k) & 15);
    states[idx] = static_cast<uint16_t>(e.states[i]);
  }
}

uint64_t edits_section_mask(const Edits& e, int32_t cx, int32_t cz, int32_t base) {
  uint64_t mask = 0;
  for (uint64_t i = 0; i < e.capacity; ++i) {
    uint64_t k = e.pos_keys[i];
    if (k && in_column(k, cx, cz)) mask |= section_bit(k, base);
  }
  return mask;
}

bool edits_has_in_section(const Edits& e, int32_t cx, int32_t cz, int32_t sy) {
  for (uint64_t i = 0; i < e.capacity; ++i) {
    uint64_t k = e.pos_keys[i];
    if (k && in_column(k, cx, cz) && (key_y(k) >> 4) == sy) return true;
  }
  return false;
}

uint64_t edits_total(const Edits& e) { return e.count; }

uint64_t edits_column_stamp(const Edits& e, int32_t cx, int32_t cz) {
  if (e.chunk_count == 0) return 0;
  const uint64_t ck = chunk_key(cx, cz);
  const uint64_t s = slot_of(e.chunk_keys, e.chunk_capacity, ck);
  return e.chunk_keys[s] == ck ? (e.dirty[s] >> kStampShift) + 1 : 0;
}

uint64_t edits_dirty_count(const Edits& e) {
  uint64_t n = 0;
  for (uint64_t s = 0; s < e.chunk_capacity; ++s) n += unsaved_slot(e, s);
  return n;
}

uint64_t edits_dirty_at(const Edits& e, uint64_t i) {
  for (uint64_t s = 0; s < e.chunk_capacity; ++s) {
    if (!unsaved_slot(e, s)) continue;
    if (i-- == 0) return e.chunk_keys[s];
  }
  return 0;
}

bool edits_dirty_snapshot(const Edits& e, int32_t base, DirtySnapshot& out) {
  out = DirtySnapshot{};
  const uint64_t n = edits_dirty_count(e);
  // Snapshot index + 1 of each unsaved chunk slot, 0 for the others.
  uint64_t* index_of_slot = zeroed(e.chunk_capacity);
  out.keys = zeroed(n + 1);
  out.masks = zeroed(n + 1);
  if (!index_of_slot || !out.keys || !out.masks) {
    std::free(index_of_slot);
    dirty_snapshot_free(out);
    return false;
  }
  for (uint64_t s = 0; s < e.chunk_capacity; ++s) {
    if (!unsaved_slot(e, s)) continue;
    out.keys[out.count] = e.chunk_keys[s];
    index_of_slot[s] = ++out.count;
  }
  for (uint64_t i = 0; i < e.capacity && out.count != 0; ++i) {
    const uint64_t k = e.pos_keys[i];
    if (!k) continue;
    const uint64_t ck = chunk_key(key_x(k) >> 4, key_z(k) >> 4);
    const uint64_t at = index_of_slot[slot_of(e.chunk_keys, e.chunk_capacity, ck)];
    if (at != 0) out.masks[at - 1] |= section_bit(k, base);
  }
  std::free(index_of_slot);
  return true;
}

void dirty_snapshot_free(DirtySnapshot& s) {
  std::free(s.keys);
  std::free(s.masks);
  s = DirtySnapshot{};
}

void edits_clear_dirty_chunk(Edits& e, uint64_t ck) {
  uint64_t s = slot_of(e.chunk_keys, e.chunk_capacity, ck);
  if (e.chunk_keys[s] == ck) e.dirty[s] &= ~kUnsaved;
}

void edits_clear_dirty(Edits& e) {
  for (uint64_t s = 0; s < e.chunk_capacity; ++s) e.dirty[s] &= ~kUnsaved;
}

bool edits_mark_unstorable(Edits& e, uint64_t ck) {
  uint64_t s = slot_of(e.chunk_keys, e.chunk_capacity, ck);
  if (e.chunk_keys[s] != ck) return false;
  const bool first = (e.dirty[s] & kUnstorable) == 0;
  e.dirty[s] = (e.dirty[s] & ~kUnsaved) | kUnstorable;
  return first;
}

}  // namespace sv_edits
