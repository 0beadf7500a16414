// sv_cmd_player: the teleport handlers (also reached through "tp") and the
// gamemode handlers.
//
// A teleport moves the sender or the sessions an entity argument names to a
// position (relative components taken from the sender) or to a player,
// sends each its new position and chunk centre, and replies to the sender.
// A game-mode change sets each target's own game mode, tells its client
// (game-state change, then abilities), tells every player whose tab list
// holds the target (the viewers of its player entity) the new mode, and
// replies to those concerned; targets already in that mode are skipped
// silently. A player who comes to see the target later is sent the new
// mode with its tab-list entry. Failures (local
// coordinates, out of bounds, nobody matched) happen before anyone changes.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "commands/sv_cmd_state.h"
#include "commands/sv_cmd_util.h"

namespace sv_cmd_player {

void handlers_register(sv_cmd_state::Cmds& cmds);

int32_t teleport_coords(sv_cmd_state::Cmds& cmds, const context::Ctx* ctx, const sv_cmd_util::Targets& targets,
                        exc::Exc& err);
int32_t teleport_session(sv_cmd_state::Cmds& cmds, const context::Ctx* ctx, const sv_cmd_util::Targets& targets,
                         exc::Exc& err);
int32_t apply_mode(sv_cmd_state::Cmds& cmds, const sv_cmd_util::Targets& targets, int32_t mode);
// The session at `index` of the list; null past its end.
sv_state::Session* session_of(const sv_cmd_util::Targets& targets, uint64_t index);
// "Survival Mode", "Creative Mode", "Adventure Mode", else "Spectator Mode".
std::string_view mode_label(int32_t mode);
// The one target's name, or the count and " entities".
void push_target(textbuf::Buf& b, const sv_cmd_util::Targets& targets);

}  // namespace sv_cmd_player
