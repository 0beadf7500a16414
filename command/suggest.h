// suggest: completion lists and their Java-compatible merge order.
//
// A Builder collects the suggestions one node offers for the text typed
// before the cursor. Lists are merged by widening every entry to the union
// of their ranges, dropping duplicates and ordering the survivors as a Java
// HashSet of suggestions iterates (buckets of the set's capacity, insertion
// order inside a bucket), then sorting them with a stable case-insensitive
// sort, so the result matches a Java implementation entry for entry.
// Everything is allocated in the request's arena.
#pragma once

#include <cstdint>

#include "command/bmem.h"
#include "command/text.h"

namespace suggest {

struct Sugg {
  uint64_t start, end;  // the input range the text replaces
  text::U16 text;
  uint8_t is_int;
  int32_t value;  // with is_int: the number the text spells
};

struct Suggestions {
  uint64_t start, end;
  bmem::Vec<Sugg> list;
};

struct Builder {
  bmem::Arena* arena;
  text::U16 input;  // the command text up to the cursor
  text::U16 lower_input;
  uint64_t start;
  text::U16 remaining;
  text::U16 lower_remaining;
  bmem::Vec<Sugg> list;
};

void sb_new(Builder& out, bmem::Arena& a, text::U16 input, text::U16 lower_input, uint64_t start);
text::U16 sb_remaining_lower(const Builder& b);
// Adds text over [start, end of input] unless it equals the remaining text.
void sb_suggest(Builder& b, text::U16 t);
void sb_suggest_int(Builder& b, int32_t value);
void sb_build(Suggestions& out, Builder& b);

void suggestions_empty(Suggestions& out);
// Widens, de-duplicates, orders and sorts a list of entries.
void suggestions_create(Suggestions& out, bmem::Arena& a, text::U16 input, const bmem::Vec<Sugg>& list);
// One list: itself; several: their entries created as one list.
void suggestions_merge(Suggestions& out, bmem::Arena& a, text::U16 input, const bmem::Vec<Suggestions>& lists);
void sugg_expand(Sugg& out, bmem::Arena& a, const Sugg& s, text::U16 input, uint64_t start, uint64_t end);
// Java Suggestion.hashCode (IntegerSuggestion's for integer entries).
int32_t sugg_hash(const Sugg& s);
// Java's n.equals(x): a plain entry equals an integer one with equal range
// and text, not the other way round.
bool sugg_equals_new(const Sugg& n, const Sugg& x);
void hash_set_order(bmem::Vec<Sugg>& out, bmem::Arena& a, const bmem::Vec<Sugg>& list);
int32_t sugg_cmp_ci(const Sugg& a, const Sugg& b);
// Stable: run detection, then binary insertion (Java's small-array sort).
void sort_like_timsort(bmem::Vec<Sugg>& list);
// The input with the suggestion applied.
void sugg_apply(text::U16& out, bmem::Arena& a, const Sugg& s, text::U16 input);

}  // namespace suggest
