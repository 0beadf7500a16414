// Item physics, box movement and block drops.
#include "play/ent_item.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ent_fixture.h"
#include "play/ent_drop.h"
#include "play/ent_move.h"
#include "play/ent_phase.h"
#include "play/ent_track.h"
#include "play/ent_world.h"

namespace {

using ent_fixture::EntFixture;
using ent_table::Entity;

// A world of solid cells listed by hand; every query is recorded.
struct Cells {
  std::set<std::tuple<int32_t, int32_t, int32_t>> solid;
  int32_t floor_top = INT32_MIN;  // cells with y below it are solid too
  std::vector<std::tuple<int32_t, int32_t, int32_t>> asked;

  static bool test(void* ctx, int32_t x, int32_t y, int32_t z) {
    Cells& c = *static_cast<Cells*>(ctx);
    c.asked.emplace_back(x, y, z);
    return y < c.floor_top || c.solid.count({x, y, z}) != 0;
  }
  ent_world::SolidQuery query() { return ent_world::SolidQuery{this, test}; }
};

Entity item_at(double x, double y, double z, int32_t eid = 1) {
  Entity e;
  e.live = 1;
  e.kind = ent_table::kItem;
  e.eid = eid;
  e.x = x;
  e.y = y;
  e.z = z;
  return e;
}

TEST(ItemPhysics, FallsFromAThrowOntoTheFloorAlongTheHandComputedPath) {
  Cells w;
  w.floor_top = 64;
  Entity e = item_at(0.5, 64.0, 0.5);
  e.vy = 0.2;
  e.pickup_delay = 10;
  const double ys[] = {64.16,         64.2768,           64.351264,         64.38423872,
                       64.3765539456, 64.32902286668799, 64.24244240935423, 64.11759356116714};
  for (double y : ys) {
    ent_item::item_tick(e, w.query());
    EXPECT_DOUBLE_EQ(e.y, y);
    EXPECT_FALSE(e.on_ground);
  }
  EXPECT_EQ(e.pickup_delay, 2);
  ent_item::item_tick(e, w.query());
  EXPECT_EQ(e.y, 64.0);  // stopped flush on the floor, exactly
  EXPECT_EQ(e.vy, 0.0);
  EXPECT_TRUE(e.on_ground);
  EXPECT_EQ(e.age, 9);
  EXPECT_EQ(e.x, 0.5);
}

TEST(ItemPhysics, FirstTickInOpenAir) {
  Cells w;
  Entity e = item_at(3.0, 70.0, 3.0);
  e.vy = 0.2;
  e.pickup_delay = 10;
  ent_item::item_tick(e, w.query());
  EXPECT_DOUBLE_EQ(e.y, 70.16);
  EXPECT_DOUBLE_EQ(e.vy, (0.2 - 0.04) * 0.98);
  EXPECT_FALSE(e.on_ground);
  EXPECT_EQ(e.pickup_delay, 9);
}

TEST(ItemPhysics, SlidesWithGroundFrictionAndStopsFlushAgainstAWall) {
  Cells w;
  w.floor_top = 64;
  for (int32_t y = 64; y < 66; ++y) w.solid.insert({1, y, 0});
  Entity e = item_at(0.5, 64.0, 0.5);
  e.on_ground = 1;
  e.vx = 0.3;
  ent_item::item_tick(e, w.query());
  EXPECT_DOUBLE_EQ(e.x, 0.8);
  EXPECT_DOUBLE_EQ(e.vx, 0.3 * 0.6 * 0.98);
  EXPECT_EQ(e.vy, 0.0);  // the floor cancelled gravity
  EXPECT_TRUE(e.on_ground);
  ent_item::item_tick(e, w.query());
  EXPECT_DOUBLE_EQ(e.x, 1.0 - 0.125);  // box face on the wall at x = 1
  EXPECT_EQ(e.vx, 0.0);
}

TEST(ItemPhysics, ARestingItemMovesOnlyEveryFourthTick) {
  Cells w;
  w.floor_top = 64;
  Entity e = item_at(0.5, 64.0, 0.5, 7);
  e.on_ground = 1;
  e.vx = 0.002;  // 4e-6 squared: at rest
  // Ticks with (age + eid) % 4 == 0 move: age 1 (1 + 7 = 8), then age 5.
  const bool moves[] = {false, true, false, false, false, true};
  double vy = 0.0;
  for (bool m : moves) {
    const int32_t age = e.age;
    ent_item::item_tick(e, w.query());
    if (m) {
      EXPECT_EQ(e.vy, 0.0) << age;
      EXPECT_EQ(e.vx, 0.002 * 0.6 * 0.98) << age;
      EXPECT_TRUE(e.on_ground);
      vy = 0.0;
      e.vx = 0.002;
    } else {
      vy -= 0.04;
      EXPECT_DOUBLE_EQ(e.vy, vy) << age;
      EXPECT_EQ(e.vx, 0.002) << age;
    }
    EXPECT_EQ(e.y, 64.0);
  }
}

TEST(ItemPhysics, DespawnsAtAge6000) {
  Cells w;
  w.floor_top = 64;
  Entity e = item_at(0.5, 64.0, 0.5);
  e.on_ground = 1;
  e.age = 5998;
  ent_item::item_tick(e, w.query());
  EXPECT_EQ(e.age, 5999);
  EXPECT_FALSE(e.removed);
  ent_item::item_tick(e, w.query());
  EXPECT_EQ(e.age, 6000);
  EXPECT_TRUE(e.removed);
}

TEST(ItemPhysics, CounterSumsWrapWithoutOverflow) {
  // age + eid beyond INT32_MAX behaves like the 32-bit sum: 2^32 is a
  // multiple of 4, so the wrapped sum keeps the cadence.
  Cells w;
  w.floor_top = 64;
  Entity e = item_at(0.5, 64.0, 0.5, INT32_MAX);
  e.on_ground = 1;
  e.age = 1;  // INT32_MAX + 1 wraps to INT32_MIN, a multiple of 4: moves
  ent_item::item_tick(e, w.query());
  EXPECT_EQ(e.vy, 0.0);
}

TEST(BoxMove, ClipAtTheEdgesOfTheCellEpsilon) {
  Cells w;
  w.solid.insert({0, 64, 0});
  struct Case {
    double max_y;
    double d;
    double want;
  };
  const Case cases[] = {
      {64.0, 0.5, 0.0},                          // touching the block: no move up
      {63.99999995, 0.5, 64.0 - 63.99999995},    // within the epsilon: 64 is the next cell
      {63.5, 0.25, 0.25},                        // stops short of the block anyway
      {63.5, 0.75, 0.5},
      {63.5, -3.0, -3.0},                        // nothing below
  };
  for (const Case& c : cases) {
    ent_move::Aabb box = ent_move::aabb_at(0.5, c.max_y - 0.25, 0.5, 0.25, 0.25);
    box.max[1] = c.max_y;
    EXPECT_DOUBLE_EQ(ent_move::clip_axis(w.query(), box, 1, c.d), c.want) << c.max_y << " " << c.d;
  }
}

TEST(BoxMove, ScansNearestCellFirstAndArrangesAxes) {
  // Moving +x by 3 over a 2x2 footprint (y 0..1, z 0..1): the first layer
  // is x = 1, scanned y then z; the solid cell at x = 2 stops the box.
  Cells w;
  w.solid.insert({2, 1, 1});
  ent_move::Aabb box;
  box.min[0] = 0.0; box.min[1] = 0.5; box.min[2] = 0.5;
  box.max[0] = 1.0; box.max[1] = 1.5; box.max[2] = 1.5;
  EXPECT_EQ(ent_move::clip_axis(w.query(), box, 0, 3.0), 1.0);
  const std::vector<std::tuple<int32_t, int32_t, int32_t>> want = {
      {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}, {2, 0, 0}, {2, 0, 1}, {2, 1, 0}, {2, 1, 1}};
  EXPECT_EQ(w.asked, want);
  // Along z the cells are (a = x, b = y, c = z).
  w.asked.clear();
  w.solid = {{0, 1, 3}};
  EXPECT_EQ(ent_move::clip_axis(w.query(), box, 2, 2.0), 1.5);
  ASSERT_FALSE(w.asked.empty());
  EXPECT_EQ(w.asked.front(), std::make_tuple(0, 0, 2));
}

TEST(BoxMove, EqualHorizontalSpeedsClipXBeforeZ) {
  // A pillar at (1, 0, 1): moving diagonally by (0.8, 0.8), x goes first
  // and is free (the box stays in z 0..0.25), then z is stopped by the
  // pillar the box now overlaps in x.
  Cells w;
  w.solid.insert({1, 0, 1});
  ent_move::Aabb box = ent_move::aabb_at(0.5, 0.25, 0.5, 0.25, 0.25);
  double d[3];
  const bool ground = ent_move::move_box(w.query(), box, d, 0.8, 0.0, 0.8);
  EXPECT_FALSE(ground);
  EXPECT_DOUBLE_EQ(d[0], 0.8);
  EXPECT_DOUBLE_EQ(d[2], 1.0 - 0.625);
  // A faster z goes first and is free; x is then stopped.
  box = ent_move::aabb_at(0.5, 0.25, 0.5, 0.25, 0.25);
  ent_move::move_box(w.query(), box, d, 0.8, 0.0, 0.81);
  EXPECT_DOUBLE_EQ(d[2], 0.81);
  EXPECT_DOUBLE_EQ(d[0], 1.0 - 0.625);
}

TEST(ItemSpawn, TakesTheLowestFreeRecordAndFourDraws) {
  EntFixture f;
  ent_table::Table& t = f.table();
  ent_table::table_alloc(t);
  ent_table::Entity* hole = ent_table::table_alloc(t);
  ent_table::table_alloc(t);
  ent_table::table_release(t, *hole);
  ent_table::Table copy = t;
  const uint64_t hi = ent_table::rng_next(copy), lo = ent_table::rng_next(copy);
  const double u1 = ent_table::rng_unit(copy), u2 = ent_table::rng_unit(copy);
  Entity* e = ent_item::item_spawn(t, 42, 22, 3, 1.5, 65.0, -2.5);
  ASSERT_EQ(e, &t.records[1]);
  EXPECT_EQ(t.live_count, 3u);
  EXPECT_EQ(e->kind, ent_table::kItem);
  EXPECT_EQ(e->type_id, 54);
  EXPECT_EQ(e->uuid_hi, hi);
  EXPECT_EQ(e->uuid_lo, lo);
  EXPECT_EQ(e->vx, u1 * 0.2 - 0.1);
  EXPECT_EQ(e->vy, 0.2);
  EXPECT_EQ(e->vz, u2 * 0.2 - 0.1);
  EXPECT_EQ(t.rng, copy.rng);
  EXPECT_EQ(e->pickup_delay, 10);
  EXPECT_EQ(e->count, 3);
  EXPECT_EQ(e->sent_y, 65.0);
  EXPECT_EQ(e->owner, -1);
}

TEST(BlockDrop, TheBreakersOwnGameModeAndTheLootRuleDecide) {
  struct Case {
    const char* block;
    int32_t config_mode;
    int32_t breaker_mode;
    int32_t item;  // 0: nothing spawned
  };
  const Case cases[] = {
      {"stone", 0, 0, 22},         // cobblestone
      {"stone", 1, 0, 22},         // creative server, survival player: drops
      {"stone", 0, 1, 0},          // creative player on a survival server: none
      {"grass_block", 0, 0, 15},   // dirt
      {"glass", 0, 0, 0},
      {"oak_log", 0, 2, 110},
      {"water", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EntFixture f;
    f.server().config.game_mode = c.config_mode;
    sv_state::Session& p = f.player(0, "Alice", 0.5, 0.5);
    p.game_mode = c.breaker_mode;
    const mc_registry::Registry& r = f.table().registry;
    const int32_t state = mc_registry::reg_block_default_state(r, mc_registry::reg_block_by_name(r, c.block));
    f.server().next_entity_id = 5;
    Entity* e = ent_drop::drop_block(f.server(), p, 3, 70, -4, state);
    if (c.item == 0) {
      EXPECT_EQ(e, nullptr) << c.block;
      EXPECT_EQ(f.table().live_count, 0u);
      EXPECT_EQ(f.server().next_entity_id, 5) << c.block;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.block;
    EXPECT_EQ(e->item, c.item) << c.block;
    EXPECT_EQ(e->count, 1);
    EXPECT_EQ(e->eid, 5);
    EXPECT_EQ(f.server().next_entity_id, 6);
  }
}

TEST(BlockDrop, LandsAtTheJitteredCentreAndAFullTableStillTakesAnId) {
  EntFixture f;
  sv_state::Session& p = f.player(0, "Alice", 0.5, 0.5);
  ent_table::Table copy = f.table();
  const double jx = (ent_table::rng_unit(copy) * 2 - 1) * 0.25;
  const double jy = (ent_table::rng_unit(copy) * 2 - 1) * 0.25;
  const double jz = (ent_table::rng_unit(copy) * 2 - 1) * 0.25;
  Entity* e = ent_drop::drop_block(f.server(), p, -3, 63, 7, ent_fixture::kStone);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->x, -2.5 + jx);
  EXPECT_EQ(e->y, (63.5 + jy) - 0.125);
  EXPECT_EQ(e->z, 7.5 + jz);
  EXPECT_EQ(e->sent_x, e->x);

  while (ent_table::table_alloc(f.table()) != nullptr) {
  }
  const int32_t id = f.server().next_entity_id;
  EXPECT_EQ(ent_drop::drop_block(f.server(), p, 0, 63, 0, ent_fixture::kStone), nullptr);
  EXPECT_EQ(f.server().next_entity_id, id + 1);
  f.server().next_entity_id = INT32_MAX;
  ent_drop::drop_block(f.server(), p, 0, 63, 0, ent_fixture::kStone);
  EXPECT_EQ(f.server().next_entity_id, INT32_MIN);
}

// An item resting on the stone floor, with the cells under it read many
// times already (the block query keeps their columns), falls on its first
// moving tick after its support is dug, and its watcher is told on that
// same tick; while one cell under its box still holds, it stays. Rows lie
// across a chunk border on x and on z, so the cells under one item belong to
// two columns.
TEST(ItemPhysics, FallsOnTheMovingTickAfterItsSupportIsDug) {
  struct Case {
    double x, z;
    std::vector<std::pair<int32_t, int32_t>> dug;  // (x, z) of cells dug at y = 63
    bool falls;
  };
  const Case cases[] = {
      {0.5, 0.5, {{0, 0}}, true},
      {16.0, 0.5, {{15, 0}}, false},
      {16.0, 0.5, {{16, 0}}, false},
      {16.0, 0.5, {{15, 0}, {16, 0}}, true},
      {0.5, 16.0, {{0, 16}}, false},
      {0.5, 16.0, {{0, 15}, {0, 16}}, true},
      {0.5, 0.5, {{1, 0}, {0, 1}, {0, 0}}, true},
  };
  constexpr int32_t kEid = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "item at " << c.x << ", " << c.z << ", " << c.dug.size() << " dug");
    EntFixture f;
    f.player(0, "Ann", c.x + 5.0, c.z + 5.0);
    Entity* e = ent_item::item_spawn(f.table(), kEid, 22, 1, c.x, 64.0, c.z);
    ASSERT_NE(e, nullptr);
    e->vx = e->vy = e->vz = 0.0;
    e->on_ground = 1;
    for (int i = 0; i < 9; ++i) ent_phase::entities_phase(f.server());
    ASSERT_EQ(e->y, 64.0);
    ASSERT_TRUE(e->on_ground);
    ASSERT_EQ(f.sent_of(0, "spawn_entity").size(), 1u);
    for (const auto& [x, z] : c.dug) sv_edits::edits_set(f.server().edits, x, 63, z, 0);
    bool fell = false;
    for (int tick = 0; tick < 8 && !fell; ++tick) {
      const bool moving = (e->age + kEid) % ent_item::kRestCadence == 0;
      const double vy = e->vy - ent_item::kGravity;
      ent_phase::entities_phase(f.server());
      const std::vector<std::string> moves = f.sent_of(0, "rel_entity_move");
      fell = e->y != 64.0;
      if (!c.falls || !moving) {
        ASSERT_FALSE(fell) << "tick " << tick;
        ASSERT_TRUE(moves.empty()) << "tick " << tick;
        continue;
      }
      ASSERT_TRUE(fell) << "tick " << tick;
      EXPECT_EQ(e->y, 64.0 + vy);
      EXPECT_FALSE(e->on_ground);
      ASSERT_EQ(moves.size(), 1u);
      const int64_t dy = ent_track::enc_pos(64.0 + vy) - ent_track::enc_pos(64.0);
      EXPECT_EQ(moves[0].rfind("entityId=50\ndX=0\ndY=" + std::to_string(dy) + "\ndZ=0\n", 0), 0u) << moves[0];
    }
    EXPECT_EQ(fell, c.falls);
  }
}

TEST(SolidTest, EditsWorldAndRegistryFlags) {
  EntFixture f;
  sv_core::Server& s = f.server();
  const mc_registry::Registry& r = f.table().registry;
  auto state_of = [&](const char* name) {
    return mc_registry::reg_block_default_state(r, mc_registry::reg_block_by_name(r, name));
  };
  struct Case {
    int32_t y;
    int32_t edit;  // -1: no edit at the cell
    bool solid;
  };
  const Case cases[] = {
      {63, -1, true},  // the world's stone
      {64, -1, false},
      {-65, -1, true},  // below the world
      {320, -1, true},  // above it
      {63, 0, false},   // dug out
      {64, state_of("glass"), true},
      {64, state_of("water"), false},
      {64, state_of("grass"), false},
      {64, state_of("tall_grass"), false},
      {64, state_of("oak_log"), true},
  };
  for (const Case& c : cases) {
    if (c.edit >= 0) sv_edits::edits_set(s.edits, 5, c.y, 5, c.edit);
    EXPECT_EQ(ent_world::solid_cb(s, 5, c.y, 5), c.solid) << c.y << " " << c.edit;
  }
}

}  // namespace
