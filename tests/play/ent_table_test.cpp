// The entity table: construction, record scans, generator, loot rules.
#include "play/ent_table.h"

#include <gtest/gtest.h>

#include "ent_fixture.h"

namespace {

using ent_fixture::EntFixture;

TEST(EntTable, AFreshTable) {
  EntFixture f;
  const ent_table::Table& t = f.table();
  EXPECT_EQ(t.live_count, 0u);
  EXPECT_EQ(t.stride, sizeof(ent_table::Entity));
  EXPECT_EQ(t.item_type, 54);
  EXPECT_EQ(t.player_type, 122);
  EXPECT_EQ(t.rng, 0x0139408DCBBF7A44u);
  for (int32_t i = 0; i < ent_table::kEntities; ++i) {
    ASSERT_FALSE(t.records[i].live) << i;
    ASSERT_EQ(t.records[i].owner, -1) << i;
    ASSERT_EQ(t.records[i].viewers, 0u) << i;
  }
}

TEST(EntTable, GeneratorSequenceFromTheSeed) {
  ent_table::Table t;
  EXPECT_EQ(ent_table::rng_next(t), 0x79690975FBDE15B0u);
  EXPECT_EQ(ent_table::rng_next(t), 0x2A337357AE2CC59Bu);
  ent_table::Table u;
  EXPECT_NEAR(ent_table::rng_unit(u), 0.4742589867636229, 1e-15);
}

TEST(EntTable, TakeReleaseAndFind) {
  EntFixture f;
  ent_table::Table& t = f.table();
  ent_table::Entity* a = ent_table::table_alloc(t);
  ent_table::Entity* b = ent_table::table_alloc(t);
  ASSERT_EQ(a, &t.records[0]);
  ASSERT_EQ(b, &t.records[1]);
  b->eid = 9;
  b->owner = 3;
  EXPECT_EQ(ent_table::table_find_eid(t, 9), b);
  EXPECT_EQ(ent_table::table_alloc(t), &t.records[2]);
  ent_table::table_release(t, *b);
  EXPECT_EQ(ent_table::table_count(t), 2u);
  EXPECT_EQ(b->owner, -1);
  EXPECT_EQ(ent_table::table_find_eid(t, 9), nullptr);
  ent_table::table_release(t, *b);  // not live: count unchanged
  EXPECT_EQ(ent_table::table_count(t), 2u);
  EXPECT_EQ(ent_table::table_alloc(t), b);
  while (ent_table::table_alloc(t) != nullptr) {
  }
  EXPECT_EQ(ent_table::table_count(t), 2048u);
}

TEST(EntTable, TypeNamesMatchWholeNamesOnly) {
  EntFixture f;
  const mc_registry::Registry& r = f.table().registry;
  EXPECT_EQ(ent_table::type_of_name(r, "player"), 122);
  EXPECT_EQ(ent_table::type_of_name(r, "item"), 54);
  EXPECT_EQ(ent_table::type_of_name(r, "play"), -1);
  EXPECT_EQ(ent_table::type_of_name(r, "minecraft:player"), -1);
  EXPECT_EQ(ent_table::type_of_name(r, ""), -1);
  EXPECT_EQ(ent_table::type_of_name(mc_registry::Registry{}, "player"), -1);
}

TEST(EntLoot, SameNameAnd1201Rules) {
  EntFixture f;
  const mc_registry::Registry& r = f.table().registry;
  struct Case {
    const char* block;
    int32_t same_name;
    int32_t v763;
  };
  const auto item = [&](const char* n) { return mc_registry::reg_item_by_name(r, n); };
  const Case cases[] = {
      {"stone", item("stone"), 22},
      {"grass_block", item("grass_block"), 15},
      {"glass", item("glass"), -1},
      {"bedrock", item("bedrock"), -1},
      {"grass", item("grass"), -1},
      {"tall_grass", item("tall_grass"), -1},
      {"oak_log", 110, 110},
      {"water", -1, -1},
      {"lava", -1, -1},
  };
  for (const Case& c : cases) {
    const int32_t block = mc_registry::reg_block_by_name(r, c.block);
    ASSERT_GE(block, 0) << c.block;
    EXPECT_EQ(ent_table::loot_same_name(r, block), c.same_name) << c.block;
    EXPECT_EQ(sv_ent_v763::loot_v763(r, block), c.v763) << c.block;
  }
  for (int32_t bad : {-1, r.block_count, INT32_MAX}) {
    EXPECT_EQ(ent_table::loot_same_name(r, bad), -1);
    EXPECT_EQ(sv_ent_v763::loot_v763(r, bad), -1);
  }
}

}  // namespace
