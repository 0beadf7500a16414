// Interim minimal version: every command is unknown.
#include "commands/sv_cmds.h"

#include "protocol/sv_send.h"

namespace sv_cmds {

void cmds_execute(sv_core::Server& server, sv_state::Session& session, std::string_view) {
  sv_send::send_system_chat(server, session, "Unknown or incomplete command, see below for error");
}

void cmds_send_declare(sv_core::Server&, sv_state::Session&) {}

void cmds_tab(sv_core::Server&, sv_state::Session&, int32_t, std::string_view) {}

}  // namespace sv_cmds
