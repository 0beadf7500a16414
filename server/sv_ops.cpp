/*
 * Finds a player's permission level by walking the operator list one entry at a time, as views
 * into the list's own text, until a name matches; that entry's level text then becomes a number.
 */
#include "server/sv_ops.h"

#include "server/dd_text.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace sv_ops {

bool next_entry(std::string_view list, size_t& pos, Entry& out) {
  while (pos < list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view text = list.substr(pos, end - pos);
    // May end one past the list's size, which simply stops the next call.
    pos = end + 1;
    if (text.empty()) continue;
    size_t colon = text.find(':');
    out.text = text;
    out.name = text.substr(0, colon);
    out.level = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    return true;
  }
  return false;
}

int32_t level_of(std::string_view text) {
  if (text.empty()) return kLevelWithoutNumber;
  dd_text::IntResult r = dd_text::parse_int_strict(text);
  if (r.status == dd_text::IntStatus::overflow) return text[0] == '-' ? 0 : INT32_MAX;
  if (r.status != dd_text::IntStatus::ok || r.value < 0) return 0;
  // For example, "3000000000" becomes 2147483647.
  return r.value > INT32_MAX ? INT32_MAX : int32_t(r.value);
}

int32_t op_level_of(std::string_view list, std::string_view name) {
  Entry e;
  for (size_t pos = 0; next_entry(list, pos, e);) {
    // With "Bob,*:1", bob gets 4 and everyone else 1; with "*:1,Bob", bob gets 1 too.
    if (!e.name.empty() && (e.name == "*" || dd_text::eq_ci(e.name, name))) return level_of(e.level);
  }
  return 0;
}

int32_t op_level(const sv_core::Server& server, const sv_state::Session& session) {
  return op_level_of(server.config.ops_list, sv_state::session_name(session));
}

}  // namespace sv_ops
