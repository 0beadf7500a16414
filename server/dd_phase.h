// dd_phase: the shell's setup callback and its "console" tick phase.
//
// The setup runs on the main thread before the server thread exists: it
// records the server in the shell's record, points the configuration's list
// views at the shell's list buffers and appends the "console" phase. The
// phase runs last in every tick on the server thread: up to 8 queued console
// lines (none while a save is in flight: they wait for its report), then
// the join and leave lines of players.
#pragma once

#include <string_view>

namespace sv_core {
struct Server;
}

namespace dd_phase {

constexpr int kLinesPerTick = 8;

// The setup callback given to the host.
void dedi_setup(sv_core::Server& server);

// The "console" phase.
void phase_console(sv_core::Server& server);

// Logs "<name> joined the game" for a slot that became live and
// "<name> left the game" for one that stopped being live. A slot that
// passed from one player to another between two runs logs the first
// player's leave and the second one's join.
void track_sessions(sv_core::Server& server);

// Logs INFO: name followed by suffix.
void log_player(std::string_view name, std::string_view suffix);

}  // namespace dd_phase
