// cmd_data: the embedded command texts of a protocol version, the one place
// the command layer asks for them. Only protocol 763 has any: the command
// tree JSON, the parser-id table, the entity-type list and the permission
// levels (cmd_data_v763). For any other protocol data_for reports false and
// the other two give the empty text, which is how the registry knows the
// version has no commands.
//
// The views are constant data living for the whole process, never copies;
// a lookup is a scan of a one-row table. Any thread may call.
#pragma once

#include <cstdint>
#include <string_view>

namespace cmd_data {

// Fills the tree JSON and parser-id views and returns true for a protocol
// with command data; otherwise false with both outputs untouched.
bool data_for(int32_t protocol, std::string_view& tree_json, std::string_view& parser_ids);
// The entity-type list of the protocol, empty when it has none.
std::string_view entity_types_for(int32_t protocol);
// The permission-level text of the protocol, empty when it has none.
std::string_view levels_for(int32_t protocol);

}  // namespace cmd_data
