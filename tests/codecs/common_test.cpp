// Hashes against libxxhash and zlib, CRC-64 reference vectors, the CRC-32
// paths (tables, carry-less multiplication) against each other and the
// bytewise loop, and the byte sources over memory and over a file descriptor.
#include "codecs/common.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/accel.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/deflate_fixtures.h"

namespace {

using codec_fixtures::Bytes;
using codec_fixtures::random_bytes;
using zlib_oracle::uInt;

// The customary check input for CRCs, whose results are published as reference values.
const Bytes kDigits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Lengths around every stripe and tail boundary of both hashes.
const size_t kLengths[] = {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1000, 4099};

// Compares one-shot and piecewise hashing with libxxhash. XXH32 works in 16-byte stripes and XXH64
// in 32-byte ones, so the pieces make the states buffer partial stripes, fill them exactly and
// cross their ends.
TEST(Xxh, MatchesLibxxhashWhateverThePieces) {
  EXPECT_EQ(common::xxh32(nullptr, 0, 0), 0x02CC5D05u);
  for (size_t len : kLengths) {
    Bytes m = random_bytes(len, static_cast<uint32_t>(len) + 7);
    for (uint32_t seed : {0u, 1u, 0x9E3779B1u}) {
      uint32_t want32 = XXH32(m.data(), m.size(), seed);
      uint64_t want64 = XXH64(m.data(), m.size(), seed);
      EXPECT_EQ(common::xxh32(m.data(), m.size(), seed), want32) << len;
      EXPECT_EQ(common::xxh64(m.data(), m.size(), seed), want64) << len;
      for (size_t piece : {1u, 5u, 16u, 31u}) {
        common::Xxh32 s32;
        common::Xxh64 s64;
        common::xxh32_new(s32, seed);
        common::xxh64_new(s64, seed);
        // For length 0 the loop does not run, so the final is taken from a state that was never
        // fed.
        for (size_t off = 0; off < len; off += piece) {
          size_t n = std::min(piece, len - off);
          common::xxh32_update(s32, m.data() + off, n);
          common::xxh64_update(s64, m.data() + off, n);
        }
        EXPECT_EQ(common::xxh32_final(s32), want32) << len << "/" << piece;
        // The final must work on copies of the running values; changing the state would spoil a
        // second call.
        EXPECT_EQ(common::xxh32_final(s32), want32) << "a second final gives the same";
        EXPECT_EQ(common::xxh64_final(s64), want64) << len << "/" << piece;
        EXPECT_EQ(common::xxh64_final(s64), want64);
      }
    }
  }
}

// The first 20 bytes are one 16-byte stripe and 4 buffered bytes. The final must leave those 4 in
// place, since the next update goes on from them.
TEST(Xxh, FeedingContinuesAfterAFinal) {
  Bytes m = random_bytes(50, 3);
  common::Xxh32 s;
  common::xxh32_new(s, 0);
  common::xxh32_update(s, m.data(), 20);
  EXPECT_EQ(common::xxh32_final(s), XXH32(m.data(), 20, 0));
  common::xxh32_update(s, m.data() + 20, 30);
  EXPECT_EQ(common::xxh32_final(s), XXH32(m.data(), 50, 0));
}

TEST(Crc, ReferenceValuesAndZlib) {
  common::Crc32Tables t;
  common::crc32_new(t);
  EXPECT_EQ(common::crc32_more(t, 0, kDigits.data(), kDigits.size()), 0xCBF43926u);
  EXPECT_EQ(common::crc32_of(kDigits.data(), kDigits.size()), 0xCBF43926u);
  EXPECT_EQ(common::crc64(kDigits.data(), kDigits.size()), 0x995DC9BBDF1939FAull);
  // Empty input gives 0, and the pointer may then be null.
  EXPECT_EQ(common::crc64(nullptr, 0), 0u);
  for (size_t len : kLengths) {
    Bytes m = random_bytes(len, static_cast<uint32_t>(len));
    uint32_t want = static_cast<uint32_t>(zlib_oracle::crc32(0, m.data(), static_cast<uInt>(m.size())));
    EXPECT_EQ(common::crc32_more(t, 0, m.data(), m.size()), want) << len;
    EXPECT_EQ(common::crc32_of(m.data(), m.size()), want) << len;
    // Moves the split off the middle: 17 gives 8 + 2 = 10. The cap covers a length such as 2,
    // where 1 + 2 would pass the end.
    size_t half = len / 2 + (len % 3);
    if (half > len) half = len;
    uint32_t first = common::crc32_more(t, 0, m.data(), half);
    // A finished CRC is passed back as the starting value, so no separate state is needed between
    // the parts.
    EXPECT_EQ(common::crc32_update_of(t, first, m.data() + half, len - half), want) << len;
  }
  common::Crc64 c;
  common::crc64_new(c);
  // The streaming form, cut after 4 of the 9 digits, must reach the one-shot value.
  common::crc64_update(c, kDigits.data(), 4);
  common::crc64_update(c, kDigits.data() + 4, 5);
  EXPECT_EQ(common::crc64_final(c), 0x995DC9BBDF1939FAull);
}

// The tables alone and the carry-less path (where the processor has it):
// default tables, and a copy with each path forced.
struct CrcPaths {
  common::Crc32Tables soft, clmul;
  bool have_clmul;
  CrcPaths() : have_clmul(accel::accel_crc()) {
    // Copies the shared tables, so forcing a path below does not change what other callers use.
    soft = common::crc32_tables();
    soft.use_clmul = 0;
    clmul = soft;
    // Set even where the processor lacks the instructions, so have_clmul must be tested before
    // these tables are used.
    clmul.use_clmul = 1;
  }
  // Every path's answer must be want.
  void expect(uint32_t crc, const uint8_t* p, size_t n, uint32_t want, const std::string& what) const {
    EXPECT_EQ(common::crc32_more(soft, crc, p, n), want) << what << " tables";
    EXPECT_EQ(common::crc32_more(common::crc32_tables(), crc, p, n), want) << what << " default";
    // Without this test the forced path could run an instruction the processor does not have.
    if (have_clmul) {
      EXPECT_EQ(common::crc32_more(clmul, crc, p, n), want) << what << " clmul";
    }
  }
};

TEST(Crc32Paths, DefaultTablesUseTheProbe) {
  EXPECT_EQ(common::crc32_tables().use_clmul, accel::accel_crc() ? 1 : 0);
  common::Crc32Tables t;
  common::crc32_new(t);
  // Newly built tables must choose the same path as the shared ones.
  EXPECT_EQ(t.use_clmul, common::crc32_tables().use_clmul);
}

// Every length to 300 and some long ones, at misaligned starts, continuing
// from several crcs, against the bytewise loop (and zlib from 0).
TEST(Crc32Paths, AgreeWithTheBytewiseLoop) {
  const CrcPaths paths;
  const auto bytewise = deflate::crc_table();
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; n++) lengths.push_back(n);
  for (size_t n : {1023u, 1024u, 4111u, 65536u, 65536u + 77u, (1u << 20) + 5u}) lengths.push_back(n);
  // The furthest read ends at offset 13 plus length 2^20 + 5, which is 18 bytes past 2^20 and
  // inside the 32 spare ones.
  const Bytes m = random_bytes((1u << 20) + 32, 77);
  for (size_t n : lengths) {
    for (size_t off : {0u, 1u, 7u, 13u}) {
      const uint8_t* p = m.data() + off;
      const uint32_t from_zero = static_cast<uint32_t>(zlib_oracle::crc32(0, p, static_cast<uInt>(n)));
      // Checks the bytewise loop against zlib first, because below it is the only reference for
      // starting values other than 0.
      ASSERT_EQ(deflate::crc32_more(bytewise, 0, p, n), from_zero);
      paths.expect(0, p, n, from_zero, std::to_string(n) + "@" + std::to_string(off));
      if (n > 4096) continue;  // the bytewise loop is slow; zlib answered above
      // A nonzero start stands for a CRC continued from earlier data, which the folding path must
      // mix into its first bytes.
      for (uint32_t crc : {0xFFFFFFFFu, 0x9E3779B9u}) {
        paths.expect(crc, p, n, deflate::crc32_more(bytewise, crc, p, n),
                     std::to_string(n) + "@" + std::to_string(off) + " from " + std::to_string(crc));
      }
    }
  }
}

// A computation split at every point gives the one-shot answer: the halves
// start and end on and off 16- and 64-byte boundaries.
TEST(Crc32Paths, ContinuationSplitAnywhere) {
  const CrcPaths paths;
  for (size_t n : {200u, 1030u}) {
    const Bytes m = random_bytes(n, static_cast<uint32_t>(n));
    const uint32_t want = static_cast<uint32_t>(zlib_oracle::crc32(0, m.data(), static_cast<uInt>(n)));
    // At k = 0 and k = n one part is empty, so an empty update must return the CRC it was given.
    for (size_t k = 0; k <= n; k++) {
      for (const common::Crc32Tables* t : {&paths.soft, &paths.clmul}) {
        // The forced tables exist on every processor but may be used only where the probe allows.
        if (t == &paths.clmul && !paths.have_clmul) continue;
        uint32_t first = common::crc32_more(*t, 0, m.data(), k);
        EXPECT_EQ(common::crc32_more(*t, first, m.data() + k, n - k), want)
            << n << " split at " << k << (t == &paths.clmul ? " clmul" : " tables");
      }
    }
  }
}

// The block function on its own: every block count through its single,
// four-lane and eight-lane paths and their leftovers, from several crcs.
TEST(Crc32Paths, ClmulBlocksEveryCount) {
  if (!accel::accel_crc()) GTEST_SKIP() << "no carry-less multiplication on this processor";
  const auto bytewise = deflate::crc_table();
  // Holds the largest count, 40 blocks of 16 bytes, plus 3 bytes for the shifted starts.
  const Bytes m = random_bytes(16 * 40 + 3, 5);
  for (size_t blocks = 0; blocks <= 40; blocks++) {
    for (uint32_t crc : {0u, 0xFFFFFFFFu, 0x01234567u}) {
      // Varies the alignment with the count: 39 blocks start at offset 3, 40 at offset 0. The
      // function counts in blocks, so the bytewise loop is given 16 times as many bytes.
      const uint8_t* p = m.data() + blocks % 4;
      EXPECT_EQ(accel::crc32_clmul_blocks(crc, p, blocks), deflate::crc32_more(bytewise, crc, p, 16 * blocks))
          << blocks << " blocks from " << crc;
    }
  }
}

TEST(Sha256Of, MatchesOpenSsl) {
  // 777 bytes are 12 whole 64-byte SHA-256 blocks and 9 more, so the padding follows a partial
  // block.
  Bytes m = random_bytes(777, 1), want(32), got(32);
  SHA256(m.data(), m.size(), want.data());
  common::sha256_of(m.data(), m.size(), got.data());
  EXPECT_EQ(got, want);
}

TEST(LittleEndian, LoadsStoresAndBuffers) {
  // The 0xFF in front would show up in the loads below if the offset were ignored.
  uint8_t b[12] = {0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(common::ld16le(b, 1), 0x0201);
  EXPECT_EQ(common::ld32le(b, 1), 0x04030201u);
  EXPECT_EQ(common::ld64le(b, 1), 0x0807060504030201ull);
  common::st32le(b, 3, 0xAABBCCDD);
  EXPECT_EQ(common::ld32le(b, 3), 0xAABBCCDDu);
  // The lowest byte comes first in memory, at an offset that is not a multiple of 4.
  EXPECT_EQ(b[3], 0xDD);
  common::st64le(b, 2, 0x1122334455667788ull);
  EXPECT_EQ(common::ld64le(b, 2), 0x1122334455667788ull);

  textbuf::Buf buf{};
  ASSERT_TRUE(common::buf_append_bytes(buf, reinterpret_cast<const uint8_t*>("abcdef"), 6));
  // Position 3 with 5 bytes to keep before it leaves nothing to drop. On the next line position 5
  // with 3 to keep drops 5 - 3 = 2 bytes from the front, leaving "cdef".
  EXPECT_EQ(common::buf_compact(buf, 3, 5), 0u);
  EXPECT_EQ(common::buf_compact(buf, 5, 3), 2u);
  EXPECT_EQ(textbuf::buf_view(buf), "cdef");
  EXPECT_TRUE(common::buf_ensure(buf, 1000));
  EXPECT_GE(buf.cap, 1000u);
  // The buffer's memory is released by hand; nothing here frees it at the end of the scope.
  textbuf::buf_free(buf);
}

TEST(Source, MemoryEndsAfterItsBytes) {
  Bytes m = {1, 2, 3, 4, 5};
  common::Source s;
  common::src_mem(s, m.data(), m.size());
  EXPECT_EQ(common::src_byte(s), 1);
  // Taking 0 bytes gives a non-null pointer and consumes nothing, so null is left to mean that the
  // bytes are not there.
  EXPECT_NE(common::src_take(s, 0), nullptr);
  EXPECT_EQ(common::src_consumed(s), 1u);
  uint64_t got = 0;
  const uint8_t* p = common::src_peek(s, 10, &got);
  // A peek may return fewer bytes than asked, so callers must use got and not the requested count.
  ASSERT_EQ(got, 4u);
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(common::src_take(s, 5), nullptr);  // only 4 left
  // A refused take consumes nothing from memory, and the next take still finds the bytes.
  EXPECT_EQ(common::src_consumed(s), 1u);
  // The pointer leads into the caller's own array without a copy, so that array must outlive its
  // use.
  EXPECT_EQ(common::src_take(s, 2), m.data() + 1);
  // Of 5 bytes, 1 and then 2 were consumed, so a skip of 10 stops after the last 2.
  EXPECT_EQ(common::src_skip(s, 10), 2u);
  EXPECT_TRUE(common::src_at_end(s));
  EXPECT_EQ(common::src_byte(s), -1);
  EXPECT_EQ(common::src_byte(s), -1);
  // Running out of bytes is not a failure, and reading again at the end keeps giving -1.
  EXPECT_FALSE(common::src_failed(s));
  EXPECT_EQ(common::src_peek(s, 1, &got), nullptr);
  EXPECT_EQ(got, 0u);
}

class FdSource : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three full windows and 123 bytes, so that the file ends inside a window.
    data = random_bytes(3 * common::kWindow + 123, 77);
    file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
    // The source reads the descriptor directly and would miss bytes still in the stdio buffer. The
    // rewind then puts the file offset, left at the end by the writes, back to the start.
    std::fflush(file);
    std::rewind(file);
    common::src_fd(src, fileno(file));
  }
  void TearDown() override {
    common::src_free(src);
    // TearDown also runs when an assertion in SetUp fails, so file may still be null here.
    if (file) std::fclose(file);
  }
  Bytes data;
  std::FILE* file = nullptr;
  common::Source src;
};

TEST_F(FdSource, TakeAcrossAWindowBoundaryIsContiguous) {
  // Stops 4 bytes before the window ends, so the take of 10 needs 4 bytes from this window and 6
  // from the next, behind one pointer.
  ASSERT_EQ(common::src_skip(src, common::kWindow - 4), common::kWindow - 4);
  const uint8_t* p = common::src_take(src, 10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Bytes(p, p + 10), Bytes(data.begin() + common::kWindow - 4, data.begin() + common::kWindow + 6));
  EXPECT_EQ(common::src_consumed(src), common::kWindow + 6);
  EXPECT_EQ(common::src_byte(src), data[common::kWindow + 6]);
}

TEST_F(FdSource, PeekGathersBytesWithoutConsuming) {
  ASSERT_EQ(common::src_skip(src, common::kWindow - 3), common::kWindow - 3);
  uint64_t got = 0;
  const uint8_t* p = common::src_peek(src, 100, &got);
  // 3 bytes come from the first window and 97 from the second.
  ASSERT_EQ(got, 100u);
  EXPECT_EQ(Bytes(p, p + 100), Bytes(data.begin() + common::kWindow - 3, data.begin() + common::kWindow + 97));
  EXPECT_EQ(common::src_consumed(src), common::kWindow - 3);
  Bytes rest(data.size());
  // The read asks for more than is left and returns the shorter count. It must begin with the
  // bytes already peeked.
  uint64_t n = common::src_read(src, rest.data(), rest.size());
  EXPECT_EQ(n, data.size() - (common::kWindow - 3));
  rest.resize(n);
  EXPECT_EQ(rest, Bytes(data.begin() + common::kWindow - 3, data.end()));
  EXPECT_TRUE(common::src_at_end(src));
  EXPECT_FALSE(common::src_failed(src));
  EXPECT_EQ(common::src_consumed(src), data.size());
}

TEST_F(FdSource, TakePastTheEndFails) {
  ASSERT_EQ(common::src_skip(src, data.size() - 5), data.size() - 5);
  EXPECT_EQ(common::src_take(src, 6), nullptr);
  // Unlike the memory source, a descriptor source reads as ended after a refused take, even though
  // 5 bytes were left before it.
  EXPECT_EQ(common::src_byte(src), -1);
  EXPECT_FALSE(common::src_failed(src));
}

TEST(Source, ReadErrorSetsFailed) {
  common::Source s;
  int dir = ::open("/", O_RDONLY | O_DIRECTORY);  // reading a directory fails
  ASSERT_GE(dir, 0);
  common::src_fd(s, dir);
  // The byte call returns -1 for an error as well as for the end; only src_failed tells them
  // apart.
  EXPECT_EQ(common::src_byte(s), -1);
  EXPECT_TRUE(common::src_failed(s));
  common::src_free(s);
  ::close(dir);
}

}  // namespace
