// sv_frames: a bounded table of finished packet frames shared by every
// player — for the streaming code, one column's map_chunk frame (without
// its length prefix, before any cipher) per column key. The block query's
// column cache (sv_peek) keeps its packed columns in a table of its own.
//
// An entry is valid for the stamp and threshold it was made with: a lookup
// with another stamp (the column was edited since) or another compression
// threshold misses. The table holds at most entry_cap entries and byte_cap
// payload bytes: storing past either first evicts the least recently used
// entries down to three quarters of the caps. A payload larger than the byte
// cap alone is never stored. The hash table (linear probing, backward-shift
// removal) starts at 256 slots and doubles while more than half are used;
// nothing here throws, failures are false results. Server thread only.
#pragma once

#include <cstdint>

namespace sv_frames {

// The streaming table's caps: a saved-world column's frame is some 10 KiB,
// so 16 MiB holds what the players of a few seconds of streaming share (a
// crowd joining at one place, neighbours whose views overlap), not every
// column in view.
constexpr uint64_t kByteCap = 16ull << 20;
constexpr uint64_t kEntryCap = 4096;
constexpr uint64_t kInitialSlots = 256;

struct Entry {
  uint64_t key = 0;  // 0: empty slot
  uint64_t stamp = 0;
  int32_t threshold = 0;
  uint64_t last_use = 0;
  uint8_t* data = nullptr;  // owned
  uint64_t len = 0;
};

struct Cache {
  Entry* slots = nullptr;
  uint64_t capacity = 0;  // slots, a power of two (0 until the first store)
  uint64_t count = 0;
  uint64_t bytes = 0;
  uint64_t clock = 0;  // use counter for recency
  uint64_t byte_cap = kByteCap;
  uint64_t entry_cap = kEntryCap;
  uint64_t hits = 0, misses = 0, evictions = 0;
};

// Frees every payload and the slots; the caps stay.
void cache_free(Cache& c);
// The entry of key made with this stamp and threshold, marked as just used;
// null when there is none (counted as a miss).
const Entry* cache_get(Cache& c, uint64_t key, uint64_t stamp, int32_t threshold);
// True when the key's entry was made with this stamp and threshold; a probe
// that neither counts nor marks the entry as used.
bool cache_holds(const Cache& c, uint64_t key, uint64_t stamp, int32_t threshold);
// Stores a copy of data[0, len) for the key (key != 0), replacing its old
// entry and evicting as described above. The stored entry, or null when it
// could not be stored (too large, no memory); the table is then as before
// except for the old entry of the key, which is gone.
const Entry* cache_put(Cache& c, uint64_t key, uint64_t stamp, int32_t threshold, const uint8_t* data, uint64_t len);
// Removes the key's entry, if any.
void cache_drop(Cache& c, uint64_t key);
// Removes every entry whose key keep(env, key) refuses.
void cache_keep_if(Cache& c, bool (*keep)(void* env, uint64_t key), void* env);

}  // namespace sv_frames
