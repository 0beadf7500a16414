// Interim minimal version of the block-edit record.
#include "play/sv_edits.h"

#include <new>

namespace sv_edits {

namespace {
constexpr uint64_t kBias = uint64_t{1} << 30;
}

bool edits_new(Edits& e) {
  e = Edits{};
  e.pos_keys = new (std::nothrow) uint64_t[kInitialCapacity]();
  e.states = new (std::nothrow) int64_t[kInitialCapacity]();
  e.chunk_keys = new (std::nothrow) uint64_t[kInitialCapacity]();
  e.dirty = new (std::nothrow) uint64_t[kInitialCapacity]();
  if (!e.pos_keys || !e.states || !e.chunk_keys || !e.dirty) {
    edits_free(e);
    return false;
  }
  e.capacity = kInitialCapacity;
  e.chunk_capacity = kInitialCapacity;
  return true;
}

void edits_free(Edits& e) {
  delete[] e.pos_keys;
  delete[] e.states;
  delete[] e.chunk_keys;
  delete[] e.dirty;
  e = Edits{};
}

uint64_t edits_dirty_count(const Edits& e) {
  uint64_t n = 0;
  for (uint64_t i = 0; i < e.chunk_capacity; ++i) n += (e.chunk_keys[i] != 0 && e.dirty[i] != 0);
  return n;
}

uint64_t edits_dirty_at(const Edits& e, uint64_t index) {
  for (uint64_t i = 0; i < e.chunk_capacity; ++i) {
    if (e.chunk_keys[i] == 0 || e.dirty[i] == 0) continue;
    if (index == 0) return e.chunk_keys[i];
    --index;
  }
  return 0;
}

void edits_clear_dirty_chunk(Edits& e, uint64_t chunk_key) {
  for (uint64_t i = 0; i < e.chunk_capacity; ++i) {
    if (e.chunk_keys[i] == chunk_key) e.dirty[i] = 0;
  }
}

uint64_t chunk_key(int32_t cx, int32_t cz) {
  uint64_t hi = (static_cast<uint64_t>(static_cast<int64_t>(cx)) + kBias) & 0xFFFFFFFFu;
  uint64_t lo = (static_cast<uint64_t>(static_cast<int64_t>(cz)) + kBias) & 0xFFFFFFFFu;
  return (hi << 32) | lo;
}

int32_t chunk_key_x(uint64_t key) { return static_cast<int32_t>((key >> 32) - kBias); }

int32_t chunk_key_z(uint64_t key) { return static_cast<int32_t>((key & 0xFFFFFFFFu) - kBias); }

}  // namespace sv_edits
