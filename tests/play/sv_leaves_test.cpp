// The leaves kept until their file is written: one per file, the newer in
// place of the older, and at most kMaxLeaves, the oldest dropped (and
// named) to make room.
#include "play/sv_leaves.h"

#include <gtest/gtest.h>

#include <string>

namespace {

sv_persist_player::Player copy_of(const std::string& name, int32_t count) {
  sv_persist_player::Player p;
  p.name = name;
  p.path = "/world/playerdata/" + name + ".dat";
  p.items[sv_inventory::hotbar_slot(0)] = 1;
  p.counts[sv_inventory::hotbar_slot(0)] = count;
  return p;
}

TEST(Leaves, OnePerFileTheNewerInPlaceAndTheOldestDroppedPastTheBound) {
  sv_leaves::Leaves leaves;
  sv_persist_player::Player dropped;
  // Stamps given out of order: the oldest is the lowest stamp, not the first kept.
  for (int32_t i = 0; i < sv_leaves::kMaxLeaves; ++i) {
    sv_persist_player::Player p = copy_of("P" + std::to_string(i), 1);
    EXPECT_FALSE(sv_leaves::leaves_put(leaves, p, i == 5 ? 1 : 100 + static_cast<uint64_t>(i), &dropped));
    EXPECT_TRUE(p.path.empty());  // moved in
  }
  // A newer leave of P7: in place of his older one, nothing dropped.
  sv_persist_player::Player newer = copy_of("P7", 9);
  EXPECT_FALSE(sv_leaves::leaves_put(leaves, newer, 500, &dropped));
  EXPECT_EQ(leaves.kept.size(), static_cast<size_t>(sv_leaves::kMaxLeaves));
  const sv_leaves::Leave* p7 = sv_leaves::leaves_find(leaves, "/world/playerdata/P7.dat");
  ASSERT_NE(p7, nullptr);
  EXPECT_EQ(p7->player.counts[sv_inventory::hotbar_slot(0)], 9);
  EXPECT_EQ(p7->stamp, 500u);
  // One more file: P5's (stamp 1) is dropped and handed back.
  sv_persist_player::Player more = copy_of("New", 1);
  EXPECT_TRUE(sv_leaves::leaves_put(leaves, more, 501, &dropped));
  EXPECT_EQ(dropped.name, "P5");
  EXPECT_EQ(leaves.kept.size(), static_cast<size_t>(sv_leaves::kMaxLeaves));
  EXPECT_EQ(sv_leaves::leaves_find(leaves, "/world/playerdata/P5.dat"), nullptr);
  EXPECT_NE(sv_leaves::leaves_find(leaves, "/world/playerdata/New.dat"), nullptr);

  EXPECT_TRUE(sv_leaves::leaves_erase(leaves, "/world/playerdata/P7.dat"));
  EXPECT_FALSE(sv_leaves::leaves_erase(leaves, "/world/playerdata/P7.dat"));
  EXPECT_EQ(leaves.kept.size(), static_cast<size_t>(sv_leaves::kMaxLeaves) - 1);
  EXPECT_NE(sv_leaves::leaves_find(leaves, "/world/playerdata/P63.dat"), nullptr);
  const uint64_t first = sv_leaves::leaves_stamp(leaves);
  EXPECT_LT(first, sv_leaves::leaves_stamp(leaves));
}

}  // namespace
