/*
 * Parses, completes and describes typed command arguments. at_parse picks a reader call by kind;
 * numbers then pass through check_integer or check_real, which either fill the Value or rewind the
 * cursor and build the error. Kinds outside the built-in ones are handed to the caller's hooks.
 * The built-in kinds write the Value only on success and report a failure as false with the error
 * passed back in err. Texts for bound errors are built in the reader's arena.
 */
#include "command/argtype.h"

#include "command/javanum.h"
#include "command/suggest.h"

namespace argtype {

namespace {

Value make_value(int32_t tag) { return Value{tag, 0, 0.0, text::u16_empty()}; }

// Error at start, with the reader's cursor moved back there.
void bound_error(reader::Reader& r, uint64_t start, exc::Exc& err, int32_t kind, text::U16 a, text::U16 b) {
  // The cursor must move first, because bounds_fail records r.cursor as the error's position.
  r.cursor = start;
  bounds_fail(r, err, kind, a, b);
}

void suggest_if_prefix(suggest::Builder& b, const char* word) {
  bmem::Arena& a = *b.arena;
  text::U16 w = text::u16_from_str(a, word);
  // The typed text is the prefix and the word is what gets tested, so a remainder of "t" offers
  // "true" and not "false". The word itself must be lower case, since it is compared with the
  // lowered remainder.
  if (text::u16_starts_with(w, suggest::sb_remaining_lower(b))) suggest::sb_suggest(b, w);
}

}  // namespace

text::U16 int_text(bmem::Arena& a, int64_t v) {
  text::B16 b = text::b16_new();
  text::b16_i64(a, b, v);
  // The builder is local but its view is returned, so the characters have to lie in the arena, and
  // the text is good only as long as that memory is.
  return text::b16_view(b);
}

text::U16 f32_text(bmem::Arena& a, float v) {
  text::B16 b = text::b16_new();
  javanum::put_float(a, b, v);
  return text::b16_view(b);
}

text::U16 f64_text(bmem::Arena& a, double v) {
  text::B16 b = text::b16_new();
  javanum::put_double(a, b, v);
  return text::b16_view(b);
}

text::U16 value_text(bmem::Arena& a, const Value& v) {
  switch (v.tag) {
    case kTagBool: return text::u16_from_str(a, v.integer != 0 ? "true" : "false");
    case kTagInteger:
    case kTagLong:
    case kTagGame: return int_text(a, v.integer);
    // real holds a widened float here; narrowing restores it, so 0.1f prints as 0.1 rather than
    // 0.10000000149011612.
    case kTagFloat: return f32_text(a, float(v.real));
    case kTagDouble: return f64_text(a, v.real);
    default: return v.text;
  }
}

void bounds_fail(const reader::Reader& r, exc::Exc& err, int32_t kind, text::U16 a, text::U16 b) {
  err = exc::exc_builtin(*r.arena, kind, r.input, int64_t(r.cursor), a, b);
}

namespace {

// Bound checks shared by the integer and long types.
bool check_integer(const ArgType& t, reader::Reader& r, uint64_t start, int64_t v, int32_t low_kind,
                   int32_t tag, Value& out, exc::Exc& err) {
  bmem::Arena& a = *r.arena;
  if (v < t.int_min || v > t.int_max) {
    bool low = v < t.int_min;
    // The too-high kind is taken to be the one right after the too-low kind, so the error kinds
    // must keep that order. With bounds 0 to 10, the value 12 gives low_kind + 1 and the texts 12
    // and 10.
    bound_error(r, start, err, low ? low_kind : low_kind + 1, int_text(a, v),
                int_text(a, low ? t.int_min : t.int_max));
    return false;
  }
  out = make_value(tag);
  out.integer = v;
  return true;
}

// Bound checks shared by the float and double types; `as_float` selects the
// text form (Float.toString of the narrowed values, or Double.toString).
bool check_real(const ArgType& t, reader::Reader& r, uint64_t start, double d, bool as_float, int32_t low_kind,
                int32_t tag, Value& out, exc::Exc& err) {
  bmem::Arena& a = *r.arena;
  bool low = t.real_min > d;
  if (low || d > t.real_max) {
    double bound = low ? t.real_min : t.real_max;
    text::U16 found = as_float ? f32_text(a, float(d)) : f64_text(a, d);
    text::U16 limit = as_float ? f32_text(a, float(bound)) : f64_text(a, bound);
    bound_error(r, start, err, low ? low_kind : low_kind + 1, found, limit);
    return false;
  }
  out = make_value(tag);
  out.real = d;
  return true;
}

}  // namespace

bool parse_int_type(const ArgType& t, reader::Reader& r, Value& out, exc::Exc& err) {
  // The start is saved before reading, as read_int moves the cursor and a bound error has to point
  // at the number's first character. A failed read returns its own error and skips the bound
  // check.
  uint64_t start = r.cursor;
  int32_t v;
  if (!reader::read_int(r, v, err)) return false;
  return check_integer(t, r, start, v, exc::kIntegerTooLow, kTagInteger, out, err);
}

bool parse_long_type(const ArgType& t, reader::Reader& r, Value& out, exc::Exc& err) {
  uint64_t start = r.cursor;
  int64_t v;
  if (!reader::read_long(r, v, err)) return false;
  return check_integer(t, r, start, v, exc::kLongTooLow, kTagLong, out, err);
}

bool parse_float_type(const ArgType& t, reader::Reader& r, Value& out, exc::Exc& err) {
  uint64_t start = r.cursor;
  float f;
  if (!reader::read_float(r, f, err)) return false;
  return check_real(t, r, start, f, true, exc::kFloatTooLow, kTagFloat, out, err);
}

bool parse_double_type(const ArgType& t, reader::Reader& r, Value& out, exc::Exc& err) {
  uint64_t start = r.cursor;
  double d;
  if (!reader::read_double(r, d, err)) return false;
  return check_real(t, r, start, d, false, exc::kDoubleTooLow, kTagDouble, out, err);
}

bool at_parse(const ArgType& t, reader::Reader& r, Value& out, exc::Exc& err, const ArgHooks& hooks) {
  switch (t.kind) {
    case kBool: {
      uint8_t v;
      if (!reader::read_bool(r, v, err)) return false;
      out = make_value(kTagBool);
      out.integer = v;
      return true;
    }
    case kInteger: return parse_int_type(t, r, out, err);
    case kLong: return parse_long_type(t, r, out, err);
    case kFloat: return parse_float_type(t, r, out, err);
    case kDouble: return parse_double_type(t, r, out, err);
    case kWord:
      out = make_value(kTagText);
      out.text = reader::read_unquoted(r);
      return true;
    case kString: {
      text::U16 s;
      if (!reader::read_string(r, s, err)) return false;
      out = make_value(kTagText);
      out.text = s;
      return true;
    }
    case kGreedy:
      out = make_value(kTagText);
      out.text = reader::read_rest(r);
      return true;
    default:
      // kCustom lands here, and so does any unknown kind value; without a parse hook it is
      // reported as an unknown argument instead of being called through a null pointer.
      if (hooks.parse == nullptr) {
        reader::fail(r, err, exc::kUnknownArgument, text::u16_empty());
        return false;
      }
      return hooks.parse(hooks.env, t.custom_id, r, out, err);
  }
}

void at_suggest(const ArgType& t, suggest::Builder& b, const ArgHooks& hooks) {
  if (t.kind == kBool) {
    suggest_if_prefix(b, "true");
    suggest_if_prefix(b, "false");
  } else if (t.kind == kCustom && hooks.suggest != nullptr) {
    hooks.suggest(hooks.env, t.custom_id, b);
  }
}

// Bounds start as 0 to 0, so an integer kind made with at_blank alone would accept nothing but 0;
// the numeric makers below set both.
ArgType at_blank(int32_t kind) { return ArgType{kind, 0, 0, 0.0, 0.0, 0}; }
ArgType at_bool() { return at_blank(kBool); }
ArgType at_word() { return at_blank(kWord); }
ArgType at_string() { return at_blank(kString); }
ArgType at_greedy() { return at_blank(kGreedy); }

ArgType at_int(int32_t min, int32_t max) {
  ArgType t = at_blank(kInteger);
  t.int_min = min;
  t.int_max = max;
  return t;
}

ArgType at_long(int64_t min, int64_t max) {
  ArgType t = at_blank(kLong);
  t.int_min = min;
  t.int_max = max;
  return t;
}

ArgType at_float(float min, float max) {
  ArgType t = at_blank(kFloat);
  // Widening float to double is exact, so check_real compares the same values that a float
  // comparison would.
  t.real_min = min;
  t.real_max = max;
  return t;
}

ArgType at_double(double min, double max) {
  ArgType t = at_blank(kDouble);
  t.real_min = min;
  t.real_max = max;
  return t;
}

ArgType at_custom(int32_t custom_id) {
  ArgType t = at_blank(kCustom);
  t.custom_id = custom_id;
  return t;
}

}  // namespace argtype
