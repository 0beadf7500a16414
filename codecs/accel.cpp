// AES-NI and SHA-extension code paths. Each function carries a target
// attribute for exactly the instructions it uses, so the rest of the build
// stays baseline x86-64 and these bodies run only where the probes said yes.
// The round keys (and for CFB8 the shift register) live in vector registers
// for a whole call; memory is touched only for the data bytes.
#include "codecs/accel.h"

#include <immintrin.h>

#include "codecs/cpu.h"
#include "codecs/sha256.h"

#define ROZEDE_AES_TARGET __attribute__((target("aes,ssse3")))
#define ROZEDE_SHA_TARGET __attribute__((target("sha,ssse3")))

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

}  // namespace accel
