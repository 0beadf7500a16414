/*
 * Hashes messages in 64-byte blocks with a software compression function or the processor's SHA
 * instructions. The choice is made once, when a context is built, and stored in it, so later calls
 * need no test of the processor. Updates fill the context's partial block first, then pass whole
 * blocks straight from the caller's memory to sha256_blocks, which picks the path. Finishing feeds
 * the padding through the same update and then writes out the state.
 */
#include "codecs/sha256.h"

#include <cstring>

#include "codecs/accel.h"
#include "codecs/cpu.h"

namespace sha256 {

namespace {

constexpr uint64_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint64_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr size_t kBlock = 64;
constexpr size_t kLengthAt = 56;  // where the bit length starts in the last block

Sha256 make(bool use_extensions) {
  Sha256 c{};
  std::memcpy(c.state, kInit, sizeof c.state);
  // kInit and kK have 64-bit elements like the context's arrays, so these byte copies line up; a
  // narrower element type would break them.
  std::memcpy(c.constants, k_table(), sizeof c.constants);
  c.use_extensions = use_extensions ? 1 : 0;
  return c;
}

uint32_t r32(uint32_t v, unsigned n) { return (v >> n) | (v << (32 - n)); }

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

const uint64_t* k_table() { return kK; }

uint64_t rotr32(uint64_t v, unsigned n) {
  uint32_t x = static_cast<uint32_t>(v);
  // n = 0 is answered apart because r32 would then shift left by 32, which is undefined for a
  // 32-bit value; n must stay below 32 for the same reason.
  return n == 0 ? x : r32(x, n);
}

Sha256 sha256_new() { return make(cpu::has_sha() && cpu::has_ssse3()); }
Sha256 sha256_new_soft() { return make(false); }

void sha256_block(Sha256& ctx, const uint8_t block[64]) {
  uint32_t w[64];
  for (int t = 0; t < 16; t++) w[t] = be32(block + 4 * t);
  // The 16 message words grow to 64. Each new word needs those 2, 7, 15 and 16 places back, so
  // they must be filled in ascending order.
  for (int t = 16; t < 64; t++) {
    uint32_t s0 = r32(w[t - 15], 7) ^ r32(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = r32(w[t - 2], 17) ^ r32(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t v[8];
  for (int i = 0; i < 8; i++) v[i] = static_cast<uint32_t>(ctx.state[i]);
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  for (int t = 0; t < 64; t++) {
    uint32_t big1 = r32(e, 6) ^ r32(e, 11) ^ r32(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + big1 + ch + static_cast<uint32_t>(ctx.constants[t]) + w[t];
    uint32_t big0 = r32(a, 2) ^ r32(a, 13) ^ r32(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = big0 + maj;
    // The variables are moved from h down to a so that each is read before it is overwritten; e
    // takes d + t1 before d receives c.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const uint32_t out[8] = {a, b, c, d, e, f, g, h};
  for (int i = 0; i < 8; i++) ctx.state[i] = static_cast<uint32_t>(v[i] + out[i]);
}

void sha256_blocks(Sha256& ctx, const uint8_t* data, size_t blocks) {
  if (!ctx.use_extensions) {
    for (size_t i = 0; i < blocks; i++) sha256_block(ctx, data + i * kBlock);
    return;
  }
  // The accelerated routine works on eight 32-bit words, so the state is narrowed for the call and
  // widened back after it.
  uint32_t h[8];
  for (int i = 0; i < 8; i++) h[i] = static_cast<uint32_t>(ctx.state[i]);
  accel::sha256_ni_blocks(h, data, blocks);
  for (int i = 0; i < 8; i++) ctx.state[i] = h[i];
}

void sha256_update(Sha256& ctx, const uint8_t* data, size_t len) {
  ctx.total += len;
  if (ctx.buffered > 0) {
    size_t take = kBlock - ctx.buffered;
    if (take > len) take = len;
    std::memcpy(ctx.block + ctx.buffered, data, take);
    ctx.buffered += take;
    data += take;
    len -= take;
    if (ctx.buffered < kBlock) return;
    sha256_blocks(ctx, ctx.block, 1);
    ctx.buffered = 0;
  }
  size_t whole = len / kBlock;
  if (whole > 0) sha256_blocks(ctx, data, whole);
  data += whole * kBlock;
  len -= whole * kBlock;
  if (len > 0) std::memcpy(ctx.block, data, len);
  ctx.buffered = len;
}

void sha256_final(Sha256& ctx, uint8_t out[32]) {
  uint8_t tail[kBlock + 8] = {0x80};
  // pad counts the 0x80 byte and the zeros after it, up to offset 56 of a block. With 55 bytes
  // buffered it is (120 - 56) % 64 + 1 = 1; with 56 it is (120 - 57) % 64 + 1 = 64, and tail is
  // filled to its 72 bytes.
  size_t pad = (kLengthAt + kBlock - (ctx.buffered + 1) % kBlock) % kBlock + 1;
  uint64_t bits = ctx.total * 8;
  for (int i = 0; i < 8; i++) tail[pad + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  uint64_t total = ctx.total;
  sha256_update(ctx, tail, pad + 8);
  // The update has added the padding to total, so the message's own count is put back.
  ctx.total = total;
  for (int i = 0; i < 8; i++) {
    uint32_t v = static_cast<uint32_t>(ctx.state[i]);
    out[4 * i] = static_cast<uint8_t>(v >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(v >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(v >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(v);
  }
}

void sha256(const uint8_t* data, size_t len, uint8_t out[32]) {
  Sha256 c = sha256_new();
  sha256_update(c, data, len);
  sha256_final(c, out);
}

void sha256_soft(const uint8_t* data, size_t len, uint8_t out[32]) {
  Sha256 c = sha256_new_soft();
  sha256_update(c, data, len);
  sha256_final(c, out);
}

}  // namespace sha256
