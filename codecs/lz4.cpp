// LZ4 block codec.
//
// Decoding trusts nothing in the block: every length is checked against the
// input end and the output end before a byte moves, so a hostile block can
// only fail. Copies move 8 or 16 bytes at a time where the bounds allow,
// spilling at most kSpare bytes past the output end into reserved room.
//
// Compression is a greedy single-pass matcher: a hash of the next 4 bytes
// finds the last position with the same hash, the candidate is verified and
// extended both ways, and misses accelerate the scan (the step grows by one
// every 64 misses) so incompressible data passes quickly. The hash table is
// zeroed per call, so output depends on the input alone.
#include "codecs/lz4.h"

#include <cstdlib>
#include <cstring>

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

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void copy8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }

// Reads the extension bytes of a 15 nibble into len. Status 0 on success.
inline uint32_t read_ext(const uint8_t* src, size_t n, size_t& ip, size_t& len) {
  for (;;) {
    if (ip >= n) return kInputEnds;
    uint8_t b = src[ip++];
    len += b;
    if (len > kMaxRunTotal) return kBadData;
    if (b != 255) return kOk;
  }
}

// Copies a match of len bytes from op - offset within the output.
inline void copy_match(uint8_t* base, size_t op, size_t offset, size_t len) {
  uint8_t* d = base + op;
  const uint8_t* s = d - offset;
  uint8_t* end = d + len;
  if (offset < 8) {
    // Repeat the pattern byte by byte for one word, then continue word-wide
    // from a whole number of periods back (at least 8 bytes behind).
    size_t head = len < 8 ? len : 8;
    for (size_t i = 0; i < head; i++) d[i] = s[i];
    if (len <= 8) return;
    size_t dist = offset * ((8 + offset - 1) / offset);
    d += 8;
    s = d - dist;
  }
  while (d < end) {
    copy8(d, s);
    d += 8;
    s += 8;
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
    uint64_t x = load64(src + a + len) ^ load64(src + b + len);
    if (x != 0) return len + static_cast<size_t>(__builtin_ctzll(x) >> 3);
    len += 8;
  }
  while (b + len < limit && src[a + len] == src[b + len]) len++;
  return len;
}

uint32_t table_bits(size_t n) { return n < 4096 ? 10 : n < 65536 ? 13 : 16; }

}  // namespace

uint32_t hash4(uint32_t v, uint32_t bits) { return (v * 0x9E3779B1u) >> (32 - bits); }

uint64_t lz4_block_bound(uint64_t n) { return n + n / 255 + 16; }

Result block_decode(const uint8_t* src, size_t n, uint8_t* base, size_t op, size_t hist, size_t oend, bool limit,
                    const uint8_t* dict, size_t dict_len) {
  const uint32_t over = limit ? kOverLimit : kBadData;
  size_t ip = 0;
  for (;;) {
    if (ip >= n) return {kInputEnds, 0};
    uint8_t token = src[ip++];
    size_t lits = token >> 4;
    if (lits == 15) {
      if (uint32_t st = read_ext(src, n, ip, lits)) return {st, 0};
    }
    if (lits > n - ip) return {kInputEnds, 0};
    if (lits > oend - op) return {over, 0};
    if (lits <= 16 && n - ip >= 16) {
      copy8(base + op, src + ip);
      copy8(base + op + 8, src + ip + 8);
    } else {
      std::memcpy(base + op, src + ip, lits);
    }
    ip += lits;
    op += lits;
    if (ip == n) return {kOk, op};

    if (n - ip < 2) return {kInputEnds, 0};
    size_t offset = src[ip] | (size_t{src[ip + 1]} << 8);
    ip += 2;
    if (offset == 0) return {kBadData, 0};
    size_t len = token & 15;
    if (len == 15) {
      if (uint32_t st = read_ext(src, n, ip, len)) return {st, 0};
    }
    len += kMinMatch;
    if (len > oend - op) return {over, 0};

    size_t have = op - hist;
    if (offset <= have) {
      copy_match(base, op, offset, len);
      op += len;
      continue;
    }
    size_t back = offset - have;
    if (back > dict_len) return {kBadData, 0};
    size_t from_dict = back < len ? back : len;
    std::memcpy(base + op, dict + (dict_len - back), from_dict);
    for (size_t i = from_dict; i < len; i++) base[op + i] = base[hist + (i - from_dict)];
    op += len;
  }
}

Result lz4_block_decompress_dict(const uint8_t* src, size_t n, size_t raw_size, const uint8_t* dict,
                                 size_t dict_len, textbuf::Buf& out) {
  size_t start = out.len;
  if (start > SIZE_MAX - kSpare || raw_size > SIZE_MAX - kSpare - start ||
      !textbuf::buf_reserve(out, start + raw_size + kSpare))
    return {kNoMemory, 0};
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
  uint64_t room = lz4_block_bound(n) + kSpare;
  if (room > SIZE_MAX - start || !textbuf::buf_reserve(out, start + room)) return 0;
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
      uint32_t h = hash4(load32(src + ip), bits);
      size_t cand = table[h];
      table[h] = static_cast<uint32_t>(ip);
      if (cand >= ip || ip - cand > kMaxOffset || load32(src + cand) != load32(src + ip)) {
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
      table[hash4(load32(src + end - 2), bits)] = static_cast<uint32_t>(end - 2);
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

}  // namespace lz4
