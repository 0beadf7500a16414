#include "world/sv_frames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "play/sv_edits.h"

namespace sv_frames {

namespace {

uint64_t home(const Cache& c, uint64_t key) { return sv_edits::mix(key) & (c.capacity - 1); }

// The slot holding key, or the empty slot where it would go.
uint64_t find(const Cache& c, uint64_t key) {
  uint64_t i = home(c, key);
  while (c.slots[i].key != 0 && c.slots[i].key != key) i = (i + 1) & (c.capacity - 1);
  return i;
}

// Empties slot i and shifts later members of its run back, so that every
// key stays reachable from its home slot.
void remove_at(Cache& c, uint64_t i) {
  c.bytes -= c.slots[i].len;
  c.count--;
  std::free(c.slots[i].data);
  c.slots[i] = Entry{};
  const uint64_t mask = c.capacity - 1;
  uint64_t hole = i;
  for (uint64_t j = (i + 1) & mask; c.slots[j].key != 0; j = (j + 1) & mask) {
    const uint64_t h = home(c, c.slots[j].key);
    // j may move into the hole when its home is not in (hole, j].
    const bool stays = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
    if (stays) continue;
    c.slots[hole] = c.slots[j];
    c.slots[j] = Entry{};
    hole = j;
  }
}

bool grow(Cache& c) {
  const uint64_t cap = c.capacity == 0 ? kInitialSlots : c.capacity * 2;
  Entry* slots = static_cast<Entry*>(std::calloc(cap, sizeof(Entry)));
  if (slots == nullptr) return false;
  Entry* old = c.slots;
  const uint64_t old_cap = c.capacity;
  c.slots = slots;
  c.capacity = cap;
  for (uint64_t i = 0; i < old_cap; ++i)
    if (old[i].key != 0) c.slots[find(c, old[i].key)] = old[i];
  std::free(old);
  return true;
}

// Evicts least recently used entries until at most `count` entries and
// `bytes` bytes remain.
void evict_to(Cache& c, uint64_t count, uint64_t bytes) {
  if (c.count <= count && c.bytes <= bytes) return;
  struct Use {
    uint64_t last_use, key;
  };
  Use* uses = static_cast<Use*>(std::malloc(c.count * sizeof(Use)));
  if (uses == nullptr) {
    // No room to rank them: drop everything rather than pass the caps.
    for (uint64_t i = 0; i < c.capacity; ++i) {
      std::free(c.slots[i].data);
      c.slots[i] = Entry{};
    }
    c.evictions += c.count;
    c.count = c.bytes = 0;
    return;
  }
  uint64_t n = 0;
  for (uint64_t i = 0; i < c.capacity; ++i)
    if (c.slots[i].key != 0) uses[n++] = Use{c.slots[i].last_use, c.slots[i].key};
  std::sort(uses, uses + n, [](const Use& a, const Use& b) { return a.last_use < b.last_use; });
  for (uint64_t k = 0; k < n && (c.count > count || c.bytes > bytes); ++k) {
    remove_at(c, find(c, uses[k].key));
    c.evictions++;
  }
  std::free(uses);
}

}  // namespace

void cache_free(Cache& c) {
  for (uint64_t i = 0; i < c.capacity; ++i) std::free(c.slots[i].data);
  std::free(c.slots);
  c.slots = nullptr;
  c.capacity = c.count = c.bytes = 0;
}

const Entry* cache_get(Cache& c, uint64_t key, uint64_t stamp, int32_t threshold) {
  if (c.capacity != 0 && key != 0) {
    Entry& e = c.slots[find(c, key)];
    if (e.key == key && e.stamp == stamp && e.threshold == threshold) {
      e.last_use = ++c.clock;
      c.hits++;
      return &e;
    }
  }
  c.misses++;
  return nullptr;
}

bool cache_holds(const Cache& c, uint64_t key, uint64_t stamp, int32_t threshold) {
  if (c.capacity == 0 || key == 0) return false;
  const Entry& e = c.slots[find(c, key)];
  return e.key == key && e.stamp == stamp && e.threshold == threshold;
}

void cache_drop(Cache& c, uint64_t key) {
  if (c.capacity == 0 || key == 0) return;
  const uint64_t i = find(c, key);
  if (c.slots[i].key == key) remove_at(c, i);
}

const Entry* cache_put(Cache& c, uint64_t key, uint64_t stamp, int32_t threshold, const uint8_t* data, uint64_t len) {
  if (key == 0) return nullptr;
  cache_drop(c, key);
  if (len > c.byte_cap || c.entry_cap == 0) return nullptr;
  if (c.count + 1 > c.entry_cap || c.bytes + len > c.byte_cap) {
    const uint64_t keep_bytes = c.byte_cap - c.byte_cap / 4;
    evict_to(c, c.entry_cap - std::max<uint64_t>(c.entry_cap / 4, 1), keep_bytes > len ? keep_bytes - len : 0);
  }
  if ((c.count + 1) * 2 > c.capacity && !grow(c)) return nullptr;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(len == 0 ? 1 : len));
  if (copy == nullptr) return nullptr;
  if (len != 0) std::memcpy(copy, data, len);
  Entry& e = c.slots[find(c, key)];
  e = Entry{key, stamp, threshold, ++c.clock, copy, len};
  c.count++;
  c.bytes += len;
  return &e;
}

void cache_keep_if(Cache& c, bool (*keep)(void* env, uint64_t key), void* env) {
  for (uint64_t i = 0; i < c.capacity;) {
    const uint64_t key = c.slots[i].key;
    if (key != 0 && !keep(env, key)) {
      remove_at(c, i);  // a later entry may have moved into i: look again
      continue;
    }
    ++i;
  }
}

}  // namespace sv_frames
