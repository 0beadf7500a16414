// The command-data accessors by protocol, held against what the registry of
// a server speaking that protocol takes: for 763 the registry's texts are
// the accessors' views themselves (not copies); for any other protocol there
// is no data and no registry.
#include "commands/cmd_data.h"

#include <gtest/gtest.h>

#include "commands/cmd_data_v763.h"
#include "commands/sv_cmd_state.h"
#include "commands/sv_cmds.h"
#include "tests/play/play_fixture.h"

namespace {

// The same bytes at the same address: a view of the embedded text.
void expect_view(std::string_view got, std::string_view want, const char* what) {
  EXPECT_EQ(got.data(), want.data()) << what;
  EXPECT_EQ(got.size(), want.size()) << what;
}

TEST(CmdData, AccessorsMatchTheRegistry) {
  struct Case {
    int32_t protocol;
    bool has_data;
  };
  const Case cases[] = {{763, true}, {762, false}, {764, false}, {47, false}, {775, false}, {0, false}, {-763, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    const std::string_view untouched = "untouched";
    std::string_view json = untouched, parsers = untouched;
    ASSERT_EQ(cmd_data::data_for(c.protocol, json, parsers), c.has_data);
    std::string_view types = cmd_data::entity_types_for(c.protocol);
    std::string_view levels = cmd_data::levels_for(c.protocol);
    if (c.has_data) {
      expect_view(json, cmd_data_v763::cmd_json(), "tree json");
      expect_view(parsers, cmd_data_v763::cmd_parsers(), "parser ids");
      expect_view(types, cmd_data_v763::cmd_entity_types(), "entity types");
      expect_view(levels, cmd_data_v763::cmd_levels(), "levels");
    } else {
      EXPECT_EQ(json.data(), untouched.data());
      EXPECT_EQ(parsers.data(), untouched.data());
      EXPECT_TRUE(types.empty());
      EXPECT_TRUE(levels.empty());
    }

    play_fixture::Fixture f;
    f.server().version.protocol = c.protocol;
    sv_cmd_state::Cmds* cmds = sv_cmds::cmds_get(f.server());
    ASSERT_EQ(cmds != nullptr, c.has_data);
    if (cmds == nullptr) continue;
    expect_view(cmds->tree_json, json, "registry tree json");
    expect_view(cmds->parser_ids, parsers, "registry parser ids");
    expect_view(cmds->levels, levels, "registry levels");
    expect_view(cmds->tree.entity_types, types, "registry entity types");
    // A protocol without data leaves a registry's views alone.
    EXPECT_FALSE(sv_cmd_state::cmds_read_data(*cmds, 764));
    expect_view(cmds->tree_json, json, "after a refused read");
    expect_view(cmds->tree.entity_types, types, "after a refused read");
    sv_cmds::cmds_free(f.server());
  }
}

}  // namespace
