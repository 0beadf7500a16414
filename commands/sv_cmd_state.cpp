// The registry record's size and release; building it is sv_cmds' job.
#include "commands/sv_cmd_state.h"

namespace sv_cmd_state {

uint64_t cmds_size() { return sizeof(Cmds); }

void cmds_free(Cmds* cmds) {
  if (cmds == nullptr) return;
  bmem::arena_free(cmds->scratch);
  bmem::arena_free(cmds->tree_arena);
  delete cmds;
}

}  // namespace sv_cmd_state
