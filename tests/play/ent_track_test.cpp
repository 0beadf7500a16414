// Entity tracking and the entities phase, watched through the packets each
// client receives (decoded by the clientbound schema).
#include "play/ent_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ent_fixture.h"
#include "play/ent_inv.h"
#include "play/ent_drop.h"
#include "play/ent_item.h"
#include "play/ent_phase.h"
#include "play/item_tag.h"
#include "play/sv_dig.h"
#include "play/sv_edits.h"
#include "play/sv_play.h"
#include "world/sv_flat.h"
#include "world/sv_world.h"

namespace {

using ent_fixture::EntFixture;
using ent_table::Entity;

std::vector<std::string> names(const std::vector<play_fixture::Sent>& sent) {
  std::vector<std::string> out;
  for (const auto& s : sent) out.push_back(s.name);
  return out;
}

using Names = std::vector<std::string>;

TEST(TrackRange, SquareEdgesByKindAndViewDistance) {
  EntFixture f;
  struct Case {
    int32_t view;
    int32_t kind;
    double dx;
    double dz;
    bool in;
  };
  const Case cases[] = {
      {10, ent_table::kPlayer, 144.0, 0.0, true},   {10, ent_table::kPlayer, 144.01, 0.0, false},
      {10, ent_table::kPlayer, -144.0, 144.0, true}, {10, ent_table::kItem, 96.0, 0.0, true},
      {10, ent_table::kItem, 0.0, 96.5, false},     {2, ent_table::kPlayer, 16.0, 0.0, true},
      {2, ent_table::kPlayer, 16.5, 0.0, false},    {2, ent_table::kItem, 0.0, -16.0, true},
      {32, ent_table::kPlayer, 496.0, 0.0, true},   {32, ent_table::kItem, 96.0, 0.0, true},
      {32, ent_table::kItem, 97.0, 0.0, false},
      {10, ent_table::kPlayer, std::nan(""), 0.0, false},
  };
  for (const Case& c : cases) {
    sv_state::Session& p = f.player(0, "Bob", 0.5, 0.5, c.view);
    Entity e;
    e.kind = c.kind;
    e.x = 0.5 + c.dx;
    e.z = 0.5 + c.dz;
    EXPECT_EQ(ent_track::in_range(f.server(), p, e), c.in) << c.view << " " << c.kind << " " << c.dx;
  }
}

TEST(TrackPlayers, EnterAndLeaveAtTheEdgeWithTabEntries) {
  EntFixture f;
  f.player(0, "Bob", 0.5, 0.5);
  sv_state::Session& alice = f.player(1, "Alice", 144.5, 0.5);
  ent_phase::entities_phase(f.server());
  EXPECT_EQ(names(f.sent(0)), (Names{"player_info", "named_entity_spawn"}));
  // Alice is sent Bob, but never herself.
  const std::vector<play_fixture::Sent> to_alice = f.sent(1);
  ASSERT_EQ(names(to_alice), (Names{"player_info", "named_entity_spawn"}));
  EXPECT_NE(to_alice[0].vals.find("\"Bob\""), std::string::npos);
  EXPECT_NE(to_alice[1].vals.find("entityId=100\n"), std::string::npos);

  alice.x = 144.51;
  ent_phase::entities_phase(f.server());
  const std::vector<play_fixture::Sent> to_bob = f.sent(0);
  ASSERT_EQ(names(to_bob), (Names{"entity_destroy", "player_remove"}));
  EXPECT_EQ(to_bob[0].vals, "entityIds=#1\nentityIds[0]=101\n");
  EXPECT_EQ(to_bob[1].vals, "players=#1\nplayers[0]=uuid:00000000000010010000000000002001\n");
  // The square is the same both ways: Alice loses Bob too.
  EXPECT_EQ(names(f.sent(1)), (Names{"entity_destroy", "player_remove"}));

  alice.x = 144.5;
  ent_phase::entities_phase(f.server());
  EXPECT_EQ(names(f.sent(0)), (Names{"player_info", "named_entity_spawn"}));
  EXPECT_EQ(names(f.sent(1)), (Names{"player_info", "named_entity_spawn"}));
}

TEST(TrackPlayers, LeavingDestroysOnViewersAndReleasesTheRecord) {
  EntFixture f;
  f.player(0, "Bob", 0.5, 0.5);
  sv_state::Session& alice = f.player(1, "Alice", 3.5, 0.5);
  ent_phase::entities_phase(f.server());
  f.sent(0);
  EXPECT_EQ(f.table().live_count, 2u);
  alice.closing = 1;
  ent_phase::entities_phase(f.server());
  EXPECT_EQ(names(f.sent(0)), (Names{"entity_destroy", "player_remove"}));
  EXPECT_EQ(f.table().live_count, 1u);
  // The closing session lost its bit on Bob's entity without packets.
  EXPECT_EQ(f.table().records[0].viewers, 0u);
}

// A double as the values text renders it: its raw bits in hex.
std::string bits(double v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  char buf[19];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(b));
  return buf;
}

TEST(TrackMotion, RelativeMovesTeleportsAndTurnsOnEveryAxis) {
  EntFixture f;
  f.player(0, "Bob", 0.5, 0.5);
  sv_state::Session& alice = f.player(1, "Alice", 0.5, 0.5);
  alice.entity_id = 7;  // motion every other tick: on odd ages
  ent_phase::entities_phase(f.server());  // age 1: spawn, then due, nothing moved
  f.sent(0);
  // Each move is made on a tick that is not due and sent on the next one.
  // A teleport's values are Alice's whole position as it is then.
  struct Step {
    double dx, dy, dz;
    float yaw;
    Names packets;
    std::string first;  // expected start of the first packet's values; empty for a teleport
  };
  const Step steps[] = {
      {7.99, 0.0, 0.0, 0.0f, {}, ""},  // age 2: not due
      {0.0, 0.0, 0.0, 0.0f, {"rel_entity_move"}, "entityId=7\ndX=32727\ndY=0\ndZ=0\n"},  // age 3
      {8.0, 0.0, 0.0, 0.0f, {}, ""},
      {0.0, 0.0, 0.0, 0.0f, {"entity_teleport"}, ""},  // x 16.49
      {0.0, 7.99, 0.0, 0.0f, {}, ""},
      {0.0, 0.0, 0.0, 0.0f, {"rel_entity_move"}, "entityId=7\ndX=0\ndY=32727\ndZ=0\n"},
      {0.0, -8.0, 0.0, 0.0f, {}, ""},  // a fall of 8 blocks
      {0.0, 0.0, 0.0, 0.0f, {"entity_teleport"}, ""},  // y 63.99
      {0.0, 0.0, -7.99, 0.0f, {}, ""},
      {0.0, 0.0, 0.0, 0.0f, {"rel_entity_move"}, "entityId=7\ndX=0\ndY=0\ndZ=-32727\n"},
      {0.0, 0.0, 8.0, 0.0f, {}, ""},
      {0.0, 0.0, 0.0, 0.0f, {"entity_teleport"}, ""},  // z 0.51
      {0.0, 0.0, 0.0, 90.0f, {}, ""},
      {0.0, 0.0, 0.0, 0.0f, {"entity_move_look", "entity_head_rotation"},
       "entityId=7\ndX=0\ndY=0\ndZ=0\nyaw=64\npitch=0\n"},
      {0.0001, 0.0, 0.0, 0.0f, {}, ""},
      {0.0, 0.0, 0.0, 0.0f, {}, ""},  // due, but 0.0001 does not change the fixed-point value
  };
  for (const Step& s : steps) {
    alice.x += s.dx;
    alice.y += s.dy;
    alice.z += s.dz;
    if (s.yaw != 0.0f) alice.yaw = s.yaw;
    ent_phase::entities_phase(f.server());
    const std::vector<play_fixture::Sent> sent = f.sent(0);
    ASSERT_EQ(names(sent), s.packets) << s.dx << " " << s.dy << " " << s.dz;
    if (sent.empty()) continue;
    const std::string first =
        s.packets[0] != "entity_teleport"
            ? s.first
            : "entityId=7\nx=" + bits(alice.x) + "\ny=" + bits(alice.y) + "\nz=" + bits(alice.z) + "\n";
    EXPECT_EQ(sent[0].vals.rfind(first, 0), 0u) << sent[0].vals;
  }
  const Entity& e = f.table().records[1];
  EXPECT_DOUBLE_EQ(e.sent_x, 16.49);
  EXPECT_DOUBLE_EQ(e.sent_y, 63.99);
  EXPECT_EQ(e.sent_z, alice.z);
}

TEST(TrackMotion, AnItemThatLandsIsSyncedAtOnceAndAPlayerOnGroundAloneIsNot) {
  EntFixture f;
  sv_state::Session& bob = f.player(0, "Bob", 0.5, 0.5);
  sv_state::Session& alice = f.player(1, "Alice", 0.5, 0.5);
  alice.entity_id = 8;
  Entity* item = ent_item::item_spawn(f.table(), 3, 1, 1, 4.5, 64.5, 4.5);
  item->vx = item->vz = 0.0;
  ent_phase::entities_phase(f.server());  // item age 1, (1 + 3) % 20 != 0
  EXPECT_EQ(names(f.sent(0)), (Names{"spawn_entity", "entity_metadata", "player_info",
                                     "named_entity_spawn"}));
  // The item rises and falls onto the floor on its 12th tick; only the
  // landing is sent (not due before age 17).
  std::vector<Names> seen;
  for (int i = 0; i < 11; ++i) {
    alice.on_ground = static_cast<uint8_t>(i % 2);  // a player's ground flag alone sends nothing
    ent_phase::entities_phase(f.server());
    seen.push_back(names(f.sent(0)));
  }
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(seen[i].empty()) << i;
  ASSERT_EQ(seen[10], (Names{"rel_entity_move"}));
  EXPECT_TRUE(item->on_ground);
  EXPECT_EQ(item->sent_y, 64.0);
  (void)bob;
}

TEST(TrackSlots, AReusedSlotShowsTheNewPlayerAndIsShownEverything) {
  EntFixture f;
  f.server().join_sender = [](sv_core::Server&, sv_state::Session&) { return true; };
  f.server().config.view_distance = 10;
  sv_state::Session& bob = f.player(0, "Bob", 8.5, 8.5);
  sv_state::Session& alice = f.player(1, "Alice", 8.5, 8.5);
  alice.entity_id = 50;
  ent_phase::entities_phase(f.server());
  f.sent(0);
  f.sent(1);
  // Alice leaves and Carol takes slot 1 before the next phase.
  f.hang_up(1);
  mc_codec::wire_close(alice.wire);
  sv_state::session_reset(alice);
  sv_state::Session& carol = f.open(1, "Carol");
  carol.uuid_hi = 0xCCCC;
  carol.uuid_lo = 0xDDDD;
  ASSERT_TRUE(sv_play::play_join(f.server(), carol, 0));
  f.sent(1);
  ent_phase::entities_phase(f.server());

  // Bob: Alice's destroy and removal, then Carol's entry and spawn (her own
  // id and UUID).
  const std::vector<play_fixture::Sent> to_bob = f.sent(0);
  ASSERT_EQ(names(to_bob), (Names{"entity_destroy", "player_remove", "player_info",
                                  "named_entity_spawn"}));
  EXPECT_EQ(to_bob[0].vals, "entityIds=#1\nentityIds[0]=50\n");
  EXPECT_NE(to_bob[1].vals.find("uuid:00000000000010010000000000002001"), std::string::npos);
  EXPECT_NE(to_bob[2].vals.find("\"Carol\""), std::string::npos);
  EXPECT_NE(to_bob[2].vals.find("uuid:000000000000cccc000000000000dddd"), std::string::npos);
  EXPECT_NE(to_bob[3].vals.find("entityId=" + std::to_string(carol.entity_id) + "\n"),
            std::string::npos);
  // Carol is shown Bob, whom the slot's previous player had already seen.
  EXPECT_EQ(names(f.sent(1)), (Names{"player_info", "named_entity_spawn"}));
  EXPECT_EQ(f.table().live_count, 2u);
  (void)bob;
}

TEST(TrackSlots, ASameNameReconnectKeepsTheTabEntryWhateverTheOrder) {
  // Alice is kicked and logs in again under her name (so with her UUID)
  // before the next entities phase. Her new record lands below the old one
  // when a lower record was freed (hole), above it otherwise; her new slot
  // is below or above the old one.
  struct Case {
    int old_slot, new_slot;
    bool hole;
  };
  const Case cases[] = {{1, 2, false}, {1, 2, true}, {2, 1, false}, {2, 1, true}};
  for (const Case& c : cases) {
    EntFixture f;
    f.player(0, "Bob", 0.5, 0.5);
    ent_phase::entities_phase(f.server());  // Bob: record 0
    Entity* item = ent_item::item_spawn(f.table(), 7, 1, 1, 40.5, 64.0, 40.5);  // record 1
    sv_state::Session& old = f.player(c.old_slot, "Alice", 3.5, 0.5);
    old.entity_id = 50;
    ent_phase::entities_phase(f.server());  // Alice: record 2
    if (c.hole) ent_table::table_release(f.table(), *item);
    f.sent(0);

    old.closing = 1;
    sv_state::Session& again = f.player(c.new_slot, "Alice", 3.5, 0.5);
    again.entity_id = 51;
    again.uuid_hi = old.uuid_hi;
    again.uuid_lo = old.uuid_lo;
    ent_phase::entities_phase(f.server());

    const std::vector<play_fixture::Sent> to_bob = f.sent(0);
    ASSERT_EQ(names(to_bob), (Names{"entity_destroy", "player_remove", "player_info", "named_entity_spawn"}))
        << c.old_slot << " " << c.new_slot << " " << c.hole;
    EXPECT_EQ(to_bob[0].vals, "entityIds=#1\nentityIds[0]=50\n");
    const std::string uuid = "uuid:" + std::string(12, '0') + (c.old_slot == 1 ? "1001" : "1002") +
                             std::string(12, '0') + (c.old_slot == 1 ? "2001" : "2002");
    EXPECT_EQ(to_bob[1].vals, "players=#1\nplayers[0]=" + uuid + "\n");
    EXPECT_NE(to_bob[2].vals.find("data[0].uuid=" + uuid + "\n"), std::string::npos) << to_bob[2].vals;
    EXPECT_NE(to_bob[3].vals.find("entityId=51\n"), std::string::npos);
    // The tables agree: one Alice record, seen by Bob.
    const Entity* seen = nullptr;
    for (int32_t r = 0; r < ent_table::kEntities; ++r) {
      const Entity& e = f.table().records[r];
      if (e.live && e.kind == ent_table::kPlayer && e.eid != 100) seen = &e;
    }
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->eid, 51);
    EXPECT_EQ(seen - f.table().records, c.hole ? 1 : 3);
    EXPECT_EQ(seen->viewers, ent_track::bit_of(0));
  }
}

TEST(Pickup, LowerSlotFirstAndTheRestToTheNext) {
  struct Case {
    int32_t room_first;  // items the first player can still take
    int32_t first_takes;
    int32_t second_takes;
  };
  const Case cases[] = {{576, 64, 0}, {10, 10, 54}};
  for (const Case& c : cases) {
    EntFixture f;
    sv_state::Session& a = f.player(0, "Ann", 0.5, 0.5);
    sv_state::Session& b = f.player(1, "Ben", 0.5, 0.5);
    if (c.room_first < 576) {
      for (int i = 0; i < 9; ++i) {
        a.inv.items[sv_inventory::hotbar_slot(i)] = 2;
        a.inv.counts[sv_inventory::hotbar_slot(i)] = 64;
      }
      a.inv.items[sv_inventory::hotbar_slot(4)] = 22;
      a.inv.counts[sv_inventory::hotbar_slot(4)] = 64 - c.room_first;
    }
    Entity* it = ent_item::item_spawn(f.table(), 77, 22, 64, 0.5, 64.0, 0.5);
    it->viewers = 0;
    it->pickup_delay = 0;
    ent_phase::try_pickup(f.server(), *it);
    const int32_t took_a = c.room_first < 576 ? a.inv.counts[sv_inventory::hotbar_slot(4)] - (64 - c.room_first) : a.inv.counts[sv_inventory::hotbar_slot(0)];
    EXPECT_EQ(took_a, c.first_takes);
    EXPECT_EQ(b.inv.counts[sv_inventory::hotbar_slot(0)], c.second_takes);
    EXPECT_TRUE(it->removed);
    // Each collector is told although it never received the item's spawn;
    // the other player, who never saw it either, is not.
    std::vector<std::string> to_a = f.sent_of(0, "collect");
    std::vector<std::string> to_b = f.sent_of(1, "collect");
    ASSERT_EQ(to_a.size(), 1u);
    EXPECT_EQ(to_a[0], "collectedEntityId=77\ncollectorEntityId=100\npickupItemCount=" +
                           std::to_string(c.first_takes) + "\n");
    ASSERT_EQ(to_b.size(), c.second_takes > 0 ? 1u : 0u);
    if (c.second_takes > 0) {
      EXPECT_EQ(to_b[0], "collectedEntityId=77\ncollectorEntityId=101\npickupItemCount=54\n");
    }
  }
}

TEST(Pickup, ReachBoxDelayAndSpectators) {
  struct Case {
    double dx, dy, dz;
    int32_t delay;  // before the phase's physics tick
    int32_t mode;
    bool taken;
  };
  const Case cases[] = {
      {1.42, 0.0, 1.42, 0, 0, true},   {1.425, 0.0, 0.0, 0, 0, false},
      {0.0, 0.0, -1.425, 0, 0, false}, {ent_phase::kPickupReach, 0.0, 0.0, 0, 0, false},
      {0.0, 0.0, 0.0, 1, 0, true},
      {0.0, 0.0, 0.0, 2, 0, false},    {0.0, 0.0, 0.0, 0, 3, false},
      {0.0, 0.0, 0.0, 0, 1, true},
  };
  for (const Case& c : cases) {
    EntFixture f;
    sv_state::Session& p = f.player(0, "Ann", 0.0, 0.0);
    p.game_mode = c.mode;
    Entity* it = ent_item::item_spawn(f.table(), 9, 1, 1, c.dx, 64.0 + c.dy, c.dz);
    it->vx = it->vy = it->vz = 0.0;
    it->on_ground = 1;
    it->pickup_delay = c.delay;
    ent_phase::entities_phase(f.server());
    EXPECT_EQ(p.inv.counts[sv_inventory::hotbar_slot(0)] == 1, c.taken) << c.dx << " " << c.delay << " " << c.mode;
    EXPECT_EQ(f.table().live_count, c.taken ? 1u : 2u);
  }
  // Heights tested on the box alone: up to just below 2.3 above the feet,
  // and down to a bottom less than 0.75 below them.
  struct Height {
    double dy;
    bool in;
  };
  const Height heights[] = {{2.3, false}, {2.2999, true}, {-0.75, false}, {-0.7499, true}};
  sv_state::Session s;
  for (const Height& h : heights) {
    Entity e;
    e.y = h.dy;
    EXPECT_EQ(ent_phase::overlaps(s, e), h.in) << h.dy;
  }
}

TEST(Hotbar, MergeThenFillWithStackSizes) {
  EntFixture f;
  sv_state::Session& p = f.player(0, "Ann", 0.5, 0.5);
  const mc_registry::Registry& r = f.table().registry;
  const int32_t stone = mc_registry::reg_item_by_name(r, "stone");
  const int32_t pearl = mc_registry::reg_item_by_name(r, "ender_pearl");
  p.inv.items[sv_inventory::hotbar_slot(0)] = stone;
  p.inv.counts[sv_inventory::hotbar_slot(0)] = 62;
  p.inv.items[sv_inventory::hotbar_slot(1)] = stone;
  p.inv.counts[sv_inventory::hotbar_slot(1)] = 64;
  p.inv.items[sv_inventory::hotbar_slot(2)] = 5;
  p.inv.counts[sv_inventory::hotbar_slot(2)] = 0;  // an id with count 0 is an empty slot
  EXPECT_EQ(ent_inv::inv_add(f.server(), p, stone, 5), 5);
  EXPECT_EQ(p.inv.counts[sv_inventory::hotbar_slot(0)], 64);
  EXPECT_EQ(p.inv.items[sv_inventory::hotbar_slot(2)], stone);
  EXPECT_EQ(p.inv.counts[sv_inventory::hotbar_slot(2)], 3);
  std::vector<std::string> slots = f.sent_of(0, "set_slot");
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_NE(slots[0].find("slot=36\n"), std::string::npos);
  EXPECT_NE(slots[1].find("slot=38\n"), std::string::npos);

  EXPECT_EQ(ent_inv::inv_add(f.server(), p, pearl, 40), 40);
  EXPECT_EQ(p.inv.counts[sv_inventory::hotbar_slot(3)], 16);
  EXPECT_EQ(p.inv.counts[sv_inventory::hotbar_slot(4)], 16);
  EXPECT_EQ(p.inv.counts[sv_inventory::hotbar_slot(5)], 8);
  EXPECT_EQ(ent_inv::inv_add(f.server(), p, pearl, 100), 8 + 3 * 16);  // full hotbar
  f.sent(0);
  // Ids outside the item table are never looked up nor stored.
  for (int32_t bad : {0, -3, r.item_count, INT32_MAX}) {
    sv_state::Session q;
    EXPECT_EQ(ent_inv::inv_add(f.server(), q, bad, 1), 0) << bad;
    EXPECT_EQ(q.inv.items[sv_inventory::hotbar_slot(0)], 0);
  }
  EXPECT_EQ(ent_inv::inv_add(f.server(), p, stone, 0), 0);
}

TEST(Hotbar, PickupMergesOnlyIntoStacksWithoutATagAndReportsEachSlotsTag) {
  EntFixture f;
  sv_state::Session& p = f.player(0, "Ann", 0.5, 0.5);
  const int32_t stone = mc_registry::reg_item_by_name(f.table().registry, "stone");
  const uint8_t named[] = {8, 0, 4, 'N', 'a', 'm', 'e', 0, 1, 'x', 0};  // {Name:"x"}
  p.inv.items[sv_inventory::hotbar_slot(0)] = stone;  // named stone: the picked-up stone differs from it
  p.inv.counts[sv_inventory::hotbar_slot(0)] = 10;
  ASSERT_EQ(item_tag::tag_set(p.inv.tags[sv_inventory::hotbar_slot(0)], named, sizeof named), item_tag::kOk);
  p.inv.items[sv_inventory::hotbar_slot(1)] = stone;
  p.inv.counts[sv_inventory::hotbar_slot(1)] = 60;
  p.inv.items[sv_inventory::hotbar_slot(2)] = stone;  // an empty slot still holding a tag
  p.inv.counts[sv_inventory::hotbar_slot(2)] = 0;
  ASSERT_EQ(item_tag::tag_set(p.inv.tags[sv_inventory::hotbar_slot(2)], named, sizeof named), item_tag::kOk);
  EXPECT_EQ(ent_inv::inv_add(f.server(), p, stone, 10), 10);
  EXPECT_EQ(p.inv.counts[sv_inventory::hotbar_slot(0)], 10);
  EXPECT_TRUE(item_tag::tag_is(p.inv.tags[sv_inventory::hotbar_slot(0)], named, sizeof named));
  EXPECT_EQ(p.inv.counts[sv_inventory::hotbar_slot(1)], 64);
  EXPECT_EQ(p.inv.counts[sv_inventory::hotbar_slot(2)], 6);
  EXPECT_TRUE(item_tag::tag_empty(p.inv.tags[sv_inventory::hotbar_slot(2)])) << "a filled slot starts without a tag";
  ent_inv::push_slot(f.server(), p, 0);  // as the join reports a slot
  const std::string stack = "item.present=true\nitem.itemId=" + std::to_string(stone) + "\nitem.itemCount=";
  const std::vector<std::string> want = {
      "windowId=0\nstateId=0\nslot=37\n" + stack + "64\nitem.nbtData=hex:00\n",
      "windowId=0\nstateId=0\nslot=38\n" + stack + "6\nitem.nbtData=hex:00\n",
      "windowId=0\nstateId=0\nslot=36\n" + stack + "10\nitem.nbtData=hex:0a00000800044e616d65000178" + "00\n",
  };
  EXPECT_EQ(f.sent_of(0, "set_slot"), want);
}

}  // namespace

namespace {

// The whole road on the superflat world: a grass block dug out at the spawn
// drops dirt, which rises, falls into the hole and settles on the dirt
// below; Bob sees it appear and land; Alice steps into the hole, picks it up
// into her hotbar, and both see it collected and destroyed.
TEST(ItemRoad, DugGrassDropsDirtThatSettlesInTheHoleAndIsCollected) {
  EntFixture f;
  sv_core::Server& s = f.server();
  sv_flat::flat_source_new(s.world, s.version, 39);
  sv_state::Session& alice = f.player(0, "Alice", 20.5, 8.5);
  alice.y = -60.0;
  sv_state::Session& bob = f.player(1, "Bob", 10.5, 8.5);
  bob.y = -60.0;
  const mc_registry::Registry& r = f.table().registry;
  const int32_t grass = mc_registry::reg_block_default_state(r, mc_registry::reg_block_by_name(r, "grass_block"));
  ASSERT_EQ(sv_dig::world_peek(s, 8, -61, 8), grass);
  sv_edits::edits_set(s.edits, 8, -61, 8, 0);
  Entity* item = ent_drop::drop_block(s, alice, 8, -61, 8, grass);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->item, 15);  // dirt
  int ticks = 0;
  while (!item->on_ground && ticks < 40) {
    ent_phase::entities_phase(s);
    ++ticks;
  }
  ASSERT_TRUE(item->on_ground);
  EXPECT_EQ(item->y, -61.0);  // on the dirt at -62, inside the hole
  EXPECT_GT(item->x, 8.0);
  EXPECT_LT(item->x, 9.0);
  EXPECT_EQ(f.table().live_count, 3u);
  const Names to_bob = names(f.sent(1));
  ASSERT_GE(to_bob.size(), 3u);
  EXPECT_EQ(Names(to_bob.begin(), to_bob.begin() + 2), (Names{"spawn_entity", "entity_metadata"}));
  EXPECT_EQ(to_bob.back(), "rel_entity_move");  // the landing
  f.sent(0);

  alice.x = 8.5;
  alice.y = -61.0;
  ent_phase::entities_phase(s);
  EXPECT_EQ(alice.inv.items[sv_inventory::hotbar_slot(0)], 15);
  EXPECT_EQ(alice.inv.counts[sv_inventory::hotbar_slot(0)], 1);
  EXPECT_EQ(f.table().live_count, 2u);
  const std::vector<play_fixture::Sent> to_alice = f.sent(0);
  Names alice_names = names(to_alice);
  EXPECT_EQ(alice_names, (Names{"set_slot", "collect", "entity_destroy"}));
  EXPECT_EQ(names(f.sent(1)), (Names{"collect", "entity_destroy"}));
  sv_world::world_free(s.world);
}

}  // namespace
