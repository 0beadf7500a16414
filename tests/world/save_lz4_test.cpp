// The LZ4Block chunk stream, checked against liblz4 for the block bodies.
#include "world/save_lz4.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <xxhash.h>

#include <random>
#include <vector>

namespace {

using Bin = std::vector<uint8_t>;

// Low byte first: 40,000,000 is 0x02625A00 and is pushed as 00 5A 62 02.
void put32(Bin& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One block written independently of our writer: liblz4 for the body,
// libxxhash for the checksum.
void oracle_block(Bin& s, const Bin& raw, bool compress, uint32_t checksum_xor = 0) {
  // Copying exactly 8 bytes leaves out the terminator. The header puts the token at 8, C (body
  // size) at 9, R (raw size) at 13, the checksum at 17 and the body at 21; the tests patch those
  // offsets directly.
  const char magic[] = "LZ4Block";
  s.insert(s.end(), magic, magic + 8);
  Bin body = raw;
  uint8_t token = 0x16;
  if (compress) {
    // The bound leaves room for the worst case; the body is then cut to the size actually
    // produced.
    body.resize(LZ4_compressBound(static_cast<int>(raw.size())));
    int c = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(body.data()),
                                 static_cast<int>(raw.size()), static_cast<int>(body.size()));
    body.resize(c);
    token = 0x26;
  }
  s.push_back(token);
  put32(s, static_cast<uint32_t>(body.size()));
  put32(s, static_cast<uint32_t>(raw.size()));
  // The checksum covers the raw bytes, not the body, and keeps 28 bits. The xor comes after the
  // mask, so it can set a top bit that a valid sum never has.
  put32(s, (XXH32(raw.data(), raw.size(), 0x9747B28C) & 0x0FFFFFFF) ^ checksum_xor);
  s.insert(s.end(), body.begin(), body.end());
}

void end_block(Bin& s) {
  const char magic[] = "LZ4Block";
  s.insert(s.end(), magic, magic + 8);
  s.push_back(0x16);
  for (int i = 0; i < 12; ++i) s.push_back(0);
}

// Decoding appends after a 4-byte prefix: success must leave the result behind it, and failure
// must bring the length back to 4.
uint32_t decode(const Bin& s, Bin* out = nullptr, uint64_t limit = 67108864) {
  textbuf::Buf b;
  textbuf::buf_append_text(b, "keep");
  save_lz4::Result r = save_lz4::lz4s_decompress(s.data(), s.size(), limit, b);
  if (r.status != 0) {
    EXPECT_EQ(b.len, 4u) << "a failed decode must restore the output";
  }
  if (out) out->assign(b.data + 4, b.data + b.len);
  textbuf::buf_free(b);
  return r.status;
}

Bin text_block(size_t n) {
  Bin b(n);
  for (size_t i = 0; i < n; ++i) b[i] = "chunk palette "[i % 14];
  return b;
}

}  // namespace

TEST(Lz4Block, DecodesIndependentStreams) {
  // The 70,000 bytes become blocks of 65,536 and 4,464, followed by 1,000 noise bytes stored raw,
  // so both block kinds occur in one stream.
  Bin a = text_block(70000), noise(1000);
  std::mt19937 rng(5);
  for (auto& x : noise) x = static_cast<uint8_t>(rng());
  Bin s;
  oracle_block(s, Bin(a.begin(), a.begin() + 65536), true);
  oracle_block(s, Bin(a.begin() + 65536, a.end()), true);
  oracle_block(s, noise, false);
  end_block(s);
  s.push_back(0x99);  // ignored after the end block
  Bin got;
  ASSERT_EQ(decode(s, &got), 0u);
  Bin want = a;
  want.insert(want.end(), noise.begin(), noise.end());
  EXPECT_EQ(got, want);
}

TEST(Lz4Block, StatusTable) {
  Bin data = text_block(5000);
  Bin good;
  oracle_block(good, data, true);
  Bin bad_sum, bad_top, raw_mismatch, bad_magic, bad_method, big_raw, over_limit, c_past_end;
  oracle_block(bad_sum, data, true, 1);
  oracle_block(bad_top, data, true, 0x10000000);
  oracle_block(raw_mismatch, data, false);
  // Offset 13 is the low byte of R: 5000 (0x1388) becomes 5001 while C stays 5000.
  raw_mismatch[13] ^= 1;  // R != C for a stored block
  bad_magic = good;
  bad_magic[0] = 'l';
  bad_method = good;
  bad_method[8] = 0x36;
  // The first 13 bytes end just before R, and copying resumes at 17 with the checksum.
  big_raw.assign(good.begin(), good.begin() + 13);  // good, but R = 40,000,000
  put32(big_raw, 40000000);
  big_raw.insert(big_raw.end(), good.begin() + 17, good.end());
  c_past_end = good;
  c_past_end[9] += 1;
  struct Case {
    const char* name;
    Bin in;
    uint32_t status;
    uint64_t limit = 67108864;
  } cases[] = {
      {"empty", {}, 0},
      {"20 bytes", Bin(20, 'L'), save_lz4::kBadHeader},
      {"no end block", good, 0},
      {"checksum", bad_sum, save_lz4::kChecksum},
      {"checksum top bits", bad_top, save_lz4::kChecksum},
      {"stored C != R", raw_mismatch, save_lz4::kBadBlock},
      {"magic", bad_magic, save_lz4::kBadHeader},
      {"method", bad_method, save_lz4::kBadHeader},
      {"R above 32 MiB", big_raw, save_lz4::kOutOfBounds},
      {"C past the end", c_past_end, save_lz4::kOutOfBounds},
      {"total over limit", good, save_lz4::kOutOfBounds, 4999},
  };
  // The "20 bytes" row is one short of a header, and the 4999 limit is one below the 5,000 raw
  // bytes.
  for (const auto& c : cases) EXPECT_EQ(decode(c.in, nullptr, c.limit), c.status) << c.name;
}

TEST(Lz4Block, WriterLayoutAndRoundTrip) {
  textbuf::Buf out;
  // Empty input still yields an end block: 9 bytes of magic and token plus 12 zero bytes.
  ASSERT_EQ(save_lz4::lz4s_compress(nullptr, 0, out).value, 21u);
  Bin expect = {'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k', 0x16};
  expect.resize(21, 0);
  EXPECT_EQ(Bin(out.data, out.data + out.len), expect);
  out.len = 0;

  // One byte more than 65,536 forces a second block.
  Bin zeros(65537, 0);
  ASSERT_EQ(save_lz4::lz4s_compress(zeros.data(), zeros.size(), out).status, 0u);
  Bin s(out.data, out.data + out.len);
  // Two data blocks and the end block need at least three headers, which also keeps the fixed
  // offsets below inside the stream.
  ASSERT_GT(s.size(), 21u * 3);
  EXPECT_EQ(s[8], 0x26);  // the 65,536 zeros compress
  uint32_t c0 = save_lz4::ld32le(s.data(), 9);
  size_t second = 21 + c0;
  EXPECT_EQ(s[second + 8], 0x16);  // one byte is stored raw
  EXPECT_EQ(save_lz4::ld32le(s.data(), second + 13), 1u);
  EXPECT_EQ(s.size(), second + 21 + 1 + 21);
  // liblz4 decodes our block body.
  Bin raw(65536);
  EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(&s[21]), reinterpret_cast<char*>(raw.data()),
                                static_cast<int>(c0), 65536),
            65536);
  Bin got;
  ASSERT_EQ(decode(s, &got), 0u);
  EXPECT_EQ(got, zeros);
  textbuf::buf_free(out);
}
