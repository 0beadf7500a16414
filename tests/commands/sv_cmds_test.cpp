// The command registry end to end over a network-less server record: the
// lines a player sees for each command, permission checks by operator level
// (failing closed), the command tree sent per level, completions, and the
// time, say, teleport and gamemode handlers.
#include "commands/sv_cmds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/cmd_tree.h"
#include "commands/sv_cmd_state.h"
#include "commands/sv_cmd_tab.h"
#include "play/ent_phase.h"
#include "play/ent_track.h"
#include "tests/play/ent_fixture.h"
#include "tests/play/play_fixture.h"

namespace {

using play_fixture::Fixture;

// The text of the values decoder with its \xHH escapes undone.
std::string unescape(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // Needs the backslash, the x and two hex digits; a shorter tail is copied as it stands. Adding
    // 3 here plus the loop's own step passes over all four characters.
    if (v[i] == '\\' && i + 3 < v.size() && v[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(v.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The JSON contents of the system chat lines sent to slot i.
std::vector<std::string> chat(Fixture& f, int i) {
  // Reading takes the lines away: the second "gamemode creative" in RepliesAndErrorLines expects
  // an empty list. Lines for a slot that is not read pile up until it is.
  std::vector<std::string> out;
  for (const std::string& v : f.sent_of(i, "system_chat")) {
    const std::string prefix = "content=\"";
    // The closing quote is searched for together with the next field's name, so a quote inside the
    // JSON does not end the text early.
    size_t end = v.find("\"\nisActionBar");
    out.push_back(unescape(std::string_view(v).substr(prefix.size(), end - prefix.size())));
  }
  return out;
}

// These three insert t unescaped, so a case whose text holds a quote must write the JSON escape
// itself.
std::string plain(std::string_view t) { return "{\"text\":\"" + std::string(t) + "\"}"; }
std::string red(std::string_view t) { return "{\"text\":\"" + std::string(t) + "\",\"color\":\"red\"}"; }
std::string gray(std::string_view t) { return "{\"text\":\"" + std::string(t) + "\",\"color\":\"gray\"}"; }

const std::string kUnknown = red("Unknown or incomplete command, see below for error");

// Slot 0 "Op" at level 2, slot 1 "Bob" and slot 2 "Al" without rights.
class Cmds : public ::testing::Test {
 protected:
  Cmds() {
    f_.server().config.ops_list = "Op:2";
    op_ = &f_.live(0, "Op");
    bob_ = &f_.live(1, "Bob");
    f_.live(2, "Al");
    op_->x = 1.0;
    op_->y = 70.0;
    op_->z = -3.0;
    // The modes are set because choosing the mode a player already has produces no reply; the
    // gamemode cases need a real change from 0.
    op_->game_mode = 0;
    bob_->game_mode = 0;
  }
  // The registry hangs off the server record inside f_, so it is released here, in the destructor
  // body, before f_ itself is destroyed.
  ~Cmds() override { sv_cmds::cmds_free(f_.server()); }

  // Returns the sender's lines alone. What the command told other players stays queued in their
  // slots for a later chat call.
  std::vector<std::string> run(int slot, std::string_view command) {
    sv_cmds::cmds_execute(f_.server(), f_.session(slot), command);
    return chat(f_, slot);
  }

  Fixture f_;
  sv_state::Session* op_;
  sv_state::Session* bob_;
};

// An empty lines list means the command must succeed or do nothing without a word to the sender.
struct ReplyCase {
  int slot;
  const char* command;
  std::vector<std::string> lines;
};

TEST_F(Cmds, RepliesAndErrorLines) {
  // The rows share one fixture and run in order, so later ones build on earlier ones. Whole
  // numbers for x and z gain a half, y does not: "tp 10 64 10" lands at 10.5, 64, 10.5, and "~1
  // ~-0.25 ~" moves on to 11.5, 63.75, 10.5. That is also why -30000000 is accepted as -29999999.5
  // while -30000000.0, written with a point, stays out of bounds.
  const ReplyCase cases[] = {
      {0, "time set day", {plain("Set the time to 1000")}},
      {0, "time set 1d", {plain("Set the time to 24000")}},
      {0, "time set 30000", {plain("Set the time to 30000")}},
      {0, "time query daytime", {plain("The time is 6000")}},
      {0, "time query day", {plain("The time is 1")}},
      {0, "time set dayz", {red("Expected float"), gray("time set dayz<--[HERE]")}},
      {0, "time set -1", {red("Tick count must not be less than 0, found -1")}},
      {0, "time set 5x", {red("Invalid unit")}},
      {0, "time set 1\"x", {red("Expected whitespace to end one argument, but found trailing data"),
                            gray("time set 1\\\"x<--[HERE]")}},
      {0, "time query daytimes", {red("Incorrect argument for command"), gray("...ime query daytimes<--[HERE]")}},
      {0, "nope", {kUnknown, gray("nope<--[HERE]")}},
      {0, "gamemode Creative", {red("Unknown game mode: Creative"), gray("...e Creative<--[HERE]")}},
      {0, "gamemode creative", {plain("Set own game mode to Creative Mode")}},
      {0, "gamemode creative", {}},
      {0, "tp 10 64 10", {plain("Teleported Op to 10.5, 64, 10.5")}},
      {0, "teleport ~1 ~-0.25 ~", {plain("Teleported Op to 11.5, 63.75, 10.5")}},
      {0, "tp ^ ^ ^1", {red("Local coordinates are not supported")}},
      {0, "tp 0 20000000 0", {red("Invalid position for teleport")}},
      {0, "tp -30000000.0 0 0", {red("Invalid position for teleport")}},
      {0, "tp -30000000 0 0", {plain("Teleported Op to -29999999.5, 0, 0.5")}},
      {0, "teleport Op ~ ~ ~ 90 0", {red("This command is not implemented")}},
      {0, "tp Op ~ ~ ~ facing 1 2 3", {red("This command is not implemented")}},
      {0, "tp Op ~ ~ ~ facing entity Bob", {red("This command is not implemented")}},
      // The anchor's parser is unsupported, so the best parse is "tp Op" with text left over.
      {0, "tp Op ~ ~ ~ facing entity Bob eyes",
       {red("Incorrect argument for command"), gray("tp Op ~ ~ ~ facing entity Bob eyes<--[HERE]")}},
      {1, "time set day", {kUnknown, gray("time set day<--[HERE]")}},
      {1, "say hi", {kUnknown, gray("say hi<--[HERE]")}},
      {1, "gamemode creative", {kUnknown, gray("gamemode creative<--[HERE]")}},
  };
  // The gray line starts at most ten characters before the point of failure. "time query daytimes"
  // fails at 11, so its first letter gives way to "..."; "time set dayz" fails at 9 and is shown
  // whole.
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(run(c.slot, c.command), c.lines) << c.command;
  }
  // The last accepted changes still stand: the refused rows after them, Bob's included, altered
  // neither the mode nor the time.
  EXPECT_EQ(op_->game_mode, 1);
  EXPECT_EQ(f_.server().day_time, 30000);
}

TEST_F(Cmds, TimeHandlersChangeAndQueryTheDay) {
  sv_core::Server& s = f_.server();
  s.day_time = 6000;
  // The stored time is the plain sum, 36000, but the reply shows it within the day: 36000 - 24000
  // = 12000. "time set" echoes its argument unreduced instead.
  EXPECT_EQ(run(0, "time add 30000"), std::vector<std::string>{plain("Set the time to 12000")});
  EXPECT_EQ(s.day_time, 36000);
  EXPECT_EQ(f_.sent_of(1, "update_time").size(), 1u);  // everybody hears the new time at once
  // 71999 is two full days of 24000 plus 23999, one tick before day 3.
  s.day_time = 71999;
  EXPECT_EQ(run(0, "time query day"), std::vector<std::string>{plain("The time is 2")});
  EXPECT_EQ(run(0, "time query daytime"), std::vector<std::string>{plain("The time is 23999")});
  // The remainder must come out non-negative; the language's own % would give -1 here.
  s.day_time = -1;
  EXPECT_EQ(run(0, "time query daytime"), std::vector<std::string>{plain("The time is 23999")});
  // Game time is reported modulo 2147483647, so 2147483648 reads as 1.
  s.world_age = 2147483648;
  EXPECT_EQ(run(0, "time query gametime"), std::vector<std::string>{plain("The time is 1")});
  s.day_time = INT64_MAX;  // additions wrap instead of overflowing
  // The sum wraps to INT64_MIN, whose non-negative remainder by 24000 is 16192.
  EXPECT_EQ(run(0, "time add 1"), std::vector<std::string>{plain("Set the time to 16192")});
  EXPECT_EQ(s.day_time, INT64_MIN);
  EXPECT_EQ(run(0, "time set night"), std::vector<std::string>{plain("Set the time to 13000")});
}

TEST_F(Cmds, SayReachesEveryPlayer) {
  // Called directly and not through run, which would take Op's copy of the line before the loop
  // reads it. Both spaces survive, the quotes are escaped for JSON, and @a stays plain text.
  sv_cmds::cmds_execute(f_.server(), *op_, "say hello  \"world\" @a");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(chat(f_, i), std::vector<std::string>{plain("[Op] hello  \\\"world\\\" @a")}) << i;
  }
  // A lone space after "say" is not a message.
  EXPECT_EQ(run(0, "say "), (std::vector<std::string>{red("Incorrect argument for command"), gray("say <--[HERE]")}));
}

TEST_F(Cmds, TeleportSendsPositionAndCentre) {
  sv_cmds::cmds_execute(f_.server(), *op_, "tp 100 64 -40.25");
  std::vector<play_fixture::Sent> sent = f_.sent(0);
  // The reply follows these packets, so only a minimum is asked for; stopping here keeps the
  // indexing below in range.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "position");
  // Bits 1, 2 and 4 mark x, y and z as relative, 8 and 16 yaw and pitch. 24 therefore means an
  // absolute place with a relative rotation, which leaves the player's view alone.
  EXPECT_NE(sent[0].vals.find("flags=24\n"), std::string::npos) << sent[0].vals;
  EXPECT_EQ(sent[1].name, "update_view_position");
  // Chunks are 16 wide and rounded down: 100.5 / 16 gives 6, and -40.25 / 16, about -2.5, gives -3
  // and not -2.
  EXPECT_EQ(sent[1].vals, "chunkX=6\nchunkZ=-3\n");
  EXPECT_EQ(op_->x, 100.5);
  EXPECT_EQ(op_->y, 64.0);
  EXPECT_EQ(op_->z, -40.25);
  EXPECT_NE(op_->pending_teleport, 0);

  // A relative y goes out as the offset, the absolute x and z as they are.
  sv_cmds::cmds_execute(f_.server(), *op_, "tp 100.5 ~5 -40.25");
  std::vector<std::string> pos = f_.sent_of(0, "position");
  ASSERT_EQ(pos.size(), 1u);
  // 26 is the 24 from before plus 2 for the relative y.
  EXPECT_NE(pos[0].find("flags=26\n"), std::string::npos) << pos[0];
  EXPECT_NE(pos[0].find("x=0x4059200000000000\ny=0x4014000000000000\nz=0xc044200000000000\n"), std::string::npos)
      << pos[0];  // 100.5, 5.0, -40.25
  // The server keeps the resolved height, 64 + 5, although the packet carried just the 5.
  EXPECT_EQ(op_->y, 69.0);
}

TEST_F(Cmds, GamemodeSendsStateChangeThenAbilities) {
  sv_cmds::cmds_execute(f_.server(), *op_, "gamemode spectator");
  std::vector<play_fixture::Sent> sent = f_.sent(0);
  // The exact count matters as well as the order: an additional packet to the player himself, such
  // as a tab-list update, would fail here.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].name, "game_state_change");
  EXPECT_EQ(sent[1].name, "abilities");
  EXPECT_EQ(sent[2].name, "system_chat");
  EXPECT_EQ(op_->game_mode, 3);
}

TEST_F(Cmds, TargetsByNameAndSelector) {
  bob_->x = 5.0;
  bob_->y = 60.0;
  bob_->z = 5.0;
  bob_->yaw = 90.0f;
  bob_->pitch = 10.0f;
  // Order matters again. "tp Bob" puts Op at 5, 60, 5, so "~1 ~ ~", measured from the sender,
  // sends both Bob and Al to x = 6 before "tp @a Op" gathers everyone at Op. Bob is already in
  // adventure mode when "@a" is used, so just Op and Al are reported, and the repeat finds nobody
  // to change.
  const ReplyCase cases[] = {
      {0, "tp Bob", {plain("Teleported Op to Bob")}},
      {0, "tp Nobody", {red("No entity was found")}},
      {0, "gamemode creative Nobody", {red("No player was found")}},
      {0, "gamemode creative @a[name=Nobody]", {red("No player was found")}},
      {0, "tp @a[name=!Op] ~1 ~ ~", {plain("Teleported 2 entities to 6, 60, 5")}},
      {0, "tp @a Op", {plain("Teleported 3 entities to Op")}},
      {0, "gamemode adventure Bob", {plain("Set Bob's game mode to Adventure Mode")}},
      {0, "gamemode adventure @a", {plain("Set own game mode to Adventure Mode"),
                                    plain("Set Al's game mode to Adventure Mode")}},
      {0, "gamemode adventure @a", {}},
  };
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(run(c.slot, c.command), c.lines) << c.command;
  }
  // Bob's slot was not read during the loop, so this covers all its commands: his one real change
  // gives one line, and the "@a" rows add none.
  EXPECT_EQ(chat(f_, 1), std::vector<std::string>{plain("Your game mode has been updated to Adventure Mode")});
  EXPECT_EQ(bob_->game_mode, 2);
  EXPECT_EQ(f_.session(2).game_mode, 2);
  // "tp Bob" took Bob's place and view; "tp @a Op" brought everybody there.
  EXPECT_EQ(f_.session(2).x, 5.0);
  EXPECT_EQ(bob_->yaw, 90.0f);
  EXPECT_EQ(f_.session(2).yaw, 90.0f);
}

TEST_F(Cmds, RelativeTargetsEachGetTheirOwnDelta) {
  bob_->x = 100.0;
  sv_cmds::cmds_execute(f_.server(), *op_, "tp Bob ~2 64 0");
  std::vector<std::string> pos = f_.sent_of(1, "position");
  ASSERT_EQ(pos.size(), 1u);
  // 25 is 24 plus 1 for the relative x. The offset is worked out against Bob's own position
  // because his client adds it to where he stands, not to where the sender stands.
  EXPECT_NE(pos[0].find("flags=25\n"), std::string::npos) << pos[0];
  EXPECT_EQ(bob_->x, 3.0);  // the sender's x plus 2
  EXPECT_NE(pos[0].find("x=0xc058400000000000\n"), std::string::npos) << pos[0];  // 3 - 100 = -97
}

// The tab-list game-mode update: player_info with only the update_game_mode
// flag, one entry, the player's UUID and the mode, as bytes on the wire.
std::vector<uint8_t> mode_body(int slot, int32_t mode) {
  std::vector<uint8_t> b = {0x04, 0x01};  // the flag byte, one entry
  for (uint64_t half : {uint64_t{0x1000} + slot, uint64_t{0x2000} + slot}) {  // ent_fixture's UUIDs
    // Each half goes out highest byte first, so slot 1 ends its halves in 10 01 and 20 01.
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(half >> (i * 8)));
  }
  // One byte is enough for this varint because the modes used are below 0x80.
  b.push_back(static_cast<uint8_t>(mode));
  return b;
}

TEST(CmdsTabList, GameModeReachesEveryTabListHoldingThePlayer) {
  ent_fixture::EntFixture f;
  f.server().config.ops_list = "Op:2";
  f.player(0, "Op", 0.5, 0.5);
  f.player(1, "Bob", 3.5, 0.5);
  f.player(2, "Al", -3.5, 0.5);
  sv_state::Session& far = f.player(3, "Far", 1000.5, 0.5);  // beyond every view: nobody's tab list
  // This pass puts the nearby players on each other's tab lists; without it nobody would be told
  // of a change. The reads after it empty the queues, so the loop sees mode updates alone.
  ent_phase::entities_phase(f.server());
  for (int i = 0; i < 4; ++i) f.sent(i);
  struct Case {
    const char* command;
    int subject;
    int32_t mode;
    std::vector<int> told;  // the slots sent the update
  };
  const Case cases[] = {
      {"gamemode spectator", 0, 3, {1, 2}},  // never to the player himself
      {"gamemode creative Bob", 1, 1, {0, 2}},
      {"gamemode creative Bob", 1, 1, {}},   // no change, nothing said
      {"gamemode survival @a[name=!Op]", 1, 0, {0, 2}},  // only Bob changes: Al and Far are in survival
      {"gamemode adventure Far", 3, 2, {}},
  };
  for (const Case& c : cases) {
    sv_cmds::cmds_execute(f.server(), f.session(0), c.command);
    // Each slot is checked after each command, so an update sent to someone who should not hear it
    // fails as surely as a missing one.
    for (int i = 0; i < 4; ++i) {
      std::vector<std::vector<uint8_t>> want;
      for (int t : c.told) {
        if (t == i) want.push_back(mode_body(c.subject, c.mode));
      }
      EXPECT_EQ(f.raw_of(i, "player_info"), want) << c.command << " at slot " << i;
    }
  }
  // Far comes into view: the entries he is given carry the others' modes as
  // they are now, and the entry the others are given carries his.
  far.x = 8.5;
  ent_phase::entities_phase(f.server());
  std::vector<std::string> entries = f.sent_of(3, "player_info");
  ASSERT_EQ(entries.size(), 3u);
  // Bob went to creative and back to survival, Op stayed in spectator, and Al was not changed. The
  // entries arrive as separate packets in slot order, which is why data[0] is read in each.
  const int32_t modes[] = {3, 0, 0};  // Op, Bob, Al
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(entries[static_cast<size_t>(i)].find("data[0].gamemode=" + std::to_string(modes[i]) + "\n"),
              std::string::npos)
        << entries[static_cast<size_t>(i)];
  }
  std::vector<std::string> at_op = f.sent_of(0, "player_info");
  ASSERT_EQ(at_op.size(), 1u);
  // Far's change to adventure was told to nobody when it happened; it reaches Op now, with the new
  // entry.
  EXPECT_NE(at_op[0].find("data[0].gamemode=2\n"), std::string::npos) << at_op[0];
  sv_cmds::cmds_free(f.server());
}

TEST(CmdsLevels, SelectorsNeedLevelTwo) {
  Fixture f;
  f.server().config.ops_list = "";
  f.live(0, "P");
  sv_cmd_state::Cmds* cmds = sv_cmds::cmds_get(f.server());
  // Opens teleport to level 0, so the refusal of @a below can come only from the selector check;
  // the same command with a name then goes through. The registry has to exist first, which
  // cmds_get sees to.
  cmd_tree::tree_apply_levels(cmds->tree, "teleport=0\n");
  sv_cmds::cmds_execute(f.server(), f.session(0), "teleport @a 1 2 3");
  EXPECT_EQ(chat(f, 0), std::vector<std::string>{red("Selector not allowed")});
  sv_cmds::cmds_execute(f.server(), f.session(0), "teleport P 1 2 3");
  EXPECT_EQ(chat(f, 0), std::vector<std::string>{plain("Teleported P to 1.5, 2, 3.5")});
  sv_cmds::cmds_free(f.server());
}

TEST_F(Cmds, OneRegistryBuiltByTheFirstHook) {
  sv_core::Server& s = f_.server();
  // Nothing is built until a hook needs it. Declare, execute and tab must then all share that one
  // registry, or handlers and level changes would be lost between calls.
  EXPECT_EQ(s.cmds, nullptr);
  sv_cmds::cmds_send_declare(s, *bob_);
  sv_cmd_state::Cmds* first = s.cmds;
  ASSERT_NE(first, nullptr);
  run(0, "time set day");
  sv_cmds::cmds_tab(s, *op_, 1, "/ti");
  EXPECT_EQ(s.cmds, first);
  // Checked after several hooks, so handlers registered a second time would show up as a larger
  // count.
  EXPECT_EQ(first->handlers.len, 16u);
  // Execute and tab record the session they work for. Declare was called for Bob earlier, yet Op
  // is the one left here.
  EXPECT_EQ(first->acting, op_);
  sv_cmds::cmds_send_declare(s, *bob_);  // declare leaves the acting session alone
  EXPECT_EQ(first->acting, op_);
}

TEST(CmdsOtherProtocol, NothingBuiltNothingSent) {
  Fixture f;
  f.server().version.protocol = 764;
  f.live(0, "Op");
  // The second round checks that a first refusal leaves nothing behind that a later call would
  // take for a usable registry.
  for (int round = 0; round < 2; ++round) {
    sv_cmds::cmds_execute(f.server(), f.session(0), "time set day");
    sv_cmds::cmds_send_declare(f.server(), f.session(0));
    sv_cmds::cmds_tab(f.server(), f.session(0), 1, "/t");
  }
  EXPECT_EQ(f.server().cmds, nullptr);
  EXPECT_TRUE(f.sent(0).empty());
  EXPECT_EQ(f.server().day_time, sv_core::kDayStart);
}

// Level tables that name "say" badly: the command is refused even to a
// level-4 operator; only a readable line admits anybody.
TEST(CmdsLevels, RequirementsFailClosed) {
  struct Case {
    const char* levels;
    const char* ops;
    bool runs;
  };
  // The operator level must reach the number on the command's line: 2 against 2 runs, 1 against 2
  // does not. A number too large to read, like 99999999999, counts as no level at all and is not
  // clamped.
  const Case cases[] = {
      {"say=2\n", "P:2", true},
      {"say=2\n", "P:1", false},
      {"say=0\n", "", true},
      {"gamemode=2\n", "P:4", false},  // no line for say
      {"say=x\n", "P:4", false},       // unreadable level
      {"say=99999999999\n", "P:4", false},
      {"say\n", "P:4", false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.server().config.ops_list = c.ops;
    f.live(0, "P");
    // The embedded levels are applied first, when the registry is built; the case's table then
    // replaces them.
    sv_cmd_state::Cmds* cmds = sv_cmds::cmds_get(f.server());
    cmd_tree::tree_apply_levels(cmds->tree, c.levels);
    sv_cmds::cmds_execute(f.server(), f.session(0), "say x");
    std::vector<std::string> got = chat(f, 0);
    ASSERT_FALSE(got.empty()) << c.levels;
    // A refusal also produces a line, the unknown-command error, so the first line alone tells the
    // two outcomes apart.
    EXPECT_EQ(got[0] == plain("[P] x"), c.runs) << c.levels << " " << c.ops;
    sv_cmds::cmds_free(f.server());
  }
}

// A root command without a level line is refused even to a level-4 operator, as the "gamemode=2"
// row shows for say. A gap in the embedded table would thus switch a command off for everyone.
TEST(CmdsLevels, EmbeddedTreeHasALevelForEveryRoot) { EXPECT_TRUE(sv_cmds::levels_complete()); }

TEST_F(Cmds, DeclareFollowsTheReceiversLevel) {
  sv_core::Server& s = f_.server();
  sv_cmds::cmds_send_declare(s, *op_);
  sv_cmds::cmds_send_declare(s, *bob_);
  std::vector<std::vector<uint8_t>> op_body = f_.raw_of(0, "declare_commands");
  std::vector<std::vector<uint8_t>> bob_body = f_.raw_of(1, "declare_commands");
  ASSERT_EQ(op_body.size(), 1u);
  ASSERT_EQ(bob_body.size(), 1u);
  // The same length as the body checked byte for byte in the wire tests; here it shows that the
  // session's own level chose the full tree.
  EXPECT_EQ(op_body[0].size(), 362u);
  EXPECT_EQ(bob_body[0], (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}));
}

// A tab-complete body: transaction, start, length, then texts.
std::vector<uint8_t> tab_body(int32_t transaction, uint32_t start, uint32_t len,
                              const std::vector<std::string>& texts) {
  std::vector<uint8_t> b;
  auto varint = [&b](uint32_t v) {
    while (v >= 0x80) {
      b.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    b.push_back(static_cast<uint8_t>(v));
  };
  // A negative transaction is sent as its unsigned 32-bit pattern, so -1 takes five bytes: FF FF
  // FF FF 0F.
  varint(static_cast<uint32_t>(transaction));
  varint(start);
  varint(len);
  varint(static_cast<uint32_t>(texts.size()));
  for (const std::string& t : texts) {
    varint(static_cast<uint32_t>(t.size()));
    b.insert(b.end(), t.begin(), t.end());
    // A zero after each text says that no tooltip follows.
    b.push_back(0);
  }
  return b;
}

TEST_F(Cmds, TabCompletionReplies) {
  // A name to complete: the lowercase "st" typed below must still find it.
  f_.live(3, "StoneMason");
  struct Case {
    int slot;
    int32_t transaction;
    const char* text;
    std::vector<uint8_t> body;
  };
  // Start and length mark the typed text to replace, counted with the slash: in "/gam" they are 1
  // and 3, in "ti" 0 and 2. Units after "10" replace nothing and are added at 12. Coordinates
  // replace the whole argument, so "1.5" at 4 becomes "1.5 ~". With nothing to offer, both numbers
  // are 0.
  const Case cases[] = {
      {0, 7, "/gam", tab_body(7, 1, 3, {"gamemode"})},
      {0, -1, "/", tab_body(-1, 1, 0, {"gamemode", "say", "teleport", "time", "tp"})},
      {0, 2, "ti", tab_body(2, 0, 2, {"time"})},
      // Completion lists every root command whatever the level; running one is what is refused.
      {1, 3, "/", tab_body(3, 1, 0, {"gamemode", "say", "teleport", "time", "tp"})},
      {0, 4, "/gamemode s", tab_body(4, 10, 1, {"spectator", "survival"})},
      {0, 5, "/gamemode survival", tab_body(5, 0, 0, {})},
      {0, 6, "/time set 10", tab_body(6, 12, 0, {"d", "s", "t"})},
      {0, 8, "/time set 10d", tab_body(8, 0, 0, {})},
      {0, 9, "/gamemode creative st", tab_body(9, 19, 2, {"StoneMason"})},
      {0, 10, "/gamemode creative @", tab_body(10, 19, 1, {"@a", "@e", "@p", "@r", "@s"})},
      {0, 11, "/gamemode creative @a", tab_body(11, 21, 0, {"["})},
      {0, 12, "/gamemode creative @x", tab_body(12, 0, 0, {})},
      {0, 13, "/tp 1.5", tab_body(13, 4, 3, {"1.5 ~", "1.5 ~ ~"})},
      {0, 14, "/tp ~1 ", tab_body(14, 4, 3, {"~1 ~", "~1 ~ ~"})},
      {0, 16, "/tp 1 2 3", tab_body(16, 0, 0, {})},
      {0, 17, "/tp ^ 1", tab_body(17, 0, 0, {})},
  };
  for (const Case& c : cases) {
    sv_cmds::cmds_tab(f_.server(), f_.session(c.slot), c.transaction, c.text);
    std::vector<std::vector<uint8_t>> got = f_.raw_of(c.slot, "tab_complete");
    // A reply is due even when there are no suggestions.
    ASSERT_EQ(got.size(), 1u) << c.text;
    EXPECT_EQ(got[0], c.body) << c.text;
  }
}

// Coordinate forms straight from the suggest hook, for remaining texts the
// full parser never leaves to a location argument.
TEST(CmdTab, CoordinateForms) {
  // Each form fills in the coordinates still missing, so "1 2" has one and a complete triple none.
  // A malformed number or a caret stops all suggestions.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {"~", "~ ~", "~ ~ ~"}}, {"1 2", {"1 2 ~"}},   {"~ ~-1.5", {"~ ~-1.5 ~"}},
      {"1 2 3", {}},               {"^ 1", {}},          {"1..2", {}},
      {"-", {}},                   {"  ", {}},           {"~x", {}},
  };
  for (const auto& [rem, want] : cases) {
    bmem::Arena a{};
    text::U16 in = text::u16_from_str(a, rem);
    suggest::Builder b;
    // Start 0 makes the entire text the part still to be completed.
    suggest::sb_new(b, a, in, in, 0);
    sv_cmd_tab::suggest_vec3(b);
    std::vector<std::string> got;
    // The texts are copied into strings of their own, since the arena behind them is freed at the
    // end of each row.
    for (uint64_t i = 0; i < b.list.len; ++i) got.emplace_back(text::u16_to_str(a, b.list.data[i].text));
    EXPECT_EQ(got, want) << rem;
    bmem::arena_free(a);
  }
}

}  // namespace
