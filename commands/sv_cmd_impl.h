// sv_cmd_impl: the time and say handlers, and the registration of all
// sixteen command handlers (teleport and gamemode first, sv_cmd_player).
//
// The time handlers change the server's day time (wrapping on additions),
// send the new time to every player at once and reply "Set the time to N";
// the queries reply "The time is N" with the time of day, the day count or
// the game-time number. "say" broadcasts "[name] message". None fails.
#pragma once

#include <cstdint>

#include "commands/sv_cmd_state.h"

namespace sv_core {
struct Server;
}

namespace sv_cmd_impl {

void handlers_register(sv_cmd_state::Cmds& cmds);

// The time of day is dd_cmds::day_time_of.
// (day time / 24000) % 2147483647, truncating.
int64_t day_count_of(const sv_core::Server& server);
// world age % 2147483647, truncating.
int64_t game_time_of(const sv_core::Server& server);

}  // namespace sv_cmd_impl
