// Fuzzes Java number texts: every double and float prints to a text that
// reads back to the same value, and every text the reader accepts as a
// decimal converts to the value std::from_chars reads from it.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command/javanum.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Reads a Java-form text back ("E" exponent, "Infinity" and "NaN" aside).
template <typename F>
F read_back(const std::string& s) {
  std::string t = s;
  for (char& c : t) {
    if (c == 'E') c = 'e';
  }
  F v{};
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  check(r.ec == std::errc() && r.ptr == t.data() + t.size());
  return v;
}

std::string ascii(text::B16 b) { return std::string(b.units, b.units + b.len); }

// from_chars's reading of a decimal text (without a leading '+', which it
// does not take); false when out of its range.
template <typename F>
bool reference(std::string t, F& v) {
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
  if (r.ec == std::errc::result_out_of_range) return false;
  check(r.ec == std::errc() && r.ptr == t.data() + t.size());
  return true;
}

template <typename F>
void same(F ours, F ref) {
  check(ours == ref && std::signbit(ours) == std::signbit(ref));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bmem::Arena a{};
  if (size >= 8) {
    double d;
    std::memcpy(&d, data, 8);
    text::B16 b = text::b16_new();
    javanum::put_double(a, b, d);
    std::string s = ascii(b);
    if (std::isfinite(d)) {
      double back = read_back<double>(s);
      check(back == d && std::signbit(back) == std::signbit(d));
    }
    float f;
    std::memcpy(&f, data, 4);
    text::B16 fb = text::b16_new();
    javanum::put_float(a, fb, f);
    if (std::isfinite(f)) {
      float back = read_back<float>(ascii(fb));
      check(back == f && std::signbit(back) == std::signbit(f));
    }
  }
  text::B16 t = text::b16_new();
  for (size_t i = 0; i < size && i < 400; i++) text::b16_char(a, t, data[i]);
  if (javanum::valid_decimal(t.units, t.len)) {
    const std::string text = ascii(t);
    double d = 0, ref_d = 0;
    check(javanum::parse_double(a, t.units, t.len, d));
    if (reference(text, ref_d)) same(d, ref_d);
    float f = 0, ref_f = 0;
    check(javanum::parse_float(a, t.units, t.len, f));
    if (reference(text, ref_f)) same(f, ref_f);
  }
  int64_t v;
  javanum::parse_mag(t.units, t.len, javanum::kLongMax, javanum::kLongMinMag, v);
  bmem::arena_free(a);
  return 0;
}
