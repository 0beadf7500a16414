// sv_whitelist: the login's whitelist test over the configuration's view.
//
// The whitelist text holds names separated by ","; empty entries never
// match. Names match ASCII case-insensitively. Read-only over the caller's
// text; nothing is allocated.
#pragma once

#include <string_view>

#include "server/sv_state.h"

namespace sv_whitelist {

// True when some non-empty entry equals the name.
bool whitelist_contains(std::string_view list, std::string_view name);
// True when the whitelist is off, else whitelist_contains of its text.
bool whitelist_allows(const sv_state::Config& cfg, std::string_view name);

}  // namespace sv_whitelist
