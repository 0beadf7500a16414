// The 1.20.1 entity packets, read back through the clientbound schema.
#include "play/sv_ent_v763.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ent_fixture.h"
#include "play/ent_track.h"

namespace {

using ent_fixture::EntFixture;
using ent_table::Entity;

// The sent position and the velocity are filled in here, while x, y, z, yaw and pitch are left
// alone. A spawn that shows 0.5 and 64.375 must therefore have read the sent_ fields; the motion
// test sets the live ones itself.
Entity item_entity() {
  Entity e;
  e.live = 1;
  e.kind = ent_table::kItem;
  e.type_id = 54;
  e.eid = 12;
  e.uuid_hi = 0x0123456789abcdefu;
  e.uuid_lo = 0x00000000000000ffu;
  e.item = 22;
  e.count = 1;
  e.sent_x = 0.5;
  e.sent_y = 64.375;
  e.sent_z = 0.5;
  e.vx = 0.05;
  e.vy = 0.2;
  e.vz = -0.1;
  return e;
}

// Velocity goes out as blocks per tick times 8000: 0.05 gives 400, 0.2 gives 1600 and -0.1 gives
// -800. Coordinates are compared as the bits of a double, so 0x4050180000000000 is exactly 64.375.
TEST(EntPackets, ItemSpawnThenMetadata) {
  EntFixture f;
  sv_state::Session& p = f.player(0, "Bob", 0, 0);
  const Entity e = item_entity();
  sv_ent_v763::spawn(f.server(), p, e);
  sv_ent_v763::metadata(f.server(), p, e);
  // The packets come back in the order they were written, so the indices below also check that the
  // spawn precedes the metadata, which refers to the entity by its id.
  const std::vector<play_fixture::Sent> sent = f.sent(0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "spawn_entity");
  EXPECT_EQ(sent[0].vals,
            "entityId=12\nobjectUUID=uuid:0123456789abcdef00000000000000ff\ntype=54\n"
            "x=0x3fe0000000000000\ny=0x4050180000000000\nz=0x3fe0000000000000\n"
            "pitch=0\nyaw=0\nheadPitch=0\nobjectData=0\n"
            "velocity.x=400\nvelocity.y=1600\nvelocity.z=-800\n");
  EXPECT_EQ(sent[1].name, "entity_metadata");
  EXPECT_EQ(sent[1].vals,
            "entityId=12\nmetadata[0].key=8\nmetadata[0].type=7\nmetadata[0].value.present=true\n"
            "metadata[0].value.itemId=22\nmetadata[0].value.itemCount=1\n"
            "metadata[0].value.nbtData=hex:00\n");
}

// The tab entry goes out before the spawn because the client looks the player up there by UUID.
// The name comes from the owner's session and the UUID from the entity, whose halves 1 and 2 print
// high half first.
TEST(EntPackets, PlayerSpawnTabEntryAndRemoval) {
  EntFixture f;
  sv_state::Session& bob = f.player(0, "Bob", 0, 0);
  sv_state::Session& alex = f.player(1, "Alex", 0, 0);
  alex.game_mode = 0;
  Entity e;
  e.kind = ent_table::kPlayer;
  e.eid = 7;
  e.owner = 1;
  e.uuid_hi = 1;
  e.uuid_lo = 2;
  e.sent_x = -1.5;
  e.sent_y = 64;
  e.sent_z = 2.25;
  // Angles are sent in 256ths of a turn: 90 * 256 / 360 = 64, and -45 gives -32.
  e.sent_yaw = 90.0f;
  e.sent_pitch = -45.0f;
  sv_ent_v763::player_add(f.server(), bob, alex, e);
  sv_ent_v763::spawn(f.server(), bob, e);
  sv_ent_v763::player_remove(f.server(), bob, e);
  const std::vector<play_fixture::Sent> sent = f.sent(0);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].name, "player_info");
  EXPECT_EQ(sent[0].vals,
            "action.add_player=true\naction.initialize_chat=false\naction.update_game_mode=true\n"
            "action.update_listed=true\naction.update_latency=true\naction.update_display_name=false\n"
            "data=#1\ndata[0].uuid=uuid:00000000000000010000000000000002\n"
            "data[0].player.name=\"Alex\"\ndata[0].player.properties=#0\ndata[0].gamemode=0\n"
            "data[0].listed=1\ndata[0].latency=0\n");
  EXPECT_EQ(sent[1].name, "named_entity_spawn");
  EXPECT_EQ(sent[1].vals,
            "entityId=7\nplayerUUID=uuid:00000000000000010000000000000002\n"
            "x=0xbff8000000000000\ny=0x4050000000000000\nz=0x4002000000000000\nyaw=64\npitch=-32\n");
  EXPECT_EQ(sent[2].name, "player_remove");
  EXPECT_EQ(sent[2].vals, "players=#1\nplayers[0]=uuid:00000000000000010000000000000002\n");
}

// The teleport carries the entity's live x, y, z, not the sent_ ones, while the relative moves
// carry the deltas they are given, unscaled. All of them are queued first and compared in one
// pass, so their order counts too.
TEST(EntPackets, MotionDestroyCollectAndSlots) {
  EntFixture f;
  sv_state::Session& p = f.player(0, "Bob", 0, 0);
  Entity e = item_entity();
  e.x = 1.0;
  e.y = -2.0;
  e.z = 3.0;
  // 270 * 256 / 360 = 192, which is -64 as a signed byte. A pitch of 359 gives 255.29, floored to
  // 255, which is -1.
  e.yaw = 270.0f;
  e.pitch = 359.0f;
  e.on_ground = 1;
  sv_ent_v763::teleport(f.server(), p, e);
  // 32767 and -32767 sit at the edges of the packet's 16-bit delta fields, so a narrower or
  // rescaled encoding would show here.
  sv_ent_v763::rel_move(f.server(), p, e, 32767, -32767, 0);
  sv_ent_v763::rel_move_look(f.server(), p, e, 1, 2, 3);
  sv_ent_v763::head(f.server(), p, e);
  sv_ent_v763::velocity(f.server(), p, e);
  sv_ent_v763::destroy(f.server(), p, 12);
  sv_ent_v763::collect(f.server(), p, 12, 100, 5);
  item_tag::Tag none, damaged;
  // {Damage:5}: an int named "Damage", then the compound's end.
  const uint8_t payload[] = {3, 0, 6, 'D', 'a', 'm', 'a', 'g', 'e', 0, 0, 0, 5, 0};
  ASSERT_EQ(item_tag::tag_set(damaged, payload, sizeof payload), item_tag::kOk);
  sv_ent_v763::inv_slot(f.server(), p, 36, 22, 64, none);
  // The payload starts after the compound's own header. The packet puts that header back, 0a for a
  // compound and 0000 for an empty name, so the expected bytes open with 0a0000 before the Damage
  // entry.
  sv_ent_v763::inv_slot(f.server(), p, 37, 22, 1, damaged);
  // A count of 0 makes the slot empty whatever item and tag come with it: the packet ends at
  // present=false.
  sv_ent_v763::inv_slot(f.server(), p, 44, 22, 0, damaged);
  // The tag is cleared before the packets are read back, so slot 37's expected bytes must already
  // have been copied into its packet.
  item_tag::tag_clear(damaged);
  const std::vector<play_fixture::Sent> sent = f.sent(0);
  const std::pair<const char*, const char*> want[] = {
      {"entity_teleport",
       "entityId=12\nx=0x3ff0000000000000\ny=0xc000000000000000\nz=0x4008000000000000\n"
       "yaw=-64\npitch=-1\nonGround=true\n"},
      {"rel_entity_move", "entityId=12\ndX=32767\ndY=-32767\ndZ=0\nonGround=true\n"},
      {"entity_move_look", "entityId=12\ndX=1\ndY=2\ndZ=3\nyaw=-64\npitch=-1\nonGround=true\n"},
      {"entity_head_rotation", "entityId=12\nheadYaw=-64\n"},
      {"entity_velocity", "entityId=12\nvelocity.x=400\nvelocity.y=1600\nvelocity.z=-800\n"},
      {"entity_destroy", "entityIds=#1\nentityIds[0]=12\n"},
      {"collect", "collectedEntityId=12\ncollectorEntityId=100\npickupItemCount=5\n"},
      {"set_slot",
       "windowId=0\nstateId=0\nslot=36\nitem.present=true\nitem.itemId=22\nitem.itemCount=64\n"
       "item.nbtData=hex:00\n"},
      {"set_slot",
       "windowId=0\nstateId=0\nslot=37\nitem.present=true\nitem.itemId=22\nitem.itemCount=1\n"
       "item.nbtData=hex:0a000003000644616d6167650000000500\n"},
      {"set_slot", "windowId=0\nstateId=0\nslot=44\nitem.present=false\n"},
  };
  // A different number of packets must stop the test here, since the loop indexes both lists by
  // the same i.
  ASSERT_EQ(sent.size(), std::size(want));
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].name, want[i].first) << i;
    EXPECT_EQ(sent[i].vals, want[i].second) << i;
  }
}

TEST(EntPackets, AngleBytes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float deg;
    int32_t signed_byte;
  };
  // The angle is scaled by 256 / 360, floored and wrapped to a signed byte. Flooring shows near
  // zero: 0.7 scales to 0.498 and gives 0, but -0.7 gives -1, where truncation would give 0. 180
  // scales to 128, which wraps to -128.
  const Case cases[] = {
      {0.0f, 0},      {90.0f, 64},    {180.0f, -128}, {270.0f, -64},  {-90.0f, -64},
      {359.0f, -1},   {0.7f, 0},      {-0.7f, -1},    {360.0f, 0},    {720.0f + 90.0f, 64},
      // Huge and non-finite angles reduce first and never overflow.
      // Huge and non-finite angles reduce first and never overflow.
      {inf, 0},       {-inf, 0},      {nan, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sv_ent_v763::signed_angle(c.deg), c.signed_byte) << c.deg;
    // enc_angle is the unsigned form of the same angle, and must stay within one byte for the
    // infinite and NaN rows too.
    const int32_t b = ent_track::enc_angle(c.deg);
    EXPECT_GE(b, 0);
    EXPECT_LE(b, 255);
  }
  // These scale far past the int32_t range, so they must match the angle left after whole turns
  // are removed. 16777217 has no float of its own and rounds to 16777216, making the last one a
  // whole number of turns.
  for (float huge : {-1.0e30f, 3.0e38f, 16777217.0f * 360.0f}) {
    EXPECT_EQ(sv_ent_v763::signed_angle(huge), sv_ent_v763::signed_angle(std::fmod(huge, 360.0f))) << huge;
  }
}

TEST(EntPackets, VelocityEncoding) {
  struct Case {
    double v;
    int32_t want;
  };
  // The value is multiplied by 8000, truncated toward zero and held to plus or minus 32767: 5.0
  // would be 40000 and is cut to 32767, 0.00013 is 1.04 and gives 1, -0.00001 is -0.08 and gives
  // 0. NaN needs its own answer, 0, because converting it to an integer is undefined in C++.
  const Case cases[] = {
      {5.0, 32767},  {-5.0, -32767}, {-0.00001, 0}, {0.05, 400}, {-0.1, -800},
      {0.00013, 1},  {1e300, 32767}, {-std::numeric_limits<double>::infinity(), -32767},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sv_ent_v763::clamp_vel(c.v), c.want) << c.v;
}

}  // namespace
