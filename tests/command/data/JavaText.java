// Writes javatext_fixtures.txt: case mapping, compareToIgnoreCase and the
// iteration order of a HashSet of suggestions sorted case-insensitively, as
// the Java SE library gives them. Needs a JDK on Unicode 16.0 (JDK 24 or
// later): java JavaText.java > javatext_fixtures.txt
//
// Texts are written as hexadecimal UTF-16 units, four digits each ("_" for
// the empty text). Lines:
//   M <code point> <Character.toLowerCase> <Character.toUpperCase>   (hex, only where one differs)
//   L <text> <text.toLowerCase(Locale.ROOT)>
//   C <a> <b> <signum of a.compareToIgnoreCase(b)>
//   S <start> <end> <entries> <order>   entries and order are comma-separated
//        texts, an integer entry written as "#" value ":" text; order is the
//        HashSet iteration order after a stable compareToIgnoreCase sort.
// Capital sigma is left out of the generated texts: its final form follows
// a word-boundary rule tested separately. Sets of 32 entries or more hold
// no integer entries: mixed with plain ones the comparator is not
// transitive, and Java's merge sort for long lists then orders them
// differently from the insertion sort the server always uses.
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Objects;
import java.util.Random;

public class JavaText {
  static final StringBuilder out = new StringBuilder();

  static String hex(String s) {
    if (s.isEmpty()) return "_";
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < s.length(); i++) b.append(String.format("%04x", (int) s.charAt(i)));
    return b.toString();
  }

  // A completion entry with the equality and hash of a plain suggestion
  // (range, text, no tooltip) or an integer one (that plus the value).
  static final class Entry {
    final int start, end;
    final String text;
    final Integer value;

    Entry(int start, int end, String text, Integer value) {
      this.start = start;
      this.end = end;
      this.text = text;
      this.value = value;
    }

    int plainHash() { return Objects.hash(Objects.hash(start, end), text, null); }

    @Override public int hashCode() { return value == null ? plainHash() : Objects.hash(plainHash(), value); }

    @Override public boolean equals(Object o) {
      if (!(o instanceof Entry e)) return false;
      if (value != null && (e.value == null || !value.equals(e.value))) return false;
      return start == e.start && end == e.end && text.equals(e.text);
    }

    int compareToIgnoreCase(Entry b) {
      if (value != null && b.value != null) return Integer.compare(value, b.value);
      return text.compareToIgnoreCase(b.text);
    }

    String key() { return value == null ? hex(text) : "#" + value + ":" + hex(text); }
  }

  static final int[] POOL = {'a', 'A', 'b', 'B', 'z', 'Z', 'i', 'I', '_', '1', ' ', '.', 0xDF, 0x1E9E, 0x130, 0x131,
      0x3C3, 0x3C2, 0x391, 0x3B1, 0x10D0, 0x1C90, 0x212A, 'k', 0x1C89, 0x1C8A, 0xA7CB, 0x264, 0x10400, 0x10428,
      0x1E900, 0x1E922, 0x1F88, 0x1F80, 0x1FBC, 0xC5, 0xE5, 0x212B, 0x2160, 0x2170, 0x24B6, 0x24D0, 0xFF21, 0xFF41,
      0x49, 0x69, 0xD800, 0xDC00, 0x01C4, 0x01C5, 0x01C6, 0x0345, 0x0399, 0x03B9, 0x1FBE};

  static String randomText(Random rnd, int maxLen) {
    StringBuilder b = new StringBuilder();
    int n = rnd.nextInt(maxLen + 1);
    for (int k = 0; k < n; k++) b.appendCodePoint(POOL[rnd.nextInt(POOL.length)]);
    return b.toString();
  }

  static String flipCase(Random rnd, String s) {
    StringBuilder b = new StringBuilder();
    s.codePoints().forEach(cp -> {
      int c = rnd.nextBoolean() ? Character.toUpperCase(cp) : Character.toLowerCase(cp);
      b.appendCodePoint(c);
    });
    return b.toString();
  }

  static String word(Random rnd) {
    String letters = "abcdefgHIJKLMNOPqrstuvwxyzSTEVE_09";
    StringBuilder b = new StringBuilder();
    int n = 1 + rnd.nextInt(6);
    for (int k = 0; k < n; k++) b.append(letters.charAt(rnd.nextInt(letters.length())));
    return b.toString();
  }

  public static void main(String[] args) {
    Random rnd = new Random(1214L);
    for (int cp = 0; cp <= 0x10FFFF; cp++) {
      int lo = Character.toLowerCase(cp), up = Character.toUpperCase(cp);
      if (lo != cp || up != cp) out.append(String.format("M %x %x %x%n", cp, lo, up));
    }
    for (int k = 0; k < 600; k++) {
      String s = randomText(rnd, 8);
      out.append("L ").append(hex(s)).append(' ').append(hex(s.toLowerCase(Locale.ROOT))).append('\n');
    }
    for (int k = 0; k < 1500; k++) {
      String a = randomText(rnd, 5);
      String b = rnd.nextInt(3) == 0 ? flipCase(rnd, a) : randomText(rnd, 5);
      int c = Integer.signum(a.compareToIgnoreCase(b));
      out.append("C ").append(hex(a)).append(' ').append(hex(b)).append(' ').append(c).append('\n');
    }
    for (int k = 0; k < 300; k++) {
      int n = 1 + rnd.nextInt(k < 150 ? 14 : 40);
      int start = rnd.nextInt(3), end = start + rnd.nextInt(4);
      List<Entry> entries = new ArrayList<>();
      for (int j = 0; j < n; j++) {
        int kind = rnd.nextInt(6);
        if (kind == 0 && !entries.isEmpty()) {
          Entry e = entries.get(rnd.nextInt(entries.size()));
          entries.add(new Entry(start, end, flipCase(rnd, e.text), null));
        } else if (kind == 1 && !entries.isEmpty()) {
          entries.add(entries.get(rnd.nextInt(entries.size())));
        } else if (kind == 2 && n < 32) {
          int v = rnd.nextInt(200) - 100;
          entries.add(new Entry(start, end, Integer.toString(v), v));
        } else {
          entries.add(new Entry(start, end, word(rnd), null));
        }
      }
      HashSet<Entry> set = new HashSet<>();
      for (Entry e : entries) set.add(e);
      List<Entry> sorted = new ArrayList<>(set);
      sorted.sort(Entry::compareToIgnoreCase);
      List<String> in = new ArrayList<>(), order = new ArrayList<>();
      for (Entry e : entries) in.add(e.key());
      for (Entry e : sorted) order.add(e.key());
      out.append("S ").append(start).append(' ').append(end).append(' ').append(String.join(",", in)).append(' ')
          .append(String.join(",", order)).append('\n');
    }
    System.out.print(out);
  }
}
