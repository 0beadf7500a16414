// cmd_fail: thin constructors over exc::Exc so that every game-layer error
// site builds its record the same way.
#include "commands/cmd_fail.h"

namespace cmd_fail {

void fail_bare(exc::Exc& err, text::U16 message) {
  err = exc::Exc{exc::kCustom, message, text::u16_empty(), -1};
}

void fail_text(const reader::Reader& r, exc::Exc& err, text::U16 message) {
  fail_at(r, err, message, int64_t(r.cursor));
}

void fail_str(const reader::Reader& r, exc::Exc& err, std::string_view message) {
  fail_text(r, err, text::u16_from_str(*r.arena, message));
}

void fail_at(const reader::Reader& r, exc::Exc& err, text::U16 message, int64_t cursor) {
  err = exc::Exc{exc::kCustom, message, r.input, cursor};
}

bool is_ascii_eq(text::U16 t, std::string_view bytes) { return reader::is_ascii_eq(t, bytes); }

bool text_has_prefix(text::U16 t, std::string_view bytes) {
  return t.len >= bytes.size() && reader::is_ascii_eq(text::u16_sub(t, 0, bytes.size()), bytes);
}

}  // namespace cmd_fail
