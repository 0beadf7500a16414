// LZ4 block codec against liblz4 in both directions, with malformed blocks,
// dictionaries and the output bounds.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/lz4.h"
#include "tests/codecs/codec_fixtures.h"

namespace {

using codec_fixtures::Bytes;
using codec_fixtures::random_bytes;

struct OwnedBuf {
  textbuf::Buf b;
  ~OwnedBuf() { textbuf::buf_free(b); }
  Bytes bytes() const { return Bytes(b.data, b.data + b.len); }
};

Bytes compress(const Bytes& in) {
  OwnedBuf out;
  uint64_t n = lz4::lz4_block_compress(in.data(), in.size(), out.b);
  EXPECT_EQ(n, out.b.len);
  return out.bytes();
}

lz4::Result decompress(const Bytes& block, size_t raw, Bytes* got, const Bytes& dict = {}) {
  OwnedBuf out;
  lz4::Result r = lz4::lz4_block_decompress_dict(block.data(), block.size(), raw, dict.empty() ? nullptr : dict.data(),
                                                 dict.size(), out.b);
  if (got) *got = out.bytes();
  return r;
}

Bytes ref_compress(const Bytes& in) {
  Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
  int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                               static_cast<int>(in.size()), static_cast<int>(out.size()));
  EXPECT_GT(n, 0);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Inputs that reach the different paths of the matcher.
std::vector<Bytes> sample_inputs() {
  std::vector<Bytes> v;
  v.push_back({});
  for (size_t n : {1u, 12u, 13u, 16u, 17u, 100u}) v.push_back(Bytes(n, 'a'));
  v.push_back(random_bytes(13, 1));
  v.push_back(random_bytes(70000, 2));  // incompressible
  Bytes text;
  std::string words[] = {"stone ", "dirt ", "grass_block ", "minecraft:air ", "bedrock "};
  for (uint32_t i = 0; text.size() < 200000; i = i * 1103515245 + 12345) {
    const std::string& w = words[(i >> 16) % 5];
    text.insert(text.end(), w.begin(), w.end());
  }
  v.push_back(text);
  Bytes mixed = random_bytes(5000, 3);
  Bytes zeros(70000, 0);
  mixed.insert(mixed.end(), zeros.begin(), zeros.end());
  Bytes tail = random_bytes(300, 4);
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  v.push_back(mixed);
  Bytes periodic;
  for (size_t i = 0; i < 4000; i++) periodic.push_back(static_cast<uint8_t>("abcdefg"[i % 7]));
  v.push_back(periodic);
  return v;
}

TEST(Lz4Block, RoundTripsThroughLiblz4BothWays) {
  for (const Bytes& in : sample_inputs()) {
    Bytes ours = compress(in);
    EXPECT_LE(ours.size(), lz4::lz4_block_bound(in.size())) << in.size();
    // Our blocks decode with the reference decoder...
    Bytes ref_out(in.size() + 1);
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(ours.data()), reinterpret_cast<char*>(ref_out.data()),
                                static_cast<int>(ours.size()), static_cast<int>(ref_out.size()));
    ASSERT_EQ(n, static_cast<int>(in.size()));
    ref_out.resize(in.size());
    EXPECT_EQ(ref_out, in);
    // ...and with ours; the reference's blocks decode with ours.
    for (const Bytes& block : {ours, ref_compress(in)}) {
      Bytes got;
      lz4::Result r = decompress(block, in.size(), &got);
      ASSERT_EQ(r.status, lz4::kOk) << in.size();
      EXPECT_EQ(r.value, in.size());
      EXPECT_EQ(got, in);
    }
  }
}

TEST(Lz4Block, KnownShapes) {
  EXPECT_EQ(compress({}), Bytes{0x00});
  // 12 bytes are always one literal run; a long run of one byte is one match
  // of offset 1 with one extension byte per 255 bytes.
  Bytes twelve(12, 'x');
  Bytes want12 = {0xC0};
  want12.insert(want12.end(), twelve.begin(), twelve.end());
  EXPECT_EQ(compress(twelve), want12);
  Bytes run = compress(Bytes(1000, 'z'));
  ASSERT_GE(run.size(), 4u);
  EXPECT_EQ(run[0], 0x1F);  // one literal, extended match
  EXPECT_EQ(run[2], 1);     // offset 1
  EXPECT_EQ(run[3], 0);
  EXPECT_LE(run.size(), 1000u / 255 + 16);
  // Incompressible data grows by at most n / 255 + 16.
  Bytes noise = random_bytes(100000, 9);
  EXPECT_LE(compress(noise).size(), noise.size() + noise.size() / 255 + 16);
}

TEST(Lz4Block, OutputIsTheSameOnEveryRun) {
  Bytes in = sample_inputs().back();
  Bytes first = compress(in);
  for (int i = 0; i < 3; i++) EXPECT_EQ(compress(in), first);
}

TEST(Lz4Block, AppendsAfterExistingBytesWithoutUsingThemAsHistory) {
  Bytes in(100, 'q');
  Bytes block = compress(in);
  OwnedBuf out;
  textbuf::buf_append_text(out.b, "prefix");
  lz4::Result r = lz4::lz4_block_decompress(block.data(), block.size(), in.size(), out.b);
  ASSERT_EQ(r.status, lz4::kOk);
  EXPECT_EQ(r.value, 100u);
  EXPECT_EQ(std::string(textbuf::buf_view(out.b).substr(0, 6)), "prefix");
  // A match reaching into the prefix is refused.
  Bytes reach = {0x00 | 0x10, 'a', 7, 0, 0x50, 'b', 'c', 'd', 'e', 'f'};
  out.b.len = 6;
  EXPECT_EQ(lz4::lz4_block_decompress(reach.data(), reach.size(), 100, out.b).status, lz4::kBadData);
  EXPECT_EQ(out.b.len, 6u);
}

TEST(Lz4Block, MalformedBlocks) {
  struct Case {
    const char* what;
    Bytes block;
    size_t raw;
    uint32_t status;
    size_t produced;
  } cases[] = {
      {"empty input", {}, 10, lz4::kInputEnds, 0},
      {"empty literal block", {0x00}, 0, lz4::kOk, 0},
      {"ends after a match", {0x10, 'a', 1, 0}, 10, lz4::kInputEnds, 0},
      {"offset zero", {0x10, 'a', 0, 0, 0x00}, 10, lz4::kBadData, 0},
      {"offset before the output", {0x10, 'a', 2, 0, 0x00}, 10, lz4::kBadData, 0},
      {"literals cut short", {0x50, 'a', 'b'}, 10, lz4::kInputEnds, 0},
      {"offset cut short", {0x10, 'a', 1}, 10, lz4::kInputEnds, 0},
      {"extension cut short", {0xF0, 255}, 400, lz4::kInputEnds, 0},
      {"more than raw size", {0x10, 'a', 1, 0, 0x10, 'b'}, 5, lz4::kBadData, 0},
      {"literals past raw size", {0x30, 'a', 'b', 'c'}, 2, lz4::kBadData, 0},
      {"fewer than raw size", {0x10, 'a', 1, 0, 0x10, 'b'}, 100, lz4::kOk, 6},
  };
  for (const Case& c : cases) {
    Bytes got;
    lz4::Result r = decompress(c.block, c.raw, &got);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == lz4::kOk) {
      EXPECT_EQ(r.value, c.produced) << c.what;
    }
  }
  // A length extension running above 2^30 is bad data, not an overflow.
  Bytes huge = {0xF0};
  huge.insert(huge.end(), (1u << 30) / 255 + 2, 255);
  huge.push_back(0);
  EXPECT_EQ(decompress(huge, 100, nullptr).status, lz4::kBadData);
}

// A block of two sequences: lead literals and one match, then tail literals.
// Sliding the tail's length and the output end moves the match across the
// points where decoding stops taking whole-word shortcuts, near the input's
// end and near the output's end.
struct TwoSeq {
  Bytes block, raw;
  size_t lits_end;  // input length at which the block ends right after the lead literals
};

void put_len(Bytes& b, size_t v) {
  for (; v >= 255; v -= 255) b.push_back(255);
  b.push_back(static_cast<uint8_t>(v));
}

TwoSeq two_seq(size_t lead, size_t offset, size_t match, size_t tail, uint32_t seed) {
  TwoSeq t;
  Bytes lits = random_bytes(lead, seed), end = random_bytes(tail, seed + 1);
  t.block.push_back(static_cast<uint8_t>((lead < 15 ? lead : 15) << 4 | (match - 4 < 15 ? match - 4 : 15)));
  if (lead >= 15) put_len(t.block, lead - 15);
  t.block.insert(t.block.end(), lits.begin(), lits.end());
  t.lits_end = t.block.size();
  t.block.push_back(static_cast<uint8_t>(offset));
  t.block.push_back(static_cast<uint8_t>(offset >> 8));
  if (match - 4 >= 15) put_len(t.block, match - 4 - 15);
  t.block.push_back(static_cast<uint8_t>((tail < 15 ? tail : 15) << 4));
  if (tail >= 15) put_len(t.block, tail - 15);
  t.block.insert(t.block.end(), end.begin(), end.end());
  // The expected output, byte by byte.
  t.raw = lits;
  for (size_t i = 0; i < match; i++) t.raw.push_back(offset <= t.raw.size() ? t.raw[t.raw.size() - offset] : 0);
  t.raw.insert(t.raw.end(), end.begin(), end.end());
  return t;
}

// Decodes into an area of exactly out_end + kSpare bytes and an input of
// exactly its own length, so that any access past either is caught.
lz4::Result decode_exact(const Bytes& block, size_t out_end, bool limit, Bytes* got) {
  Bytes in(block);
  std::vector<uint8_t> area(out_end + lz4::kSpare);
  lz4::Result r = lz4::block_decode(in.data(), in.size(), area.data(), 0, 0, out_end, limit, nullptr, 0);
  if (got && r.status == lz4::kOk) got->assign(area.begin(), area.begin() + static_cast<ptrdiff_t>(r.value));
  return r;
}

TEST(Lz4Block, SequencesAtTheEdgesOfInputAndOutput) {
  for (size_t offset = 1; offset <= 20; offset++) {
    for (size_t lead : {offset, size_t{14}, size_t{15}, size_t{33}}) {
      if (lead < offset) continue;
      for (size_t match : {size_t{4}, size_t{18}, size_t{19}, size_t{40}, size_t{19 + 254}, size_t{19 + 255}}) {
        for (size_t tail = 0; tail <= 20; tail++) {
          const TwoSeq t = two_seq(lead, offset, match, tail, static_cast<uint32_t>(offset * 1000 + tail));
          const std::string where = "offset " + std::to_string(offset) + " lead " + std::to_string(lead) +
                                    " match " + std::to_string(match) + " tail " + std::to_string(tail);
          const size_t need = t.raw.size();
          // Output ends at the exact size and up to 40 bytes further.
          for (size_t extra = 0; extra <= 40; extra++) {
            Bytes got;
            lz4::Result r = decode_exact(t.block, need + extra, extra % 2 == 1, &got);
            ASSERT_EQ(r.status, lz4::kOk) << where << " extra " << extra;
            ASSERT_EQ(got, t.raw) << where << " extra " << extra;
          }
          // One byte short: bad data, or over the limit with the flag.
          ASSERT_EQ(decode_exact(t.block, need - 1, false, nullptr).status, lz4::kBadData) << where;
          ASSERT_EQ(decode_exact(t.block, need - 1, true, nullptr).status, lz4::kOverLimit) << where;
          // Every truncation ends early, except the one that ends the block
          // right after the lead literals.
          for (size_t cut = 0; cut < t.block.size(); cut++) {
            Bytes part(t.block.begin(), t.block.begin() + static_cast<ptrdiff_t>(cut)), got;
            lz4::Result r = decode_exact(part, need, false, &got);
            if (cut == t.lits_end) {
              ASSERT_EQ(r.status, lz4::kOk) << where << " cut " << cut;
              ASSERT_EQ(got, Bytes(t.raw.begin(), t.raw.begin() + static_cast<ptrdiff_t>(lead))) << where;
            } else {
              ASSERT_EQ(r.status, lz4::kInputEnds) << where << " cut " << cut;
            }
          }
          // A match reaching one byte before the output is bad data.
          if (match == 18) {
            const TwoSeq far = two_seq(lead, lead + 1, match, tail, 1);
            ASSERT_EQ(decode_exact(far.block, need + 40, false, nullptr).status, lz4::kBadData) << where;
          }
        }
      }
    }
  }
}

TEST(Lz4Block, LimitFlagTurnsOverrunIntoOverLimit) {
  Bytes block = {0x30, 'a', 'b', 'c'};
  uint8_t area[3 + lz4::kSpare];
  EXPECT_EQ(lz4::block_decode(block.data(), block.size(), area, 0, 0, 2, true, nullptr, 0).status, lz4::kOverLimit);
  EXPECT_EQ(lz4::block_decode(block.data(), block.size(), area, 0, 0, 2, false, nullptr, 0).status, lz4::kBadData);
  lz4::Result ok = lz4::block_decode(block.data(), block.size(), area, 0, 0, 3, true, nullptr, 0);
  EXPECT_EQ(ok.status, lz4::kOk);
  EXPECT_EQ(ok.value, 3u);
}

TEST(Lz4Block, DictionaryMatchesContinueIntoTheNewOutput) {
  Bytes dict = random_bytes(65536, 21);
  // Data that repeats the dictionary's last 100 bytes and then itself.
  Bytes in(dict.end() - 100, dict.end());
  Bytes more(in.begin(), in.begin() + 50);
  in.insert(in.end(), more.begin(), more.end());
  Bytes rnd = random_bytes(40, 22);
  in.insert(in.end(), rnd.begin(), rnd.end());
  Bytes block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
  LZ4_stream_t* st = LZ4_createStream();
  LZ4_loadDict(st, reinterpret_cast<const char*>(dict.data()), static_cast<int>(dict.size()));
  int n = LZ4_compress_fast_continue(st, reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(block.data()),
                                     static_cast<int>(in.size()), static_cast<int>(block.size()), 1);
  LZ4_freeStream(st);
  ASSERT_GT(n, 0);
  block.resize(static_cast<size_t>(n));
  Bytes got;
  ASSERT_EQ(decompress(block, in.size(), &got, dict).status, lz4::kOk);
  EXPECT_EQ(got, in);
  // Hand-made: offset 103 with 3 bytes produced reaches 100 bytes into the
  // dictionary; the 110-byte match copies those and then 10 output bytes.
  Bytes hand = {0x3F, 'x', 'y', 'z', 103, 0, 110 - 19, 0x00};
  ASSERT_EQ(decompress(hand, 1000, &got, dict).status, lz4::kOk);
  Bytes want = {'x', 'y', 'z'};
  want.insert(want.end(), dict.end() - 100, dict.end());
  want.insert(want.end(), {'x', 'y', 'z'});
  want.insert(want.end(), dict.end() - 100, dict.end() - 93);
  EXPECT_EQ(got, want);
  // Without a dictionary (or reaching past its start) the block is bad.
  EXPECT_EQ(decompress(hand, 1000, nullptr).status, lz4::kBadData);
  EXPECT_EQ(decompress(hand, 1000, nullptr, Bytes(dict.end() - 99, dict.end())).status, lz4::kBadData);
}

TEST(Lz4Block, MutatedBlocksNeverDisagreeWithTheReferenceOnSuccess) {
  Bytes in = sample_inputs()[10];
  in.resize(5000);
  Bytes block = compress(in);
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; i++) {
    Bytes m = block;
    m[rng() % m.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (rng() % 4 == 0) m.resize(rng() % m.size());
    Bytes ours;
    lz4::Result r = decompress(m, in.size(), &ours);
    Bytes ref(in.size());
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(m.data()), reinterpret_cast<char*>(ref.data()),
                                static_cast<int>(m.size()), static_cast<int>(ref.size()));
    if (r.status == lz4::kOk && n >= 0) {
      ref.resize(static_cast<size_t>(n));
      ASSERT_EQ(ours, ref) << i;
    }
  }
}

TEST(Lz4Block, CompressorReportsAnOutputThatCannotGrow) {
  // A buffer whose length leaves no room to grow: nothing is written.
  uint8_t cell = 0;
  textbuf::Buf full;
  full.data = &cell, full.len = SIZE_MAX - 8, full.cap = SIZE_MAX - 8;
  Bytes in(100, 'a');
  EXPECT_EQ(lz4::block_compress_accel(in.data(), in.size(), full, 1), 0u);
  EXPECT_EQ(full.len, SIZE_MAX - 8);
  EXPECT_EQ(lz4::lz4_block_decompress(compress(in).data(), 5, 100, full).status, lz4::kNoMemory);
  EXPECT_FALSE(lz4::emit_seq(full, in.data(), in.size(), 0, 10, 0, 0, false));
}

TEST(Lz4Block, EmitSeqWritesTheBlockFormat) {
  Bytes in(300, 'k');
  OwnedBuf out;
  ASSERT_TRUE(lz4::emit_seq(out.b, in.data(), in.size(), 0, 20, 1, 4 + 15 + 255 + 3, true));
  ASSERT_TRUE(lz4::emit_seq(out.b, in.data(), in.size(), 0, 3, 0, 0, false));
  Bytes want = {0xFF, 5};
  want.insert(want.end(), 20, 'k');
  want.insert(want.end(), {1, 0, 255, 3, 0x30, 'k', 'k', 'k'});
  EXPECT_EQ(out.bytes(), want);
  Bytes got;
  ASSERT_EQ(decompress(out.bytes(), 1000, &got).status, lz4::kOk);
  EXPECT_EQ(got, Bytes(20 + 277 + 3, 'k'));
}

TEST(Lz4Block, FrameMagics) {
  struct Case {
    Bytes head;
    bool frame;
  } cases[] = {{{0x04, 0x22, 0x4D, 0x18}, true}, {{0x02, 0x21, 0x4C, 0x18}, true}, {{0x50, 0x2A, 0x4D, 0x18}, true},
               {{0x5F, 0x2A, 0x4D, 0x18}, true}, {{0x60, 0x2A, 0x4D, 0x18}, false}, {{0x04, 0x22, 0x4D}, false},
               {{0x4C, 0x5A, 0x34, 0x42}, false}};
  for (const Case& c : cases) EXPECT_EQ(lz4::lz4_is_frame(c.head.data(), c.head.size()), c.frame);
}

}  // namespace
