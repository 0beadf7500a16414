// Encoder tests: exact bytes for small inputs (wrappers, stored blocks,
// match rules written out by hand with the RFC 1951 fixed code), block
// splitting, code-length construction, and round trips through the system
// zlib, the gzip tool and this module's decoder at every level.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <string>

#include "tests/codecs/deflate_fixtures.h"

using namespace deflate_fixtures;

namespace {

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}
Bytes S(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A token: a literal (dist 0) or a match.
struct Tok {
  uint32_t lit_or_len;
  uint32_t dist;
};

// RFC 1951 3.2.5, typed from the RFC's tables.
const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void fixed_sym(BitWriter& w, uint32_t sym) {
  struct Range {
    uint32_t first, code, len;
  };
  static const Range kRanges[4] = {{280, 0xC0, 8}, {256, 0, 7}, {144, 0x190, 9}, {0, 0x30, 8}};
  for (const Range& r : kRanges) {
    if (sym >= r.first) {
      w.code(r.code + sym - r.first, r.len);
      return;
    }
  }
}

// One final fixed-code block of the tokens, padded to a byte.
Bytes fixed_block(const std::vector<Tok>& toks) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  for (const Tok& t : toks) {
    if (t.dist == 0) {
      fixed_sym(w, t.lit_or_len);
      continue;
    }
    uint32_t li = 28;
    while (kLenBase[li] > t.lit_or_len) --li;
    if (t.lit_or_len == 258) li = 28;
    fixed_sym(w, 257 + li);
    w.bits(t.lit_or_len - kLenBase[li], kLenExtra[li]);
    uint32_t di = 29;
    while (kDistBase[di] > t.dist) --di;
    w.code(di, 5);
    w.bits(t.dist - kDistBase[di], kDistExtra[di]);
  }
  fixed_sym(w, 256);
  return w.bytes;
}

std::vector<Tok> literals(const std::string& s) {
  std::vector<Tok> t;
  for (char c : s) t.push_back({uint8_t(c), 0});
  return t;
}

Bytes compress(deflate::Result (*fn)(const uint8_t*, uint64_t, uint64_t, textbuf::Buf&), const Bytes& in,
               uint64_t level, uint64_t* value = nullptr) {
  Out out;
  deflate::Result r = fn(in.data(), in.size(), level, out.buf);
  EXPECT_EQ(r.status, 0u);
  if (value) *value = r.value;
  return out.bytes();
}

// Decoded size of each block of a raw DEFLATE stream, by zlib's Z_BLOCK
// stops at block boundaries.
bool block_sizes(const Bytes& raw, std::vector<size_t>& sizes) {
  sizes.clear();
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  Bytes out(1 << 20);
  z.next_in = const_cast<uint8_t*>(raw.data());
  z.avail_in = uInt(raw.size());
  size_t last = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    rc = zlib_oracle::inflate(&z, Z_BLOCK);
    if ((z.data_type & 128) && z.total_out > last) {
      sizes.push_back(z.total_out - last);
      last = z.total_out;
    }
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// Byte i*7 repeated fib(i) times, shuffled: literal counts that make a
// Huffman tree deeper than 15.
Bytes fibonacci_bytes() {
  Bytes b;
  uint32_t f0 = 1, f1 = 1;
  for (uint32_t i = 0; i < 22; ++i) {
    b.insert(b.end(), f0, uint8_t(i * 7));
    uint32_t next = f0 + f1;
    f0 = f1;
    f1 = next;
  }
  std::mt19937 rng(3);
  std::shuffle(b.begin(), b.end(), rng);
  return b;
}

}  // namespace

TEST(Deflate, ExactBytesOfSmallInputs) {
  std::vector<Tok> lazy = literals("abc_bcde_");
  lazy.push_back({'a', 0});
  lazy.push_back({4, 6});  // "bcde" from position 4 beats "abc" from 0
  std::vector<Tok> nearest = literals("abcX");
  nearest.push_back({3, 4});
  nearest.push_back({'Y', 0});
  nearest.push_back({3, 4});  // "abc" at 4 and at 0: the nearer wins
  std::vector<Tok> run = {{'a', 0}, {99, 1}};
  struct Case {
    const char* name;
    Bytes in;
    uint64_t level;
    Bytes raw;
  };
  const Case cases[] = {
      {"empty, level 6", {}, 6, B({0x03, 0x00})},
      {"empty, level 0", {}, 0, B({0x01, 0x00, 0x00, 0xFF, 0xFF})},
      {"abc: three literals", S("abc"), 6, fixed_block(literals("abc"))},
      {"100 a: literal and one match", Bytes(100, 'a'), 6, fixed_block(run)},
      {"lazy match", S("abc_bcde_abcde"), 6, fixed_block(lazy)},
      {"no lazy match at level 4", S("abc_bcde_abcde"), 4,
       fixed_block([] {
         std::vector<Tok> t = literals("abc_bcde_");
         t.push_back({3, 9});
         t.push_back({'d', 0});
         t.push_back({'e', 0});
         return t;
       }())},
      {"nearest of equal matches", S("abcXabcYabc"), 6, fixed_block(nearest)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t value = 0;
    Bytes raw = compress(deflate::deflate, c.in, c.level, &value);
    EXPECT_EQ(raw, c.raw);
    EXPECT_EQ(value, raw.size());
  }
}

TEST(Deflate, WrapperBytes) {
  uint64_t value = 0;
  EXPECT_EQ(compress(deflate::zlib_compress, {}, 6, &value), B({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(value, 8u);
  EXPECT_EQ(compress(deflate::gzip_compress, {}, 6, &value),
            B({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0x03, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(value, 20u);
  EXPECT_EQ(compress(deflate::zlib_compress, {}, 0),
            B({0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}));
  struct Flags {
    uint64_t level;
    uint8_t flg, xfl;
  };
  for (Flags f : {Flags{0, 0x01, 0x04}, Flags{1, 0x01, 0x04}, Flags{2, 0x5E, 0x04}, Flags{3, 0x5E, 0x00},
                  Flags{5, 0x5E, 0x00}, Flags{6, 0x9C, 0x00}, Flags{8, 0x9C, 0x00}, Flags{9, 0x9C, 0x02},
                  Flags{12, 0x9C, 0x02}}) {
    SCOPED_TRACE(f.level);
    Bytes z = compress(deflate::zlib_compress, S("hello"), f.level);
    EXPECT_EQ(z[1], f.flg);
    EXPECT_EQ((0x78 * 256 + z[1]) % 31, 0);
    Bytes g = compress(deflate::gzip_compress, S("hello"), f.level);
    EXPECT_EQ(g[8], f.xfl);
    EXPECT_EQ(g[9], 0x03);
  }
  // Trailers: Adler-32 big-endian, CRC-32 and size little-endian.
  Bytes z = compress(deflate::zlib_compress, S("123456789"), 6);
  EXPECT_EQ(Bytes(z.end() - 4, z.end()), B({0x09, 0x1E, 0x01, 0xDE}));
  Bytes g = compress(deflate::gzip_compress, S("123456789"), 6);
  EXPECT_EQ(Bytes(g.end() - 8, g.end()), B({0x26, 0x39, 0xF4, 0xCB, 9, 0, 0, 0}));
}

TEST(Deflate, StoredBlocksSplitAt65535) {
  Bytes in = random_bytes(65536, 1);
  Bytes raw = compress(deflate::deflate, in, 0);
  ASSERT_EQ(raw.size(), 65536u + 10);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 5), B({0x00, 0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(Bytes(raw.begin() + 65540, raw.begin() + 65545), B({0x01, 0x01, 0x00, 0xFE, 0xFF}));
  EXPECT_EQ(raw.back(), in.back());
}

TEST(Deflate, BlocksHoldAtMost16382Tokens) {
  // No three-byte sequence repeats (big-endian 16-bit counter), so every
  // byte is one literal token and every block but the last holds 16382.
  Bytes in;
  for (uint32_t i = 0; i < 50000; ++i) {
    in.push_back(uint8_t(i >> 8));
    in.push_back(uint8_t(i));
  }
  Bytes raw = compress(deflate::deflate, in, 6);
  std::vector<size_t> sizes;
  ASSERT_TRUE(block_sizes(raw, sizes));
  std::vector<size_t> want(6, 16382);
  want.push_back(100000 - 6 * 16382);
  EXPECT_EQ(sizes, want);
  // Text with matches: more blocks than 16382 tokens allow, all decoding.
  Bytes text = text_like(400000, 3);
  ASSERT_TRUE(block_sizes(compress(deflate::deflate, text, 6), sizes));
  EXPECT_GT(sizes.size(), 1u);
  size_t total = 0;
  for (size_t n : sizes) total += n;
  EXPECT_EQ(total, text.size());
}

TEST(Deflate, CodeLengthsAreCompleteAndLimited) {
  struct Case {
    const char* name;
    std::vector<uint32_t> freq;
    uint32_t limit;
    bool ok;
    std::vector<uint8_t> lens;  // expected, when given
  };
  std::vector<uint32_t> fib(30);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  const Case cases[] = {
      {"none used", {0, 0, 0}, 15, true, {0, 0, 0}},
      {"one used", {0, 7, 0}, 15, true, {0, 1, 0}},
      {"skewed", {5, 2, 1, 1}, 15, true, {1, 2, 3, 3}},
      {"ties go to the lower symbol", {1, 1, 1}, 15, true, {1, 2, 2}},
      {"equal weights", std::vector<uint32_t>(8, 3), 15, true, std::vector<uint8_t>(8, 3)},
      {"one leaf over the limit", {1, 1, 2, 4, 8, 16, 32}, 5, true, {}},
      // Deep trees the leaf-moving repair cannot make complete: the block
      // then goes out fixed or stored.
      {"fibonacci, depth over 15", fib, 15, false, {}},
      {"fibonacci, limit 7", std::vector<uint32_t>(fib.begin(), fib.begin() + 19), 7, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> lens(c.freq.size(), 99);
    ASSERT_EQ(deflate::build_lengths(c.freq.data(), uint32_t(c.freq.size()), c.limit, lens.data()), c.ok);
    if (!c.ok) continue;
    if (!c.lens.empty()) {
      EXPECT_EQ(lens, c.lens);
    }
    uint64_t kraft = 0;
    size_t used = 0;
    for (size_t i = 0; i < lens.size(); ++i) {
      EXPECT_LE(lens[i], c.limit);
      EXPECT_EQ(lens[i] == 0, c.freq[i] == 0);
      if (lens[i] != 0) {
        kraft += uint64_t(1) << (c.limit - lens[i]);
        ++used;
      }
      for (size_t j = 0; j < lens.size(); ++j) {
        if (c.freq[i] > c.freq[j] && lens[j] != 0) {
          EXPECT_LE(lens[i], lens[j]);
        }
      }
    }
    if (used > 1) {
      EXPECT_EQ(kraft, uint64_t(1) << c.limit);
    }
  }
}

TEST(Deflate, EveryLevelRoundTripsThroughZlibAndItself) {
  const Bytes inputs[] = {{}, B({0}), S("abc"), Bytes(100, 'a'), text_like(5000, 3), chunk_like(20000, 4),
                          random_bytes(70000, 5), mixed(600000, 6), Bytes(300000, 0), fibonacci_bytes()};
  for (const Bytes& in : inputs) {
    for (uint64_t level = 0; level <= 10; ++level) {
      SCOPED_TRACE("size " + std::to_string(in.size()) + " level " + std::to_string(level));
      Bytes z = compress(deflate::zlib_compress, in, level);
      Bytes back;
      ASSERT_TRUE(zlib_decode(z, 15, back));
      ASSERT_TRUE(back == in);
      Out ours;
      deflate::Result r = deflate::zlib_decompress(z.data(), z.size(), ours.buf);
      ASSERT_EQ(r.status, 0u);
      ASSERT_TRUE(ours.bytes() == in);
      Bytes g = compress(deflate::gzip_compress, in, level);
      ASSERT_TRUE(zlib_decode(g, 31, back));
      ASSERT_TRUE(back == in);
      Out ours_g;
      ASSERT_EQ(deflate::gzip_decompress_limited(g.data(), g.size(), 0, ours_g.buf).status, 0u);
      ASSERT_TRUE(ours_g.bytes() == in);
    }
  }
}

TEST(Deflate, SeveralMegabytesAcceptedByGzipTool) {
  const Bytes inputs[] = {mixed(3 << 20, 7), chunk_like(2 << 20, 8)};
  // Named after the process: test runs of other builds share the folder.
  const std::string path = testing::TempDir() + "/deflate_encode_check." + std::to_string(::getpid()) + ".gz";
  for (const Bytes& in : inputs) {
    for (uint64_t level : {1, 6, 9}) {
      Bytes g = compress(deflate::gzip_compress, in, level);
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(g.data()), g.size());
      EXPECT_EQ(std::system(("gzip -t " + path).c_str()), 0) << level;
      Bytes back;
      ASSERT_TRUE(zlib_decode(g, 31, back));
      EXPECT_TRUE(back == in);
    }
  }
  std::remove(path.c_str());
}

TEST(Deflate, OutputIsAppendedAfterExistingContent) {
  Out out;
  textbuf::buf_append_text(out.buf, "keep");
  Bytes in = text_like(3000, 9);
  deflate::Result r = deflate::zlib_compress(in.data(), in.size(), 6, out.buf);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.value, out.buf.len - 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.buf.data), 4), "keep");
  Bytes z(out.buf.data + 4, out.buf.data + out.buf.len);
  EXPECT_EQ(z, compress(deflate::zlib_compress, in, 6));
}

TEST(Deflate, OutputBytesAreLockedDown) {
  // Size and CRC-32 of the raw output for fixed inputs, recorded from the
  // plain form of the matching and block rules; a faster search or writer
  // must reproduce them bit for bit.
  struct Input {
    const char* name;
    Bytes data;
  };
  const Input inputs[] = {{"chunk", chunk_like(200000, 1)}, {"text", text_like(150000, 2)},
                          {"mixed", mixed(400000, 3)},      {"random", random_bytes(50000, 4)},
                          {"zeros", Bytes(100000, 0)},      {"small", text_like(300, 5)}};
  struct Digest {
    const char* name;
    uint64_t level;
    size_t size;
    uint32_t crc;
  };
  const Digest digests[] = {
      {"chunk", 1, 2878, 0xc53c9166},
      {"chunk", 3, 2744, 0xe4249aa7},
      {"chunk", 5, 2461, 0x36100969},
      {"chunk", 6, 2461, 0x36100969},
      {"chunk", 7, 2508, 0x5e07f575},
      {"chunk", 9, 2395, 0x20f3a317},
      {"text", 1, 52549, 0x05682c45},
      {"text", 3, 49315, 0xf2361b33},
      {"text", 5, 46846, 0xf846b746},
      {"text", 6, 46846, 0xf846b746},
      {"text", 7, 44975, 0xd707f0d8},
      {"text", 9, 44975, 0xd707f0d8},
      {"mixed", 1, 130206, 0xc2921d27},
      {"mixed", 3, 125484, 0x76898294},
      {"mixed", 5, 120579, 0xfa0a5fbb},
      {"mixed", 6, 120579, 0xfa0a5fbb},
      {"mixed", 7, 119598, 0x28f8f1dd},
      {"mixed", 9, 119598, 0x28f8f1dd},
      {"random", 1, 50020, 0x03bb0c9d},
      {"random", 3, 50020, 0x03bb0c9d},
      {"random", 5, 50020, 0x03bb0c9d},
      {"random", 6, 50020, 0x03bb0c9d},
      {"random", 7, 50020, 0x03bb0c9d},
      {"random", 9, 50020, 0x03bb0c9d},
      {"zeros", 1, 113, 0x029856a9},
      {"zeros", 3, 113, 0x029856a9},
      {"zeros", 5, 113, 0x029856a9},
      {"zeros", 6, 113, 0x029856a9},
      {"zeros", 7, 113, 0x029856a9},
      {"zeros", 9, 113, 0x029856a9},
      {"small", 1, 162, 0x9e687e50},
      {"small", 3, 162, 0x9e687e50},
      {"small", 5, 162, 0x16f000ad},
      {"small", 6, 162, 0x16f000ad},
      {"small", 7, 162, 0x16f000ad},
      {"small", 9, 162, 0x16f000ad},
  };
  for (const Digest& g : digests) {
    SCOPED_TRACE(std::string(g.name) + " level " + std::to_string(g.level));
    const Input* in = std::find_if(std::begin(inputs), std::end(inputs),
                                   [&](const Input& i) { return std::string(i.name) == g.name; });
    Bytes raw = compress(deflate::deflate, in->data, g.level);
    EXPECT_EQ(raw.size(), g.size);
    EXPECT_EQ(deflate::crc32(raw.data(), raw.size()), g.crc);
  }
}

TEST(Deflate, OutputBytesAreLockedDownAtEverySize) {
  // Packet-sized inputs up to a few windows, where the search and block
  // writing take their short paths: per input, the total size and CRC-32
  // of the raw outputs at levels 1, 3, 6 and 9 laid end to end, recorded
  // from the plain form of the rules.
  auto sparse = [](size_t n) {  // long zero runs with a few scattered values
    Bytes b(n, 0);
    for (size_t i = 0; i < n; i += 97 + i % 13) b[i] = uint8_t(1 + i % 7);
    return b;
  };
  struct Digest {
    const char* name;
    size_t size;   // input bytes
    size_t out;    // output bytes of the four levels
    uint32_t crc;  // of the four outputs, level 1 first
  };
  const Digest digests[] = {
      {"chunk", 3, 20, 0x0759874f},
      {"chunk", 64, 65, 0xd6841113},
      {"chunk", 255, 235, 0xdf9d0d94},
      {"chunk", 1024, 852, 0xf4ecfc1c},
      {"chunk", 2048, 1530, 0xc00c53f1},
      {"chunk", 4651, 3432, 0x7b7bbb33},
      {"chunk", 16384, 6161, 0xf8513b39},
      {"chunk", 65537, 6991, 0x8cebb8be},
      {"text", 3, 20, 0xaac09a9f},
      {"text", 64, 232, 0xa3529539},
      {"text", 255, 606, 0x9b4621be},
      {"text", 1024, 1936, 0xe539e057},
      {"text", 2048, 3593, 0xbf528f8c},
      {"text", 4651, 7316, 0x7a759dc7},
      {"text", 16384, 23035, 0xf612b018},
      {"text", 65537, 86572, 0x6b5fde24},
      {"mixed", 3, 20, 0x66a3ca81},
      {"mixed", 64, 20, 0x9d0b85fd},
      {"mixed", 255, 412, 0x5c4d4a2e},
      {"mixed", 1024, 774, 0xbd6beb56},
      {"mixed", 2048, 4144, 0xac9ff4e8},
      {"mixed", 4651, 7911, 0xf1d385a6},
      {"mixed", 16384, 26073, 0xb416fd2e},
      {"mixed", 65537, 80731, 0xfbc4f664},
      {"random", 3, 20, 0x3401c307},
      {"random", 64, 276, 0xe3a64067},
      {"random", 255, 1040, 0xbc5fb6ec},
      {"random", 1024, 4116, 0x8831dc48},
      {"random", 2048, 8212, 0x3fbbdbc1},
      {"random", 4651, 18624, 0x0234e596},
      {"random", 16384, 65556, 0xc886f6ae},
      {"random", 65537, 262228, 0x1558657e},
      {"sparse", 3, 20, 0xeb23e5ab},
      {"sparse", 64, 24, 0x8146b93c},
      {"sparse", 255, 57, 0x8f3658af},
      {"sparse", 1024, 156, 0x64339c55},
      {"sparse", 2048, 269, 0x426e3196},
      {"sparse", 4651, 501, 0xfb285a65},
      {"sparse", 16384, 1267, 0xfc139ecb},
      {"sparse", 65537, 3663, 0xf24e5a99},
  };
  for (const Digest& g : digests) {
    SCOPED_TRACE(std::string(g.name) + " " + std::to_string(g.size));
    const std::string name = g.name;
    Bytes in = name == "chunk"    ? chunk_like(g.size, 31)
               : name == "text"   ? text_like(g.size, 32)
               : name == "mixed"  ? mixed(g.size, 33)
               : name == "random" ? random_bytes(g.size, 34)
                                  : sparse(g.size);
    Bytes all;
    for (uint64_t level : {1, 3, 6, 9}) {
      Bytes raw = compress(deflate::deflate, in, level);
      all.insert(all.end(), raw.begin(), raw.end());
    }
    EXPECT_EQ(all.size(), g.out);
    EXPECT_EQ(deflate::crc32(all.data(), all.size()), g.crc);
  }
}

TEST(Deflate, ReusedEncoderGivesTheBytesOfFreshCalls) {
  // One encoder through inputs that repeat each other (stale chain entries
  // from an earlier call would turn into matches), shrink and grow, change
  // level, and once with its position bases near the end of their range.
  const Bytes text = text_like(5000, 11);
  // Chunk-like inputs up to 64 KiB switch from chains to grouping their
  // positions part way, leaving entries of both kinds behind.
  const Bytes inputs[] = {text,        text,        Bytes(40, 'a'), chunk_like(70000, 12), text_like(300, 13),
                          Bytes(),     text,        mixed(90000, 14), random_bytes(2000, 15), text,
                          chunk_like(3000, 16), text, chunk_like(60000, 17), chunk_like(3000, 16)};
  deflate::Encoder enc;
  for (uint64_t level : {1, 6, 9}) {
    for (size_t i = 0; i < std::size(inputs); ++i) {
      SCOPED_TRACE("input " + std::to_string(i) + " level " + std::to_string(level));
      if (i == 6) enc.next_base = int64_t(INT32_MAX) - 40000;
      const Bytes& in = inputs[i];
      Out z, g, raw;
      ASSERT_EQ(deflate::zlib_compress_with(enc, in.data(), in.size(), level, z.buf).status, 0u);
      EXPECT_EQ(z.bytes(), compress(deflate::zlib_compress, in, level));
      ASSERT_EQ(deflate::gzip_compress_with(enc, in.data(), in.size(), level, g.buf).status, 0u);
      EXPECT_EQ(g.bytes(), compress(deflate::gzip_compress, in, level));
      ASSERT_EQ(deflate::deflate_with(enc, in.data(), in.size(), level, raw.buf).status, 0u);
      EXPECT_EQ(raw.bytes(), compress(deflate::deflate, in, level));
      EXPECT_LE(enc.next_base, int64_t(INT32_MAX));
    }
  }
  deflate::encoder_free(enc);
}

TEST(Deflate, OneShotCallsSortingRunsGiveTheBytesOfAKeptEncoder) {
  // A one-shot call sorts a run of one hash as one entry when runs are
  // common; a kept encoder takes the input position by position. Runs
  // that end the input, outlast the window, stop a byte short of a whole
  // match or past it, and follow a block of 16360 literals.
  auto run = [](Bytes& b, size_t n, uint8_t v) { b.insert(b.end(), n, v); };
  Bytes ends_in_run = text_like(700, 41);
  run(ends_in_run, 3000, 'e');
  Bytes past_window;
  run(past_window, 40000, 0);
  past_window.push_back('x');
  run(past_window, 20000, 0);
  Bytes around_a_match;
  for (size_t n : {257, 258, 259, 3, 2, 1, 515, 516, 1000}) {
    run(around_a_match, n, 'a');
    around_a_match.push_back('b');
  }
  Bytes after_literals;
  for (uint32_t i = 0; i < 8180; ++i) {  // no three bytes repeat: all literals
    after_literals.push_back(uint8_t(i >> 8));
    after_literals.push_back(uint8_t(i));
  }
  for (uint8_t v : {7, 8, 7}) run(after_literals, 3000, v);
  const Bytes* inputs[] = {&ends_in_run, &past_window, &around_a_match, &after_literals};
  deflate::Encoder enc;
  for (const Bytes* in : inputs) {
    for (uint64_t level : {1, 6, 9}) {
      SCOPED_TRACE(std::to_string(in->size()) + " bytes, level " + std::to_string(level));
      Out kept;
      ASSERT_EQ(deflate::deflate_with(enc, in->data(), in->size(), level, kept.buf).status, 0u);
      EXPECT_EQ(compress(deflate::deflate, *in, level), kept.bytes());
    }
  }
  deflate::encoder_free(enc);
}

TEST(Deflate, StreamAroundAPieceMadeAheadDecodesToTheWhole) {
  // The piece repeats the bytes around it, so a back-reference across the
  // joins would be tempting; empty parts and a stored-only level included.
  const Bytes piece = text_like(40000, 21);
  const Bytes parts[] = {Bytes(), S("id"), Bytes(piece.begin(), piece.begin() + 700), random_bytes(300, 22)};
  for (uint64_t level : {0, 1, 6}) {
    deflate::Encoder enc;
    Out piece_z;
    ASSERT_EQ(deflate::deflate_part(enc, piece.data(), piece.size(), level, false, piece_z.buf).status, 0u);
    for (const Bytes& a : parts) {
      for (const Bytes& b : parts) {
        SCOPED_TRACE("level " + std::to_string(level) + " a " + std::to_string(a.size()) + " b " +
                     std::to_string(b.size()));
        Out z;
        deflate::Result r = deflate::zlib_compress_around(enc, a.data(), a.size(), piece.data(), piece.size(),
                                                          piece_z.buf.data, piece_z.buf.len, b.data(), b.size(),
                                                          level, z.buf);
        ASSERT_EQ(r.status, 0u);
        EXPECT_EQ(r.value, z.buf.len);
        Bytes whole = a;
        whole.insert(whole.end(), piece.begin(), piece.end());
        whole.insert(whole.end(), b.begin(), b.end());
        Bytes back;
        ASSERT_TRUE(zlib_decode(z.bytes(), 15, back));
        EXPECT_TRUE(back == whole);
        Out ours;
        ASSERT_EQ(deflate::zlib_decompress(z.buf.data, z.buf.len, ours.buf).status, 0u);
        EXPECT_TRUE(ours.bytes() == whole);
      }
    }
    deflate::encoder_free(enc);
  }
}
