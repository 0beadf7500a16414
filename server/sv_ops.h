// sv_ops: the permission level of a player, from the operator-list view, and
// the one reader of the comma-separated list texts.
//
// A list text holds entries separated by ","; an operator entry is
// name:level, a whitelist entry a name. The single name "*" in the operator
// list matches every player. Names match ASCII case-insensitively, exactly
// as the console's "op" and "deop" find them, so what "op" reports and the
// rights a player gets always agree. The first matching entry decides.
// Read-only over the caller's text; nothing is allocated.
#pragma once

#include <cstdint>
#include <string_view>

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_ops {

constexpr int32_t kLevelWithoutNumber = 4;

// The level of the session's player in the server's operator-list view: 0
// when it is not an operator. Both records are only read.
int32_t op_level(const sv_core::Server& server, const sv_state::Session& session);

// The level of the named player: 0 when no entry matches.
int32_t op_level_of(std::string_view list, std::string_view name);

// One entry of a list text: the whole entry, its name part (before its
// first ":") and its level part (after it; empty without a ":").
struct Entry {
  std::string_view text;
  std::string_view name;
  std::string_view level;
};
// The next non-empty entry at or after pos; pos moves past its ",". False
// when no entry is left.
bool next_entry(std::string_view list, size_t& pos, Entry& out);

// A level text: 4 when empty; a decimal number clamped to 0..2147483647
// (negative levels grant nothing); 0 when it is not a number.
int32_t level_of(std::string_view level);

}  // namespace sv_ops
