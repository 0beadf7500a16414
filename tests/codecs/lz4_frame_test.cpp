// LZ4 frames against liblz4's frame API and the lz4 command line, both
// directions, with the container's checksums, concatenations, legacy and
// skippable frames, limits and the streaming reader.
#include <gtest/gtest.h>
#include <lz4frame.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/lz4.h"
#include "tests/codecs/codec_fixtures.h"

namespace {

using codec_fixtures::Bytes;
using codec_fixtures::random_bytes;

// Keeps the random bytes divisible by four, about one in four, and replaces the others with a
// letter of a seven-byte pattern chosen by position. A 9 at index 0 becomes 'p', while an 8 stays
// 8. The result has short repeats broken up by literals, so both kinds of sequence occur.
Bytes compressible(size_t n, uint32_t seed) {
  Bytes b = random_bytes(n, seed);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(b[i] % 4 == 0 ? b[i] : "palette"[i % 7]);
  return b;
}

// Owns its buffer and frees it on scope exit, so a failed assertion doesn't leak. bytes() copies
// the content out, which lets helpers return it after the buffer is gone.
struct Out {
  textbuf::Buf b{};
  ~Out() { textbuf::buf_free(b); }
  Bytes bytes() const { return Bytes(b.data, b.data + b.len); }
};

// The defaults give 4 MiB blocks (id 7) with a content checksum and the content size, but no block
// checksums. The returned value can be compared with the buffer's length because the buffer starts
// empty.
Bytes frame(const Bytes& in, uint32_t id = 7, bool csum = true, bool bsum = false, bool size = true) {
  Out o;
  lz4::Result r = lz4::lz4_frame_compress_opts(in.data(), in.size(), id, csum, bsum, size, o.b);
  EXPECT_EQ(r.status, lz4::kOk);
  EXPECT_EQ(r.value, o.b.len);
  return o.bytes();
}

// A limit of 0 means no limit. The output is copied to got whatever the status, so callers must
// check the status before they rely on it.
lz4::Result unframe(const Bytes& in, Bytes* got, uint64_t limit = 0) {
  Out o;
  lz4::Result r = lz4::lz4_frame_decompress_limited(in.data(), in.size(), limit, o.b);
  if (got) *got = o.bytes();
  return r;
}

// Offers all the remaining input on every call and takes at most 64 KiB of output back. Both sizes
// are in-out: they go in as capacities and come back as the bytes consumed and produced, so pos
// advances only by what was really read.
Bytes ref_decompress(const Bytes& f) {
  LZ4F_dctx* ctx = nullptr;
  EXPECT_FALSE(LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION)));
  Bytes out;
  std::vector<uint8_t> chunk(1 << 16);
  size_t pos = 0;
  for (;;) {
    size_t src_size = f.size() - pos, dst_size = chunk.size();
    size_t hint = LZ4F_decompress(ctx, chunk.data(), &dst_size, f.data() + pos, &src_size, nullptr);
    EXPECT_FALSE(LZ4F_isError(hint)) << LZ4F_getErrorName(hint);
    if (LZ4F_isError(hint)) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(dst_size));
    pos += src_size;
    // A hint of 0 marks the end of one frame, so the input must be used up as well before the loop
    // may stop.
    if (hint == 0 && pos == f.size()) break;
    // With nothing consumed and nothing produced, the input ends inside a frame; without this exit
    // the loop would spin forever.
    if (src_size == 0 && dst_size == 0) break;
  }
  LZ4F_freeDecompressionContext(ctx);
  return out;
}

Bytes ref_compress(const Bytes& in, LZ4F_blockSizeID_t id, LZ4F_blockMode_t mode, bool csum, bool bsum, bool size) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockSizeID = id;
  prefs.frameInfo.blockMode = mode;
  prefs.frameInfo.contentChecksumFlag = csum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
  prefs.frameInfo.blockChecksumFlag = bsum ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
  // liblz4 takes 0 as "size unknown" and leaves the field out, so an empty input never carries a
  // size, even with the flag set.
  prefs.frameInfo.contentSize = size ? in.size() : 0;
  Bytes out(LZ4F_compressFrameBound(in.size(), &prefs));
  size_t n = LZ4F_compressFrame(out.data(), out.size(), in.data(), in.size(), &prefs);
  EXPECT_FALSE(LZ4F_isError(n));
  out.resize(n);
  return out;
}


// At 300000 bytes, id 4 gives five blocks, id 5 two and id 7 one. The content size is written for
// the even lengths, so only the one-byte input goes without it.
TEST(Lz4Frame, OursDecodeWithLiblz4) {
  for (size_t n : {0u, 1u, 100u, 70000u, 300000u}) {
    Bytes in = compressible(n, static_cast<uint32_t>(n));
    for (uint32_t id : {4u, 5u, 7u})
      for (bool csum : {false, true})
        for (bool bsum : {false, true}) EXPECT_EQ(ref_decompress(frame(in, id, csum, bsum, n % 2 == 0)), in) << n;
  }
}

TEST(Lz4Frame, Liblz4FramesDecodeWithOurs) {
  for (size_t n : {0u, 5u, 70000u, 600000u}) {
    Bytes in = compressible(n, static_cast<uint32_t>(n) + 1);
    // Linked blocks matter only when the input exceeds one block: 70000 bytes span two 64 KiB
    // blocks, and 600000 bytes span three of 256 KiB but fit in one of 4 MiB.
    for (auto id : {LZ4F_max64KB, LZ4F_max256KB, LZ4F_max4MB})
      for (auto mode : {LZ4F_blockLinked, LZ4F_blockIndependent})
        for (bool sums : {false, true}) {
          Bytes got;
          lz4::Result r = unframe(ref_compress(in, id, mode, sums, sums, sums), &got);
          ASSERT_EQ(r.status, lz4::kOk) << n << " " << id << " " << mode;
          EXPECT_EQ(r.value, in.size());
          EXPECT_EQ(got, in);
        }
  }
}

TEST(Lz4Frame, CommandLineToolBothWays) {
  if (std::system("lz4 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "lz4 tool not installed";
  Bytes in = compressible(200000, 5);
  std::string dir = ::testing::TempDir();
  std::string raw = dir + "/lz4cli.raw", ours = dir + "/lz4cli.ours.lz4", theirs = dir + "/lz4cli.theirs.lz4",
              legacy = dir + "/lz4cli.legacy.lz4";
  auto write = [](const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  };
  // A missing file reads as empty, so a failed lz4 command shows up as a decode status other than
  // kOk and not as a crash.
  auto read = [](const std::string& path) {
    Bytes b;
    FILE* f = std::fopen(path.c_str(), "rb");
    // Must be an int, so that a 0xFF byte stays distinct from EOF.
    int c;
    while (f && (c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    if (f) std::fclose(f);
    return b;
  };
  write(raw, in);
  write(ours, frame(in));
  std::string decoded = codec_fixtures::run_command("lz4 -d -c -q " + ours);
  EXPECT_EQ(Bytes(decoded.begin(), decoded.end()), in);
  // -BD makes the tool link its blocks, and -l below selects the legacy format; -f overwrites
  // files left by an earlier run.
  codec_fixtures::run_command("lz4 -q -f -BD --content-size " + raw + " " + theirs);
  codec_fixtures::run_command("lz4 -q -f -l " + raw + " " + legacy);
  for (const std::string& path : {theirs, legacy}) {
    Bytes got;
    ASSERT_EQ(unframe(read(path), &got).status, lz4::kOk) << path;
    EXPECT_EQ(got, in) << path;
  }
  for (const std::string& path : {raw, ours, theirs, legacy}) std::remove(path.c_str());
}

// The 15 bytes are magic, FLG, BD and header checksum, then the zero end mark at offset 7 and the
// content checksum at offset 11. FLG 0x64 is version 1 (0x40), independent blocks (0x20) and
// content checksum (0x04). The size bit 0x08 is clear although frame() asks for the size.
TEST(Lz4Frame, EmptyInputLayout) {
  Bytes f = frame({});
  ASSERT_EQ(f.size(), 4u + 3 + 4 + 4);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0x04, 0x22, 0x4D, 0x18, 0x64, 0x70}));
  EXPECT_EQ(common::ld32le(f.data(), 7), 0u);
  EXPECT_EQ(common::ld32le(f.data(), 11), common::xxh32(nullptr, 0, 0));
  Bytes got = {1};
  lz4::Result r = unframe(f, &got);
  EXPECT_EQ(r.status, lz4::kOk);
  EXPECT_EQ(r.value, 0u);
}

TEST(Lz4Frame, ConcatenationsAndStrays) {
  Bytes a = compressible(1000, 1), b = compressible(3000, 2);
  // The magic is followed by a little-endian length of 3 and that many payload bytes, which must
  // add nothing to the output.
  Bytes skippable = {0x53, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 9, 9, 9};
  Bytes fa = frame(a), fb = frame(b, 4, false, true, false);
  Bytes both = fa;
  both.insert(both.end(), skippable.begin(), skippable.end());
  both.insert(both.end(), fb.begin(), fb.end());
  Bytes got, ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  ASSERT_EQ(unframe(both, &got).status, lz4::kOk);
  EXPECT_EQ(got, ab);

  // A legacy frame of two blocks followed directly by an LZ4 frame.
  Bytes legacy = {0x02, 0x21, 0x4C, 0x18};
  // Each legacy block is a four-byte compressed length followed by the block, with no end mark
  // after the last one. The decoder must therefore stop at the end of input or at a word that is
  // another frame's magic.
  for (const Bytes* part : {&a, &b}) {
    Out blk;
    lz4::lz4_block_compress(part->data(), part->size(), blk.b);
    uint8_t len[4];
    common::st32le(len, 0, static_cast<uint32_t>(blk.b.len));
    legacy.insert(legacy.end(), len, len + 4);
    legacy.insert(legacy.end(), blk.b.data, blk.b.data + blk.b.len);
  }
  Bytes legacy_then = legacy;
  legacy_then.insert(legacy_then.end(), fa.begin(), fa.end());
  Bytes aba = ab;
  aba.insert(aba.end(), a.begin(), a.end());
  ASSERT_EQ(unframe(legacy_then, &got).status, lz4::kOk);
  EXPECT_EQ(got, aba);
  ASSERT_EQ(unframe(legacy, &got).status, lz4::kOk);
  EXPECT_EQ(got, ab);

  // The oversized legacy length is 0x00808091, or 8421521. The worst case for an 8 MiB block is
  // 8388608 + 32896 + 16 = 8421520, so it is one too many.
  struct Case {
    const char* what;
    Bytes input;
    uint32_t status;
  } cases[] = {
      {"empty stream", {}, lz4::kInputEnds},
      {"one stray byte", Bytes(fa.begin(), fa.end()), lz4::kOk},
      {"skippable cut short", {0x50, 0x2A, 0x4D, 0x18, 9, 0, 0, 0, 1}, lz4::kInputEnds},
      {"legacy length too large", {0x02, 0x21, 0x4C, 0x18, 0x91, 0x80, 0x80, 0x00}, lz4::kBadData},
      {"not a magic", {1, 2, 3, 4}, lz4::kBadHeader},
  };
  // Turns the valid frame of the second case into one with a trailing byte, and replaces its
  // expected status to match.
  cases[1].input.push_back(0);
  cases[1].status = lz4::kInputEnds;
  for (const Case& c : cases) EXPECT_EQ(unframe(c.input, nullptr).status, c.status) << c.what;
  // One to three extra bytes can't hold a magic and count as a cut-off input; four make a full
  // word that is no known magic.
  for (size_t stray = 1; stray <= 4; stray++) {
    Bytes s = fa;
    for (size_t i = 0; i < stray; i++) s.push_back(static_cast<uint8_t>(0x10 + i));
    EXPECT_EQ(unframe(s, nullptr).status, stray < 4 ? lz4::kInputEnds : lz4::kBadHeader) << stray;
  }
}

TEST(Lz4Frame, ChecksumsAndDescriptorChecks) {
  Bytes in = compressible(5000, 3);
  Bytes f = frame(in, 4, true, true, true);  // header: magic, FLG, BD, 8-byte size, HC
  // The header checksum sits at offset 14, the first block's size word at 15 to 18 and its data
  // from 19.
  const size_t hc = 4 + 2 + 8, first_data = hc + 1 + 4;
  // The header checksum isn't recomputed after a flip, so the kBadHeader cases also require that
  // bad fields are reported ahead of a checksum mismatch. BD is 0x40, and xor 0x70 makes it 0x30,
  // block id 3. Flipping 0x10 at hc + 3 adds 1 MiB to the block length, far above the 64 KiB
  // maximum.
  struct Case {
    const char* what;
    size_t at;
    uint8_t xor_with;
    uint32_t status;
  } cases[] = {
      {"header checksum", hc, 0x01, lz4::kChecksum},
      {"block data", first_data + 3, 0x40, lz4::kChecksum},
      {"content checksum", f.size() - 1, 0x80, lz4::kChecksum},
      {"version bits", 4, 0xC0, lz4::kBadHeader},
      {"reserved FLG bit", 4, 0x02, lz4::kBadHeader},
      {"reserved BD bit", 5, 0x80, lz4::kBadHeader},
      {"block id 3", 5, 0x70, lz4::kBadHeader},
      {"block size word", hc + 3, 0x10, lz4::kBadData},
  };
  for (const Case& c : cases) {
    Bytes m = f;
    m[c.at] ^= c.xor_with;
    EXPECT_EQ(unframe(m, nullptr).status, c.status) << c.what;
  }
  for (size_t cut = 1; cut < f.size(); cut += 97) {
    EXPECT_EQ(unframe(Bytes(f.begin(), f.begin() + static_cast<long>(cut)), nullptr).status, lz4::kInputEnds) << cut;
  }
  // A dictionary ID needs a dictionary (its HC updated to match).
  Bytes d = {0x04, 0x22, 0x4D, 0x18, 0x61, 0x40, 1, 2, 3, 4};
  // The header checksum is the second byte of the XXH32 over the descriptor, here FLG, BD and the
  // four ID bytes, without the magic.
  d.push_back(static_cast<uint8_t>(common::xxh32(d.data() + 4, 6, 0) >> 8));
  EXPECT_EQ(unframe(d, nullptr).status, lz4::kNeedDict);
  Bytes dict(10, 'd');
  Out o;
  // This end mark completes the frame; the kNeedDict result above came from the header alone.
  d.insert(d.end(), {0, 0, 0, 0});
  EXPECT_EQ(lz4::lz4_frame_decompress_dict(d.data(), d.size(), 0, dict.data(), dict.size(), o.b).status, lz4::kOk);
}

TEST(Lz4Frame, StoredBlocksAndBlockSplit) {
  Bytes noise = random_bytes(100000, 8);
  Bytes f = frame(noise, 4, false, false, false);
  // Without a content size the header takes 7 bytes, so the first block's size word is at offset
  // 7. Its top bit marks a stored block.
  EXPECT_TRUE(common::ld32le(f.data(), 7) & 0x80000000u) << "incompressible data is stored";
  EXPECT_EQ(ref_decompress(f), noise);

  Bytes big = compressible(5 << 20, 4);
  Bytes fb = frame(big);
  // One 4 MiB block and one 1 MiB block: walk the size words.
  size_t pos = 4 + 2 + 8 + 1, blocks = 0;
  std::vector<size_t> lengths;
  // The top bit is masked off to get the length, and a zero word is the end mark. The step has no
  // room for block checksums, which frame() leaves out by default.
  for (;;) {
    uint32_t w = common::ld32le(fb.data(), pos);
    if (w == 0) break;
    pos += 4 + (w & 0x7FFFFFFF);
    blocks++;
  }
  EXPECT_EQ(blocks, 2u);
  lz4::Decoder d;
  lz4::lz4_dec_open_mem(d, fb.data(), fb.size());
  Bytes got;
  uint8_t chunk[1000];
  for (;;) {
    lz4::Result r = lz4::lz4_dec_read(d, chunk, sizeof chunk);
    ASSERT_EQ(r.status, lz4::kOk);
    // A successful read of 0 bytes signals the end of the stream.
    if (r.value == 0) break;
    got.insert(got.end(), chunk, chunk + r.value);
  }
  lz4::lz4_dec_close(d);
  EXPECT_EQ(got, big);
}

TEST(Lz4Frame, StreamingReadOverADescriptorWithLinkedBlocks) {
  Bytes in = compressible(700000, 6);
  Bytes f = ref_compress(in, LZ4F_max64KB, LZ4F_blockLinked, true, true, false);
  std::FILE* file = std::tmpfile();
  std::fwrite(f.data(), 1, f.size(), file);
  // The decoder reads through the descriptor and bypasses stdio, so the bytes must be flushed and
  // the file offset set back to 0 first.
  std::fflush(file);
  std::rewind(file);
  lz4::Decoder d;
  lz4::lz4_dec_open_fd(d, fileno(file));
  Bytes got;
  uint8_t chunk[777];
  for (;;) {
    lz4::Result r = lz4::lz4_dec_read(d, chunk, sizeof chunk);
    ASSERT_EQ(r.status, lz4::kOk);
    if (r.value == 0) break;
    got.insert(got.end(), chunk, chunk + r.value);
    // Room for one 64 KiB block and the 64 KiB of earlier output that linked matches can reach.
    // The input fills eleven blocks, so a decoder that kept everything would break this bound.
    ASSERT_LE(d.out.len, 65536u + 65536u + lz4::kSpare) << "history stays bounded";
  }
  lz4::lz4_dec_close(d);
  std::fclose(file);
  EXPECT_EQ(got, in);
}

// The limit is inclusive: 300000 bytes pass at 300000 and fail at 299999. Compressible and random
// data cover matches as well as stored blocks, in frames of several blocks (id 4) and of one (id
// 7).
TEST(Lz4Frame, OutputLimit) {
  Bytes in = compressible(300000, 7);
  for (uint32_t id : {4u, 7u}) {
    for (bool compressed : {true, false}) {
      Bytes data = compressed ? in : random_bytes(300000, 9);
      Bytes f = frame(data, id);
      EXPECT_EQ(unframe(f, nullptr, data.size() - 1).status, lz4::kOverLimit) << id;
      Bytes got;
      ASSERT_EQ(unframe(f, &got, data.size()).status, lz4::kOk) << id;
      EXPECT_EQ(got, data);
    }
  }
}

TEST(Lz4Frame, StreamingEncoderMatchesOneShot) {
  Bytes in = compressible(300000, 10);
  lz4::Encoder e;
  lz4::lz4_enc_new(e, 4, true, true, 0);
  Out o;
  // Ten writes, the last of 29991 bytes, don't line up with the 64 KiB blocks. Equal output shows
  // that block borders depend on the data's position and not on how it was split into calls.
  for (size_t off = 0; off < in.size(); off += 30001) {
    size_t n = std::min<size_t>(30001, in.size() - off);
    ASSERT_EQ(lz4::lz4_enc_write(e, in.data() + off, n, o.b).status, lz4::kOk);
  }
  ASSERT_EQ(lz4::lz4_enc_finish(e, o.b).status, lz4::kOk);
  lz4::lz4_enc_free(e);
  EXPECT_EQ(o.bytes(), frame(in, 4, true, true, false));
}

TEST(Lz4Frame, EncoderReportsAnOutputThatCannotGrow) {
  uint8_t cell = 0;
  textbuf::Buf full;
  // Any growth would overflow size_t, so the buffer must be refused before a byte is written. It
  // points at a local variable and is kept out of Out, whose destructor would try to free it.
  full.data = &cell, full.len = SIZE_MAX - 8, full.cap = SIZE_MAX - 8;
  Bytes in(100, 'a');
  EXPECT_EQ(lz4::lz4_frame_compress(in.data(), in.size(), full).status, lz4::kNoMemory);
  EXPECT_EQ(full.len, SIZE_MAX - 8);
  // The two frame() calls build separate temporaries, so the pointer and the size agree only
  // because equal input gives equal output. Both live until the full expression ends.
  EXPECT_EQ(lz4::lz4_frame_decompress(frame(in).data(), frame(in).size(), full).status, lz4::kNoMemory);
}

}  // namespace
