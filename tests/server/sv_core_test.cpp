// The server record, the tick and its core phases, save-all and the loop's
// start and end.
#include "server/sv_core.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "protocol/mc_versions.h"

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "play/sv_persist_player.h"
#include "play/sv_player_io.h"
#include "protocol/mc_codec.h"
#include "protocol/sv_net.h"
#include "server/sv_host.h"
#include "server/sv_persist.h"
#include "tests/support/bounded.h"
#include "tests/support/ports.h"
#include "tests/support/server_proc.h"
#include "tests/protocol/wire_client.h"
#include "tests/server/sv_test_record.h"

namespace {

using sv_test::no_join;

// A boxed record on a superflat world, destroyed with the fixture.
struct Record {
  sv_core::Server* s = nullptr;
  explicit Record(int32_t height = 384) : s(sv_test::new_record(height)) { EXPECT_NE(s, nullptr); }
  ~Record() {
    test_support::bounded_call("freeing the server record", [this] { sv_core::server_destroy(s); });
  }
  void set_folder(const std::string& folder) {
    s->world_folder.len = 0;
    textbuf::buf_append_text(s->world_folder, folder);
  }
  sv_state::Session& player(int slot, std::string_view name) { return sv_test::put_player(*s, slot, name); }
  // Starts the listener on a free port (test_support::listen_on_a_free_port);
  // a try on a port another program took meanwhile leaves no mark.
  bool start() {
    return test_support::listen_on_a_free_port([this](int port) {
             if (sv_core::server_start(*s, static_cast<uint16_t>(port))) return 0;
             if (s->listen_err == EADDRINUSE) sv_state::shared_set(*s->shared, sv_state::kFailed, 0);
             return s->listen_err;
           }) == 0;
  }
  // Runs n ticks, each exactly on time.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) sv_core::run_tick(*s, s->clock.next_due);
  }
  // Settles the background save in flight once its thread is done, as a
  // tick's poll does; false when it is still in flight once the wait
  // reaches its bound (test_support::comes_within).
  bool save_settled() {
    return test_support::comes_within([this] {
      sv_persist::persist_save_poll(*s);
      return !sv_persist::persist_save_busy(*s);
    });
  }
};

TEST(SvCore, FreshRecord) {
  Record r;
  sv_core::Server& s = *r.s;
  EXPECT_EQ(s.version.protocol, 763);
  EXPECT_EQ(s.version.name, "1.20.1");
  EXPECT_EQ(s.day_time, 6000);
  EXPECT_EQ(s.world_age, 0);
  EXPECT_EQ(s.next_entity_id, 1);
  EXPECT_EQ(s.next_autosave, 6000);
  EXPECT_EQ(s.saves, 0);
  EXPECT_EQ(s.online, 0);
  EXPECT_EQ(s.listener, -1);
  EXPECT_EQ(s.listener_port, 0);
  EXPECT_EQ(s.world_folder.len, 0u);
  EXPECT_EQ(s.cmds, nullptr);
  EXPECT_EQ(s.join_sender, &no_join);
  EXPECT_NE(s.hooks.execute, nullptr);
  EXPECT_NE(s.hooks.send_declare, nullptr);
  EXPECT_NE(s.hooks.tab, nullptr);
  const std::string_view names[] = {"net_in", "time", "keepalive", "entities", "chunks", "autosave", "reap"};
  ASSERT_EQ(sv_phase::phases_count(s.phases), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(sv_phase::phases_name(s.phases, i), names[i]);
  EXPECT_EQ(s.column.sections, 24u);
  EXPECT_EQ(s.peek.fill.sections, 24u);
  EXPECT_EQ(sv_peek::peek_columns(s.peek), 0u);
  EXPECT_EQ(s.entities.item_cap, static_cast<uint64_t>(ent_table::kEntities - s.config.max_players));
  EXPECT_EQ(s.edits.capacity, 256u);
  EXPECT_EQ(s.edits.chunk_capacity, 256u);
  EXPECT_EQ(sv_edits::edits_dirty_count(s.edits), 0u);
  for (int i = 0; i < sv_state::kSharedSlots; ++i) EXPECT_EQ(sv_state::shared_get(*s.shared, i), 0) << i;
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& p = s.sessions[i];
    EXPECT_EQ(p.in_use, 0);
    EXPECT_EQ(p.next_teleport, 1);
    EXPECT_EQ(p.game_mode, 1);
    EXPECT_EQ(p.sent_keys, nullptr);
    EXPECT_EQ(p.state, sv_state::kHandshake);
    EXPECT_EQ(p.wire.sock.fd, -1);
    EXPECT_EQ(p.wire.threshold, -1);
  }
}

// Slots by index: the array's own, nothing outside 0..31 or without an array.
TEST(SvCore, SlotsByIndex) {
  Record r;
  sv_core::Server& s = *r.s;
  const std::pair<int32_t, bool> cases[] = {{0, true}, {17, true}, {31, true}, {-1, false}, {32, false},
                                            {INT32_MIN, false}, {INT32_MAX, false}};
  for (const auto& [i, inside] : cases) {
    EXPECT_EQ(sv_state::session_at(s, i), inside ? &s.sessions[i] : nullptr) << i;
  }
  sv_core::Server blank;
  EXPECT_EQ(sv_state::session_at(blank, 0), nullptr);
}

TEST(SvCore, ColumnsDropTheHeightRemainder) {
  Record r(100);
  EXPECT_EQ(r.s->column.sections, 6u);
}

TEST(SvCore, TimeGoesOutOnTicks1_21_41) {
  Record r;
  static std::vector<uint64_t> sent;
  sent.clear();
  sv_phase::phases_new(r.s->phases);
  sv_phase::phases_add(r.s->phases, "time", [](sv_core::Server& s) {
    if (sv_core::time_advance(s)) sent.push_back(s.clock.ticks_done + 1);
  });
  r.ticks(45);
  EXPECT_EQ(sent, (std::vector<uint64_t>{1, 21, 41}));
  EXPECT_EQ(r.s->world_age, 45);
  EXPECT_EQ(r.s->day_time, 6045);
  EXPECT_EQ(r.s->ticks, 45);
  EXPECT_EQ(sv_state::shared_get(*r.s->shared, sv_state::kTicks), 45);
}

TEST(SvCore, DayTimeNeverWrapsAtADayButNeverOverflows) {
  Record r;
  r.s->day_time = 23999;
  r.ticks(2);
  EXPECT_EQ(r.s->day_time, 24001);
  r.s->day_time = INT64_MAX;
  sv_core::time_advance(*r.s);  // wraps instead of overflowing
  EXPECT_EQ(r.s->day_time, INT64_MIN);
}

TEST(SvCore, AutosaveEvery6000Ticks) {
  struct Case { bool folder; int64_t saves_after_6000, saves_after_6001, saves_after_12001; };
  const Case cases[] = {{true, 0, 1, 2}, {false, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Record r;
    std::string dir = test_support::make_temp_dir();
    if (c.folder) r.set_folder(dir);
    r.ticks(6000);
    EXPECT_EQ(r.s->saves, c.saves_after_6000);
    r.ticks(1);  // the tick that starts with 6000 completed
    EXPECT_EQ(r.s->saves, c.saves_after_6001);
    EXPECT_EQ(r.s->next_autosave, 12000);
    // The ticks run faster than a busy machine may finish the save's
    // thread, and an autosave due while a save is in flight waits for it:
    // the first save is settled before they run.
    ASSERT_TRUE(r.save_settled());
    r.ticks(6000);
    EXPECT_EQ(r.s->saves, c.saves_after_12001);
    EXPECT_EQ(r.s->next_autosave, 18000);
    test_support::remove_tree(dir);
  }
}

// The calls save-all makes, in order.
std::vector<std::string> g_calls;
std::string g_fail_player;
bool rec_chunks(sv_core::Server&) { g_calls.push_back("chunks"); return true; }
bool rec_player(sv_core::Server&, sv_state::Session& p, std::string*) {
  std::string name(sv_state::session_name(p));
  g_calls.push_back("player " + name);
  return name != g_fail_player;
}
bool rec_level(sv_core::Server&) { g_calls.push_back("level"); return true; }

TEST(SvPersist, SaveAllOrderAndResult) {
  const sv_persist::Savers rec = {rec_chunks, rec_player, rec_level};
  Record r;
  r.player(0, "Ann");
  r.player(2, "Bob").closing = 1;  // playing and closing: still saved
  r.player(5, "Cid");
  sv_state::Session& login = r.s->sessions[1];
  login.in_use = 1;
  login.state = sv_state::kLogin;

  g_calls.clear();
  g_fail_player.clear();
  EXPECT_TRUE(sv_persist::persist_save_all_with(*r.s, rec));  // no folder: nothing
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(r.s->saves, 0);

  r.set_folder("/nonexistent-world");
  EXPECT_TRUE(sv_persist::persist_save_all_with(*r.s, rec));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"chunks", "player Ann", "player Bob", "player Cid", "level"}));
  EXPECT_EQ(r.s->saves, 1);

  g_calls.clear();
  g_fail_player = "Bob";  // one failed file: the others are still written
  EXPECT_FALSE(sv_persist::persist_save_all_with(*r.s, rec));
  EXPECT_EQ(g_calls.size(), 5u);
  EXPECT_EQ(r.s->saves, 2);
}

TEST(SvPersist, AChunkThatWasNotWrittenKeepsItsUnsavedFlag) {
  Record r;
  r.set_folder("/nonexistent-world");
  sv_edits::Edits& e = r.s->edits;
  e.chunk_keys[7] = sv_edits::chunk_key(-1, 3);
  e.dirty[7] = 1;
  e.chunk_count = 1;
  EXPECT_FALSE(sv_persist::persist_save_all(*r.s));
  EXPECT_EQ(sv_edits::edits_dirty_count(e), 1u);
  EXPECT_EQ(sv_edits::edits_dirty_at(e, 0), sv_edits::chunk_key(-1, 3));
  e.dirty[7] = 0;
  EXPECT_FALSE(sv_persist::persist_save_all(*r.s));  // level.dat cannot be written either
  std::string dir = test_support::make_temp_dir();
  test_support::write_file(dir + "/level.dat", std::string("\x0a\x00\x00\x0a\x00\x04" "Data\x00\x00", 12));
  r.set_folder(dir);
  EXPECT_TRUE(sv_persist::persist_save_all(*r.s));
  test_support::remove_tree(dir);
}

TEST(SvCore, ReapFreesClosingSlotsAndCountsPlayers) {
  Record r;
  r.s->online = 2;
  r.player(3, "Ann").closing = 1;
  r.s->sessions[3].sent_keys = new uint64_t[9]();
  r.player(4, "Bob");
  sv_state::Session& login = r.s->sessions[6];
  login.in_use = 1;
  login.state = sv_state::kLogin;
  login.closing = 1;
  sv_core::phase_reap(*r.s);
  EXPECT_EQ(r.s->online, 1);
  EXPECT_EQ(r.s->sessions[3].in_use, 0);
  EXPECT_EQ(r.s->sessions[3].sent_keys, nullptr);
  EXPECT_EQ(r.s->sessions[6].in_use, 0);
  EXPECT_EQ(r.s->sessions[4].in_use, 1);
}

TEST(SvCore, StopBeforeTheFirstPassStillSavesAndCloses) {
  Record r;
  r.set_folder("/nonexistent-world");
  ASSERT_TRUE(r.start());
  EXPECT_GT(sv_state::shared_get(*r.s->shared, sv_state::kBoundPort), 0);
  EXPECT_EQ(sv_state::shared_get(*r.s->shared, sv_state::kBoundPort), r.s->listener_port);
  EXPECT_EQ(sv_state::shared_get(*r.s->shared, sv_state::kListening), 1);
  EXPECT_GE(r.s->listener, 0);
  sv_state::shared_set(*r.s->shared, sv_state::kStopRequest, 1);
  EXPECT_FALSE(sv_core::server_run(*r.s));  // the world folder is gone: the final save fails
  EXPECT_EQ(r.s->ticks, 0);
  EXPECT_EQ(r.s->saves, 1);
  EXPECT_EQ(r.s->listener, -1);
  EXPECT_EQ(sv_state::shared_get(*r.s->shared, sv_state::kTpsX100), 2000);
}

// The stop runs the player-file worker's every job: a leave handed over
// while the worker is held is written by the time server_run returns, as
// is the file of every player still in the game.
TEST(SvCore, TheStopWritesEveryPlayerFileHandedToTheWorker) {
  Record r;
  const std::string dir = test_support::make_temp_dir();
  test_support::write_file(dir + "/level.dat", std::string("\x0a\x00\x00\x0a\x00\x04" "Data\x00\x00", 12));
  r.set_folder(dir);
  ASSERT_TRUE(r.start());
  ASSERT_NE(r.s->player_io, nullptr);
  sv_player_io::io_hold(*r.s->player_io, true);
  sv_state::Session& carol = r.player(2, "Carol");
  carol.uuid_hi = 2;
  sv_state::Session& ann = r.player(4, "Ann");
  ann.uuid_hi = 4;
  const std::string carol_file = sv_persist_player::player_path(*r.s, carol);
  const std::string ann_file = sv_persist_player::player_path(*r.s, ann);
  r.s->online = 2;
  carol.closing = 1;
  sv_net::net_reap(*r.s);
  EXPECT_FALSE(test_support::file_exists(carol_file));  // held on its way
  sv_state::shared_set(*r.s->shared, sv_state::kStopRequest, 1);
  EXPECT_TRUE(sv_core::server_run(*r.s));
  EXPECT_TRUE(test_support::file_exists(carol_file));
  EXPECT_TRUE(test_support::file_exists(ann_file));
  EXPECT_EQ(sv_player_io::io_in_flight(*r.s->player_io), 0);
  EXPECT_EQ(r.s->online, 0);
  test_support::remove_tree(dir);
}

TEST(SvCore, ListenerOnATakenPortFails) {
  int port = 0;
  const int held = test_support::hold_free_port(port);
  ASSERT_GE(held, 0);
  Record r;
  EXPECT_FALSE(sv_core::server_start(*r.s, static_cast<uint16_t>(port)));
  EXPECT_EQ(r.s->listener, -1);
  EXPECT_EQ(r.s->listen_err, EADDRINUSE);
  EXPECT_EQ(sv_state::shared_get(*r.s->shared, sv_state::kFailed), 1);
  EXPECT_EQ(sv_state::shared_get(*r.s->shared, sv_state::kListening), 0);
  close(held);
}

// A join that holds the server thread 150 ms (as a large player file once
// did), then fails: the session closes and nothing else happens.
bool slow_join(sv_core::Server&, sv_state::Session&) {
  sv_core::sleep_ms(150);
  return false;
}

// Logins that hold the loop between two ticks count in the tick statistics
// (what "tps" reports): eight joins of 150 ms each before the first tick
// make 1.2 s that the players wait, and the average says so.
TEST(SvCore, TheTickStatisticsCountTheLoopsWorkBetweenTicks) {
  constexpr int kJoins = 8;
  Record r;
  r.s->join_sender = slow_join;
  ASSERT_TRUE(r.start());
  const int port = r.s->listener_port;
  // Connected and logging in before the loop runs, each from an address of
  // its own (one address may hold only a few connections not yet in play):
  // the loop's first pass takes them all, ahead of the first tick.
  std::vector<std::unique_ptr<wire_client::Client>> players;
  for (int i = 0; i < kJoins; ++i) {
    players.push_back(std::make_unique<wire_client::Client>());
    wire_client::Client& c = *players.back();
    const std::string name = "P" + std::to_string(i);
    ASSERT_TRUE(c.connect(port, 0, wire_client::loopback_source(name)) && c.handshake(port, 2) && c.login_start(name));
  }
  std::thread loop([&r] { sv_core::server_run(*r.s); });
  for (auto& c : players) c->read();  // the loop is past the joins
  sv_core::sleep_ms(200);
  sv_state::shared_set(*r.s->shared, sv_state::kStopRequest, 1);
  test_support::bounded_call("the loop's stop", [&loop] { loop.join(); });
  const sv_clock::Clock& clock = r.s->clock;
  ASSERT_LT(clock.ticks_done, sv_clock::kRing);  // every tick is in the statistics
  EXPECT_GE(clock.sample_sum, kJoins * 150000);
  EXPECT_EQ(sv_clock::clock_avg_us(clock), static_cast<uint64_t>(clock.sample_sum) / clock.ticks_done);
  EXPECT_EQ(sv_state::shared_get(*r.s->shared, sv_state::kAvgTickUs), static_cast<int64_t>(sv_clock::clock_avg_us(clock)));
}

// A joining session (logged in, waiting for its file: not read, not in the
// tick) in slot 0 whose socket blocks, with kFlushBytes queued that its
// peer never reads: the pass's flush writes what fits, then waits
// kSendTimeoutMs for room (the socket's send time-out) before it stops, so
// it holds the server thread at least that long. The peer's end is
// returned.
constexpr uint64_t kFlushBytes = 1 << 20;
constexpr int kSendTimeoutMs = 200;

int slow_flush_session(sv_core::Server& s, int64_t accept_ms) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const timeval timeout{0, kSendTimeoutMs * 1000};
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sv_state::Session& p = s.sessions[0];
  sv_state::session_empty(p);
  p.in_use = 1;
  p.state = sv_state::kPlay;
  p.joining = 1;
  p.accept_ms = accept_ms;
  mc_codec::Socket sock;
  sock.fd = pair[0];
  mc_codec::wire_open(p.wire, sock);
  mc_codec::wire_cork(p.wire, true);
  const std::vector<uint8_t> payload(kFlushBytes / 4, 0x2A);
  for (int i = 0; i < 4; ++i) mc_codec::wire_send_payload(p.wire, payload.data(), payload.size());
  return pair[1];
}

// The tick statistics count all the server thread's work of a pass, its
// flush of the connections' queued packets included, in a pass with no tick
// due and after a pass's tick alike: a flush that holds the thread at least
// 200 ms (a send time-out) shows as at least 200 ms of work counted, where
// timing only the ticks (or stopping before the flush) counts next to
// nothing.
TEST(SvCore, TheTickStatisticsCountTheFlushAndPassesWithoutATick) {
  for (const bool tick_due : {false, true}) {
    SCOPED_TRACE(tick_due ? "the flush after the pass's tick" : "a pass with no tick due");
    Record r;
    const int64_t now = sv_core::now_ms();
    sv_clock::clock_new(r.s->clock, tick_due ? now : now + 60000);
    const int peer = slow_flush_session(*r.s, now);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(mc_codec::wire_queued(r.s->sessions[0].wire), kFlushBytes + 4 * 3);  // each behind a 3-byte length
    sv_core::server_pass(*r.s, now, false);
    const sv_clock::Clock& clock = r.s->clock;
    ASSERT_EQ(clock.ticks_done, tick_due ? 1u : 0u);
    ASSERT_GT(mc_codec::wire_queued(r.s->sessions[0].wire), 0u);  // the flush stopped on the time-out
    ASSERT_LT(mc_codec::wire_queued(r.s->sessions[0].wire), kFlushBytes);  // after writing what fitted
    // The flush counts towards the next tick recorded.
    EXPECT_GE(clock.sample_sum + clock.loop_us, kSendTimeoutMs * 1000);
    ::close(peer);
  }
}

// Set by timed_join and tick_probe.
int g_joins = 0;
int64_t g_join_end_ms = 0;
int64_t g_tick_now = -1;  // s.now in the first tick after a join

// A join that holds the server thread 30 ms, then fails; notes when it ended.
bool timed_join(sv_core::Server&, sv_state::Session&) {
  sv_core::sleep_ms(30);
  g_join_end_ms = sv_core::now_ms();
  ++g_joins;
  return false;
}

void tick_probe(sv_core::Server& s) {
  if (g_joins > 0 && g_tick_now < 0) g_tick_now = s.now;
}

// A tick runs at the time it starts: after a join that held the pass 30 ms
// ahead of it, the tick (and every phase reading the server's time) sees a
// time no earlier than the join's end, not the pass's start.
TEST(SvCore, ATickAfterALongJoinRunsAtItsOwnTime) {
  g_joins = 0;
  g_join_end_ms = 0;
  g_tick_now = -1;
  Record r;
  r.s->join_sender = timed_join;
  ASSERT_TRUE(sv_phase::phases_add(r.s->phases, "probe", tick_probe));
  ASSERT_TRUE(r.start());
  wire_client::Client c;
  ASSERT_TRUE(c.connect(r.s->listener_port) && c.handshake(r.s->listener_port, 2) && c.login_start("Slow"));
  // Every pass has a tick due; the pass that reads the login joins before
  // its tick.
  for (int i = 0; i < 500 && g_joins == 0; ++i) {
    const int64_t pass_start = sv_core::now_ms();
    r.s->clock.next_due = pass_start;
    sv_core::server_pass(*r.s, pass_start, true);
    ASSERT_TRUE(g_joins == 0 || g_tick_now >= 0) << "the join's pass ran no tick";
    if (g_joins == 0) sv_core::sleep_ms(1);
  }
  ASSERT_EQ(g_joins, 1);
  EXPECT_GE(g_tick_now, g_join_end_ms);
  EXPECT_EQ(r.s->now, g_tick_now);  // and the flush after it
}

// host_stop, which joins the server's thread after its final save, ended
// within test_support's bound.
bool stopped(sv_host::Host& h) {
  return test_support::bounded_call("the host's stop", [&h] { return sv_host::host_stop(h); });
}

// host_start on a free port (test_support::listen_on_a_free_port); a try on
// a port another program took meanwhile is stopped and forgotten.
bool host_start_on_a_free_port(sv_host::Host& h, const std::string& world) {
  return test_support::listen_on_a_free_port([&](int port) {
           if (sv_host::host_start(h, static_cast<uint16_t>(port), 4, 0, world, "*")) return 0;
           stopped(h);
           return h.listen_err != 0 ? h.listen_err : EIO;
         }) == 0;
}

TEST(SvHost, StartTicksAndStop) {
  sv_host::Host h = sv_host::host_new();
  EXPECT_TRUE(stopped(h));  // never started: nothing happens
  EXPECT_EQ(h.started, 0);
  ASSERT_TRUE(host_start_on_a_free_port(h, ""));
  EXPECT_EQ(h.started, 1);
  EXPECT_GT(sv_host::host_port(h), 0);
  EXPECT_FALSE(sv_host::host_failed(h));
  EXPECT_TRUE(test_support::comes_within([&h] { return sv_host::host_ticks(h) >= 3; }));
  EXPECT_EQ(sv_host::host_tps_x100(h), 2000);
  EXPECT_EQ(sv_host::host_online(h), 0);
  EXPECT_TRUE(stopped(h));  // no world folder: nothing to save
  EXPECT_EQ(h.started, 0);
  EXPECT_EQ(h.server, nullptr);
}

// A final save that cannot write level.dat (it became a folder while the
// server ran) makes the stop report it.
TEST(SvHost, StopReportsAFailedFinalSave) {
  const std::string dir = test_support::make_temp_dir();
  test_support::write_file(dir + "/level.dat", std::string("\x0a\x00\x00\x0a\x00\x04" "Data\x00\x00", 12));
  sv_host::Host h = sv_host::host_new();
  ASSERT_TRUE(host_start_on_a_free_port(h, dir));
  ASSERT_EQ(::unlink((dir + "/level.dat").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/level.dat").c_str(), 0755), 0);
  EXPECT_FALSE(stopped(h));
  EXPECT_EQ(h.server, nullptr);
  test_support::remove_tree(dir);
}

// The start's wait for the listener ends when the listener fails, not at
// its time-out.
TEST(SvHost, FailedListenerEndsTheWaitAtOnce) {
  int port = 0;
  const int held = test_support::hold_free_port(port);
  ASSERT_GE(held, 0);
  sv_host::Host h = sv_host::host_new();
  // A start that waited for its time-out would sit idle for it, whatever
  // the machine's load.
  bool started = true;
  const auto idle = test_support::idle_during(
      [&] { started = sv_host::host_start(h, static_cast<uint16_t>(port), 4, 0, "", "*"); });
  EXPECT_FALSE(started);
  EXPECT_LT(idle, std::chrono::milliseconds(sv_host::kStartWaitMs));
  EXPECT_TRUE(sv_host::host_failed(h));
  EXPECT_TRUE(stopped(h));  // joins the ended thread and frees the record
  EXPECT_EQ(h.listen_err, EADDRINUSE);
  close(held);
}

TEST(SvHost, UnreadableWorldFailsBeforeAnyRecord) {
  sv_host::Host h = sv_host::host_new();
  EXPECT_FALSE(sv_host::host_start(h, 0, 4, 0, "/nonexistent-world", "*"));
  EXPECT_EQ(h.server, nullptr);
  EXPECT_EQ(h.started, 0);
}

}  // namespace
