// sv_edits: the block-edit record, a server-wide overlay of block states.
//
// The world sources are read-only, so every dig and place is recorded here:
// an open-addressing hash from packed block positions to states, plus the
// set of chunk columns holding edits, each with an unsaved flag, a flag
// telling that its edits were found impossible to store (so the save path
// reports that once), and the stamp of its latest edit. Edits win
// over the world in every lookup and are never removed (breaking a block
// records air). Both tables use linear probing with a multiplicative hash,
// start at 256 slots and double when more than three quarters are used; a
// table that cannot grow keeps its old arrays and refuses the insert.
//
// Each column also chains its positions: every position, when first
// edited, gets the next ordinal (order[n] is its key) and a link to the
// ordinal of the column's previous new position (links[n], plus 1, 0 at
// the end); the column's slot holds the latest one (heads). So a column's
// edits are walked without looking at any other column's.
//
// Position key: the protocol's packed position (x 26 bits, z 26 bits, y 12
// bits) with y biased by 2048, plus 1, so no position has key 0. Chunk key:
// ((cx + 2^30) << 32) | (cz + 2^30).
//
// Costs: set, get and the per-chunk flag operations are O(1) on average; a
// column write, a section mask and a section test cost one hash lookup per
// edited position of that column; edits_dirty_at walks the chunk table, so
// listing every unsaved chunk goes through edits_dirty_snapshot, one walk of
// the chunk table plus the positions of the unsaved chunks. Memory: 28
// bytes per slot of the position table, 20 per slot of the chunk table.
// Server thread only.
#pragma once

#include <cstdint>

namespace sv_edits {

constexpr uint64_t kInitialCapacity = 256;

struct Edits {
  uint64_t* pos_keys = nullptr;    // capacity entries, 0 = empty
  int64_t* states = nullptr;       // capacity entries
  uint64_t capacity = 0;
  uint64_t count = 0;
  uint64_t* chunk_keys = nullptr;  // chunk_capacity entries, 0 = empty
  uint64_t* dirty = nullptr;       // per chunk key: bit 0 unsaved, bit 1 unstorable, the rest the stamp
  uint64_t serial = 0;             // edits stored so far
  uint64_t chunk_capacity = 0;
  uint64_t chunk_count = 0;
  uint32_t* heads = nullptr;       // per chunk key: its latest new position's ordinal + 1, 0 none
  uint64_t* order = nullptr;       // capacity entries: position keys by ordinal (count used)
  uint32_t* links = nullptr;       // capacity entries: the column's previous ordinal + 1, 0 none
};

// Builds an empty record (both tables with capacity 256). False when memory
// runs out (nothing is left allocated).
bool edits_new(Edits& e);
// Frees the arrays; the record is left empty.
void edits_free(Edits& e);
// A copy of the whole record (both tables), which another thread may read
// while this one goes on editing the original. False when memory runs out
// (to is then empty). Free it with edits_free.
bool edits_copy(const Edits& from, Edits& to);

// Records a state at a position and marks its column unsaved. False when a
// new position or column could not be stored (tables full and growth
// failed, or 2^32 - 1 positions already held); the record is then
// unchanged.
bool edits_set(Edits& e, int32_t x, int32_t y, int32_t z, int32_t state);
// True and the recorded state when the position was ever edited.
bool edits_get(const Edits& e, int32_t x, int32_t y, int32_t z, int32_t& state);
// Writes every edit of column (cx, cz) with min_y <= y < min_y + height into
// the column's states (index ((y - min_y) * 16 + z) * 16 + x, local x, z).
void edits_apply_column(const Edits& e, int32_t cx, int32_t cz, int32_t min_y, int32_t height, uint16_t* states);
// Bit ((y >> 4) - base) for every edit of the column (none outside 0..63).
uint64_t edits_section_mask(const Edits& e, int32_t cx, int32_t cz, int32_t base);
// True when the column holds an edit with y >> 4 == sy.
bool edits_has_in_section(const Edits& e, int32_t cx, int32_t cz, int32_t sy);
uint64_t edits_total(const Edits& e);
// 0 when column (cx, cz) holds no edit; otherwise a value that changes with
// every edit stored in the column (the serial of its latest edit).
uint64_t edits_column_stamp(const Edits& e, int32_t cx, int32_t cz);

// Number of chunks whose unsaved flag is set, and the i-th of them in slot
// order (0 when i is past the count). edits_dirty_at walks the chunk table
// from its start: to list them all, take a snapshot.
uint64_t edits_dirty_count(const Edits& e);
uint64_t edits_dirty_at(const Edits& e, uint64_t i);

// The unsaved chunks at one moment, in slot order, each with the mask of its
// edited sections (bit (y >> 4) - base for every edit, as
// edits_section_mask). The caller owns the arrays (dirty_snapshot_free).
struct DirtySnapshot {
  uint64_t* keys = nullptr;
  uint64_t* masks = nullptr;
  uint64_t count = 0;
};
// One walk of the chunk table and of the unsaved chunks' positions. False
// when memory runs out (out is then empty).
bool edits_dirty_snapshot(const Edits& e, int32_t base, DirtySnapshot& out);
void dirty_snapshot_free(DirtySnapshot& s);

// Clears the unsaved flag of one chunk (after its write succeeded), or of all.
void edits_clear_dirty_chunk(Edits& e, uint64_t chunk_key);
void edits_clear_dirty(Edits& e);
// Clears the unsaved flag of a chunk whose edits can never be stored, and
// notes that; true the first time for that chunk (the caller reports it
// then). A later edit marks the chunk unsaved again, so it is tried again,
// but it is reported only once.
bool edits_mark_unstorable(Edits& e, uint64_t chunk_key);

uint64_t pos_key(int32_t x, int32_t y, int32_t z);
int32_t key_x(uint64_t key);
int32_t key_y(uint64_t key);
int32_t key_z(uint64_t key);
uint64_t chunk_key(int32_t cx, int32_t cz);
int32_t chunk_key_x(uint64_t key);
int32_t chunk_key_z(uint64_t key);
uint64_t mix(uint64_t key);
uint64_t slot_of(const uint64_t* keys, uint64_t capacity, uint64_t key);

}  // namespace sv_edits
