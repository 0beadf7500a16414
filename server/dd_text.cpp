/*
 * Cuts and reads byte text without altering it. The views from trim, sub and split_word point into
 * the caller's text, which must outlive them. Both integer readers rest on scan_digits;
 * parse_int_strict rejects a number it flags as overflowed, while parse_int returns it wrapped.
 */
#include "server/dd_text.h"

namespace dd_text {

namespace {

// Digits accumulated modulo 2^64; overflowed tells whether the magnitude
// left the unsigned 64-bit range on the way.
struct Digits {
  bool ok;
  bool negative;
  bool overflowed;
  uint64_t magnitude;
};

Digits scan_digits(std::string_view t) {
  Digits r{false, false, false, 0};
  t = trim(t);
  size_t i = 0;
  if (i < t.size() && t[i] == '-') {
    r.negative = true;
    ++i;
  }
  if (i == t.size()) return r;
  for (; i < t.size(); ++i) {
    uint8_t c = uint8_t(t[i]);
    if (c < '0' || c > '9') return r;
    uint64_t digit = c - '0';
    // Tested before the multiply can wrap: after 1844674407370955161 a digit 5 still fits, a 6
    // sets the flag.
    if (r.magnitude > (UINT64_MAX - digit) / 10) r.overflowed = true;
    r.magnitude = r.magnitude * 10 + digit;
  }
  r.ok = true;
  return r;
}

}  // namespace

uint8_t lower_byte(uint8_t b) { return (b >= 'A' && b <= 'Z') ? uint8_t(b + ('a' - 'A')) : b; }

bool eq(std::string_view a, std::string_view b) { return a == b; }

bool eq_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_byte(uint8_t(a[i])) != lower_byte(uint8_t(b[i]))) return false;
  }
  return true;
}

std::string_view sub(std::string_view t, size_t from, size_t to) {
  if (to > t.size()) to = t.size();
  // Runs after the clamp of to, so a reversed or out-of-range request gives an empty view and
  // substr cannot throw.
  if (from > to) from = to;
  return t.substr(from, to - from);
}

bool is_space(uint8_t b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

std::string_view trim(std::string_view t) {
  size_t from = 0, to = t.size();
  while (from < to && is_space(uint8_t(t[from]))) ++from;
  while (to > from && is_space(uint8_t(t[to - 1]))) --to;
  return t.substr(from, to - from);
}

IntResult parse_int_strict(std::string_view t) {
  Digits d = scan_digits(t);
  constexpr uint64_t kMaxPos = uint64_t(INT64_MAX);
  if (!d.ok) return {IntStatus::invalid, 0};
  // The negative side reaches one further: -9223372036854775808 is ok, 9223372036854775808
  // overflows. The flag is needed as well, because a wrapped magnitude can look small.
  if (d.overflowed || d.magnitude > kMaxPos + (d.negative ? 1 : 0)) return {IntStatus::overflow, 0};
  return {IntStatus::ok, int64_t(d.negative ? 0 - d.magnitude : d.magnitude)};
}

int64_t parse_int(std::string_view t, int64_t dflt) {
  Digits d = scan_digits(t);
  if (!d.ok) return dflt;
  return int64_t(d.negative ? 0 - d.magnitude : d.magnitude);
}

Split split_word(std::string_view t) {
  t = trim(t);
  size_t end = 0;
  while (end < t.size() && !is_space(uint8_t(t[end]))) ++end;
  // For " op  Bob 4" the word is "op" and the rest "Bob 4"; blank text gives two empty views.
  return {t.substr(0, end), trim(t.substr(end))};
}

std::string copy(std::string_view t) { return std::string(t); }

}  // namespace dd_text
