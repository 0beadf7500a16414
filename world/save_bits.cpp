// Packing and unpacking of stored palette indices; see the header for the
// two layouts. Values come out as 16 bits, enough for every palette index a
// section can use (at most 4096 entries); larger ones saturate at 0xFFFF.
#include "world/save_bits.h"

#include <bit>
#include <cstring>

namespace save_bits {

uint64_t ld64be(const uint8_t* longs, uint64_t i) {
  uint64_t v;
  std::memcpy(&v, longs + 8 * i, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

void push64be(bytes::Bytes& out, uint64_t v) { bytes::put_u64(out, v); }

uint32_t bits_for_palette(uint64_t n) {
  uint32_t b = 0;
  while (b < 64 && (uint64_t{1} << b) < n) ++b;
  return b;
}

uint32_t bits_values_per_long(uint32_t b) { return b == 0 ? 0 : 64 / b; }

uint64_t bits_long_count(uint64_t count, uint32_t b) {
  uint64_t p = bits_values_per_long(b);
  return p == 0 ? 0 : (count + p - 1) / p;
}

namespace {

uint64_t mask_of(uint32_t b) { return b >= 64 ? ~uint64_t{0} : (uint64_t{1} << b) - 1; }

// A value that does not fit 16 bits becomes 0xFFFF, which no palette the
// readers accept can index, so it is refused rather than wrapped.
uint16_t narrow(uint64_t v) { return v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v); }

}  // namespace

bool bits_unpack(const uint8_t* longs, uint64_t long_count, uint32_t b, uint64_t count, uint16_t* out) {
  if (b < 1 || b > 32 || long_count != bits_long_count(count, b)) return false;
  const uint64_t p = bits_values_per_long(b), mask = mask_of(b);
  // Whole longs first, each value shifted out of the word in turn; values of
  // up to 16 bits need no narrowing.
  const uint64_t whole = count / p;
  uint64_t k = 0;
  for (uint64_t i = 0; i < whole; ++i) {
    uint64_t word = ld64be(longs, i);
    if (b <= 16) {
      for (uint64_t j = 0; j < p; ++j, word >>= b) out[k++] = static_cast<uint16_t>(word & mask);
    } else {
      for (uint64_t j = 0; j < p; ++j, word >>= b) out[k++] = narrow(word & mask);
    }
  }
  if (k < count) {
    uint64_t word = ld64be(longs, whole);
    for (; k < count; ++k, word >>= b) out[k] = narrow(word & mask);
  }
  return true;
}

namespace {

// The mapped unpack at a constant width B (constant shifts, an unrolled
// inner loop) or at any width (B = 0, b given). An index past the map reads
// map[0] and is remembered as the largest index, which the caller refuses.
template <uint32_t B>
uint64_t unpack_mapped(const uint8_t* longs, uint32_t b, uint64_t count, const uint16_t* map, uint64_t map_len,
                       uint16_t* out) {
  const uint32_t w = B ? B : b;
  const uint64_t p = 64 / w, mask = mask_of(w), whole = count / p;
  uint64_t top = 0, k = 0;
  for (uint64_t i = 0; i < whole; ++i) {
    uint64_t word = ld64be(longs, i);
#pragma GCC unroll 16
    for (uint64_t j = 0; j < p; ++j, word >>= w) {
      const uint64_t v = word & mask;
      top = v > top ? v : top;
      out[k++] = map[v < map_len ? v : 0];
    }
  }
  if (k < count) {
    uint64_t word = ld64be(longs, whole);
    for (; k < count; ++k, word >>= w) {
      const uint64_t v = word & mask;
      top = v > top ? v : top;
      out[k] = map[v < map_len ? v : 0];
    }
  }
  return top;
}

}  // namespace

bool bits_unpack_mapped(const uint8_t* longs, uint64_t long_count, uint32_t b, uint64_t count, const uint16_t* map,
                        uint64_t map_len, uint16_t* out) {
  if (b < 1 || b > 32 || long_count != bits_long_count(count, b) || map_len == 0) return false;
  uint64_t top;
  switch (b) {
    case 1: top = unpack_mapped<1>(longs, b, count, map, map_len, out); break;
    case 2: top = unpack_mapped<2>(longs, b, count, map, map_len, out); break;
    case 3: top = unpack_mapped<3>(longs, b, count, map, map_len, out); break;
    case 4: top = unpack_mapped<4>(longs, b, count, map, map_len, out); break;
    case 5: top = unpack_mapped<5>(longs, b, count, map, map_len, out); break;
    case 6: top = unpack_mapped<6>(longs, b, count, map, map_len, out); break;
    case 7: top = unpack_mapped<7>(longs, b, count, map, map_len, out); break;
    case 8: top = unpack_mapped<8>(longs, b, count, map, map_len, out); break;
    default: top = unpack_mapped<0>(longs, b, count, map, map_len, out); break;
  }
  return top < map_len;
}

bool bits_unpack_spanning(const uint8_t* longs, uint64_t long_count, uint32_t b, uint64_t count, uint16_t* out) {
  if (b < 1 || b > 32 || long_count != (count * b + 63) / 64) return false;
  const uint64_t mask = mask_of(b);
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t bit = k * b, at = bit / 64, off = bit % 64;
    uint64_t v = ld64be(longs, at) >> off;
    if (off + b > 64) v |= ld64be(longs, at + 1) << (64 - off);
    out[k] = narrow(v & mask);
  }
  return true;
}

uint64_t bits_pack(const uint16_t* values, uint64_t count, uint32_t b, bytes::Bytes& out) {
  const uint64_t p = bits_values_per_long(b), n = bits_long_count(count, b);
  if (n == 0) return 0;
  bytes::bytes_reserve(out, n * 8);
  uint64_t k = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t word = 0;
    for (uint64_t j = 0; j < p && k < count; ++j, ++k) word |= static_cast<uint64_t>(values[k]) << (j * b);
    push64be(out, word);
  }
  return n;
}

}  // namespace save_bits
