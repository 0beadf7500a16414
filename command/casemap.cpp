#include "command/casemap.h"

#include <cstddef>

namespace casemap {

namespace {

struct Pair {
  uint32_t key;
  uint32_t value;  // the mapping, or the end of a cased range
};

#include "command/casemap_data.inc"

template <size_t N>
constexpr uint64_t count(const Pair (&)[N]) {
  return N;
}

// Index of the first pair whose key (or value, for range ends) is >= cp,
// or n when none is.
uint64_t lower_bound(const Pair* t, uint64_t n, uint32_t cp, bool by_value) {
  uint64_t lo = 0, hi = n;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if ((by_value ? t[mid].value : t[mid].key) < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

uint32_t lookup(const Pair* t, uint64_t n, uint32_t cp) {
  uint64_t i = lower_bound(t, n, cp, false);
  return i < n && t[i].key == cp ? t[i].value : cp;
}

}  // namespace

// ASCII letters are answered without a search (same result as the tables).
uint32_t cm_lower(uint32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp;
  return lookup(kLower, count(kLower), cp);
}

uint32_t cm_upper(uint32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 0x20 : cp;
  return lookup(kUpper, count(kUpper), cp);
}

bool cm_cased(uint32_t cp) {
  uint64_t i = lower_bound(kCased, count(kCased), cp, true);
  return i < count(kCased) && kCased[i].key <= cp;
}

uint64_t lower_count() { return count(kLower); }
uint64_t upper_count() { return count(kUpper); }
uint64_t cased_count() { return count(kCased); }

}  // namespace casemap
