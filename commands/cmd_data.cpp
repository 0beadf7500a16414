// Protocol number to embedded command texts, as a table with one row per
// version that carries commands (only 763 today).
#include "commands/cmd_data.h"

#include "commands/cmd_data_v763.h"

namespace cmd_data {

namespace {

using Text = std::string_view (*)();

// The text columns hold functions rather than views, so a row can be a compile-time constant
// although the accessors themselves are not constexpr.
struct Row {
  int32_t protocol;
  Text tree_json;
  Text parser_ids;
  Text entity_types;
  Text levels;
};

constexpr Row kRows[] = {
    {763, cmd_data_v763::cmd_json, cmd_data_v763::cmd_parsers, cmd_data_v763::cmd_entity_types,
     cmd_data_v763::cmd_levels},
};

// Null is the sign of a protocol without command data; the three lookups below test for it before
// they call through a row.
const Row* row_of(int32_t protocol) {
  for (const Row& r : kRows) {
    if (r.protocol == protocol) return &r;
  }
  return nullptr;
}

}  // namespace

// The row is checked before either output is written, so the caller's views change together or not
// at all.
bool data_for(int32_t protocol, std::string_view& tree_json, std::string_view& parser_ids) {
  const Row* r = row_of(protocol);
  if (r == nullptr) return false;
  tree_json = r->tree_json();
  parser_ids = r->parser_ids();
  return true;
}

std::string_view entity_types_for(int32_t protocol) {
  const Row* r = row_of(protocol);
  return r == nullptr ? std::string_view{} : r->entity_types();
}

std::string_view levels_for(int32_t protocol) {
  const Row* r = row_of(protocol);
  return r == nullptr ? std::string_view{} : r->levels();
}

}  // namespace cmd_data
