// text: UTF-16 text views and builders held in arenas, with the conversions
// from and to UTF-8 and the Java-compatible compare, hash and whitespace test.
//
// U16 is a view {units, len} that never owns its units: they live in an
// arena, in read-only data or in another text. Texts are not terminated and
// may hold any unit, unpaired surrogates included. B16 is a growable builder
// whose buffer comes from an arena; growth moves it to a new buffer (room
// max(4, 2 * cap)) and abandons the old one, so a view taken earlier keeps
// the old units. No operation checks an index against a length: callers do.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "command/bmem.h"

namespace text {

struct U16 {
  const uint16_t* units;
  uint64_t len;
};

struct B16 {
  uint16_t* units;
  uint64_t len;
  uint64_t cap;
};

U16 u16_empty();
bool u16_is_empty(U16 t);
uint16_t u16_at(U16 t, uint64_t i);
// View of [from, to); no copy. Callers keep from <= to <= len.
U16 u16_sub(U16 t, uint64_t from, uint64_t to);
bool u16_eq(U16 a, U16 b);
// Java String.compareTo: first differing unit a - b, else length a - length b.
int32_t u16_cmp(U16 a, U16 b);
// Java String.hashCode (31 * h + unit, wrapping).
int32_t u16_hash(U16 t);
bool u16_starts_with(U16 t, U16 prefix);
// Copies into the arena; the empty text gives {} without allocating.
U16 u16_clone(bmem::Arena& a, U16 t);
U16 u16_concat(bmem::Arena& a, U16 x, U16 y);
// Java Character.isWhitespace.
bool is_java_whitespace(uint32_t cp);

// Decodes UTF-8; every malformed byte becomes U+FFFD and decoding resumes at
// the next byte. Never fails; the units are held in the arena.
U16 u16_from_str(bmem::Arena& a, std::string_view utf8);
// Encodes UTF-8 into the arena (zero byte after the text); an unpaired
// surrogate becomes "?". Never fails.
std::string_view u16_to_str(bmem::Arena& a, U16 t);
// Appends the UTF-8 form of a code point; aborts when the heap is exhausted.
void push_utf8(textbuf::Buf& b, uint32_t cp);

B16 b16_new();
void b16_char(bmem::Arena& a, B16& b, uint16_t unit);
void b16_text(bmem::Arena& a, B16& b, U16 t);
void b16_str(bmem::Arena& a, B16& b, std::string_view utf8);
// Appends each byte as one unit of the same value (no decoding).
void b16_ascii(bmem::Arena& a, B16& b, std::string_view bytes);
void b16_i64(bmem::Arena& a, B16& b, int64_t v);
// Shares the builder's buffer: valid until the builder grows.
U16 b16_view(const B16& b);

}  // namespace text
