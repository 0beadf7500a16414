// sv_cmds: the game-command entry points the server record installs as its
// command hooks.
//
// Interim minimal version: no registry is built; a command is answered as
// an unknown one, and neither a command tree nor completions are sent. The
// game-command subsystem replaces it.
#pragma once

#include <cstdint>
#include <string_view>

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_cmds {

// Parses and executes a player's command (UTF-8, without the "/").
void cmds_execute(sv_core::Server& server, sv_state::Session& session, std::string_view text);
// Sends the declare-commands packet for the session's operator level.
void cmds_send_declare(sv_core::Server& server, sv_state::Session& session);
// Answers a tab-completion request.
void cmds_tab(sv_core::Server& server, sv_state::Session& session, int32_t transaction, std::string_view text);

}  // namespace sv_cmds
