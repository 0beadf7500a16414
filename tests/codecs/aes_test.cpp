// AES-128/256 blocks, CFB8 and CBC on the software and AES-NI paths, checked
// against the FIPS-197 and SP 800-38A vectors and against OpenSSL's EVP.
#include "codecs/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/accel.h"
#include "tests/codecs/codec_fixtures.h"
#include "codecs/cpu.h"

namespace {

using codec_fixtures::Bytes;
using codec_fixtures::hex;
using codec_fixtures::random_bytes;



// OpenSSL's answer for one whole call.
Bytes evp(const EVP_CIPHER* cipher, bool enc, const Bytes& key, const Bytes& iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc ? 1 : 0));
  // Without padding the CBC output is as long as its input, as in the codec under test. The input
  // must then be whole 16-byte blocks in CBC, or EVP_CipherFinal_ex fails.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
  EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
  EVP_CIPHER_CTX_free(ctx);
  // The buffer starts 32 bytes larger than the input, so it is cut to what the two calls wrote: n
  // from the update and m from the final.
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Both ways of building an AES-128 key: portable, and the processor's when it
// has AES-NI (otherwise that case is skipped).
struct Path {
  const char* name;
  aes::AesKey (*make128)(const uint8_t*);
  aes::AesKey (*make256)(const uint8_t*);
  // Both the reason to skip on a processor without AES-NI and the flag value a built key must
  // carry.
  bool hardware;
};
const Path kPaths[] = {{"soft", aes::aes128_new_soft, aes::aes256_new_soft, false},
                       {"hardware", aes::aes128_new, aes::aes256_new, true}};

class AesPaths : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no hardware key is used where the
    // instructions are missing.
    if (GetParam().hardware && !accel::accel_aes()) GTEST_SKIP() << "no AES-NI on this processor";
  }
  aes::AesKey key128(const Bytes& k) {
    aes::AesKey key = GetParam().make128(k.data());
    // If the builder fell back to software, the hardware cases would pass while repeating the soft
    // ones; this check exposes that.
    EXPECT_EQ(key.hardware, GetParam().hardware ? 1 : 0);
    return key;
  }
};

TEST_P(AesPaths, Fips197BlockVectors) {
  const Bytes plain = hex("00112233445566778899aabbccddeeff");
  struct Case {
    std::string key, cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    Bytes k = hex(c.key);
    // The key length picks the builder: 16 bytes go through key128 with its flag check, 32 bytes
    // go straight to make256.
    aes::AesKey key = k.size() == 16 ? key128(k) : GetParam().make256(k.data());
    uint8_t out[16], back[16];
    aes::aes_encrypt_block(key, plain.data(), out);
    EXPECT_EQ(Bytes(out, out + 16), hex(c.cipher)) << c.key;
    aes::aes_decrypt_block(key, out, back);
    EXPECT_EQ(Bytes(back, back + 16), plain) << c.key;
  }
}

TEST_P(AesPaths, Cfb8MatchesSp80038aAndOpenSsl) {
  // SP 800-38A F.3.7, CFB8-AES128.Encrypt.
  Bytes k = hex("2b7e151628aed2a6abf7158809cf4f3c");
  Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
  Bytes plain = hex("6bc1bee22e409f96e93d7e117393172aae2d");
  aes::AesKey key = key128(k);
  // The mode calls advance the register they are given, so each works on a copy and iv keeps the
  // starting value.
  Bytes reg = iv, out(plain.size());
  ASSERT_TRUE(aes::aes_cfb8_encrypt(key, reg.data(), plain.data(), plain.size(), out.data()));
  EXPECT_EQ(out, hex("3b79424c9c0dd436bace9e0ed4586a4f32b9"));

  for (uint32_t seed = 1; seed <= 20; seed++) {
    k = random_bytes(16, seed);
    iv = random_bytes(16, seed + 100);
    // Lengths run from 37 to 740 bytes. Only seed 16 gives whole blocks (592 = 37 * 16); the
    // others end inside a block.
    plain = random_bytes(seed * 37, seed + 200);
    key = key128(k);
    Bytes cipher(plain.size()), e_reg = iv;
    ASSERT_TRUE(aes::aes_cfb8_encrypt(key, e_reg.data(), plain.data(), plain.size(), cipher.data()));
    EXPECT_EQ(cipher, evp(EVP_aes_128_cfb8(), true, k, iv, plain));
    // The register ends as the last 16 ciphertext bytes (with the IV before them).
    Bytes tail = iv;
    // For seed 1 the tail holds 16 + 37 = 53 bytes, and its last 16 are ciphertext bytes 21 to 36.
    tail.insert(tail.end(), cipher.begin(), cipher.end());
    EXPECT_EQ(e_reg, Bytes(tail.end() - 16, tail.end()));
    Bytes plain2(plain.size()), d_reg = iv;
    ASSERT_TRUE(aes::aes_cfb8_decrypt(key, d_reg.data(), cipher.data(), cipher.size(), plain2.data()));
    EXPECT_EQ(plain2, plain);
    // CFB8 shifts ciphertext into the register in both directions, so encryption and decryption of
    // the same stream must leave the same register.
    EXPECT_EQ(d_reg, e_reg);
  }
}

// Encrypts 1000 bytes in one call, then again in pieces over the same buffer. The register is the
// only state carried between calls, so equal output and equal final registers show that a stream
// may be cut anywhere.
TEST_P(AesPaths, Cfb8InPiecesAndInPlaceContinuesTheStream) {
  Bytes k = random_bytes(16, 7), iv = random_bytes(16, 8), plain = random_bytes(1000, 9);
  aes::AesKey key = key128(k);
  Bytes whole(plain.size()), reg = iv;
  aes::aes_cfb8_encrypt(key, reg.data(), plain.data(), plain.size(), whole.data());
  for (size_t piece : {1u, 7u, 16u}) {
    Bytes data = plain, r = iv;
    for (size_t off = 0; off < data.size(); off += piece) {
      // The last piece may be short: pieces of 7 end with 6 bytes, pieces of 16 with 8.
      size_t n = std::min(piece, data.size() - off);
      aes::aes_cfb8_encrypt(key, r.data(), data.data() + off, n, data.data() + off);
    }
    EXPECT_EQ(data, whole) << piece;
    EXPECT_EQ(r, reg) << piece;
    Bytes r2 = iv;
    for (size_t off = 0; off < data.size(); off += piece) {
      size_t n = std::min(piece, data.size() - off);
      // data now holds the ciphertext, and input and output are the same address. Decryption must
      // take each ciphertext byte into the register before overwriting it with plaintext.
      aes::aes_cfb8_decrypt(key, r2.data(), data.data() + off, n, data.data() + off);
    }
    EXPECT_EQ(data, plain) << piece;
  }
  Bytes r = iv;
  // A length of zero succeeds with null pointers and leaves the register untouched.
  EXPECT_TRUE(aes::aes_cfb8_encrypt(key, r.data(), nullptr, 0, nullptr));
  EXPECT_EQ(r, iv);
}

TEST_P(AesPaths, CbcMatchesOpenSsl) {
  for (uint32_t seed = 1; seed <= 10; seed++) {
    // CBC takes whole blocks only, so the lengths are 16 to 160 bytes.
    Bytes k = random_bytes(16, seed), iv = random_bytes(16, seed + 50), plain = random_bytes(16 * seed, seed + 99);
    aes::AesKey key = key128(k);
    Bytes cipher(plain.size()), e_iv = iv;
    ASSERT_TRUE(aes::aes_cbc_encrypt(key, e_iv.data(), plain.data(), plain.size(), cipher.data()));
    EXPECT_EQ(cipher, evp(EVP_aes_128_cbc(), true, k, iv, plain));
    // The IV buffer is left holding the last ciphertext block, which is what a following call must
    // chain from.
    EXPECT_EQ(e_iv, Bytes(cipher.end() - 16, cipher.end()));
    Bytes back = cipher, d_iv = iv;
    // Decrypts in place. Each plaintext block needs the ciphertext block before it, so that block
    // must be kept before it is overwritten.
    ASSERT_TRUE(aes::aes_cbc_decrypt(key, d_iv.data(), back.data(), back.size(), back.data()));
    EXPECT_EQ(back, plain);
    EXPECT_EQ(d_iv, e_iv);
  }
}

TEST_P(AesPaths, DispatchingModesRefuseWhatTheyCannotDo) {
  Bytes k256 = random_bytes(32, 3);
  aes::AesKey key256 = GetParam().make256(k256.data());
  aes::AesKey key128v = key128(random_bytes(16, 4));
  // The fill patterns in out and reg reveal any write made by a call that returns false.
  Bytes data = random_bytes(32, 5), out(32, 0xAA), reg(16, 0x55);
  // The four dispatching modes refuse an AES-256 key, whether it was built by the soft or the
  // hardware builder.
  EXPECT_FALSE(aes::aes_cfb8_encrypt(key256, reg.data(), data.data(), data.size(), out.data()));
  EXPECT_FALSE(aes::aes_cfb8_decrypt(key256, reg.data(), data.data(), data.size(), out.data()));
  EXPECT_FALSE(aes::aes_cbc_encrypt(key256, reg.data(), data.data(), data.size(), out.data()));
  EXPECT_FALSE(aes::aes_cbc_decrypt(key256, reg.data(), data.data(), data.size(), out.data()));
  // 15 bytes are not a whole block, which CBC refuses on the software path too.
  EXPECT_FALSE(aes::aes_cbc_encrypt(key128v, reg.data(), data.data(), 15, out.data()));
  EXPECT_FALSE(aes::aes_cbc_encrypt_soft(key128v, reg.data(), data.data(), 15, out.data()));
  EXPECT_EQ(out, Bytes(32, 0xAA));
  EXPECT_EQ(reg, Bytes(16, 0x55));

  // The software modes take any key size.
  Bytes iv = random_bytes(16, 6), cipher(32), r = iv;
  ASSERT_TRUE(aes::aes_cbc_encrypt_soft(key256, r.data(), data.data(), 32, cipher.data()));
  EXPECT_EQ(cipher, evp(EVP_aes_256_cbc(), true, k256, iv, data));
  // The CBC call advanced r, so it is reset before the CFB8 run.
  r = iv;
  aes::aes_cfb8_encrypt_soft(key256, r.data(), data.data(), 32, cipher.data());
  EXPECT_EQ(cipher, evp(EVP_aes_256_cfb8(), true, k256, iv, data));
}

// Runs every AesPaths test once per kPaths entry. The entry's name becomes the test's suffix, as
// in Aes/AesPaths.CbcMatchesOpenSsl/soft, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Aes, AesPaths, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& p) { return std::string(p.param.name); });

TEST(AesKeys, SoftAndHardwareRecordsDifferOnlyInTheFlag) {
  Bytes k = random_bytes(32, 11);
  for (bool wide : {false, true}) {
    aes::AesKey a = wide ? aes::aes256_new(k.data()) : aes::aes128_new(k.data());
    aes::AesKey b = wide ? aes::aes256_new_soft(k.data()) : aes::aes128_new_soft(k.data());
    // Without AES-NI the ordinary builder also gives a software key, so the expected flag follows
    // the probe.
    EXPECT_EQ(a.hardware, accel::accel_aes() ? 1 : 0);
    EXPECT_EQ(b.hardware, 0);
    a.hardware = 0;
    // The comparison covers the bytes before the flag: both builders must expand a key to the same
    // bytes there.
    EXPECT_EQ(0, std::memcmp(&a, &b, offsetof(aes::AesKey, hardware)));
    EXPECT_EQ(a.rounds, wide ? 14u : 10u);
  }
}

TEST(AesKeys, InverseScheduleMatchesTheForwardKeys) {
  if (!accel::accel_aes()) GTEST_SKIP() << "no AES-NI on this processor";
  // The temporary vector lives until the end of this statement, long enough for the key to be
  // built from its bytes.
  aes::AesKey key = aes::aes128_new(random_bytes(16, 12).data());
  // AES-128 has 10 rounds and so 11 round keys of 16 bytes, 176 in all.
  uint8_t sched[176];
  accel::inv_schedule(key, sched);
  // Decryption uses the round keys in reverse, so the last forward key, at offset 160, comes
  // first. The two outer keys are copied unchanged; the inner ones go through the inverse
  // MixColumns step and would not match byte for byte.
  EXPECT_EQ(0, std::memcmp(sched, key.round_keys + 160, 16));
  EXPECT_EQ(0, std::memcmp(sched + 160, key.round_keys, 16));
}

TEST(AesTables, SboxAndProducts) {
  uint8_t s[256];
  aes::sbox_table(s);
  // Zero has no inverse in the field and stands for itself, so its entry is just the constant of
  // the affine step.
  EXPECT_EQ(s[0x00], 0x63);
  EXPECT_EQ(s[0x53], 0xED);
  EXPECT_EQ(s[0xFF], 0x16);
  EXPECT_EQ(aes::gmul(0x57, 0x83), 0xC1);  // FIPS-197 section 4.2
  // 0x13 is 0x10 ^ 0x02 ^ 0x01, so the product is 0x07 ^ 0xAE ^ 0x57 = 0xFE.
  EXPECT_EQ(aes::gmul(0x57, 0x13), 0xFE);
}

}  // namespace
