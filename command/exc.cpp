/*
 * Formats an error's message once, when the record is built, and renders it with its position
 * later, on request. A built-in kind selects a row of a constant table, and that row decides
 * between two layouts for the found text and the bound. Custom errors bypass the table and carry
 * text converted from UTF-8. exc_message asks exc_context for an excerpt of the input and falls
 * back to the bare message when the record has no position.
 */
#include "command/exc.h"

namespace exc {

namespace {

// How a kind's message is laid out: bound messages put b before a; the others
// are prefix + a + suffix, with a omitted when the kind takes none.
struct Template {
  std::string_view prefix;
  bool bounds;
  bool takes_a;
  std::string_view suffix;
};

// Kinds 0 and 1 have no template, so the table starts at kind 2 and is indexed by kind minus this.
// Kind 10 reads entry 8, "Expected literal ".
constexpr int32_t kFirstBuiltin = 2;
constexpr int32_t kLastBuiltin = 28;

// The rows must stay in the order of the Kind enumerators, since they are found by position. The
// static_assert after the table catches a missing or extra row, but not two swapped ones.
constexpr Template kTemplates[] = {
    {"Double must not be less than ", true, true, ""},
    {"Double must not be more than ", true, true, ""},
    {"Float must not be less than ", true, true, ""},
    {"Float must not be more than ", true, true, ""},
    {"Integer must not be less than ", true, true, ""},
    {"Integer must not be more than ", true, true, ""},
    {"Long must not be less than ", true, true, ""},
    {"Long must not be more than ", true, true, ""},
    {"Expected literal ", false, true, ""},
    {"Expected quote to start a string", false, false, ""},
    {"Unclosed quoted string", false, false, ""},
    {"Invalid escape sequence '", false, true, "' in quoted string"},
    {"Invalid bool, expected true or false but found '", false, true, "'"},
    {"Invalid integer '", false, true, "'"},
    {"Expected integer", false, false, ""},
    {"Invalid long '", false, true, "'"},
    {"Expected long", false, false, ""},
    {"Invalid double '", false, true, "'"},
    {"Expected double", false, false, ""},
    {"Invalid float '", false, true, "'"},
    {"Expected float", false, false, ""},
    {"Expected bool", false, false, ""},
    {"Expected '", false, true, "'"},
    {"Unknown command", false, false, ""},
    {"Incorrect argument for command", false, false, ""},
    {"Expected whitespace to end one argument, but found trailing data", false, false, ""},
    {"Could not parse command: ", false, true, ""},
};
static_assert(sizeof(kTemplates) / sizeof(kTemplates[0]) == kLastBuiltin - kFirstBuiltin + 1);

constexpr uint64_t kContextWidth = 10;

}  // namespace

text::U16 bounds_msg(bmem::Arena& ar, std::string_view prefix, text::U16 b, text::U16 a) {
  text::B16 out = text::b16_new();
  text::b16_ascii(ar, out, prefix);
  text::b16_text(ar, out, b);
  text::b16_ascii(ar, out, ", found ");
  text::b16_text(ar, out, a);
  return text::b16_view(out);
}

text::U16 quoted_msg(bmem::Arena& ar, std::string_view prefix, text::U16 a, std::string_view suffix) {
  text::B16 out = text::b16_new();
  text::b16_ascii(ar, out, prefix);
  text::b16_text(ar, out, a);
  text::b16_ascii(ar, out, suffix);
  return text::b16_view(out);
}

text::U16 builtin_text(bmem::Arena& ar, int32_t kind, text::U16 a, text::U16 b) {
  // Has to come before the lookup, because kNone and kCustom would give a negative index.
  if (kind < kFirstBuiltin || kind > kLastBuiltin) return text::u16_empty();
  const Template& t = kTemplates[kind - kFirstBuiltin];
  // Kind 6 with a = "3" and b = "5" gives "Integer must not be less than 5, found 3".
  if (t.bounds) return bounds_msg(ar, t.prefix, b, a);
  // Whatever the caller passed as a is dropped for kinds whose text is fixed, such as "Expected
  // integer".
  return quoted_msg(ar, t.prefix, t.takes_a ? a : text::u16_empty(), t.suffix);
}

Exc exc_builtin(bmem::Arena& ar, int32_t kind, text::U16 input, int64_t cursor, text::U16 a,
                text::U16 b) {
  return Exc{kind, builtin_text(ar, kind, a, b), input, cursor};
}

Exc exc_none() { return Exc{kNone, text::u16_empty(), text::u16_empty(), -1}; }

Exc exc_custom(bmem::Arena& ar, std::string_view utf8) {
  return Exc{kCustom, text::u16_from_str(ar, utf8), text::u16_empty(), -1};
}

Exc exc_custom_ctx(bmem::Arena& ar, std::string_view utf8, text::U16 input, int64_t cursor) {
  return Exc{kCustom, text::u16_from_str(ar, utf8), input, cursor};
}

text::U16 exc_raw(const Exc& e) { return e.message; }

bool exc_context(bmem::Arena& ar, const Exc& e, text::U16& out) {
  if (e.cursor < 0) return false;
  // A cursor past the end is clamped for the excerpt, so the slice stays inside the input.
  uint64_t c = uint64_t(e.cursor) < e.input.len ? uint64_t(e.cursor) : e.input.len;
  text::B16 b = text::b16_new();
  uint64_t from = 0;
  // Cursor 15 gives "..." and units 5 to 14; cursor 10 still shows the text from its start,
  // without dots.
  if (c > kContextWidth) {
    text::b16_ascii(ar, b, "...");
    from = c - kContextWidth;
  }
  text::b16_text(ar, b, text::u16_sub(e.input, from, c));
  text::b16_ascii(ar, b, "<--[HERE]");
  out = text::b16_view(b);
  return true;
}

text::U16 exc_message(bmem::Arena& ar, const Exc& e) {
  text::U16 ctx;
  if (!exc_context(ar, e, ctx)) return e.message;
  text::B16 b = text::b16_new();
  text::b16_text(ar, b, e.message);
  text::b16_ascii(ar, b, " at position ");
  // Prints the cursor as stored, not the clamped value used for the excerpt.
  text::b16_i64(ar, b, e.cursor);
  text::b16_ascii(ar, b, ": ");
  text::b16_text(ar, b, ctx);
  return text::b16_view(b);
}

}  // namespace exc
