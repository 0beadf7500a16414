// casing: Java's String.toLowerCase(Locale.ROOT) and compareToIgnoreCase on
// UTF-16 texts, over the Unicode 16.0 tables of casemap.
//
// Lower-casing walks code points (an unpaired surrogate is taken as it
// stands), maps capital sigma to final or medial sigma by the word-boundary
// rule below and U+0130 to "i" + U+0307; everything else takes its simple
// lowercase mapping. The result is built in the arena.
#pragma once

#include <cstdint>

#include "command/bmem.h"
#include "command/text.h"

namespace casing {

bool is_high(uint16_t u);
bool is_low(uint16_t u);
uint32_t to_cp(uint16_t high, uint16_t low);
// Code point at index / ending just before index (surrogate pairs combined).
uint32_t cp_at(text::U16 t, uint64_t i);
uint32_t cp_before(text::U16 t, uint64_t i);
uint64_t cp_len(uint32_t cp);
bool is_word_char(uint32_t cp);
bool is_joiner(uint32_t cp);
bool is_boundary(text::U16 t, uint64_t i);
// True when the capital sigma at index i ends a word (takes final sigma).
bool final_cased(text::U16 t, uint64_t i);
void push_cp(bmem::Arena& a, text::B16& b, uint32_t cp);
text::U16 u16_lower(bmem::Arena& a, text::U16 t);
int32_t cmp_cp_ci(uint32_t c1, uint32_t c2);
// Java compareToIgnoreCase: negative when a sorts first.
int32_t u16_cmp_ci(text::U16 a, text::U16 b);

}  // namespace casing
