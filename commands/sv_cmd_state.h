// sv_cmd_state: the command registry of a server.
//
// Interim minimal version: an empty record; the game-command subsystem adds
// its arenas, tree and handlers. The server record owns it (null until first
// use) and frees it with cmds_free.
#pragma once

namespace sv_cmd_state {

struct Cmds {
  int unused = 0;
};

// Frees the registry and everything it owns; null is allowed.
void cmds_free(Cmds* cmds);

}  // namespace sv_cmd_state
