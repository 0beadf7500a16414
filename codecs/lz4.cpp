// LZ4 block codec.
//
// Decoding trusts nothing in the block: every length is checked against the
// input end and the output end before a byte moves, so a hostile block can
// only fail. Copies move 8 or 16 bytes at a time where the bounds allow,
// spilling at most kSpare bytes past the output end into reserved room. A
// match less than 16 bytes back repeats a pattern: its words are built in
// registers from bytes already written, rather than loaded back from where
// the match itself is being stored.
//
// Compression is a greedy single-pass matcher: a hash of the next 4 bytes
// finds the last position with the same hash, the candidate is verified and
// extended both ways, and misses accelerate the scan (the step grows by one
// every 64 misses) so incompressible data passes quickly. The hash table is
// zeroed per call, so output depends on the input alone.
#include "codecs/lz4.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace lz4 {

namespace {

constexpr uint32_t kMinMatch = 4;
constexpr uint32_t kMaxOffset = 65535;
constexpr size_t kLastLiterals = 5;   // the last 5 bytes are always literals
constexpr size_t kMfLimit = 12;       // no match starts in the last 12 bytes
constexpr uint64_t kMaxRunTotal = 1ull << 30;
constexpr uint32_t kFrameMagic = 0x184D2204;
constexpr uint32_t kLegacyMagic = 0x184C2102;
constexpr uint32_t kSkippableFirst = 0x184D2A50;
constexpr uint32_t kSkippableLast = 0x184D2A5F;

inline void copy8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
inline void copy16(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 16); }

// Reads the extension bytes of a 15 nibble at ip into len. Status 0 on
// success.
inline uint32_t read_ext(const uint8_t*& ip, const uint8_t* iend, size_t& len) {
  for (;;) {
    if (ip == iend) return kInputEnds;
    uint8_t b = *ip++;
    len += b;
    if (len > kMaxRunTotal) return kBadData;
    if (b != 255) return kOk;
  }
}

// The low n bytes of a word, n < 8.
constexpr uint64_t kMask[8] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF};

// A match whose offset (1 to 7) is shorter than a word repeats the offset
// bytes before it. kPatternStep is the largest multiple of the offset up to
// 8: a word of the pattern stored at every step continues it.
constexpr uint8_t kPatternStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};

// The first 8 bytes of such a match at d, with have bytes of output behind
// d: the offset bytes before d, repeated by a multiplication with a one at
// every multiple of the period. They are read as the word that ends at d
// when there is one: a load a recent store can hand its bytes to, where a
// load reaching past d would wait for stores to reach the cache.
inline uint64_t pattern(const uint8_t* d, size_t offset, size_t have) {
  static constexpr uint64_t kRepeat[8] = {0,
                                          0x0101010101010101,
                                          0x0001000100010001,
                                          0x0001000001000001,
                                          0x0000000100000001,
                                          0x0000010000000001,
                                          0x0001000000000001,
                                          0x0100000000000001};
  const uint64_t bytes =
      have >= 8 ? common::ld64le(d - 8, 0) >> (64 - 8 * offset) : common::ld64le(d - offset, 0) & kMask[offset];
  return bytes * kRepeat[offset];
}

// Bytes 8-15 of a match at d whose offset is 8 to 15, given bytes 0-7 in
// lo: the offset - 8 bytes before d, then lo's first bytes again. The bytes
// before d are read as the end of the word that ends at d, as above.
inline uint64_t second_word(const uint8_t* d, size_t offset, uint64_t lo) {
  const size_t tail = offset - 8;
  return (tail ? common::ld64le(d - 8, 0) >> (64 - 8 * tail) : 0) | (lo << (8 * tail));
}

// Copies a match of len bytes from d - offset to d with the format's
// meaning (an overlapping match repeats its pattern); have (at least the
// offset) bytes of output lie behind d. Writes whole 8- or 16-byte units, so
// up to 15 bytes past d + len change; reads stay within the have bytes
// behind d and the bytes it writes.
inline void copy_match(uint8_t* d, size_t offset, size_t len, size_t have) {
  const uint8_t* s = d - offset;
  uint8_t* end = d + len;
  if (offset >= 16) {
    do {
      copy16(d, s);
      d += 16;
      s += 16;
    } while (d < end);
  } else if (offset >= 8) {
    // Two words of the pattern held in registers, stored at every period
    // (or every 16 bytes for a period of 8).
    const uint64_t lo = common::ld64le(s, 0);
    const uint64_t hi = second_word(d, offset, lo);
    const size_t step = offset == 8 ? 16 : offset;
    do {
      common::st64le(d, 0, lo);
      common::st64le(d, 8, hi);
      d += step;
    } while (d < end);
  } else {
    // Two words of the pattern, the second continuing the first, stored
    // at every multiple of the period up to 16.
    static constexpr uint8_t kPhase[8] = {0, 0, 0, 2, 0, 3, 2, 1};  // 8 mod offset
    static constexpr uint8_t kStep16[8] = {0, 16, 16, 15, 16, 15, 12, 14};
    const uint64_t lo = pattern(d, offset, have);
    const size_t r = kPhase[offset], step = kStep16[offset];
    const uint64_t hi = (lo >> (8 * r)) | (lo << (8 * (offset - r)));
    do {
      common::st64le(d, 0, lo);
      common::st64le(d, 8, hi);
      d += step;
    } while (d < end);
  }
}

// Writes a length extension (value already minus 15) at p.
inline uint8_t* put_ext(uint8_t* p, size_t v) {
  while (v >= 255) {
    *p++ = 255;
    v -= 255;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

// Writes one sequence at p and returns the position after it. The literal
// copy may write up to 7 bytes past its end (into room the caller reserved)
// when at least 8 input bytes follow the literals.
inline uint8_t* put_seq(uint8_t* p, const uint8_t* src, size_t n, size_t lit_start, size_t lit_count,
                        uint32_t offset, size_t match_len, bool has_match) {
  size_t ml = has_match ? match_len - kMinMatch : 0;
  uint8_t* token = p++;
  *token = static_cast<uint8_t>(((lit_count < 15 ? lit_count : 15) << 4) | (ml < 15 ? ml : 15));
  if (lit_count >= 15) p = put_ext(p, lit_count - 15);
  if (lit_start + lit_count + 8 <= n) {
    for (size_t i = 0; i < lit_count; i += 8) copy8(p + i, src + lit_start + i);
  } else if (lit_count > 0) {
    std::memcpy(p, src + lit_start, lit_count);
  }
  p += lit_count;
  if (!has_match) return p;
  *p++ = static_cast<uint8_t>(offset);
  *p++ = static_cast<uint8_t>(offset >> 8);
  if (ml >= 15) p = put_ext(p, ml - 15);
  return p;
}

inline size_t common_length(const uint8_t* src, size_t a, size_t b, size_t limit) {
  size_t len = 0;
  while (b + len + 8 <= limit) {
    uint64_t x = common::ld64le(src, a + len) ^ common::ld64le(src, b + len);
    if (x != 0) return len + static_cast<size_t>(__builtin_ctzll(x) >> 3);
    len += 8;
  }
  while (b + len < limit && src[a + len] == src[b + len]) len++;
  return len;
}

// Makes room for n bytes after the buffer's length plus the spare area.
bool reserve_after(textbuf::Buf& out, uint64_t n) {
  if (out.len > SIZE_MAX - kSpare || n > SIZE_MAX - kSpare - out.len) return false;
  return textbuf::buf_reserve(out, out.len + n + kSpare);
}

uint32_t table_bits(size_t n) { return n < 4096 ? 10 : n < 65536 ? 13 : 16; }

}  // namespace

uint32_t hash4(uint32_t v, uint32_t bits) { return (v * 0x9E3779B1u) >> (32 - bits); }

uint64_t lz4_block_bound(uint64_t n) { return n + n / 255 + 16; }

namespace {

// A block being decoded: where it stands and its bounds.
struct Cursor {
  const uint8_t* ip;  // the next sequence
  uint8_t* op;        // where its output goes
  const uint8_t* iend;
  uint8_t* oend;
  const uint8_t* low;  // the first byte of this call's output a match may reach
  uint32_t over;       // the status for running past oend
  const uint8_t* dict;
  size_t dict_len;
};

// careful_seq's result when a sequence ended with a match and the block
// goes on.
constexpr uint32_t kMore = 0xFFFFFFFFu;

// Decodes the sequence at c.ip with every length checked against the input
// end and the output end before a byte moves. Returns kMore after a match,
// kOk when the sequence's literals ended the block, or the failure; c moves
// only on kMore and kOk. Kept out of line so that the short-sequence loop in
// block_decode keeps its values in registers.
[[gnu::noinline]] uint32_t careful_seq(Cursor& c) {
  const uint8_t* ip = c.ip;
  uint8_t* op = c.op;
  const uint8_t* const iend = c.iend;
  if (ip == iend) return kInputEnds;
  const uint8_t token = *ip++;
  size_t lits = token >> 4;
  if (lits == 15) {
    if (uint32_t st = read_ext(ip, iend, lits)) return st;
  }
  if (lits > static_cast<size_t>(iend - ip)) return kInputEnds;
  if (lits > static_cast<size_t>(c.oend - op)) return c.over;
  if (static_cast<size_t>(iend - ip) - lits >= 16) {
    // Whole 16-byte units: they stay inside the input, and the output
    // spills at most 15 bytes into the spare room.
    for (size_t i = 0; i < lits; i += 16) copy16(op + i, ip + i);
  } else {
    std::memcpy(op, ip, lits);
  }
  ip += lits;
  op += lits;
  if (ip == iend) {
    c.ip = ip;
    c.op = op;
    return kOk;
  }

  if (iend - ip < 2) return kInputEnds;
  const size_t offset = common::ld16le(ip, 0);
  ip += 2;
  if (offset == 0) return kBadData;
  size_t len = token & 15;
  if (len == 15) {
    if (uint32_t st = read_ext(ip, iend, len)) return st;
  }
  len += kMinMatch;
  if (len > static_cast<size_t>(c.oend - op)) return c.over;

  const size_t have = static_cast<size_t>(op - c.low);
  if (offset <= have) {
    copy_match(op, offset, len, have);
  } else {
    // The match starts in the dictionary and may run on into this output.
    const size_t back = offset - have;
    if (back > c.dict_len) return kBadData;
    const size_t from_dict = back < len ? back : len;
    std::memcpy(op, c.dict + (c.dict_len - back), from_dict);
    for (size_t i = from_dict; i < len; i++) op[i] = c.low[i - from_dict];
  }
  c.ip = ip;
  c.op = op + len;
  return kMore;
}

}  // namespace

Result block_decode(const uint8_t* src, size_t n, uint8_t* base, size_t op, size_t hist, size_t oend, bool limit,
                    const uint8_t* dict, size_t dict_len) {
  Cursor c{src, base + op, src + n, base + oend, base + hist, limit ? kOverLimit : kBadData, dict, dict_len};
  const uint8_t* ip = c.ip;
  uint8_t* out = c.op;
  const uint8_t* const iend = c.iend;
  uint8_t* const olim = c.oend;
  const uint8_t* const low = c.low;
  for (;;) {
    // The common sequence, far from both ends: at most 14 literals and a
    // match inside this output with at most one length extension byte.
    // Whole-word copies, with the bounds checked once: 18 input bytes hold
    // the token, literals, offset and extension byte, and the output end is
    // 32 bytes away or more. Anything else, and every error, is left to
    // careful_seq, which decodes the sequence from its token again.
    if (iend - ip >= 18 && olim - out >= 32) {
      const uint32_t token = ip[0];
      const size_t lits = token >> 4;
      const size_t offset = common::ld16le(ip + 1 + lits, 0);
      // offset - 1 wraps when the offset is 0.
      if (lits < 15 && offset - 1 < static_cast<size_t>(out + lits - low)) {
        size_t ml = token & 15;
        if (ml < 15) {
          copy16(out, ip + 1);
          ip += lits + 3;
          out += lits;
          const uint8_t* m = out - offset;
          if (offset >= 16) {
            copy8(out, m);
            copy8(out + 8, m + 8);
            copy8(out + 16, m + 16);
          } else if (offset >= 8) {
            // Two pattern words, again one period on: 16 + 8 bytes or more.
            const uint64_t lo = common::ld64le(m, 0);
            const uint64_t hi = second_word(out, offset, lo);
            common::st64le(out, 0, lo);
            common::st64le(out, 8, hi);
            common::st64le(out + offset, 0, lo);
            common::st64le(out + offset, 8, hi);
          } else {
            // Three words of the repeated pattern cover 18 bytes.
            const uint64_t p = pattern(out, offset, static_cast<size_t>(out - low));
            const size_t step = kPatternStep[offset];
            common::st64le(out, 0, p);
            common::st64le(out + step, 0, p);
            common::st64le(out + 2 * step, 0, p);
          }
          out += ml + kMinMatch;
          continue;
        }
        ml = 15 + kMinMatch + ip[lits + 3];
        if (ip[lits + 3] != 255 && ml <= static_cast<size_t>(olim - out) - lits) {
          copy16(out, ip + 1);
          ip += lits + 4;
          out += lits;
          copy_match(out, offset, ml, static_cast<size_t>(out - low));
          out += ml;
          continue;
        }
      }
    }
    c.ip = ip;
    c.op = out;
    const uint32_t st = careful_seq(c);
    if (st != kMore) return st == kOk ? Result{kOk, static_cast<size_t>(c.op - base)} : Result{st, 0};
    ip = c.ip;
    out = c.op;
  }
}

Result lz4_block_decompress_dict(const uint8_t* src, size_t n, size_t raw_size, const uint8_t* dict,
                                 size_t dict_len, textbuf::Buf& out) {
  size_t start = out.len;
  if (!reserve_after(out, raw_size)) return {kNoMemory, 0};
  Result r = block_decode(src, n, out.data, start, start, start + raw_size, false, dict, dict ? dict_len : 0);
  if (r.status != kOk) return r;
  out.len = r.value;
  return {kOk, r.value - start};
}

Result lz4_block_decompress(const uint8_t* src, size_t n, size_t raw_size, textbuf::Buf& out) {
  return lz4_block_decompress_dict(src, n, raw_size, nullptr, 0, out);
}

bool emit_seq(textbuf::Buf& out, const uint8_t* src, size_t n, size_t lit_start, size_t lit_count, uint32_t offset,
              size_t match_len, bool has_match) {
  size_t need = lit_count + lit_count / 255 + match_len / 255 + 16;  // covers a word-wide literal copy
  if (need > SIZE_MAX - out.len || !textbuf::buf_reserve(out, out.len + need)) return false;
  uint8_t* p = put_seq(out.data + out.len, src, n, lit_start, lit_count, offset, match_len, has_match);
  out.len = static_cast<size_t>(p - out.data);
  return true;
}

uint64_t block_compress_accel(const uint8_t* src, size_t n, textbuf::Buf& out, uint64_t acceleration) {
  const size_t start = out.len;
  if (!reserve_after(out, lz4_block_bound(n))) return 0;
  uint8_t* p = out.data + start;
  if (acceleration == 0) acceleration = 1;

  const uint32_t bits = table_bits(n);
  uint32_t* table = n < kMfLimit + 1 ? nullptr : static_cast<uint32_t*>(std::calloc(size_t{1} << bits, 4));
  size_t anchor = 0;
  if (table) {
    const size_t mflimit = n - kMfLimit;
    const size_t matchlimit = n - kLastLiterals;
    const uint64_t counter_start = acceleration * 64;
    uint64_t counter = counter_start;
    size_t ip = 0;
    while (ip < mflimit) {
      uint32_t h = hash4(common::ld32le(src, ip), bits);
      size_t cand = table[h];
      table[h] = static_cast<uint32_t>(ip);
      if (cand >= ip || ip - cand > kMaxOffset || common::ld32le(src, cand) != common::ld32le(src, ip)) {
        ip += counter / 64;
        counter++;
        continue;
      }
      counter = counter_start;
      while (ip > anchor && cand > 0 && src[ip - 1] == src[cand - 1]) {
        ip--;
        cand--;
      }
      size_t len = kMinMatch + common_length(src, cand + kMinMatch, ip + kMinMatch, matchlimit);
      p = put_seq(p, src, n, anchor, ip - anchor, static_cast<uint32_t>(ip - cand), len, true);
      size_t end = ip + len;
      anchor = end;
      if (end >= mflimit) break;
      table[hash4(common::ld32le(src, end - 2), bits)] = static_cast<uint32_t>(end - 2);
      ip = end;
    }
    std::free(table);
  }
  p = put_seq(p, src, n, anchor, n - anchor, 0, 0, false);
  out.len = static_cast<size_t>(p - out.data);
  return out.len - start;
}

uint64_t lz4_block_compress(const uint8_t* src, size_t n, textbuf::Buf& out) {
  return block_compress_accel(src, n, out, 1);
}

bool lz4_is_frame(const uint8_t* p, size_t n) {
  if (n < 4) return false;
  uint32_t m = common::ld32le(p, 0);
  return m == kFrameMagic || m == kLegacyMagic || (m >= kSkippableFirst && m <= kSkippableLast);
}

// ---- frames ----------------------------------------------------------------
//
// The decoder is a small state machine over a byte source: between frames it
// reads a magic, inside a frame one block (or the end mark) per step. Blocks
// of linked frames may reach 64 KiB back into earlier output, so the one-shot
// decoders decode straight into the caller's buffer and the streaming reader
// keeps 64 KiB of already read output in its own.

namespace {

constexpr uint32_t kStoredBit = 0x80000000u;
constexpr uint64_t kHistory = 65536;
constexpr uint8_t kFlgVersion = 0x40, kFlgIndependent = 0x20, kFlgBlockSum = 0x10, kFlgSize = 0x08,
                  kFlgContentSum = 0x04, kFlgReserved = 0x02, kFlgDictId = 0x01;

bool is_skippable(uint32_t m) { return m >= kSkippableFirst && m <= kSkippableLast; }

uint32_t missing_status(const Decoder& d) { return common::src_failed(d.src) ? kReadError : kInputEnds; }

Result run_steps(Decoder& d, textbuf::Buf& out) {
  const size_t start = out.len;
  d.hist_start = start;
  for (;;) {
    Result r = lz4_step(d, out);
    if (r.status != kOk) return r;
    if (r.value == 0) return {kOk, out.len - start};
  }
}

// One LZ4 frame block, after the magic and descriptor.
Result frame_block(Decoder& d, textbuf::Buf& out) {
  uint32_t word;
  if (uint32_t st = rd32(d, word)) return {st, 0};
  if (word == 0) {
    if (d.content_sum) {
      uint32_t sum;
      if (uint32_t st = rd32(d, sum)) return {st, 0};
      if (sum != common::xxh32_final(d.hash)) return {kChecksum, 0};
    }
    d.state = 0;
    return {kOk, 1};
  }
  bool stored = (word & kStoredBit) != 0;
  uint64_t len = word & ~kStoredBit;
  if (len > d.block_max) return {kBadData, 0};
  // The block and its checksum are taken together so that the data stays in
  // place while the checksum is read.
  uint64_t take = len + (d.block_sums ? 4 : 0);
  const uint8_t* data = common::src_take(d.src, take);
  if (!data) return {missing_status(d), 0};
  if (d.block_sums && common::ld32le(data, len) != common::xxh32(data, len, 0)) return {kChecksum, 0};
  if (uint32_t st = decode_into(d, data, len, stored, out)) return {st, 0};
  return {kOk, 1};
}

Result legacy_block(Decoder& d, textbuf::Buf& out) {
  uint32_t word;
  bool end = false;
  if (uint32_t st = rd32_or_end(d, word, end)) return {st, 0};
  if (end || word == 0xFFFFFFFFu) {
    d.state = 9;
    return {kOk, 0};
  }
  if (word == kFrameMagic || word == kLegacyMagic || is_skippable(word)) {
    d.has_pending_magic = 1;
    d.pending_magic = word;
    d.state = 0;
    return {kOk, 1};
  }
  if (word > kLegacyMaxCompressed) return {kBadData, 0};
  const uint8_t* data = common::src_take(d.src, word);
  if (!data) return {missing_status(d), 0};
  if (uint32_t st = decode_into(d, data, word, false, out)) return {st, 0};
  return {kOk, 1};
}

Result between_frames(Decoder& d) {
  uint32_t magic;
  if (d.has_pending_magic) {
    magic = d.pending_magic;
    d.has_pending_magic = 0;
  } else {
    if (common::src_at_end(d.src)) {
      if (common::src_failed(d.src)) return {kReadError, 0};
      if (d.frames == 0) return {kInputEnds, 0};
      d.state = 9;
      return {kOk, 0};
    }
    if (uint32_t st = rd32(d, magic)) return {st, 0};
  }
  if (magic == kFrameMagic) {
    if (uint32_t st = read_descriptor(d)) return {st, 0};
    d.frames++;
    d.state = 1;
    return {kOk, 1};
  }
  if (is_skippable(magic)) {
    uint32_t len;
    if (uint32_t st = rd32(d, len)) return {st, 0};
    if (common::src_skip(d.src, len) != len) return {missing_status(d), 0};
    d.frames++;
    return {kOk, 1};
  }
  if (magic == kLegacyMagic) {
    d.frames++;
    d.state = 3;
    d.block_max = kLegacyBlockMax;
    d.linked = d.block_sums = d.content_sum = 0;
    return {kOk, 1};
  }
  return {kBadHeader, 0};
}

}  // namespace

uint64_t bmax_of(uint32_t id) {
  static const uint64_t kSizes[] = {65536, 262144, 1048576, 4194304};
  return id >= 4 && id <= 7 ? kSizes[id - 4] : 0;
}

uint32_t rd32(Decoder& d, uint32_t& v) {
  uint8_t b[4];
  if (common::src_read(d.src, b, 4) != 4) return missing_status(d);
  v = common::ld32le(b, 0);
  return kOk;
}

uint32_t rd32_or_end(Decoder& d, uint32_t& v, bool& end) {
  end = false;
  if (common::src_at_end(d.src)) {
    if (common::src_failed(d.src)) return kReadError;
    end = true;
    return kOk;
  }
  return rd32(d, v);
}

uint32_t read_descriptor(Decoder& d) {
  uint8_t desc[14];  // FLG, BD, content size, dictionary ID
  size_t n = 0;
  if (common::src_read(d.src, desc, 2) != 2) return missing_status(d);
  n = 2;
  uint8_t flg = desc[0], bd = desc[1];
  uint32_t id = (bd >> 4) & 7;
  if ((flg & 0xC0) != kFlgVersion || (flg & kFlgReserved) || (bd & 0x8F) || bmax_of(id) == 0) return kBadHeader;
  size_t extra = ((flg & kFlgSize) ? 8 : 0) + ((flg & kFlgDictId) ? 4 : 0);
  if (common::src_read(d.src, desc + n, extra) != extra) return missing_status(d);
  n += extra;
  uint8_t hc;
  if (common::src_read(d.src, &hc, 1) != 1) return missing_status(d);
  if (hc != static_cast<uint8_t>(common::xxh32(desc, n, 0) >> 8)) return kChecksum;
  if ((flg & kFlgDictId) && !d.dict) return kNeedDict;
  d.linked = (flg & kFlgIndependent) ? 0 : 1;
  d.block_sums = (flg & kFlgBlockSum) ? 1 : 0;
  d.content_sum = (flg & kFlgContentSum) ? 1 : 0;
  d.block_max = bmax_of(id);
  common::xxh32_new(d.hash, 0);
  return kOk;
}

uint32_t decode_into(Decoder& d, const uint8_t* data, size_t len, bool stored, textbuf::Buf& out) {
  uint64_t room = d.block_max;
  bool cut = false;
  if (d.limit != 0 && d.limit - d.produced < room) {
    room = d.limit - d.produced;
    cut = true;
  }
  const uint32_t over = cut ? kOverLimit : kBadData;
  const size_t start = out.len;
  if (stored) {
    if (len > room) return over;
    if (!textbuf::buf_append(out, data, len)) return kNoMemory;
  } else {
    if (!reserve_after(out, room)) return kNoMemory;
    size_t hist = start;
    if (d.linked) hist = start - d.hist_start > kHistory ? start - kHistory : d.hist_start;
    const uint8_t* dict = d.dict;
    size_t dict_len = d.dict ? d.dict_len : 0;
    if (dict_len > kHistory) {
      dict += dict_len - kHistory;
      dict_len = kHistory;
    }
    Result r = block_decode(data, len, out.data, start, hist, start + room, cut, dict, dict_len);
    if (r.status != kOk) return r.status;
    out.len = r.value;
  }
  d.produced += out.len - start;
  if (d.content_sum) common::xxh32_update(d.hash, out.data + start, out.len - start);
  return kOk;
}

Result lz4_step(Decoder& d, textbuf::Buf& out) {
  switch (d.state) {
    case 0: return between_frames(d);
    case 1: return frame_block(d, out);
    case 3: return legacy_block(d, out);
    default: return {kOk, 0};
  }
}

void dec_new(Decoder& d, common::Source&& src) {
  d = Decoder{};
  d.src = std::move(src);
}

void lz4_dec_open_mem(Decoder& d, const uint8_t* p, size_t n) {
  common::Source s;
  common::src_mem(s, p, n);
  dec_new(d, std::move(s));
}

void lz4_dec_open_fd(Decoder& d, int fd) {
  common::Source s;
  common::src_fd(s, fd);
  dec_new(d, std::move(s));
}

void lz4_dec_open_source(Decoder& d, common::Source&& src) { dec_new(d, std::move(src)); }

void lz4_dec_set_dict(Decoder& d, const uint8_t* dict, size_t len) {
  d.dict = dict;
  d.dict_len = dict ? len : 0;
}

Result lz4_dec_read(Decoder& d, uint8_t* dst, size_t n) {
  while (d.out.len == d.read_off && d.state != 9) {
    size_t dropped = common::buf_compact(d.out, d.read_off, kHistory);
    d.read_off -= dropped;
    d.hist_start = d.hist_start > dropped ? d.hist_start - dropped : 0;
    Result r = lz4_step(d, d.out);
    if (r.status != kOk) return r;
    if (r.value == 0) break;
  }
  size_t k = d.out.len - d.read_off;
  if (k > n) k = n;
  if (k) std::memcpy(dst, d.out.data + d.read_off, k);
  d.read_off += k;
  return {kOk, k};
}

void lz4_dec_close(Decoder& d) {
  common::src_free(d.src);
  textbuf::buf_free(d.out);
}

uint64_t lz4_dec_size() { return sizeof(Decoder); }

Result lz4_frame_decompress_dict(const uint8_t* in, size_t n, uint64_t limit, const uint8_t* dict, size_t dict_len,
                                 textbuf::Buf& out) {
  Decoder d;
  lz4_dec_open_mem(d, in, n);
  d.limit = limit;
  lz4_dec_set_dict(d, dict, dict_len);
  Result r = run_steps(d, out);
  common::src_free(d.src);
  return r;
}

Result lz4_frame_decompress(const uint8_t* in, size_t n, textbuf::Buf& out) {
  return lz4_frame_decompress_dict(in, n, 0, nullptr, 0, out);
}

Result lz4_frame_decompress_limited(const uint8_t* in, size_t n, uint64_t limit, textbuf::Buf& out) {
  return lz4_frame_decompress_dict(in, n, limit, nullptr, 0, out);
}

// ---- frame encoding ----

bool put32(textbuf::Buf& out, uint32_t v) {
  uint8_t b[4];
  common::st32le(b, 0, v);
  return textbuf::buf_append(out, b, 4);
}

void lz4_enc_new(Encoder& e, uint32_t block_id, bool content_sum, bool block_sums, uint64_t content_size) {
  e = Encoder{};
  e.block_id = block_id < 4 ? 4 : block_id > 7 ? 7 : block_id;
  e.content_sum = content_sum ? 1 : 0;
  e.block_sums = block_sums ? 1 : 0;
  e.content_size = content_size;
  e.acceleration = 1;
  common::xxh32_new(e.hash, 0);
}

void lz4_enc_free(Encoder& e) { textbuf::buf_free(e.pending); }

bool enc_header(Encoder& e, textbuf::Buf& out) {
  uint8_t desc[10];
  size_t n = 0;
  desc[n++] = static_cast<uint8_t>(kFlgVersion | kFlgIndependent | (e.block_sums ? kFlgBlockSum : 0) |
                                   (e.content_size ? kFlgSize : 0) | (e.content_sum ? kFlgContentSum : 0));
  desc[n++] = static_cast<uint8_t>(e.block_id << 4);
  if (e.content_size) {
    common::st64le(desc, n, e.content_size);
    n += 8;
  }
  if (!put32(out, kFrameMagic) || !textbuf::buf_append(out, desc, n) ||
      !textbuf::buf_push(out, static_cast<uint8_t>(common::xxh32(desc, n, 0) >> 8)))
    return false;
  e.header_written = 1;
  return true;
}

bool enc_block(Encoder& e, const uint8_t* p, size_t n, textbuf::Buf& out) {
  const size_t at = out.len;
  if (!put32(out, 0)) return false;
  uint64_t packed = block_compress_accel(p, n, out, e.acceleration);
  if (packed == 0) return false;
  uint32_t word = static_cast<uint32_t>(packed);
  if (packed >= n) {
    out.len = at + 4;
    if (!textbuf::buf_append(out, p, n)) return false;
    word = static_cast<uint32_t>(n) | kStoredBit;
  }
  common::st32le(out.data, at, word);
  if (e.block_sums) {
    const uint8_t* stored = out.data + at + 4;
    size_t len = word & ~kStoredBit;
    return put32(out, common::xxh32(stored, len, 0));
  }
  return true;
}

Result lz4_enc_write(Encoder& e, const uint8_t* p, size_t n, textbuf::Buf& out) {
  const size_t start = out.len;
  auto failed = [&] { return Result{kNoMemory, out.len - start}; };
  if (!e.header_written && !enc_header(e, out)) return failed();
  if (e.content_sum) common::xxh32_update(e.hash, p, n);
  const size_t bmax = bmax_of(e.block_id);
  if (e.pending.len > 0) {
    size_t take = bmax - e.pending.len < n ? bmax - e.pending.len : n;
    if (!textbuf::buf_append(e.pending, p, take)) return failed();
    p += take;
    n -= take;
    if (e.pending.len < bmax) return {kOk, out.len - start};
    if (!enc_block(e, e.pending.data, e.pending.len, out)) return failed();
    e.pending.len = 0;
  }
  for (; n >= bmax; p += bmax, n -= bmax)
    if (!enc_block(e, p, bmax, out)) return failed();
  if (!textbuf::buf_append(e.pending, p, n)) return failed();
  return {kOk, out.len - start};
}

Result lz4_enc_finish(Encoder& e, textbuf::Buf& out) {
  const size_t start = out.len;
  bool ok = (e.header_written || enc_header(e, out)) &&
            (e.pending.len == 0 || enc_block(e, e.pending.data, e.pending.len, out)) && put32(out, 0) &&
            (!e.content_sum || put32(out, common::xxh32_final(e.hash)));
  e.pending.len = 0;
  return {ok ? kOk : kNoMemory, out.len - start};
}

Result lz4_frame_compress_opts(const uint8_t* in, size_t n, uint32_t block_id, bool content_sum, bool block_sums,
                               bool declare_size, textbuf::Buf& out) {
  Encoder e;
  lz4_enc_new(e, block_id, content_sum, block_sums, declare_size ? n : 0);
  const size_t start = out.len;
  Result r = lz4_enc_write(e, in, n, out);
  if (r.status == kOk) r = lz4_enc_finish(e, out);
  lz4_enc_free(e);
  return {r.status, out.len - start};
}

Result lz4_frame_compress(const uint8_t* in, size_t n, textbuf::Buf& out) {
  return lz4_frame_compress_opts(in, n, 7, true, false, true, out);
}

}  // namespace lz4
