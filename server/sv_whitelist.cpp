/*
 * Tells whether a login name may pass by comparing it with the whitelist entries until one
 * matches.
 */
#include "server/sv_whitelist.h"

#include "server/dd_text.h"
#include "server/sv_ops.h"

namespace sv_whitelist {

bool whitelist_contains(std::string_view list, std::string_view name) {
  sv_ops::Entry e;
  for (size_t pos = 0; sv_ops::next_entry(list, pos, e);) {
    if (dd_text::eq_ci(e.text, name)) return true;
  }
  return false;
}

bool whitelist_allows(const sv_state::Config& cfg, std::string_view name) {
  // With the list off, its text is not scanned.
  return cfg.whitelist_on == 0 || whitelist_contains(cfg.whitelist, name);
}

}  // namespace sv_whitelist
