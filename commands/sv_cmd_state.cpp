// The registry record's size, its data views and its release; building it
// is sv_cmds' job.
#include "commands/sv_cmd_state.h"

#include "commands/cmd_data.h"

namespace sv_cmd_state {

uint64_t cmds_size() { return sizeof(Cmds); }

bool cmds_read_data(Cmds& cmds, int32_t protocol) {
  std::string_view json, parsers;
  if (!cmd_data::data_for(protocol, json, parsers)) return false;
  cmds.tree_json = json;
  cmds.parser_ids = parsers;
  cmds.levels = cmd_data::levels_for(protocol);
  cmds.tree.entity_types = cmd_data::entity_types_for(protocol);
  return true;
}

void cmds_free(Cmds* cmds) {
  if (cmds == nullptr) return;
  bmem::arena_free(cmds->scratch);
  bmem::arena_free(cmds->tree_arena);
  delete cmds;
}

}  // namespace sv_cmd_state
