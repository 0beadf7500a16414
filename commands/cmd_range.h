// cmd_range: numeric ranges of the game's command syntax ("5", "5..", "..5",
// "3..7") in three number kinds: 32-bit integers, doubles, and floats that
// stand for angles and may wrap (their bounds are not ordered).
//
// A range is read at the reader's cursor; a failure leaves the cursor at the
// range start, where the error points. Bounds are stored as the exactly
// equal double. Only the reader's arena is used.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "command/bmem.h"
#include "command/exc.h"
#include "command/reader.h"

namespace cmd_range {

enum NumberKind : int32_t { kInt = 0, kDouble = 1, kWrapped = 2 };

struct Range {
  int32_t kind;
  uint8_t has_min;
  uint8_t has_max;
  double min;  // 0.0 when absent
  double max;  // 0.0 when absent
};

// A range of the kind with no bounds: every value passes.
Range range_any(int32_t kind);
// Neither bound present.
bool range_is_any(const Range& r);

// Reads one range. Errors: "Expected value or range of values" (nothing at
// the cursor: at the cursor; no bound at all: at the range start), a bound
// that does not convert (kind 15, 19 or 21 with the bound's text, at the
// range start), "Min cannot be bigger than max" (kinds 0 and 1, at the range
// start). A wrapped range accepts a minimum above its maximum.
bool range_parse(reader::Reader& r, int32_t kind, Range& out, exc::Exc& err);
// Reads one bound; an empty run is success with has = 0 and value untouched.
// On failure the cursor goes back to range_start.
bool range_number(reader::Reader& r, int32_t kind, uint64_t range_start, uint8_t& has, double& value,
                  exc::Exc& err);
// Whether the unit at the cursor continues a bound: digits, '-', and a '.'
// not followed by another '.'. The cursor must be inside the input.
bool range_char(const reader::Reader& r);
// A present bound below 0.0.
bool range_negative(const Range& r);

// Appends "[" bound ".." bound "]", each "Optional.empty" or
// "Optional[value]" with the value as a truncated integer, a Java double or
// a Java float by the number kind.
void range_describe(bmem::Arena& a, textbuf::Buf& b, const Range& r);
void describe_bound(bmem::Arena& a, textbuf::Buf& b, int32_t kind, uint8_t has, double value);
// Appends bytes to a description text (the selector description shares it).
void push_text(textbuf::Buf& b, std::string_view bytes);

}  // namespace cmd_range
