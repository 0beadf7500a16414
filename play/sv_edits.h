// sv_edits: the block-edit record, a hash from block positions to block
// states plus the set of edited chunks with their unsaved flags.
//
// Interim minimal version: the record is built and freed for real (four
// arrays of 256 zeroed 64-bit words) and lists its dirty chunks, but no edit
// can be made yet; the play subsystem replaces it.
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
  uint64_t* dirty = nullptr;       // one unsaved flag per chunk key
  uint64_t chunk_capacity = 0;
  uint64_t chunk_count = 0;
};

// Builds an empty record (both tables with capacity 256). False when memory
// runs out (nothing is left allocated).
bool edits_new(Edits& e);
// Frees the four arrays; the record is left empty.
void edits_free(Edits& e);

// Number of chunks whose unsaved flag is set, and the i-th of them in slot
// order (0 when i is past the count).
uint64_t edits_dirty_count(const Edits& e);
uint64_t edits_dirty_at(const Edits& e, uint64_t i);
// Clears the unsaved flag of one chunk (after its write succeeded).
void edits_clear_dirty_chunk(Edits& e, uint64_t chunk_key);

// The chunk key ((cx + 2^30) << 32) | (cz + 2^30) and its two halves.
uint64_t chunk_key(int32_t cx, int32_t cz);
int32_t chunk_key_x(uint64_t key);
int32_t chunk_key_z(uint64_t key);

}  // namespace sv_edits
