// Modified UTF-8 checked sequence by sequence with the reader's own rules
// (the lead byte's high four bits choose the length), the standard 4-byte
// form recognised by textbuf's strict UTF-8 check so that only a real char
// above U+FFFF is ever converted.
#include "codecs/mutf8.h"

#include <cstring>

#include "codecs/textbuf.h"

namespace mutf8 {

namespace {

// Bytes of the sequence at p (n > 0 bytes left): 1 to 3 for one the reader
// takes, 4 for a convertible 4-byte one, 0 for one it refuses.
uint32_t seq_len(const uint8_t* p, uint64_t n) {
  uint32_t len = 0;
  switch (p[0] >> 4) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
      return 1;
    case 12: case 13:
      len = 2;
      break;
    case 14:
      len = 3;
      break;
    case 15:
      return textbuf::utf8_seq_len(p, n) == 4 ? 4 : 0;
    default:  // a continuation byte where a char starts
      return 0;
  }
  if (n < len) return 0;
  for (uint32_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return len;
}

// One UTF-16 unit (U+0800..U+FFFF) as the reader's 3-byte form.
uint8_t* put3(uint8_t* out, uint32_t unit) {
  out[0] = static_cast<uint8_t>(0xE0 | unit >> 12);
  out[1] = static_cast<uint8_t>(0x80 | (unit >> 6 & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
  return out + 3;
}

}  // namespace

Scan mutf8_scan(const uint8_t* p, uint64_t n) {
  Scan s;
  for (uint64_t i = 0; i < n;) {
    const uint32_t len = seq_len(p + i, n - i);
    if (len == 0) return Scan{};
    s.pairs += len == 4;
    i += len;
  }
  s.ok = true;
  return s;
}

uint64_t mutf8_convert(const uint8_t* p, uint64_t n, uint8_t* out) {
  const uint8_t* const start = out;
  // In a text that scanned ok, a byte of F0 or above can only lead a
  // convertible 4-byte sequence: everything between two is copied as is.
  uint64_t i = 0;
  while (i < n) {
    uint64_t run = i;
    while (run < n && p[run] < 0xF0) ++run;
    std::memcpy(out, p + i, run - i);
    out += run - i;
    if (run == n) break;
    const uint32_t c = static_cast<uint32_t>(p[run] & 0x07) << 18 | static_cast<uint32_t>(p[run + 1] & 0x3F) << 12 |
                       static_cast<uint32_t>(p[run + 2] & 0x3F) << 6 | (p[run + 3] & 0x3F);
    const uint32_t v = c - 0x10000;
    out = put3(out, 0xD800 | v >> 10);
    out = put3(out, 0xDC00 | (v & 0x3FF));
    i = run + 4;
  }
  return static_cast<uint64_t>(out - start);
}

}  // namespace mutf8
