// Decoder tests: hand-made streams with known statuses, the system zlib and
// gzip as independent encoders, limits, truncation and corruption, and the
// table-driven decoder against the bit-serial one on damaged streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "codecs/accel.h"
#include "tests/codecs/deflate_fixtures.h"

using namespace deflate_fixtures;

namespace {

using Decode = deflate::Result (*)(const uint8_t*, uint64_t, uint64_t, textbuf::Buf&);

// One decoder under test. Both entry points share the Decode signature (input, input size, output
// limit, buffer), so one loop can drive either; a limit of 0 means no limit.
struct Engine {
  const char* name;
  Decode fn;
};
const Engine kEngines[] = {{"tables", deflate::inflate_limited}, {"serial", deflate::inflate_serial}};

struct Case {
  const char* name;
  Bytes in;
  uint32_t status;
  Bytes out;  // checked when status is 0
};

// A wrapped input and the status its decoding gives.
struct WrapCase {
  const char* name;
  Bytes in;
  uint32_t status;
};

// Takes ints so that hex values and character literals mix in one list without narrowing errors;
// each value is cut to its low 8 bits.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}

// A fixed-code block holding the given literal bytes then end of block.
void fixed_literals(BitWriter& w, const Bytes& lits, bool final_block) {
  // The header is the final flag in one bit and then block type 1 in two bits, least significant
  // bit first. Huffman codes go through code() instead, because DEFLATE packs them most
  // significant bit first.
  w.bits(final_block, 1);
  w.bits(1, 2);
  for (uint8_t c : lits) {
    // The fixed code gives bytes 0-143 eight bits starting at 0x30 and bytes 144-255 nine bits
    // starting at 0x190. For example 'x' (0x78) becomes 0xA8 in 8 bits, and 200 becomes 0x190 + 56
    // = 0x1C8 in 9 bits.
    if (c < 144) {
      w.code(0x30 + c, 8);
    } else {
      w.code(0x190 + (c - 144), 9);
    }
  }
  // End of block is symbol 256, whose fixed code is seven zero bits.
  w.code(0, 7);
}

// Fixed-code length symbol 257 + i (i < 24 use 7-bit codes).
void fixed_length_sym(BitWriter& w, uint32_t sym) {
  // The argument is the whole symbol number, not the index i. Symbol 260 is written as 4 in 7
  // bits, and symbol 286 as 0xC6 in 8 bits. Extra length bits are left to the caller, which must
  // write them before the distance code.
  if (sym < 280) {
    w.code(sym - 256, 7);
  } else {
    w.code(0xC0 + (sym - 280), 8);
  }
}

std::vector<Case> raw_cases() {
  std::vector<Case> cases;
  cases.push_back({"empty input", {}, deflate::kInputEnds, {}});
  // 0x01 is the final flag with block type 0; the remaining five bits are padding up to the byte
  // boundary. LEN and its complement NLEN follow, both little-endian.
  cases.push_back({"empty stored block", B({0x01, 0x00, 0x00, 0xFF, 0xFF}), 0, {}});
  cases.push_back({"one stored byte", B({0x01, 0x01, 0x00, 0xFE, 0xFF, 0x41}), 0, B({0x41})});
  // LEN is 1, so NLEN would have to be 0xFFFE; here it is 0xFFFF.
  cases.push_back({"stored NLEN wrong", B({0x01, 0x01, 0x00, 0xFF, 0xFF, 0x41}), deflate::kBadData, {}});
  cases.push_back({"stored LEN cut", B({0x01, 0x01, 0x00}), deflate::kInputEnds, {}});
  cases.push_back({"stored data cut", B({0x01, 0x02, 0x00, 0xFD, 0xFF, 0x41}), deflate::kInputEnds, {}});
  cases.push_back({"block type 3", B({0x07}), deflate::kBadData, {}});
  // The block needs 3 header bits and the 7-bit end code, 10 bits in all, hence the second byte.
  // The next case drops that byte and leaves just 5 bits of the end code.
  cases.push_back({"empty fixed block", B({0x03, 0x00}), 0, {}});
  cases.push_back({"fixed block cut", B({0x03}), deflate::kInputEnds, {}});
  // A raw stream ends with its final block, so what follows is no error here. The zlib and gzip
  // wrappers treat extra bytes differently and report kChecksum.
  cases.push_back({"trailing bytes ignored", B({0x03, 0x00, 0xDE, 0xAD}), 0, {}});
  {
    BitWriter w;  // "abc" then a match of 6 at distance 3
    w.bits(1, 1);
    w.bits(1, 2);
    for (char c : std::string("abc")) w.code(0x30 + uint8_t(c), 8);
    fixed_length_sym(w, 260);  // length 6
    // The distance is shorter than the length, so the second half of the copy reads bytes that the
    // same copy has just written.
    w.code(2, 5);              // distance code 2 = distance 3
    w.code(0, 7);
    cases.push_back({"overlapping back-reference", w.bytes, 0, B({'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'})});
  }
  {
    BitWriter w;  // first back-reference reaches before the output
    w.bits(1, 1);
    w.bits(1, 2);
    w.code(0x30 + 'a', 8);
    fixed_length_sym(w, 257);
    w.code(1, 5);  // distance 2 > 1 byte produced
    w.code(0, 7);
    cases.push_back({"distance too far", w.bytes, deflate::kBadData, {}});
  }
  // The fixed code assigns bit patterns to 286 and 287, but they stand for no length, so a decoder
  // can read them and must then refuse them.
  for (uint32_t sym : {286u, 287u}) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    fixed_length_sym(w, sym);
    // Padding keeps the input from running out first, which would give kInputEnds instead of
    // kBadData.
    w.bits(0, 16);
    cases.push_back({sym == 286 ? "fixed symbol 286" : "fixed symbol 287", w.bytes, deflate::kBadData, {}});
  }
  // Five bits can express 30 and 31, but DEFLATE defines distances for symbols 0-29 alone.
  for (uint32_t d : {30u, 31u}) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.code(0x30 + 'a', 8);
    fixed_length_sym(w, 257);
    w.code(d, 5);
    w.bits(0, 16);  // the serial decoder reads 15 bits before giving up
    cases.push_back({d == 30 ? "distance symbol 30" : "distance symbol 31", w.bytes, deflate::kBadData, {}});
  }
  {
    BitWriter w;  // same, but the input ends inside the 15 bits
    w.bits(1, 1);
    w.bits(1, 2);
    w.code(0x30 + 'a', 8);
    fixed_length_sym(w, 257);
    // The stream is 3 + 8 + 7 + 5 = 23 bits long, so a single padding bit follows the distance
    // code. That is far short of 15 bits, and the expected status becomes kInputEnds although the
    // symbol is bad as well.
    w.code(31, 5);
    cases.push_back({"bad distance symbol at end of input", w.bytes, deflate::kInputEnds, {}});
  }
  {
    BitWriter w;  // non-final fixed block, then nothing
    // Header, literal and end code take 18 bits. The 6 zero bits of padding then read as the start
    // of a stored block whose LEN is absent, which gives kInputEnds.
    fixed_literals(w, B({'x'}), false);
    cases.push_back({"no final block", w.bytes, deflate::kInputEnds, {}});
  }
  return cases;
}

// A dynamic block header whose code-length code gives symbols 0, 1 and 18
// two-bit codes (00, 01, 10; incomplete) and whose literal code gives 'A'
// and end of block one bit each. `first` replaces the first code-length
// symbol when set.
Bytes dynamic_block(uint32_t hlit_bits, bool code_256, bool start_with_16) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(2, 2);
  w.bits(hlit_bits, 5);
  w.bits(0, 5);   // one distance length
  // The field holds the count minus 4. Symbol 1 comes last but one in the transmission order, so
  // 18 entries are needed to reach it.
  w.bits(14, 4);  // 18 code-length lengths: up to symbol 1
  // order: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
  uint32_t clen[18] = {start_with_16 ? 2u : 0u, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  for (uint32_t v : clen) w.bits(v, 3);
  // Canonical 2-bit codes in symbol order: 0 -> 00, 1 -> 01, (16 -> 10,) 18 -> 10 or 11.
  uint32_t c0 = 0, c1 = 1, c16 = 2, c18 = start_with_16 ? 3 : 2;
  if (start_with_16) {
    w.code(c16, 2);
    // Two extra bits of 0 ask for 3 repeats, the smallest count symbol 16 can express.
    w.bits(0, 2);
  }
  w.code(c18, 2);
  // Symbol 18 writes 11 zeros plus the value of its 7 extra bits. The lengths add up to 65 zeros,
  // one for 'A' (symbol 65), 138 zeros and 52 zeros, which is 256 entries, so the next length
  // belongs to symbol 256.
  w.bits(65 - 11, 7);  // zeros 0..64
  w.code(c1, 2);       // 'A'
  w.code(c18, 2);
  w.bits(127, 7);      // 138 zeros
  w.code(c18, 2);
  w.bits(41, 7);       // 52 zeros: up to 255
  w.code(code_256 ? c1 : c0, 2);
  // A single distance code of length 0 is allowed as long as the block holds no back-reference.
  w.code(c0, 2);       // the distance length
  // Without a code for symbol 256 the block could never end. The zero bits ensure that the decoder
  // rejects the code lengths rather than running out of input.
  if (!code_256) {
    w.bits(0, 16);
    return w.bytes;
  }
  // Two one-bit codes are assigned in symbol order, so 'A' gets 0 and symbol 256 gets 1.
  w.code(0, 1);  // 'A'
  w.code(1, 1);  // end of block
  return w.bytes;
}

}  // namespace

// Each decoder appends after six bytes already in the buffer. In "distance too far" the buffer
// holds 7 bytes, yet distance 2 must fail because this call has produced one. On failure the
// buffer may hold partial output, so there the test checks just the status and the prefix.
TEST(Inflate, HandMadeStreamsGiveTheirStatus) {
  std::vector<Case> cases = raw_cases();
  cases.push_back({"incomplete code-length code", dynamic_block(0, true, false), 0, B({'A'})});
  cases.push_back({"repeat at first length", dynamic_block(0, true, true), deflate::kBadData, {}});
  cases.push_back({"end of block without code", dynamic_block(0, false, false), deflate::kBadData, {}});
  // The header announces 287 + 1 lengths, but the stream carries far fewer. Expecting kBadData
  // rather than kInputEnds means the count itself must be refused before the lengths run out.
  cases.push_back({"287 literal/length codes", dynamic_block(30, true, false), deflate::kBadData, {}});
  for (const Engine& e : kEngines) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(e.name) + ": " + c.name);
      Out out;
      textbuf::buf_append_text(out.buf, "prefix");  // never read by the decoder
      deflate::Result r = e.fn(c.in.data(), c.in.size(), 0, out.buf);
      EXPECT_EQ(r.status, c.status);
      if (c.status == 0) {
        // The value counts the bytes appended by this call, not the buffer's length, so the six
        // prefix bytes are left out.
        EXPECT_EQ(r.value, c.out.size());
        EXPECT_EQ(out.bytes(6), c.out);
      }
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out.buf.data), 6), "prefix");
    }
  }
}

// The inputs run from nothing to 300000 bytes, well past the largest window of 32 KB, so the
// encoder's window slides and the streams span many blocks.
TEST(Inflate, ZlibStreamsOfEveryLevelStrategyAndWindowDecode) {
  const Bytes inputs[] = {{}, B({'a'}), chunk_like(40000, 1), text_like(70000, 2), random_bytes(5000, 3),
                          mixed(300000, 4)};
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  int checked = 0;
  for (const Bytes& in : inputs) {
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : strategies) {
        for (int window : {9, 12, 15}) {
          // Spreads zlib's memory levels 1-9 over the combinations without another loop; level 6
          // with window 15 gives 1 + 21 % 9 = 4. The memory level affects how many symbols zlib
          // collects per block.
          int mem = 1 + (level + window) % 9;
          Bytes z = zlib_encode(in, level, window, mem, strategy);
          // zlib_encode returns an empty vector on failure, while even an empty input encodes to a
          // header, a block and a trailer.
          ASSERT_FALSE(z.empty());
          Out out;
          deflate::Result r = deflate::zlib_decompress(z.data(), z.size(), out.buf);
          ASSERT_EQ(r.status, 0u) << "level " << level << " strategy " << strategy << " window " << window;
          ASSERT_EQ(r.value, in.size());
          ASSERT_TRUE(out.bytes() == in);
          ++checked;
        }
      }
    }
  }
  // Guards against a loop that silently covers less: 6 inputs, 10 levels, 5 strategies and 3
  // windows make 900.
  EXPECT_EQ(checked, 6 * 10 * 5 * 3);
}

TEST(Inflate, BothEnginesAgreeOnDamagedStreams) {
  // Bit flips, truncations and random limits over zlib's raw output: every
  // status and every appended byte must match the bit-serial decoder.
  std::mt19937 rng(7);
  std::set<uint32_t> seen;
  const Bytes sources[] = {text_like(3000, 5), chunk_like(9000, 6), mixed(20000, 8), random_bytes(700, 9)};
  for (int round = 0; round < 1500; ++round) {
    const Bytes& src = sources[round % 4];
    int level = int(rng() % 10);
    // The values 0-4 are exactly zlib's five strategy constants.
    int strategy = int(rng() % 5);
    Bytes raw = zlib_encode(src, level, -15, 8, strategy);
    int flips = int(rng() % 4);
    // The emptiness check keeps the modulo away from zero. Two flips may hit the same bit and
    // cancel, so some streams stay intact even with flips.
    for (int f = 0; f < flips && !raw.empty(); ++f) raw[rng() % raw.size()] ^= uint8_t(1u << (rng() % 8));
    // About one stream in three is cut to a length from 0 up to its full size.
    if (rng() % 3 == 0) raw.resize(rng() % (raw.size() + 1));
    // About half the rounds run without a limit. The others draw from 0 to the source size plus 9,
    // so the limit can fall inside the output, at its end or just past it.
    uint64_t limit = rng() % 2 ? 0 : rng() % (src.size() + 10);
    Out a, b;
    deflate::Result ra = deflate::inflate_limited(raw.data(), raw.size(), limit, a.buf);
    deflate::Result rb = deflate::inflate_serial(raw.data(), raw.size(), limit, b.buf);
    ASSERT_EQ(ra.status, rb.status) << "round " << round;
    if (ra.status == 0) {
      ASSERT_EQ(ra.value, rb.value);
    }
    // The output is compared after failures too: both decoders must stop having appended the same
    // bytes.
    ASSERT_TRUE(a.bytes() == b.bytes()) << "round " << round;
    seen.insert(ra.status);
  }
  // Shows that the damage reaches these four statuses and no other. The set depends on the seed,
  // the sources and the number of rounds, so changing one of them may need a new look at this
  // list.
  EXPECT_EQ(seen, (std::set<uint32_t>{0, 1, 5, 6}));
}

// Unstructured input of 1 to 64 bytes exercises the block headers and code tables. The limit of
// 1000 bounds the work, since a short stream can expand to many kilobytes.
TEST(Inflate, RandomBytesNeverCrashAndEnginesAgree) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    Bytes raw = random_bytes(1 + rng() % 64, rng());
    Out a, b;
    deflate::Result ra = deflate::inflate_limited(raw.data(), raw.size(), 1000, a.buf);
    deflate::Result rb = deflate::inflate_serial(raw.data(), raw.size(), 1000, b.buf);
    ASSERT_EQ(ra.status, rb.status) << "round " << round;
    ASSERT_TRUE(a.bytes() == b.bytes());
  }
}

TEST(Inflate, EnginesAgreeAtEveryCutAndLimitNearTheEnds) {
  // The table-driven decoder changes loops when fewer than eight input bytes
  // are left and when the output nears its room or its limit. Every cut of
  // the input near its end, and every limit near the output's end, must give
  // the bit-serial decoder's status and bytes, whatever the buffer held or
  // had reserved before the call.
  struct Stream {
    const char* name;
    Bytes raw;
    size_t size;
  };
  Bytes text = text_like(3000, 41), chunk = chunk_like(5000, 42);
  // The seven literals come first so that the largest distance, 7, already has data behind it. The
  // copies add 11 + 13 + 15 + 17 + 11 + 13 = 80 bytes, for 87 in total.
  BitWriter runs;  // fixed code: short-distance runs up to the very end
  runs.bits(1, 1);
  runs.bits(1, 2);
  for (char c : std::string("abcdefg")) runs.code(0x30 + uint8_t(c), 8);
  for (uint32_t k = 0; k < 6; ++k) {
    fixed_length_sym(runs, 265 + (k % 4));  // lengths 11, 13, 15, 17
    runs.bits(0, 1);
    runs.code(k, 5);  // distances 1, 2, 3, 4, 5, 7
    // Distance codes 4 and 5 carry one extra bit, and codes 0-3 carry none. Leaving the bit out
    // would shift everything after it.
    if (k >= 4) runs.bits(0, 1);
  }
  runs.code(0, 7);
  Out ref;
  // The decoded size is taken from the serial decoder, and it must have succeeded before that size
  // is used to build the limits and reservations below.
  deflate::Result rr = deflate::inflate_serial(runs.bytes.data(), runs.bytes.size(), 0, ref.buf);
  ASSERT_EQ(rr.status, 0u);
  const Stream streams[] = {
      {"dynamic text", zlib_encode(text, 6, -15, 8, Z_DEFAULT_STRATEGY), text.size()},
      {"fixed chunk", zlib_encode(chunk, 9, -15, 8, Z_FIXED), chunk.size()},
      {"rle chunk", zlib_encode(chunk, 6, -15, 8, Z_RLE), chunk.size()},
      {"short runs", runs.bytes, size_t(rr.value)},
  };
  struct Prior {
    const char* name;
    size_t held;     // bytes already in the buffer
    size_t reserve;  // capacity reserved before the call, past those bytes
  };
  for (const Stream& s : streams) {
    const Prior priors[] = {{"empty", 0, 0}, {"exact room", 0, s.size}, {"room + 9", 0, s.size + 9},
                            {"earlier bytes", 100, s.size + 3}};
    struct Try {
      size_t cut;
      uint64_t limit;
    };
    std::vector<Try> tries;
    // Cuts run without a limit and go back at most 40 bytes. The short-runs stream is 146 bits, or
    // 19 bytes, so there the cuts reach down to empty input.
    for (size_t back = 0; back <= std::min<size_t>(40, s.raw.size()); ++back) tries.push_back({s.raw.size() - back, 0});
    // Limits run downwards from one byte more than the output needs; 87 bytes give 88 down to 48.
    // Stopping at size - 1 steps back keeps the limit at 2 or more, since 0 would mean no limit.
    for (size_t back = 0; back <= std::min<size_t>(40, s.size - 1); ++back)
      tries.push_back({s.raw.size(), s.size + 1 - back});
    for (const Prior& p : priors) {
      for (const Try& t : tries) {
        SCOPED_TRACE(std::string(s.name) + ", " + p.name + ", cut " + std::to_string(t.cut) + ", limit " +
                     std::to_string(t.limit));
        Out a, b;
        // Both buffers get the same contents and reservation. The held bytes are written straight
        // into the storage, so the reservation has to come first. Comparing whole buffers
        // afterwards also covers these earlier bytes.
        for (Out* o : {&a, &b}) {
          ASSERT_TRUE(textbuf::buf_reserve(o->buf, p.held + p.reserve));
          for (size_t i = 0; i < p.held; ++i) o->buf.data[o->buf.len++] = uint8_t(i);
        }
        deflate::Result ra = deflate::inflate_limited(s.raw.data(), t.cut, t.limit, a.buf);
        deflate::Result rb = deflate::inflate_serial(s.raw.data(), t.cut, t.limit, b.buf);
        ASSERT_EQ(ra.status, rb.status);
        if (ra.status == 0) {
          ASSERT_EQ(ra.value, rb.value);
        }
        ASSERT_TRUE(a.bytes() == b.bytes());
      }
    }
  }
}

TEST(Inflate, LimitAllowsExactlyLimitBytes) {
  // What remains in the buffer after kOverLimit depends on the kind of data: a stored block or a
  // back-reference that would pass the limit is refused whole, while literals are appended one at
  // a time until the limit is reached.
  struct LimitCase {
    const char* name;
    Bytes raw;
    size_t size;
    size_t appended_over;  // bytes appended when the limit is size - 1
  };
  Bytes text = text_like(1000, 3);
  // Level 0 makes zlib store the data. At a limit of 999 the 1000-byte block is refused before a
  // byte is copied.
  Bytes stored = zlib_encode(text, 0, -15, 8, Z_DEFAULT_STRATEGY);
  // Z_HUFFMAN_ONLY produces no back-references, so the output grows by single bytes and 499 of the
  // 500 fit.
  Bytes literals = zlib_encode(text_like(500, 4), 9, -15, 8, Z_HUFFMAN_ONLY);
  BitWriter run;  // 'a' then a run of 20 at distance 1
  run.bits(1, 1);
  run.bits(1, 2);
  run.code(0x30 + 'a', 8);
  // The run makes 1 + 20 = 21 bytes. At a limit of 20 the copy would end one byte too far, so just
  // the 'a' is left.
  fixed_length_sym(run, 269);  // lengths 19-22, 2 extra bits
  run.bits(1, 2);              // 20
  run.code(0, 5);              // distance 1
  run.code(0, 7);
  const LimitCase cases[] = {
      {"stored block", stored, 1000, 0},
      {"literals", literals, 500, 499},
      {"back-reference", run.bytes, 21, 1},
  };
  for (const LimitCase& c : cases) {
    for (const Engine& e : kEngines) {
      SCOPED_TRACE(std::string(e.name) + ": " + c.name);
      Out exact, over;
      deflate::Result r = e.fn(c.raw.data(), c.raw.size(), c.size, exact.buf);
      EXPECT_EQ(r.status, 0u);
      EXPECT_EQ(r.value, c.size);
      r = e.fn(c.raw.data(), c.raw.size(), c.size - 1, over.buf);
      EXPECT_EQ(r.status, deflate::kOverLimit);
      EXPECT_EQ(over.buf.len, c.appended_over);
    }
  }
}

TEST(Inflate, ZlibWrapperHeadersAndTrailer) {
  Bytes abc = zlib_encode(B({'a', 'b', 'c'}), 6, 15, 8, Z_DEFAULT_STRATEGY);
  Bytes trailing = abc;
  trailing.push_back(0);
  Bytes bad_adler = abc;
  // The Adler-32 is stored big-endian, so this changes its lowest bit.
  bad_adler.back() ^= 1;
  // The two header bytes read as a big-endian number must be a multiple of 31: 0x789C is 31 * 996,
  // while 0x789D leaves 1. 0x78BB and 0x8898 are multiples, so those cases fail for the dictionary
  // bit and the window size instead. In the last case the non-final block is followed by bytes
  // reserved for the trailer; kInputEnds shows they are not decoded as data.
  const WrapCase cases[] = {
      {"good", abc, 0},
      {"extra byte after the stream", trailing, deflate::kChecksum},
      {"wrong Adler-32", bad_adler, deflate::kChecksum},
      {"FCHECK fails", B({0x78, 0x9D, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}), deflate::kBadHeader},
      {"preset dictionary", B({0x78, 0xBB, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}), deflate::kBadHeader},
      {"method 9", B({0x79, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}), deflate::kBadHeader},
      {"window above 32K", B({0x88, 0x98, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}), deflate::kBadHeader},
      {"5 bytes", B({0x78, 0x9C, 0x03, 0x00, 0x00}), deflate::kInputEnds},
      {"data runs into the trailer", B({0x78, 0x9C, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01}), deflate::kInputEnds},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Out out;
    deflate::Result r = deflate::zlib_decompress(c.in.data(), c.in.size(), out.buf);
    EXPECT_EQ(r.status, c.status);
    Out lim;
    // The limit of 100 is far above the three bytes of output, so both entry points must give the
    // same status.
    EXPECT_EQ(deflate::zlib_decompress_limited(c.in.data(), c.in.size(), 100, lim.buf).status, c.status);
  }
  Out out;
  deflate::Result r = deflate::zlib_decompress(abc.data(), abc.size(), out.buf);
  EXPECT_EQ(r.value, 3u);
  EXPECT_EQ(out.bytes(), B({'a', 'b', 'c'}));
  Out small;
  EXPECT_EQ(deflate::zlib_decompress_limited(abc.data(), abc.size(), 2, small.buf).status, deflate::kOverLimit);
  Out fits;
  EXPECT_EQ(deflate::zlib_decompress_limited(abc.data(), abc.size(), 3, fits.buf).status, 0u);
}

namespace {
// Builds a member from a 10-byte header, the optional fields, raw DEFLATE data and a trailer
// holding CRC-32 and length, both little-endian. The caller must supply optional fields that match
// the flags, in the order gzip lays down; nothing here checks them.
Bytes gzip_member(const Bytes& data, uint8_t flags, const Bytes& extra_fields) {
  Bytes raw = zlib_encode(data, 6, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes g = B({0x1F, 0x8B, 0x08, flags, 1, 2, 3, 4, 0, 3});
  g.insert(g.end(), extra_fields.begin(), extra_fields.end());
  g.insert(g.end(), raw.begin(), raw.end());
  uint32_t crc = deflate::crc32(data.data(), data.size());
  uint32_t size = uint32_t(data.size());
  for (int i = 0; i < 4; ++i) g.push_back(uint8_t(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) g.push_back(uint8_t(size >> (8 * i)));
  return g;
}
}  // namespace

TEST(Inflate, GzipHeaderFieldsTrailerAndLimit) {
  Bytes data = text_like(2000, 12);
  Bytes plain = gzip_member(data, 0, {});
  Bytes named = gzip_member(data, 0x08, B({'l', 'e', 'v', 'e', 'l', '.', 'd', 'a', 't', 0}));
  // 0x1F sets all five defined flags. The fields are an extra field of length 3 ("xyz"), the name
  // "n", the comment "c" and two bytes in the place of the header CRC. Those two are not computed
  // from the header, yet the member is expected to decode.
  Bytes all = gzip_member(data, 0x1F, B({3, 0, 'x', 'y', 'z', 'n', 0, 'c', 0, 0xAB, 0xCD}));
  Bytes reserved = gzip_member(data, 0x20, {});
  Bytes bad_size = plain;
  // The last byte is the top byte of the little-endian length, so the stored size is off by 2^24.
  // Eight bytes from the end is the lowest byte of the CRC.
  bad_size[bad_size.size() - 1] ^= 1;
  Bytes bad_crc = plain;
  bad_crc[bad_crc.size() - 8] ^= 1;
  Bytes second_member = plain;
  Bytes other = gzip_member(text_like(100, 13), 0, {});
  second_member.insert(second_member.end(), other.begin(), other.end());
  // These 18 bytes are the 10-byte header plus 8 more, the least a member needs besides its data,
  // so the size alone does not rule them out. The name has no terminating zero, and the search for
  // it must stop at the end.
  Bytes name_past_end = B({0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
  const WrapCase cases[] = {
      {"plain", plain, 0},
      {"FNAME", named, 0},
      {"every flag", all, 0},
      {"reserved flag", reserved, deflate::kBadHeader},
      {"ISIZE changed", bad_size, deflate::kChecksum},
      {"CRC changed", bad_crc, deflate::kChecksum},
      {"two members", second_member, deflate::kChecksum},
      {"name runs past the end", name_past_end, deflate::kInputEnds},
      {"17 bytes", Bytes(plain.begin(), plain.begin() + 17), deflate::kInputEnds},
      {"wrong magic", B({0x1F, 0x8C, 8, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}), deflate::kBadHeader},
      {"method 7", B({0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}), deflate::kBadHeader},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Out out;
    deflate::Result r = deflate::gzip_decompress_limited(c.in.data(), c.in.size(), 0, out.buf);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(out.bytes(), data);
    }
  }
  Out over;
  EXPECT_EQ(deflate::gzip_decompress_limited(plain.data(), plain.size(), 1999, over.buf).status,
            deflate::kOverLimit);
  Out exact;
  EXPECT_EQ(deflate::gzip_decompress_limited(plain.data(), plain.size(), 2000, exact.buf).status, 0u);
}

// Needs a gzip program that the shell can find. The options cover headers with and without a
// stored file name.
TEST(Inflate, FilesFromTheGzipToolDecode) {
  const std::string dir = testing::TempDir();
  const Bytes inputs[] = {{}, text_like(100000, 21), chunk_like(65536, 22), random_bytes(3000, 23)};
  int n = 0;
  for (const Bytes& in : inputs) {
    for (const char* opts : {"-1", "-6 -n", "-9 -N"}) {
      std::string path = dir + "/deflate_gz_" + std::to_string(n++);
      // The temporary stream is closed at the end of this statement, so the data is on disk before
      // gzip starts.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), in.size());
      std::string cmd = std::string("gzip -f ") + opts + " " + path;
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      std::ifstream f(path + ".gz", std::ios::binary);
      Bytes gz((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // gzip has replaced the plain file with the .gz one, so a single file is left to delete.
      std::remove((path + ".gz").c_str());
      Out out;
      deflate::Result r = deflate::gzip_decompress_limited(gz.data(), gz.size(), deflate::kStorageLimit, out.buf);
      ASSERT_EQ(r.status, 0u) << opts;
      ASSERT_TRUE(out.bytes() == in) << opts;
    }
  }
}

TEST(Inflate, TruncatedStreamsNeverSucceed) {
  Bytes z = zlib_encode(mixed(50000, 31), 6, 15, 8, Z_DEFAULT_STRATEGY);
  // The step grows with the position: the first cuts are one byte apart, while near 1600 they are
  // 101 apart. The cut stays below the full size, so success is wrong at each of them.
  for (size_t cut = 0; cut < z.size(); cut += 1 + cut / 16) {
    Out out;
    deflate::Result r = deflate::zlib_decompress(z.data(), cut, out.buf);
    EXPECT_NE(r.status, 0u) << cut;
  }
}

TEST(Checksums, KnownValues) {
  const std::string s = "123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // This is the usual check value of CRC-32 for the digits 1 to 9. Empty input must give the
  // starting values, 0 for CRC-32 and 1 for Adler-32.
  EXPECT_EQ(deflate::crc32(p, 9), 0xCBF43926u);
  EXPECT_EQ(deflate::crc32(p, 0), 0u);
  EXPECT_EQ(deflate::adler32(p, 9), 0x091E01DEu);
  EXPECT_EQ(deflate::adler32(p, 0), 1u);
  // Long inputs against zlib, split at odd points to test continuation.
  Bytes big = random_bytes(100003, 41);
  big.insert(big.end(), 70000, 0xFF);  // sums that need the modulo often
  // 5552 is the longest run whose Adler sums fit in 32 bits before the modulo, so the first part
  // goes one byte beyond it. The finished checksum of that part is the start value for the rest.
  uint32_t ad = deflate::adler32_more(deflate::adler32(big.data(), 5553), big.data() + 5553, big.size() - 5553);
  EXPECT_EQ(ad, uint32_t(zlib_oracle::adler32(1, big.data(), uInt(big.size()))));
  auto table = deflate::crc_table();
  EXPECT_EQ(table[1], 0x77073096u);
  uint32_t crc = deflate::crc32_more(table, deflate::crc32_more(table, 0, big.data(), 777), big.data() + 777,
                                     big.size() - 777);
  EXPECT_EQ(crc, uint32_t(zlib_oracle::crc32(0, big.data(), uInt(big.size()))));
}

TEST(Checksums, Adler32AgreesWithZlibAtEveryLengthAndStart) {
  // Lengths around every step and run size, all-0xFF runs (the largest
  // sums) and running start values. Where the processor has AVX2 its steps
  // are checked against the SSE2 ones too.
  Bytes noise = random_bytes(40000, 51), ones(40000, 0xFF);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
  for (size_t n : {5535u, 5536u, 5552u, 5553u, 11072u, 11105u, 39990u}) lengths.push_back(n);
  for (const Bytes* src : {&noise, &ones}) {
    for (size_t n : lengths) {
      // An offset of 3 gives the vector code an unaligned start. The longest read ends at 39993,
      // inside the 40000-byte buffers.
      for (size_t at : {size_t(0), size_t(3)}) {
        const uint8_t* p = src->data() + at;
        // 1 is the normal start value. In 0xFFF0FFF0 both halves are 65520, the largest remainder
        // modulo 65521, which leaves the least headroom before overflow.
        for (uint32_t start : {1u, 0xFFF0FFF0u}) {
          // The unqualified adler32 is zlib's, found through the using directives; the one under
          // test is named with its namespace.
          ASSERT_EQ(deflate::adler32_more(start, p, n), uint32_t(adler32(start, p, uInt(n)))) << n << " at " << at;
        }
      }
    }
  }
  if (accel::accel_adler()) {
    for (const Bytes* src : {&noise, &ones}) {
      // One step covers 32 bytes, so 173 steps are 5536 bytes, still within the 5552 that can be
      // summed without a modulo.
      for (size_t steps : {1u, 2u, 7u, 173u}) {
        uint64_t a = 65520, b = 65520;
        accel::adler32_avx2_steps(a, b, src->data() + 1, steps);
        uint32_t want = uint32_t(adler32(0xFFF0FFF0u, src->data() + 1, uInt(steps * 32)));
        // The sums are reduced here before being packed, with b in the upper half, so the
        // comparison does not depend on the step function returning reduced values.
        EXPECT_EQ(uint32_t(((b % 65521) << 16) | (a % 65521)), want) << steps;
      }
    }
  }
}
