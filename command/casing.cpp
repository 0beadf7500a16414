/*
 * Lower-cases and compares UTF-16 text by code point, with simple mappings taken from the casemap
 * tables. Lower-casing reads a code point, picks its mapping and appends it to an arena builder; a
 * capital sigma also needs the text around it, which is judged by a word-boundary test. Comparison
 * goes unit by unit and combines surrogates only where units differ.
 */
#include "command/casing.h"

#include "command/casemap.h"

namespace casing {

namespace {

constexpr uint32_t kCapitalSigma = 0x03A3;
constexpr uint32_t kSmallSigma = 0x03C3;
constexpr uint32_t kFinalSigma = 0x03C2;
constexpr uint32_t kCapitalDottedI = 0x0130;
constexpr uint32_t kCombiningDot = 0x0307;

// Widens the unit at k of t to a code point (stepping k over a trailing low
// surrogate), as compareToIgnoreCase does after a unit mismatch.
uint32_t widen(text::U16 t, uint64_t& k) {
  uint16_t u = t.units[k];
  // A difference at a low surrogate comes after the units before it compared equal, so the pair is
  // rebuilt by looking back and k stays where it is.
  if (is_low(u) && k > 0 && is_high(t.units[k - 1])) return to_cp(t.units[k - 1], u);
  if (is_high(u) && k + 1 < t.len && is_low(t.units[k + 1])) {
    k++;
    return to_cp(u, t.units[k]);
  }
  return u;
}

}  // namespace

bool is_high(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

uint32_t to_cp(uint16_t high, uint16_t low) {
  // 0xD83D and 0xDE00 give 0xF400 + 0x10000 + 0x200 = 0x1F600. The arguments must already have
  // passed is_high and is_low.
  return (uint32_t(high - 0xD800) << 10) + 0x10000 + uint32_t(low - 0xDC00);
}

uint32_t cp_at(text::U16 t, uint64_t i) {
  uint16_t u = t.units[i];
  if (is_high(u) && i + 1 < t.len && is_low(t.units[i + 1])) return to_cp(u, t.units[i + 1]);
  return u;
}

uint32_t cp_before(text::U16 t, uint64_t i) {
  // Needs i >= 1, because the unit before i is read unconditionally.
  uint16_t u = t.units[i - 1];
  if (is_low(u) && i >= 2 && is_high(t.units[i - 2])) return to_cp(t.units[i - 2], u);
  return u;
}

uint64_t cp_len(uint32_t cp) { return cp >= 0x10000 ? 2 : 1; }

bool is_word_char(uint32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  if (c < 0xA0) return true;
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x206F) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  return true;
}

bool is_joiner(uint32_t c) { return c == 0x27 || c == 0x2E || c == 0x3A || c == 0xB7 || c == 0x2019; }

bool is_boundary(text::U16 t, uint64_t i) {
  if (i == 0 || i >= t.len) return true;
  uint32_t b = cp_before(t, i);
  uint32_t a = cp_at(t, i);
  if (is_word_char(b) && is_word_char(a)) return false;
  // A joiner between two word characters does not split the word. In "a.b" neither index 1 nor
  // index 2 is a boundary, but in "a. " index 1 is one. The joiners are single units, so i + 1 and
  // i - 1 step over them exactly.
  if (is_joiner(a) && is_word_char(b) && i + 1 < t.len && is_word_char(cp_at(t, i + 1))) return false;
  if (is_joiner(b) && is_word_char(a) && i >= 2 && is_word_char(cp_before(t, i - 1))) return false;
  return true;
}

bool final_cased(text::U16 t, uint64_t i) {
  uint64_t k = i;
  bool cased_before = false;
  while (k > 0) {
    // The test also runs at i itself, so a sigma that starts a word, or stands alone, gets the
    // medial form.
    if (is_boundary(t, k)) return false;
    uint32_t c = cp_before(t, k);
    if (casemap::cm_cased(c)) {
      cased_before = true;
      break;
    }
    k -= cp_len(c);
  }
  if (!cased_before) return false;
  // Capital sigma takes one unit, so the forward scan starts at i + 1. Reaching a boundary or the
  // end of the text without meeting a cased character makes the sigma final.
  for (k = i + 1; k < t.len;) {
    if (is_boundary(t, k)) return true;
    uint32_t c = cp_at(t, k);
    if (casemap::cm_cased(c)) return false;
    k += cp_len(c);
  }
  return true;
}

void push_cp(bmem::Arena& a, text::B16& b, uint32_t cp) {
  if (cp < 0x10000) {
    text::b16_char(a, b, uint16_t(cp));
    return;
  }
  uint32_t v = cp - 0x10000;
  text::b16_char(a, b, uint16_t(0xD800 + (v >> 10)));
  text::b16_char(a, b, uint16_t(0xDC00 + (v & 0x3FF)));
}

text::U16 u16_lower(bmem::Arena& a, text::U16 t) {
  if (t.len == 0) return text::u16_empty();
  text::B16 b = text::b16_new();
  for (uint64_t i = 0; i < t.len;) {
    uint32_t cp = cp_at(t, i);
    if (cp == kCapitalSigma) {
      push_cp(a, b, final_cased(t, i) ? kFinalSigma : kSmallSigma);
    } else if (cp == kCapitalDottedI) {
      push_cp(a, b, 'i');
      push_cp(a, b, kCombiningDot);
    } else {
      push_cp(a, b, casemap::cm_lower(cp));
    }
    // Advances by the width of the code point read, not by what was written: U+0130 takes one unit
    // but writes two.
    i += cp_len(cp);
  }
  return text::b16_view(b);
}

int32_t cmp_cp_ci(uint32_t c1, uint32_t c2) {
  uint32_t u1 = casemap::cm_upper(c1), u2 = casemap::cm_upper(c2);
  if (u1 == u2) return 0;
  // Characters with different uppercase forms can still share a lowercase one, so both are tried.
  // For 'a' and 'B' the uppercase forms differ, and the lowercase ones give 97 - 98 = -1.
  uint32_t l1 = casemap::cm_lower(u1), l2 = casemap::cm_lower(u2);
  if (l1 == l2) return 0;
  return int32_t(l1) - int32_t(l2);
}

int32_t u16_cmp_ci(text::U16 a, text::U16 b) {
  uint64_t k1 = 0, k2 = 0;
  while (k1 < a.len && k2 < b.len) {
    uint16_t c1 = a.units[k1], c2 = b.units[k2];
    if (c1 == c2 || cmp_cp_ci(c1, c2) == 0) {
      k1++, k2++;
      continue;
    }
    uint32_t w1 = widen(a, k1), w2 = widen(b, k2);
    int32_t d = cmp_cp_ci(w1, w2);
    if (d != 0) return d;
    // widen may have moved an index onto the low half of its pair, so a single step passes the
    // whole character.
    k1++, k2++;
  }
  // One text is used up here, so the shorter one sorts first: "ab" against "ABC" gives -1.
  return int32_t(uint32_t(a.len) - uint32_t(b.len));
}

}  // namespace casing
