// md5: the MD5 digest of RFC 1321 and the offline player UUID built on it.
//
// The server runs in offline mode: a player's UUID is the name-based
// (version 3) UUID of MD5 over "OfflinePlayer:" followed by the name's bytes,
// held as two unsigned 64-bit halves, most significant half first. Nothing
// else in the system uses MD5. Everything here works on caller-owned memory
// and allocates nothing; the round tables are built on the stack from
// immediate values each time a block is processed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace md5 {

struct Md5 {
  uint32_t state[4];
  uint8_t block[64];
  uint64_t buffered;  // bytes waiting in block, 0..63 between calls
  uint64_t total;     // bytes fed so far
};

// Initialises the context and returns it.
Md5& md5_new(Md5& ctx);
// Feeds n bytes (p may be null when n is 0).
void md5_update(Md5& ctx, const uint8_t* p, size_t n);
// Pads and writes the 16-byte digest; the context must be initialised again
// before further use.
void md5_final(Md5& ctx, uint8_t out[16]);
// One-shot digest.
void md5(const uint8_t* p, size_t n, uint8_t out[16]);

// The offline UUID of a name. Names longer than 114 bytes are refused: false
// with both halves 0. Any bytes are accepted as they are (no case folding).
bool md5_offline_uuid(const uint8_t* name, size_t len, uint64_t& hi, uint64_t& lo);

// Left rotation within 32 bits, count 1..31.
uint32_t rotl(uint32_t v, unsigned count);
// The 64 round constants and the 64 rotation amounts of RFC 1321.
void md5_k(uint32_t k[64]);
void md5_s(uint32_t s[64]);

}  // namespace md5
