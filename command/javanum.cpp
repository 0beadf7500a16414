/*
 * Reads integers and plain decimals from UTF-16 units and prints floating-point values in Java's
 * layout. Integers are accumulated directly against a limit, while decimals are checked first,
 * narrowed to bytes and handed to std::from_chars. Printing deals with NaN, infinities and zeros
 * first, then lays out the shortest digits in a scratch builder. That detour lets the subnormal
 * step inspect the finished text and replace it before anything reaches the caller's builder. The
 * functions share no mutable state; texts are allocated in the arena passed in.
 */
#include "command/javanum.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace javanum {

namespace {

constexpr int kMaxStoredDigits = 48;
// Bounds of the decimal exponent for plain notation, both included: 0.001 has exponent -3 and
// 9999999.0 has 6, while 1.0E7 goes to scientific form.
constexpr int64_t kPlainLowExp = -3;
constexpr int64_t kPlainHighExp = 6;
constexpr uint64_t kTwoDigitLimit = 6900;
// These 35 digits times 10^-358 are about 4.94E-324, the smallest positive double. A subnormal
// double is its mantissa field times this unit; the float pair below works the same way with about
// 1.4E-45.
constexpr std::string_view kDoubleUnit = "49406564584124654417656879286822137";
constexpr int64_t kDoubleUnitScale = -358;
constexpr std::string_view kFloatUnit = "14012984643248170709237295832899161";
constexpr int64_t kFloatUnitScale = -79;
constexpr uint64_t kDoubleMantissaMask = (uint64_t(1) << 52) - 1;
constexpr uint32_t kFloatMantissaMask = (uint32_t(1) << 23) - 1;
// Exponent digits stop accumulating here; no shortest-digits text comes near.
constexpr int64_t kExponentCap = 100000000;

bool is_digit(uint16_t u) { return u >= '0' && u <= '9'; }

// Digits of a valid decimal text: true when its first significant digit lies
// before the point (the value is at least 1), used to tell overflow from
// underflow when the conversion reports a result out of range.
bool magnitude_at_least_one(std::string_view s) {
  // "12.5" meets a non-zero digit first and gives true; "0.05" meets the point first and gives
  // false. A leading minus matches neither test and is passed over.
  for (char c : s) {
    if (c == '.') return false;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

// Converts a narrowed valid decimal; out-of-range values become +-infinity
// or +-zero as Java gives them.
template <typename F>
bool convert(std::string_view s, F& out) {
  bool negative = !s.empty() && s[0] == '-';
  std::string_view body = s;
  // std::from_chars accepts a leading minus but not a plus, so the plus is removed here.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty()) return false;
  F v{};
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::fixed);
  if (r.ptr != body.data() + body.size()) return false;
  // from_chars leaves v unchanged in this case, so the result is built from the text. The sign is
  // kept even for zero: a tiny negative decimal becomes -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    F mag = magnitude_at_least_one(body) ? std::numeric_limits<F>::infinity() : F(0);
    v = negative ? -mag : mag;
  } else if (r.ec != std::errc()) {
    return false;
  }
  out = v;
  return true;
}

// Appends the special texts; false when v is an ordinary non-zero value.
template <typename F>
bool put_special(bmem::Arena& a, text::B16& b, F v) {
  if (std::isnan(v)) {
    text::b16_ascii(a, b, "NaN");
  } else if (v > std::numeric_limits<F>::max()) {
    text::b16_ascii(a, b, "Infinity");
  } else if (v < -std::numeric_limits<F>::max()) {
    text::b16_ascii(a, b, "-Infinity");
  } else if (v == F(0)) {
    // -0.0 compares equal to 0.0, so the sign bit is needed to tell them apart.
    text::b16_ascii(a, b, std::signbit(v) ? "-0.0" : "0.0");
  } else {
    return false;
  }
  return true;
}

template <typename F>
void put_shortest(bmem::Arena& a, text::B16& scratch, F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (r.ec != std::errc()) return;
  put_es_as_java(a, scratch, std::string_view(buf, size_t(r.ptr - buf)));
}

// Java form of a finite non-zero value; subnormals may take two digits.
template <typename F>
void put_finite(bmem::Arena& a, text::B16& b, F v, bool subnormal, bool negative, uint64_t mantissa,
                std::string_view unit, int64_t unit_scale) {
  text::B16 scratch = text::b16_new();
  put_shortest(a, scratch, v);
  if (subnormal) {
    put_subnormal(a, b, scratch, negative, mantissa, unit, unit_scale);
  } else {
    text::b16_text(a, b, text::b16_view(scratch));
  }
}

}  // namespace

int digit_at(const uint16_t* units, uint64_t i) {
  return is_digit(units[i]) ? int(units[i] - '0') : -1;
}

bool parse_mag(const uint16_t* units, uint64_t len, uint64_t max, uint64_t min_mag, int64_t& out) {
  if (len == 0) return false;
  uint64_t i = 0, limit = max;
  bool negative = false;
  if (units[0] == '-') {
    negative = true;
    limit = min_mag;
    i = 1;
  } else if (units[0] == '+') {
    i = 1;
  }
  if (i == len) return false;
  uint64_t value = 0;
  for (; i < len; i++) {
    int d = digit_at(units, i);
    if (d < 0) return false;
    // Tests value * 10 + d against the limit without computing it, so nothing overflows. With
    // limit 2147483647 and value 214748364, d = 7 passes because (limit - 7) / 10 is 214748364,
    // and d = 8 fails because the quotient drops to 214748363. The limit must be at least 9, or
    // the unsigned subtraction could wrap.
    if (value > (limit - uint64_t(d)) / 10) return false;
    value = value * 10 + uint64_t(d);
  }
  // Negating in unsigned arithmetic lets the magnitude 9223372036854775808 become the lowest
  // int64_t without signed overflow.
  out = int64_t(negative ? 0 - value : value);
  return true;
}

bool parse_int(const uint16_t* units, uint64_t len, int32_t& out) {
  int64_t v;
  if (!parse_mag(units, len, kIntMax, kIntMinMag, v)) return false;
  // Lossless, because the two limits already keep v within 32 bits.
  out = int32_t(v);
  return true;
}

bool parse_long(const uint16_t* units, uint64_t len, int64_t& out) {
  return parse_mag(units, len, kLongMax, kLongMinMag, out);
}

// Digits on both sides of the point go into one count, so "5." and ".5" are valid while "." and
// "-" are not.
bool valid_decimal(const uint16_t* units, uint64_t len) {
  uint64_t i = len > 0 && (units[0] == '-' || units[0] == '+') ? 1 : 0;
  uint64_t digits = 0;
  while (i < len && is_digit(units[i])) i++, digits++;
  if (i < len && units[i] == '.') {
    i++;
    while (i < len && is_digit(units[i])) i++, digits++;
  }
  return i == len && digits > 0;
}

std::string_view ascii_span(bmem::Arena& a, const uint16_t* units, uint64_t len) {
  // The extra byte is not written here, so the promised zero after the text depends on arena_alloc
  // returning zeroed memory.
  auto* out = static_cast<char*>(bmem::arena_alloc(a, len + 1));
  for (uint64_t i = 0; i < len; i++) out[i] = char(units[i] & 0xFF);
  return std::string_view(out, len);
}

bool parse_double(bmem::Arena& a, const uint16_t* units, uint64_t len, double& out) {
  if (!valid_decimal(units, len)) return false;
  return convert(ascii_span(a, units, len), out);
}

bool parse_float(bmem::Arena& a, const uint16_t* units, uint64_t len, float& out) {
  if (!valid_decimal(units, len)) return false;
  return convert(ascii_span(a, units, len), out);
}

// Collects the digits without the point, remembers where the point stood, and reduces both to a
// decimal exponent e10 of the first significant digit. "1.2345e+04" yields digits 12345 and e10 =
// 4, printed as 12345.0; "5e-04" yields e10 = -4, printed as 5.0E-4.
void put_es_as_java(bmem::Arena& a, text::B16& b, std::string_view s) {
  uint64_t i = 0;
  if (!s.empty() && s[0] == '-') {
    text::b16_char(a, b, '-');
    i = 1;
  }
  char digits[kMaxStoredDigits];
  int stored = 0;
  int64_t read = 0, point = -1, exponent = 0;
  bool exp_negative = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '.') {
      point = read;
    } else if (c == 'e') {
      i++;
      if (i < s.size() && (s[i] == '-' || s[i] == '+')) exp_negative = s[i++] == '-';
      for (; i < s.size(); i++) {
        if (exponent < kExponentCap) exponent = exponent * 10 + (s[i] - '0');
      }
      break;
    } else {
      if (stored < kMaxStoredDigits) digits[stored++] = c;
      // Counts digits beyond the storage limit too, so the position of the point stays right for
      // long texts.
      read++;
    }
  }
  if (point < 0) point = read;
  if (exp_negative) exponent = -exponent;
  int lead = 0;
  while (lead < stored && digits[lead] == '0') lead++;
  if (lead == stored) {
    text::b16_ascii(a, b, "0.0");
    return;
  }
  int end = stored;
  while (end > lead + 1 && digits[end - 1] == '0') end--;
  const char* d = digits + lead;
  int64_t n = end - lead;
  // For "0.0123" the point is at 1 and two zeros lead, so e10 is 1 - 1 - 2 = -2.
  int64_t e10 = (point - 1 - lead) + exponent;
  if (e10 >= kPlainLowExp && e10 <= kPlainHighExp) {
    if (e10 < 0) {
      text::b16_ascii(a, b, "0.");
      for (int64_t z = 0; z < -1 - e10; z++) text::b16_char(a, b, '0');
      text::b16_ascii(a, b, std::string_view(d, size_t(n)));
      return;
    }
    // Pads with zeros when the digits end before the point: digits 12 with e10 = 3 give 1200, then
    // ".0".
    for (int64_t k = 0; k <= e10; k++) text::b16_char(a, b, k < n ? uint16_t(d[k]) : uint16_t('0'));
    text::b16_char(a, b, '.');
    if (e10 + 1 < n) {
      text::b16_ascii(a, b, std::string_view(d + e10 + 1, size_t(n - e10 - 1)));
    } else {
      text::b16_char(a, b, '0');
    }
    return;
  }
  text::b16_char(a, b, uint16_t(d[0]));
  text::b16_char(a, b, '.');
  if (n > 1) {
    text::b16_ascii(a, b, std::string_view(d + 1, size_t(n - 1)));
  } else {
    // Java's form has a digit after the point even when there is a single significant one, as in
    // 1.0E10.
    text::b16_char(a, b, '0');
  }
  text::b16_char(a, b, 'E');
  text::b16_i64(a, b, e10);
}

bool shortest_is_one_digit(const text::B16& t) {
  uint64_t i = t.len > 0 && t.units[0] == '-' ? 1 : 0;
  if (t.len < i + 4) return false;
  return t.units[i + 1] == '.' && t.units[i + 2] == '0' && t.units[i + 3] == 'E';
}

// Multiplies the mantissa by the unit digit by digit, which keeps the product exact, then rounds
// its decimal digits to two. Mantissa 1 with the double unit leaves 35 digits starting 494, so the
// exponent is 34 - 358 = -324 and the text is 4.9E-324.
void two_digit_subnormal(bmem::Arena& a, text::B16& b, bool negative, uint64_t mantissa,
                         std::string_view unit_digits, int64_t unit_scale) {
  // Product digits, least significant first; 20 digits cover any multiplier.
  constexpr size_t kRoom = 128;
  uint8_t prod[kRoom] = {};
  size_t n = unit_digits.size() < kRoom - 24 ? unit_digits.size() : kRoom - 24;
  size_t k = 0;
  // Each step is below 10 * mantissa, which fits for any mantissa field.
  mantissa &= kDoubleMantissaMask;
  uint64_t carry = 0;
  for (size_t i = 0; i < n; i++) {
    uint64_t t = uint64_t(unit_digits[n - 1 - i] - '0') * mantissa + carry;
    prod[k++] = uint8_t(t % 10);
    carry = t / 10;
  }
  while (carry != 0 && k < kRoom) {
    prod[k++] = uint8_t(carry % 10);
    carry /= 10;
  }
  while (k > 1 && prod[k - 1] == 0) k--;
  auto digit = [&](size_t from_top) -> int { return from_top < k ? prod[k - 1 - from_top] : 0; };
  int p1 = digit(0), p2 = digit(1), p3 = digit(2);
  bool rest_nonzero = false;
  for (size_t j = 3; j < k; j++) rest_nonzero = rest_nonzero || digit(j) != 0;
  int64_t exponent = int64_t(k) - 1 + unit_scale;
  // Rounds half to even: an exact tie goes up only when the second digit is odd.
  if (p3 > 5 || (p3 == 5 && (rest_nonzero || (p2 & 1)))) {
    // The carry may run through both digits: 9.96 becomes 1.0 with the exponent raised by one.
    if (++p2 == 10) {
      p2 = 0;
      if (++p1 == 10) {
        p1 = 1;
        exponent++;
      }
    }
  }
  if (negative) text::b16_char(a, b, '-');
  text::b16_char(a, b, uint16_t('0' + p1));
  text::b16_char(a, b, '.');
  text::b16_char(a, b, uint16_t('0' + p2));
  text::b16_char(a, b, 'E');
  text::b16_i64(a, b, exponent);
}

void put_subnormal(bmem::Arena& a, text::B16& b, const text::B16& java_text, bool negative,
                   uint64_t mantissa, std::string_view unit_digits, int64_t unit_scale) {
  // The smallest double has the shortest text 5.0E-324, a single digit, and is rewritten here as
  // 4.9E-324.
  if (mantissa < kTwoDigitLimit && shortest_is_one_digit(java_text)) {
    two_digit_subnormal(a, b, negative, mantissa, unit_digits, unit_scale);
  } else {
    text::b16_text(a, b, text::b16_view(java_text));
  }
}

void put_double(bmem::Arena& a, text::B16& b, double v) {
  if (put_special(a, b, v)) return;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // A zero exponent field marks a subnormal here, because zero itself was already handled by
  // put_special.
  put_finite(a, b, v, ((bits >> 52) & 0x7FF) == 0, bits >> 63, bits & kDoubleMantissaMask, kDoubleUnit,
             kDoubleUnitScale);
}

// The value stays a float down to std::to_chars, so the digits are the shortest for that type:
// 0.1f prints 0.1, where widening it to double first would print 0.10000000149011612.
void put_float(bmem::Arena& a, text::B16& b, float v) {
  if (put_special(a, b, v)) return;
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put_finite(a, b, v, ((bits >> 23) & 0xFF) == 0, bits >> 31, bits & kFloatMantissaMask, kFloatUnit,
             kFloatUnitScale);
}

void put_f64_bits_hex(bmem::Arena& a, text::B16& b, double v) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Starts at the top four bits and keeps leading zeros; 1.0 gives 3ff0000000000000.
  for (int shift = 60; shift >= 0; shift -= 4) text::b16_char(a, b, uint16_t(kHex[(bits >> shift) & 0xF]));
}

}  // namespace javanum
