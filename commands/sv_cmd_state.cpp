// Interim minimal version of the command registry.
#include "commands/sv_cmd_state.h"

namespace sv_cmd_state {

void cmds_free(Cmds* cmds) { delete cmds; }

}  // namespace sv_cmd_state
