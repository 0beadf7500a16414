// sha256: SHA-256 as FIPS 180-4 defines it, incremental or one-shot.
//
// A context is a plain value owned by the caller: made by sha256_new (which
// asks the processor whether its SHA extensions can be used and records the
// answer) or sha256_new_soft (portable code only), fed by any number of
// updates and finished by one final, which writes 32 raw digest bytes. The
// two block paths give identical digests. Nothing allocates; nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sha256 {

struct Sha256 {
  uint64_t state[8];       // H0..H7, 32-bit values
  uint64_t constants[64];  // K, 32-bit values, read by the software path
  uint8_t block[64];       // bytes of an incomplete block
  uint64_t buffered;       // 0..63 between calls
  uint64_t total;          // message bytes hashed so far
  uint8_t use_extensions;  // whole blocks go to accel::sha256_ni_blocks
};

Sha256 sha256_new();
Sha256 sha256_new_soft();
void sha256_update(Sha256& ctx, const uint8_t* data, size_t len);
// Writes the digest. The context is spent afterwards.
void sha256_final(Sha256& ctx, uint8_t out[32]);
void sha256(const uint8_t* data, size_t len, uint8_t out[32]);
void sha256_soft(const uint8_t* data, size_t len, uint8_t out[32]);

// Compresses whole 64-byte blocks into the state, by the context's path.
void sha256_blocks(Sha256& ctx, const uint8_t* data, size_t blocks);
// The portable compression function for one block.
void sha256_block(Sha256& ctx, const uint8_t block[64]);
// The 64 round constants K.
const uint64_t* k_table();
uint64_t rotr32(uint64_t v, unsigned n);

}  // namespace sha256
