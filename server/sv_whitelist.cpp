#include "server/sv_whitelist.h"

#include "server/dd_text.h"

namespace sv_whitelist {

uint8_t lower(uint8_t b) { return dd_text::lower_byte(b); }

bool entry_matches(std::string_view list, size_t start, size_t end, std::string_view name) {
  return dd_text::eq_ci(dd_text::sub(list, start, end), name);
}

bool whitelist_contains(std::string_view list, std::string_view name) {
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start && entry_matches(list, start, end, name)) return true;
    start = end + 1;
  }
  return false;
}

bool whitelist_allows(const sv_state::Config& cfg, std::string_view name) {
  return cfg.whitelist_on == 0 || whitelist_contains(cfg.whitelist, name);
}

}  // namespace sv_whitelist
