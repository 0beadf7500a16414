// reader: a cursor over a command text that reads the pieces of command
// syntax: whitespace, numbers, unquoted words, quoted strings with escapes,
// booleans and expected characters.
//
// A Reader is a plain value {arena, input, cursor}; the parser copies it to
// try alternatives. The input is borrowed (not copied) and must outlive the
// reader; quoted-string results and error texts are built in the arena.
// Every read either succeeds and advances, or fails with an exc::Exc whose
// input is the whole text and whose cursor says where; a number that fails
// after part of it was read moves the cursor back to where it started.
#pragma once

#include <cstdint>
#include <string_view>

#include "command/bmem.h"
#include "command/exc.h"
#include "command/text.h"

namespace reader {

struct Reader {
  bmem::Arena* arena;
  text::U16 input;
  uint64_t cursor;
};

Reader reader_new(bmem::Arena& a, text::U16 input);
uint64_t total_length(const Reader& r);
uint64_t remaining_length(const Reader& r);
text::U16 remaining(const Reader& r);
bool can_read_n(const Reader& r, uint64_t n);
bool can_read(const Reader& r);
// Unchecked: the caller tests can_read first.
uint16_t peek(const Reader& r);
uint16_t peek_at(const Reader& r, uint64_t offset);
uint16_t read_char(Reader& r);
void skip(Reader& r);
void set_cursor(Reader& r, uint64_t pos);
void skip_whitespace(Reader& r);

bool is_allowed_number(uint16_t u);
bool is_allowed_in_unquoted(uint16_t u);
bool is_quoted_start(uint16_t u);

// Fills err with the kind, found text a (empty bound) at the current cursor.
void fail(const Reader& r, exc::Exc& err, int32_t kind, text::U16 a);

text::U16 read_number_text(Reader& r);
bool read_int(Reader& r, int32_t& out, exc::Exc& err);
bool read_long(Reader& r, int64_t& out, exc::Exc& err);
bool read_float(Reader& r, float& out, exc::Exc& err);
bool read_double(Reader& r, double& out, exc::Exc& err);
// The run of unquoted characters (possibly empty); never fails.
text::U16 read_unquoted(Reader& r);
// Body of a quoted string whose opening quote was consumed; "\\" escapes only
// the terminator and itself.
bool read_string_until(Reader& r, uint16_t terminator, text::U16& out, exc::Exc& err);
bool read_quoted(Reader& r, text::U16& out, exc::Exc& err);
bool read_string(Reader& r, text::U16& out, exc::Exc& err);
bool read_bool(Reader& r, uint8_t& out, exc::Exc& err);
bool expect_char(Reader& r, uint16_t unit, exc::Exc& err);
text::U16 read_rest(Reader& r);

bool is_ascii_eq(text::U16 t, std::string_view bytes);
uint8_t rt_ld8(const uint8_t* bytes, uint64_t index);

}  // namespace reader
