// Block-edit record: two open-addressing tables (positions, chunks) with
// linear probing, and a chain of each column's positions by ordinal so that
// a column's edits are found without walking the whole position table.
#include "play/sv_edits.h"

#include <cstdlib>
#include <cstring>

namespace sv_edits {

namespace {

// Stores block states under packed 64-bit keys and finds them again by position or by column.
// edits_set adds entries: it finds a slot in both tables, grows a table that is too full, then
// links a new position into its column's chain and restamps the column. Column readers start at
// the column's head and follow links through order, whose keys lead back to states by a hash
// lookup. Growth moves slots but not ordinals, so the chains hold ordinals. edits_new must succeed
// before the first set or get, because probing needs a power-of-two capacity and an empty slot.
constexpr uint64_t kChunkBias = 1ull << 30;
// The chunk table's per-slot word: flags in the low bits, the stamp above.
constexpr uint64_t kUnsaved = 1;
// Survives later edits of the column, which is how edits_mark_unstorable can tell a first report
// from a repeat.
constexpr uint64_t kUnstorable = 2;
// Keeps the stamp clear of both flags: serial 5 with the unsaved flag is stored as 5 * 4 + 1 = 21.
constexpr int kStampShift = 2;

// Masks first, so bits of a neighbouring field above bit 25 fall away, then extends the sign:
// 0x3FFFFFF is 67108863, less 67108864 gives -1.
int32_t signed26(uint64_t v) {
  v &= 0x3FFFFFF;
  return static_cast<int32_t>(v >= (1u << 25) ? static_cast<int64_t>(v) - (1 << 26) : static_cast<int64_t>(v));
}

// With 256 slots, 192 entries pass (768 > 768 is false) and 193 ask for growth. The slots left
// empty are also what ends a probe in slot_of.
bool over_load(uint64_t count, uint64_t capacity) { return count * 4 > capacity * 3; }

// Ordinals and links are 32-bit, with 0 for none.
constexpr uint64_t kMaxPositions = UINT32_MAX;

// The zero fill matters: a zero key marks an empty slot and a zero link or head ends a chain.
template <typename T>
T* zeroed_of(uint64_t n) {
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}
uint64_t* zeroed(uint64_t n) { return zeroed_of<uint64_t>(n); }

// Doubles the position table; the ordinal arrays follow its capacity. False
// (old arrays kept) when memory runs out.
bool grow_positions(Edits& e) {
  // Doubling keeps the capacity a power of two, as the mask in slot_of requires.
  const uint64_t cap = e.capacity * 2;
  uint64_t* nk = zeroed(cap);
  int64_t* nv = zeroed_of<int64_t>(cap);
  uint64_t* no = zeroed(cap);
  uint32_t* nl = zeroed_of<uint32_t>(cap);
  // All four arrays must exist before an old one is touched; freeing the null ones does nothing.
  if (!nk || !nv || !no || !nl) {
    std::free(nk);
    std::free(nv);
    std::free(no);
    std::free(nl);
    return false;
  }
  for (uint64_t i = 0; i < e.capacity; ++i) {
    if (!e.pos_keys[i]) continue;
    // A key's slot depends on the capacity, so each key is probed afresh in the new array and its
    // state moves with it.
    const uint64_t s = slot_of(nk, cap, e.pos_keys[i]);
    nk[s] = e.pos_keys[i];
    nv[s] = e.states[i];
  }
  // Ordinals don't depend on slots, so these two arrays are copied as they are, up to count.
  std::memcpy(no, e.order, e.count * sizeof *no);
  std::memcpy(nl, e.links, e.count * sizeof *nl);
  std::free(e.pos_keys);
  std::free(e.states);
  std::free(e.order);
  std::free(e.links);
  e.pos_keys = nk;
  e.states = nv;
  e.order = no;
  e.links = nl;
  e.capacity = cap;
  return true;
}

// Doubles the chunk table with its flags and chain heads. False (old arrays
// kept) when memory runs out.
bool grow_chunks(Edits& e) {
  const uint64_t cap = e.chunk_capacity * 2;
  uint64_t* nk = zeroed(cap);
  uint64_t* nd = zeroed(cap);
  uint32_t* nh = zeroed_of<uint32_t>(cap);
  if (!nk || !nd || !nh) {
    std::free(nk);
    std::free(nd);
    std::free(nh);
    return false;
  }
  for (uint64_t i = 0; i < e.chunk_capacity; ++i) {
    if (!e.chunk_keys[i]) continue;
    // The flags and the chain head move to the key's new slot. The head's value is an ordinal + 1
    // and stays valid.
    const uint64_t s = slot_of(nk, cap, e.chunk_keys[i]);
    nk[s] = e.chunk_keys[i];
    nd[s] = e.dirty[i];
    nh[s] = e.heads[i];
  }
  std::free(e.chunk_keys);
  std::free(e.dirty);
  std::free(e.heads);
  e.chunk_keys = nk;
  e.dirty = nd;
  e.heads = nh;
  e.chunk_capacity = cap;
  return true;
}

// Shared by the count, the indexed lookup and the snapshot, so all three see the same chunks in
// the same order.
bool unsaved_slot(const Edits& e, uint64_t s) { return e.chunk_keys[s] != 0 && (e.dirty[s] & kUnsaved) != 0; }

// The section-mask bit of a position key: (y >> 4) - base, none outside 0..63.
uint64_t section_bit(uint64_t key, int32_t base) {
  // The shift rounds down for negative y: with base -4, y = -64 gives bit 0 and y = -1 gives bit
  // 3. Subtracting in 64 bits keeps an extreme base from overflowing.
  const int64_t bit = static_cast<int64_t>(key_y(key) >> 4) - base;
  return bit >= 0 && bit < 64 ? 1ull << bit : 0;
}

// The ordinal + 1 of the column's latest new position, 0 when it has none.
uint32_t column_head(const Edits& e, int32_t cx, int32_t cz) {
  // Also covers a freed record, whose null key array must not be probed.
  if (e.chunk_count == 0) return 0;
  const uint64_t ck = chunk_key(cx, cz);
  const uint64_t s = slot_of(e.chunk_keys, e.chunk_capacity, ck);
  return e.chunk_keys[s] == ck ? e.heads[s] : 0;
}

// The section mask of the positions chained from `head`.
uint64_t chain_mask(const Edits& e, uint32_t head, int32_t base) {
  uint64_t mask = 0;
  // n is an ordinal + 1, hence the n - 1. Links lead to older ordinals, so the walk ends.
  for (uint32_t n = head; n != 0; n = e.links[n - 1]) mask |= section_bit(e.order[n - 1], base);
  return mask;
}

}  // namespace

// Puts x in the top 26 bits, z in the next 26 and y + 2048 in the low 12, then adds 1: (1, 64, 2)
// gives 2^38 + 2 * 4096 + 2112 + 1. Coordinates wrap to their field width, so y keeps its value
// from -2048 to 2047.
uint64_t pos_key(int32_t x, int32_t y, int32_t z) {
  uint64_t ux = static_cast<uint64_t>(static_cast<int64_t>(x)) & 0x3FFFFFF;
  uint64_t uz = static_cast<uint64_t>(static_cast<int64_t>(z)) & 0x3FFFFFF;
  uint64_t uy = (static_cast<uint64_t>(static_cast<int64_t>(y)) + 2048) & 0xFFF;
  return ((ux << 38) | (uz << 12) | uy) + 1;
}

int32_t key_x(uint64_t key) { return signed26((key - 1) >> 38); }
// After the shift x still sits above z's 26 bits; signed26 masks it off.
int32_t key_z(uint64_t key) { return signed26((key - 1) >> 12); }
int32_t key_y(uint64_t key) { return static_cast<int32_t>((key - 1) & 0xFFF) - 2048; }

// Unsigned addition wraps without undefined behaviour; cx = -1 becomes 0x3FFFFFFF.
uint64_t chunk_key(int32_t cx, int32_t cz) {
  uint32_t hx = static_cast<uint32_t>(cx) + static_cast<uint32_t>(kChunkBias);
  uint32_t hz = static_cast<uint32_t>(cz) + static_cast<uint32_t>(kChunkBias);
  return static_cast<uint64_t>(hx) << 32 | hz;
}
int32_t chunk_key_x(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key >> 32) - kChunkBias); }
int32_t chunk_key_z(uint64_t key) {
  return static_cast<int32_t>(static_cast<uint32_t>(key & 0xFFFFFFFF) - kChunkBias);
}

// The low 8 bits of the product depend on just the low 8 bits of the key, which come from y.
// Folding the high bits down lets x and z affect the slot too.
uint64_t mix(uint64_t key) {
  uint64_t h = key * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// Returns the key's slot, or the empty slot where it would go, so callers must compare the key
// there. Entries are not removed singly, so an empty slot proves the key absent.
uint64_t slot_of(const uint64_t* keys, uint64_t capacity, uint64_t key) {
  uint64_t s = mix(key) & (capacity - 1);
  while (keys[s] != 0 && keys[s] != key) s = (s + 1) & (capacity - 1);
  return s;
}

// Overwrites the pointers without freeing them; a record that still holds arrays must go through
// edits_free first.
bool edits_new(Edits& e) {
  e = Edits{};
  e.pos_keys = zeroed(kInitialCapacity);
  e.states = zeroed_of<int64_t>(kInitialCapacity);
  e.order = zeroed(kInitialCapacity);
  e.links = zeroed_of<uint32_t>(kInitialCapacity);
  e.chunk_keys = zeroed(kInitialCapacity);
  e.dirty = zeroed(kInitialCapacity);
  e.heads = zeroed_of<uint32_t>(kInitialCapacity);
  if (!e.pos_keys || !e.states || !e.order || !e.links || !e.chunk_keys || !e.dirty || !e.heads) {
    edits_free(e);
    return false;
  }
  e.capacity = e.chunk_capacity = kInitialCapacity;
  return true;
}

void edits_free(Edits& e) {
  std::free(e.pos_keys);
  std::free(e.states);
  std::free(e.order);
  std::free(e.links);
  std::free(e.chunk_keys);
  std::free(e.dirty);
  std::free(e.heads);
  e = Edits{};
}

bool edits_copy(const Edits& from, Edits& to) {
  // Brings over the counters; the pointers copied with them are all replaced below before
  // edits_free could see them. Arrays that to held before are not freed.
  to = from;
  const auto dup = [](const void* p, uint64_t bytes) {
    // Asks for at least one byte, so null means out of memory even when an empty record is copied.
    void* q = std::malloc(bytes != 0 ? bytes : 1);
    if (q != nullptr && bytes != 0) std::memcpy(q, p, bytes);
    return q;
  };
  to.pos_keys = static_cast<uint64_t*>(dup(from.pos_keys, from.capacity * sizeof(uint64_t)));
  to.states = static_cast<int64_t*>(dup(from.states, from.capacity * sizeof(int64_t)));
  to.order = static_cast<uint64_t*>(dup(from.order, from.capacity * sizeof(uint64_t)));
  to.links = static_cast<uint32_t*>(dup(from.links, from.capacity * sizeof(uint32_t)));
  to.chunk_keys = static_cast<uint64_t*>(dup(from.chunk_keys, from.chunk_capacity * sizeof(uint64_t)));
  to.dirty = static_cast<uint64_t*>(dup(from.dirty, from.chunk_capacity * sizeof(uint64_t)));
  to.heads = static_cast<uint32_t*>(dup(from.heads, from.chunk_capacity * sizeof(uint32_t)));
  if (to.pos_keys && to.states && to.order && to.links && to.chunk_keys && to.dirty && to.heads) return true;
  edits_free(to);
  return false;
}

bool edits_set(Edits& e, int32_t x, int32_t y, int32_t z, int32_t state) {
  const uint64_t key = pos_key(x, y, z);
  // The shift rounds down, so block -1 belongs to column -1, not 0.
  const uint64_t ck = chunk_key(x >> 4, z >> 4);
  // Make room in both tables first, so a failure leaves the record unchanged.
  uint64_t s = slot_of(e.pos_keys, e.capacity, key);
  const bool new_position = e.pos_keys[s] == 0;
  if (new_position && e.count >= kMaxPositions) return false;
  if (new_position && over_load(e.count + 1, e.capacity)) {
    if (!grow_positions(e)) return false;
    // Growth moved the slots, so the earlier index is stale.
    s = slot_of(e.pos_keys, e.capacity, key);
  }
  uint64_t c = slot_of(e.chunk_keys, e.chunk_capacity, ck);
  if (e.chunk_keys[c] == 0 && over_load(e.chunk_count + 1, e.chunk_capacity)) {
    if (!grow_chunks(e)) return false;
    c = slot_of(e.chunk_keys, e.chunk_capacity, ck);
  }
  if (e.chunk_keys[c] == 0) {
    e.chunk_keys[c] = ck;
    e.chunk_count++;
  }
  if (new_position) {
    e.pos_keys[s] = key;
    e.order[e.count] = key;
    // The old head must be saved as the link before it is replaced. A column's first position at
    // ordinal 0 gets link 0 and head 1; a second at ordinal 1 gets link 1 and head 2.
    e.links[e.count] = e.heads[c];
    e.count++;
    e.heads[c] = static_cast<uint32_t>(e.count);
  }
  e.states[s] = state;
  e.serial++;
  // Overwriting an old position also gets a new stamp, so cached copies of the column can be told
  // apart.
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

// states must have room for height * 256 entries. A position is chained once, so the order of the
// walk doesn't affect the result.
void edits_apply_column(const Edits& e, int32_t cx, int32_t cz, int32_t min_y, int32_t height, uint16_t* states) {
  for (uint32_t n = column_head(e, cx, cz); n != 0; n = e.links[n - 1]) {
    const uint64_t k = e.order[n - 1];
    const int64_t y = key_y(k);
    if (y < min_y || y >= static_cast<int64_t>(min_y) + height) continue;
    // The & 15 gives local coordinates for negatives too (-1 becomes 15). With min_y -64, y = -63,
    // z = 2, x = 3 the index is (1 * 16 + 2) * 16 + 3 = 291.
    const uint64_t idx = (static_cast<uint64_t>(y - min_y) * 16 + (key_z(k) & 15)) * 16 + (key_x(k) & 15);
    states[idx] = static_cast<uint16_t>(e.states[slot_of(e.pos_keys, e.capacity, k)]);
  }
}

uint64_t edits_section_mask(const Edits& e, int32_t cx, int32_t cz, int32_t base) {
  return chain_mask(e, column_head(e, cx, cz), base);
}

bool edits_has_in_section(const Edits& e, int32_t cx, int32_t cz, int32_t sy) {
  for (uint32_t n = column_head(e, cx, cz); n != 0; n = e.links[n - 1]) {
    if ((key_y(e.order[n - 1]) >> 4) == sy) return true;
  }
  return false;
}

uint64_t edits_total(const Edits& e) { return e.count; }

uint64_t edits_column_stamp(const Edits& e, int32_t cx, int32_t cz) {
  if (e.chunk_count == 0) return 0;
  const uint64_t ck = chunk_key(cx, cz);
  const uint64_t s = slot_of(e.chunk_keys, e.chunk_capacity, ck);
  // Clearing flags leaves the stamp alone. The + 1 keeps it apart from the 0 for no edits: the
  // record's first edit has serial 1 and reads as 2.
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
    // i counts down over the unsaved slots. An edit or a cleared flag between calls can shift the
    // indexes.
    if (i-- == 0) return e.chunk_keys[s];
  }
  return 0;
}

bool edits_dirty_snapshot(const Edits& e, int32_t base, DirtySnapshot& out) {
  out = DirtySnapshot{};
  const uint64_t n = edits_dirty_count(e);
  // The extra entry avoids a zero-sized request, which may return null and look like a failure.
  out.keys = zeroed(n + 1);
  out.masks = zeroed(n + 1);
  if (!out.keys || !out.masks) {
    dirty_snapshot_free(out);
    return false;
  }
  for (uint64_t s = 0; s < e.chunk_capacity; ++s) {
    if (!unsaved_slot(e, s)) continue;
    out.keys[out.count] = e.chunk_keys[s];
    out.masks[out.count] = chain_mask(e, e.heads[s], base);
    ++out.count;
  }
  return true;
}

void dirty_snapshot_free(DirtySnapshot& s) {
  std::free(s.keys);
  std::free(s.masks);
  s = DirtySnapshot{};
}

void edits_clear_dirty_chunk(Edits& e, uint64_t ck) {
  uint64_t s = slot_of(e.chunk_keys, e.chunk_capacity, ck);
  // The key check leaves an unknown chunk's request without effect. The flag covers every edit
  // stored so far, including those made after a snapshot.
  if (e.chunk_keys[s] == ck) e.dirty[s] &= ~kUnsaved;
}

void edits_clear_dirty(Edits& e) {
  for (uint64_t s = 0; s < e.chunk_capacity; ++s) e.dirty[s] &= ~kUnsaved;
}

bool edits_mark_unstorable(Edits& e, uint64_t ck) {
  uint64_t s = slot_of(e.chunk_keys, e.chunk_capacity, ck);
  if (e.chunk_keys[s] != ck) return false;
  // Must be read before the next line sets the flag.
  const bool first = (e.dirty[s] & kUnstorable) == 0;
  e.dirty[s] = (e.dirty[s] & ~kUnsaved) | kUnstorable;
  return first;
}

}  // namespace sv_edits
