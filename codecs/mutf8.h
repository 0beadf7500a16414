// mutf8: texts as the game's NBT reader takes them (Java's modified UTF-8,
// the form java.io.DataInputStream.readUTF decodes), and the one repair this
// server makes to a text that is not in that form.
//
// The reader takes, one UTF-16 char each: a byte 0xxxxxxx (0x00 included);
// 110xxxxx 10xxxxxx; 1110xxxx 10xxxxxx 10xxxxxx (overlong forms and
// surrogates included: a char above U+FFFF is written as its two surrogate
// halves, three bytes each). A lead byte 10xxxxxx or 1111xxxx, a missing or
// wrong continuation byte, or a sequence cut by the text's end makes the
// whole text unreadable, and with it the file that holds it.
//
// Clients send standard UTF-8, in which a char above U+FFFF is one 4-byte
// sequence. Such a sequence, when well formed (lead F0..F4, continuation
// bytes, a value U+10000..U+10FFFF), is repairable: mutf8_convert writes it
// as the surrogate pair the game itself writes (ED A0..AF xx, ED B0..BF xx),
// 6 bytes for 4. Any other byte the reader refuses (FF, a stray
// continuation, a cut sequence, a value past U+10FFFF) has no repair.
//
// Both calls are one pass over the text, touch nothing but their arguments
// and may be called from any thread.
#pragma once

#include <cstdint>

namespace mutf8 {

struct Scan {
  bool ok = false;       // readable as is, or once converted
  uint64_t pairs = 0;    // 4-byte sequences to convert; each makes the text 2 bytes longer
};

// Whether the n bytes at p are readable as they are (ok, pairs 0), once
// converted (ok, pairs > 0) or not at all.
Scan mutf8_scan(const uint8_t* p, uint64_t n);

// Writes the n bytes at p to out with each 4-byte sequence replaced by its
// surrogate pair and returns the bytes written, n + 2 x pairs. The text
// must have scanned ok; out must have room and must not overlap it.
uint64_t mutf8_convert(const uint8_t* p, uint64_t n, uint8_t* out);

}  // namespace mutf8
