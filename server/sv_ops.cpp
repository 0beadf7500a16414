#include "server/sv_ops.h"

#include "server/dd_text.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace sv_ops {

size_t entry_end(std::string_view list, size_t from) {
  size_t at = list.find(',', from);
  return at == std::string_view::npos ? list.size() : at;
}

size_t name_end(std::string_view list, size_t from, size_t to) {
  for (size_t i = from; i < to && i < list.size(); ++i) {
    if (list[i] == ':') return i;
  }
  return to;
}

bool name_is(std::string_view list, size_t ns, size_t ne, std::string_view name) {
  std::string_view part = dd_text::sub(list, ns, ne);
  return part == "*" || dd_text::eq_ci(part, name);
}

int32_t level_of(std::string_view list, size_t from, size_t to) {
  std::string_view text = dd_text::sub(list, from, to);
  if (text.empty()) return kLevelWithoutNumber;
  dd_text::IntResult r = dd_text::parse_int_strict(text);
  if (r.status == dd_text::IntStatus::overflow) return text[0] == '-' ? 0 : INT32_MAX;
  if (r.status != dd_text::IntStatus::ok || r.value < 0) return 0;
  return r.value > INT32_MAX ? INT32_MAX : int32_t(r.value);
}

int32_t op_level_of(std::string_view list, std::string_view name) {
  for (size_t start = 0; start < list.size();) {
    size_t end = entry_end(list, start);
    size_t ne = name_end(list, start, end);
    if (ne > start && name_is(list, start, ne, name)) return level_of(list, ne < end ? ne + 1 : end, end);
    start = end + 1;
  }
  return 0;
}

int32_t op_level(const sv_core::Server& server, const sv_state::Session& session) {
  return op_level_of(server.config.ops_list, sv_state::session_name(session));
}

}  // namespace sv_ops
