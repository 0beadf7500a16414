// argtype: the typed arguments of a command tree (bool, bounded integer,
// long, float and double, word, quotable string, greedy rest of line, and
// custom kinds parsed and completed by the game layer through ArgHooks).
//
// at_parse reads one argument at the reader's cursor into a Value and checks
// the type's inclusive bounds; a bound failure moves the cursor back to where
// the number started and reports the number and the bound in Java's text
// forms. at_suggest offers the type's own completions.
#pragma once

#include <cstdint>

#include "command/bmem.h"
#include "command/exc.h"
#include "command/reader.h"
#include "command/text.h"

namespace suggest {
struct Builder;
}

namespace argtype {

enum Kind : int32_t {
  kBool = 1,
  kInteger = 2,
  kLong = 3,
  kFloat = 4,
  kDouble = 5,
  kWord = 6,
  kString = 7,
  kGreedy = 8,
  kCustom = 9,
};

enum Tag : int32_t {
  kTagBool = 1,
  kTagInteger = 2,
  kTagLong = 3,
  kTagFloat = 4,
  kTagDouble = 5,
  kTagText = 6,
  kTagGame = 7,
};

struct ArgType {
  int32_t kind;
  int64_t int_min, int_max;   // inclusive, kinds 2 and 3
  double real_min, real_max;  // inclusive, kinds 4 and 5 (float bounds widened)
  int32_t custom_id;          // handed to the hooks for custom kinds
};

struct Value {
  int32_t tag;
  int64_t integer;  // bool as 0/1, integer, long, or the game's own word
  double real;      // double, or float widened
  text::U16 text;   // tag 6: a view of the input or an arena copy
};

// The game's callbacks for custom kinds; env is handed back untouched.
struct ArgHooks {
  void* env;
  bool (*parse)(void* env, int32_t custom_id, reader::Reader& r, Value& out, exc::Exc& err);
  void (*suggest)(void* env, int32_t custom_id, suggest::Builder& b);
};

// Parses one argument at the cursor. False with err filled on failure.
bool at_parse(const ArgType& t, reader::Reader& r, Value& out, exc::Exc& err, const ArgHooks& hooks);
// Adds the type's suggestions: "true"/"false" for bools, the hook's for
// kind 9, nothing for the others.
void at_suggest(const ArgType& t, suggest::Builder& b, const ArgHooks& hooks);

bool parse_int_type(const ArgType& t, reader::Reader& r, Value& out, exc::Exc& err);
bool parse_long_type(const ArgType& t, reader::Reader& r, Value& out, exc::Exc& err);
bool parse_float_type(const ArgType& t, reader::Reader& r, Value& out, exc::Exc& err);
bool parse_double_type(const ArgType& t, reader::Reader& r, Value& out, exc::Exc& err);

ArgType at_blank(int32_t kind);
ArgType at_bool();
ArgType at_word();
ArgType at_string();
ArgType at_greedy();
ArgType at_int(int32_t min, int32_t max);
ArgType at_long(int64_t min, int64_t max);
ArgType at_float(float min, float max);
ArgType at_double(double min, double max);
ArgType at_custom(int32_t custom_id);

text::U16 int_text(bmem::Arena& a, int64_t v);
text::U16 f32_text(bmem::Arena& a, float v);
text::U16 f64_text(bmem::Arena& a, double v);
text::U16 value_text(bmem::Arena& a, const Value& v);
// Error of a kind with found text a and bound b at the reader's cursor.
void bounds_fail(const reader::Reader& r, exc::Exc& err, int32_t kind, text::U16 a, text::U16 b);

}  // namespace argtype
