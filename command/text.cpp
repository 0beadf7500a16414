/*
 * Converts between UTF-8 and UTF-16, and compares, hashes, copies and builds UTF-16 texts.
 * Decoding goes through decode_one; encoding goes through push_utf8 into a heap buffer that
 * u16_to_str copies to the arena and then frees. The appending functions for B16 all end in
 * b16_char, the one place where a builder grows. An empty text may have a null units pointer, so
 * the copying and comparing code tests the length before it calls memcpy or memcmp.
 */
#include "command/text.h"

#include <cstdlib>
#include <cstring>

namespace text {

namespace {

constexpr uint16_t kReplacement = 0xFFFD;
constexpr uint16_t kHighFirst = 0xD800;
constexpr uint16_t kLowFirst = 0xDC00;
constexpr uint16_t kSurrogateEnd = 0xE000;

bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of a well-formed sequence starting at lead (1..4), or 0 when the
// lead byte cannot start one. Lead F4 with a second byte of 0x90 or more would
// encode a value past U+10FFFF, which has no UTF-16 form; it is refused.
uint32_t seq_len(uint8_t lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
  // character; 0x80 to 0xBF are continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes one sequence at p (n bytes left); sets used (1 on a bad byte).
uint32_t decode_one(const uint8_t* p, uint64_t n, uint32_t& used) {
  uint32_t len = seq_len(p[0]);
  // Set before the checks so that every refusal consumes one byte. E2 82 41 gives U+FFFD for E2,
  // U+FFFD for the stray 82, then 'A'.
  used = 1;
  if (len == 0 || len > n) return kReplacement;
  for (uint32_t i = 1; i < len; i++) {
    if (!is_cont(p[i])) return kReplacement;
  }
  if (len == 4 && p[0] == 0xF4 && p[1] >= 0x90) return kReplacement;
  used = len;
  switch (len) {
    case 1: return p[0];
    case 2: return (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
    case 3: return (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) |
             (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

void buf_put(textbuf::Buf& b, uint8_t byte) {
  if (!textbuf::buf_push(b, byte)) std::abort();
}

}  // namespace

U16 u16_empty() { return U16{nullptr, 0}; }
bool u16_is_empty(U16 t) { return t.len == 0; }
uint16_t u16_at(U16 t, uint64_t i) { return t.units[i]; }
U16 u16_sub(U16 t, uint64_t from, uint64_t to) { return U16{t.units + from, to - from}; }

bool u16_eq(U16 a, U16 b) {
  if (a.len != b.len) return false;
  return a.len == 0 || std::memcmp(a.units, b.units, a.len * 2) == 0;
}

int32_t u16_cmp(U16 a, U16 b) {
  uint64_t n = a.len < b.len ? a.len : b.len;
  for (uint64_t i = 0; i < n; i++) {
    if (a.units[i] != b.units[i]) return int32_t(a.units[i]) - int32_t(b.units[i]);
  }
  // Subtracting as unsigned wraps as Java's int does; "ab" against "abc" gives -1.
  return int32_t(uint32_t(a.len) - uint32_t(b.len));
}

int32_t u16_hash(U16 t) {
  // Unsigned because signed overflow is undefined in C++. "ab" gives 97 * 31 + 98 = 3105.
  uint32_t h = 0;
  for (uint64_t i = 0; i < t.len; i++) h = 31u * h + t.units[i];
  return int32_t(h);
}

bool u16_starts_with(U16 t, U16 prefix) {
  // The length test comes first so that u16_sub never reaches past t; an empty prefix matches.
  return prefix.len <= t.len && u16_eq(u16_sub(t, 0, prefix.len), prefix);
}

U16 u16_clone(bmem::Arena& a, U16 t) {
  if (t.len == 0) return u16_empty();
  auto* d = static_cast<uint16_t*>(bmem::arena_alloc(a, bmem::checked_bytes(t.len, 2)));
  std::memcpy(d, t.units, t.len * 2);
  return U16{d, t.len};
}

U16 u16_concat(bmem::Arena& a, U16 x, U16 y) {
  if (x.len + y.len == 0) return u16_empty();
  auto* d = static_cast<uint16_t*>(bmem::arena_alloc(a, bmem::checked_bytes(x.len + y.len, 2)));
  if (x.len) std::memcpy(d, x.units, x.len * 2);
  if (y.len) std::memcpy(d + x.len, y.units, y.len * 2);
  return U16{d, x.len + y.len};
}

bool is_java_whitespace(uint32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return true;
  // 0x2007 is a no-break space, which Java does not count as whitespace; 0x00A0 and 0x202F match
  // none of these tests for the same reason.
  if (c >= 0x2000 && c <= 0x200A) return c != 0x2007;
  return c == 0x1680 || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

U16 u16_from_str(bmem::Arena& a, std::string_view utf8) {
  if (utf8.empty()) return u16_empty();
  uint64_t n = utf8.size();
  // One unit per input byte is enough room: a bad byte gives one unit, and the four-byte sequences
  // that need two units use up four bytes.
  auto* out = static_cast<uint16_t*>(bmem::arena_alloc(a, bmem::checked_bytes(n + 1, 2)));
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  uint64_t i = 0, w = 0;
  while (i < n) {
    uint32_t used = 1;
    uint32_t cp = decode_one(p + i, n - i, used);
    i += used;
    if (cp < 0x10000) {
      out[w++] = uint16_t(cp);
    } else {
      // U+1F600 leaves v = 0xF600; its top ten bits, 0x3D, give D83D and its low ten, 0x200, give
      // DE00.
      uint32_t v = cp - 0x10000;
      out[w++] = uint16_t(kHighFirst + (v >> 10));
      out[w++] = uint16_t(kLowFirst + (v & 0x3FF));
    }
  }
  return U16{out, w};
}

void push_utf8(textbuf::Buf& b, uint32_t cp) {
  // Each further byte carries six bits, lowest group last: 0x20AC becomes E2 82 AC.
  if (cp < 0x80) {
    buf_put(b, uint8_t(cp));
  } else if (cp < 0x800) {
    buf_put(b, uint8_t(0xC0 | (cp >> 6)));
    buf_put(b, uint8_t(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    buf_put(b, uint8_t(0xE0 | (cp >> 12)));
    buf_put(b, uint8_t(0x80 | ((cp >> 6) & 0x3F)));
    buf_put(b, uint8_t(0x80 | (cp & 0x3F)));
  } else {
    buf_put(b, uint8_t(0xF0 | (cp >> 18)));
    buf_put(b, uint8_t(0x80 | ((cp >> 12) & 0x3F)));
    buf_put(b, uint8_t(0x80 | ((cp >> 6) & 0x3F)));
    buf_put(b, uint8_t(0x80 | (cp & 0x3F)));
  }
}

std::string_view u16_to_str(bmem::Arena& a, U16 t) {
  if (t.len == 0) return {};
  textbuf::Buf b{};
  for (uint64_t i = 0; i < t.len; i++) {
    uint16_t u = t.units[i];
    if (u < kHighFirst || u >= kSurrogateEnd) {
      push_utf8(b, u);
    } else if (u < kLowFirst && i + 1 < t.len && t.units[i + 1] >= kLowFirst &&
               t.units[i + 1] < kSurrogateEnd) {
      // Reverses the split made in u16_from_str: D83D DE00 gives 0xF400 + 0x10000 + 0x200 =
      // 0x1F600.
      uint32_t cp = (uint32_t(u - kHighFirst) << 10) + 0x10000 + (t.units[i + 1] - kLowFirst);
      push_utf8(b, cp);
      i++;
    } else {
      // Only this unit is replaced; a unit after an unpaired high surrogate is examined on its own
      // in the next round.
      buf_put(b, '?');
    }
  }
  // The extra byte holds the zero after the text. It is not written here, so it relies on
  // arena_alloc returning zeroed memory.
  auto* out = static_cast<char*>(bmem::arena_alloc(a, b.len + 1));
  std::memcpy(out, b.data, b.len);
  std::string_view r(out, b.len);
  textbuf::buf_free(b);
  return r;
}

B16 b16_new() { return B16{}; }

void b16_char(bmem::Arena& a, B16& b, uint16_t unit) {
  if (b.len == b.cap) {
    uint64_t cap = b.cap * 2 > 4 ? b.cap * 2 : 4;
    auto* d = static_cast<uint16_t*>(bmem::arena_alloc(a, bmem::checked_bytes(cap, 2)));
    if (b.len) std::memcpy(d, b.units, b.len * 2);
    b.units = d;
    b.cap = cap;
  }
  b.units[b.len++] = unit;
}

void b16_text(bmem::Arena& a, B16& b, U16 t) {
  // t may be a view of b itself: its length is fixed on entry, and growth leaves the old units in
  // place.
  for (uint64_t i = 0; i < t.len; i++) b16_char(a, b, t.units[i]);
}

void b16_str(bmem::Arena& a, B16& b, std::string_view utf8) {
  b16_text(a, b, u16_from_str(a, utf8));
}

void b16_ascii(bmem::Arena& a, B16& b, std::string_view bytes) {
  // Going through uint8_t keeps byte 0xE9 as unit 0x00E9; sign extension would make it 0xFFE9.
  for (char c : bytes) b16_char(a, b, uint8_t(c));
}

void b16_i64(bmem::Arena& a, B16& b, int64_t v) {
  // Filled from the lowest digit and emitted backwards. Twenty places suffice, since the largest
  // magnitude, 2^63, has 19 digits.
  char digits[20];
  int n = 0;
  // Negating as unsigned also works for INT64_MIN, whose magnitude does not fit int64_t.
  uint64_t mag = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  do {
    digits[n++] = char('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (v < 0) b16_char(a, b, '-');
  while (n > 0) b16_char(a, b, uint16_t(digits[--n]));
}

U16 b16_view(const B16& b) { return U16{b.units, b.len}; }

}  // namespace text
