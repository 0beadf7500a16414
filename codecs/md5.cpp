// MD5 processes 64-byte blocks of sixteen little-endian words in four rounds
// of sixteen steps; round r uses its own boolean function and message-word
// order. The update keeps at most 63 bytes buffered and digests whole blocks
// straight from the input.
#include "codecs/md5.h"

#include <cstring>

namespace md5 {

namespace {

constexpr size_t kBlock = 64;
constexpr char kOfflinePrefix[] = "OfflinePlayer:";
constexpr size_t kPrefixLen = sizeof kOfflinePrefix - 1;  // 14
constexpr size_t kScratch = 128;

uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void process_block(uint32_t state[4], const uint8_t* blk) {
  uint32_t k[64];
  uint32_t s[64];
  md5_k(k);
  md5_s(s);
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le32(blk + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (unsigned i = 0; i < 64; ++i) {
    uint32_t f;
    unsigned g;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      // The multiplier is odd in each round and so coprime to 16, which makes g visit all sixteen
      // words once per round. Step 17 gives (5 * 17 + 1) % 16 = 6.
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    uint32_t sum = a + f + k[i] + m[g];
    a = d;
    d = c;
    c = b;
    // a, d and c have already been shifted along, but b still holds its old value here, as the sum
    // needs. The amounts run from 4 to 23, so neither shift reaches 32, which would be undefined.
    b = b + ((sum << s[i]) | (sum >> (32 - s[i])));
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

uint32_t rotl(uint32_t v, unsigned count) { return (v << count) | (v >> (32 - count)); }

void md5_k(uint32_t k[64]) {
  static constexpr uint32_t kTable[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  std::memcpy(k, kTable, sizeof kTable);
}

void md5_s(uint32_t s[64]) {
  static constexpr uint32_t kRound[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  // The four amounts of a round repeat every four steps: step 17 takes row 1, column 1, which is
  // 9.
  for (int i = 0; i < 64; ++i) s[i] = kRound[i / 16][i % 4];
}

Md5& md5_new(Md5& ctx) {
  ctx.state[0] = 0x67452301;
  ctx.state[1] = 0xefcdab89;
  ctx.state[2] = 0x98badcfe;
  ctx.state[3] = 0x10325476;
  std::memset(ctx.block, 0, sizeof ctx.block);
  ctx.buffered = 0;
  ctx.total = 0;
  return ctx;
}

void md5_update(Md5& ctx, const uint8_t* p, size_t n) {
  if (n == 0) return;
  ctx.total += n;
  // A partly filled block must be completed first, or bytes would be hashed out of order. With 60
  // bytes buffered and n = 100, 4 bytes complete the block, one whole block is read straight from
  // p and 32 bytes stay buffered.
  if (ctx.buffered > 0) {
    size_t take = kBlock - ctx.buffered;
    if (take > n) take = n;
    std::memcpy(ctx.block + ctx.buffered, p, take);
    ctx.buffered += take;
    p += take;
    n -= take;
    if (ctx.buffered < kBlock) return;
    process_block(ctx.state, ctx.block);
    ctx.buffered = 0;
  }
  for (; n >= kBlock; p += kBlock, n -= kBlock) process_block(ctx.state, p);
  if (n > 0) std::memcpy(ctx.block, p, n);
  ctx.buffered = n;
}

void md5_final(Md5& ctx, uint8_t out[16]) {
  // The length is taken before the padding is fed, since md5_update adds the padding to total as
  // well.
  uint64_t bits = ctx.total * 8;
  uint8_t pad[kBlock + 8] = {0x80};
  // Padding ends 8 bytes short of a block boundary, leaving room for the length. 55 buffered bytes
  // need 1 byte of padding; 56 need 64, which spills into a second block and fills all 72 bytes of
  // pad.
  size_t pad_len = (ctx.buffered < 56 ? 56 : 120) - ctx.buffered;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = uint8_t(bits >> (8 * i));
  md5_update(ctx, pad, pad_len + 8);
  for (int i = 0; i < 4; ++i) store_le32(out + 4 * i, ctx.state[i]);
}

void md5(const uint8_t* p, size_t n, uint8_t out[16]) {
  Md5 ctx;
  md5_new(ctx);
  md5_update(ctx, p, n);
  md5_final(ctx, out);
}

bool md5_offline_uuid(const uint8_t* name, size_t len, uint64_t& hi, uint64_t& lo) {
  hi = 0;
  lo = 0;
  if (len > kScratch - kPrefixLen) return false;
  uint8_t scratch[kScratch];
  std::memcpy(scratch, kOfflinePrefix, kPrefixLen);
  if (len > 0) std::memcpy(scratch + kPrefixLen, name, len);
  uint8_t digest[16];
  md5(scratch, kPrefixLen + len, digest);
  // The high four bits of byte 6 carry the UUID version, 3, and the top two bits of byte 8 the
  // variant, binary 10. A byte 0xF7 at index 6 becomes 0x37.
  digest[6] = uint8_t((digest[6] & 0x0F) | 0x30);
  digest[8] = uint8_t((digest[8] & 0x3F) | 0x80);
  for (int i = 0; i < 8; ++i) {
    hi = hi << 8 | digest[i];
    lo = lo << 8 | digest[8 + i];
  }
  return true;
}

}  // namespace md5
