// The embedded 1.20.1 texts as their readers use them: sizes, line forms and
// the rows other code depends on.

#include "data/embedded_v763.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Cuts the embedded texts into rows and pins their sizes, order and selected contents. The rows
// are views into the text, not copies, so they stay valid only as long as the text does. Known
// rows are looked up by index, so an inserted or removed row shows up even where the wording is
// unchanged. The command tree is checked by its opening and by fragments, without parsing the
// JSON.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    EXPECT_NE(nl, std::string_view::npos) << "every line ends with a line feed";
    // The expectation above does not stop the function. Without this break, npos + 1 would wrap to
    // 0, nothing would be removed and the loop would never end.
    if (nl == std::string_view::npos) break;
    out.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return out;
}

TEST(Embedded, SizesAndLineCounts) {
  EXPECT_EQ(embedded_v763::command_tree_json().size(), 2181u);
  EXPECT_EQ(embedded_v763::parser_ids().size(), 1137u);
  EXPECT_EQ(embedded_v763::entity_types().size(), 2448u);
  EXPECT_EQ(embedded_v763::block_entities().size(), 530u);
  EXPECT_EQ(embedded_v763::permission_levels(), "gamemode=2\nsay=2\nteleport=2\ntime=2\ntp=2\n");
  EXPECT_EQ(lines(embedded_v763::parser_ids()).size(), 49u);
  EXPECT_EQ(lines(embedded_v763::entity_types()).size(), 124u);
  EXPECT_EQ(lines(embedded_v763::block_entities()).size(), 41u);
}

TEST(Embedded, SortedListsAreInByteOrder) {
  for (std::string_view text : {embedded_v763::parser_ids(), embedded_v763::entity_types()}) {
    const std::vector<std::string_view> rows = lines(text);
    // The comparison is strict, so a duplicate row fails as well as a misplaced one.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1], rows[i]);
  }
  for (std::string_view row : lines(embedded_v763::entity_types())) {
    EXPECT_EQ(row.substr(0, 10), "minecraft:");
  }
}

// The text is held as a function and is fetched only when the test runs.
struct LineCase {
  std::string_view (*text)();
  size_t index;
  const char* line;
};

// Indices count from 0, so 48, 123 and 40 are the last rows of lists with 49, 124 and 41 lines.
const LineCase kLines[] = {
    {embedded_v763::parser_ids, 0, "brigadier:bool=0"},
    {embedded_v763::parser_ids, 14, "minecraft:entity=6"},
    {embedded_v763::parser_ids, 25, "minecraft:message=18"},
    {embedded_v763::parser_ids, 26, "minecraft:nbt_compound_tag=19"},
    {embedded_v763::parser_ids, 48, "minecraft:vec3=10"},
    {embedded_v763::entity_types, 0, "minecraft:allay"},
    {embedded_v763::entity_types, 123, "minecraft:zombified_piglin"},
    {embedded_v763::block_entities, 0, "furnace:0"},
    {embedded_v763::block_entities, 1, "chest:0"},
    {embedded_v763::block_entities, 7, "sign:1"},
    {embedded_v763::block_entities, 9, "mob_spawner:2"},
    {embedded_v763::block_entities, 39, "brushable_block:3"},
    {embedded_v763::block_entities, 40, "decorated_pot:1"},
};

TEST(Embedded, KnownLines) {
  for (const LineCase& c : kLines) {
    const std::vector<std::string_view> rows = lines(c.text());
    // Stops the test before a list that is too short is indexed out of range.
    ASSERT_LT(c.index, rows.size());
    EXPECT_EQ(rows[c.index], c.line);
  }
}

TEST(Embedded, CommandTreeShape) {
  const std::string_view tree = embedded_v763::command_tree_json();
  EXPECT_EQ(tree.substr(0, 39), "{\"type\":\"root\",\"children\":{\"gamemode\":{");
  // The fragment searches below are written without spaces and depend on this compact form.
  EXPECT_EQ(tree.find_first_of(" \n\t"), std::string_view::npos);
  EXPECT_NE(tree.find("\"tp\":{\"type\":\"literal\",\"redirect\":[\"teleport\"]}"), std::string_view::npos);
  EXPECT_NE(tree.find("\"properties\":{\"type\":\"players\",\"amount\":\"multiple\"}"), std::string_view::npos);
  EXPECT_NE(tree.find("\"parser\":\"minecraft:time\",\"properties\":{\"min\":0}"), std::string_view::npos);
}

}  // namespace
