// Console commands and the console phase on a server record, with the log
// read back from logs/latest.log.
#include "server/dd_cmds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/md5.h"
#include "data/props_defaults.h"
#include "protocol/sv_login.h"
#include "protocol/sv_net.h"
#include "protocol/sv_send.h"
#include "server/dd_cfg.h"
#include "server/dd_log.h"
#include "server/dd_props.h"
#include "server/dd_phase.h"
#include "server/dd_queue.h"
#include "server/dd_state.h"
#include "server/sv_core.h"
#include "tests/play/play_fixture.h"
#include "tests/support/server_proc.h"
#include "tests/server/sv_test_record.h"

namespace {

// A shell record, a log and a server record in a temporary folder.
class Console : public ::testing::Test {
 protected:
  // The shell record made here is the one dd_state::dedi_get() hands back later, so tests can
  // change its fields directly. Its base directory and the log share one temporary folder, which
  // keeps ops.json, whitelist.json and logs/latest.log apart from those of other tests.
  void SetUp() override {
    dir_ = test_support::make_temp_dir();
    queue_ = dd_queue::queue_new();
    dd_state::Dedi* d = dd_state::dedi_new(queue_);
    textbuf::buf_append_text(d->base_dir, dir_);
    dd_log::log_open(dir_);
    s_ = sv_test::new_record();
    // Runs once the record and the log exist. After it the server's phase list holds the console
    // phase that PhaseRunsEightLinesPerTick looks up.
    dd_phase::dedi_setup(*s_);
  }
  // The log is closed before its folder is removed, and the queue, which the fixture owns, is
  // deleted after the server.
  void TearDown() override {
    dd_log::log_close();
    for (mc_codec::Wire& w : clients_) mc_codec::wire_close(w);
    sv_core::server_destroy(s_);
    delete queue_;
    test_support::remove_tree(dir_);
  }

  // The log lines written since the last call, as "LEVEL message".
  std::vector<std::string> lines() {
    std::string text = test_support::read_file(dir_ + "/logs/latest.log");
    std::vector<std::string> out;
    // The whole file is read on each call, but parsing starts at the offset where the last call
    // stopped, so each log line is returned once.
    size_t at = read_;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      size_t sep = line.find("]: ");
      // The first ten characters of a log line are dropped and the level runs up to the first "]:
      // ". With that mark at index 14, the four characters from index 10 are "INFO" and the
      // message starts at 17. A later "]: " inside the message does no harm.
      out.push_back(line.substr(10, sep - 10) + " " + line.substr(sep + 3));
      at = end + 1;
    }
    read_ = text.size();
    return out;
  }
  std::vector<std::string> run(const std::string& line) {
    // The command runs at once in this thread and bypasses the queue. The result also holds lines
    // logged earlier and not yet fetched, so a test that needs an exact reply calls lines() first.
    dd_cmds::console_execute(*s_, line);
    return lines();
  }
  sv_state::Session& player(int slot, std::string_view name) { return sv_test::put_player(*s_, slot, name); }
  // A live player whose client end is read by `received`.
  sv_state::Session& connected(int slot, std::string_view name) {
    sv_state::Session& p = player(slot, name);
    // Without the pair the session has no client end, and received() has nothing to read for that
    // slot.
    play_fixture::connect_pair(p.wire, clients_[slot]);
    return p;
  }
  // A connection in `slot` from the address sends Login Start.
  sv_state::Session& log_in(int slot, std::string_view name, uint32_t address) {
    // The slot is set by hand to the state a finished handshake would leave: in use, in the login
    // state and with the server's own protocol number. Login Start can then be dispatched as the
    // first packet.
    sv_state::Session& p = s_->sessions[slot];
    sv_state::session_empty(p);
    play_fixture::connect_pair(p.wire, clients_[slot]);
    // The address is set after the pair is connected and before the dispatch, because the login
    // decides by address who has to wait.
    p.wire.sock.peer_addr = address;
    p.in_use = 1;
    p.state = sv_state::kLogin;
    p.client_protocol = sv_core::kProtocol;
    play_fixture::Body body;  // the name, no UUID
    // The length goes in as a single byte, which is a valid VarInt only for names of up to 127
    // bytes.
    bytes::put_u8(body.b, static_cast<uint8_t>(name.size()));
    bytes::put_text(body.b, name);
    bytes::put_u8(body.b, 0);
    sv_net::dispatch(*s_, p, sv_send::wire_id(*s_, mc_version::SemId::login_toServer_login_start), body.b, s_->now);
    return p;
  }
  // The packets of one kind the player in `slot` received since the last call.
  std::vector<std::string> received(int slot, std::string_view packet) {
    return play_fixture::sent_of(*s_, clients_[slot], packet);
  }

  std::string dir_;
  dd_queue::Queue* queue_ = nullptr;
  sv_core::Server* s_ = nullptr;
  size_t read_ = 0;
  mc_codec::Wire clients_[sv_state::kSessions];
};

using Lines = std::vector<std::string>;

TEST_F(Console, RepliesWithoutPlayers) {
  const std::string time_usage = "INFO Usage: time (set <value>|add <ticks>|query (daytime|gametime|day))";
  const std::string wl_usage = "INFO Usage: whitelist (on|off|list|reload|add <player>|remove <player>)";
  struct Case {
    std::string line;
    Lines replies;
  };
  // The cases run in order on one server, and the time cases build on each other. Setting 30000
  // shows 30000 - 24000 = 6000 on day 1; the refused "-1" and "-5" change nothing; adding 20000
  // gives 50000, which shows as 50000 - 48000 = 2000. Moving or removing a time case changes the
  // replies expected after it.
  const Case cases[] = {
      {"/list", {"INFO There are 0 of a max of 20 players online:"}},
      {"/", {}},
      {"   ", {}},
      {"LIST", {"INFO Unknown or incomplete command, see below for error"}},
      {"?", {"INFO Available commands: help, stop, list, say, op, deop, kick, whitelist, save-all, time, tps, version"}},
      {"say", {"INFO Usage: say <message>"}},
      {"say   two  words ", {"INFO [Server] two  words"}},
      {"time set 30000", {"INFO Set the time to 6000"}},
      {"time query day", {"INFO The time is 1"}},
      {"time query daytime", {"INFO The time is 6000"}},
      {"time set -1", {"INFO Usage: time set (day|noon|night|midnight|<ticks>)"}},
      {"time set", {"INFO Usage: time set (day|noon|night|midnight|<ticks>)"}},
      {"time add -5", {time_usage}},
      {"time add 20000", {"INFO Set the time to 2000"}},
      {"time set midnight extra", {"INFO Set the time to 18000"}},
      {"time query gametime", {"INFO The time is 0"}},
      {"time query", {time_usage}},
      {"time", {time_usage}},
      {"kick", {"INFO Usage: kick <player> [reason]"}},
      {"kick Nobody", {"INFO No player was found"}},
      {"op", {"INFO Usage: op <player>"}},
      {"deop Nobody", {"INFO Nothing changed. The player is not an operator"}},
      {"whitelist", {wl_usage}},
      {"whitelist add", {wl_usage}},
      {"whitelist Add x", {wl_usage}},
      {"whitelist list", {"INFO There are no whitelisted players"}},
      {"whitelist remove Ann", {"INFO Player is not whitelisted"}},
      {"tps", {"INFO TPS: 20.00, average tick: 0 us"}},
      {"version", {"INFO This server is running Kolm Minecraft Server version 1.20.1 (protocol 763)"}},
      {"save-all", {"INFO Saving the game (this may take a moment!)", "INFO Saved the game"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.line), c.replies) << c.line;
  // The save-all case reports a finished save, yet this server record must not leave a world
  // folder behind.
  EXPECT_FALSE(test_support::file_exists(dir_ + "/world"));
}

TEST_F(Console, NegativeDayTimeIsReducedMathematically) {
  // The C++ remainder of -1 by 24000 is -1, but the time of day has to stay within 0 to 23999, so
  // one tick before zero reads as 23999. The day number is reported as 0 and not as -1.
  s_->day_time = -1;
  EXPECT_EQ(dd_cmds::day_time_of(*s_), 23999);
  EXPECT_EQ(run("time query day"), Lines{"INFO The time is 0"});
}

TEST_F(Console, TpsFromTheTickAverage) {
  // A single tick is the whole average here: 1000000 / 52493 is 19.05 ticks a second. With an
  // average of 0 us, as in the table above, the reply is 20.00, so the division must not be done
  // blindly.
  sv_clock::clock_tick_done(s_->clock, 52493);
  EXPECT_EQ(run("tps"), Lines{"INFO TPS: 19.05, average tick: 52493 us"});
}

TEST_F(Console, ListsAndEditsNamesCaseInsensitively) {
  EXPECT_EQ(run("op Steve"), Lines{"INFO Made Steve a server operator"});
  // The duplicate is found although the case differs, and the entry keeps its first spelling, as
  // the next check shows.
  EXPECT_EQ(run("op steve"), Lines{"INFO Nothing changed. The player already is an operator"});
  EXPECT_EQ(s_->config.ops_list, "Steve:4");  // the view follows the list
  // The reply repeats the name as typed, not as stored: the entry removed is "Steve".
  EXPECT_EQ(run("deop STEVE"), Lines{"INFO Made STEVE no longer a server operator"});
  EXPECT_EQ(s_->config.ops_list, "");
  EXPECT_EQ(run("whitelist add Alex"), Lines{"INFO Added Alex to the whitelist"});
  // Had the second spelling been added, the count of 2 in the list reply below would be 3.
  EXPECT_EQ(run("whitelist add alex"), Lines{"INFO Player is already whitelisted"});
  EXPECT_EQ(run("whitelist add Bob"), Lines{"INFO Added Bob to the whitelist"});
  EXPECT_EQ(run("whitelist list"), Lines{"INFO There are 2 whitelisted players: Alex, Bob"});
  EXPECT_EQ(run("whitelist remove ALEX"), Lines{"INFO Removed ALEX from the whitelist"});
  EXPECT_EQ(s_->config.whitelist, "Bob");
}

TEST_F(Console, NamesThatWouldBreakTheListsAreRefused) {
  // The comma separates entries and the colon separates a name from its level in the list text, so
  // a name holding either would read back as something else. "*" in the operator list means every
  // player, and the last name is 17 bytes long.
  const std::string bad[] = {"a,b", "a:b", "*", "two words", "seventeen_chars_x"};
  for (const std::string& name : bad) {
    Lines op = run("op " + name);
    // Unlike op, whitelist add takes the rest of the line as the name, so "two words" is refused
    // as a whole.
    Lines wl = run("whitelist add " + name);
    // "op" takes the first word only: "two words" makes "two" an operator.
    if (name != "two words") {
      ASSERT_EQ(op.size(), 1u) << name;
      EXPECT_EQ(op[0], "INFO No player was found") << name;
    }
    ASSERT_EQ(wl.size(), 1u) << name;
    EXPECT_EQ(wl[0], "INFO No player was found") << name;
  }
  // Only the whitelist is checked for being empty, since the operator list rightly holds "two" by
  // now.
  EXPECT_EQ(textbuf::buf_view(dd_state::dedi_get()->whitelist), "");
}

TEST_F(Console, FailedListWriteIsNotReportedAsSuccess) {
  // A folder where ops.json should be: the write cannot replace it.
  test_support::write_file(dir_ + "/ops.json/x", "");
  test_support::write_file(dir_ + "/whitelist.json/x", "");
  for (const std::string& line : {std::string("op Steve"), std::string("whitelist add Alex")}) {
    Lines got = run(line);
    ASSERT_FALSE(got.empty()) << line;
    // rfind with position 0 can match only at the start of the line, so this is a test for a
    // prefix.
    for (const std::string& l : got) EXPECT_EQ(l.rfind("INFO Made", 0), std::string::npos) << l;
    for (const std::string& l : got) EXPECT_EQ(l.rfind("INFO Added", 0), std::string::npos) << l;
    // The warning comes first and the note about the unsaved change last. The edit itself is kept
    // in memory, so the operator has to learn that it will not outlast a restart.
    EXPECT_EQ(got[0].rfind("WARN ", 0), 0u) << got[0];
    EXPECT_NE(got.back().find("could not be saved: the change is active until the server restarts"),
              std::string::npos)
        << got.back();
  }
}

// A kicked player is in the online count until the reap empties his slot,
// but neither named nor counted by list: the count is the names listed.
TEST_F(Console, PlayersAreFoundKickedAndListed) {
  player(0, "Ann");
  player(3, "Bob");
  player(4, "Cid").closing = 1;  // kicked, not yet reaped: not live
  // The counter includes Cid while the reply below says 2, which shows that list counts the
  // sessions it names and does not use this number.
  s_->online = 3;
  EXPECT_EQ(run("list"), Lines{"INFO There are 2 of a max of 20 players online: Ann, Bob"});
  // Bob is found without regard to case, the reply keeps the typed spelling, and a missing reason
  // is replaced by the default one.
  EXPECT_EQ(run("kick bob"), Lines{"INFO Kicked bob: Kicked by an operator"});
  EXPECT_EQ(s_->sessions[3].closing, 1);
  EXPECT_EQ(run("list"), Lines{"INFO There are 1 of a max of 20 players online: Ann"});
  // The reason is everything after the name with the spaces at both ends removed. The spaces
  // between its words are kept.
  EXPECT_EQ(run("kick ann  go   away "), Lines{"INFO Kicked ann: go   away"});
  // Cid still occupies his slot, but a session that is closing cannot be kicked a second time.
  EXPECT_EQ(run("kick Cid"), Lines{"INFO No player was found"});
  EXPECT_EQ(run("list"), Lines{"INFO There are 0 of a max of 20 players online:"});
}

// Players waiting, logged in, for what their address owes hold their
// places as the login's check counts them, and the console's list and the
// server-list ping count them too: with max-players 3, Ann playing and Bob
// and Cat, back at once after leaving from one address, waiting, all say
// 3, and a newcomer is refused with the reason.
TEST_F(Console, PlayersWaitingToJoinAreCountedWhereTheirPlacesAre) {
  // Dan comes from the second address, so what the first one owes cannot be the cause of his
  // refusal: he meets only the player limit.
  constexpr uint32_t kHome = 0x0A000001, kAway = 0x0A000002;
  s_->config.max_players = 3;
  player(0, "Ann");
  // Both players use slot 1 in turn. The reap empties the slot and the client end is closed, so
  // the next connection can take the same place.
  for (const char* name : {"Bob", "Cat"}) {
    sv_state::Session& left = connected(1, name);
    // The session gets the UUID derived from its name in offline mode, as put_player is given
    // nothing but a name.
    md5::md5_offline_uuid(left.name, static_cast<uint64_t>(left.name_len), left.uuid_hi, left.uuid_lo);
    left.wire.sock.peer_addr = kHome;
    // Marking the session as closing and then reaping it makes the server handle a real departure,
    // which is what leaves the address with something owed.
    left.closing = 1;
    sv_net::net_reap(*s_);
    mc_codec::wire_close(clients_[1]);
  }
  EXPECT_TRUE(log_in(1, "Bob", kHome).joining);
  EXPECT_TRUE(log_in(2, "Cat", kHome).joining);
  // Joining and playing are separate states: both logins were accepted, but neither player is in
  // the world yet. A count of playing sessions alone would give 1 here.
  EXPECT_FALSE(s_->sessions[1].playing || s_->sessions[2].playing);
  EXPECT_EQ(run("list"), Lines{"INFO There are 3 of a max of 3 players online: Ann, Bob, Cat"});
  textbuf::Buf status;
  sv_login::status_json(*s_, status);
  EXPECT_NE(textbuf::buf_view(status).find("\"max\":3,\"online\":3,"), std::string_view::npos)
      << textbuf::buf_view(status);
  textbuf::buf_free(status);
  // One player in the world and two waiting make 3 of 3 places, so the login has to refuse him
  // even though only Ann is playing.
  sv_state::Session& dan = log_in(3, "Dan", kAway);
  EXPECT_TRUE(dan.closing);
  bytes::Bytes body;
  // The refusal must be the first packet on the wire, and it must have been sent although the
  // session is already closing.
  ASSERT_EQ(mc_codec::wire_read_packet(clients_[3], body).code, mc_codec::kOk);
  EXPECT_NE(std::string_view(reinterpret_cast<const char*>(body.data), body.len).find("The server is full"),
            std::string_view::npos);
}

TEST_F(Console, PlayersReceiveWhatTheConsoleSends) {
  connected(0, "Ann");
  connected(1, "Bob");
  // The expected text is the fixture's printed form of a packet, in which a quote inside a string
  // field appears as the four characters \x22. The doubled backslash in the literal produces
  // exactly that.
  const auto chat = [](std::string_view text) {
    return "content=\"{\\x22text\\x22:\\x22" + std::string(text) + "\\x22}\"\nisActionBar=false\n";
  };
  const auto kick = [](std::string_view text) {
    return "reason=\"{\\x22text\\x22:\\x22" + std::string(text) + "\\x22}\"\n";
  };
  run("say hello  there ");
  for (int slot : {0, 1}) EXPECT_EQ(received(slot, "system_chat"), Lines{chat("[Server] hello  there")}) << slot;

  // The world age is a separate value from the time of day. It is set to 77 to show that the time
  // commands send it along unchanged.
  s_->world_age = 77;
  run("time set 30000");  // the day count is kept: the client shows 6000
  for (int slot : {0, 1}) EXPECT_EQ(received(slot, "update_time"), Lines{"age=77\ntime=30000\n"}) << slot;
  // The addition works on the full value, 30000 + 100 = 30100, and not on the 6000 shown in the
  // reply.
  run("time add 100");
  for (int slot : {0, 1}) EXPECT_EQ(received(slot, "update_time"), Lines{"age=77\ntime=30100\n"}) << slot;

  run("kick bob  go away");
  EXPECT_EQ(received(1, "kick_disconnect"), Lines{kick("go away")});
  // A kick goes to its target only. The earlier calls to received() have taken Ann's packets, so
  // anything found here would come from Bob's kick.
  EXPECT_TRUE(play_fixture::sent(*s_, clients_[0]).empty());
  run("kick Ann");
  EXPECT_EQ(received(0, "kick_disconnect"), Lines{kick("Kicked by an operator")});
}

TEST_F(Console, OpUsesTheConfiguredPermissionLevel) {
  dd_props::Props props = dd_props::props_new();
  // The setting is put ahead of the default text, and the level of 2 expected below holds only if
  // nothing in that text overrides it.
  dd_props::props_set_text(props, "op-permission-level=2\n" + std::string(props_defaults::kText));
  sv_state::Config cfg = sv_state::config_default();
  uint16_t port = 0;
  std::string level;
  // The filled cfg is a local that is never copied into s_, so the level has to reach the op
  // command through state outside of it.
  ASSERT_TRUE(dd_cfg::config_from_props(props, cfg, port, level));
  dd_props::props_free(props);
  // Discards whatever reading the settings may have logged, so that the next reply stands alone.
  lines();
  EXPECT_EQ(run("op Steve"), Lines{"INFO Made Steve a server operator"});
  EXPECT_EQ(s_->config.ops_list, "Steve:2");
  const std::string ops = test_support::read_file(dir_ + "/ops.json");
  EXPECT_NE(ops.find("\"level\": 2"), std::string::npos) << ops;
}

TEST_F(Console, WhitelistOnKicksOnlyWhenEnforced) {
  player(0, "Ann");
  player(1, "Bob");
  // The lower case entry has to cover the player "Ann", or the enforced check below would kick her
  // too.
  run("whitelist add ann");
  EXPECT_EQ(run("whitelist on"), Lines{"INFO Whitelist is now turned on"});
  EXPECT_EQ(s_->sessions[1].closing, 0);  // enforce-whitelist is off
  EXPECT_EQ(run("whitelist off"), Lines{"INFO Whitelist is now turned off"});
  // Enforcement is a field of the shell record, while the whitelist switch is in the server's
  // config. The kick needs both.
  dd_state::dedi_get()->enforce_whitelist = 1;
  // The whitelist was turned off above, so this switches it on again, now with enforcement, and
  // the players already online are checked at that moment.
  run("whitelist on");
  EXPECT_EQ(s_->sessions[0].closing, 0);
  EXPECT_EQ(s_->sessions[1].closing, 1);
  EXPECT_EQ(s_->config.whitelist_on, 1);
}

TEST_F(Console, StopRaisesTheStopCounter) {
  // The command only records the request: the test goes on running, and ending the server is left
  // to whoever reads the queue's stop state.
  EXPECT_EQ(run("stop"), Lines{"INFO Stopping the server"});
  EXPECT_TRUE(dd_queue::stop_requested(*queue_));
}

TEST_F(Console, PhaseRunsEightLinesPerTick) {
  // Each "version" command logs exactly one line, so counting log lines counts commands. The 20
  // queued commands are split 8 + 8 + 4, and those over the limit wait for the next tick instead
  // of being lost.
  for (int i = 0; i < 20; ++i) dd_queue::queue_push(*queue_, "version");
  size_t runs[3];
  for (size_t& n : runs) {
    dd_phase::phase_console(*s_);
    n = lines().size();
  }
  EXPECT_EQ(runs[0], 8u);
  EXPECT_EQ(runs[1], 8u);
  EXPECT_EQ(runs[2], 4u);
  // The index is part of the expectation: adding or moving a phase ahead of the console phase
  // breaks this check.
  EXPECT_EQ(sv_phase::phases_name(s_->phases, 7), "console");
}

TEST_F(Console, JoinAndLeaveLinesNameTheRightPlayer) {
  player(2, "Alex");
  dd_phase::track_sessions(*s_);
  EXPECT_EQ(lines(), Lines{"INFO Alex joined the game"});
  // With no change in the slot a second pass must stay silent, or each tick would repeat the join
  // line.
  dd_phase::track_sessions(*s_);
  EXPECT_EQ(lines(), Lines{});
  // Between two phases the slot passes from Alex to Steve.
  player(2, "Steve");
  // The slot is occupied at both passes, so a look at occupancy alone would miss the change. The
  // name "Alex" has to come from what the tracker remembered, because the session already holds
  // Steve, and the leave line comes before the join line.
  dd_phase::track_sessions(*s_);
  EXPECT_EQ(lines(), (Lines{"INFO Alex left the game", "INFO Steve joined the game"}));
  sv_state::session_empty(s_->sessions[2]);
  dd_phase::track_sessions(*s_);
  EXPECT_EQ(lines(), Lines{"INFO Steve left the game"});
}

}  // namespace
