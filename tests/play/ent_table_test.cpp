// The entity table: construction, record scans, generator, loot rules.
#include "play/ent_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ent_fixture.h"
#include "play/ent_drop.h"
#include "play/ent_item.h"
#include "play/ent_phase.h"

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

// The scans walk bit sets of the live and the player records: after every
// step of a long run of takes and releases, at both ends of each 64-record
// word, a walk visits exactly the records whose flags say so, in index order.
TEST(EntTable, WalksVisitExactlyTheLiveAndPlayerRecordsInOrder) {
  EntFixture f;
  ent_table::Table& t = f.table();
  const auto expect_walks = [&t](int step) {
    std::vector<int32_t> live, players, walked, walked_players;
    for (int32_t r = 0; r < ent_table::kEntities; ++r) {
      if (t.records[r].live) live.push_back(r);
      if (t.records[r].live && t.records[r].kind == ent_table::kPlayer) players.push_back(r);
    }
    for (int32_t r = ent_table::table_next_live(t, 0); r < ent_table::kEntities; r = ent_table::table_next_live(t, r + 1)) {
      walked.push_back(r);
    }
    for (int32_t r = ent_table::table_next_player(t, 0); r < ent_table::kEntities; r = ent_table::table_next_player(t, r + 1)) {
      walked_players.push_back(r);
    }
    ASSERT_EQ(walked, live) << "step " << step;
    ASSERT_EQ(walked_players, players) << "step " << step;
  };
  expect_walks(-1);
  EXPECT_EQ(ent_table::table_next_live(t, -5), ent_table::kEntities);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int step = 0; step < 6000; ++step) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const int32_t r = static_cast<int32_t>(x % ent_table::kEntities);
    const bool edge = (r & 63) == 0 || (r & 63) == 63;
    if (t.records[r].live && (x >> 40) % 3 != 0) {
      ent_table::table_release(t, t.records[r]);
    } else if ((x >> 32) % 4 == 0) {
      ent_table::table_alloc_player(t);
    } else if (edge || (x >> 36) % 2 == 0) {
      ent_table::table_alloc(t);
    } else {
      ent_item::item_spawn(t, step, 22, 1, 0.5, 70.0, 0.5);
    }
    if (edge || step % 97 == 0) expect_walks(step);
  }
  expect_walks(6000);
  EXPECT_EQ(ent_table::table_next_live(t, ent_table::kEntities - 1) < ent_table::kEntities,
            t.records[ent_table::kEntities - 1].live != 0);
  // A record's copy released by hand is not the table's: the bits stay.
  const int32_t first = ent_table::table_next_live(t, 0);
  ASSERT_LT(first, ent_table::kEntities);
  ent_table::Entity copy = t.records[first];
  ent_table::table_release(t, copy);
  EXPECT_EQ(ent_table::table_next_live(t, 0), first);
  ent_table::table_free(t);
  EXPECT_EQ(ent_table::table_next_live(t, 0), ent_table::kEntities);
  EXPECT_EQ(ent_table::table_next_player(t, 0), ent_table::kEntities);
}

// Items fill at most 2048 - max-players records; a drop into a full share
// gives up the oldest item (its viewers get its destroy) and every player
// still gets his entity.
TEST(EntTable, ItemsLeaveMaxPlayersFreeAndAFullShareGivesUpItsOldest) {
  struct Case {
    int32_t max_players;
    int32_t oldest;  // record index of the oldest item; another of its age lies further on
  };
  const Case cases[] = {{1, 0}, {20, 700}, {32, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("max-players " + std::to_string(c.max_players));
    EntFixture f;
    ent_table::Table& t = f.table();
    const mc_registry::Registry reg = t.registry;
    ent_table::table_free(t);
    ASSERT_TRUE(ent_table::table_new(t, reg, c.max_players));
    sv_ent_v763::ops_v763(t.sinks);
    t.loot = sv_ent_v763::loot_v763;
    const uint64_t share = static_cast<uint64_t>(ent_table::kEntities - c.max_players);
    EXPECT_EQ(t.item_cap, share);
    for (uint64_t i = 0; i < share; ++i) {
      ent_table::Entity* e = ent_item::item_spawn(t, 1000 + static_cast<int32_t>(i), 22, 1, 0.5, 70.0, 0.5);
      ASSERT_NE(e, nullptr) << i;
      e->age = static_cast<int32_t>(i % 50);
    }
    EXPECT_EQ(ent_item::item_spawn(t, 5000, 22, 1, 0.5, 70.0, 0.5), nullptr) << "the share is full";
    EXPECT_EQ(t.item_count, share);
    t.records[c.oldest].age = 100;
    t.records[share - 1].age = 100;
    t.records[c.oldest].viewers = 1u;  // the player in slot 0 was sent it
    const int32_t oldest_eid = t.records[c.oldest].eid;

    // Every admitted player gets his entity.
    for (int32_t i = 0; i < c.max_players; ++i) f.player(i, "P" + std::to_string(i), 500.0 + i, 500.0);
    ent_phase::sync_players(f.server());
    for (int32_t i = 0; i < c.max_players; ++i) EXPECT_NE(ent_phase::player_entity(t, i), nullptr) << i;
    EXPECT_EQ(t.live_count, static_cast<uint64_t>(ent_table::kEntities));
    f.sent(0);

    // A block broken now still drops, in the oldest item's place.
    sv_state::Session& digger = f.session(0);
    ent_table::Entity* drop = ent_drop::drop_block(f.server(), digger, 3, 63, 3, ent_fixture::kStone);
    ASSERT_EQ(drop, &t.records[c.oldest]);
    EXPECT_EQ(drop->item, 22);
    EXPECT_EQ(drop->age, 0);
    EXPECT_EQ(t.item_count, share);
    EXPECT_EQ(t.records[share - 1].age, 100) << "the later item of the same age stays";
    const std::vector<std::string> destroyed = f.sent_of(0, "entity_destroy");
    EXPECT_EQ(destroyed, std::vector<std::string>{"entityIds=#1\nentityIds[0]=" + std::to_string(oldest_eid) + "\n"});
  }
}

// The table's bit per state against the registry's own answer (the block
// whose range holds the state, and its flags), for every 1.20.1 state and
// past both ends; a table built without a registry says no, and one whose
// bits are gone asks the registry.
TEST(EntTable, SolidStateBitsAgreeWithTheRegistry) {
  EntFixture f;
  ent_table::Table& t = f.table();
  const mc_registry::Registry& r = t.registry;
  ASSERT_EQ(t.solid_states, r.state_count);
  const auto registry_says = [&r](int32_t state) {
    const int32_t block = mc_registry::reg_block_of_state(r, state);
    return block >= 0 && (mc_registry::reg_block_flags(r, block) & mc_registry::kFlagSolid) != 0;
  };
  int32_t solid = 0;
  for (int32_t s = -2; s < r.state_count + 70; ++s) {
    ASSERT_EQ(ent_table::state_solid(t, s), registry_says(s)) << s;
    solid += ent_table::state_solid(t, s) ? 1 : 0;
  }
  EXPECT_GT(solid, 1000);
  EXPECT_LT(solid, r.state_count);
  EXPECT_FALSE(ent_table::state_solid(t, INT32_MAX));
  EXPECT_FALSE(ent_table::state_solid(t, INT32_MIN));
  const int32_t stone = mc_registry::reg_block_default_state(r, mc_registry::reg_block_by_name(r, "stone"));
  std::free(t.solid);
  t.solid = nullptr;
  EXPECT_TRUE(ent_table::state_solid(t, stone));
  EXPECT_FALSE(ent_table::state_solid(t, 0));
  EXPECT_FALSE(ent_table::state_solid(ent_table::Table{}, stone));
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
