// Java-compatible number parsing and formatting. The fixture file was written
// by tests/command/data/JavaNumbers.java on a JDK 25 (see its header); the
// hand tables cover the syntax rules that Java's own parsers do not share.
#include "command/javanum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/command/u16_support.h"

using cmdtest::ScopedArena;
using cmdtest::u;

namespace {

// Checks number text in both directions: text read as int, long, float or double, and values
// written as Java prints them. A tagged fixture file supplies the bulk of the cases, and small
// tables cover syntax, layout, subnormals and special values. The put helpers render one value
// into a new buffer and return a std::string, so the result outlives their arena. The bits helpers
// build a value from its raw pattern, which keeps decimal literals out of the comparison.
std::string put_d(double v) {
  ScopedArena s;
  text::B16 b = text::b16_new();
  javanum::put_double(s.a, b, v);
  return cmdtest::s(text::b16_view(b));
}

std::string put_f(float v) {
  ScopedArena s;
  text::B16 b = text::b16_new();
  javanum::put_float(s.a, b, v);
  return cmdtest::s(text::b16_view(b));
}

// Copying the bytes keeps the exact pattern without breaking aliasing rules: 0x3ff0000000000000
// becomes 1.0.
double bits_d(uint64_t b) {
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}

float bits_f(uint32_t b) {
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

TEST(JavaNum, MatchesJavaFixtures) {
  std::ifstream in(std::string(ROZEDE_SOURCE_DIR) + "/tests/command/data/javanum_fixtures.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int counts[4] = {0, 0, 0, 0};
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag, a, b, c;
    ls >> tag >> a >> b >> c;
    ScopedArena s;
    if (tag == "D") {
      EXPECT_EQ(put_d(bits_d(std::stoull(a, nullptr, 16))), b) << line;
      counts[0]++;
    } else if (tag == "F") {
      EXPECT_EQ(put_f(bits_f(uint32_t(std::stoul(a, nullptr, 16)))), b) << line;
      counts[1]++;
    } else if (tag == "R") {
      text::U16 t = u(s.a, a);
      double d = 0;
      float f = 0;
      ASSERT_TRUE(javanum::parse_double(s.a, t.units, t.len, d)) << line;
      ASSERT_TRUE(javanum::parse_float(s.a, t.units, t.len, f)) << line;
      // Comparing bit patterns tells -0.0 from 0.0, which == would treat as equal.
      uint64_t db;
      uint32_t fb;
      std::memcpy(&db, &d, 8);
      std::memcpy(&fb, &f, 4);
      EXPECT_EQ(db, std::stoull(b, nullptr, 16)) << line;
      EXPECT_EQ(fb, std::stoul(c, nullptr, 16)) << line;
      counts[2]++;
    } else if (tag == "I") {
      text::U16 t = u(s.a, a);
      int32_t iv = 0;
      int64_t lv = 0;
      bool iok = javanum::parse_int(t.units, t.len, iv);
      bool lok = javanum::parse_long(t.units, t.len, lv);
      EXPECT_EQ(iok ? std::to_string(iv) : "-", b) << line;
      EXPECT_EQ(lok ? std::to_string(lv) : "-", c) << line;
      counts[3]++;
    }
  }
  // These floors make a truncated or wrongly tagged fixture file fail; otherwise a loop over few
  // matching lines would pass.
  EXPECT_GT(counts[0], 5000);
  EXPECT_GT(counts[1], 4000);
  EXPECT_GT(counts[2], 400);
  EXPECT_GT(counts[3], 10);
}

TEST(JavaNum, IntegerSyntaxOutsideJavasOwnTests) {
  // Java accepts digits of other scripts; the command syntax does not.
  ScopedArena s;
  const std::vector<std::vector<uint16_t>> rejected = {
      {}, {'-'}, {'+'}, {'1', '_', '0'}, {'1', ' '}, {0x0661}, {'1', 0xFF10}};
  for (const auto& v : rejected) {
    text::U16 t = cmdtest::units(s.a, v);
    // The preset 123 shows that a refused parse does not write its output.
    int64_t out = 123;
    EXPECT_FALSE(javanum::parse_mag(t.units, t.len, javanum::kLongMax, javanum::kLongMinMag, out));
    EXPECT_EQ(out, 123);
  }
  text::U16 t = u(s.a, "-128");
  int64_t out = 0;
  // The positive and negative limits are passed apart because the negative range is one wider:
  // magnitude 128 is accepted after a minus sign and refused without one.
  EXPECT_TRUE(javanum::parse_mag(t.units, t.len, 127, 128, out));
  EXPECT_EQ(out, -128);
  t = u(s.a, "128");
  EXPECT_FALSE(javanum::parse_mag(t.units, t.len, 127, 128, out));
}

TEST(JavaNum, DecimalSyntax) {
  ScopedArena s;
  const char* valid[] = {"1.", ".5", "-.5", "+0", "007.100", "0", "-12.25"};
  // Java's own parseDouble takes "1e5", "1 ", "Infinity" and "NaN"; this syntax refuses them.
  const char* invalid[] = {".", "-", "+", "1e5", "1.2.3", "1 ", "", "1-2", "--1", "0x10", "Infinity", "NaN"};
  for (const char* v : valid) {
    text::U16 t = u(s.a, v);
    EXPECT_TRUE(javanum::valid_decimal(t.units, t.len)) << v;
  }
  for (const char* v : invalid) {
    text::U16 t = u(s.a, v);
    EXPECT_FALSE(javanum::valid_decimal(t.units, t.len)) << v;
    double d;
    EXPECT_FALSE(javanum::parse_double(s.a, t.units, t.len, d)) << v;
  }
  text::U16 t = u(s.a, "-1.5");
  std::string_view n = javanum::ascii_span(s.a, t.units, t.len);
  EXPECT_EQ(n, "-1.5");
  // The view has length 4, and the byte just past it must be a terminator so that C functions can
  // read the text.
  EXPECT_EQ(n.data()[4], '\0');
}

TEST(JavaNum, LayoutOfShortestDigitTexts) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Values from 0.001 up to but not including 10000000 are laid out plainly, others with an
  // exponent. So 0.001 stays plain while 9.999e-04 becomes 9.999E-4. Trailing zeros go, but one
  // fraction digit always stays.
  const Case cases[] = {
      {"1e+21", "1.0E21"},        {"1.5e-7", "1.5E-7"},       {"1.2345e+02", "123.45"},
      {"1e+06", "1000000.0"},     {"1.234567e+06", "1234567.0"}, {"1e-03", "0.001"},
      {"9.999e-04", "9.999E-4"},  {"-2.5e+00", "-2.5"},       {"0.000", "0.0"},
      {"123", "123.0"},           {"0.00120", "0.0012"},      {"1.50000e+10", "1.5E10"},
      {"12345678.9", "1.23456789E7"},
  };
  for (const auto& c : cases) {
    ScopedArena s;
    text::B16 b = text::b16_new();
    javanum::put_es_as_java(s.a, b, c.in);
    EXPECT_EQ(cmdtest::s(text::b16_view(b)), c.out) << c.in;
  }
}

TEST(JavaNum, TinySubnormalsGetTwoDigits) {
  struct Case {
    uint64_t mantissa;
    const char* out;
  };
  // Mantissa 2 is about 9.88E-324. One digit, 1E-323, would already identify it, but the nearest
  // two-digit text is wanted, hence 9.9E-324. Mantissa 21 needs three digits, since 1.0E-322 reads
  // back as mantissa 20.
  const Case cases[] = {{1, "4.9E-324"}, {2, "9.9E-324"}, {3, "1.5E-323"}, {20, "9.9E-323"}, {21, "1.04E-322"}};
  for (const auto& c : cases) EXPECT_EQ(put_d(bits_d(c.mantissa)), c.out) << c.mantissa;
  EXPECT_EQ(put_d(-bits_d(1)), "-4.9E-324");
  EXPECT_EQ(put_f(bits_f(1)), "1.4E-45");
  EXPECT_EQ(put_f(bits_f(2)), "2.8E-45");
  ScopedArena s;
  // A carry through both digits raises the exponent: 9.96 -> 1.0E+1.
  text::B16 b = text::b16_new();
  javanum::two_digit_subnormal(s.a, b, false, 1, "996", 0);
  EXPECT_EQ(cmdtest::s(text::b16_view(b)), "1.0E3");
  // Half-way rounds to even.
  text::B16 e = text::b16_new();
  javanum::two_digit_subnormal(s.a, e, true, 1, "125", 0);
  EXPECT_EQ(cmdtest::s(text::b16_view(e)), "-1.2E2");
  text::B16 o = text::b16_new();
  // 13.51 is above the half, so it goes up to 14, whereas the tie 12.5 above stays at the even 12.
  javanum::two_digit_subnormal(s.a, o, false, 1, "1351", 0);
  EXPECT_EQ(cmdtest::s(text::b16_view(o)), "1.4E3");
}

TEST(JavaNum, SpecialValuesAndBits) {
  EXPECT_EQ(put_d(NAN), "NaN");
  EXPECT_EQ(put_d(INFINITY), "Infinity");
  EXPECT_EQ(put_d(-INFINITY), "-Infinity");
  EXPECT_EQ(put_d(0.0), "0.0");
  EXPECT_EQ(put_d(-0.0), "-0.0");
  EXPECT_EQ(put_f(-0.0f), "-0.0");
  EXPECT_EQ(put_f(-INFINITY), "-Infinity");
  ScopedArena s;
  text::B16 b = text::b16_new();
  javanum::put_f64_bits_hex(s.a, b, 1.0);
  EXPECT_EQ(cmdtest::s(text::b16_view(b)), "3ff0000000000000");
}

}  // namespace
