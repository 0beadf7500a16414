/*
 * Takes a UTF-16 command text apart by moving Reader::cursor, the only field these functions
 * change in an existing Reader. Numbers and unquoted words come back as views of the input, and
 * number runs then go to javanum for conversion, while quoted bodies are copied so that escapes
 * can be dropped. Errors are built through fail_at, which records the whole input and a position.
 * The length arithmetic assumes cursor <= input.len, so callers test can_read before they peek or
 * skip. Where the cursor rests after a failure differs between the reads, which matters to a
 * caller that wants to try another form.
 */
#include "command/reader.h"

#include "command/javanum.h"

namespace reader {

namespace {

constexpr uint16_t kBackslash = 0x5C;

// Error of a kind with a text a at position pos (bound empty).
void fail_at(const Reader& r, exc::Exc& err, int32_t kind, uint64_t pos, text::U16 a) {
  // The position is a separate argument because it is not tied to the cursor; callers choose the
  // place the error should point at.
  err = exc::exc_builtin(*r.arena, kind, r.input, int64_t(pos), a, text::u16_empty());
}

// Built in the arena so that the error can still refer to the unit after the caller has returned;
// a view of a local variable would dangle.
text::U16 one_unit(bmem::Arena& a, uint16_t u) {
  text::B16 b = text::b16_new();
  text::b16_char(a, b, u);
  return text::b16_view(b);
}

// Integer read shared by read_int and read_long.
bool read_integer(Reader& r, uint64_t max, uint64_t min_mag, int32_t expected_kind,
                  int32_t invalid_kind, int64_t& out, exc::Exc& err) {
  uint64_t start = r.cursor;
  text::U16 run = read_number_text(r);
  // No number character was found, so the cursor has not moved and there is nothing to rewind.
  if (run.len == 0) {
    fail_at(r, err, expected_kind, r.cursor, run);
    return false;
  }
  if (!javanum::parse_mag(run.units, run.len, max, min_mag, out)) {
    // Going back to the first unit of the number lets a caller that tries another form see the
    // whole run again.
    r.cursor = start;
    fail_at(r, err, invalid_kind, start, run);
    return false;
  }
  return true;
}

// Real read shared by read_float and read_double.
template <typename F>
bool read_real(Reader& r, int32_t expected_kind, int32_t invalid_kind, F& out, exc::Exc& err) {
  uint64_t start = r.cursor;
  text::U16 run = read_number_text(r);
  if (run.len == 0) {
    fail_at(r, err, expected_kind, r.cursor, run);
    return false;
  }
  bool ok;
  // The branch not taken is discarded at compile time, so each instantiation passes out only to
  // the parser of its own type.
  if constexpr (sizeof(F) == sizeof(float)) {
    ok = javanum::parse_float(*r.arena, run.units, run.len, out);
  } else {
    ok = javanum::parse_double(*r.arena, run.units, run.len, out);
  }
  if (!ok) {
    r.cursor = start;
    fail_at(r, err, invalid_kind, start, run);
    return false;
  }
  return true;
}

}  // namespace

Reader reader_new(bmem::Arena& a, text::U16 input) { return Reader{&a, input, 0}; }
uint64_t total_length(const Reader& r) { return r.input.len; }
uint64_t remaining_length(const Reader& r) { return r.input.len - r.cursor; }
text::U16 remaining(const Reader& r) { return text::u16_sub(r.input, r.cursor, r.input.len); }
// Comparing n with the difference, not cursor + n with the length, keeps a huge n from
// overflowing. With cursor > input.len the unsigned difference would wrap to a large number.
bool can_read_n(const Reader& r, uint64_t n) { return n <= r.input.len - r.cursor; }
bool can_read(const Reader& r) { return can_read_n(r, 1); }
uint16_t peek(const Reader& r) { return r.input.units[r.cursor]; }
uint16_t peek_at(const Reader& r, uint64_t offset) { return r.input.units[r.cursor + offset]; }
uint16_t read_char(Reader& r) { return r.input.units[r.cursor++]; }
void skip(Reader& r) { r.cursor++; }
void set_cursor(Reader& r, uint64_t pos) { r.cursor = pos; }

void skip_whitespace(Reader& r) {
  while (can_read(r) && text::is_java_whitespace(peek(r))) r.cursor++;
}

// Judges single characters only: a run such as "1-2..3" is collected whole and left to the number
// parser.
bool is_allowed_number(uint16_t u) { return (u >= '0' && u <= '9') || u == '.' || u == '-'; }

bool is_allowed_in_unquoted(uint16_t u) {
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' ||
         u == '-' || u == '.' || u == '+';
}

bool is_quoted_start(uint16_t u) { return u == '"' || u == '\''; }

void fail(const Reader& r, exc::Exc& err, int32_t kind, text::U16 a) {
  fail_at(r, err, kind, r.cursor, a);
}

// For "1.5d" the run is "1.5" and the cursor stays on 'd', so a caller can read a unit suffix
// next.
text::U16 read_number_text(Reader& r) {
  uint64_t start = r.cursor;
  while (can_read(r) && is_allowed_number(peek(r))) r.cursor++;
  return text::u16_sub(r.input, start, r.cursor);
}

bool read_int(Reader& r, int32_t& out, exc::Exc& err) {
  // Reads into 64 bits with the int limits and narrows only after success, so out keeps its old
  // value on failure.
  int64_t v;
  if (!read_integer(r, javanum::kIntMax, javanum::kIntMinMag, exc::kExpectedInt, exc::kInvalidInt, v, err)) {
    return false;
  }
  out = int32_t(v);
  return true;
}

bool read_long(Reader& r, int64_t& out, exc::Exc& err) {
  return read_integer(r, javanum::kLongMax, javanum::kLongMinMag, exc::kExpectedLong, exc::kInvalidLong, out,
                      err);
}

bool read_float(Reader& r, float& out, exc::Exc& err) {
  return read_real(r, exc::kExpectedFloat, exc::kInvalidFloat, out, err);
}

bool read_double(Reader& r, double& out, exc::Exc& err) {
  return read_real(r, exc::kExpectedDouble, exc::kInvalidDouble, out, err);
}

text::U16 read_unquoted(Reader& r) {
  uint64_t start = r.cursor;
  while (can_read(r) && is_allowed_in_unquoted(peek(r))) r.cursor++;
  return text::u16_sub(r.input, start, r.cursor);
}

// Copies units into b without the escaping backslashes until it meets an unescaped terminator.
// With '"' as terminator, the body a\"b" yields a"b. out is set only on success.
bool read_string_until(Reader& r, uint16_t terminator, text::U16& out, exc::Exc& err) {
  text::B16 b = text::b16_new();
  bool escaped = false;
  while (can_read(r)) {
    uint16_t u = read_char(r);
    if (escaped) {
      if (u != terminator && u != kBackslash) {
        // read_char has already passed the bad unit; stepping back makes both the cursor and the
        // error point at it.
        r.cursor--;
        fail_at(r, err, exc::kInvalidEscape, r.cursor, one_unit(*r.arena, u));
        return false;
      }
      text::b16_char(*r.arena, b, u);
      escaped = false;
    } else if (u == kBackslash) {
      escaped = true;
    } else if (u == terminator) {
      out = text::b16_view(b);
      return true;
    } else {
      text::b16_char(*r.arena, b, u);
    }
  }
  // Reached when the text ends before the terminator, also directly after a backslash; the cursor
  // is then at the end of the input.
  fail_at(r, err, exc::kUnclosedQuote, r.cursor, text::u16_empty());
  return false;
}

bool read_quoted(Reader& r, text::U16& out, exc::Exc& err) {
  // At the end of the input this succeeds with an empty text and does not ask for a quote.
  if (!can_read(r)) {
    out = text::u16_empty();
    return true;
  }
  uint16_t q = peek(r);
  if (!is_quoted_start(q)) {
    fail(r, err, exc::kExpectedStartQuote, text::u16_empty());
    return false;
  }
  // The opening quote becomes the terminator, so the other kind of quote can stand in the body
  // unescaped.
  r.cursor++;
  return read_string_until(r, q, out, err);
}

bool read_string(Reader& r, text::U16& out, exc::Exc& err) {
  if (!can_read(r)) {
    out = text::u16_empty();
    return true;
  }
  uint16_t q = peek(r);
  if (is_quoted_start(q)) {
    r.cursor++;
    return read_string_until(r, q, out, err);
  }
  // The run may be empty, for example at a space, and still counts as success; a caller that needs
  // a word tests the length, as read_bool does.
  out = read_unquoted(r);
  return true;
}

bool read_bool(Reader& r, uint8_t& out, exc::Exc& err) {
  uint64_t start = r.cursor;
  text::U16 t;
  if (!read_string(r, t, err)) return false;
  // Covers the end of the input, a character that cannot be in a word, and an empty quoted text.
  // The cursor is not moved back here, unlike for a wrong word below.
  if (t.len == 0) {
    fail(r, err, exc::kExpectedBool, text::u16_empty());
    return false;
  }
  if (is_ascii_eq(t, "true")) {
    out = 1;
  } else if (is_ascii_eq(t, "false")) {
    out = 0;
  } else {
    r.cursor = start;
    fail_at(r, err, exc::kInvalidBool, start, t);
    return false;
  }
  return true;
}

// Consumes the unit only on a match; otherwise the cursor stays where it was.
bool expect_char(Reader& r, uint16_t unit, exc::Exc& err) {
  if (can_read(r) && peek(r) == unit) {
    r.cursor++;
    return true;
  }
  fail(r, err, exc::kExpectedSymbol, one_unit(*r.arena, unit));
  return false;
}

text::U16 read_rest(Reader& r) {
  text::U16 t = remaining(r);
  r.cursor = r.input.len;
  return t;
}

bool is_ascii_eq(text::U16 t, std::string_view bytes) {
  if (t.len != bytes.size()) return false;
  for (uint64_t i = 0; i < t.len; i++) {
    // Without the cast, a byte above 0x7F would be negative where char is signed and would never
    // equal its unit.
    if (t.units[i] != uint8_t(bytes[i])) return false;
  }
  return true;
}

uint8_t rt_ld8(const uint8_t* bytes, uint64_t index) { return bytes[index]; }

}  // namespace reader
