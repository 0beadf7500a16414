// Writes javanum_fixtures.txt: number texts as the Java SE library reads and
// prints them. Run with a JDK 24 or later (older ones print some doubles with
// more digits than the shortest form): java JavaNumbers.java > javanum_fixtures.txt
//
// Lines:
//   D <double bits hex> <Double.toString>
//   F <float bits hex> <Float.toString>
//   R <decimal text> <Double.parseDouble bits hex> <Float.parseFloat bits hex>
//   I <text> <Integer.parseInt or -> <Long.parseLong or ->
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

public class JavaNumbers {
  static final StringBuilder out = new StringBuilder();

  static void d(double v) {
    out.append(String.format("D %016x %s%n", Double.doubleToRawLongBits(v), Double.toString(v)));
  }

  static void f(float v) {
    out.append(String.format("F %08x %s%n", Float.floatToRawIntBits(v), Float.toString(v)));
  }

  static void r(String s) {
    out.append(String.format("R %s %016x %08x%n", s, Double.doubleToRawLongBits(Double.parseDouble(s)),
        Float.floatToRawIntBits(Float.parseFloat(s))));
  }

  static void i(String s) {
    String a, b;
    try { a = Integer.toString(Integer.parseInt(s)); } catch (NumberFormatException e) { a = "-"; }
    try { b = Long.toString(Long.parseLong(s)); } catch (NumberFormatException e) { b = "-"; }
    out.append(String.format("I %s %s %s%n", s, a, b));
  }

  static String digits(Random rnd, int n) {
    StringBuilder sb = new StringBuilder();
    for (int k = 0; k < n; k++) sb.append((char) ('0' + rnd.nextInt(10)));
    return sb.toString();
  }

  public static void main(String[] args) {
    Random rnd = new Random(20261214L);
    double[] fixed = {1.0, 100.0, 1234567.0, 1.0E7, 12345678.9, 0.001, 9.999E-4, 1.0E-5, 1.0E23, 0.1 + 0.2,
        -1.5, 2e-3, 9999999.0, 9999999.999, 0.0009999, 123.456, 5e-324, 2.2250738585072014E-308,
        Double.MAX_VALUE, -Double.MIN_VALUE, 1e21, 1e22, 4.35, 0.3, 2.0 / 3.0, 1e-300, 1.7e308, 8.41e21,
        5.0e-324 * 6900, 5.0e-324 * 6899, 1e16, 9007199254740993.0, 123456789012345680.0};
    for (double v : fixed) d(v);
    for (long m = 1; m <= 120; m++) d(Double.longBitsToDouble(m));
    for (long m = 6880; m <= 6920; m++) d(Double.longBitsToDouble(m));
    for (long m = 1; m <= 120; m++) d(-Double.longBitsToDouble(m * 37));
    for (int k = 0; k < 3000; k++) d(Double.longBitsToDouble(rnd.nextLong()) * 1.0);
    for (int k = 0; k < 1000; k++) {
      long bits = rnd.nextLong() & 0x800fffffffffffffL;
      d(Double.longBitsToDouble(bits));
    }
    for (int e = -330; e <= 310; e++) d(Double.parseDouble("1e" + e));
    for (int k = 0; k < 1000; k++) d(Double.parseDouble(digits(rnd, 1 + rnd.nextInt(8)) + "e" + (rnd.nextInt(40) - 20)));

    float[] ffixed = {0.1f, 1.0E10f, 16777216f, Float.MAX_VALUE, Float.MIN_VALUE, 1.0f, 1.0E7f, 9999999f,
        0.001f, 9.999E-4f, 1.17549435E-38f, 3.0E-44f, 1.5f, -2.5f, 100f, 1.0e-5f, 123456.79f};
    for (float v : ffixed) f(v);
    for (int m = 1; m <= 200; m++) f(Float.intBitsToFloat(m));
    for (int m = 6880; m <= 6920; m++) f(Float.intBitsToFloat(m));
    for (int k = 0; k < 3000; k++) {
      float v = Float.intBitsToFloat(rnd.nextInt());
      if (!Float.isNaN(v)) f(v);
    }
    for (int k = 0; k < 1000; k++) f(Float.intBitsToFloat(rnd.nextInt() & 0x807fffff));
    for (int e = -46; e <= 39; e++) f(Float.parseFloat("1e" + e));

    String[] texts = {"0", "-0", "1.", ".5", "-.5", "+0", "007.100", "0.1", "3.4028235677973366E38".replace("E38", ""),
        "340282356779733661637539395458142568448", "340282356779733661637539395458142568447",
        "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177184800000",
        "0.30000000000000004", "9007199254740993", "9007199254740992.5", "1.00000005960464477539062",
        "1.00000005960464477539063", "0.000000000000000000000000000000000000000000001401298464324817",
        "123456789.123456789", "-42.0000000000000000000001", "2.5", "-1234.5678"};
    for (String s : texts) r(s);
    for (int k = 0; k < 400; k++) {
      String s = digits(rnd, rnd.nextInt(12)) + "." + digits(rnd, 1 + rnd.nextInt(20));
      if (rnd.nextBoolean()) s = "-" + s;
      r(s);
    }
    for (int k = 0; k < 100; k++) r(digits(rnd, 1 + rnd.nextInt(25)));

    String[] ints = {"+5", "0009", "-2147483648", "2147483648", "-2147483649", "2147483647", "-9223372036854775808",
        "9223372036854775808", "9223372036854775807", "-9223372036854775809", "-0", "+0", "00000000000000000000001",
        "99999999999999999999", "-1", "+-1", "1+1"};
    for (String s : ints) i(s);
    System.out.print(out);
  }
}
