// javanum: numbers read and printed exactly as the Java SE library does.
//
// Parsing follows Integer.parseInt / Long.parseLong restricted to ASCII
// digits, and accepts for reals only plain decimals (sign, digits, optional
// point and digits, no exponent), converted to the nearest double or float
// (ties to even) by std::from_chars; a decimal beyond the range of the target
// type becomes +-infinity or +-zero as Double.parseDouble gives. Formatting
// reproduces Double.toString / Float.toString: the shortest round-trip digits
// from std::to_chars (scientific), re-laid out in Java's form (plain for
// 1e-3 <= |v| < 1e7, else d.dddEn), with Java's two-digit form for the
// smallest subnormals. Output is appended to a B16 builder in an arena.
#pragma once

#include <cstdint>
#include <string_view>

#include "command/bmem.h"
#include "command/text.h"

namespace javanum {

constexpr uint64_t kIntMax = 2147483647;
constexpr uint64_t kIntMinMag = 2147483648u;
constexpr uint64_t kLongMax = 9223372036854775807u;
constexpr uint64_t kLongMinMag = 9223372036854775808u;

// Optional sign and ASCII digits, value within [-min_mag, max]. False on an
// empty text, a lone sign, any other unit, or a value out of range.
bool parse_mag(const uint16_t* units, uint64_t len, uint64_t max, uint64_t min_mag, int64_t& out);
bool parse_int(const uint16_t* units, uint64_t len, int32_t& out);
bool parse_long(const uint16_t* units, uint64_t len, int64_t& out);
// [sign] digits [. digits], at least one digit in all, nothing else.
bool valid_decimal(const uint16_t* units, uint64_t len);
// The text narrowed to one byte per unit, in the arena, zero byte after it.
std::string_view ascii_span(bmem::Arena& a, const uint16_t* units, uint64_t len);
// 0..9 for an ASCII digit at index, else -1.
int digit_at(const uint16_t* units, uint64_t i);
// Valid decimal text to the nearest double / float; false when invalid.
bool parse_double(bmem::Arena& a, const uint16_t* units, uint64_t len, double& out);
bool parse_float(bmem::Arena& a, const uint16_t* units, uint64_t len, float& out);

// Appends Double.toString / Float.toString of the value.
void put_double(bmem::Arena& a, text::B16& b, double v);
void put_float(bmem::Arena& a, text::B16& b, float v);
// Re-lays a shortest-digits text "[-]digits[.digits][e[+-]digits]" out in
// Java form. At most 48 digit characters are kept.
void put_es_as_java(bmem::Arena& a, text::B16& b, std::string_view s);
// True when a Java-form text has one significant digit in scientific form
// ("d.0E...", after an optional "-").
bool shortest_is_one_digit(const text::B16& t);
// Appends the two-significant-digit form of mantissa x unit_digits x
// 10^scale; the mantissa is a subnormal's field (below 2^52).
void two_digit_subnormal(bmem::Arena& a, text::B16& b, bool negative, uint64_t mantissa,
                         std::string_view unit_digits, int64_t unit_scale);
// The subnormal decision: the two-digit form for a mantissa below 6900 whose
// Java text has one digit, otherwise the Java text itself.
void put_subnormal(bmem::Arena& a, text::B16& b, const text::B16& java_text, bool negative,
                   uint64_t mantissa, std::string_view unit_digits, int64_t unit_scale);
// The 16 lowercase hexadecimal digits of the double's bits.
void put_f64_bits_hex(bmem::Arena& a, text::B16& b, double v);

}  // namespace javanum
