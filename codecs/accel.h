// accel: the processor-instruction twins of the AES, SHA-256, CRC-32 and
// Adler-32 primitives.
//
// The AES functions use AESENC/AESDEC (AES-NI) and take AES-128 key records
// built by `aes` (11 round keys); the SHA-256 block function uses the SHA
// extensions; the CRC-32 block function uses carry-less multiplication
// (PCLMULQDQ); the Adler-32 steps use AVX2. Each is compiled for those
// instructions only, so it must be called only where its probe (accel_aes,
// accel_sha, accel_crc, accel_adler) holds: the key, context and table
// records of `aes`, `sha256` and `common` keep that answer as a flag, and
// `deflate` keeps it once per process. Results equal the software paths bit
// for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/aes.h"

namespace accel {

// cpu::has_aes and then cpu::has_ssse3.
bool accel_aes();
// cpu::has_sha and then cpu::has_ssse3.
bool accel_sha();
// cpu::has_pclmul and then cpu::has_sse41.
bool accel_crc();

void aes128_ni_encrypt_block(const aes::AesKey& key, const uint8_t in[16], uint8_t out[16]);
void aes256_ni_encrypt_block(const aes::AesKey& key, const uint8_t in[16], uint8_t out[16]);
void aes128_ni_cfb8_encrypt(const aes::AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len, uint8_t* out);
void aes128_ni_cfb8_decrypt(const aes::AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len, uint8_t* out);
// len must be a multiple of 16.
void aes128_ni_cbc_encrypt(const aes::AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out);
void aes128_ni_cbc_decrypt(const aes::AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out);
// The equivalent-inverse decryption schedule of an AES-128 key (11 x 16 bytes).
void inv_schedule(const aes::AesKey& key, uint8_t out[176]);

// Compresses blocks x 64 bytes into the eight chaining words H0..H7.
void sha256_ni_blocks(uint32_t state[8], const uint8_t* data, size_t blocks);

// CRC-32 (ISO-HDLC, reflected polynomial 0xEDB88320) continued from the
// finished crc over blocks x 16 bytes at data (any alignment; blocks may be
// 0); returns the finished CRC, as common::crc32_more would.
uint32_t crc32_clmul_blocks(uint32_t crc, const uint8_t* data, size_t blocks);

// cpu::has_avx2, and the operating system saves the 256-bit registers
// (CPUID's OSXSAVE bit, then XCR0's SSE and AVX state bits): what any AVX2
// code here must be gated by.
bool accel_avx2();
// accel_avx2.
bool accel_adler();
// Adds steps x 32 bytes at data to the Adler-32 sums a and b without
// reducing them: a gains the bytes' sum, b gains 32 * a (as it was before
// each step) plus the step's bytes weighted 32 down to 1. With a and b
// below 65521 on entry and steps x 32 <= 5552 nothing overflows;
// deflate::adler32_more reduces them.
void adler32_avx2_steps(uint64_t& a, uint64_t& b, const uint8_t* data, size_t steps);

}  // namespace accel
