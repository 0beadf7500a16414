// MD5 against RFC 1321's suite, OpenSSL and md5sum; offline UUIDs against
// Java's name-based UUID rule.
#include "codecs/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"

namespace {

// Checks the MD5 and offline UUID code by comparing its results with independent ones: published
// digests, OpenSSL and the md5sum tool. Small helpers turn a string into a digest or a UUID in
// lowercase hex, so a mismatch prints readably, and one generator supplies reproducible input
// bytes. The streaming test follows the order the context needs: new, then updates, then final.
// The UUID tests rebuild the expected value from an OpenSSL digest of the prefixed name.
std::string hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string our_md5(const std::string& in) {
  uint8_t d[16];
  md5::md5(reinterpret_cast<const uint8_t*>(in.data()), in.size(), d);
  return hex(d, 16);
}

std::string openssl_md5(const std::string& in) {
  uint8_t d[16];
  unsigned len = 0;
  // The digest is printed with the length OpenSSL reports. As len starts at 0, a call that wrote
  // nothing would give an empty string, which cannot equal a 32-digit digest.
  EVP_Digest(in.data(), in.size(), d, &len, EVP_md5(), nullptr);
  return hex(d, len);
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // As 131 is odd, the bytes run through all 256 values before repeating: 7, 138, 13 and so on.
  // Neighbouring 64-byte blocks differ, so a skipped or repeated block changes the digest.
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + 7) & 0xFF);
  return s;
}

std::string uuid_text(const std::string& name) {
  uint64_t hi = 1, lo = 1;
  md5::md5_offline_uuid(reinterpret_cast<const uint8_t*>(name.data()), name.size(), hi, lo);
  char buf[40];
  // hi supplies the first three groups and lo the last two, the final one being its low 48 bits.
  // The text is 36 characters plus the terminator, so it fits in buf.
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", unsigned(hi >> 32), unsigned(hi >> 16 & 0xFFFF),
                unsigned(hi & 0xFFFF), unsigned(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return buf;
}

TEST(Md5, RfcSuite) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(our_md5(in), want) << in;
}

TEST(Md5, PaddingBoundariesMatchOpenSsl) {
  // Padding needs at least 9 bytes, one marker and an 8-byte length. 55 + 9 = 64 still fits one
  // block while 56 spills into a second, and 119 and 120 repeat this one block later.
  for (size_t n : {1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096}) {
    std::string in = pattern(n);
    EXPECT_EQ(our_md5(in), openssl_md5(in)) << n;
  }
}

TEST(Md5, PiecewiseFeedingEqualsOneCall) {
  std::string in = pattern(777);
  std::string want = openssl_md5(in);
  for (size_t step : {1, 3, 63, 64, 65, 200}) {
    md5::Md5 ctx;
    md5::md5_new(ctx);
    for (size_t at = 0; at < in.size(); at += step) {
      // The last piece is cut to what is left: with step 200 the pieces are 200, 200, 200 and 177.
      size_t n = std::min(step, in.size() - at);
      md5::md5_update(ctx, reinterpret_cast<const uint8_t*>(in.data()) + at, n);
      // An empty update with a null pointer between pieces must leave the context as it was.
      md5::md5_update(ctx, nullptr, 0);
    }
    uint8_t d[16];
    md5::md5_final(ctx, d);
    EXPECT_EQ(hex(d, 16), want) << step;
  }
}

TEST(Md5, MatchesMd5sum) {
  std::string dir = test_support::make_temp_dir();
  std::string path = dir + "/input.bin";
  std::string in = pattern(3001);
  test_support::write_file(path, in);
  std::string cmd = "md5sum " + path;
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  pclose(f);
  test_support::remove_tree(dir);
  // md5sum prints the 32 hex digits first and the file name after them, so only the first 32
  // characters are compared.
  EXPECT_EQ(std::string(line, 32), our_md5(in));
}

TEST(Md5, RoundTables) {
  uint32_t k[64], s[64];
  md5::md5_k(k);
  md5::md5_s(s);
  EXPECT_EQ(k[0], 0xd76aa478u);
  EXPECT_EQ(k[63], 0xeb86d391u);
  const uint32_t want_s[] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
  // Each round of 16 steps cycles through its own four shifts. Step 21 is in round 1 at position
  // 1, so it reads index 1 * 4 + 1 = 5, which is 9.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(s[i], want_s[(i / 16) * 4 + i % 4]) << i;
  EXPECT_EQ(md5::rotl(0x80000001u, 1), 0x00000003u);
  // Rotating left by 31 equals rotating right by 1, which halves this even number.
  EXPECT_EQ(md5::rotl(0x12345678u, 31), 0x091A2B3Cu);
}

// Java: UUID.nameUUIDFromBytes(("OfflinePlayer:" + name).getBytes(UTF_8)).
TEST(OfflineUuid, KnownNames) {
  EXPECT_EQ(uuid_text("Steve"), "5627dd98-e6be-3c21-b8a8-e92344183641");
  // Letter case matters.
  EXPECT_NE(uuid_text("steve"), uuid_text("Steve"));
}

TEST(OfflineUuid, IsTheVersion3UuidOfThePrefixedName) {
  // The 14-byte prefix plus 114 bytes makes 128, exactly two MD5 blocks. The four-byte name holds
  // 0xFF, which is never valid UTF-8, so names must be hashed as raw bytes.
  for (std::string name : {std::string(), std::string("Alex"), std::string("\xff\x01 x", 4), std::string(114, 'n')}) {
    uint8_t d[16];
    unsigned len = 0;
    std::string in = "OfflinePlayer:" + name;
    EVP_Digest(in.data(), in.size(), d, &len, EVP_md5(), nullptr);
    // Version 3 goes into the high half of byte 6 and the variant bits 10 into the top of byte 8;
    // the other bits stay as hashed.
    d[6] = (d[6] & 0x0F) | 0x30;
    d[8] = (d[8] & 0x3F) | 0x80;
    uint64_t hi = 0, lo = 0;
    ASSERT_TRUE(md5::md5_offline_uuid(reinterpret_cast<const uint8_t*>(name.data()), name.size(), hi, lo));
    uint64_t want_hi = 0, want_lo = 0;
    for (int i = 0; i < 8; ++i) {
      // Bytes are joined most significant first, so d[6] ends up in bits 8 to 15 of hi, where the
      // version check below looks.
      want_hi = want_hi << 8 | d[i];
      want_lo = want_lo << 8 | d[8 + i];
    }
    EXPECT_EQ(hi, want_hi) << name.size();
    EXPECT_EQ(lo, want_lo) << name.size();
    EXPECT_EQ(hi >> 12 & 0xF, 3u);
    EXPECT_EQ(lo >> 62, 2u);
  }
}

TEST(OfflineUuid, RefusesNamesOver114Bytes) {
  std::string name(115, 'n');
  // Starting from 7 shows that a refused call itself writes the zeros.
  uint64_t hi = 7, lo = 7;
  EXPECT_FALSE(md5::md5_offline_uuid(reinterpret_cast<const uint8_t*>(name.data()), name.size(), hi, lo));
  EXPECT_EQ(hi, 0u);
  EXPECT_EQ(lo, 0u);
}

}  // namespace
