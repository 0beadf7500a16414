// cmd_snbt: a depth counter over brackets; quotes are read as whole strings
// so a bracket inside one neither opens nor closes anything.
#include "commands/cmd_snbt.h"

namespace cmd_snbt {

bool snbt_skip_compound(reader::Reader& r, exc::Exc& err) {
  if (!reader::expect_char(r, '{', err)) return false;
  uint64_t depth = 1;
  while (reader::can_read(r)) {
    uint16_t u = reader::read_char(r);
    if (reader::is_quoted_start(u)) {
      text::U16 body;
      if (!reader::read_string_until(r, u, body, err)) return false;
    } else if (u == '{' || u == '[') {
      depth++;
    } else if (u == '}' || u == ']') {
      if (--depth == 0) return true;
    }
  }
  return reader::expect_char(r, '}', err);
}

}  // namespace cmd_snbt
