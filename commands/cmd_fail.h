// cmd_fail: the free-text errors of the game's command layer (kind 1), with
// or without a position in the reader's input, and the exact comparison of
// command text with ASCII keywords.
#pragma once

#include <cstdint>
#include <string_view>

#include "command/exc.h"
#include "command/reader.h"
#include "command/text.h"

namespace cmd_fail {

// {1, message, no input, cursor -1}.
void fail_bare(exc::Exc& err, text::U16 message);
// {1, message, the reader's input, the reader's cursor}.
void fail_text(const reader::Reader& r, exc::Exc& err, text::U16 message);
// As fail_text with a UTF-8 message converted into the reader's arena.
void fail_str(const reader::Reader& r, exc::Exc& err, std::string_view message);
// {1, message, the reader's input, cursor}.
void fail_at(const reader::Reader& r, exc::Exc& err, text::U16 message, int64_t cursor);

// Same length and every unit equal to the zero-extended byte: an exact,
// case-sensitive keyword match.
bool is_ascii_eq(text::U16 t, std::string_view bytes);
// The text begins with the bytes, unit for byte.
bool text_has_prefix(text::U16 t, std::string_view bytes);

}  // namespace cmd_fail
