// The protocol-763 command texts: the generated embedded views, passed on.
#include "commands/cmd_data_v763.h"

#include "data/embedded_v763.h"

namespace cmd_data_v763 {

std::string_view cmd_json() { return embedded_v763::command_tree_json(); }
std::string_view cmd_parsers() { return embedded_v763::parser_ids(); }
std::string_view cmd_entity_types() { return embedded_v763::entity_types(); }
std::string_view cmd_levels() { return embedded_v763::permission_levels(); }

}  // namespace cmd_data_v763
