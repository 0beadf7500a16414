#include "play/sv_play.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "commands/sv_cmds.h"
#include "ent_fixture.h"
#include "play/ent_phase.h"
#include "play/sv_join_v763.h"
#include "play/sv_persist_player.h"
#include "play/sv_window.h"
#include "play_fixture.h"
#include "player_file.h"
#include "tests/support/server_proc.h"

namespace {

using play_fixture::Body;
using play_fixture::Fixture;
using mc_version::SemId;

std::string f64(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  char out[32];
  std::snprintf(out, sizeof out, "0x%016llx", static_cast<unsigned long long>(bits));
  return out;
}

std::string f32(float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, 4);
  char out[16];
  std::snprintf(out, sizeof out, "0x%08x", bits);
  return out;
}

// Feeds one client packet built from a values text to play_handle.
void feed(Fixture& f, sv_state::Session& p, SemId sem, const std::string& vals) {
  Body body;
  ASSERT_TRUE(f.packet(sem, vals, body)) << vals;
  sv_play::play_handle(f.server(), p, f.id_of(sem), body.b);
}

std::string position_vals(double x, double y, double z, bool on_ground) {
  return "x=" + f64(x) + "\ny=" + f64(y) + "\nz=" + f64(z) + "\nonGround=" +
         (on_ground ? "true" : "false") + "\n";
}

std::string look_vals(float yaw, float pitch, bool on_ground) {
  return "yaw=" + f32(yaw) + "\npitch=" + f32(pitch) + "\nonGround=" + (on_ground ? "true" : "false") +
         "\n";
}

// ---- join ----

struct Hooks {
  static inline int declares = 0;
  static inline int executes = 0;
  static inline int tabs = 0;
  static inline std::string last_text;
  static inline int32_t last_transaction = 0;
  static void reset() {
    declares = executes = tabs = 0;
    last_text.clear();
    last_transaction = 0;
  }
  static void declare(sv_core::Server&, sv_state::Session&) { ++declares; }
  static void execute(sv_core::Server&, sv_state::Session&, std::string_view text) {
    ++executes;
    last_text = std::string(text);
  }
  static void tab(sv_core::Server&, sv_state::Session&, int32_t transaction, std::string_view text) {
    ++tabs;
    last_transaction = transaction;
    last_text = std::string(text);
  }
};

bool failing_sender(sv_core::Server&, sv_state::Session&) { return false; }

TEST(PlayJoin, PlacesThePlayerAtTheSpawnAndSendsTheSequence) {
  Fixture f;
  Hooks::reset();
  f.server().join_sender = sv_join_v763::join_send;
  f.server().hooks.send_declare = Hooks::declare;
  f.server().config.view_distance = 10;
  f.server().config.game_mode = 0;
  sv_state::Session& p = f.open(0, "Alice");
  ASSERT_TRUE(sv_play::play_join(f.server(), p, 1000));
  EXPECT_TRUE(p.playing);
  EXPECT_EQ(p.entity_id, 1);
  EXPECT_EQ(f.server().next_entity_id, 2);
  EXPECT_EQ(f.server().online, 1);
  EXPECT_EQ(p.x, 8.5);
  EXPECT_EQ(p.y, -60.0);
  EXPECT_EQ(p.z, 8.5);
  EXPECT_EQ(p.center_x, 0);
  EXPECT_EQ(p.center_z, 0);
  EXPECT_EQ(p.view_distance, 10);
  EXPECT_EQ(p.sent_side, 23);
  ASSERT_NE(p.sent_keys, nullptr);
  for (int i = 0; i < 23 * 23; ++i) ASSERT_EQ(p.sent_keys[i], 0u);
  EXPECT_EQ(p.game_mode, 0);
  EXPECT_EQ(p.keepalive_next, 16000);
  EXPECT_EQ(p.pending_teleport, 1);
  EXPECT_EQ(Hooks::declares, 1);

  std::vector<std::string> names;
  for (const play_fixture::Sent& s : f.sent(0)) names.push_back(s.name);
  const std::vector<std::string> want = {"login", "abilities", "spawn_position", "update_time",
                                         "position", "update_view_position"};
  EXPECT_EQ(names, want);
}

TEST(PlayJoin, AFailedSenderClosesTheSessionAndStillConsumesAnEntityId) {
  Fixture f;
  Hooks::reset();
  f.server().join_sender = failing_sender;
  f.server().hooks.send_declare = Hooks::declare;
  sv_state::Session& a = f.open(0, "Alice");
  EXPECT_FALSE(sv_play::play_join(f.server(), a, 0));
  EXPECT_TRUE(a.closing);
  EXPECT_FALSE(a.playing);
  EXPECT_EQ(f.server().online, 0);
  EXPECT_EQ(Hooks::declares, 0);

  f.server().join_sender = sv_join_v763::join_send;
  sv_state::Session& b = f.open(1, "Bob");
  ASSERT_TRUE(sv_play::play_join(f.server(), b, 0));
  EXPECT_EQ(a.entity_id, 1);
  EXPECT_EQ(b.entity_id, 2);
  EXPECT_EQ(f.server().online, 1);
}

TEST(PlayJoin, EntityIdCounterWraps) {
  Fixture f;
  f.server().join_sender = sv_join_v763::join_send;
  f.server().next_entity_id = INT32_MAX;
  sv_state::Session& p = f.open(0, "Alice");
  ASSERT_TRUE(sv_play::play_join(f.server(), p, 0));
  EXPECT_EQ(p.entity_id, INT32_MAX);
  EXPECT_EQ(f.server().next_entity_id, INT32_MIN);
}

// A world folder for the life of the fixture, with Alice's data file
// holding `nbt_doc` gzipped (no file when empty).
struct PlayerFolder {
  textbuf::Buf& folder;
  std::string path = test_support::make_temp_dir();
  std::string file;
  PlayerFolder(Fixture& f, sv_state::Session& p, const std::string& content) : folder(f.server().world_folder) {
    textbuf::buf_append_text(folder, path);
    file = sv_persist_player::player_path(f.server(), p);
    ::mkdir((path + "/playerdata").c_str(), 0755);
    if (!content.empty()) test_support::write_file(file, content);
  }
  ~PlayerFolder() {
    textbuf::buf_free(folder);
    test_support::remove_tree(path);
  }
  PlayerFolder(const PlayerFolder&) = delete;
  PlayerFolder& operator=(const PlayerFolder&) = delete;
};

TEST(PlayJoin, TheInventoryOfThePlayersFileIsTakenAndSentAfterThePosition) {
  // A game-made file: a damaged sword ({Damage:5}) in hotbar slot 0, 3 dirt
  // in hotbar slot 4, stone in main slot 9, boots (Slot 100, the feet),
  // a damaged helmet (103, the head) and a shield in the off hand (-106),
  // in the game's order.
  player_file::Entry damaged{0, "minecraft:diamond_sword", 1}, helmet{103, "minecraft:golden_helmet", 1};
  damaged.damage = helmet.damage = true;
  const std::string sword = player_file::gzip(player_file::file_with(
      {damaged, {4, "minecraft:dirt", 3}, {9, "minecraft:stone", 7}, {100, "minecraft:iron_boots", 1}, helmet,
       {-106, "minecraft:shield", 1}}));
  struct Slot {
    int32_t window_slot;
    const char* item;
    int32_t count;
    const char* nbt = "00";  // the stack's NBT as the client receives it
  };
  struct Row {
    const char* what;
    std::string content;
    std::vector<Slot> slots;  // the set_slot packets, in order
    bool warned;
  };
  const Row rows[] = {
      {"no file", "", {}, false},
      {"a game-made file",
       sword,
       {{5, "golden_helmet", 1, "0a000003000644616d6167650000000500"},
        {8, "iron_boots", 1},
        {9, "stone", 7},
        {36, "diamond_sword", 1, "0a000003000644616d6167650000000500"},
        {40, "dirt", 3},
        {45, "shield", 1}},
       false},
      {"trailing bytes", sword + "x", {}, true},
  };
  for (const Row& r : rows) {
    ent_fixture::EntFixture f;
    f.server().join_sender = sv_join_v763::join_send;
    sv_state::Session& p = f.open(0, "Alice");
    p.uuid_hi = 0x0123456789ABCDEFull;
    p.uuid_lo = 0xFEDCBA9876543210ull;
    PlayerFolder folder(f, p, r.content);
    testing::internal::CaptureStdout();
    // The file as the join reads it before play_join (on the worker, or here
    // when there is none).
    sv_persist_player::load_inventory(f.server(), p);
    ASSERT_TRUE(sv_play::play_join(f.server(), p, 0)) << r.what;
    sv_window::window_answer_all(f.server());  // the inventory: the next tick's answers
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Could not read the player data file " + folder.file) != std::string::npos, r.warned)
        << r.what << ": " << out;

    std::vector<std::string> names, slots, want_slots;
    for (const play_fixture::Sent& s : f.sent(0)) {
      names.push_back(s.name);
      if (s.name == "set_slot") slots.push_back(s.vals);
    }
    std::vector<std::string> want = {"login", "abilities", "spawn_position", "update_time", "position",
                                     "update_view_position"};
    for (const Slot& slot : r.slots) {
      want.push_back("set_slot");
      want_slots.push_back("windowId=0\nstateId=0\nslot=" + std::to_string(slot.window_slot) +
                           "\nitem.present=true\nitem.itemId=" + std::to_string(sv_ent_v763::item_named(f.table().registry, slot.item)) +
                           "\nitem.itemCount=" + std::to_string(slot.count) + "\nitem.nbtData=hex:" + slot.nbt + "\n");
    }
    EXPECT_EQ(names, want) << r.what;
    EXPECT_EQ(slots, want_slots) << r.what;
    for (const Slot& slot : r.slots) {
      EXPECT_EQ(p.inv.items[slot.window_slot], sv_ent_v763::item_named(f.table().registry, slot.item)) << r.what;
      EXPECT_EQ(p.inv.counts[slot.window_slot], slot.count) << r.what;
    }
    EXPECT_EQ(p.x, 8.5) << r.what;  // the file's position is not read
  }
}

// ---- movement ----

TEST(PlayMove, PositionsInsideTheBorderAreTakenOthersIgnoredWhole) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, y, z;
    bool taken;
  };
  const Case cases[] = {
      {100.25, 70.0, -5.5, true},
      {29999999.9, 0.0, 0.0, true},
      {-29999999.9, 1e6, 0.0, true},  // height is not checked
      {30000000.0, 0.0, 0.0, false},
      {0.0, -30000000.0, 0.0, false},
      {0.0, 0.0, nan, false},
      {inf, 0.0, 0.0, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    sv_state::Session& p = f.live(0, "Alice");
    p.x = 1.0;
    p.on_ground = 0;
    feed(f, p, SemId::play_toServer_position, position_vals(c.x, c.y, c.z, true));
    if (c.taken) {
      EXPECT_EQ(p.x, c.x);
      EXPECT_EQ(p.y, c.y);
      EXPECT_EQ(p.z, c.z);
      EXPECT_TRUE(p.on_ground);
    } else {
      EXPECT_EQ(p.x, 1.0) << c.x << " " << c.y << " " << c.z;
      EXPECT_FALSE(p.on_ground) << "a refused position changes nothing";
    }
  }
}

TEST(PlayMove, CrossingAChunkBorderSendsOneCentreUpdate) {
  Fixture f;
  sv_state::Session& p = f.live(0, "Alice");
  feed(f, p, SemId::play_toServer_position, position_vals(15.9, 0.0, 3.0, true));
  feed(f, p, SemId::play_toServer_position, position_vals(15.2, 0.0, 8.0, true));
  EXPECT_TRUE(f.sent_of(0, "update_view_position").empty());
  feed(f, p, SemId::play_toServer_position, position_vals(16.0, 0.0, 8.0, true));
  EXPECT_EQ(p.center_x, 1);
  EXPECT_EQ(p.center_z, 0);
  const std::vector<std::string> sent = f.sent_of(0, "update_view_position");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "chunkX=1\nchunkZ=0\n");
  feed(f, p, SemId::play_toServer_position, position_vals(-0.5, 0.0, -16.0, true));
  EXPECT_EQ(f.sent_of(0, "update_view_position"), std::vector<std::string>{"chunkX=-1\nchunkZ=-1\n"});
}

TEST(PlayMove, APendingTeleportBlocksThePositionUntilConfirmed) {
  Fixture f;
  sv_state::Session& p = f.live(0, "Alice");
  p.x = 8.5;
  p.pending_teleport = 4;
  feed(f, p, SemId::play_toServer_position_look,
       "x=" + f64(40.0) + "\ny=" + f64(1.0) + "\nz=" + f64(0.0) + "\nyaw=" + f32(30.0f) +
           "\npitch=" + f32(-20.0f) + "\nonGround=true\n");
  EXPECT_EQ(p.x, 8.5);
  EXPECT_EQ(p.center_x, 0);
  EXPECT_EQ(p.yaw, 30.0f);
  EXPECT_EQ(p.pitch, -20.0f);
  EXPECT_TRUE(p.on_ground);

  feed(f, p, SemId::play_toServer_teleport_confirm, "teleportId=3\n");
  EXPECT_EQ(p.pending_teleport, 4) << "another id leaves the teleport pending";
  feed(f, p, SemId::play_toServer_teleport_confirm, "teleportId=4\n");
  EXPECT_EQ(p.pending_teleport, 0);
  feed(f, p, SemId::play_toServer_position, position_vals(40.0, 1.0, 0.0, false));
  EXPECT_EQ(p.x, 40.0);
  EXPECT_EQ(p.center_x, 2);
  EXPECT_FALSE(p.on_ground);
}

TEST(PlayMove, FiniteAnglesAreWrappedAndClampedOthersRefusedEachOnItsOwn) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float max = std::numeric_limits<float>::max();
  constexpr float kOldYaw = 1.0f, kOldPitch = 2.0f;  // what a refused angle leaves
  struct Case {
    float yaw, pitch;
    float want_yaw, want_pitch;
  };
  // Wanted yaws of huge inputs: the float's exact value modulo 360 in
  // integer arithmetic, moved into [-180, 180).
  const Case cases[] = {
      {-3e38f, 3e38f, -152.0f, 90.0f},
      {3e38f, -3e38f, 152.0f, -90.0f},
      {-1e30f, 1e30f, -120.0f, 90.0f},
      {max, -max, 0.0f, -90.0f},
      {16777217.0f, 1e-30f, 136.0f, 1e-30f},  // 16777216 as a float
      {-123456.789f, -1e-30f, 23.2109375f, -1e-30f},
      {180.0f, 90.0f, -180.0f, 90.0f},
      {-180.0f, -90.0f, -180.0f, -90.0f},
      {540.0f, 90.00001f, -180.0f, 90.0f},
      {-540.0f, -90.00001f, -180.0f, -90.0f},
      {360.0f, 45.5f, 0.0f, 45.5f},
      {725.0f, -45.5f, 5.0f, -45.5f},
      {359.5f, 89.99999f, -0.5f, 89.99999f},
      {-180.00002f, -89.99999f, 179.99998f, -89.99999f},
      {179.99998f, 0.0f, 179.99998f, 0.0f},
      {-0.0f, -0.0f, -0.0f, -0.0f},
      {0.1f, 0.1f, 0.1f, 0.1f},
      {nan, 12.0f, kOldYaw, 12.0f},
      {inf, -inf, kOldYaw, kOldPitch},
      {-inf, nan, kOldYaw, kOldPitch},
      {-1e30f, nan, -120.0f, kOldPitch},
      {nan, inf, kOldYaw, kOldPitch},
  };
  for (const Case& c : cases) {
    Fixture f;
    sv_state::Session& p = f.live(0, "Alice");
    p.yaw = kOldYaw;
    p.pitch = kOldPitch;
    feed(f, p, SemId::play_toServer_look, look_vals(c.yaw, c.pitch, true));
    EXPECT_EQ(p.yaw, c.want_yaw) << c.yaw;
    EXPECT_EQ(p.pitch, c.want_pitch) << c.pitch;
    EXPECT_EQ(std::signbit(p.yaw), std::signbit(c.want_yaw)) << c.yaw;
    EXPECT_EQ(std::signbit(p.pitch), std::signbit(c.want_pitch)) << c.pitch;
    EXPECT_TRUE(p.on_ground);
    // The look of "position_look" takes the same road.
    p.yaw = kOldYaw;
    p.pitch = kOldPitch;
    feed(f, p, SemId::play_toServer_position_look,
         "x=" + f64(1.0) + "\ny=" + f64(2.0) + "\nz=" + f64(3.0) + "\n" + look_vals(c.yaw, c.pitch, false));
    EXPECT_EQ(p.yaw, c.want_yaw) << c.yaw;
    EXPECT_EQ(p.pitch, c.want_pitch) << c.pitch;
  }
  EXPECT_FALSE(sv_play::valid_angle(inf));
  EXPECT_TRUE(sv_play::valid_angle(-1e30f));
}

TEST(PlayMove, OtherPlayersSeeTheWrappedLook) {
  ent_fixture::EntFixture f;
  f.player(0, "Bob", 0.5, 0.5);
  sv_state::Session& alice = f.player(1, "Alice", 0.5, 0.5);
  ent_phase::entities_phase(f.server());  // both spawned on each other
  feed(f, alice, SemId::play_toServer_look, look_vals(-3e38f, 3e38f, true));
  for (int tick = 0; tick < 2; ++tick) ent_phase::entities_phase(f.server());  // a player's look is due every other tick
  // Yaw -152 is byte floor(-152 * 256 / 360) = -109; pitch 90 (3e38 held to
  // the limit) is byte 64, where the unclamped remainder 152 would give 108.
  std::vector<std::string> look, head;
  for (const play_fixture::Sent& s : f.sent(0)) {
    if (s.name == "entity_move_look") look.push_back(s.vals);
    if (s.name == "entity_head_rotation") head.push_back(s.vals);
  }
  ASSERT_EQ(look.size(), 1u);
  EXPECT_NE(look[0].find("\nyaw=-109\npitch=64\n"), std::string::npos) << look[0];
  ASSERT_EQ(head.size(), 1u);
  EXPECT_NE(head[0].find("\nheadYaw=-109\n"), std::string::npos) << head[0];
}

TEST(PlayMove, FlyingSetsOnlyTheGroundFlag) {
  Fixture f;
  sv_state::Session& p = f.live(0, "Alice");
  p.x = 3.0;
  feed(f, p, SemId::play_toServer_flying, "onGround=true\n");
  EXPECT_TRUE(p.on_ground);
  feed(f, p, SemId::play_toServer_flying, "onGround=false\n");
  EXPECT_FALSE(p.on_ground);
  EXPECT_EQ(p.x, 3.0);
}

TEST(PlayDispatch, UnknownNegativeAndMalformedPacketsChangeNothing) {
  Fixture f;
  sv_state::Session& p = f.live(0, "Alice");
  p.x = 3.0;
  Body body;
  ASSERT_TRUE(f.packet(SemId::play_toServer_position, position_vals(5.0, 5.0, 5.0, true), body));
  sv_play::play_handle(f.server(), p, -1, body.b);
  EXPECT_EQ(p.x, 3.0);
  body.b.len -= 1;  // cut short: the schema no longer matches
  sv_play::play_handle(f.server(), p, f.id_of(SemId::play_toServer_position), body.b);
  EXPECT_EQ(p.x, 3.0);
  EXPECT_FALSE(p.on_ground);
  body.b.len = 0;
  sv_play::play_handle(f.server(), p, 0x7f, body.b);
  EXPECT_FALSE(p.closing);
  EXPECT_TRUE(f.sent(0).empty());
}

// The packets whose body some handler reads are exactly these: any other id
// may be dropped unread (the pump skips it without inflating), so a handler
// missing here would never see its packets.
TEST(PlayDispatch, TheHandledPacketsAreExactlyThoseTaken) {
  Fixture f;
  const SemId handled[] = {
      SemId::play_toServer_teleport_confirm, SemId::play_toServer_keep_alive,
      SemId::play_toServer_position,         SemId::play_toServer_position_look,
      SemId::play_toServer_look,             SemId::play_toServer_flying,
      SemId::play_toServer_chat_message,     SemId::play_toServer_chat_command,
      SemId::play_toServer_tab_complete,     SemId::play_toServer_block_dig,
      SemId::play_toServer_block_place,      SemId::play_toServer_set_creative_slot,
      SemId::play_toServer_held_item_slot,   SemId::play_toServer_window_click,
  };
  std::vector<bool> taken(128, false);
  for (SemId sem : handled) {
    ASSERT_GE(f.id_of(sem), 0);
    taken[static_cast<size_t>(f.id_of(sem))] = true;
  }
  for (int32_t id = -1; id < 128; ++id) {
    EXPECT_EQ(sv_play::play_takes(f.server(), id), id >= 0 && taken[static_cast<size_t>(id)]) << id;
  }
}

// ---- chat, commands, completion ----

std::string chat_vals(const std::string& message) {
  return "message=\"" + message + "\"\ntimestamp=0\nsalt=0\nsignature?=0\noffset=0\n"
         "acknowledged=hex:000000\n";
}

TEST(PlayChat, LinesOfOneTo256BytesReachEveryLivePlayer) {
  struct Case {
    size_t length;
    bool relayed;
  };
  const Case cases[] = {{0, false}, {1, true}, {256, true}, {257, false}};
  for (const Case& c : cases) {
    Fixture f;
    sv_state::Session& alice = f.live(0, "Alice");
    f.live(2, "Bob");
    f.open(3, "Carol");              // logged in, not playing
    f.live(4, "Dave").closing = 1;   // leaving
    feed(f, alice, SemId::play_toServer_chat_message, chat_vals(std::string(c.length, 'a')));
    const std::string want = "content=\"{\\x22text\\x22:\\x22<Alice> " + std::string(c.length, 'a') +
                             "\\x22}\"\nisActionBar=false\n";
    for (int slot : {0, 2}) {
      const std::vector<std::string> got = f.sent_of(slot, "system_chat");
      if (c.relayed) {
        ASSERT_EQ(got.size(), 1u) << c.length;
        EXPECT_EQ(got[0], want);
      } else {
        EXPECT_TRUE(got.empty()) << c.length;
      }
    }
    EXPECT_TRUE(f.sent(3).empty());
    EXPECT_TRUE(f.sent(4).empty());
  }
}

TEST(PlayChat, QuoteAndBackslashAreEscapedInTheLine) {
  Fixture f;
  sv_state::Session& alice = f.live(0, "Alice");
  feed(f, alice, SemId::play_toServer_chat_message, chat_vals("say \\x22hi\\x22 \\x5c o/"));
  const std::vector<std::string> got = f.sent_of(0, "system_chat");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("<Alice> say \\x5c\\x22hi\\x5c\\x22 \\x5c\\x5c o/"), std::string::npos)
      << got[0];
}

std::string command_vals(const std::string& command) {
  return "command=\"" + command + "\"\ntimestamp=0\nsalt=0\nargumentSignatures=#0\nmessageCount=0\n"
         "acknowledged=hex:000000\n";
}

TEST(PlayChat, CommandsOfOneTo256BytesReachTheExecuteHook) {
  Fixture f;
  Hooks::reset();
  f.server().hooks.execute = Hooks::execute;
  sv_state::Session& p = f.live(0, "Alice");
  feed(f, p, SemId::play_toServer_chat_command, command_vals("time set day"));
  EXPECT_EQ(Hooks::executes, 1);
  EXPECT_EQ(Hooks::last_text, "time set day");
  feed(f, p, SemId::play_toServer_chat_command, command_vals(""));
  feed(f, p, SemId::play_toServer_chat_command, command_vals(std::string(257, 'x')));
  EXPECT_EQ(Hooks::executes, 1);
  feed(f, p, SemId::play_toServer_chat_command, command_vals(std::string(256, 'x')));
  EXPECT_EQ(Hooks::executes, 2);
}

TEST(PlayChat, CompletionPassesEmptyTextsButNotLongOnes) {
  Fixture f;
  Hooks::reset();
  f.server().hooks.tab = Hooks::tab;
  sv_state::Session& p = f.live(0, "Alice");
  feed(f, p, SemId::play_toServer_tab_complete, "transactionId=-7\ntext=\"\"\n");
  EXPECT_EQ(Hooks::tabs, 1);
  EXPECT_EQ(Hooks::last_transaction, -7);
  EXPECT_EQ(Hooks::last_text, "");
  feed(f, p, SemId::play_toServer_tab_complete,
       "transactionId=3\ntext=\"" + std::string(257, 'g') + "\"\n");
  EXPECT_EQ(Hooks::tabs, 1);
  feed(f, p, SemId::play_toServer_tab_complete, "transactionId=3\ntext=\"/ti\"\n");
  EXPECT_EQ(Hooks::tabs, 2);
  EXPECT_EQ(Hooks::last_text, "/ti");
}

// ---- request budget ----

// Counts what one tick script makes the server do, on the wire: the
// flooder's command replies and completion replies, the chat lines Bob
// receives from him, and whether the flooder was disconnected.
struct Seen {
  int commands, tabs, chats;
  bool kicked;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << "{" << s.commands << ", " << s.tabs << ", " << s.chats << (s.kicked ? ", kicked}" : "}");
}

// A server whose commands are all refused (nobody is an operator), with
// the command layer's hooks, for scripts of typed requests.
struct Typing {
  Fixture f;
  Typing() {
    f.server().hooks = sv_core::CommandHooks{sv_cmds::cmds_execute, sv_cmds::cmds_send_declare, sv_cmds::cmds_tab};
    f.server().config.ops_list = "";
  }
  ~Typing() { sv_cmds::cmds_free(f.server()); }
  Typing(const Typing&) = delete;
  Typing& operator=(const Typing&) = delete;

  // One tick as the server runs it: what the client sent in the tick
  // arrives in one write, then "net_in" runs (waiting requests first, then
  // the pump reads what the budget, the queue and the intake let it).
  // `script`: c a command, t a completion request (transaction ids count up
  // from 1), h a chat line (numbered from 1), k a keep-alive answer (never
  // counted).
  void tick(sv_state::Session& p, const std::string& script) {
    std::string frames;
    for (char r : script) {
      if (r == 'c') frames += frame(SemId::play_toServer_chat_command, command_vals("time set day"));
      if (r == 't') {
        frames += frame(SemId::play_toServer_tab_complete,
                        "transactionId=" + std::to_string(++transaction) + "\ntext=\"/\"\n");
      }
      if (r == 'h') frames += frame(SemId::play_toServer_chat_message, chat_vals("line " + std::to_string(++line)));
      if (r == 'k') frames += frame(SemId::play_toServer_keep_alive, "keepAliveId=5\n");
    }
    const int slot = static_cast<int>(&p - f.server().sessions);
    if (!frames.empty()) {
      ASSERT_EQ(::send(f.client(slot).sock.fd, frames.data(), frames.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(frames.size()));
    }
    f.server().now = f.server().ticks * sv_clock::kTickMs;
    sv_core::phase_net_in(f.server());
    f.server().ticks += 1;
  }

  // One uncompressed frame of a client packet built from a values text.
  std::string frame(SemId sem, const std::string& vals) { return f.frame(sem, vals); }

  // What slot 0's client was sent, one token a packet of interest: "c" a
  // command's refusal, "t" and the transaction id for a completion reply,
  // "h" and the number for one of slot 0's chat lines, "kick" for the kick.
  std::vector<std::string> tokens() {
    std::vector<std::string> out;
    for (const play_fixture::Sent& x : f.sent(0)) {
      if (x.name == "tab_complete") {
        const size_t at = x.vals.find("transactionId=");
        out.push_back("t" + (at == std::string::npos ? "?" : x.vals.substr(at + 14, x.vals.find('\n', at) - at - 14)));
      }
      if (x.name == "system_chat" && x.vals.find("Unknown or incomplete command") != std::string::npos) {
        out.push_back("c");
      }
      const size_t line_at = x.vals.find("> line ");
      if (x.name == "system_chat" && line_at != std::string::npos) {
        out.push_back("h" + std::to_string(std::atoi(x.vals.c_str() + line_at + 7)));
      }
      if (x.name == "kick_disconnect") out.push_back("kick");
    }
    return out;
  }

  int transaction = 0;
  int line = 0;
};

TEST(PlayBudget, BurstsWaitAndRunAsTheBudgetRefillsOnlyAFloodDisconnects) {
  // Each string is one tick of the client's requests (as in Typing::tick);
  // the ticks repeat `rounds` times, then `quiet` ticks follow with nothing
  // sent.
  struct Case {
    const char* what;
    std::vector<std::string> ticks;
    int rounds;
    int quiet;
    Seen seen;
  };
  const std::string ten(10, 'c'), sixteen(16, 'c'), twenty(20, 'c');
  const Case cases[] = {
      {"a burst beyond budget and queue: the rest waits unread, then all is answered, one a tick", {twenty}, 1,
       12, {20, 0, 0, false}},
      {"a quiet tick short of the whole burst", {twenty}, 1, 11, {19, 0, 0, false}},
      {"a burst that fits the queue is all answered, one a tick", {sixteen}, 1, 8, {16, 0, 0, false}},
      {"a hiccup: 20 completions, 2 commands and a chat line at once",
       {"tttttttttt" "c" "tttttttttt" "c" "h"}, 1, 8, {2, 9, 1, false}},
      {"completions: the burst, then the newest one a tick", {std::string(20, 't')}, 10, 1,
       {0, 18, 0, false}},
      {"chat: two at once, the rest one every four ticks", {"hhhhhh"}, 1, 16, {0, 0, 6, false}},
      {"chat: beyond the queue, every line waits its turn", {std::string(11, 'h')}, 1, 36, {0, 0, 11, false}},
      {"one budget for all three kinds, in arrival order", {"cccccchth"}, 1, 8, {6, 1, 2, false}},
      {"keep-alive answers cost nothing", {"kkkkkkkkkkkk" + sixteen}, 1, 8, {16, 0, 0, false}},
      {"an honest typist: a key or two a tick, a command and a line a second",
       {"t", "t", "tt", "t", "t", "t", "t", "tt", "t", "t", "c", "", "", "", "", "h", "", "", "", ""},
       10, 0, {10, 120, 10, false}},
      // The first tick's ten fit the burst and the queue: held from the
      // second, answered one a tick up to the 80th after it.
      {"a command flood: dropped after 80 ticks behind", {ten}, 100, 0, {8 + 1 + 80, 0, 0, true}},
      // The burst's two lines, then one every four ticks up to the 80th.
      {"a chat flood: dropped after 80 ticks behind", {"hhhhh"}, 100, 0, {0, 0, 2 + 20, true}},
  };
  for (const Case& c : cases) {
    Typing t;
    sv_state::Session& flood = t.f.live(0, "Flood");
    sv_state::Session& bob = t.f.live(1, "Bob");
    std::vector<std::string> tokens;
    for (int round = 0; round < c.rounds; ++round) {
      for (const std::string& tick : c.ticks) {
        if (!flood.closing) t.tick(flood, tick);
        for (std::string& token : t.tokens()) tokens.push_back(std::move(token));
      }
    }
    for (int i = 0; i < c.quiet; ++i) t.tick(flood, "");
    for (std::string& token : t.tokens()) tokens.push_back(std::move(token));
    // Bob's own budget is whole: his line reaches everybody at once.
    feed(t.f, bob, SemId::play_toServer_chat_message, chat_vals("hello"));
    Seen seen{0, 0, 0, flood.closing != 0};
    for (const std::string& token : tokens) {
      if (token[0] == 't') ++seen.tabs;
      if (token == "c") ++seen.commands;
      if (token == "kick") {
        EXPECT_TRUE(seen.kicked) << c.what;
      }
    }
    bool hello = false;
    for (const std::string& line : t.f.sent_of(1, "system_chat")) {
      if (line.find("<Flood> line") != std::string::npos) ++seen.chats;
      hello = hello || line.find("<Bob> hello") != std::string::npos;
    }
    EXPECT_TRUE(hello) << c.what;
    EXPECT_EQ(seen, c.seen) << c.what;
  }
}

// What arrives at once is answered in arrival order, the waiting ones
// before anything sent later; a newer completion request replaces the one
// still waiting.
TEST(PlayBudget, WaitingRequestsRunInArrivalOrderBeforeNewerOnes) {
  struct Case {
    const char* what;
    std::vector<std::string> ticks;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"two chat lines and a command in one write", {"hhc", "", ""}, {"h1", "h2", "c"}},
      {"and again right after", {"hhc", "hc", "", "", "", "", "", "", ""}, {"h1", "h2", "c", "h3", "c"}},
      {"a hiccup's completions collapse into the newest",
       {"tttttttttt" "c" "tttttttttt" "c" "h", "", "", "", "", "", "", ""},
       {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "c", "t20", "c", "h1"}},
  };
  for (const Case& c : cases) {
    Typing t;
    sv_state::Session& alice = t.f.live(0, "Alice");
    for (const std::string& tick : c.ticks) t.tick(alice, tick);
    EXPECT_EQ(t.tokens(), c.answers) << c.what;
    EXPECT_FALSE(alice.closing) << c.what;
    EXPECT_EQ(sv_requests::queue_size(alice.requests), 0) << c.what;
  }
}

// A client that keeps its queue full is answered one request a tick, the
// rest of what it sends left unread, and is told why and dropped once it
// has been behind for 80 ticks; nothing it queued runs afterwards, and the
// next player in its slot starts with an empty queue.
TEST(PlayBudget, AFloodIsAnsweredOneATickThenDisconnectedWithItsReason) {
  Typing t;
  sv_state::Session& flood = t.f.live(0, "Flood");
  t.f.live(1, "Bob");
  const std::string ten(10, 'c');
  t.tick(flood, ten + ten);
  EXPECT_EQ(t.tokens(), std::vector<std::string>(sv_play::kRequestBurst, "c"));
  EXPECT_EQ(mc_codec::wire_stat_packets(flood.wire), uint64_t{sv_play::kRequestBurst + sv_requests::kQueueSlots});
  for (int64_t behind = 1; behind < sv_intake::kHeldKickTicks; ++behind) {
    const uint64_t read = mc_codec::wire_stat_packets(flood.wire);
    t.tick(flood, ten);
    // The tick's work: the oldest waiting command, and one read into its place.
    EXPECT_EQ(t.tokens(), std::vector<std::string>{"c"}) << behind;
    EXPECT_EQ(mc_codec::wire_stat_packets(flood.wire) - read, 1u) << behind;
    ASSERT_FALSE(flood.closing) << behind;
  }
  t.tick(flood, ten);
  ASSERT_TRUE(flood.closing);
  const std::vector<std::string> kicks = t.f.sent_of(0, "kick_disconnect");
  ASSERT_EQ(kicks.size(), 1u);
  EXPECT_NE(kicks[0].find(std::string(sv_play::kRequestFlood)), std::string::npos) << kicks[0];
  for (int i = 0; i < 10; ++i) t.tick(flood, "");
  EXPECT_TRUE(t.tokens().empty());
  EXPECT_TRUE(t.f.sent(1).empty());

  t.f.hang_up(0);
  mc_codec::wire_close(flood.wire);
  sv_state::session_reset(flood);  // as the reap empties the slot
  sv_state::Session& next = t.f.live(0, "Next");
  t.tick(next, "");
  EXPECT_TRUE(t.tokens().empty());
  t.tick(next, "c");
  EXPECT_EQ(t.tokens(), std::vector<std::string>{"c"});
}

// The worst an honest player meets: he chats twice a second through a
// 10 s stall of the whole server, so 20 lines arrive at once, and goes on
// chatting. Every line is answered, in order; he is behind for 64 ticks
// (the figure sv_play's header works out), under the 80 that would kick.
TEST(PlayBudget, TwentyLinesAfterAStallAreAllAnsweredInOrder) {
  Typing t;
  sv_state::Session& chatter = t.f.live(0, "Chatter");
  t.tick(chatter, std::string(20, 'h'));
  std::vector<std::string> tokens = t.tokens();
  int64_t held_since = chatter.intake.held_since, longest = 0;
  ASSERT_EQ(held_since, 0);
  for (int64_t tick = 1; tick <= 150; ++tick) {
    t.tick(chatter, tick % 10 == 0 && tick <= 100 ? "h" : "");
    for (std::string& token : t.tokens()) tokens.push_back(std::move(token));
    if (sv_intake::intake_holding(chatter.intake)) {
      held_since = chatter.intake.held_since;
    } else if (held_since >= 0) {
      longest = std::max(longest, tick - held_since);  // caught up in this tick
      held_since = -1;
    }
  }
  std::vector<std::string> lines;
  for (int i = 1; i <= 30; ++i) lines.push_back("h" + std::to_string(i));
  EXPECT_EQ(tokens, lines);
  EXPECT_FALSE(chatter.closing);
  EXPECT_EQ(longest, 64);
  EXPECT_LT(longest, sv_intake::kHeldKickTicks);
}

TEST(PlayBudget, TakeRequestSpendsOnlyWhatTheBudgetHolds) {
  sv_state::Session p;
  struct Step {
    int64_t tick, cost;
    bool taken;
    int64_t clock;  // the budget's clock afterwards
  };
  const Step steps[] = {
      {100, sv_play::kChatCost, true, 104},        // a clock far behind counts as full
      {100, sv_play::kChatCost, true, 108},
      {100, sv_play::kCommandCost, false, 108},   // nothing left: nothing spent
      {101, sv_play::kCommandCost, true, 109},
      {101, sv_play::kChatCost, false, 109},      // a cost the rest cannot hold
      {200, sv_play::kRequestBurst, true, 208},   // the whole burst at once
      {200, sv_play::kRequestBurst + 1, false, 208},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(sv_play::take_request(p, s.tick, s.cost), s.taken) << s.tick << " " << s.cost;
    EXPECT_EQ(p.request_tick, s.clock) << s.tick << " " << s.cost;
  }
}

// ---- keep-alive and time ----

TEST(PlayKeepAlive, TimelineOnAFakeClock) {
  Fixture f;
  sv_state::Session& p = f.live(0, "Alice");
  p.keepalive_next = 15000;  // joined at 0
  struct Step {
    int64_t now;
    int64_t answer;  // keep-alive id the client answers before the step; 0 none
    int pings;       // pings sent by the step
    bool kicked;
  };
  const Step steps[] = {
      {14999, 0, 0, false},
      {15000, 0, 1, false},  // id 15000, deadline 45000
      {20000, 0, 0, false},  // pending: no second ping
      {30000, 14999, 0, false},  // wrong id ignored
      {30050, 15000, 1, false},  // answered: next was due at 30000
      {45000, 0, 0, false},
      {60050, 0, 0, false},      // deadline 60050 itself is not past
      {60051, 0, 0, true},
  };
  for (const Step& s : steps) {
    if (s.answer != 0) {
      feed(f, p, SemId::play_toServer_keep_alive, "keepAliveId=" + std::to_string(s.answer) + "\n");
    }
    sv_play::play_keepalive(f.server(), p, s.now);
    const std::vector<play_fixture::Sent> sent = f.sent(0);
    int pings = 0;
    bool kicked = false;
    for (const play_fixture::Sent& x : sent) {
      if (x.name == "keep_alive") {
        ++pings;
        EXPECT_EQ(x.vals, "keepAliveId=" + std::to_string(s.now) + "\n");
      }
      if (x.name == "kick_disconnect") {
        kicked = true;
        EXPECT_NE(x.vals.find("Timed out"), std::string::npos);
      }
    }
    EXPECT_EQ(pings, s.pings) << s.now;
    EXPECT_EQ(kicked, s.kicked) << s.now;
    EXPECT_EQ(p.closing != 0, s.kicked) << s.now;
  }
}

TEST(PlayKeepAlive, AnswerWithoutAPendingPingChangesNothing) {
  Fixture f;
  sv_state::Session& p = f.live(0, "Alice");
  p.keepalive_id = 5;
  p.keepalive_next = 100;
  feed(f, p, SemId::play_toServer_keep_alive, "keepAliveId=5\n");
  EXPECT_FALSE(p.keepalive_pending);
  EXPECT_EQ(p.keepalive_next, 100);
}

TEST(PlayTime, EveryLiveSessionGetsAgeAndDayTime) {
  Fixture f;
  f.live(0, "Alice");
  f.open(1, "Bob");
  f.live(5, "Carol");
  f.server().world_age = 1234;
  f.server().day_time = -5;
  sv_play::play_time_all(f.server());
  EXPECT_EQ(f.sent_of(0, "update_time"), std::vector<std::string>{"age=1234\ntime=-5\n"});
  EXPECT_TRUE(f.sent(1).empty());
  EXPECT_EQ(f.sent_of(5, "update_time"), std::vector<std::string>{"age=1234\ntime=-5\n"});
}

}  // namespace
