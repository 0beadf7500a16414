// common: what the compression codecs share.
//
// - XXH32 and XXH64 (the published xxHash algorithms), CRC-64/XZ and a
//   CRC-32 (zlib's; slice-by-8, or carry-less multiplication where the
//   processor has it), each computed incrementally on a running
//   state that the caller owns; finals do not change the state.
// - Byte sources: one reader over memory or a file descriptor (64 KiB
//   windows) that hands out bytes in place whenever they lie in one window.
// - Little-endian loads and stores at any alignment (inline: the codecs'
//   inner loops use them), and text-buffer helpers.
// Hashes never allocate and cannot fail. Sources report the end of input by
// short counts, -1 or null and keep the cause in their flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/textbuf.h"

namespace common {

struct Xxh32 {
  uint32_t acc1, acc2, acc3, acc4;
  uint64_t total;
  uint8_t pending[16];
  uint64_t pending_len;
  uint32_t seed;
};

struct Xxh64 {
  uint64_t acc1, acc2, acc3, acc4;
  uint64_t total;
  uint8_t pending[32];
  uint64_t pending_len;
  uint64_t seed;
};

struct Crc64 {
  uint64_t table[256];
  uint64_t reg;
};

struct Crc32Tables {
  uint32_t t[8][256];
  // Whole 16-byte blocks go through accel::crc32_clmul_blocks, which is
  // quicker than the tables from the first block on (crc32_new sets this
  // from accel::accel_crc; clear it to force the tables alone).
  uint8_t use_clmul;
};

// XXH32. xxh32_final leaves the state as it was, so feeding may continue.
Xxh32& xxh32_new(Xxh32& s, uint32_t seed);
void xxh32_update(Xxh32& s, const uint8_t* p, uint64_t n);
uint32_t xxh32_final(const Xxh32& s);
uint32_t xxh32(const uint8_t* p, uint64_t n, uint32_t seed);
uint32_t x32_round(uint32_t acc, uint32_t word);
uint32_t rotl32(uint32_t v, unsigned r);

// XXH64, the same way.
Xxh64& xxh64_new(Xxh64& s, uint64_t seed);
void xxh64_update(Xxh64& s, const uint8_t* p, uint64_t n);
uint64_t xxh64_final(const Xxh64& s);
uint64_t xxh64(const uint8_t* p, uint64_t n, uint64_t seed);
uint64_t x64_round(uint64_t acc, uint64_t word);
uint64_t x64_merge(uint64_t acc, uint64_t val);
uint64_t rotl64(uint64_t v, unsigned r);

// CRC-64/XZ.
void crc64_new(Crc64& s);
void crc64_update(Crc64& s, const uint8_t* p, uint64_t n);
uint64_t crc64_final(const Crc64& s);
uint64_t crc64(const uint8_t* p, uint64_t n);

// CRC-32 (ISO-HDLC, as zlib and gzip). crc is 0 to start; the result is the
// finished CRC and may be passed back in to continue.
void crc32_new(Crc32Tables& t);
// The tables, built once per process on first use (safe from any thread)
// and never changed after.
const Crc32Tables& crc32_tables();
uint32_t crc32_more(const Crc32Tables& t, uint32_t crc, const uint8_t* p, uint64_t n);
uint32_t crc32_update_of(const Crc32Tables& t, uint32_t crc, const uint8_t* p, uint64_t n);
// One-shot CRC-32 over crc32_tables().
uint32_t crc32_of(const uint8_t* p, uint64_t n);

// One-shot SHA-256 (see sha256).
void sha256_of(const uint8_t* p, uint64_t n, uint8_t out[32]);

// A byte source over memory (the caller's bytes, ended from the start) or a
// file descriptor (its own 64 KiB buffer; free it with src_free).
struct Source {
  const uint8_t* window;
  uint64_t window_len;
  uint64_t pos;
  int64_t fd;         // -1 for memory
  uint8_t* own;       // the descriptor source's buffer
  textbuf::Buf scratch;  // reads that span windows
  uint8_t ended;
  uint8_t failed;
  uint64_t consumed_before;  // bytes of earlier windows
};

constexpr size_t kWindow = 65536;

// The bytes must outlive the source.
void src_mem(Source& s, const uint8_t* p, uint64_t n);
// Created ended and failed when its buffer cannot be allocated.
void src_fd(Source& s, int fd);
void src_free(Source& s);
bool src_failed(const Source& s);
bool src_refill(Source& s);
// Next byte 0..255, or -1 at the end.
int src_byte(Source& s);
bool src_at_end(Source& s);
uint64_t src_consumed(const Source& s);
uint64_t src_read(Source& s, uint8_t* dst, uint64_t n);
uint64_t src_skip(Source& s, uint64_t n);
// Up to n contiguous bytes without consuming them (n at most kWindow for a
// descriptor source); *got tells how many. Null when none is available.
const uint8_t* src_peek(Source& s, uint64_t n, uint64_t* got);
// The next n bytes, contiguous and consumed; null when the input ends first
// (a descriptor source consumes what it read anyway). n = 0 gives a non-null
// pointer that must not be read. The pointer stays valid until the next call.
const uint8_t* src_take(Source& s, uint64_t n);

inline uint16_t ld16le(const uint8_t* p, size_t off) {
  uint16_t v;
  std::memcpy(&v, p + off, 2);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap16(v);
#endif
  return v;
}
inline uint32_t ld32le(const uint8_t* p, size_t off) {
  uint32_t v;
  std::memcpy(&v, p + off, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}
inline uint64_t ld64le(const uint8_t* p, size_t off) {
  uint64_t v;
  std::memcpy(&v, p + off, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}
inline void st32le(uint8_t* p, size_t off, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p + off, &v, 4);
}
inline void st64le(uint8_t* p, size_t off, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p + off, &v, 8);
}

// Grows b to at least cap bytes of capacity; true when it has it.
bool buf_ensure(textbuf::Buf& b, size_t cap);
// Appends; false (unchanged) when it cannot grow.
bool buf_append_bytes(textbuf::Buf& b, const uint8_t* p, size_t n);
// When a > b drops the first a - b bytes of the buffer and returns a - b;
// otherwise 0.
size_t buf_compact(textbuf::Buf& buf, size_t a, size_t b);

}  // namespace common
