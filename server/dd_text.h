// dd_text: the byte-text helpers every parsing rule of the shell rests on.
//
// Texts are byte views; no character set is assumed. Case folding touches
// only the ASCII letters A-Z, and "space" means blank, tab, carriage return
// and line feed only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dd_text {

uint8_t lower_byte(uint8_t b);
bool eq(std::string_view a, std::string_view b);
// Equal lengths and equal bytes after folding A-Z to a-z on both sides.
bool eq_ci(std::string_view a, std::string_view b);
// The bytes [from, to); both are clamped to the text.
std::string_view sub(std::string_view t, size_t from, size_t to);
bool is_space(uint8_t b);
std::string_view trim(std::string_view t);

// Result of the strict integer reading: `invalid` for anything that is not
// an optional "-" and one or more digits (after trimming), `overflow` for
// such a number outside the signed 64-bit range; value is 0 unless ok.
enum class IntStatus { ok, invalid, overflow };
struct IntResult {
  IntStatus status;
  int64_t value;
};
IntResult parse_int_strict(std::string_view t);

// The shell's lenient integer reading: the trimmed text must be an optional
// "-" and at least one digit, else the default is returned. Digits are
// accumulated in 64 bits without an overflow check (the value wraps).
int64_t parse_int(std::string_view t, int64_t dflt);

struct Split {
  std::string_view word;
  std::string_view rest;
};
// Trims the text; the word runs to the first space byte, the rest is the
// trimmed remainder.
Split split_word(std::string_view t);

std::string copy(std::string_view t);

}  // namespace dd_text
