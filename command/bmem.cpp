/*
 * Serves allocations by advancing an offset through the newest chunk of a linked list; a request
 * that does not fit the rest of that chunk starts another and leaves the rest unused. Freeing
 * walks the list from its first chunk.
 */
#include "command/bmem.h"

#include <cstdlib>

namespace bmem {

Arena& arena_new(Arena& a) {
  a = Arena{};
  return a;
}

uint64_t checked_bytes(uint64_t count, uint64_t size) {
  if (size != 0 && count > UINT64_MAX / size) std::abort();
  return count * size;
}

void arena_chunk(Arena& a, uint64_t need) {
  if (need > UINT64_MAX - kChunkHeader - kGrain) std::abort();
  // The grain is added before comparing, so a need of 65520 still gets the standard payload while
  // 65536 gets 65552.
  uint64_t payload = need + kGrain > kChunkPayload ? need + kGrain : kChunkPayload;
  void* block = std::malloc(payload + kChunkHeader);
  if (block == nullptr) std::abort();
  Chunk* c = static_cast<Chunk*>(block);
  c->next = nullptr;
  c->size = payload;
  if (a.current != nullptr) {
    a.current->next = c;
  } else {
    a.first = c;
  }
  a.current = c;
  a.used = 0;
  a.capacity = payload;
}

void* arena_alloc(Arena& a, uint64_t n) {
  if (n > UINT64_MAX - kGrain) std::abort();
  uint64_t size = n == 0 ? kGrain : (n + kGrain - 1) / kGrain * kGrain;
  if (a.current == nullptr || size > a.capacity - a.used) arena_chunk(a, size);
  uint8_t* p = reinterpret_cast<uint8_t*>(a.current) + kChunkHeader + a.used;
  a.used += size;
  std::memset(p, 0, size);
  return p;
}

void arena_free(Arena& a) {
  Chunk* c = a.first;
  while (c != nullptr) {
    // The link lives inside the block, so it is read before the block goes.
    Chunk* next = c->next;
    std::free(c);
    c = next;
  }
  a = Arena{};
}

void arena_reset(Arena& a) { arena_free(a); }

}  // namespace bmem
