// cmd_data_v763: the command layer's embedded texts of protocol 763, as
// views of the generated data (data/embedded_v763, written by tools/gen_data)
// rather than copies: the command tree JSON (2,181 bytes), the parser-id
// table (1,137 bytes, "name=id" lines sorted by name), the entity-type list
// (2,448 bytes, "minecraft:<type>" lines sorted) and the permission levels
// (40 bytes, "root=level" lines).
//
// Each view is constant data that lives for the whole process; any thread
// may read it. Callers reach these through cmd_data, which picks the
// version.
#pragma once

#include <string_view>

namespace cmd_data_v763 {

std::string_view cmd_json();
std::string_view cmd_parsers();
std::string_view cmd_entity_types();
std::string_view cmd_levels();

}  // namespace cmd_data_v763
