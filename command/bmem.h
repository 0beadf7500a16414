// bmem: chunked bump arenas, the only allocator of the command engine.
//
// An Arena hands out 16-byte granular, zero-filled blocks from 64 KiB chunks
// taken from the system heap; nothing is freed one by one, the whole arena is
// returned at once with arena_free and is usable again afterwards. An
// all-zero Arena is empty and ready. A heap failure aborts the process at
// once: callers of the engine expect every allocation to succeed, and
// carrying on with a null block would only move the crash elsewhere.
//
// Vec<T> is the arena-held list every part of the engine uses: {data, len,
// cap} of fixed-size trivially copyable elements; growth goes to
// max(4, 2 * cap), abandoning the old buffer inside the arena.
#pragma once

#include <cstdint>
#include <cstring>

namespace bmem {

// Heap block header; the payload (size bytes) follows it.
struct Chunk {
  Chunk* next;
  uint64_t size;
};

struct Arena {
  Chunk* first;
  Chunk* current;
  uint64_t used;      // payload bytes handed out from the current chunk
  uint64_t capacity;  // payload size of the current chunk
};

constexpr uint64_t kGrain = 16;
constexpr uint64_t kChunkPayload = 65536;
constexpr uint64_t kChunkHeader = 16;
static_assert(sizeof(Chunk) == kChunkHeader, "chunk header is two words");

// Zeroes the record; returns it.
Arena& arena_new(Arena& a);
// A zero-filled block of n bytes (rounded up to 16; 0 takes 16), valid until
// the arena is freed. Never returns null: a heap failure aborts.
void* arena_alloc(Arena& a, uint64_t n);
// Appends a chunk with room for at least `need` bytes and makes it current.
void arena_chunk(Arena& a, uint64_t need);
// Returns every chunk to the heap and zeroes the record.
void arena_free(Arena& a);
void arena_reset(Arena& a);

template <typename T>
struct Vec {
  T* data;
  uint64_t len;
  uint64_t cap;
};

// Aborts when count * size does not fit in 64 bits.
uint64_t checked_bytes(uint64_t count, uint64_t size);

// Appends a copy of v, growing the buffer inside the arena when full.
template <typename T>
void vec_push(Arena& a, Vec<T>& v, const T& x) {
  if (v.len == v.cap) {
    uint64_t cap = v.cap * 2 > 4 ? v.cap * 2 : 4;
    T* d = static_cast<T*>(arena_alloc(a, checked_bytes(cap, sizeof(T))));
    if (v.len) std::memcpy(static_cast<void*>(d), v.data, v.len * sizeof(T));
    v.data = d;
    v.cap = cap;
  }
  v.data[v.len++] = x;
}

// A new buffer of exactly len elements; an empty vector gives {}.
template <typename T>
Vec<T> vec_clone(Arena& a, const Vec<T>& v) {
  if (v.len == 0) return Vec<T>{};
  T* d = static_cast<T*>(arena_alloc(a, checked_bytes(v.len, sizeof(T))));
  std::memcpy(static_cast<void*>(d), v.data, v.len * sizeof(T));
  return Vec<T>{d, v.len, v.len};
}

}  // namespace bmem
