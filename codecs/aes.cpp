// Software AES. The state is 16 bytes in FIPS-197 column order (byte r + 4c
// is row r of column c). Every round is SubBytes+ShiftRows through the key's
// S-box, MixColumns through its times-2/times-3 tables and the round key XOR;
// decryption runs the inverse steps with the times-9/11/13/14 tables.
#include "codecs/aes.h"

#include <cstring>

#include "codecs/accel.h"
#include "codecs/cpu.h"

namespace aes {

namespace {

constexpr uint64_t kRounds128 = 10;
constexpr uint64_t kRounds256 = 14;
constexpr size_t kBlock = 16;

// Promotion to int keeps the bits pushed past bit 7 until the cast drops them; the right shift
// brings them back at the bottom. With n = 1, 0x81 gives 0x102 | 0x01, cut to 0x03.
uint8_t rotl8(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

// Multiplicative inverse in GF(2^8) as a^254 (0 maps to 0).
uint8_t ginv(uint8_t a) {
  // Square-and-multiply: 254 is 11111110 in binary, so the result is a^2 * a^4 * ... * a^128. For
  // nonzero a, a^255 is 1, which makes a^254 the inverse.
  uint8_t result = 1, base = a;
  for (unsigned e = 254; e != 0; e >>= 1) {
    if (e & 1) result = gmul(result, base);
    base = gmul(base, base);
  }
  return a == 0 ? 0 : result;
}

// Must run before expand_key, which substitutes through k.sbox.
void build_tables(AesKey& k) {
  sbox_table(k.sbox);
  for (int i = 0; i < 256; i++) {
    uint8_t b = static_cast<uint8_t>(i);
    // The S-box is a permutation, so writing through it fills every slot of the inverse: S(0) is
    // 0x63, hence inv_sbox[0x63] = 0.
    k.inv_sbox[k.sbox[i]] = b;
    k.t2[i] = gmul(b, 2);
    k.t3[i] = gmul(b, 3);
    k.t9[i] = gmul(b, 9);
    k.t11[i] = gmul(b, 11);
    k.t13[i] = gmul(b, 13);
    k.t14[i] = gmul(b, 14);
  }
}

// FIPS-197 KeyExpansion for nk 32-bit key words into total words.
void expand_key(AesKey& k, const uint8_t* key, int nk, int total) {
  uint8_t* w = k.round_keys;
  // An AES-128 schedule fills only 176 of the 240 bytes; clearing first leaves the rest zero, and
  // also wipes the shorter schedule when make256 expands a second time.
  std::memset(w, 0, sizeof k.round_keys);
  std::memcpy(w, key, static_cast<size_t>(nk) * 4);
  uint8_t rcon = 1;
  for (int i = nk; i < total; i++) {
    uint8_t t[4];
    std::memcpy(t, w + (i - 1) * 4, 4);
    if (i % nk == 0) {
      // t[0] is overwritten before the rotation needs it for t[3], so it is saved here.
      uint8_t t0 = t[0];
      t[0] = static_cast<uint8_t>(k.sbox[t[1]] ^ rcon);
      t[1] = k.sbox[t[2]];
      t[2] = k.sbox[t[3]];
      t[3] = k.sbox[t0];
      // Doubling in the field, not in plain integers: after 0x80 comes 0x1B, then 0x36, which
      // AES-128 reaches at its tenth and last use (i = 40).
      rcon = gmul(rcon, 2);
    } else if (nk > 6 && i % nk == 4) {
      // Only 256-bit keys (nk = 8) get this extra substitution, halfway through each group of
      // eight words, without rotation or round constant.
      for (uint8_t& b : t) b = k.sbox[b];
    }
    for (int j = 0; j < 4; j++) w[i * 4 + j] = static_cast<uint8_t>(w[(i - nk) * 4 + j] ^ t[j]);
  }
}

AesKey make128(const uint8_t key[16], bool allow_hw) {
  AesKey k;
  build_tables(k);
  k.rounds = kRounds128;
  // 44 words are 11 round keys of 16 bytes: one for the initial XOR and one for each of the 10
  // rounds.
  expand_key(k, key, 4, 44);
  // Decided once per key, so the dispatching functions test a single flag rather than probing the
  // processor on every call.
  k.hardware = allow_hw && cpu::has_aes() && cpu::has_ssse3() ? 1 : 0;
  return k;
}

AesKey make256(const uint8_t key[32], bool allow_hw) {
  // Borrows make128 for the tables and the hardware flag, which don't depend on key size. The
  // schedule it expands from the first 16 key bytes is replaced just below by the 60-word one.
  AesKey k = make128(key, allow_hw);
  k.rounds = kRounds256;
  expand_key(k, key, 8, 60);
  return k;
}

// Row r moves left by r columns while being substituted, so t[1] comes from s[5]. The scratch copy
// is needed because source bytes are still read after their positions would have been overwritten.
void sub_shift(const AesKey& k, uint8_t s[16]) {
  uint8_t t[16];
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) t[r + 4 * c] = k.sbox[s[r + 4 * ((c + r) & 3)]];
  std::memcpy(s, t, 16);
}

// Mirrors sub_shift by scattering instead of gathering: s[1] lands in t[5], undoing the move of
// byte 5 to byte 1.
void inv_sub_shift(const AesKey& k, uint8_t s[16]) {
  uint8_t t[16];
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) t[r + 4 * ((c + r) & 3)] = k.inv_sbox[s[r + 4 * c]];
  std::memcpy(s, t, 16);
}

// Works on each column separately, with the four inputs saved first because every output depends
// on all of them. Column DB 13 53 45 becomes 8E 4D A1 BC; its first byte is AD ^ 35 ^ 53 ^ 45.
void mix_columns(const AesKey& k, uint8_t s[16]) {
  for (int c = 0; c < 4; c++) {
    uint8_t* p = s + 4 * c;
    uint8_t a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3];
    p[0] = k.t2[a0] ^ k.t3[a1] ^ a2 ^ a3;
    p[1] = a0 ^ k.t2[a1] ^ k.t3[a2] ^ a3;
    p[2] = a0 ^ a1 ^ k.t2[a2] ^ k.t3[a3];
    p[3] = k.t3[a0] ^ a1 ^ a2 ^ k.t2[a3];
  }
}

void inv_mix_columns(const AesKey& k, uint8_t s[16]) {
  for (int c = 0; c < 4; c++) {
    uint8_t* p = s + 4 * c;
    uint8_t a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3];
    p[0] = k.t14[a0] ^ k.t11[a1] ^ k.t13[a2] ^ k.t9[a3];
    p[1] = k.t9[a0] ^ k.t14[a1] ^ k.t11[a2] ^ k.t13[a3];
    p[2] = k.t13[a0] ^ k.t9[a1] ^ k.t14[a2] ^ k.t11[a3];
    p[3] = k.t11[a0] ^ k.t13[a1] ^ k.t9[a2] ^ k.t14[a3];
  }
}

// The first keystream byte for the register, by the key's path.
uint8_t keystream_byte(const AesKey& k, const uint8_t reg[16]) {
  // CFB8 uses one byte per cipher call, so a whole block is encrypted for each data byte and 15
  // bytes are discarded.
  uint8_t block[16];
  aes_encrypt_block_soft(k, reg, block);
  return block[0];
}

void shift_in(uint8_t reg[16], uint8_t byte) {
  // The ranges overlap, so this has to be memmove.
  std::memmove(reg, reg + 1, 15);
  reg[15] = byte;
}

}  // namespace

// Shift-and-add multiplication: a is doubled for each bit of b and added (XORed) where the bit is
// set. 0x57 times 0x13 is 0x57 ^ 0xAE ^ 0x07 = 0xFE.
uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    // A bit shifted out of the top is folded back by XORing 0x1B, the low byte of the AES
    // polynomial 0x11B.
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return p;
}

void sbox_table(uint8_t out[256]) {
  for (int i = 0; i < 256; i++) {
    uint8_t x = ginv(static_cast<uint8_t>(i));
    // The affine step over the inverse. Input 0 gives 0x63; input 1 gives 0x1F ^ 0x63 = 0x7C.
    out[i] = static_cast<uint8_t>(x ^ rotl8(x, 1) ^ rotl8(x, 2) ^ rotl8(x, 3) ^ rotl8(x, 4) ^ 0x63);
  }
}

AesKey aes128_new(const uint8_t key[16]) { return make128(key, true); }
AesKey aes256_new(const uint8_t key[32]) { return make256(key, true); }
AesKey aes128_new_soft(const uint8_t key[16]) { return make128(key, false); }
AesKey aes256_new_soft(const uint8_t key[32]) { return make256(key, false); }

// round must not exceed key.rounds; beyond that the schedule holds no round key.
void add_round_key(uint8_t state[16], const AesKey& key, uint64_t round) {
  const uint8_t* rk = key.round_keys + round * kBlock;
  for (size_t i = 0; i < kBlock; i++) state[i] ^= rk[i];
}

void aes_encrypt_block_soft(const AesKey& key, const uint8_t in[16], uint8_t out[16]) {
  uint8_t s[16];
  std::memcpy(s, in, 16);
  add_round_key(s, key, 0);
  for (uint64_t r = 1; r <= key.rounds; r++) {
    sub_shift(key, s);
    // The last round has no MixColumns; aes_decrypt_block relies on this by skipping the inverse
    // step for round key 0.
    if (r != key.rounds) mix_columns(key, s);
    add_round_key(s, key, r);
  }
  std::memcpy(out, s, 16);
}

void aes_encrypt_block(const AesKey& key, const uint8_t in[16], uint8_t out[16]) {
  if (!key.hardware) return aes_encrypt_block_soft(key, in, out);
  if (key.rounds == kRounds256) return accel::aes256_ni_encrypt_block(key, in, out);
  accel::aes128_ni_encrypt_block(key, in, out);
}

void aes_decrypt_block(const AesKey& key, const uint8_t in[16], uint8_t out[16]) {
  uint8_t s[16];
  std::memcpy(s, in, 16);
  add_round_key(s, key, key.rounds);
  // The test-and-decrement lets the unsigned counter run from rounds - 1 down to 0 without
  // wrapping inside the body. For AES-128, key 10 is applied above and keys 9 to 0 here.
  for (uint64_t r = key.rounds; r-- > 0;) {
    inv_sub_shift(key, s);
    add_round_key(s, key, r);
    // Comes after the round key because the encryption schedule is used unchanged; swapping the
    // two would need round keys passed through InvMixColumns first.
    if (r != 0) inv_mix_columns(key, s);
  }
  std::memcpy(out, s, 16);
}

void aes_cfb8_encrypt_soft(const AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len, uint8_t* out) {
  for (size_t i = 0; i < len; i++) {
    uint8_t c = static_cast<uint8_t>(in[i] ^ keystream_byte(key, reg));
    out[i] = c;
    // The ciphertext byte feeds the register in both directions, which keeps encryption and
    // decryption in step.
    shift_in(reg, c);
  }
}

void aes_cfb8_decrypt_soft(const AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len, uint8_t* out) {
  for (size_t i = 0; i < len; i++) {
    // Saved before out[i] is written, since with in == out the ciphertext byte would be lost
    // before it reaches the register.
    uint8_t c = in[i];
    out[i] = static_cast<uint8_t>(c ^ keystream_byte(key, reg));
    shift_in(reg, c);
  }
}

bool aes_cfb8_encrypt(const AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len, uint8_t* out) {
  // The AES-NI mode functions handle 10 rounds only. The check precedes the hardware test, so the
  // software path refuses AES-256 keys too and the answer doesn't depend on the processor.
  if (key.rounds != kRounds128) return false;
  if (key.hardware)
    accel::aes128_ni_cfb8_encrypt(key, reg, in, len, out);
  else
    aes_cfb8_encrypt_soft(key, reg, in, len, out);
  return true;
}

bool aes_cfb8_decrypt(const AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len, uint8_t* out) {
  if (key.rounds != kRounds128) return false;
  if (key.hardware)
    accel::aes128_ni_cfb8_decrypt(key, reg, in, len, out);
  else
    aes_cfb8_decrypt_soft(key, reg, in, len, out);
  return true;
}

bool aes_cbc_encrypt_soft(const AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out) {
  if (len % kBlock != 0) return false;
  for (size_t off = 0; off < len; off += kBlock) {
    uint8_t x[16];
    for (size_t i = 0; i < kBlock; i++) x[i] = in[off + i] ^ iv[i];
    // Encrypting straight into iv makes this ciphertext block the chaining value for the next one.
    // With len 0 the loop is skipped and iv stays as it was.
    aes_encrypt_block_soft(key, x, iv);
    std::memcpy(out + off, iv, kBlock);
  }
  return true;
}

bool aes_cbc_decrypt_soft(const AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out) {
  if (len % kBlock != 0) return false;
  for (size_t off = 0; off < len; off += kBlock) {
    uint8_t kept[16], plain[16];
    // The ciphertext block is needed again as the next iv, after an in-place call has already
    // overwritten it with plaintext.
    std::memcpy(kept, in + off, kBlock);
    aes_decrypt_block(key, kept, plain);
    for (size_t i = 0; i < kBlock; i++) out[off + i] = plain[i] ^ iv[i];
    std::memcpy(iv, kept, kBlock);
  }
  return true;
}

bool aes_cbc_encrypt(const AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out) {
  // Checked here because the accelerated function requires whole blocks and returns nothing that
  // could report a bad length.
  if (len % kBlock != 0 || key.rounds != kRounds128) return false;
  if (!key.hardware) return aes_cbc_encrypt_soft(key, iv, in, len, out);
  accel::aes128_ni_cbc_encrypt(key, iv, in, len, out);
  return true;
}

bool aes_cbc_decrypt(const AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out) {
  if (len % kBlock != 0 || key.rounds != kRounds128) return false;
  if (!key.hardware) return aes_cbc_decrypt_soft(key, iv, in, len, out);
  accel::aes128_ni_cbc_decrypt(key, iv, in, len, out);
  return true;
}

}  // namespace aes
