// cmd_id: the identifier is taken as the longest run of units that may appear
// anywhere in one, then split at its first ':' and each side checked against
// its own alphabet; this way "a:b:c" and "foo/bar:baz" are refused whole.
#include "commands/cmd_id.h"

#include "command/text.h"

namespace cmd_id {

namespace {

constexpr const char* kDefaultNamespace = "minecraft";

bool all_of(text::U16 t, bool (*ok)(uint16_t)) {
  for (uint64_t i = 0; i < t.len; i++) {
    if (!ok(t.units[i])) return false;
  }
  return true;
}

}  // namespace

bool id_ns_char(uint16_t u) {
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || u == '_' || u == '.' || u == '-';
}

bool id_path_char(uint16_t u) { return id_ns_char(u) || u == '/'; }

bool id_char(uint16_t u) { return id_path_char(u) || u == ':'; }

bool parse_identifier(reader::Reader& r, argtype::Value& out, exc::Exc& err) {
  uint64_t start = r.cursor;
  while (reader::can_read(r) && id_char(reader::peek(r))) reader::skip(r);
  text::U16 run = text::u16_sub(r.input, start, r.cursor);
  uint64_t colon = run.len;
  for (uint64_t i = 0; i < run.len; i++) {
    if (run.units[i] == ':') {
      colon = i;
      break;
    }
  }
  text::U16 ns = text::u16_empty();
  text::U16 path = run;
  if (colon < run.len) {
    ns = text::u16_sub(run, 0, colon);
    path = text::u16_sub(run, colon + 1, run.len);
  }
  if (!all_of(ns, id_ns_char) || !all_of(path, id_path_char)) {
    reader::set_cursor(r, start);
    err = exc::exc_custom_ctx(*r.arena, "Invalid ID", r.input, int64_t(start));
    return false;
  }
  text::B16 b = text::b16_new();
  if (ns.len == 0) {
    text::b16_ascii(*r.arena, b, kDefaultNamespace);
  } else {
    text::b16_text(*r.arena, b, ns);
  }
  text::b16_char(*r.arena, b, ':');
  text::b16_text(*r.arena, b, path);
  out = argtype::Value{argtype::kTagGame, 0, 0.0, text::b16_view(b)};
  return true;
}

}  // namespace cmd_id
