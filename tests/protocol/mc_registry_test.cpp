// Registry views and queries over the carried registry blobs.

#include "protocol/mc_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/embedded_v763.h"
#include "protocol/mc_versions.h"

namespace {

using mc_registry::Registry;

// Opens the registry of one protocol version through the version's own ops, the way a user of the
// version table would. The Registry is returned by value and goes on being used after the local
// Version is gone.
Registry registry_of(int32_t protocol) {
  mc_version::Version v;
  mc_version::version_empty(v);
  // A failed lookup is recorded but does not stop the caller, because a helper that returns a
  // value cannot use ASSERT. CountsOfEveryVersion follows up with registry_ok.
  EXPECT_TRUE(mc_versions::version_by_protocol(protocol, v));
  Registry r;
  v.ops.registry(r);
  return r;
}

// len is taken by reference so that it is read after the call that sets it.
std::string name_of(const char* p, const size_t& len) { return std::string(p, len); }

// Returns the text of a state as a string, or an empty string if the state has none. Pass ok to
// tell a refusal from an empty text; callers that only compare the text can leave it out.
std::string state_text(const Registry& r, int32_t state, bool* ok = nullptr) {
  textbuf::Buf b;
  const bool done = mc_registry::reg_state_text(r, state, b);
  if (ok != nullptr) *ok = done;
  // Copied out before the buffer is freed, as the view refers to the buffer's memory.
  std::string s(textbuf::buf_view(b));
  textbuf::buf_free(b);
  return s;
}

// Gives the block's index in the table, or -1 for an unknown name. The index is not a state id;
// reg_block_min_state and its relatives convert it.
int32_t block(const Registry& r, const char* name) { return mc_registry::reg_block_by_name(r, name); }

// Expected table sizes for one protocol version, in the order in which CountsOfEveryVersion checks
// them.
struct Counts {
  int32_t protocol, blocks, states, items, entities, biomes;
};

// Also serves as the list of versions for the tests that loop over every registry, so a new row
// extends those as well. Neighbouring rows may agree in one column and differ in another: 763 and
// 764 both have 1003 blocks, but 24135 and 24276 states.
const Counts kCounts[] = {
    {47, 198, 3168, 2268, 58, 62},       {340, 254, 4096, 2268, 110, 62},
    {498, 676, 11271, 877, 102, 75},     {578, 680, 11337, 884, 103, 75},
    {735, 763, 17104, 975, 107, 79},     {736, 763, 17104, 975, 107, 79},
    {754, 763, 17112, 976, 108, 79},     {755, 898, 20342, 1100, 113, 81},
    {756, 898, 20342, 1100, 113, 81},    {757, 898, 20342, 1101, 113, 61},
    {758, 898, 20342, 1101, 113, 61},    {759, 933, 21448, 1152, 118, 63},
    {760, 933, 21448, 1152, 118, 63},    {761, 972, 23232, 1186, 119, 63},
    {762, 998, 23725, 1228, 124, 63},    {763, 1003, 24135, 1255, 124, 64},
    {764, 1003, 24276, 1255, 124, 64},   {767, 1060, 26684, 1333, 130, 64},
    {769, 1095, 27866, 1385, 149, 65},   {770, 1104, 27914, 1396, 150, 65},
    {772, 1105, 27946, 1416, 151, 65},   {774, 1166, 29671, 1505, 157, 65},
    {775, 1168, 29873, 1506, 157, 65},
};

TEST(Registry, CountsOfEveryVersion) {
  for (const Counts& c : kCounts) {
    SCOPED_TRACE(c.protocol);
    const Registry r = registry_of(c.protocol);
    // Must hold before the counts mean anything, since an invalid view reports its counts as zero,
    // as InvalidViews shows.
    ASSERT_TRUE(mc_registry::registry_ok(r));
    EXPECT_EQ(mc_registry::reg_block_count(r), c.blocks);
    EXPECT_EQ(mc_registry::reg_state_count(r), c.states);
    EXPECT_EQ(mc_registry::reg_item_count(r), c.items);
    EXPECT_EQ(mc_registry::reg_entity_count(r), c.entities);
    EXPECT_EQ(mc_registry::reg_biome_count(r), c.biomes);
    EXPECT_EQ(state_text(r, 0), "air");
    // Item lookup misses on an empty name. Block lookup differs, as it can match a block that has
    // no name; see BlockByNameTakesTheFirstOfEqualNames.
    EXPECT_EQ(mc_registry::reg_item_by_name(r, ""), -1);
  }
}

// Each block owns a run of consecutive states, so the first and last state of a run are where a
// search that is off by one would land on a neighbour.
TEST(Registry, BlockOfStateFindsEveryBlockAtBothEnds) {
  for (const Counts& c : kCounts) {
    SCOPED_TRACE(c.protocol);
    const Registry r = registry_of(c.protocol);
    for (int32_t b = 0; b < r.block_count; ++b) {
      ASSERT_EQ(mc_registry::reg_block_of_state(r, mc_registry::reg_block_min_state(r, b)), b);
      ASSERT_EQ(mc_registry::reg_block_of_state(r, mc_registry::reg_block_max_state(r, b)), b);
    }
    EXPECT_EQ(mc_registry::reg_block_of_state(r, -1), -1);
    // States count from 0, so state_count is the first number past the end.
    EXPECT_EQ(mc_registry::reg_block_of_state(r, r.state_count), -1);
  }
  // 340 has no ids 253 and 254: the states before structure_block are a gap
  const Registry r = registry_of(340);
  const int32_t sb = block(r, "structure_block");
  ASSERT_GE(sb, 0);
  // States of this version are numbered as id * 16 + metadata, so id 255 starts at 4080. State
  // 4079 would belong to id 254, which does not exist, and has to give -1 and not the nearest
  // block.
  EXPECT_EQ(mc_registry::reg_block_min_state(r, sb), 255 * 16);
  EXPECT_EQ(mc_registry::reg_block_of_state(r, 255 * 16 - 1), -1);
}

// Writes every state as text and parses it again, which ties reg_state_text and reg_state_by_text
// together over all carried registries.
TEST(Registry, StateTextsReadBackAsTheirStates) {
  for (const Counts& c : kCounts) {
    SCOPED_TRACE(c.protocol);
    const Registry r = registry_of(c.protocol);
    // Of the listed versions this takes in 47 and 340, where the text does not tell the states of
    // a block apart.
    const bool legacy = c.protocol < 498;
    for (int32_t s = 0; s < r.state_count; ++s) {
      const int32_t b = mc_registry::reg_block_of_state(r, s);
      // Numbers in a gap between blocks have no text to read back, such as those just before
      // structure_block in 340.
      if (b < 0) continue;
      const std::string text = state_text(r, s);
      // For a legacy version, every state of a block is expected to come back as the block's
      // default state; otherwise the round trip has to be exact.
      const int32_t want = legacy ? mc_registry::reg_block_default_state(r, b) : s;
      ASSERT_EQ(mc_registry::reg_state_by_text(r, text), want) << text;
    }
  }
}

struct TextCase {
  const char* text;
  const char* want;  // state text of the result; null: -1
};

// Parsing rules shown by these rows: properties may come in any order, those not given keep their
// defaults, and unknown names or values are ignored. A later duplicate wins, so delay=2,delay=4
// gives 4. The closing bracket may be missing, and text after it is ignored. Spaces are not
// trimmed, so " delay" is an unknown name. An entry without = spoils the next one too:
// locked,delay=3 leaves delay at 1. Another namespace, an empty name or a capital letter gives -1.
const TextCase kByText763[] = {
    {"minecraft:stone", "stone"},
    {"stone", "stone"},
    {"stone[foo=bar]", "stone"},
    {"foo:stone", nullptr},
    {"minecraft:", nullptr},
    {"", nullptr},
    {"Stone", nullptr},
    {"grass_block", "grass_block[snowy=false]"},
    {"grass_block[snowy=true]", "grass_block[snowy=true]"},
    {"grass_block[snowy=maybe]", "grass_block[snowy=false]"},
    {"repeater[facing=east,delay=3]", "repeater[delay=3,facing=east,locked=false,powered=false]"},
    {"repeater[delay=3", "repeater[delay=3,facing=north,locked=false,powered=false]"},
    {"repeater[locked,delay=3]", "repeater[delay=1,facing=north,locked=false,powered=false]"},
    {"repeater[delay=2,delay=4]", "repeater[delay=4,facing=north,locked=false,powered=false]"},
    {"repeater[delay=3]x[delay=4]", "repeater[delay=3,facing=north,locked=false,powered=false]"},
    {"repeater[ delay=3]", "repeater[delay=1,facing=north,locked=false,powered=false]"},
    {"repeater[powered=true,", "repeater[delay=1,facing=north,locked=false,powered=true]"},
};

TEST(Registry, StateByText) {
  const Registry r = registry_of(763);
  for (const TextCase& c : kByText763) {
    SCOPED_TRACE(c.text);
    const int32_t s = mc_registry::reg_state_by_text(r, c.text);
    if (c.want == nullptr) {
      EXPECT_EQ(s, -1);
    } else {
      // The result is compared as text, so the rows need no state numbers and show each property's
      // final value, defaults included.
      EXPECT_EQ(state_text(r, s), c.want);
    }
  }
  const int32_t grass = block(r, "grass_block");
  // For a true/false property the value true has index 0 and false has index 1, so snowy=true is
  // the block's first state although the default is snowy=false.
  EXPECT_EQ(mc_registry::reg_state_by_text(r, "grass_block[snowy=true]"),
            mc_registry::reg_block_min_state(r, grass));
  // delay=1, facing=north, locked=false, powered=false is first state + 3
  const int32_t rep = block(r, "repeater");
  // The last property varies fastest. With delay and facing at index 0, locked=false adds 1 * 2
  // and powered=false adds 1, which gives the 3.
  EXPECT_EQ(mc_registry::reg_state_by_text(r, "repeater[delay=1,facing=north,locked=false,powered=false]"),
            mc_registry::reg_block_min_state(r, rep) + 3);
}

// A refused state must leave the buffer as it was, because callers may already have text in it.
TEST(Registry, StateTextOutOfRangeAppendsNothing) {
  const Registry r = registry_of(763);
  for (int32_t s : {-1, r.state_count, r.state_count + 100, INT32_MIN}) {
    // Starts as true so that the check below proves the call reported failure.
    bool ok = true;
    EXPECT_EQ(state_text(r, s, &ok), "");
    EXPECT_FALSE(ok);
  }
  textbuf::Buf b;
  textbuf::buf_append_text(b, "x");
  // The text is appended and does not replace what is there, so the x written first stays in
  // front.
  EXPECT_TRUE(mc_registry::reg_state_text(r, 0, b));
  EXPECT_EQ(textbuf::buf_view(b), "xair");
  textbuf::buf_free(b);
}

TEST(Registry, PropertiesAndValueNames) {
  const Registry r = registry_of(763);
  const int32_t rep = block(r, "repeater");
  // Fatal on a mismatch, since the checks below address the properties by index 0 to 3.
  ASSERT_EQ(mc_registry::reg_prop_count(r, rep), 4);
  size_t len = 0;
  EXPECT_EQ(name_of(mc_registry::reg_prop_name(r, rep, 0, len), len), "delay");
  // The types seen here are 2 for the integer property delay, 1 for facing with its named values,
  // and 0 for the true/false property locked.
  EXPECT_EQ(mc_registry::reg_prop_type(r, rep, 0), 2);
  EXPECT_EQ(mc_registry::reg_prop_type(r, rep, 1), 1);
  EXPECT_EQ(mc_registry::reg_prop_type(r, rep, 2), 0);
  EXPECT_EQ(mc_registry::find_prop(r, rep, "locked"), 2);
  // The whole name has to match: lock is only the beginning of locked and must not be found.
  EXPECT_EQ(mc_registry::find_prop(r, rep, "lock"), -1);
  EXPECT_EQ(mc_registry::find_value(r, rep, 1, "east"), 3);
  EXPECT_EQ(mc_registry::find_value(r, rep, 2, "false"), 1);
  // A value the property does not have gives -1. The lookup takes the value's text, not its index,
  // so delay 5 is refused because a repeater's delay ends at 4.
  EXPECT_EQ(mc_registry::find_value(r, rep, 0, "5"), -1);
  const int32_t first = mc_registry::reg_block_min_state(r, rep);
  // State first + 3 has locked and powered both false, and false is value index 1.
  EXPECT_EQ(mc_registry::reg_state_prop_value(r, first + 3, 3), 1);
  // Valid property indexes of the repeater are 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(mc_registry::reg_state_prop_value(r, first + 3, 4), -1);
  EXPECT_EQ(mc_registry::reg_state_prop_value(r, first + 3, -1), -1);
  EXPECT_EQ(mc_registry::reg_state_prop_value(r, -5, 0), -1);
  EXPECT_EQ(mc_registry::reg_prop_count(r, block(r, "stone")), 0);
  // a block without the tables: integers read as their decimal index
  const Registry old = registry_of(47);
  // An offset of 0 stands for no property table, so code that reads the tables has to test for it
  // before following the offset.
  EXPECT_EQ(mc_registry::props_off(old, block(old, "stone")), 0u);
}

// Spot checks against known values of the game, to catch a blob whose records are intact in shape
// but hold data of the wrong field or the wrong version.
TEST(Registry, FactsOf1201) {
  const Registry r = registry_of(763);
  const int32_t bedrock = block(r, "bedrock");
  const int32_t stone = block(r, "stone");
  // Hardness is kept in thousandths, so stone's 1.5 is 1500. Bedrock's -1 is a marker for
  // unbreakable and is not scaled to -1000.
  EXPECT_EQ(mc_registry::reg_block_hardness_milli(r, bedrock), -1);
  EXPECT_EQ(mc_registry::reg_block_hardness_milli(r, stone), 1500);
  EXPECT_EQ(mc_registry::reg_block_hardness_milli(r, block(r, "dirt")), 500);
  EXPECT_EQ(mc_registry::reg_block_hardness_milli(r, block(r, "water")), 100000);
  EXPECT_EQ(mc_registry::reg_block_stack_size(r, stone), 64);
  // The shift binds tighter than the mask, so this reads bits 8 to 11 of the flags, which hold the
  // emitted light from 0 to 15.
  EXPECT_EQ(mc_registry::reg_block_flags(r, block(r, "glowstone")) >> 8 & 15, 15u);
  EXPECT_EQ(block(r, "air"), 0);
  // In 1.20.1 the names grass and grass_block belong to different blocks, the plant and the soil,
  // and both have to exist.
  for (const char* name : {"dirt", "grass_block", "glass", "grass", "tall_grass"}) EXPECT_GE(block(r, name), 0);
  for (const char* name : {"cobblestone", "dirt"}) EXPECT_GE(mc_registry::reg_item_by_name(r, name), 0);
  // Turns the entity type id used on the wire into an index into the entity table. The accessors
  // below take that index, so a type id must not be passed to them directly.
  const int32_t item = mc_registry::reg_entity_find(r, 54);
  const int32_t player = mc_registry::reg_entity_find(r, 122);
  size_t len = 0;
  EXPECT_EQ(name_of(mc_registry::reg_entity_name(r, item, len), len), "item");
  // Sizes are in thousandths of a block: 250 is a quarter of a block, and the player's 600 by 1800
  // is 0.6 by 1.8.
  EXPECT_EQ(mc_registry::reg_entity_width_milli(r, item), 250);
  EXPECT_EQ(name_of(mc_registry::reg_entity_name(r, player, len), len), "player");
  EXPECT_EQ(name_of(mc_registry::reg_entity_kind(r, player, len), len), "player");
  EXPECT_EQ(mc_registry::reg_entity_width_milli(r, player), 600);
  EXPECT_EQ(mc_registry::reg_entity_height_milli(r, player), 1800);
  EXPECT_EQ(mc_registry::reg_entity_find(r, 100000), -1);
  const int32_t plains = mc_registry::reg_biome_find(r, 39);
  EXPECT_EQ(name_of(mc_registry::reg_biome_name(r, plains, len), len), "plains");
  EXPECT_EQ(name_of(mc_registry::reg_biome_category(r, plains, len), len), "plains");
  // The biome ids of this version run from 0 to 63, so 64 is the first that must miss.
  EXPECT_EQ(mc_registry::reg_biome_find(r, 64), -1);
  // the view's record layout as other code reads it
  EXPECT_EQ(mc_registry::num(r.blob, r.block_table + 32 * stone + 24), 1500u);
}

TEST(Registry, PerStateTables) {
  const Registry r = registry_of(763);
  // Filled with 7, a value that neither table uses, so an entry the fill skipped cannot pass for a
  // 0 or a 1.
  std::vector<uint8_t> opaque(r.state_count, 7);
  mc_registry::reg_fill_opaque(r, opaque.data());
  std::vector<uint16_t> solid(r.state_count + 5, 7);
  // The table is asked for 5 entries more than there are states; the fill has to clear that tail,
  // which the check on its last entry confirms.
  mc_registry::reg_fill_solid(r, solid.data(), r.state_count + 5);
  // A bare block name gives the block's default state, so the checks below look at that state
  // only.
  const auto state = [&](const char* text) { return mc_registry::reg_state_by_text(r, text); };
  EXPECT_EQ(opaque[state("stone")], 1);
  EXPECT_EQ(opaque[state("glass")], 0);  // solid but see-through
  EXPECT_EQ(solid[state("glass")], 1);
  EXPECT_EQ(solid[0], 0);
  EXPECT_EQ(solid[state("water")], 0);
  EXPECT_EQ(solid[r.state_count + 4], 0);
  int32_t solid_blocks = 0;
  for (int32_t b = 0; b < r.block_count; ++b) {
    // Entries are 0 or 1, so the sum counts the blocks whose first state is solid. Other states of
    // a block are not taken into account.
    solid_blocks += solid[mc_registry::reg_block_min_state(r, b)];
  }
  EXPECT_EQ(solid_blocks, 778);
  // a short table is filled only below n
  std::vector<uint16_t> part(3, 7);
  // With n = 2 only states 0 and 1 are written, so the third entry keeps its 7. Writing past n
  // would overrun a caller's shorter array.
  mc_registry::reg_fill_solid(r, part.data(), 2);
  EXPECT_EQ(part[1], 1);
  EXPECT_EQ(part[2], 7);
}

// The first block of that name, by scanning the table: the lookup's oracle.
int32_t scan_block(const Registry& r, std::string_view text) {
  for (int32_t b = 0; b < r.block_count; ++b) {
    size_t len = 0;
    // The name is taken with its length, so the comparison covers the whole name and does not rest
    // on a terminator.
    const char* p = mc_registry::reg_block_name(r, b, len);
    // Returning at the first hit fixes which block wins among equal names, and the indexed lookup
    // has to agree with that.
    if (std::string_view(p, len) == text) return b;
  }
  return -1;
}

// Every block name of every carried registry, and near misses of each, give
// what a scan of the table gives, through the name index and without it.
TEST(Registry, BlockByNameAgreesWithAScanInEveryVersion) {
  for (const Counts& c : kCounts) {
    SCOPED_TRACE(c.protocol);
    const Registry r = registry_of(c.protocol);
    // Without an index both lookups below would scan, and the comparison would say nothing about
    // the index.
    ASSERT_TRUE(r.names_indexed);
    // A copy of the view with the flag cleared makes the lookup fall back to scanning. The flag is
    // the only difference, as both views read the same blob.
    Registry scanned = r;
    scanned.names_indexed = 0;
    for (int32_t b = 0; b < r.block_count; ++b) {
      size_t len = 0;
      const char* p = mc_registry::reg_block_name(r, b, len);
      const std::string name(p, len);
      // Variants that a careless comparison could accept: one character more, one less, a
      // namespace in front, a zero byte at the end, and another first letter. They need a name
      // that is not empty, since substr(1) throws on an empty string. The expected result comes
      // from the scan and not from a fixed -1, because a variant may happen to be the name of
      // another block.
      const std::string texts[] = {name, name + "_", name.substr(0, name.size() - 1), "minecraft:" + name,
                                   name + std::string(1, '\0'), "x" + name.substr(1)};
      for (const std::string& t : texts) {
        ASSERT_EQ(mc_registry::reg_block_by_name(r, t), scan_block(r, t)) << t;
        ASSERT_EQ(mc_registry::reg_block_by_name(scanned, t), scan_block(r, t)) << t;
      }
    }
    EXPECT_EQ(mc_registry::reg_block_by_name(r, ""), scan_block(r, ""));
  }
}

// A blob of `names` blocks (pool names, "" for a name field of 0).
std::vector<uint8_t> blob_of(const std::vector<std::string>& names) {
  // Builds the blob in two passes. The first lays out the header's space, the names and the table,
  // so that all offsets are known; the second writes the real header and puts the rest behind it.
  // The header is 40 bytes in both, the 4-byte mark and 9 numbers, so offsets taken in the first
  // pass stay right.
  std::vector<uint8_t> b;
  const auto put = [&](uint32_t v) {
    // Numbers are 4 bytes of 7 bits each, highest first, with the top bit clear. 2100 is 16 * 128
    // + 52 and becomes 0, 0, 16, 52.
    for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>((v >> (7 * k)) & 0x7F));
  };
  for (char ch : std::string("KRG1")) b.push_back(static_cast<uint8_t>(ch));
  for (int i = 0; i < 9; ++i) put(0);  // patched below
  // This byte is at offset 40, the first after the header, so the first name starts at offset 41.
  b.push_back(0);
  std::vector<uint32_t> offs;
  for (const std::string& n : names) {
    // The offset has to be taken before the name is appended. An empty name gets 0, which marks a
    // block without a name.
    offs.push_back(n.empty() ? 0 : static_cast<uint32_t>(b.size()));
    // The comma puts both appends under the if, so an empty name adds no terminator to the pool
    // either.
    if (!n.empty()) b.insert(b.end(), n.begin(), n.end()), b.push_back(0);
  }
  const uint32_t table = static_cast<uint32_t>(b.size());
  for (size_t i = 0; i < names.size(); ++i) {
    put(offs[i]);
    // Fills up the 8 numbers of a record. Fields 1 to 3 get the block's own index, which suits a
    // header with as many states as blocks, one state for each.
    for (int f = 1; f < 8; ++f) put(f <= 3 ? static_cast<uint32_t>(i) : 0);
  }
  std::vector<uint8_t> head;
  std::swap(head, b);
  // Only the 4-byte mark is kept from the draft; the placeholder numbers are dropped and written
  // again below.
  b.assign(head.begin(), head.begin() + 4);
  put(static_cast<uint32_t>(names.size()));
  put(static_cast<uint32_t>(names.size()));
  put(table);
  // Together with the three numbers above this makes 9. With any other count the table offset and
  // all name offsets would be off.
  for (int i = 0; i < 6; ++i) put(0);
  // Copying starts at byte 40, right behind the draft's header, so every name and record lands at
  // the offset it had before.
  b.insert(b.end(), head.begin() + 40, head.end());
  return b;
}

// The carried registries may never show a repeated or missing name, so small made-up blobs put
// these cases to the lookup, once through the index and once by scanning.
TEST(Registry, BlockByNameTakesTheFirstOfEqualNames) {
  struct Case {
    std::vector<std::string> names;
    std::string text;
    int32_t want;
    bool indexed;
  };
  // All names but the last are equal, so a scan for last has to pass over 2099 blocks before it
  // finds index 2099.
  std::vector<std::string> many(2100, "same");
  many.back() = "last";
  const Case cases[] = {
      {{"a", "", "a", "b"}, "a", 0, true},
      {{"a", "", "a", "b"}, "", 1, true},
      {{"a", "", "a", "b"}, "b", 3, true},
      {{"a", "", "a", "b"}, "c", -1, true},
      {many, "same", 0, false},  // more blocks than the index holds: scanned
      {many, "last", 2099, false},
  };
  for (const Case& c : cases) {
    // The view reads from these bytes for as long as it is used, so the vector has to live until
    // the end of the loop body.
    const std::vector<uint8_t> blob = blob_of(c.names);
    const Registry r = mc_registry::registry_open(blob.data());
    ASSERT_TRUE(mc_registry::registry_ok(r));
    // Shows which route the lookup below takes; without this check a case could pass by the other
    // one.
    EXPECT_EQ(r.names_indexed != 0, c.indexed);
    EXPECT_EQ(mc_registry::reg_block_by_name(r, c.text), c.want) << c.text;
  }
}

TEST(Registry, InvalidViews) {
  // Differs from a valid mark only in its fourth character, and the remaining bytes are zero. The
  // null pointer in the loop below has to be handled in the same way.
  const uint8_t bad[64] = {'K', 'R', 'G', '2'};
  for (const uint8_t* blob : {static_cast<const uint8_t*>(nullptr), bad}) {
    const Registry r = mc_registry::registry_open(blob);
    EXPECT_FALSE(mc_registry::registry_ok(r));
    // The counts have to be zero so that loops over an invalid view do nothing and range checks
    // refuse every index.
    EXPECT_EQ(r.block_count, 0);
    EXPECT_EQ(r.state_count, 0);
    EXPECT_EQ(r.item_table, 0u);
    EXPECT_EQ(mc_registry::reg_block_by_name(r, "stone"), -1);
    EXPECT_EQ(mc_registry::reg_block_of_state(r, 0), -1);
    EXPECT_EQ(mc_registry::reg_state_by_text(r, "stone"), -1);
    EXPECT_EQ(mc_registry::reg_item_by_name(r, "stone"), -1);
    bool ok = true;
    EXPECT_EQ(state_text(r, 0, &ok), "");
    EXPECT_FALSE(ok);
  }
}

// The prefix alone counts as prefixed, although no name follows it; rejecting the empty name is
// left to the lookup. Case matters, and the colon is part of the prefix.
TEST(Registry, IsPrefixed) {
  EXPECT_TRUE(mc_registry::is_prefixed("minecraft:"));
  EXPECT_TRUE(mc_registry::is_prefixed("minecraft:stone"));
  EXPECT_FALSE(mc_registry::is_prefixed("minecraft"));
  EXPECT_FALSE(mc_registry::is_prefixed("Minecraft:stone"));
  EXPECT_FALSE(mc_registry::is_prefixed(""));
}

// The login codec's biome list and the registry number biomes alike.
TEST(Registry, CodecBiomeIdsMatchTheRegistry) {
  // The first four characters are skipped, and the rest is read as pairs of hex digits.
  const std::string_view hex = embedded_v763::codec_hex().substr(4);
  std::string nbt;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    nbt += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  const Registry r = registry_of(763);
  // An NBT string tag called name: type byte 8, a 2-byte name length of 4, then the name, 7 bytes
  // in all. The explicit length is needed because the text contains a zero byte, where a plain
  // string constructor would stop. The key for id follows the same pattern with type 3, a 4-byte
  // integer.
  const std::string name_key("\x08\x00\x04name", 7);
  const std::string id_key("\x03\x00\x02id", 5);
  // Starts the search at the biome registry, so that name tags of the registries before it are not
  // taken for biomes.
  size_t at = nbt.find("minecraft:worldgen/biome");
  ASSERT_NE(at, std::string::npos);
  // Both the number of biomes read so far and the id expected next, as the list is numbered from 0
  // without gaps.
  int32_t seen = 0;
  while ((at = nbt.find(name_key, at)) != std::string::npos) {
    at += name_key.size();
    // NBT lengths are big-endian. The casts to uint8_t matter because a plain char can be
    // negative, and its sign bits would spoil the result.
    const size_t len = static_cast<uint8_t>(nbt[at]) << 8 | static_cast<uint8_t>(nbt[at + 1]);
    // Skips the 2 length bytes and the 10 characters of the namespace. For minecraft:plains the
    // length is 16, so 6 characters remain.
    const std::string name = nbt.substr(at + 2 + 10, len - 10);  // without "minecraft:"
    at += 2 + len;
    // The id has to follow directly after the name. If the order of the tags differed, the bytes
    // read below would not be an id.
    ASSERT_EQ(nbt.substr(at, id_key.size()), id_key);
    const size_t v = at + id_key.size();
    const int32_t id = static_cast<uint8_t>(nbt[v]) << 24 | static_cast<uint8_t>(nbt[v + 1]) << 16 |
                       static_cast<uint8_t>(nbt[v + 2]) << 8 | static_cast<uint8_t>(nbt[v + 3]);
    EXPECT_EQ(id, seen);
    const int32_t biome = mc_registry::reg_biome_find(r, id);
    // A missing biome stops the test before its index is used to read a name.
    ASSERT_GE(biome, 0) << name;
    size_t n = 0;
    EXPECT_EQ(name_of(mc_registry::reg_biome_name(r, biome, n), n), name);
    ++seen;
  }
  // Catches a loop that ended early or did not run, which the checks inside it could not report.
  // The number is the biome count in the row for 763 above.
  EXPECT_EQ(seen, 64);
}

}  // namespace
