// exc: the error record of the command engine and its message texts.
//
// Every failing command operation fills an Exc out-parameter: a kind (0 none,
// 1 a free text from the game layer, 2..28 the built-in kinds with fixed
// English templates), the message, and, when the failure has a position, the
// whole input with the cursor (in UTF-16 units) where it was found; cursor -1
// means no position. Records are plain values; their texts live in the arena
// of the request that built them.
#pragma once

#include <cstdint>
#include <string_view>

#include "command/bmem.h"
#include "command/text.h"

namespace exc {

enum Kind : int32_t {
  kNone = 0,
  kCustom = 1,
  kDoubleTooLow = 2,
  kDoubleTooHigh = 3,
  kFloatTooLow = 4,
  kFloatTooHigh = 5,
  kIntegerTooLow = 6,
  kIntegerTooHigh = 7,
  kLongTooLow = 8,
  kLongTooHigh = 9,
  kLiteralIncorrect = 10,
  kExpectedStartQuote = 11,
  kUnclosedQuote = 12,
  kInvalidEscape = 13,
  kInvalidBool = 14,
  kInvalidInt = 15,
  kExpectedInt = 16,
  kInvalidLong = 17,
  kExpectedLong = 18,
  kInvalidDouble = 19,
  kExpectedDouble = 20,
  kInvalidFloat = 21,
  kExpectedFloat = 22,
  kExpectedBool = 23,
  kExpectedSymbol = 24,
  kUnknownCommand = 25,
  kUnknownArgument = 26,
  kExpectedSeparator = 27,
  kParseException = 28,
};

struct Exc {
  int32_t kind;
  text::U16 message;
  text::U16 input;
  int64_t cursor;
};

// The message of a built-in kind with found text a and bound b; kinds 0, 1
// and unknown kinds give the empty text.
text::U16 builtin_text(bmem::Arena& ar, int32_t kind, text::U16 a, text::U16 b);
// prefix + b + ", found " + a.
text::U16 bounds_msg(bmem::Arena& ar, std::string_view prefix, text::U16 b, text::U16 a);
// prefix + a + suffix.
text::U16 quoted_msg(bmem::Arena& ar, std::string_view prefix, text::U16 a, std::string_view suffix);

Exc exc_builtin(bmem::Arena& ar, int32_t kind, text::U16 input, int64_t cursor, text::U16 a,
                text::U16 b);
Exc exc_none();
Exc exc_custom(bmem::Arena& ar, std::string_view utf8);
Exc exc_custom_ctx(bmem::Arena& ar, std::string_view utf8, text::U16 input, int64_t cursor);
text::U16 exc_raw(const Exc& e);
// "..." (when more than 10 units precede the cursor) + up to 10 units before
// the cursor + "<--[HERE]". False, out untouched, when the cursor is negative.
bool exc_context(bmem::Arena& ar, const Exc& e, text::U16& out);
// message + " at position " + cursor + ": " + context; the bare message when
// there is no context.
text::U16 exc_message(bmem::Arena& ar, const Exc& e);

}  // namespace exc
