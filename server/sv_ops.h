// sv_ops: the permission level of a player, from the operator-list view.
//
// The list text holds name:level entries separated by ","; the single name
// "*" matches every player. Names match ASCII case-insensitively, exactly as
// the console's "op" and "deop" find them, so what "op" reports and the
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

// Next "," at or after from, or the length.
size_t entry_end(std::string_view list, size_t from);
// Next ":" in [from, to), or to.
size_t name_end(std::string_view list, size_t from, size_t to);
// The name part [ns, ne) is "*" alone or equals the name, ASCII
// case-insensitively.
bool name_is(std::string_view list, size_t ns, size_t ne, std::string_view name);
// The level text [from, to): 4 when empty; a decimal number clamped to
// 0..2147483647 (negative levels grant nothing); 0 when it is not a number.
int32_t level_of(std::string_view list, size_t from, size_t to);

}  // namespace sv_ops
