// cmd_range: a range is at most two bounds around "..". A bound is the run of
// digits, '-' and single '.'; the run is cut before "..", so "1..5" splits
// cleanly while "1.5" and ".5" stay whole. The run then has to be a whole
// number of its kind (Java's integer and decimal rules of javanum).
#include "commands/cmd_range.h"

#include "command/javanum.h"
#include "command/text.h"

namespace cmd_range {

namespace {

constexpr const char* kExpectedRange = "Expected value or range of values";

// Has to branch the same way as convert: any kind other than kInt and kDouble is treated as a
// float in both, so the error names the type that was tried.
int32_t invalid_kind(int32_t kind) {
  if (kind == kInt) return exc::kInvalidInt;
  if (kind == kDouble) return exc::kInvalidDouble;
  return exc::kInvalidFloat;
}

// The run's value by number kind; false when the run is no number of it.
bool convert(bmem::Arena& a, int32_t kind, text::U16 run, double& out) {
  if (kind == kInt) {
    int64_t v;
    if (!javanum::parse_mag(run.units, run.len, javanum::kIntMax, javanum::kIntMinMag, v)) return false;
    out = double(v);
    return true;
  }
  if (kind == kDouble) return javanum::parse_double(a, run.units, run.len, out);
  // Going through float rounds the bound to float precision before it is widened; the widening is
  // exact, so describe_bound can cast back and print the same float.
  float f;
  if (!javanum::parse_float(a, run.units, run.len, f)) return false;
  out = double(f);
  return true;
}

void fail_range_at(reader::Reader& r, exc::Exc& err, const char* msg, uint64_t at) {
  reader::set_cursor(r, at);
  err = exc::exc_custom_ctx(*r.arena, msg, r.input, int64_t(at));
}

void append_u16(bmem::Arena& a, textbuf::Buf& b, const text::B16& t) {
  push_text(b, text::u16_to_str(a, text::b16_view(t)));
}

}  // namespace

Range range_any(int32_t kind) { return Range{kind, 0, 0, 0.0, 0.0}; }

bool range_is_any(const Range& r) { return !r.has_min && !r.has_max; }

bool range_char(const reader::Reader& r) {
  uint16_t u = reader::peek(r);
  if ((u >= '0' && u <= '9') || u == '-') return true;
  // A '.' at the end of the input still belongs to the bound. In "0...5" the first '.' stops the
  // run, the caller skips two, and ".5" is left as the maximum.
  if (u != '.') return false;
  return !(reader::can_read_n(r, 2) && reader::peek_at(r, 1) == '.');
}

bool range_number(reader::Reader& r, int32_t kind, uint64_t range_start, uint8_t& has, double& value,
                  exc::Exc& err) {
  uint64_t from = r.cursor;
  while (reader::can_read(r) && range_char(r)) reader::skip(r);
  text::U16 run = text::u16_sub(r.input, from, r.cursor);
  // An empty run is no error here, since "..5" and "5.." each lack one bound; range_parse rejects
  // the case where both are missing.
  if (run.len == 0) {
    has = 0;
    return true;
  }
  double v;
  if (!convert(*r.arena, kind, run, v)) {
    // Rewinds to the start of the whole range, even when the second bound is the bad one: "3..-"
    // reports "-" as the text but points at the '3'.
    reader::set_cursor(r, range_start);
    err = exc::exc_builtin(*r.arena, invalid_kind(kind), r.input, int64_t(range_start), run, text::u16_empty());
    return false;
  }
  has = 1;
  value = v;
  return true;
}

bool range_parse(reader::Reader& r, int32_t kind, Range& out, exc::Exc& err) {
  uint64_t start = r.cursor;
  // Clears both flags and values first, because range_number leaves the value alone for an absent
  // bound. After a failure, out may hold a parsed minimum.
  out = range_any(kind);
  if (!reader::can_read(r)) {
    fail_range_at(r, err, kExpectedRange, start);
    return false;
  }
  if (!range_number(r, kind, start, out.has_min, out.min, err)) return false;
  if (reader::can_read_n(r, 2) && reader::peek(r) == '.' && reader::peek_at(r, 1) == '.') {
    reader::skip(r);
    reader::skip(r);
    if (!range_number(r, kind, start, out.has_max, out.max, err)) return false;
  } else {
    // Without "..", a lone value is both bounds, so "5" becomes 5..5. If no number was read
    // either, both flags stay 0 and the next check fails.
    out.has_max = out.has_min;
    out.max = out.min;
  }
  // Catches a bare ".." as well as input that starts with no range character, such as "abc".
  if (range_is_any(out)) {
    fail_range_at(r, err, kExpectedRange, start);
    return false;
  }
  // Wrapped ranges skip this check, so 170..-170 is accepted with its bounds in the written order.
  // Equal bounds pass for every kind.
  if (kind != kWrapped && out.has_min && out.has_max && out.min > out.max) {
    fail_range_at(r, err, "Min cannot be bigger than max", start);
    return false;
  }
  return true;
}

void push_text(textbuf::Buf& b, std::string_view bytes) { textbuf::buf_append_text(b, bytes); }

// One negative bound is enough: -5..3 gives true.
bool range_negative(const Range& r) { return (r.has_min && r.min < 0.0) || (r.has_max && r.max < 0.0); }

void describe_bound(bmem::Arena& a, textbuf::Buf& b, int32_t kind, uint8_t has, double value) {
  if (!has) {
    push_text(b, "Optional.empty");
    return;
  }
  push_text(b, "Optional[");
  text::B16 t = text::b16_new();
  if (kind == kInt) {
    text::b16_i64(a, t, int64_t(value));
  } else if (kind == kDouble) {
    javanum::put_double(a, t, value);
  } else {
    javanum::put_float(a, t, float(value));
  }
  append_u16(a, b, t);
  push_text(b, "]");
}

// An integer range read from "5.." is written as "[Optional[5]..Optional.empty]".
void range_describe(bmem::Arena& a, textbuf::Buf& b, const Range& r) {
  push_text(b, "[");
  describe_bound(a, b, r.kind, r.has_min, r.min);
  push_text(b, "..");
  describe_bound(a, b, r.kind, r.has_max, r.max);
  push_text(b, "]");
}

}  // namespace cmd_range
