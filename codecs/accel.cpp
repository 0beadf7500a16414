// AES-NI, SHA-extension and carry-less-multiply code paths. Each function carries a target
// attribute for exactly the instructions it uses, so the rest of the build
// stays baseline x86-64 and these bodies run only where the probes said yes.
// The round keys (and for CFB8 the shift register) live in vector registers
// for a whole call; memory is touched only for the data bytes.
#include "codecs/accel.h"

#include <cpuid.h>
#include <immintrin.h>

#include <array>

#include "codecs/cpu.h"
#include "codecs/sha256.h"

#define ROZEDE_AES_TARGET __attribute__((target("aes,ssse3")))
#define ROZEDE_SHA_TARGET __attribute__((target("sha,ssse3")))
#define ROZEDE_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#define ROZEDE_AVX2_TARGET __attribute__((target("avx2")))

namespace accel {

namespace {

constexpr int kRounds128 = 10;

struct Keys128 {
  __m128i rk[kRounds128 + 1];
};

ROZEDE_AES_TARGET inline Keys128 load_keys(const aes::AesKey& key) {
  Keys128 k;
  for (int i = 0; i <= kRounds128; i++)
    k.rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.round_keys + 16 * i));
  return k;
}

ROZEDE_AES_TARGET inline __m128i encrypt128(const Keys128& k, __m128i b) {
  b = _mm_xor_si128(b, k.rk[0]);
  for (int i = 1; i < kRounds128; i++) b = _mm_aesenc_si128(b, k.rk[i]);
  return _mm_aesenclast_si128(b, k.rk[kRounds128]);
}

inline uint8_t ld8(const uint8_t* p, size_t i) { return p[i]; }
inline void st8(uint8_t* p, size_t i, uint8_t v) { p[i] = v; }

// Register shifted left by one byte with b appended as byte 15.
ROZEDE_AES_TARGET inline __m128i shift_reg(__m128i reg, uint8_t b) {
  return _mm_or_si128(_mm_srli_si128(reg, 1), _mm_slli_si128(_mm_cvtsi32_si128(b), 15));
}

ROZEDE_AES_TARGET inline uint8_t first_byte(__m128i v) {
  return static_cast<uint8_t>(_mm_cvtsi128_si32(v));
}

}  // namespace

bool accel_aes() { return cpu::has_aes() && cpu::has_ssse3(); }
bool accel_sha() { return cpu::has_sha() && cpu::has_ssse3(); }
bool accel_crc() { return cpu::has_pclmul() && cpu::has_sse41(); }

ROZEDE_AES_TARGET void aes128_ni_encrypt_block(const aes::AesKey& key, const uint8_t in[16], uint8_t out[16]) {
  Keys128 k = load_keys(key);
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), encrypt128(k, b));
}

ROZEDE_AES_TARGET void aes256_ni_encrypt_block(const aes::AesKey& key, const uint8_t in[16], uint8_t out[16]) {
  const int rounds = 14;
  auto rk = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.round_keys + 16 * i)); };
  __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), rk(0));
  for (int i = 1; i < rounds; i++) b = _mm_aesenc_si128(b, rk(i));
  b = _mm_aesenclast_si128(b, rk(rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
}

ROZEDE_AES_TARGET void aes128_ni_cfb8_encrypt(const aes::AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len,
                                              uint8_t* out) {
  Keys128 k = load_keys(key);
  __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reg));
  for (size_t i = 0; i < len; i++) {
    uint8_t c = static_cast<uint8_t>(ld8(in, i) ^ first_byte(encrypt128(k, r)));
    st8(out, i, c);
    r = shift_reg(r, c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(reg), r);
}

ROZEDE_AES_TARGET void aes128_ni_cfb8_decrypt(const aes::AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len,
                                              uint8_t* out) {
  Keys128 k = load_keys(key);
  __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reg));
  for (size_t i = 0; i < len; i++) {
    uint8_t c = ld8(in, i);
    st8(out, i, static_cast<uint8_t>(c ^ first_byte(encrypt128(k, r))));
    r = shift_reg(r, c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(reg), r);
}

ROZEDE_AES_TARGET void aes128_ni_cbc_encrypt(const aes::AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len,
                                             uint8_t* out) {
  Keys128 k = load_keys(key);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (size_t off = 0; off + 16 <= len; off += 16) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + off));
    chain = encrypt128(k, _mm_xor_si128(p, chain));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + off), chain);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), chain);
}

ROZEDE_AES_TARGET void inv_schedule(const aes::AesKey& key, uint8_t out[176]) {
  auto rk = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.round_keys + 16 * i)); };
  auto put = [&](int i, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), v); };
  put(0, rk(kRounds128));
  for (int i = 1; i < kRounds128; i++) put(i, _mm_aesimc_si128(rk(kRounds128 - i)));
  put(kRounds128, rk(0));
}

ROZEDE_AES_TARGET void aes128_ni_cbc_decrypt(const aes::AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len,
                                             uint8_t* out) {
  uint8_t sched[176];
  inv_schedule(key, sched);
  __m128i dk[kRounds128 + 1];
  for (int i = 0; i <= kRounds128; i++) dk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sched + 16 * i));
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (size_t off = 0; off + 16 <= len; off += 16) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + off));
    __m128i b = _mm_xor_si128(c, dk[0]);
    for (int i = 1; i < kRounds128; i++) b = _mm_aesdec_si128(b, dk[i]);
    b = _mm_aesdeclast_si128(b, dk[kRounds128]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + off), _mm_xor_si128(b, chain));
    chain = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), chain);
}

namespace {

// Takes the low 64 bits from lo and the high 64 bits from hi (SSE2 only).
ROZEDE_SHA_TARGET inline __m128i take_halves(__m128i lo, __m128i hi) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(lo), _mm_castsi128_pd(hi), 2));
}

}  // namespace

// The SHA256RNDS2 instruction works on the state split as (A,B,E,F) and
// (C,D,G,H); each group of four rounds adds K to four schedule words and runs
// two double-rounds. Schedule words 16..63 come from SHA256MSG1/MSG2 over the
// previous sixteen, held in a ring of four vectors.
ROZEDE_SHA_TARGET void sha256_ni_blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
  if (blocks == 0) return;
  const uint64_t* kk = sha256::k_table();
  __m128i k[16];
  for (int g = 0; g < 16; g++) {
    const uint64_t* q = kk + 4 * g;
    k[g] = _mm_set_epi32(static_cast<int>(q[3]), static_cast<int>(q[2]), static_cast<int>(q[1]), static_cast<int>(q[0]));
  }
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i s0 = _mm_alignr_epi8(abcd, efgh, 8);  // ABEF
  __m128i s1 = take_halves(efgh, abcd);         // CDGH

  for (size_t blk = 0; blk < blocks; blk++, data += 64) {
    const __m128i save0 = s0, save1 = s1;
    __m128i m[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; g++) {
      __m128i w;
      if (g < 4) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), bswap);
      } else {
        __m128i prev = m[(g + 3) & 3];
        __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(m[g & 3], m[(g + 1) & 3]),
                                  _mm_alignr_epi8(prev, m[(g + 2) & 3], 4));
        w = _mm_sha256msg2_epu32(t, prev);
      }
      m[g & 3] = w;
      __m128i x = _mm_add_epi32(w, k[g]);
      s1 = _mm_sha256rnds2_epu32(s1, s0, x);
      s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(x, 0x0E));
    }
    s0 = _mm_add_epi32(s0, save0);
    s1 = _mm_add_epi32(s1, save1);
  }

  __m128i feba = _mm_shuffle_epi32(s0, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(s1, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), take_halves(feba, dchg));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// ---- CRC-32 by carry-less multiplication ----
//
// In this CRC's reflected bit order, bit i of a w-bit word is the
// coefficient of x^(w-1-i): the first byte of a block holds its highest
// powers. The 128-bit carry-less product of two such 64-bit words A and B is
// then the word of x * A * B (the product has 127 coefficients, so it lands
// one place off), and every constant below absorbs that x.
//
// The remainder so far is a 128-bit word X, aligned to end where the last
// block read ends. Reading D more bits turns it into X * x^D + next; with
// X = H * x^64 + L (H: its first 8 bytes) the two products H * (x^(D+63) mod P)
// and L * (x^(D-1) mod P) stand for X * x^D in 95 bits, so X never grows.
// Eight remainders 128 bytes apart (D = 1024) keep the multiplier busy on
// long inputs; at the end they are folded into one (as four are on inputs
// of 4 to 7 blocks), which is cut to 64 bits by 32-bit products and reduced
// to 32 by Barrett's method (quotient from floor(x^64 / P)).
// Every constant is computed here at compile time from the polynomial.

namespace {

constexpr uint32_t kCrcPoly = 0xEDB88320u;  // P without its x^32 term, reflected

// x^n mod P as a reflected 32-bit word (bit 31 is x^0).
constexpr uint32_t x_pow_mod(unsigned n) {
  uint32_t r = 0x80000000u;
  for (unsigned i = 0; i < n; i++) r = (r >> 1) ^ ((r & 1u) != 0 ? kCrcPoly : 0u);
  return r;
}

constexpr uint64_t reverse_bits(uint64_t v, unsigned bits) {
  uint64_t r = 0;
  for (unsigned i = 0; i < bits; i++) r |= ((v >> i) & 1u) << (bits - 1 - i);
  return r;
}

// P in the normal order (bit d is the coefficient of x^d), 33 bits.
constexpr uint64_t kPolyNormal = (1ull << 32) | reverse_bits(kCrcPoly, 32);

// floor(x^64 / P) in the normal order, 33 bits, by long division: the window
// holds the 33 dividend terms from x^(d+32) down to x^d.
constexpr uint64_t barrett_mu_normal() {
  uint64_t window = 1ull << 32, q = 0;
  for (int d = 32; d >= 0; d--) {
    if (((window >> 32) & 1u) != 0) {
      q |= 1ull << d;
      window ^= kPolyNormal;
    }
    window <<= 1;
  }
  return q;
}

// Partner of a 64-bit word W for W * x^n: the word of x^(n-1) mod P in the
// high half, so the product is x * W * (x^(n-1) mod P).
constexpr uint64_t fold_k(unsigned n) { return uint64_t(x_pow_mod(n - 1)) << 32; }

// Partner of a 32-bit word Z (in a word's low half, i.e. Z * x^32) for
// Z * x^n: the 33-bit word of (x^n mod P) * x^31, so the low 64 bits of the
// product are exactly the 64-bit word of Z * (x^n mod P).
constexpr uint64_t mul32_k(unsigned n) { return uint64_t(x_pow_mod(n)) << 1; }

// Barrett's constants as 33-bit reflected words, i.e. times x^31 in a 64-bit
// word, so that the wanted 32 coefficients fall on a word half.
constexpr uint64_t kMu = reverse_bits(barrett_mu_normal(), 33);
constexpr uint64_t kPoly33 = reverse_bits(kPolyNormal, 33);
static_assert(kPoly33 == ((uint64_t(kCrcPoly) << 1) | 1u));

// Fold partners for D bits: low half pairs with H, high half with L.
struct FoldK {
  uint64_t for_h, for_l;
};
constexpr FoldK fold_by(unsigned d) { return {fold_k(d + 64), fold_k(d)}; }

constexpr int kLanes = 8;
// kFoldBlocks[k]: the partners for k blocks, D = 128 k (k = 1..kLanes).
constexpr std::array<FoldK, kLanes + 1> kFoldBlocks = [] {
  std::array<FoldK, kLanes + 1> t{};
  for (int k = 1; k <= kLanes; k++) t[k] = fold_by(128u * unsigned(k));
  return t;
}();

ROZEDE_CLMUL_TARGET inline __m128i fold_vec(FoldK k) {
  return _mm_set_epi64x(static_cast<long long>(k.for_l), static_cast<long long>(k.for_h));
}

// X * x^D mod P in 128 bits.
ROZEDE_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

ROZEDE_CLMUL_TARGET inline __m128i load_block(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// a[0] x^(128 (n-1)) + ... + a[n-2] x^128 + a[n-1]: n consecutive remainders
// as one (2 <= n <= kLanes).
ROZEDE_CLMUL_TARGET inline __m128i merge(const __m128i* a, int n) {
  __m128i sum = a[n - 1];
#pragma GCC unroll 8
  for (int j = 0; j + 1 < n; j++) sum = _mm_xor_si128(sum, fold(a[j], fold_vec(kFoldBlocks[n - 1 - j])));
  return sum;
}

// The CRC register of a remainder X: X * x^32 mod P, reflected. With
// X = H1 x^96 + H0 x^64 + L1 x^32 + L0 (32-bit pieces in reading order),
// X * x^32 = H1 x^128 + H0 x^96 + L1 x^64 + L0 x^32, of which the first three
// become 63-coefficient products; Barrett then takes the 64-bit sum U mod P:
// q = the top half of U times mu, and U + q * P keeps 32 coefficients. All of
// it stays in vector registers (the wanted bits end in the second dword).
ROZEDE_CLMUL_TARGET inline uint32_t reduce(__m128i x) {
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  const __m128i k_a = _mm_set_epi64x(static_cast<long long>(mul32_k(64)), static_cast<long long>(mul32_k(128)));
  const __m128i k_b = _mm_set_epi64x(0, static_cast<long long>(mul32_k(96)));
  const __m128i barrett = _mm_set_epi64x(static_cast<long long>(kPoly33), static_cast<long long>(kMu));
  __m128i firsts = _mm_and_si128(x, low32);  // H1 | L1
  __m128i seconds = _mm_srli_epi64(x, 32);   // H0 | L0
  __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(firsts, k_a, 0x00), _mm_clmulepi64_si128(firsts, k_a, 0x11));
  u = _mm_xor_si128(u, _mm_xor_si128(_mm_clmulepi64_si128(seconds, k_b, 0x00), _mm_srli_si128(seconds, 8)));
  __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(u, low32), barrett, 0x00), low32);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(u, _mm_clmulepi64_si128(q, barrett, 0x10)), 1));
}

}  // namespace

ROZEDE_CLMUL_TARGET uint32_t crc32_clmul_blocks(uint32_t crc, const uint8_t* data, size_t blocks) {
  if (blocks == 0) return crc;
  __m128i a[kLanes];
  a[0] = _mm_xor_si128(load_block(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  size_t i = 1;
  if (blocks >= kLanes) {
#pragma GCC unroll 8
    for (int j = 1; j < kLanes; j++) a[j] = load_block(data + 16 * j);
    const __m128i stride = fold_vec(kFoldBlocks[kLanes]);
    for (i = kLanes; i + kLanes <= blocks; i += kLanes) {
      const uint8_t* p = data + 16 * i;
#pragma GCC unroll 8
      for (int j = 0; j < kLanes; j++) a[j] = _mm_xor_si128(fold(a[j], stride), load_block(p + 16 * j));
    }
    a[0] = merge(a, kLanes);
  } else if (blocks >= 4) {
#pragma GCC unroll 4
    for (int j = 1; j < 4; j++) a[j] = load_block(data + 16 * j);
    a[0] = merge(a, 4);
    i = 4;
  }
  const __m128i one = fold_vec(kFoldBlocks[1]);
  for (; i < blocks; i++) a[0] = _mm_xor_si128(fold(a[0], one), load_block(data + 16 * i));
  return ~reduce(a[0]);
}

bool accel_avx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!cpu::has_avx2() || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kOsxsave = 1u << 27;
  if ((ecx & kOsxsave) == 0) return false;
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  constexpr uint32_t kSseAvxState = 0x6;
  return (lo & kSseAvxState) == kSseAvxState;
}

bool accel_adler() { return accel_avx2(); }

namespace {
ROZEDE_AVX2_TARGET inline uint64_t lanes_sum(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(s));
}
}  // namespace

// Two 32-byte steps per round, as one 64-byte step: b gains 64 * a plus the
// bytes weighted 64 down to 1 (each byte pair's product sum stays below
// 32768, so the 16-bit lanes never saturate).
ROZEDE_AVX2_TARGET void adler32_avx2_steps(uint64_t& a, uint64_t& b, const uint8_t* data, size_t steps) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i weights_hi = _mm256_setr_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48,
                                              47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33);
  const __m256i weights_lo = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                              15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  __m256i sum = zero, sum_before = zero, weighted = zero;
  const size_t pairs = steps / 2;
  for (size_t i = 0; i < pairs; ++i, data += 64) {
    __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    sum_before = _mm256_add_epi32(sum_before, sum);
    sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_sad_epu8(v0, zero), _mm256_sad_epu8(v1, zero)));
    __m256i w0 = _mm256_madd_epi16(_mm256_maddubs_epi16(v0, weights_hi), ones);
    __m256i w1 = _mm256_madd_epi16(_mm256_maddubs_epi16(v1, weights_lo), ones);
    weighted = _mm256_add_epi32(weighted, _mm256_add_epi32(w0, w1));
  }
  b += 64 * pairs * a + 64 * lanes_sum(sum_before) + lanes_sum(weighted);
  a += lanes_sum(sum);
  if (steps % 2 != 0) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    b += 32 * a + lanes_sum(_mm256_madd_epi16(_mm256_maddubs_epi16(v, weights_lo), ones));
    a += lanes_sum(_mm256_sad_epu8(v, zero));
  }
}

}  // namespace accel
