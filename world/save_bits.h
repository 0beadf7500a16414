// save_bits: the packed index arrays of stored chunks.
//
// A stored section keeps its palette indices in a long array, b bits per
// value (1..32), in one of two forms:
//  - aligned (1.16 and later): p = floor(64 / b) values per long, value k in
//    long k / p at bit (k % p) * b, upward from the least significant bit;
//    exactly ceil(count / p) longs;
//  - spanning (older worlds): the longs laid end to end, value k at bit
//    k * b, its high bits spilling into the next long; exactly
//    ceil(count * b / 64) longs.
// Longs are big-endian 8-byte groups, as NBT keeps them. The unpackers
// refuse a wrong long count as a whole, so reading never goes past the
// array; the work is bounded by `count`.
#pragma once

#include <cstdint>

#include "protocol/bytes.h"

namespace save_bits {

// Element i of a big-endian long array.
uint64_t ld64be(const uint8_t* longs, uint64_t i);
// Appends one long as 8 big-endian bytes.
void push64be(bytes::Bytes& out, uint64_t v);

// Smallest b >= 0 with 2^b >= n.
uint32_t bits_for_palette(uint64_t n);
uint32_t bits_values_per_long(uint32_t b);
// ceil(count / floor(64 / b)).
uint64_t bits_long_count(uint64_t count, uint32_t b);

// Aligned and spanning unpack of `count` values into out. False when b is
// outside 1..32 or long_count is not exactly the count the form requires
// (out then unspecified).
bool bits_unpack(const uint8_t* longs, uint64_t long_count, uint32_t b, uint64_t count, uint16_t* out);
bool bits_unpack_spanning(const uint8_t* longs, uint64_t long_count, uint32_t b, uint64_t count, uint16_t* out);
// Aligned unpack with each value v written as map[v]: the palette indices of
// a section straight into the states they stand for, in one pass. False as
// bits_unpack, and when some value is not below map_len (map is never read
// past map_len; out then unspecified).
bool bits_unpack_mapped(const uint8_t* longs, uint64_t long_count, uint32_t b, uint64_t count, const uint16_t* map,
                        uint64_t map_len, uint16_t* out);

// Appends `count` values in the aligned form (values must be below 2^b);
// returns the number of longs appended.
uint64_t bits_pack(const uint16_t* values, uint64_t count, uint32_t b, bytes::Bytes& out);

}  // namespace save_bits
