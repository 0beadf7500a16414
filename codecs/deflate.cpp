// DEFLATE decoding and encoding with zlib and gzip framing.
//
// Decoding: inflate_limited runs a table-driven engine. A 64-bit bit buffer
// is refilled eight bytes at a time while the input lasts and with zero
// bytes past its end; the bits consumed beyond the input are what the
// "input ends early" status reports, tested at the same points as the
// bit-serial steps (inflate_stored / inflate_codes / inflate_dynamic), which
// are kept as the plain reference decoder. Huffman codes decode with one
// lookup in a primary table of the first kLitBits / kDistBits bits, plus one
// in a sub-table for longer codes; an entry carries the bits it consumes
// (with a base's extra bits), and an unassigned code costs 15 bits, as in
// the bit-serial decoder, so both agree on every status. The fixed code's
// tables are built once per process; a call allocates tables only when it
// meets a dynamic block. Output is written straight into the caller's
// buffer. A fast loop runs while eight input bytes are left to load and the
// output has room: it needs none of the end or limit tests, decodes up to
// three literals per refill and copies back-references 16 or 32 bytes at a
// time; the symbols it cannot take are decoded one at a time with every
// test.
//
// Encoding: a deterministic LZ77 pass over hash chains (the nearest of the
// longest matches among at most `max_chain` candidates, with one step of
// lazy matching at levels 5 and up) feeds blocks of at most 16382 tokens;
// each block is costed exactly in bits as stored, fixed-code and
// dynamic-code, and the cheapest is written. That procedure fixes the
// output; the shortcuts taken here (a match search that starts from the
// length it must beat, costs summed from symbol frequencies, one output
// reservation per block, work arrays kept in a reusable Encoder) never
// change a byte of it.
#include "codecs/deflate.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "codecs/accel.h"
#include "codecs/common.h"
#include "codecs/cpu.h"

namespace deflate {

namespace {

constexpr uint32_t kMaxBits = 15;
constexpr uint32_t kLitSymbols = 288;
constexpr uint32_t kDistSymbols = 30;
constexpr uint32_t kMaxLitCodes = 286;
constexpr uint32_t kMaxDistCodes = 30;
constexpr uint32_t kEndOfBlock = 256;
constexpr uint32_t kLensRoom = 320;
constexpr uint8_t kClenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint32_t kAdlerMod = 65521;
constexpr uint32_t kAdlerRun = 5536;  // 5552, the most that cannot overflow, rounded down to 32
constexpr uint32_t kCrcPoly = 0xEDB88320u;

inline uint32_t load_be32(const uint8_t* p) { return __builtin_bswap32(common::ld32le(p, 0)); }

inline uint64_t lanes_sum(__m128i v) {
  uint32_t lane[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), v);
  return uint64_t(lane[0]) + lane[1] + lane[2] + lane[3];
}

}  // namespace

// ---- shared tables ----------------------------------------------------------

Codes codes_new() {
  Codes c{};
  uint32_t base = 3;
  for (uint32_t i = 0; i < 28; ++i) {
    uint32_t extra = i < 8 ? 0 : (i - 4) / 4;
    c.length_base[i] = uint16_t(base);
    c.length_extra[i] = uint8_t(extra);
    base += 1u << extra;
  }
  c.length_base[28] = 258;
  c.length_extra[28] = 0;
  uint32_t dist = 1;
  for (uint32_t i = 0; i < 30; ++i) {
    uint32_t extra = i < 4 ? 0 : (i - 2) / 2;
    c.dist_base[i] = uint16_t(dist);
    c.dist_extra[i] = uint8_t(extra);
    dist += 1u << extra;
  }
  uint32_t code = 0;
  for (uint32_t len = 3; len <= 258; ++len) {
    while (code < 28 && c.length_base[code + 1] <= len) ++code;
    c.length_code[len] = uint8_t(code);
  }
  // Distances above 256 share a code within each run of 128 (from 257 on,
  // every code spans a multiple of 128), so (d - 1) >> 7 picks it.
  code = 0;
  for (uint32_t d = 1; d <= 256; ++d) {
    while (code < 29 && c.dist_base[code + 1] <= d) ++code;
    c.dist_code[d - 1] = uint8_t(code);
  }
  for (uint32_t k = 2; k < 256; ++k) {
    uint32_t d = (k << 7) + 1;
    while (code < 29 && c.dist_base[code + 1] <= d) ++code;
    c.dist_code[256 + k] = uint8_t(code);
  }
  c.dist_code[256] = c.dist_code[257] = 0;  // never read: d - 1 >= 256 gives k >= 2
  return c;
}

const Codes& codes_shared() {
  static const Codes codes = codes_new();
  return codes;
}

uint32_t dist_code(const Codes& codes, uint32_t distance) {
  uint32_t d = distance - 1;
  return d < 256 ? codes.dist_code[d] : codes.dist_code[256 + (d >> 7)];
}

void fixed_lit_lengths(uint8_t* lengths) {
  for (uint32_t i = 0; i < kLitSymbols; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
}

// ---- checksums ------------------------------------------------------------

namespace {
// Sixteen bytes a step: a gains their sum, b gains 16 * a (as it was before
// them) plus the bytes weighted 16 down to 1; sums are not reduced.
void adler32_sse2_steps(uint64_t& a, uint64_t& b, const uint8_t* p, uint64_t steps) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i sum = zero, sum_before = zero, weighted = zero;
  for (uint64_t i = 0; i < steps; ++i, p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    sum_before = _mm_add_epi32(sum_before, sum);
    sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_lo));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_hi));
  }
  b += 16 * steps * a + 16 * lanes_sum(sum_before) + lanes_sum(weighted);
  a += lanes_sum(sum);
}
}  // namespace

// Runs stay short enough (kAdlerRun) for the vector lanes and the sums not
// to overflow before the modulo. Processors with AVX2 take accel's 32-byte
// steps, the others sixteen-byte SSE2 steps.
uint32_t adler32_more(uint32_t adler, const uint8_t* p, uint64_t n) {
  static const bool avx2 = accel::accel_adler();
  const uint64_t step = avx2 ? 32 : 16;
  uint64_t a = adler & 0xFFFF, b = adler >> 16;
  while (n > 0) {
    uint64_t run = n < kAdlerRun ? n : kAdlerRun;
    n -= run;
    uint64_t steps = run / step;
    if (steps > 0) {
      if (avx2)
        accel::adler32_avx2_steps(a, b, p, steps);
      else
        adler32_sse2_steps(a, b, p, steps);
      p += steps * step;
      run -= steps * step;
    }
    while (run-- > 0) {
      a += *p++;
      b += a;
    }
    a %= kAdlerMod;
    b %= kAdlerMod;
  }
  return uint32_t((b << 16) | a);
}

uint32_t adler32(const uint8_t* p, uint64_t n) { return adler32_more(1, p, n); }

std::array<uint32_t, 256> crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrcPoly : c >> 1;
    t[i] = c;
  }
  return t;
}

uint32_t crc32_more(const std::array<uint32_t, 256>& table, uint32_t crc, const uint8_t* p, uint64_t n) {
  uint32_t c = ~crc;
  for (uint64_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t crc32(const uint8_t* p, uint64_t n) { return common::crc32_of(p, n); }

// ---- code-length sequences --------------------------------------------------

namespace {
// Code-length symbols 16 (repeat the previous length), 17 and 18 (zeros):
// extra bits and the smallest repeat.
struct Repeat {
  uint32_t bits;
  uint32_t base;
};
constexpr Repeat kRepeats[3] = {{2, 3}, {3, 3}, {7, 11}};

// Applies code-length symbol sym (with its extra bits) at lens[filled];
// false when it repeats nothing at the first position or runs past total.
inline bool put_lengths(uint8_t* lens, uint32_t& filled, uint32_t total, uint32_t sym, uint32_t extra) {
  if (sym < 16) {
    lens[filled++] = uint8_t(sym);
    return true;
  }
  if (sym == 16 && filled == 0) return false;
  uint8_t value = sym == 16 ? lens[filled - 1] : 0;
  uint32_t repeat = kRepeats[sym - 16].base + extra;
  if (filled + repeat > total) return false;
  std::memset(lens + filled, value, repeat);
  filled += repeat;
  return true;
}
}  // namespace

// ---- bit-serial decoding steps ------------------------------------------------

bool huff_build(Huffman& h, const uint8_t* lengths, uint32_t n) {
  for (auto& c : h.count) c = 0;
  for (uint32_t i = 0; i < n; ++i) h.count[lengths[i]]++;
  if (h.count[0] == n) return true;
  int32_t left = 1;
  for (uint32_t len = 1; len <= kMaxBits; ++len) {
    left = left * 2 - h.count[len];
    if (left < 0) return false;
  }
  uint16_t offs[kMaxBits + 1];
  offs[1] = 0;
  for (uint32_t len = 1; len < kMaxBits; ++len) offs[len + 1] = uint16_t(offs[len] + h.count[len]);
  for (uint32_t i = 0; i < n; ++i)
    if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = uint16_t(i);
  return true;
}

Inflater inflater_new(const uint8_t* in, uint64_t len, uint64_t limit, textbuf::Buf& out) {
  return Inflater{in, len, 0, 0, 0, &out, 0, out.len, limit, 0};
}

uint32_t get_bit(Inflater& s) {
  if (s.bitcnt == 0) {
    if (s.pos >= s.input_len) {
      s.ended = 1;
      return 0;
    }
    s.bitbuf = s.input[s.pos++];
    s.bitcnt = 8;
  }
  uint32_t bit = uint32_t(s.bitbuf & 1);
  s.bitbuf >>= 1;
  s.bitcnt--;
  return bit;
}

uint32_t get_bits(Inflater& s, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= get_bit(s) << i;
  return v;
}

int32_t huff_decode(Inflater& s, const Huffman& h) {
  int32_t code = 0, first = 0, index = 0;
  for (uint32_t len = 1; len <= kMaxBits; ++len) {
    code |= int32_t(get_bit(s));
    int32_t count = h.count[len];
    if (code - first < count) return h.symbol[index + code - first];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return -1;
}

bool out_push(Inflater& s, uint8_t byte) {
  textbuf::Buf& b = *s.out;
  if (s.limit != 0 && b.len - s.out_start >= s.limit) {
    s.limit_hit = 1;
    return false;
  }
  if (b.len == b.cap && !textbuf::buf_reserve(b, b.len + 1)) return false;
  b.data[b.len++] = byte;
  return true;
}

textbuf::Buf* out_buf(const Inflater& s) { return s.out; }
uint64_t out_len(const Inflater& s) { return s.out->len; }

Step inflate_stored(Inflater& s) {
  s.bitbuf = 0;
  s.bitcnt = 0;
  if (s.input_len - s.pos < 4) return {kInputEnds, 0};
  uint32_t len = s.input[s.pos] | (uint32_t(s.input[s.pos + 1]) << 8);
  uint32_t nlen = s.input[s.pos + 2] | (uint32_t(s.input[s.pos + 3]) << 8);
  s.pos += 4;
  if (len != (~nlen & 0xFFFF)) return {kBadData, 0};
  if (s.input_len - s.pos < len) return {kInputEnds, 0};
  textbuf::Buf& b = *s.out;
  if (s.limit != 0 && (b.len - s.out_start) + len > s.limit) return {kOverLimit, 0};
  if (!textbuf::buf_reserve(b, b.len + len)) return {kNoMemory, 0};
  if (len > 0) std::memcpy(b.data + b.len, s.input + s.pos, len);
  b.len += len;
  s.pos += len;
  return {kOk, 1};
}

Step inflate_codes(Inflater& s, const Huffman& lit, const Huffman& dist, const Codes& codes) {
  for (;;) {
    int32_t sym = huff_decode(s, lit);
    if (s.ended) return {kInputEnds, 0};
    if (sym < 0) return {kBadData, 0};
    if (sym < 256) {
      if (!out_push(s, uint8_t(sym))) return {s.limit_hit ? kOverLimit : kNoMemory, 0};
      continue;
    }
    if (sym == int32_t(kEndOfBlock)) return {kOk, 1};
    if (sym > 285) return {kBadData, 0};
    uint32_t li = uint32_t(sym) - 257;
    uint64_t length = codes.length_base[li] + get_bits(s, codes.length_extra[li]);
    int32_t dsym = huff_decode(s, dist);
    if (s.ended) return {kInputEnds, 0};
    if (dsym < 0 || dsym >= 30) return {kBadData, 0};
    uint64_t distance = codes.dist_base[dsym] + get_bits(s, codes.dist_extra[dsym]);
    if (s.ended) return {kInputEnds, 0};
    textbuf::Buf& b = *s.out;
    if (distance > b.len - s.out_start) return {kBadData, 0};
    if (s.limit != 0 && (b.len - s.out_start) + length > s.limit) return {kOverLimit, 0};
    if (!textbuf::buf_reserve(b, b.len + length)) return {kNoMemory, 0};
    for (uint64_t i = 0; i < length; ++i) {
      b.data[b.len] = b.data[b.len - distance];
      b.len++;
    }
  }
}

Step inflate_dynamic(Inflater& s, Huffman& lit, Huffman& dist, uint8_t* lens) {
  uint32_t nlit = get_bits(s, 5) + 257;
  uint32_t ndist = get_bits(s, 5) + 1;
  uint32_t nclen = get_bits(s, 4) + 4;
  if (s.ended) return {kInputEnds, 0};
  if (nlit > kMaxLitCodes || ndist > kMaxDistCodes) return {kBadData, 0};
  uint8_t clens[19] = {};
  for (uint32_t i = 0; i < nclen; ++i) clens[kClenOrder[i]] = uint8_t(get_bits(s, 3));
  if (s.ended) return {kInputEnds, 0};
  Huffman clh;
  if (!huff_build(clh, clens, 19)) return {kBadData, 0};
  uint32_t total = nlit + ndist, filled = 0;
  while (filled < total) {
    int32_t sym = huff_decode(s, clh);
    if (s.ended) return {kInputEnds, 0};
    if (sym < 0) return {kBadData, 0};
    uint32_t extra = sym < 16 ? 0 : get_bits(s, kRepeats[sym - 16].bits);
    if (!put_lengths(lens, filled, total, uint32_t(sym), extra)) return {kBadData, 0};
  }
  if (lens[kEndOfBlock] == 0) return {kBadData, 0};
  if (!huff_build(lit, lens, nlit) || !huff_build(dist, lens + nlit, ndist)) return {kBadData, 0};
  return {kOk, 1};
}

Result inflate_serial(const uint8_t* in, uint64_t len, uint64_t limit, textbuf::Buf& out) {
  Inflater s = inflater_new(in, len, limit, out);
  const Codes& codes = codes_shared();
  uint8_t lens[kLensRoom] = {};
  Huffman lit{}, dist{};
  for (;;) {
    uint32_t final_block = get_bit(s);
    uint32_t type = get_bits(s, 2);
    if (s.ended) return {kInputEnds, 0};
    Step st{kBadData, 0};
    if (type == 0) {
      st = inflate_stored(s);
    } else if (type == 1) {
      fixed_lit_lengths(lens);
      bool ok = huff_build(lit, lens, kLitSymbols);
      for (uint32_t i = 0; i < kDistSymbols; ++i) lens[i] = 5;
      ok = ok && huff_build(dist, lens, kDistSymbols);
      st = ok ? inflate_codes(s, lit, dist, codes) : Step{kBadData, 0};
    } else if (type == 2) {
      st = inflate_dynamic(s, lit, dist, lens);
      if (st.status == kOk) st = inflate_codes(s, lit, dist, codes);
    }
    if (st.status != kOk) return {st.status, 0};
    if (final_block) return {kOk, out.len - s.out_start};
  }
}

// ---- table-driven decoder ---------------------------------------------------

namespace {

// Table entry, 32 bits:
//   bits 0-5    bits the entry consumes: the code length, plus the extra
//               bits of a length or distance base (15 for a missing code)
//   bits 8-11   code length (where a base's extra bits start); for a link,
//               the sub-table's index bits
//   bits 12-13  kind of a special entry
//   bit 14      literal (value = the byte)
//   bit 15      special: end of block, link, missing code, bad symbol
//   bits 16-31  value: literal byte, length or distance base, or for a link
//               the sub-table's offset
// An entry that is neither literal nor special is a length or distance base.
constexpr uint32_t kLit = 1u << 14;
constexpr uint32_t kSpecial = 1u << 15;
enum Kind : uint32_t { kEnd = 0, kLink = 1, kNoCode = 2, kBadSymbol = 3 };
constexpr uint32_t special(Kind k) { return kSpecial | (uint32_t(k) << 12); }
inline uint32_t e_used(uint32_t e) { return e & 63; }
inline uint32_t e_codelen(uint32_t e) { return (e >> 8) & 15; }
inline uint32_t e_kind(uint32_t e) { return (e >> 12) & 3; }
inline uint32_t e_value(uint32_t e) { return e >> 16; }

constexpr uint32_t kLitBits = 10;
constexpr uint32_t kDistBits = 8;
constexpr uint32_t kClenBits = 7;
// Primary table plus, at most, one 32-entry sub-table per symbol.
constexpr uint32_t kLitTableSize = (1u << kLitBits) + kLitSymbols * (1u << (kMaxBits - kLitBits));
constexpr uint32_t kDistTableSize = (1u << kDistBits) + 32 * (1u << (kMaxBits - kDistBits));
constexpr uint32_t kNoCodeBits = 15;  // an unassigned code is known after 15 bits
constexpr uint32_t kNoCodeEntry = special(kNoCode) | kNoCodeBits;

// Entries without their code length, per symbol of each alphabet.
struct Templates {
  uint32_t lit[kLitSymbols];
  uint32_t dist[32];
  uint32_t clen[19];
};
constexpr Templates make_templates() {
  Templates t{};
  for (uint32_t s = 0; s < 256; ++s) t.lit[s] = kLit | (s << 16);
  t.lit[kEndOfBlock] = special(kEnd);
  uint32_t base = 3;
  for (uint32_t i = 0; i < 29; ++i) {
    uint32_t extra = i < 8 || i == 28 ? 0 : (i - 4) / 4;
    t.lit[257 + i] = ((i == 28 ? 258 : base) << 16) | extra;
    base += 1u << extra;
  }
  t.lit[286] = t.lit[287] = special(kBadSymbol);
  uint32_t dist = 1;
  for (uint32_t i = 0; i < 30; ++i) {
    uint32_t extra = i < 4 ? 0 : (i - 2) / 2;
    t.dist[i] = (dist << 16) | extra;
    dist += 1u << extra;
  }
  t.dist[30] = t.dist[31] = special(kBadSymbol);
  for (uint32_t s = 0; s < 19; ++s) t.clen[s] = kLit | (s << 16);
  return t;
}
constexpr Templates kTemplates = make_templates();

// Bit source over in[0, len): eight bytes per refill while they last, zero
// bytes after the end, counted in `over` so that bits consumed past the
// input can be told. Bits above `cnt` in `buf` are either input bits not yet
// counted (loaded again, to the same place, by a later refill) or zero.
struct Bits {
  const uint8_t* in;
  uint64_t len;
  uint64_t pos;
  uint64_t buf;
  uint32_t cnt;
  uint64_t over;
};

inline void refill_slow(Bits& b) {
  while (b.cnt <= 56) {
    if (b.pos < b.len)
      b.buf |= uint64_t(b.in[b.pos++]) << b.cnt;
    else
      b.over++;
    b.cnt += 8;
  }
}

// Leaves at least 56 bits in the buffer: one length/distance pair at most.
inline void refill(Bits& b) {
  if (b.len - b.pos >= 8) {
    b.buf |= common::ld64le(b.in + b.pos, 0) << b.cnt;
    b.pos += (63 - b.cnt) >> 3;
    b.cnt |= 56;
  } else {
    refill_slow(b);
  }
}
inline uint32_t peek(const Bits& b, uint32_t n) { return uint32_t(b.buf & ((uint64_t(1) << n) - 1)); }
inline void drop(Bits& b, uint32_t n) {
  b.buf >>= n;
  b.cnt -= n;
}
inline uint32_t take(Bits& b, uint32_t n) {
  uint32_t v = peek(b, n);
  drop(b, n);
  return v;
}
// True once a consumed bit lay beyond the input.
inline bool ended(const Bits& b) { return b.over * 8 > b.cnt; }
// Same, cheap while the input lasts.
inline bool past_end(const Bits& b) { return b.over != 0 && ended(b); }

// table[n, 2n) = table[0, n) for n a power of two, in 32- or 16-byte steps
// (a call to memcpy costs more than these small copies; they are most of
// the cost of a small block's tables).
__attribute__((target("avx2"))) void double_table_avx2(uint32_t* table, uint32_t n) {
  for (uint32_t i = 0; i < n; i += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(table + n + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i)));
}
inline void double_table(uint32_t* table, uint32_t n, bool avx2) {
  if (n >= 8 && avx2) {
    double_table_avx2(table, n);
  } else if (n >= 4) {
    for (uint32_t i = 0; i < n; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(table + n + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + i)));
  } else {
    for (uint32_t i = 0; i < n; ++i) table[n + i] = table[i];
  }
}

// Fills a decoding table with `bits` primary bits from n code lengths and
// the alphabet's entry templates. False when the code is over-subscribed.
//
// Codes are placed in canonical order (by length, then symbol) while their
// bit-reversed form is counted up; the primary table grows by doubling, so
// that a code of length l fills its 2^(bits - l) slots through the copies.
// Codes longer than the primary bits go to sub-tables, one per primary
// prefix, sized to that prefix's longest code. Slots no code reaches hold
// the missing-code entry.
bool table_build(uint32_t* table, uint32_t bits, const uint8_t* lens, uint32_t n, const uint32_t* tmpl) {
  static const bool avx2 = accel::accel_avx2();
  // The symbols with a code, found sixteen lengths at a time (most are
  // zero in a small block's code), and the count of each length.
  uint32_t count[kMaxBits + 1] = {};
  uint16_t coded[kLitSymbols];
  uint32_t n_coded = 0;
  uint32_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lens + i));
    uint32_t m = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFF;
    for (; m != 0; m &= m - 1) {
      uint32_t s = i + uint32_t(__builtin_ctz(m));
      coded[n_coded++] = uint16_t(s);
      count[lens[s]]++;
    }
  }
  for (; i < n; ++i) {
    if (lens[i] != 0) {
      coded[n_coded++] = uint16_t(i);
      count[lens[i]]++;
    }
  }
  uint32_t longest = 0;
  for (uint32_t len = 1; len <= kMaxBits; ++len)
    if (count[len] != 0) longest = len;
  int32_t left = 1;
  uint32_t offs[kMaxBits + 2];
  offs[1] = 0;
  for (uint32_t len = 1; len <= kMaxBits; ++len) {
    left = left * 2 - int32_t(count[len]);
    if (left < 0) return false;
    offs[len + 1] = offs[len] + count[len];
  }
  uint16_t sorted[kLitSymbols];
  for (uint32_t j = 0; j < n_coded; ++j) sorted[offs[lens[coded[j]]]++] = coded[j];
  // offs[len] now ends the symbols of length len.
  uint32_t code = 0;  // reversed canonical code of the next symbol
  uint32_t k = 0;     // index into sorted
  table[0] = table[1] = kNoCodeEntry;
  for (uint32_t len = 1; len <= bits; ++len) {
    for (; k < offs[len]; ++k) {
      table[code] = tmpl[sorted[k]] + len + (len << 8);
      uint32_t bit = 1u << (len - 1);
      while (code & bit) bit >>= 1;
      code = (code & (bit - 1)) | bit;
    }
    if (len < bits) double_table(table, 1u << len, avx2);
  }
  if (longest <= bits) return true;
  const uint32_t primary = 1u << bits;
  uint32_t used = primary;
  uint32_t prefix = UINT32_MAX, sub = 0;
  for (uint32_t len = bits + 1; len <= kMaxBits; ++len) {
    for (; k < offs[len]; ++k) {
      if ((code & (primary - 1)) != prefix) {
        // A new prefix: its codes are next in canonical order, the last one
        // the longest.
        prefix = code & (primary - 1);
        uint32_t last = len, c = code, j = k, l = len;
        while (j < offs[kMaxBits]) {
          while (j >= offs[l]) {
            ++l;
          }
          if ((c & (primary - 1)) != prefix) break;
          last = l;
          uint32_t bit = 1u << (l - 1);
          while (c & bit) bit >>= 1;
          c = (c & (bit - 1)) | bit;
          ++j;
        }
        uint32_t sbits = last - bits;
        sub = used;
        table[prefix] = special(kLink) | (sbits << 8) | (sub << 16);
        for (uint32_t i = 0; i < (1u << sbits); ++i) table[sub + i] = kNoCodeEntry;
        used += 1u << sbits;
      }
      uint32_t sbits = e_codelen(table[prefix]);
      uint32_t e = tmpl[sorted[k]] + len + (len << 8);
      for (uint32_t i = code >> bits; i < (1u << sbits); i += 1u << (len - bits)) table[sub + i] = e;
      uint32_t bit = 1u << (len - 1);
      while (code & bit) bit >>= 1;
      code = (code & (bit - 1)) | bit;
    }
  }
  return true;
}

template <uint32_t kBits>
inline uint32_t lookup(const uint32_t* table, uint64_t buf) {
  uint32_t e = table[buf & ((1u << kBits) - 1)];
  if ((e & (kSpecial | (3u << 12))) == special(kLink)) [[unlikely]]
    e = table[e_value(e) + ((buf >> kBits) & ((1u << e_codelen(e)) - 1))];
  return e;
}

// Consumes a special entry's code and gives the status it ends the block
// with: a missing code costs 15 bits, as in the bit-serial decoder, and bits
// consumed past the input win over a missing code or a bad symbol.
inline uint32_t special_status(Bits& b, uint32_t e) {
  drop(b, e_used(e));
  if (ended(b)) return kInputEnds;
  return e_kind(e) == kEnd ? kOk : kBadData;
}

// The output side of one decoding call: a cached view of the caller's buffer.
struct Sink {
  textbuf::Buf* buf;
  uint64_t start;  // buffer length when the call began
  uint64_t end;    // length the limit allows (start + limit, or no bound)
};

// Grows the buffer to hold `need` bytes by the buffer's own rule.
inline bool make_room(Sink& o, uint64_t len, uint64_t need) {
  o.buf->len = len;
  return need <= o.buf->cap || textbuf::buf_reserve(*o.buf, need);
}

// Decoding tables of one code pair.
struct Tables {
  uint32_t lit[kLitTableSize];
  uint32_t dist[kDistTableSize];
};

// The fixed code's tables, built on first use by whichever thread gets
// there first and read-only after that.
const Tables& fixed_tables() {
  static const Tables* const tables = [] {
    static Tables t;
    uint8_t lens[kLitSymbols];
    fixed_lit_lengths(lens);
    table_build(t.lit, kLitBits, lens, kLitSymbols, kTemplates.lit);
    for (uint32_t i = 0; i < kDistSymbols; ++i) lens[i] = 5;
    table_build(t.dist, kDistBits, lens, kDistSymbols, kTemplates.dist);
    return &t;
  }();
  return *tables;
}

struct Decoder {
  Bits bits;
  Sink sink;
  Tables* dynamic;  // allocated at the first dynamic block, null before
};

uint32_t read_dynamic_header(Decoder& d) {
  Bits& b = d.bits;
  refill(b);
  uint32_t nlit = take(b, 5) + 257;
  uint32_t ndist = take(b, 5) + 1;
  uint32_t nclen = take(b, 4) + 4;
  if (ended(b)) return kInputEnds;
  if (nlit > kMaxLitCodes || ndist > kMaxDistCodes) return kBadData;
  uint8_t clens[19] = {};
  for (uint32_t i = 0; i < nclen; ++i) {
    if (b.cnt < 3) refill(b);
    clens[kClenOrder[i]] = uint8_t(take(b, 3));
  }
  if (ended(b)) return kInputEnds;
  uint32_t ctable[1u << kClenBits];
  if (!table_build(ctable, kClenBits, clens, 19, kTemplates.clen)) return kBadData;
  uint8_t lens[kLensRoom];
  uint32_t total = nlit + ndist, filled = 0;
  while (filled < total) {
    // One symbol (at most 15 bits when missing) and its extra bits (7).
    if (b.cnt < kNoCodeBits + 7) refill(b);
    uint32_t e = ctable[peek(b, kClenBits)];
    drop(b, e_used(e));
    if (past_end(b)) return kInputEnds;
    if (e & kSpecial) return kBadData;
    uint32_t sym = e_value(e);
    if (sym < 16) {
      lens[filled++] = uint8_t(sym);
      continue;
    }
    uint32_t extra = take(b, kRepeats[sym - 16].bits);
    if (!put_lengths(lens, filled, total, sym, extra)) return kBadData;
  }
  if (lens[kEndOfBlock] == 0) return kBadData;
  if (d.dynamic == nullptr) {
    // Large; kept off the caller's stack.
    d.dynamic = static_cast<Tables*>(std::malloc(sizeof(Tables)));
    if (d.dynamic == nullptr) return kNoMemory;
  }
  Tables& t = *d.dynamic;
  if (!table_build(t.lit, kLitBits, lens, nlit, kTemplates.lit) ||
      !table_build(t.dist, kDistBits, lens + nlit, ndist, kTemplates.dist))
    return kBadData;
  return kOk;
}

uint32_t copy_stored(Decoder& d) {
  Bits& b = d.bits;
  // Drop the rest of the current byte: continue at the first unread byte.
  uint64_t pos = b.pos + b.over - b.cnt / 8;
  b.buf = 0;
  b.cnt = 0;
  b.over = 0;
  if (b.len - pos < 4) {
    b.pos = pos;
    return kInputEnds;
  }
  uint32_t len = b.in[pos] | (uint32_t(b.in[pos + 1]) << 8);
  uint32_t nlen = b.in[pos + 2] | (uint32_t(b.in[pos + 3]) << 8);
  pos += 4;
  b.pos = pos;
  if (len != (~nlen & 0xFFFF)) return kBadData;
  if (b.len - pos < len) return kInputEnds;
  Sink& o = d.sink;
  uint64_t olen = o.buf->len;
  if (olen + len > o.end) return kOverLimit;
  if (!make_room(o, olen, olen + len)) return kNoMemory;
  if (len > 0) std::memcpy(o.buf->data + olen, b.in + pos, len);
  o.buf->len = olen + len;
  b.pos = pos + len;
  return kOk;
}

// Bytes a wide back-reference copy may write past its end.
constexpr uint64_t kCopySlack = 32;

inline void copy16(uint8_t* dst, const uint8_t* src) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
}
inline void copy8(uint8_t* dst, const uint8_t* src) {
  uint64_t v;
  std::memcpy(&v, src, 8);
  std::memcpy(dst, &v, 8);
}

// Copies a back-reference of `length` bytes from `distance` back, writing
// up to kCopySlack bytes past its end (the caller ensures the room). The
// first 32 bytes are written without a test, since most runs are shorter.
inline void copy_match_wide(uint8_t* dst, uint64_t distance, uint32_t length) {
  const uint8_t* src = dst - distance;
  uint8_t* const end = dst + length;
  if (distance >= 16) {
    copy16(dst, src);
    copy16(dst + 16, src + 16);
    dst += 32;
    src += 32;
    while (dst < end) {
      copy16(dst, src);
      copy16(dst + 16, src + 16);
      dst += 32;
      src += 32;
    }
  } else if (distance == 1) {
    const __m128i v = _mm_set1_epi8(char(*src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), v);
    for (dst += 32; dst < end; dst += 32) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), v);
    }
  } else {
    // Short distance: each eight-byte step repeats the bytes behind it, so
    // the copied pattern doubles until it is eight bytes long.
    while (dst - src < 8) {
      copy8(dst, src);
      dst += dst - src;
      if (dst >= end) return;
    }
    do {
      copy8(dst, src);
      copy8(dst + 8, src + 8);
      dst += 16;
      src += 16;
    } while (dst < end);
  }
}

// The same without writing past the end.
inline void copy_match_exact(uint8_t* dst, uint64_t distance, uint32_t length) {
  const uint8_t* src = dst - distance;
  if (distance == 1) {
    std::memset(dst, *src, length);
  } else {
    for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
  }
}

// Where the output may take bytes without a test of the limit or the room:
// below `end`, every literal and every back-reference (with the wide copy's
// slack) fits.
struct OutView {
  uint8_t* data;
  uint64_t len;
  uint64_t cap;
  uint64_t end;  // min(limit end, cap - kCopySlack)
};
inline uint64_t fast_end(const Sink& o, uint64_t cap) {
  return std::min(o.end, cap >= kCopySlack ? cap - kCopySlack : 0);
}

// The decoding loop while the input has eight bytes left to load and the
// output room: nothing it decodes can fail or read past the input, so it
// tests neither. It returns, with the symbol not consumed, at the first
// symbol that needs those tests (end of block, a bad code, a distance too
// far, a literal or a run that reaches the room's end) or when the input
// runs short; decode_block takes that symbol one step at a time.
__attribute__((always_inline)) inline void decode_fast(Bits& bits, OutView& out, uint64_t start, const Tables& t) {
  const uint8_t* in = bits.in + bits.pos;
  const uint8_t* const in_end = bits.in + bits.len - 8;
  uint64_t buf = bits.buf;
  uint32_t cnt = bits.cnt;
  // Output as pointers, and the distance table reached from the literal
  // table's base: fewer registers for the loop to keep.
  uint8_t* op = out.data + out.len;
  uint8_t* const op_end = out.data + out.end;  // may lie before op
  const uint8_t* const window = out.data + start;
  const uint32_t* const lit = t.lit;
  static_assert(offsetof(Tables, dist) == sizeof(uint32_t) * kLitTableSize);
  // Each round starts with at least 56 bits in the buffer and e, the
  // literal/length entry they begin with. A refill leaves all 64 bits of the
  // buffer input bits (those above the count loaded ahead, and loaded again
  // to the same place by the next refill), so an entry looked up after a
  // refill and at most 54 consumed bits is the one the bits give.
  auto refill_fast = [&] {
    buf |= common::ld64le(in, 0) << cnt;
    in += (63 - cnt) >> 3;
    cnt |= 56;
  };
  if (in > in_end) return;
  refill_fast();
  uint32_t e = lit[buf & ((1u << kLitBits) - 1)];
  for (;;) {
    if (e & kLit) {
      // Up to three literals per refill (56 bits hold three longest codes);
      // the room for all three is tested once. A primary-table literal
      // never needs a sub-table.
      if (op_end - op < 3) break;
      buf >>= e_used(e);
      cnt -= e_used(e);
      *op++ = uint8_t(e_value(e));
      e = lit[buf & ((1u << kLitBits) - 1)];
      if (e & kLit) {
        buf >>= e_used(e);
        cnt -= e_used(e);
        *op++ = uint8_t(e_value(e));
        e = lit[buf & ((1u << kLitBits) - 1)];
        if (e & kLit) {
          buf >>= e_used(e);
          cnt -= e_used(e);
          *op++ = uint8_t(e_value(e));
          e = lit[buf & ((1u << kLitBits) - 1)];
        }
      }
      if (in > in_end) break;
      refill_fast();
      continue;
    }
    if (e & kSpecial) {
      // A long code: its entry is in a sub-table.
      if (e_kind(e) != kLink) break;
      uint32_t sub = lit[e_value(e) + ((buf >> kLitBits) & ((1u << e_codelen(e)) - 1))];
      if (sub & kSpecial) break;
      if (sub & kLit) {
        if (op_end - op < 1) break;
        buf >>= e_used(sub);
        cnt -= e_used(sub);
        *op++ = uint8_t(e_value(sub));
        if (in > in_end) break;
        refill_fast();
        e = lit[buf & ((1u << kLitBits) - 1)];
        continue;
      }
      e = sub;
    }
    // A length with its extra bits, then a distance with its own: 48 bits
    // at most, all in the buffer.
    uint64_t rest = buf >> e_used(e);
    uint32_t length = e_value(e) + uint32_t((buf & ((uint64_t(1) << e_used(e)) - 1)) >> e_codelen(e));
    uint32_t de = lit[kLitTableSize + (rest & ((1u << kDistBits) - 1))];
    if (de & kSpecial) {
      if (e_kind(de) != kLink) break;
      de = lit[kLitTableSize + e_value(de) + ((rest >> kDistBits) & ((1u << e_codelen(de)) - 1))];
      if (de & kSpecial) break;
    }
    uint64_t distance = e_value(de) + ((rest & ((uint64_t(1) << e_used(de)) - 1)) >> e_codelen(de));
    if (distance > uint64_t(op - window) || int64_t(length) > op_end - op) break;
    buf = rest >> e_used(de);
    cnt -= e_used(e) + e_used(de);
    // At most 48 bits went since the refill, so the next entry's bits are
    // already in the buffer: its lookup need not wait for the next refill.
    e = lit[buf & ((1u << kLitBits) - 1)];
    copy_match_wide(op, distance, length);
    op += length;
    if (in > in_end) break;
    refill_fast();
  }
  // Back to the unread input: the buffer's whole bytes were loaded ahead.
  bits.pos = uint64_t(in - bits.in);
  bits.buf = buf;
  bits.cnt = cnt;
  out.len = uint64_t(op - out.data);
}

// The fast loop for any x86-64, and compiled for BMI2, whose shifts by a
// register and bit-field extracts shorten each symbol's path.
__attribute__((noinline)) void decode_fast_base(Bits& bits, OutView& out, uint64_t start, const Tables& t) {
  decode_fast(bits, out, start, t);
}
__attribute__((noinline, target("bmi2"))) void decode_fast_bmi2(Bits& bits, OutView& out, uint64_t start,
                                                                const Tables& t) {
  decode_fast(bits, out, start, t);
}
using FastLoop = void (*)(Bits&, OutView&, uint64_t, const Tables&);
FastLoop fast_loop() {
  static const FastLoop loop = cpu::has_bmi2() ? decode_fast_bmi2 : decode_fast_base;
  return loop;
}

// Decodes symbols with the given tables up to the end of the block: the
// fast loop while it can, and one symbol at a time with every test of the
// bit-serial steps, at the same points, where it cannot.
uint32_t decode_block(Decoder& d, const Tables& t) {
  // A local copy of the bit source: the byte stores below could alias it
  // otherwise, and it stays in registers.
  Bits b = d.bits;
  Sink& o = d.sink;
  OutView v{o.buf->data, o.buf->len, o.buf->cap, fast_end(o, o.buf->cap)};
  const FastLoop fast = fast_loop();
  uint32_t status = kOk;
  for (;;) {
    if (b.len - b.pos >= 8) fast(b, v, o.start, t);
    refill(b);
    uint32_t e = lookup<kLitBits>(t.lit, b.buf);
    if (e & kLit) {
      drop(b, e_used(e));
      if (past_end(b)) {
        status = kInputEnds;
        break;
      }
      if (v.len >= o.end) {
        status = kOverLimit;
        break;
      }
      if (v.len == v.cap) {
        if (!make_room(o, v.len, v.len + 1)) {
          status = kNoMemory;
          break;
        }
        v = OutView{o.buf->data, v.len, o.buf->cap, fast_end(o, o.buf->cap)};
      }
      v.data[v.len++] = uint8_t(e_value(e));
      continue;
    }
    if (e & kSpecial) {
      status = special_status(b, e);
      break;
    }
    // Bits past the input are reported once the length and the distance
    // are both read, as the bit-serial steps do.
    uint64_t saved = b.buf;
    drop(b, e_used(e));
    uint32_t length = e_value(e) + uint32_t((saved & ((uint64_t(1) << e_used(e)) - 1)) >> e_codelen(e));
    uint32_t de = lookup<kDistBits>(t.dist, b.buf);
    if (de & kSpecial) {
      status = special_status(b, de);
      break;
    }
    saved = b.buf;
    drop(b, e_used(de));
    if (past_end(b)) {
      status = kInputEnds;
      break;
    }
    uint64_t distance = e_value(de) + ((saved & ((uint64_t(1) << e_used(de)) - 1)) >> e_codelen(de));
    if (distance > v.len - o.start) {
      status = kBadData;
      break;
    }
    if (v.len + length > o.end) {
      status = kOverLimit;
      break;
    }
    if (v.len + length > v.cap) {
      if (!make_room(o, v.len, v.len + length)) {
        status = kNoMemory;
        break;
      }
      v = OutView{o.buf->data, v.len, o.buf->cap, fast_end(o, o.buf->cap)};
    }
    if (v.len + length + kCopySlack <= v.cap)
      copy_match_wide(v.data + v.len, distance, length);
    else
      copy_match_exact(v.data + v.len, distance, length);
    v.len += length;
  }
  o.buf->len = v.len;
  d.bits = b;
  return status;
}

Result run_inflate(const uint8_t* in, uint64_t len, uint64_t limit, textbuf::Buf& out) {
  const Tables& fixed = fixed_tables();
  Decoder dec;
  Decoder* d = &dec;
  d->bits = Bits{in, len, 0, 0, 0, 0};
  uint64_t room = UINT64_MAX - out.len;
  d->sink = Sink{&out, out.len, limit != 0 && limit < room ? out.len + limit : UINT64_MAX};
  d->dynamic = nullptr;
  uint32_t status = kOk;
  for (;;) {
    Bits& b = d->bits;
    refill(b);
    uint32_t final_block = take(b, 1);
    uint32_t type = take(b, 2);
    if (ended(b)) {
      status = kInputEnds;
      break;
    }
    if (type == 0) {
      status = copy_stored(*d);
    } else if (type == 1) {
      status = decode_block(*d, fixed);
    } else if (type == 2) {
      status = read_dynamic_header(*d);
      if (status == kOk) status = decode_block(*d, *d->dynamic);
    } else {
      status = kBadData;
    }
    if (status != kOk || final_block) break;
  }
  uint64_t start = d->sink.start;
  std::free(d->dynamic);
  if (status != kOk) return {status, 0};
  return {kOk, out.len - start};
}

}  // namespace

Result inflate_limited(const uint8_t* in, uint64_t len, uint64_t limit, textbuf::Buf& out) {
  return run_inflate(in, len, limit, out);
}
Result inflate(const uint8_t* in, uint64_t len, textbuf::Buf& out) { return inflate_limited(in, len, 0, out); }
Result inflate_into(const uint8_t* in, uint64_t len, textbuf::Buf& out) {
  return inflate_limited(in, len, 0, out);
}

// ---- wrappers ---------------------------------------------------------------

namespace {
constexpr uint64_t kZlibHeader = 2;
constexpr uint64_t kZlibTrailer = 4;
constexpr uint64_t kGzipHeader = 10;
constexpr uint64_t kGzipTrailer = 8;
constexpr uint8_t kGzipId1 = 0x1F, kGzipId2 = 0x8B, kMethodDeflate = 8;
constexpr uint8_t kFlagHcrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10,
                  kFlagReserved = 0xE0;

uint32_t zlib_header_status(const uint8_t* in) {
  uint32_t cmf = in[0], flg = in[1];
  if ((cmf & 0x0F) != kMethodDeflate || (cmf >> 4) > 7) return kBadHeader;
  if ((cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) return kBadHeader;
  return kOk;
}

// Skips a zero-terminated gzip header field starting at pos.
uint64_t skip_zero_terminated(const uint8_t* in, uint64_t len, uint64_t pos) {
  while (pos < len && in[pos] != 0) ++pos;
  return pos + 1;
}
}  // namespace

Result zlib_decompress_limited(const uint8_t* in, uint64_t len, uint64_t limit, textbuf::Buf& out) {
  if (len < kZlibHeader + kZlibTrailer) return {kInputEnds, 0};
  uint32_t hs = zlib_header_status(in);
  if (hs != kOk) return {hs, 0};
  uint64_t start = out.len;
  Result r = inflate_limited(in + kZlibHeader, len - kZlibHeader - kZlibTrailer, limit, out);
  if (r.status != kOk) return r;
  if (adler32(out.data + start, r.value) != load_be32(in + len - kZlibTrailer)) return {kChecksum, 0};
  return r;
}

Result zlib_decompress(const uint8_t* in, uint64_t len, textbuf::Buf& out) {
  return zlib_decompress_limited(in, len, 0, out);
}

Result gzip_decompress_limited(const uint8_t* in, uint64_t len, uint64_t limit, textbuf::Buf& out) {
  if (len < kGzipHeader + kGzipTrailer) return {kInputEnds, 0};
  if (in[0] != kGzipId1 || in[1] != kGzipId2 || in[2] != kMethodDeflate || (in[3] & kFlagReserved) != 0)
    return {kBadHeader, 0};
  uint8_t flags = in[3];
  uint64_t pos = kGzipHeader;
  if (flags & kFlagExtra) pos = 12 + (in[10] | (uint64_t(in[11]) << 8));
  if (flags & kFlagName) pos = skip_zero_terminated(in, len, pos);
  if (flags & kFlagComment) pos = skip_zero_terminated(in, len, pos);
  if (flags & kFlagHcrc) pos += 2;
  if (pos + kGzipTrailer > len) return {kInputEnds, 0};
  uint64_t start = out.len;
  Result r = inflate_limited(in + pos, len - kGzipTrailer - pos, limit, out);
  if (r.status != kOk) return r;
  const uint8_t* trailer = in + len - kGzipTrailer;
  if (crc32(out.data + start, r.value) != common::ld32le(trailer, 0)) return {kChecksum, 0};
  if (uint32_t(r.value) != common::ld32le(trailer + 4, 0)) return {kChecksum, 0};
  return r;
}

Result gzip_decompress(const uint8_t* in, uint64_t len, textbuf::Buf& out) {
  return gzip_decompress_limited(in, len, 0, out);
}

// ---- encoder ---------------------------------------------------------------

namespace {

constexpr uint32_t kHashBits = 15;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kHashMask = kHashSize - 1;
constexpr uint32_t kWindowMask = kWindow - 1;
constexpr uint32_t kLitLimit = 15;
constexpr uint32_t kClenLimit = 7;
constexpr uint32_t kStoredMax = 65535;
constexpr uint64_t kStoredBlockBits = 42;  // header, alignment and LEN/NLEN, as costed
constexpr uint32_t kMaxNodes = 2 * kLitSymbols;

struct LevelParams {
  uint64_t max_chain;  // 0: stored blocks only
  uint8_t lazy;
};

LevelParams level_params(uint64_t level) {
  static constexpr LevelParams kLevels[10] = {{0, 0},   {8, 0},    {8, 0},    {32, 0},   {32, 0},
                                              {128, 1}, {128, 1},  {1024, 1}, {1024, 1}, {4096, 1}};
  return kLevels[level < 9 ? level : 9];
}

// zlib FLG byte by level (CMF 0x78: deflate, 32 KiB window).
uint8_t zlib_flg(uint64_t level) { return level >= 6 ? 0x9C : level >= 2 ? 0x5E : 0x01; }
// gzip XFL byte by level.
uint8_t gzip_xfl(uint64_t level) { return level >= 9 ? 0x02 : level <= 2 ? 0x04 : 0x00; }

// A run-length coded code-length sequence of a dynamic block header.
struct ClenSeq {
  uint8_t sym[kLensRoom];
  uint8_t extra[kLensRoom];
  uint32_t n;
};

void clen_push(ClenSeq& q, uint32_t sym, uint32_t extra) {
  q.sym[q.n] = uint8_t(sym);
  q.extra[q.n] = uint8_t(extra);
  q.n++;
}

void run_length_code(const uint8_t* lens, uint32_t n, ClenSeq& q) {
  q.n = 0;
  uint32_t i = 0;
  while (i < n) {
    uint8_t v = lens[i];
    uint32_t run = 1;
    while (i + run < n && lens[i + run] == v) ++run;
    i += run;
    if (v != 0) {
      clen_push(q, v, 0);
      uint32_t left = run - 1;
      while (left >= 3) {
        uint32_t k = std::min<uint32_t>(left, 6);
        clen_push(q, 16, k - 3);
        left -= k;
      }
      while (left-- > 0) clen_push(q, v, 0);
      continue;
    }
    while (run >= 11) {
      uint32_t k = std::min<uint32_t>(run, 138);
      clen_push(q, 18, k - 11);
      run -= k;
    }
    while (run >= 3) {
      uint32_t k = std::min<uint32_t>(run, 10);
      clen_push(q, 17, k - 3);
      run -= k;
    }
    while (run-- > 0) clen_push(q, 0, 0);
  }
}

// Everything about one block's dynamic form.
struct DynamicForm {
  uint8_t lit[kLitSymbols];
  uint8_t dist[kDistSymbols];
  uint32_t hlit, hdist, hclen;
  ClenSeq seq;
  uint8_t clen[19];
  uint64_t header_bits;
};

bool dynamic_form(const Deflater& d, DynamicForm& f) {
  if (!build_lengths(d.lit_freq, kMaxLitCodes, kLitLimit, f.lit) ||
      !build_lengths(d.dist_freq, kDistSymbols, kLitLimit, f.dist))
    return false;
  f.lit[286] = f.lit[287] = 0;
  f.hlit = kMaxLitCodes;
  while (f.hlit > 257 && f.lit[f.hlit - 1] == 0) --f.hlit;
  f.hdist = kDistSymbols;
  while (f.hdist > 1 && f.dist[f.hdist - 1] == 0) --f.hdist;
  uint8_t all[kLensRoom];
  std::memcpy(all, f.lit, f.hlit);
  std::memcpy(all + f.hlit, f.dist, f.hdist);
  run_length_code(all, f.hlit + f.hdist, f.seq);
  uint32_t freq[19] = {};
  for (uint32_t i = 0; i < f.seq.n; ++i) freq[f.seq.sym[i]]++;
  if (!build_lengths(freq, 19, kClenLimit, f.clen)) return false;
  f.hclen = 19;
  while (f.hclen > 4 && f.clen[kClenOrder[f.hclen - 1]] == 0) --f.hclen;
  uint64_t bits = 3 + 5 + 5 + 4 + 3 * uint64_t(f.hclen);
  for (uint32_t i = 0; i < f.seq.n; ++i) {
    uint32_t sym = f.seq.sym[i];
    bits += f.clen[sym] + (sym >= 16 ? kRepeats[sym - 16].bits : 0);
  }
  f.header_bits = bits;
  return true;
}

uint64_t stored_bits(uint64_t n) {
  if (n <= kStoredMax) return 8 * n + kStoredBlockBits;
  return 8 * n + kStoredBlockBits * (n / kStoredMax + 1) + 3;
}

// Fast bit writer over a reserved stretch of the output: 64-bit accumulator,
// whole bytes stored as they fill. Only used when the room is ensured.
struct FastBits {
  uint8_t* out;
  uint64_t buf;
  uint32_t cnt;
};

// n <= 48 and fewer than 8 bits held: stores 8 bytes, keeps the last partial
// byte's bits.
inline void fast_put(FastBits& w, uint64_t value, uint32_t n) {
  w.buf |= value << w.cnt;
  w.cnt += n;
  std::memcpy(w.out, &w.buf, 8);
  uint32_t bytes = w.cnt >> 3;
  w.out += bytes;
  w.buf >>= bytes * 8;
  w.cnt &= 7;
}

}  // namespace

uint64_t deflate_level_default() { return 6; }

textbuf::Buf* d_out(const Deflater& d) { return d.out; }

namespace {
inline uint32_t hash_at(const uint8_t* b) {
  return ((uint32_t(b[0]) << 10) ^ (uint32_t(b[1]) << 5) ^ b[2]) & kHashMask;
}

// hashes[p] = hash_at(in + p) for p in [0, m), m = the input's length - 2:
// sixteen positions a step from three overlapping loads (the last step's
// reach is in[m + 1], the input's last byte), then one by one. A byte
// shifted past the lane's 16 bits is one the mask drops anyway.
void hashes_fill(const uint8_t* in, uint32_t m, uint16_t* hashes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i mask = _mm_set1_epi16(int16_t(kHashMask));
  uint32_t p = 0;
  for (; p + 16 <= m; p += 16) {
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p + 1));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p + 2));
    __m128i lo = _mm_xor_si128(_mm_slli_epi16(_mm_unpacklo_epi8(b0, zero), 10),
                               _mm_slli_epi16(_mm_unpacklo_epi8(b1, zero), 5));
    __m128i hi = _mm_xor_si128(_mm_slli_epi16(_mm_unpackhi_epi8(b0, zero), 10),
                               _mm_slli_epi16(_mm_unpackhi_epi8(b1, zero), 5));
    lo = _mm_and_si128(_mm_xor_si128(lo, _mm_unpacklo_epi8(b2, zero)), mask);
    hi = _mm_and_si128(_mm_xor_si128(hi, _mm_unpackhi_epi8(b2, zero)), mask);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hashes + p), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hashes + p + 8), hi);
  }
  for (; p < m; ++p) hashes[p] = uint16_t(hash_at(in + p));
}

}  // namespace

// An entry of Encoder::grouped: hash << kGroupedShift | position.
constexpr uint32_t kGroupedShift = 17;
constexpr uint32_t kGroupedPosMask = (1u << kGroupedShift) - 1;
static_assert(kGroupedMax <= (uint64_t(1) << (kGroupedShift - 1)) && kHashBits + kGroupedShift <= 32);

// What the four-byte index keeps per window slot, side by side so that a
// step along its chain reads one place.
struct QuadLink {
  int32_t prev;   // previous position with the same four-byte hash
  uint32_t rank;  // the position's index in its three-byte chain
};

struct QuadIndex {
  int32_t head[kHashSize];   // latest position per four-byte hash, -1 none
  QuadLink link[kWindow];
  uint32_t count[kHashSize]; // positions inserted per three-byte hash
};

namespace {

// The four-byte index pays only where chains are long (see tokenise).
constexpr uint64_t kQuadMinInput = 16384;
constexpr uint64_t kQuadProbe = 1024;
constexpr uint64_t kQuadWorth = 6;

inline uint32_t hash4(const uint8_t* p) { return (common::ld32le(p, 0) * 2654435761u) >> (32 - kHashBits); }

// Enters position p (with its three-byte hash h) into the four-byte index.
inline void quad_insert(QuadIndex& q, const Deflater& d, uint64_t p, uint32_t h) {
  QuadLink& link = q.link[p & kWindowMask];
  link.rank = q.count[h]++;
  if (p + 4 <= d.input_len) {
    uint32_t h4 = hash4(d.input + p);
    link.prev = q.head[h4];
    q.head[h4] = int32_t(p);
  }
}

inline void insert_at(Deflater& d, uint64_t p) {
  if (p + kMinMatch > d.input_len) return;
  uint32_t h = hash_at(d.input + p);
  const int32_t newest = d.head[h];
  if (d.quad == nullptr)
    d.prev2[p & kWindowMask] = d.prev[newest & kWindowMask];  // read before the slot may be p's own
  else
    quad_insert(*d.quad, d, p, h);
  d.prev[p & kWindowMask] = newest;
  d.head[h] = int32_t(int64_t(p) + d.base);
}

// Enters positions [from, to) as insert_at does one by one. Over a long
// span, while the hash repeats (a run of one byte), the chain's newest
// entry stays in a register instead of going through head.
__attribute__((noinline)) void insert_long_span(Deflater& d, uint64_t from, uint64_t to) {
  const uint64_t end = d.input_len >= kMinMatch ? d.input_len - kMinMatch + 1 : 0;  // the last with three bytes
  if (to > end) to = end;
  if (d.quad != nullptr) {
    for (uint64_t q = from; q < to; ++q) insert_at(d, q);
    return;
  }
  if (from >= to) return;
  const uint8_t* in = d.input;
  int32_t* head = d.head;
  int32_t* prev = d.prev;
  int32_t* prev2 = d.prev2;
  uint32_t run_h = hash_at(in + from);
  int32_t newest = head[run_h];
  int32_t second = prev[newest & kWindowMask];
  for (uint64_t q = from; q < to; ++q) {
    uint32_t h = hash_at(in + q);
    if (h != run_h) {
      head[run_h] = newest;
      run_h = h;
      newest = head[h];
      second = prev[newest & kWindowMask];
    }
    prev2[q & kWindowMask] = second;
    prev[q & kWindowMask] = newest;
    second = newest;
    newest = int32_t(int64_t(q) + d.base);
  }
  head[run_h] = newest;
}

inline void insert_span(Deflater& d, uint64_t from, uint64_t to) {
  if (to - from >= 16) return insert_long_span(d, from, to);
  for (uint64_t q = from; q < to; ++q) insert_at(d, q);
}

// Builds the four-byte index over the positions before p, all of which
// are in the chains. Any moment will do: both searches give one result.
void quad_start(Deflater& d, uint64_t p) {
  QuadIndex* q = static_cast<QuadIndex*>(std::malloc(sizeof(QuadIndex)));
  if (q == nullptr) return;  // the plain search serves as well
  std::memset(q->head, 0xFF, sizeof(q->head));
  std::memset(q->count, 0, sizeof(q->count));
  for (uint64_t i = 0; i < p && i + kMinMatch <= d.input_len; ++i) quad_insert(*q, d, i, hash_at(d.input + i));
  d.quad = q;
}

// Length of the common prefix of a and b, at most max: eight bytes at a
// time while eight more fit under max, then byte by byte.
inline uint32_t common_len(const uint8_t* a, const uint8_t* b, uint32_t max) {
  uint32_t n = 0;
  while (n + 8 <= max) {
    uint64_t x = common::ld64le(a + n, 0) ^ common::ld64le(b + n, 0);
    if (x != 0) return n + uint32_t(__builtin_ctzll(x) >> 3);
    n += 8;
  }
  while (n < max && a[n] == b[n]) ++n;
  return n;
}


// Measures a candidate that passed the two-byte test; a strictly longer
// match becomes the best. True when nothing longer is possible.
inline bool improve(const uint8_t* there, const uint8_t* here, uint32_t max, uint64_t dist, uint32_t& best,
                    uint64_t& best_dist, uint16_t& want) {
  uint32_t len = common_len(there, here, max);
  if (len <= best) return false;
  best = len;
  best_dist = dist;
  if (len == max) return true;
  want = common::ld16le(here + best - 1, 0);
  return false;
}

// The chain search: the nearest candidate with the longest match above
// `beat` (0, or the length a lazy look-ahead must exceed). A candidate
// whose two bytes ending at the best length differ from ours cannot beat
// it and is passed over; it still uses up the chain, so the outcome is the
// plain search's. Chains only link positions already passed, newest first,
// so the first one out of the window ends the walk.
__attribute__((always_inline)) inline uint32_t search_plain(Deflater& d, uint64_t p, uint32_t beat,
                                                           uint32_t* distance) {
  *distance = 0;
  if (p + kMinMatch > d.input_len) return 0;
  uint64_t left = d.input_len - p;
  uint32_t max = left < kMaxMatch ? uint32_t(left) : kMaxMatch;
  if (beat >= max) return 0;
  const uint8_t* in = d.input;
  const uint8_t* here = in + p;
  const int32_t* prev = d.prev;
  // Entries are walked as stored, position + base: the base is a multiple
  // of the window, so an entry masked is its position's slot.
  const int32_t base = int32_t(d.base);
  const int32_t oldest = int32_t(p > kWindow ? p - kWindow : 0) + base;
  const int32_t at = int32_t(p) + base;
  uint32_t best = beat;
  uint64_t best_dist = 0;
  int32_t cand = d.head[hash_at(here)];
  uint64_t chain = d.max_chain;
  d.searches++;
  if (best == 0 && cand >= oldest && chain > 0) {
    // The first candidate is always measured.
    best = common_len(in + (cand - base), here, max);
    best_dist = uint64_t(at - cand);
    if (best == max) {
      d.chain_steps++;
      *distance = uint32_t(best_dist);
      return best;
    }
    cand = prev[cand & kWindowMask];
    chain--;
  }
  if (best == 0) best = 1;  // any match worth keeping repeats byte 0
  uint16_t want = best < max ? common::ld16le(here + best - 1, 0) : 0;  // best == max: no walk
  // Two candidates a step: the entry two links back is stored beside the
  // next, so the walk waits for one load per two candidates. It is read
  // only when the next is inside the window, which it then follows. Once
  // the four-byte index serves, prev2 is no longer kept (this walk is then
  // its rare fallback) and the link is read from the next's slot.
  const int32_t* prev2 = d.prev2;
  const bool paired = d.quad == nullptr;
  while (chain > 0 && cand >= oldest) {
    const int32_t next = prev[cand & kWindowMask];
    const int32_t after = paired ? prev2[cand & kWindowMask] : prev[next & kWindowMask];
    const uint8_t* there = in + (cand - base);
    if (common::ld16le(there + best - 1, 0) == want && improve(there, here, max, uint64_t(at - cand), best, best_dist, want))
      break;
    if (--chain == 0 || next < oldest) break;
    there = in + (next - base);
    if (common::ld16le(there + best - 1, 0) == want && improve(there, here, max, uint64_t(at - next), best, best_dist, want))
      break;
    --chain;
    cand = after;
  }
  d.chain_steps += d.max_chain - chain;
  if (best_dist == 0 || best < kMinMatch) return 0;
  *distance = uint32_t(best_dist);
  return best;
}

// The same search through the four-byte index. The plain search examines
// the chain entries of rank count - max_chain and up inside the window;
// among them, those that can give four bytes or more are exactly the
// positions with our first four bytes, which the index lists newest first.
// Only when none of them does is the three-byte chain walked, for its
// nearest exact three-byte match. A four-byte chain crowded with hash
// collisions falls back to the plain search.
__attribute__((noinline)) uint32_t search(Deflater& d, uint64_t p, uint32_t beat, uint32_t* distance) {
  const QuadIndex* q = d.quad;
  if (q == nullptr || p + 4 > d.input_len) return search_plain(d, p, beat, distance);
  *distance = 0;
  uint64_t left = d.input_len - p;
  uint32_t max = left < kMaxMatch ? uint32_t(left) : kMaxMatch;
  if (beat >= max) return 0;
  const uint8_t* in = d.input;
  const uint8_t* here = in + p;
  const int64_t oldest = p > kWindow ? int64_t(p - kWindow) : 0;
  const uint32_t h = hash_at(here);
  int64_t lowest_rank = 0;  // read when first needed: a cache miss on noise
  bool ranked = false;
  const uint32_t key = common::ld32le(here, 0);
  uint32_t best = beat > kMinMatch ? beat : kMinMatch;
  uint64_t best_dist = 0;
  uint16_t want = common::ld16le(here + best - 1, 0);
  uint64_t steps = 4 * d.max_chain + 64;
  for (int64_t cand = q->head[hash4(here)]; cand >= oldest;) {
    if (--steps == 0) return search_plain(d, p, beat, distance);
    const QuadLink& link = q->link[cand & kWindowMask];
    const uint8_t* there = in + cand;
    if (common::ld32le(there, 0) == key) {
      if (!ranked) {
        lowest_rank = int64_t(q->count[h]) - int64_t(d.max_chain);
        ranked = true;
      }
      if (int64_t(link.rank) < lowest_rank) break;
      if (common::ld16le(there + best - 1, 0) == want &&
          improve(there, here, max, p - uint64_t(cand), best, best_dist, want))
        break;
    }
    cand = link.prev;
  }
  if (best_dist != 0) {
    *distance = uint32_t(best_dist);
    return best;
  }
  if (beat >= kMinMatch) return 0;
  int64_t cand = d.head[h] - d.base;
  for (uint64_t chain = d.max_chain; chain > 0 && cand >= oldest; --chain) {
    const uint8_t* there = in + cand;
    if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2]) {
      *distance = uint32_t(p - uint64_t(cand));
      return kMinMatch;
    }
    cand = d.prev[cand & kWindowMask] - d.base;
  }
  return 0;
}
}  // namespace

namespace {

// Fills the encoder's grouping of the input's positions by hash: one pass
// counts the positions of each hash in head, the next hands each hash its
// stretch of `grouped` (in order of first appearance) and lays the
// positions out in increasing order, prev holding each hash's next free
// index. Both tables carry the base, so entries of earlier calls read as
// unused. A run of positions with one hash is counted and placed in
// registers.
void group_positions(Deflater& d, uint32_t* grouped, uint16_t* place, uint16_t* hashes) {
  const uint8_t* in = d.input;
  if (d.input_len < kMinMatch) return;
  const uint32_t m = uint32_t(d.input_len - (kMinMatch - 1));
  // The call's second base (see encoder_ready): chain entries of this
  // call lie below it.
  const int32_t base = int32_t((d.base + int64_t(d.input_len) + kWindow) & ~int64_t(kWindowMask));
  int32_t* count = d.head;
  int32_t* next = d.prev;
  hashes_fill(in, m, hashes);
  uint32_t run_h = hashes[0];
  int32_t run = 0;
  for (uint32_t p = 0; p < m; ++p) {
    uint32_t h = hashes[p];
    if (h == run_h) {
      run++;
      continue;
    }
    int32_t c = count[run_h];
    count[run_h] = (c < base ? base : c) + run;
    run_h = h;
    run = 1;
  }
  int32_t c = count[run_h];
  count[run_h] = (c < base ? base : c) + run;
  int32_t free_at = base;
  run_h = kHashSize;
  int32_t at = 0;
  for (uint32_t p = 0; p < m; ++p) {
    uint32_t h = hashes[p];
    if (h != run_h) {
      if (run_h < kHashSize) next[run_h] = at;
      run_h = h;
      at = next[h];
      if (at < base) {
        at = free_at;
        free_at += count[h] - base;
      }
    }
    place[p] = uint16_t(at - base);
    grouped[at - base] = (h << kGroupedShift) | p;
    at++;
  }
  next[run_h] = at;
}

// What a candidate must share with the bytes at p to beat a match of
// `best` bytes: the eight bytes ending at offset best, or all of
// [0, best] when that is shorter. Needs eight readable bytes at p.
struct Beat {
  uint32_t at;
  uint64_t mask;
  uint64_t want;
};

inline Beat beat_for(const uint8_t* here, uint32_t best) {
  Beat b;
  b.at = best >= 7 ? best - 7 : 0;
  b.mask = best >= 7 ? ~uint64_t(0) : (uint64_t(1) << (8 * (best + 1))) - 1;
  b.want = common::ld64le(here + b.at, 0) & b.mask;
  return b;
}

// The chain search over positions grouped by hash: p's chain is the
// stretch of `grouped` before p's own place, newest last, so the
// candidates are read without following links. Same candidates, same
// budget, same choice as the chain walk.
__attribute__((noinline)) uint32_t search_grouped(const Deflater& d, uint64_t p, uint32_t beat, uint32_t* distance) {
  *distance = 0;
  if (p + kMinMatch > d.input_len) return 0;
  const uint64_t left = d.input_len - p;
  const uint32_t max = left < kMaxMatch ? uint32_t(left) : kMaxMatch;
  if (beat >= max) return 0;
  const uint8_t* in = d.input;
  const uint8_t* here = in + p;
  const uint32_t at = d.place[p];
  const uint32_t* grouped = d.grouped;
  const uint32_t lowest = at > d.max_chain ? uint32_t(at - d.max_chain) : 0;
  // An entry e is a candidate when e - from < span: its hash is p's and
  // its position in [p - span, p). Any other hash lands at least
  // 2^17 - 2^16 away, above every span.
  const uint32_t oldest = p > kWindow ? uint32_t(p - kWindow) : 0;
  const uint32_t from = (grouped[at] & ~kGroupedPosMask) + oldest;
  const uint32_t span = uint32_t(p) - oldest;
  // Matches under three bytes are dropped, so a candidate must reach three.
  uint32_t best = beat > kMinMatch - 1 ? beat : kMinMatch - 1;
  uint32_t best_dist = 0;
  if (max < 8) {
    for (uint32_t j = at; j > lowest;) {
      uint32_t e = grouped[--j] - from;
      if (e >= span) break;
      uint32_t q = e + oldest;
      uint32_t len = common_len(in + q, here, max);
      if (len > best) {
        best = len;
        best_dist = uint32_t(p - q);
        if (len == max) break;
      }
    }
  } else {
    Beat b = beat_for(here, best);
    const uint8_t* tested = in + oldest + b.at;  // candidate e's tested bytes: tested + e
    auto fails = [&](uint32_t e) -> uint32_t {
      return ((common::ld64le(tested + e, 0) & b.mask) ^ b.want) != 0;
    };
    // g[-1] is the next candidate, newest first, down to `last`.
    const uint32_t* g = grouped + at;
    const uint32_t* const last = grouped + lowest;
    for (;;) {
      // Four candidates at a time while the lowest of them is in range
      // (then so are the others: a hash's entries rise with the index up
      // to p's own) and all four fail the test, then one by one.
      while (g - last >= 4) {
        const uint32_t e3 = g[-4] - from;
        if (e3 >= span) break;
        if (!(fails(g[-1] - from) & fails(g[-2] - from) & fails(g[-3] - from) & fails(e3))) break;
        g -= 4;
      }
      if (g == last) break;
      uint32_t e = *--g - from;
      if (e >= span) break;
      if (fails(e)) continue;
      uint32_t q = e + oldest;
      uint32_t len = common_len(in + q, here, max);
      if (len <= best) continue;
      best = len;
      best_dist = uint32_t(p - q);
      if (len == max) break;
      b = beat_for(here, best);
      tested = in + oldest + b.at;
    }
  }
  if (best_dist == 0) return 0;
  *distance = best_dist;
  return best;
}

// The chain search is inlined where the tokeniser calls it (it runs at
// nearly every position of a small input, where a call's setup costs as
// much as a short walk); the other two stay out of line.
__attribute__((always_inline)) inline uint32_t search_any(Deflater& d, uint64_t p, uint32_t beat, uint32_t* distance) {
  if (d.grouped != nullptr) return search_grouped(d, p, beat, distance);
  if (d.quad != nullptr) return search(d, p, beat, distance);
  return search_plain(d, p, beat, distance);
}

}  // namespace

uint32_t hash3(const Deflater& d, uint64_t p) { return hash_at(d.input + p); }

void insert_pos(Deflater& d, uint64_t p) { insert_at(d, p); }

uint64_t ldu64(const uint8_t* bytes, uint64_t offset) { return common::ld64le(bytes + offset, 0); }

uint32_t match_len(const Deflater& d, uint64_t a, uint64_t b, uint32_t max) {
  return common_len(d.input + a, d.input + b, max);
}

uint32_t find_match(Deflater& d, uint64_t p, uint32_t* distance) { return search_any(d, p, 0, distance); }

void tokens_clear(Deflater& d) {
  d.tokens = 0;
  std::memset(d.lit_freq, 0, kLitSymbols * sizeof(uint32_t));
  std::memset(d.dist_freq, 0, kDistSymbols * sizeof(uint32_t));
  d.lit_freq[kEndOfBlock] = 1;
}

void push_literal(Deflater& d, uint8_t byte) {
  d.lit_len[d.tokens] = byte;
  d.dist[d.tokens] = 0;
  d.tokens++;
  d.lit_freq[byte]++;
}

void push_match(Deflater& d, const Codes& codes, uint32_t length, uint32_t distance) {
  d.lit_len[d.tokens] = uint16_t(length - kMinMatch);
  d.dist[d.tokens] = uint16_t(distance);
  d.tokens++;
  d.lit_freq[257 + codes.length_code[length]]++;
  d.dist_freq[dist_code(codes, distance)]++;
}

bool buf_push_u8(textbuf::Buf& b, uint8_t byte) { return textbuf::buf_push(b, byte); }

void put_bits(Deflater& d, uint32_t value, uint32_t n) {
  if (d.oom) return;
  d.bitbuf |= value << d.bitcnt;
  d.bitcnt += n;
  while (d.bitcnt >= 8) {
    if (!textbuf::buf_push(*d.out, uint8_t(d.bitbuf))) {
      d.oom = 1;
      return;
    }
    d.bitbuf >>= 8;
    d.bitcnt -= 8;
  }
}

void flush_bits(Deflater& d) {
  if (d.bitcnt > 0) put_bits(d, 0, uint32_t(8 - d.bitcnt));
}

bool build_lengths(const uint32_t* freq, uint32_t n, uint32_t limit, uint8_t* lengths) {
  std::memset(lengths, 0, n);
  uint16_t syms[kLitSymbols];
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    syms[k] = uint16_t(i);
    k += freq[i] != 0;
  }
  if (k == 0) return true;
  if (k == 1) {
    lengths[syms[0]] = 1;
    return true;
  }
  // Huffman tree: repeatedly join the two lightest nodes, the lower index
  // first among equal weights. Joined nodes are made in order of
  // non-decreasing weight, so the lightest node is at the front of either
  // the leaves sorted by (weight, index) or the joined nodes (whose indices
  // are all higher: a leaf wins a tie). Sort keys carry the tie-break in
  // their low bits, so a plain sort gives the stable order.
  uint64_t weight[kMaxNodes];
  int32_t parent[kMaxNodes];
  uint64_t keys[kLitSymbols];
  uint16_t leaves[kLitSymbols];
  for (uint32_t i = 0; i < k; ++i) {
    weight[i] = freq[syms[i]];
    keys[i] = (weight[i] << 16) | i;
  }
  std::sort(keys, keys + k);
  for (uint32_t i = 0; i < k; ++i) leaves[i] = uint16_t(keys[i]);
  uint32_t nodes = k, next_leaf = 0, next_joined = k;
  auto lightest = [&]() -> uint32_t {
    if (next_leaf < k && (next_joined >= nodes || weight[leaves[next_leaf]] <= weight[next_joined]))
      return leaves[next_leaf++];
    return next_joined++;
  };
  for (uint32_t step = 0; step + 1 < k; ++step) {
    uint32_t first = lightest();
    uint32_t second = lightest();
    weight[nodes] = weight[first] + weight[second];
    parent[first] = parent[second] = int32_t(nodes);
    nodes++;
  }
  // Leaf depths (a parent always comes after its children, the root
  // last), capped at the limit; then push leaves down until the capped
  // ones fit.
  uint16_t depth[kMaxNodes];
  depth[nodes - 1] = 0;
  for (uint32_t x = nodes - 1; x-- > 0;) depth[x] = uint16_t(depth[parent[x]] + 1);
  int32_t count[kMaxBits + 1] = {};
  uint32_t overflow = 0;
  for (uint32_t i = 0; i < k; ++i) {
    uint32_t d = depth[i];
    if (d > limit) {
      d = limit;
      overflow++;
    }
    count[d]++;
  }
  while (overflow > 0) {
    uint32_t bits = limit - 1;
    while (bits >= 1 && count[bits] == 0) --bits;
    if (bits == 0) return false;
    count[bits]--;
    count[bits + 1] += 2;
    count[limit]--;
    overflow = overflow >= 2 ? overflow - 2 : 0;
  }
  // Most frequent first, the lower symbol first among equals: the leaves'
  // order read backwards a run of equal weights at a time.
  uint16_t order[kLitSymbols];
  uint32_t m = 0;
  for (uint32_t end = k; end > 0;) {
    uint32_t start = end - 1;
    const uint64_t w = weight[leaves[start]];
    while (start > 0 && weight[leaves[start - 1]] == w) --start;
    for (uint32_t j = start; j < end; ++j) order[m++] = syms[leaves[j]];
    end = start;
  }
  uint32_t next = 0;
  uint64_t kraft = 0;
  for (uint32_t len = 1; len <= limit; ++len) {
    for (int32_t c = 0; c < count[len]; ++c) {
      if (next >= k) return false;
      lengths[order[next++]] = uint8_t(len);
      kraft += uint64_t(1) << (limit - len);
    }
  }
  if (next != k) return false;
  return kraft == (uint64_t(1) << limit);
}

namespace {
constexpr std::array<uint8_t, 256> kByteReversed = [] {
  std::array<uint8_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i)
    for (uint32_t b = 0; b < 8; ++b) t[i] |= uint8_t(((i >> b) & 1) << (7 - b));
  return t;
}();
}  // namespace

void build_codes(const uint8_t* lengths, uint32_t n, uint32_t* codes) {
  // Four interleaved counts: mostly one length (0) repeats, and a single
  // count would make every increment wait for the one before.
  uint32_t counts[4][kMaxBits + 1] = {};
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (uint32_t k = 0; k < 4; ++k) counts[k][lengths[i + k]]++;
  for (; i < n; ++i) counts[0][lengths[i]]++;
  uint32_t count[kMaxBits + 1];
  for (uint32_t b = 0; b <= kMaxBits; ++b) count[b] = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
  count[0] = 0;
  uint32_t next[kMaxBits + 1] = {};
  for (uint32_t b = 2; b <= kMaxBits; ++b) next[b] = (next[b - 1] + count[b - 1]) << 1;
  // Codes have at most 15 bits: reversed as 16, then shifted down. Unused
  // symbols skip the count, whose update through memory is the loop's
  // longest dependency.
  for (i = 0; i < n; ++i) {
    const uint32_t len = lengths[i];
    if (len == 0) {
      codes[i] = 0;
      continue;
    }
    const uint32_t c = next[len]++;
    codes[i] = (uint32_t(kByteReversed[c & 0xFF]) << 8 | kByteReversed[(c >> 8) & 0xFF]) >> (16 - len);
  }
}

uint64_t block_bits(const Deflater& d, const Codes& codes, const uint8_t* lit_lens, const uint8_t* dist_lens) {
  // Every token is counted in the frequencies, so the sum over symbols is
  // the sum over tokens (the end-of-block code included): the shorter of
  // the two is taken.
  uint64_t bits = 0;
  if (d.tokens < 128) {
    for (uint64_t t = 0; t < d.tokens; ++t) {
      uint32_t v = d.lit_len[t], dist = d.dist[t];
      if (dist == 0) {
        bits += lit_lens[v];
        continue;
      }
      uint32_t li = codes.length_code[v + kMinMatch], di = dist_code(codes, dist);
      bits += lit_lens[257 + li] + codes.length_extra[li] + dist_lens[di] + codes.dist_extra[di];
    }
    return bits + lit_lens[kEndOfBlock];
  }
  for (uint32_t i = 0; i < 257; ++i) bits += uint64_t(d.lit_freq[i]) * lit_lens[i];
  for (uint32_t i = 0; i < 29; ++i)
    bits += uint64_t(d.lit_freq[257 + i]) * (lit_lens[257 + i] + codes.length_extra[i]);
  for (uint32_t i = 0; i < kDistSymbols; ++i)
    bits += uint64_t(d.dist_freq[i]) * (dist_lens[i] + codes.dist_extra[i]);
  return bits;
}

namespace {

// Writes the held tokens and the end-of-block code, `bits` in all,
// reserving the room once; without it, the checked writer.
void write_block_body(Deflater& d, const Codes& codes, const uint8_t* lit_lens, const uint32_t* lit_codes,
                      const uint8_t* dist_lens, const uint32_t* dist_codes, uint64_t bits) {
  textbuf::Buf& out = *d.out;
  // Room for every byte of the block plus the 8-byte overshoot of the
  // fast writer.
  uint64_t need = out.len + (d.bitcnt + bits) / 8 + 8;
  bool fast = !d.oom && textbuf::buf_reserve(out, need);
  FastBits w{out.data + out.len, d.bitbuf, uint32_t(d.bitcnt)};
  for (uint64_t t = 0; t < d.tokens; ++t) {
    uint32_t v = d.lit_len[t], dist = d.dist[t];
    uint64_t value;
    uint32_t n;
    if (dist == 0) {
      value = lit_codes[v];
      n = lit_lens[v];
    } else {
      uint32_t length = v + kMinMatch;
      uint32_t li = codes.length_code[length], di = dist_code(codes, dist);
      uint32_t le = codes.length_extra[li], de = codes.dist_extra[di];
      value = lit_codes[257 + li] | (uint64_t(length - codes.length_base[li]) << lit_lens[257 + li]);
      n = lit_lens[257 + li] + le;
      value |= uint64_t(dist_codes[di]) << n;
      n += dist_lens[di];
      value |= uint64_t(dist - codes.dist_base[di]) << n;
      n += de;
    }
    if (fast) {
      fast_put(w, value, n);
    } else {
      // At most 15 + 5 + 15 + 13 bits: two writes of at most 24.
      uint32_t lo = n > 24 ? 24 : n;
      put_bits(d, uint32_t(value & ((1u << lo) - 1)), lo);
      if (n > lo) put_bits(d, uint32_t(value >> lo), n - lo);
    }
  }
  if (fast) {
    fast_put(w, lit_codes[kEndOfBlock], lit_lens[kEndOfBlock]);
    out.len = uint64_t(w.out - out.data);
    d.bitbuf = uint32_t(w.buf);
    d.bitcnt = w.cnt;
  } else {
    put_bits(d, lit_codes[kEndOfBlock], lit_lens[kEndOfBlock]);
  }
}

}  // namespace

void write_tokens(Deflater& d, const Codes& codes, const uint8_t* lit_lens, const uint32_t* lit_codes,
                  const uint8_t* dist_lens, const uint32_t* dist_codes) {
  write_block_body(d, codes, lit_lens, lit_codes, dist_lens, dist_codes, block_bits(d, codes, lit_lens, dist_lens));
}

void emit_stored(Deflater& d, uint64_t start, uint64_t end, bool final_block) {
  static constexpr uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
  textbuf::Buf& out = *d.out;
  uint64_t pos = start;
  do {
    uint64_t n = std::min<uint64_t>(end - pos, kStoredMax);
    bool last = final_block && pos + n == end;
    put_bits(d, last ? 1 : 0, 1);
    put_bits(d, 0, 2);
    flush_bits(d);
    if (d.oom || !textbuf::buf_reserve(out, out.len + 4 + n)) {
      d.oom = 1;
      return;
    }
    if (n == 0) {
      std::memcpy(out.data + out.len, kEmpty, 4);
    } else {
      uint8_t* o = out.data + out.len;
      o[0] = uint8_t(n);
      o[1] = uint8_t(n >> 8);
      o[2] = uint8_t(~n);
      o[3] = uint8_t(~n >> 8);
      std::memcpy(o + 4, d.input + pos, n);
    }
    out.len += 4 + n;
    pos += n;
  } while (pos < end);
}

namespace {
// The fixed code's lengths and bit-reversed codes, built once per process.
struct FixedCode {
  uint8_t lit_lens[kLitSymbols];
  uint8_t dist_lens[kDistSymbols];
  uint32_t lit_codes[kLitSymbols];
  uint32_t dist_codes[kDistSymbols];
};

const FixedCode& fixed_code() {
  static const FixedCode code = [] {
    FixedCode f;
    fixed_lit_lengths(f.lit_lens);
    std::memset(f.dist_lens, 5, kDistSymbols);
    build_codes(f.lit_lens, kLitSymbols, f.lit_codes);
    build_codes(f.dist_lens, kDistSymbols, f.dist_codes);
    return f;
  }();
  return code;
}
}  // namespace

void emit_block(Deflater& d, const Codes& codes, uint64_t start, uint64_t end, bool final_block) {
  const FixedCode& fixed = fixed_code();
  const uint64_t fixed_body = block_bits(d, codes, fixed.lit_lens, fixed.dist_lens);
  const uint64_t fixed_cost = 3 + fixed_body;
  DynamicForm f;
  bool dynamic = dynamic_form(d, f);
  const uint64_t dynamic_body = dynamic ? block_bits(d, codes, f.lit, f.dist) : 0;
  const uint64_t dynamic_cost = dynamic ? f.header_bits + dynamic_body : UINT64_MAX;
  uint64_t stored_cost = stored_bits(end - start);
  if (stored_cost <= fixed_cost && stored_cost <= dynamic_cost) {
    emit_stored(d, start, end, final_block);
    return;
  }
  if (!(dynamic && dynamic_cost < fixed_cost)) {
    put_bits(d, (final_block ? 1 : 0) | (1u << 1), 3);
    write_block_body(d, codes, fixed.lit_lens, fixed.lit_codes, fixed.dist_lens, fixed.dist_codes, fixed_body);
    return;
  }
  // Dynamic: the header, the code-length lengths (three bits each, in two
  // parts) and the run-length coded lengths, then the body.
  uint32_t clen_codes[19];
  build_codes(f.clen, 19, clen_codes);
  uint64_t head[3];
  uint32_t head_n[3];
  head[0] = (final_block ? 1 : 0) | (2u << 1) | ((f.hlit - 257) << 3) | ((f.hdist - 1) << 8) | ((f.hclen - 4) << 13);
  head_n[0] = 17;
  head[1] = head[2] = 0;
  for (uint32_t i = 0; i < f.hclen; ++i) head[1 + i / 10] |= uint64_t(f.clen[kClenOrder[i]]) << (3 * (i % 10));
  head_n[1] = 3 * std::min<uint32_t>(f.hclen, 10);
  head_n[2] = 3 * f.hclen - head_n[1];
  textbuf::Buf& out = *d.out;
  if (!d.oom && textbuf::buf_reserve(out, out.len + (d.bitcnt + f.header_bits) / 8 + 8)) {
    FastBits w{out.data + out.len, d.bitbuf, uint32_t(d.bitcnt)};
    for (uint32_t k = 0; k < 3; ++k) fast_put(w, head[k], head_n[k]);
    for (uint32_t k = 0; k < f.seq.n; ++k) {
      uint32_t sym = f.seq.sym[k];
      uint32_t n = f.clen[sym];
      uint64_t value = clen_codes[sym];
      if (sym >= 16) {
        value |= uint64_t(f.seq.extra[k]) << n;
        n += kRepeats[sym - 16].bits;
      }
      fast_put(w, value, n);
    }
    out.len = uint64_t(w.out - out.data);
    d.bitbuf = uint32_t(w.buf);
    d.bitcnt = w.cnt;
  } else {
    put_bits(d, uint32_t(head[0]), head_n[0]);
    for (uint32_t i = 0; i < f.hclen; ++i) put_bits(d, f.clen[kClenOrder[i]], 3);
    for (uint32_t k = 0; k < f.seq.n; ++k) {
      uint32_t sym = f.seq.sym[k];
      put_bits(d, clen_codes[sym], f.clen[sym]);
      if (sym >= 16) put_bits(d, f.seq.extra[k], kRepeats[sym - 16].bits);
    }
  }
  uint32_t lit_codes[kLitSymbols], dist_codes[kDistSymbols];
  build_codes(f.lit, kLitSymbols, lit_codes);
  build_codes(f.dist, kDistSymbols, dist_codes);
  write_block_body(d, codes, f.lit, lit_codes, f.dist, dist_codes, dynamic_body);
}

void deflater_free(Deflater& d) {
  std::free(d.quad);
  d.quad = nullptr;
}

void encoder_free(Encoder& e) {
  std::free(e.grouped);
  std::free(e.place);
  std::free(e.hashes);
  std::free(e.head);
  std::free(e.prev);
  std::free(e.prev2);
  std::free(e.lit_len);
  std::free(e.dist);
  std::free(e.lit_freq);
  std::free(e.dist_freq);
  e = Encoder{};
}

namespace {

// Allocates what the encoder lacks and picks the call's position base for
// an input of len bytes. The head and prev are cleared only when the arrays
// are new or the bases have used up the 32-bit range. A chain walk reads a
// `prev` slot only after this call inserted its position; a grouped call
// reads prev by hash, as head, and takes entries below the base as unused.
// A `prev2` slot is read only where `prev` leads inside the call's window,
// to a position whose insertion wrote it: prev2 is never cleared.
bool encoder_ready(Encoder& e, uint64_t len, int64_t& base) {
  if (e.head == nullptr) {
    e = Encoder{};
    e.head = static_cast<int32_t*>(std::malloc(kHashSize * sizeof(int32_t)));
    e.prev = static_cast<int32_t*>(std::malloc(kWindow * sizeof(int32_t)));
    e.prev2 = static_cast<int32_t*>(std::malloc(kWindow * sizeof(int32_t)));
    e.lit_len = static_cast<uint16_t*>(std::malloc(kTokenRoom * sizeof(uint16_t)));
    e.dist = static_cast<uint16_t*>(std::malloc(kTokenRoom * sizeof(uint16_t)));
    e.lit_freq = static_cast<uint32_t*>(std::malloc(kLitSymbols * sizeof(uint32_t)));
    e.dist_freq = static_cast<uint32_t*>(std::malloc(kDistSymbols * sizeof(uint32_t)));
    if (!e.head || !e.prev || !e.prev2 || !e.lit_len || !e.dist || !e.lit_freq || !e.dist_freq) {
      encoder_free(e);
      return false;
    }
    std::memset(e.head, 0xFF, kHashSize * sizeof(int32_t));
    std::memset(e.prev, 0xFF, kWindow * sizeof(int32_t));
  }
  // A groupable input takes two bases: one for its chains, one for
  // grouping its positions.
  const bool groupable = len <= kGroupedMax;
  const int64_t span = (groupable ? 2 : 1) * (int64_t(len) + kWindow);
  e.next_base = (e.next_base + kWindowMask) & ~int64_t(kWindowMask);  // on a boundary, whatever was stored
  if (len > uint64_t(INT32_MAX) - kWindow || e.next_base > int64_t(INT32_MAX) - span) {
    // prev too: a grouped call reads it by hash, before writing.
    std::memset(e.head, 0xFF, kHashSize * sizeof(int32_t));
    std::memset(e.prev, 0xFF, kWindow * sizeof(int32_t));
    e.next_base = 0;
  }
  if (len >= kMinMatch && groupable && e.grouped_room < len) {
    // Grown to the largest input seen; without room the chains serve.
    std::free(e.grouped);
    std::free(e.place);
    std::free(e.hashes);
    uint64_t room = std::max<uint64_t>(std::bit_ceil(len), 1024);
    e.grouped = static_cast<uint32_t*>(std::malloc(room * sizeof(uint32_t)));
    e.place = static_cast<uint16_t*>(std::malloc(room * sizeof(uint16_t)));
    e.hashes = static_cast<uint16_t*>(std::malloc(room * sizeof(uint16_t)));
    e.grouped_room = room;
    if (!e.grouped || !e.place || !e.hashes) {
      std::free(e.grouped);
      std::free(e.place);
      std::free(e.hashes);
      e.grouped = nullptr;
      e.place = e.hashes = nullptr;
      e.grouped_room = 0;
    }
  }
  base = e.next_base;
  // Past every position of this call, on a window boundary so that a
  // position keeps its `prev` slot (and an entry masked is its slot).
  e.next_base = (base + int64_t(len) + kWindow) & ~int64_t(kWindowMask);
  if (groupable) e.next_base = (e.next_base + int64_t(len) + kWindow) & ~int64_t(kWindowMask);
  return true;
}

// From chains to another search once they prove long: an input of at most
// kGroupedMax bytes gets its positions grouped by hash, a longer one of at
// least kQuadMinInput bytes the four-byte index. The first probe comes
// after kGroupProbe bytes or a sixteenth of the input, whichever is more,
// or after kQuadProbe bytes; the next ones at each doubling up to the
// window, then every window. Grouping costs two passes over the
// whole input, so it is taken when the candidates walked per byte since
// the last probe, over the bytes left, come to more than kGroupWorth per
// input byte; the four-byte index when the searches since the last probe
// walked more than kQuadWorth candidates on average. Either search gives
// the chains' result, so the moment only matters for speed.
constexpr uint64_t kGroupProbe = 64;
constexpr uint64_t kGroupWorth = 2;

// The LZ77 pass; writes every block, the last one final when `last`, else
// followed by an empty stored block. False: out of memory. `group` is the
// encoder's room for grouping positions, or null.
bool tokenise(Deflater& d, Encoder* group, bool last) {
  const Codes& codes = codes_shared();
  const uint64_t len = d.input_len;
  const uint8_t* in = d.input;
  bool pending = false;
  uint32_t pending_len = 0, pending_dist = 0;
  uint64_t p = 0;
  tokens_clear(d);
  uint64_t probe = d.grouped != nullptr ? UINT64_MAX
                   : group != nullptr  ? std::max(kGroupProbe, len / 16)
                   : len < kQuadMinInput ? UINT64_MAX
                                         : kQuadProbe;
  uint64_t seen_steps = 0, seen_searches = 0, seen_at = 0;
  while (p < len) {
    if (p >= probe) {
      uint64_t steps = d.chain_steps - seen_steps, searches = d.searches - seen_searches;
      bool worth = group != nullptr ? steps * (len - p) > kGroupWorth * len * (p - seen_at)
                                    : steps > kQuadWorth * searches;
      if (worth) {
        if (group != nullptr) {
          group_positions(d, group->grouped, group->place, group->hashes);
          d.grouped = group->grouped;
          d.place = group->place;
        } else {
          quad_start(d, p);
        }
        probe = UINT64_MAX;
      } else {
        probe = probe < kWindow ? probe * 2 : probe + kWindow;
        seen_steps = d.chain_steps;
        seen_searches = d.searches;
        seen_at = p;
      }
    }
    // Grouped positions need no entering into chains.
    const bool chains = d.grouped == nullptr;
    uint32_t length, distance;
    if (pending) {
      length = pending_len;
      distance = pending_dist;
      pending = false;
    } else {
      length = search_any(d, p, 0, &distance);
    }
    if (length >= kMinMatch && d.lazy && p + 1 < len) {
      if (chains) insert_at(d, p);
      uint32_t next_dist;
      uint32_t next_len = search_any(d, p + 1, length, &next_dist);
      if (next_len > length) {
        push_literal(d, in[p]);
        pending = true;
        pending_len = next_len;
        pending_dist = next_dist;
        p += 1;
      } else {
        push_match(d, codes, length, distance);
        if (chains)
          insert_span(d, p + 1, p + length);
        p += length;
      }
    } else if (length >= kMinMatch) {
      push_match(d, codes, length, distance);
      if (chains)
        insert_span(d, p, p + length);
      p += length;
    } else {
      push_literal(d, in[p]);
      if (chains) insert_at(d, p);
      p += 1;
    }
    if (d.tokens >= kBlockTokens) {
      emit_block(d, codes, d.block_start, p, false);
      if (d.oom) return false;
      d.block_start = p;
      tokens_clear(d);
    }
  }
  emit_block(d, codes, d.block_start, len, last);
  if (!last) emit_stored(d, len, len, false);
  flush_bits(d);
  return !d.oom;
}

// A call's state before its work arrays are given.
Deflater deflater_for(const uint8_t* in, uint64_t len, const LevelParams& lp, textbuf::Buf& out) {
  Deflater d{};
  d.input = in;
  d.input_len = len;
  d.out = &out;
  d.max_chain = lp.max_chain;
  d.lazy = lp.lazy;
  return d;
}

}  // namespace

Result deflate_with(Encoder& e, const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out) {
  return deflate_part(e, in, len, level, true, out);
}

Result deflate_part(Encoder& e, const uint8_t* in, uint64_t len, uint64_t level, bool last, textbuf::Buf& out) {
  const uint64_t start = out.len;
  LevelParams lp = level_params(level);
  Deflater d = deflater_for(in, len, lp, out);
  if (lp.max_chain == 0) {
    emit_stored(d, 0, len, last);
    if (!last) emit_stored(d, len, len, false);
    flush_bits(d);
    if (d.oom) return {kNoMemory, 0};
    return {kOk, out.len - start};
  }
  if (!encoder_ready(e, len, d.base)) return {kNoMemory, 0};
  d.head = e.head;
  d.prev = e.prev;
  d.prev2 = e.prev2;
  d.lit_len = e.lit_len;
  d.dist = e.dist;
  d.lit_freq = e.lit_freq;
  d.dist_freq = e.dist_freq;
  bool groupable = len >= kMinMatch && len <= kGroupedMax && e.grouped != nullptr;
  bool ok = tokenise(d, groupable ? &e : nullptr, last);
  deflater_free(d);
  if (!ok) return {kNoMemory, 0};
  return {kOk, out.len - start};
}

namespace {

// A one-shot call on an input of at most kGroupedMax bytes keeps no chains:
// its positions are grouped by hash from the start, sorted by (hash,
// position) with two stable counting passes over the hash's low 8 and high
// 7 bits, which needs work arrays the size of the input only. A run of
// positions with one hash (a run of one byte) is sorted as one entry, its
// start, and laid out position by position afterwards. The grouped search
// reads a hash's stretch the same whatever order the stretches come in, so
// the output is the chains' (and a kept encoder's).
constexpr uint32_t kSortLowBits = 8;

// How many of hashes[0, m) equal the one before them.
uint32_t repeated_hashes(const uint16_t* hashes, uint32_t m) {
  uint32_t n = 0, p = 1;
  for (; p + 8 <= m; p += 8) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hashes + p));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hashes + p - 1));
    n += uint32_t(std::popcount(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(here, before))))) / 2;
  }
  for (; p < m; ++p) n += hashes[p] == hashes[p - 1];
  return n;
}

// Fills the list (returned: keys or tmp, each of m entries) and place.
// Runs are sorted as runs once a quarter of the positions repeat the hash
// before them: laying a run out costs less than sorting its positions,
// sorting a position as a run of one a little more.
uint32_t* group_sorted(const uint8_t* in, uint32_t m, uint32_t* keys, uint32_t* tmp, uint16_t* place) {
  uint32_t low[1u << kSortLowBits] = {}, high[1u << (kHashBits - kSortLowBits)] = {};
  hashes_fill(in, m, place);  // place holds the hashes until read
  const bool by_runs = 4 * repeated_hashes(place, m) >= m;
  auto count = [&](uint32_t h) {
    low[h & ((1u << kSortLowBits) - 1)]++;
    high[h >> kSortLowBits]++;
  };
  uint32_t n = 0;
  if (by_runs) {
    for (uint32_t p = 0; p < m;) {
      const uint32_t h = place[p];
      uint32_t end = p + 1;
      while (end < m && place[end] == h) ++end;
      place[p] = uint16_t(end - p);  // the run's length, until it is laid out
      keys[n++] = (h << kGroupedShift) | p;
      count(h);
      p = end;
    }
  } else {
    for (; n < m; ++n) {
      keys[n] = (uint32_t(place[n]) << kGroupedShift) | n;
      count(place[n]);
    }
  }
  uint32_t at = 0;
  for (uint32_t& c : low) at += std::exchange(c, at);
  at = 0;
  for (uint32_t& c : high) at += std::exchange(c, at);
  for (uint32_t i = 0; i < n; ++i) tmp[low[(keys[i] >> kGroupedShift) & ((1u << kSortLowBits) - 1)]++] = keys[i];
  for (uint32_t i = 0; i < n; ++i) keys[high[tmp[i] >> (kGroupedShift + kSortLowBits)]++] = tmp[i];
  if (!by_runs) {
    for (uint32_t i = 0; i < m; ++i) place[keys[i] & kGroupedPosMask] = uint16_t(i);
    return keys;
  }
  at = 0;
  for (uint32_t r = 0; r < n; ++r) {
    const uint32_t first = keys[r], start = first & kGroupedPosMask, run = place[start];
    for (uint32_t i = 0; i < run; ++i, ++at) {
      tmp[at] = first + i;
      place[start + i] = uint16_t(at);
    }
  }
  return tmp;
}

// Raw DEFLATE of a one-shot call: the sorted grouping above and token
// arrays no longer than the input, in one allocation; longer inputs take a
// temporary encoder. (Chains would cost fewer instructions on a few KiB of
// long runs, but a temporary encoder's half a megabyte of tables, freed at
// the top of the heap, is trimmed and faulted in again on every call.)
Result deflate_once(const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out) {
  const LevelParams lp = level_params(level);
  if (lp.max_chain == 0 || len < kMinMatch || len > kGroupedMax) {
    Encoder e;
    Result r = deflate_with(e, in, len, level, out);
    encoder_free(e);
    return r;
  }
  const uint64_t start = out.len;
  const uint32_t m = uint32_t(len - (kMinMatch - 1));
  const uint64_t room = std::min<uint64_t>(len + 1, kTokenRoom);
  const uint64_t words = 2 * uint64_t(m) + kLitSymbols + kDistSymbols;
  void* block = std::malloc(words * sizeof(uint32_t) + (m + 2 * room) * sizeof(uint16_t));
  if (block == nullptr) return {kNoMemory, 0};
  uint32_t* keys = static_cast<uint32_t*>(block);
  uint32_t* tmp = keys + m;
  uint32_t* lit_freq = tmp + m;
  uint32_t* dist_freq = lit_freq + kLitSymbols;
  uint16_t* place = reinterpret_cast<uint16_t*>(dist_freq + kDistSymbols);
  uint16_t* lit_len = place + m;
  uint16_t* dist = lit_len + room;
  const uint32_t* grouped = group_sorted(in, m, keys, tmp, place);
  Deflater d = deflater_for(in, len, lp, out);
  d.lit_len = lit_len;
  d.dist = dist;
  d.lit_freq = lit_freq;
  d.dist_freq = dist_freq;
  d.grouped = grouped;
  d.place = place;
  const bool ok = tokenise(d, nullptr, true);
  deflater_free(d);
  std::free(block);
  if (!ok) return {kNoMemory, 0};
  return {kOk, out.len - start};
}

// The zlib and gzip wrappers around a kept encoder, or around a one-shot
// call when e is null.
Result raw_deflate(Encoder* e, const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out) {
  return e != nullptr ? deflate_with(*e, in, len, level, out) : deflate_once(in, len, level, out);
}

Result zlib_wrap(Encoder* e, const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out) {
  const uint64_t start = out.len;
  const uint8_t header[2] = {0x78, zlib_flg(level)};
  if (!textbuf::buf_append(out, header, 2)) return {kNoMemory, 0};
  Result r = raw_deflate(e, in, len, level, out);
  if (r.status != kOk) return r;
  uint32_t a = adler32(in, len);
  const uint8_t trailer[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
  if (!textbuf::buf_append(out, trailer, 4)) return {kNoMemory, 0};
  return {kOk, out.len - start};
}

Result gzip_wrap(Encoder* e, const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out) {
  const uint64_t start = out.len;
  const uint8_t header[10] = {kGzipId1, kGzipId2, kMethodDeflate, 0, 0, 0, 0, 0, gzip_xfl(level), 3};
  if (!textbuf::buf_append(out, header, 10)) return {kNoMemory, 0};
  Result r = raw_deflate(e, in, len, level, out);
  if (r.status != kOk) return r;
  uint32_t crc = crc32(in, len);
  uint32_t size = uint32_t(len);
  const uint8_t trailer[8] = {uint8_t(crc),  uint8_t(crc >> 8),  uint8_t(crc >> 16),  uint8_t(crc >> 24),
                              uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
  if (!textbuf::buf_append(out, trailer, 8)) return {kNoMemory, 0};
  return {kOk, out.len - start};
}

}  // namespace

Result deflate(const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out) {
  return deflate_once(in, len, level, out);
}

Result zlib_compress_with(Encoder& e, const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out) {
  return zlib_wrap(&e, in, len, level, out);
}

Result gzip_compress_with(Encoder& e, const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out) {
  return gzip_wrap(&e, in, len, level, out);
}

Result zlib_compress(const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out) {
  return zlib_wrap(nullptr, in, len, level, out);
}

Result gzip_compress(const uint8_t* in, uint64_t len, uint64_t level, textbuf::Buf& out) {
  return gzip_wrap(nullptr, in, len, level, out);
}

Result zlib_compress_around(Encoder& e, const uint8_t* a, uint64_t a_len, const uint8_t* piece, uint64_t piece_len,
                            const uint8_t* piece_z, uint64_t piece_z_len, const uint8_t* b, uint64_t b_len,
                            uint64_t level, textbuf::Buf& out) {
  const uint64_t start = out.len;
  const uint8_t header[2] = {0x78, zlib_flg(level)};
  if (!textbuf::buf_append(out, header, 2)) return {kNoMemory, 0};
  Result r = deflate_part(e, a, a_len, level, false, out);
  if (r.status != kOk) return r;
  if (!textbuf::buf_append(out, piece_z, piece_z_len)) return {kNoMemory, 0};
  r = deflate_part(e, b, b_len, level, true, out);
  if (r.status != kOk) return r;
  uint32_t sum = adler32_more(adler32_more(adler32(a, a_len), piece, piece_len), b, b_len);
  const uint8_t trailer[4] = {uint8_t(sum >> 24), uint8_t(sum >> 16), uint8_t(sum >> 8), uint8_t(sum)};
  if (!textbuf::buf_append(out, trailer, 4)) return {kNoMemory, 0};
  return {kOk, out.len - start};
}

}  // namespace deflate
