/*
 * Turns completion candidates into one ordered list whose entries share a single replacement
 * range. sb_suggest and sb_suggest_int append to a Builder set up by sb_new, and sb_build hands
 * its list to suggestions_create, which widens, drops duplicates and sorts, in that order.
 * suggestions_merge flattens several lists, passes them through hash_set_order and then takes the
 * same path. The order of the steps is part of the result, because the final sort keeps the set's
 * order among entries that compare equal.
 */
#include "command/suggest.h"

#include "command/casing.h"

namespace suggest {

namespace {

constexpr uint64_t kSetInitialCapacity = 16;

Sugg plain(uint64_t start, uint64_t end, text::U16 t) { return Sugg{start, end, t, 0, 0}; }

}  // namespace

void sb_new(Builder& out, bmem::Arena& a, text::U16 input, text::U16 lower_input, uint64_t start) {
  // start is an index into input. If lower_input is shorter, the clamp gives an empty view where
  // the length would otherwise wrap below zero.
  uint64_t lower_start = start < lower_input.len ? start : lower_input.len;
  out = Builder{&a,
                input,
                lower_input,
                start,
                text::u16_sub(input, start, input.len),
                text::u16_sub(lower_input, lower_start, lower_input.len),
                {}};
}

text::U16 sb_remaining_lower(const Builder& b) { return b.lower_remaining; }

void sb_suggest(Builder& b, text::U16 t) {
  if (text::u16_eq(t, b.remaining)) return;
  bmem::vec_push(*b.arena, b.list, plain(b.start, b.input.len, t));
}

// Unlike sb_suggest, this adds the entry even when it equals the text already typed.
void sb_suggest_int(Builder& b, int32_t value) {
  text::B16 digits = text::b16_new();
  text::b16_i64(*b.arena, digits, value);
  bmem::vec_push(*b.arena, b.list, Sugg{b.start, b.input.len, text::b16_view(digits), 1, value});
}

void sb_build(Suggestions& out, Builder& b) { suggestions_create(out, *b.arena, b.input, b.list); }

void suggestions_empty(Suggestions& out) { out = Suggestions{0, 0, {}}; }

// Copies the newly covered parts of the input around the text, so applying the entry still gives
// the same line. For input "say hel", "hello" over [4, 7) widened to [0, 7) becomes "say hello".
// The new range must contain the old one.
void sugg_expand(Sugg& out, bmem::Arena& a, const Sugg& s, text::U16 input, uint64_t start, uint64_t end) {
  if (s.start == start && s.end == end) {
    out = s;
    return;
  }
  text::B16 b = text::b16_new();
  if (start < s.start) text::b16_text(a, b, text::u16_sub(input, start, s.start));
  text::b16_text(a, b, s.text);
  if (end > s.end) text::b16_text(a, b, text::u16_sub(input, s.end, end));
  // A widened entry loses its integer mark and is compared as text from here on.
  out = plain(start, end, text::b16_view(b));
}

void suggestions_create(Suggestions& out, bmem::Arena& a, text::U16 input, const bmem::Vec<Sugg>& list) {
  if (list.len == 0) {
    suggestions_empty(out);
    return;
  }
  uint64_t start = list.data[0].start, end = list.data[0].end;
  for (uint64_t i = 1; i < list.len; i++) {
    if (list.data[i].start < start) start = list.data[i].start;
    if (list.data[i].end > end) end = list.data[i].end;
  }
  bmem::Vec<Sugg> wide{};
  // Widening must come before hash_set_order, since entries with different ranges may become equal
  // only now.
  for (uint64_t i = 0; i < list.len; i++) {
    Sugg s;
    sugg_expand(s, a, list.data[i], input, start, end);
    bmem::vec_push(a, wide, s);
  }
  bmem::Vec<Sugg> ordered{};
  hash_set_order(ordered, a, wide);
  sort_like_timsort(ordered);
  out = Suggestions{start, end, ordered};
}

void suggestions_merge(Suggestions& out, bmem::Arena& a, text::U16 input, const bmem::Vec<Suggestions>& lists) {
  if (lists.len == 0) {
    suggestions_empty(out);
    return;
  }
  if (lists.len == 1) {
    out = lists.data[0];
    return;
  }
  bmem::Vec<Sugg> all{};
  for (uint64_t i = 0; i < lists.len; i++) {
    const bmem::Vec<Sugg>& l = lists.data[i].list;
    for (uint64_t j = 0; j < l.len; j++) bmem::vec_push(a, all, l.data[j]);
  }
  bmem::Vec<Sugg> ordered{};
  // Not made redundant by the second pass inside suggestions_create: the order produced here is
  // the insertion order that pass sees, and so decides the order within its buckets.
  hash_set_order(ordered, a, all);
  suggestions_create(out, a, input, ordered);
}

// Unsigned arithmetic wraps as Java's int does. The last multiplication by 31 adds no term, as
// Objects.hash does for a null element. For range [0, 0) and text "a", range_hash is 961, (31 +
// 961) * 31 + 97 is 30849, and the result is 956319.
int32_t sugg_hash(const Sugg& s) {
  uint32_t range_hash = (31u + uint32_t(s.start)) * 31u + uint32_t(s.end);
  uint32_t h = ((31u + range_hash) * 31u + uint32_t(text::u16_hash(s.text))) * 31u;
  if (s.is_int) h = (h + 31u) * 31u + uint32_t(s.value);
  return int32_t(h);
}

bool sugg_equals_new(const Sugg& n, const Sugg& x) {
  if (n.start != x.start || n.end != x.end || !text::u16_eq(n.text, x.text)) return false;
  return !n.is_int || (x.is_int && x.value == n.value);
}

void hash_set_order(bmem::Vec<Sugg>& out, bmem::Arena& a, const bmem::Vec<Sugg>& list) {
  bmem::Vec<Sugg> kept{};
  bmem::Vec<uint32_t> hashes{};
  for (uint64_t i = 0; i < list.len; i++) {
    const Sugg& n = list.data[i];
    uint32_t h = uint32_t(sugg_hash(n));
    bool duplicate = false;
    for (uint64_t k = 0; k < kept.len && !duplicate; k++) {
      // The hash is tested first, as in a Java set, so a plain and an integer entry with equal
      // range and text merge only if their hashes also agree. The earlier entry is kept.
      duplicate = hashes.data[k] == h && sugg_equals_new(n, kept.data[k]);
    }
    if (duplicate) continue;
    bmem::vec_push(a, kept, n);
    bmem::vec_push(a, hashes, h);
  }
  // Doubles at a load factor of 3/4: 12 entries fit 16 buckets, 13 need 32.
  uint64_t capacity = kSetInitialCapacity;
  while (kept.len > capacity * 3 / 4) capacity *= 2;
  // Bucket of each kept entry, then a counting pass that keeps kept order
  // inside every bucket.
  auto* first_of_bucket = static_cast<uint64_t*>(bmem::arena_alloc(a, bmem::checked_bytes(capacity + 1, 8)));
  auto* bucket = static_cast<uint64_t*>(bmem::arena_alloc(a, bmem::checked_bytes(kept.len, 8)));
  for (uint64_t k = 0; k < kept.len; k++) {
    uint32_t h = hashes.data[k];
    // Folds the high half into the low bits as Java's HashMap does; the mask works as a modulo
    // because capacity is a power of two.
    bucket[k] = (h ^ (h >> 16)) & (capacity - 1);
    // Counting one slot to the right makes the running sum leave the first output index of bucket
    // b in slot b. For buckets 3, 1, 3 the entries land at 1, 0, 2. The counters are not cleared
    // here, so this relies on arena_alloc returning zeroed memory.
    first_of_bucket[bucket[k] + 1]++;
  }
  for (uint64_t b = 0; b < capacity; b++) first_of_bucket[b + 1] += first_of_bucket[b];
  out = bmem::vec_clone(a, kept);
  for (uint64_t k = 0; k < kept.len; k++) out.data[first_of_bucket[bucket[k]]++] = kept.data[k];
}

int32_t sugg_cmp_ci(const Sugg& a, const Sugg& b) {
  // Two integers compare by value, 9 before 10; other pairs compare as text, where "10" comes
  // before "9".
  if (a.is_int && b.is_int) return a.value < b.value ? -1 : (a.value > b.value ? 1 : 0);
  return casing::u16_cmp_ci(a.text, b.text);
}

// The comparison can form a cycle: 9 < 10 by value, but "10" < "5x" and "5x" < "9" as text. The
// result then depends on which pairs are compared, so a different stable sort could give a
// different order.
void sort_like_timsort(bmem::Vec<Sugg>& list) {
  uint64_t n = list.len;
  Sugg* a = list.data;
  if (n < 2) return;
  uint64_t run = 2;
  // Only a strictly falling run is reversed, so equal entries are never swapped.
  if (sugg_cmp_ci(a[1], a[0]) < 0) {
    while (run < n && sugg_cmp_ci(a[run], a[run - 1]) < 0) run++;
    for (uint64_t lo = 0, hi = run - 1; lo < hi; lo++, hi--) {
      Sugg t = a[lo];
      a[lo] = a[hi];
      a[hi] = t;
    }
  } else {
    while (run < n && sugg_cmp_ci(a[run], a[run - 1]) >= 0) run++;
  }
  for (uint64_t i = run; i < n; i++) {
    Sugg pivot = a[i];
    uint64_t left = 0, right = i;
    while (left < right) {
      uint64_t mid = (left + right) / 2;
      // An equal pivot goes to the right of the entries already placed, which keeps the sort
      // stable.
      if (sugg_cmp_ci(pivot, a[mid]) < 0) {
        right = mid;
      } else {
        left = mid + 1;
      }
    }
    for (uint64_t j = i; j > left; j--) a[j] = a[j - 1];
    a[left] = pivot;
  }
}

// For input "giv x", the text "give" over [0, 3) yields "give x". When the range covers the whole
// input, the entry's own text is returned without building a new one.
void sugg_apply(text::U16& out, bmem::Arena& a, const Sugg& s, text::U16 input) {
  if (s.start == 0 && s.end == input.len) {
    out = s.text;
    return;
  }
  text::B16 b = text::b16_new();
  text::b16_text(a, b, text::u16_sub(input, 0, s.start));
  text::b16_text(a, b, s.text);
  text::b16_text(a, b, text::u16_sub(input, s.end, input.len));
  out = text::b16_view(b);
}

}  // namespace suggest
