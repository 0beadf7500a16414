// SHA-256 on the portable and SHA-extension paths against the FIPS 180-4
// examples and OpenSSL.
#include "codecs/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "codecs/accel.h"
#include "tests/codecs/codec_fixtures.h"

namespace {

using codec_fixtures::Bytes;
using codec_fixtures::to_hex;
using codec_fixtures::random_bytes;



// Compares SHA-256 digests with published examples and with OpenSSL. One parameterised suite runs
// the same checks on contexts from two constructors, one for the portable path and one for the
// processor's SHA extensions. Its tests share a helper that makes a context, updates it in pieces
// and finalises it. Separate tests cover the one-call functions, the block functions of both
// paths, and the rotation and constant table.
Bytes openssl_sha(const Bytes& m) {
  Bytes d(32);
  SHA256(m.data(), m.size(), d.data());
  return d;
}

struct Path {
  const char* name;
  sha256::Sha256 (*make)();
  // Used twice: it tells SetUp whether the processor must have the extensions, and it is the
  // use_extensions value a new context must show.
  bool extensions;
};
const Path kPaths[] = {{"soft", sha256::sha256_new_soft, false}, {"extensions", sha256::sha256_new, true}};

class ShaPaths : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the extension path is not entered on a
    // processor without it.
    if (GetParam().extensions && !accel::accel_sha()) GTEST_SKIP() << "no SHA extensions on this processor";
  }
  Bytes digest_in_pieces(const Bytes& m, const std::vector<size_t>& pieces) {
    sha256::Sha256 c = GetParam().make();
    EXPECT_EQ(c.use_extensions, GetParam().extensions ? 1 : 0);
    size_t off = 0, i = 0;
    while (off < m.size()) {
      // The piece sizes are used in turn and the last one is cut short: 65 bytes with {63, 1} are
      // fed as 63, 1 and 1. An empty message gets no update at all, only the final call.
      size_t n = std::min(pieces[i++ % pieces.size()], m.size() - off);
      sha256::sha256_update(c, m.data() + off, n);
      off += n;
    }
    Bytes d(32);
    sha256::sha256_final(c, d.data());
    return d;
  }
};

TEST_P(ShaPaths, PublishedExamples) {
  struct Case {
    std::string msg, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    Bytes m(c.msg.begin(), c.msg.end());
    Bytes d = digest_in_pieces(m, {1000});
    EXPECT_EQ(to_hex(d.data(), 32), c.digest) << c.msg;
  }
}

TEST_P(ShaPaths, AnySplitAndLengthMatchesOpenSsl) {
  // Lengths around the padding boundaries (55 fits one block, 56 needs two).
  for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4097u}) {
    // Seeding from the length keeps the data the same on every run while giving each length its
    // own seed.
    Bytes m = random_bytes(len, static_cast<uint32_t>(len) + 1);
    Bytes want = openssl_sha(m);
    // The splits feed single bytes, fill a block exactly, stop one short of it or run one past it;
    // 100000 exceeds every length, so the message goes in whole.
    for (const auto& pieces : std::vector<std::vector<size_t>>{{1}, {63, 1}, {64}, {65, 63}, {7, 200, 3}, {100000}}) {
      EXPECT_EQ(digest_in_pieces(m, pieces), want) << len << " first piece " << pieces[0];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sha, ShaPaths, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& p) { return std::string(p.param.name); });

TEST(Sha256, OneShotFunctionsAgree) {
  Bytes m = random_bytes(3000, 42), want = openssl_sha(m);
  Bytes a(32), b(32);
  sha256::sha256(m.data(), m.size(), a.data());
  sha256::sha256_soft(m.data(), m.size(), b.data());
  EXPECT_EQ(a, want);
  EXPECT_EQ(b, want);
}

TEST(Sha256, ExtensionBlocksEqualSoftwareBlocks) {
  if (!accel::accel_sha()) GTEST_SKIP() << "no SHA extensions on this processor";
  Bytes data = random_bytes(64 * 9, 5);
  // Zero blocks is included because the state must then stay at its initial words.
  for (size_t blocks = 0; blocks <= 9; blocks++) {
    sha256::Sha256 soft = sha256::sha256_new_soft();
    // The software function takes one 64-byte block per call, whereas the extension routine takes
    // the whole run and a count.
    for (size_t i = 0; i < blocks; i++) sha256::sha256_block(soft, data.data() + 64 * i);
    uint32_t h[8];
    for (int i = 0; i < 8; i++) h[i] = static_cast<uint32_t>(sha256::sha256_new_soft().state[i]);
    accel::sha256_ni_blocks(h, data.data(), blocks);
    for (int i = 0; i < 8; i++) EXPECT_EQ(h[i], soft.state[i]) << blocks << " word " << i;
  }
}

TEST(Sha256, Rotation) {
  EXPECT_EQ(sha256::rotr32(0x00000001, 1), 0x80000000u);
  // The argument has bits set above bit 31, and they must not reach the result even when the count
  // is 0.
  EXPECT_EQ(sha256::rotr32(0x1234567800000000ull | 0x9abcdef0, 0), 0x9abcdef0u);
  EXPECT_EQ(sha256::k_table()[63], 0xc67178f2u);
}

}  // namespace
