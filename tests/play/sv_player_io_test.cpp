// Players' files on the worker: a join waits for its file off the server
// thread and takes exactly its hotbar, a leave frees the slot at once and
// its file is written in turn, a rejoin reads what the leave wrote, and a
// joining session holds its place and name but nothing else.
#include "play/sv_player_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "codecs/md5.h"
#include "ent_fixture.h"
#include "play/item_tag.h"
#include "play/sv_join_v763.h"
#include "play/sv_persist_player.h"
#include "play/sv_play.h"
#include "player_file.h"
#include "protocol/sv_net.h"
#include "protocol/sv_send.h"
#include "tests/support/server_proc.h"

namespace {

using mc_version::SemId;
using player_file::dense_payload;
using player_file::gzip;
using player_file::named;
using player_file::tag_of;
using player_file::tagged_file;
using player_file::TagEntry;

// A gzipped player file whose Inventory holds the stacks.
std::string file_of(const std::vector<TagEntry>& stacks) { return gzip(tagged_file(stacks)); }

// A server record with a world folder, the 1.20.1 join sender and a
// running player-file worker; connections on socket pairs log in through
// sv_net::dispatch, and the test thread is the server thread.
struct World {
  std::string dir = test_support::make_temp_dir();
  ent_fixture::EntFixture f;
  sv_core::Server& s = f.server();
  World() {
    textbuf::buf_append_text(s.world_folder, dir);
    ::mkdir((dir + "/playerdata").c_str(), 0755);
    s.join_sender = sv_join_v763::join_send;
    s.config.compression_threshold = -1;
    s.player_io = sv_player_io::io_new();
    EXPECT_NE(s.player_io, nullptr);
  }
  ~World() {
    sv_player_io::io_free(s.player_io);
    s.player_io = nullptr;
    sv_linger::linger_free(s.lingering);
    textbuf::buf_free(s.world_folder);
    test_support::remove_tree(dir);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  sv_player_io::Io& io() { return *s.player_io; }

  // The file of the player of that name.
  std::string path_of(const std::string& name) {
    sv_state::Session p;
    md5::md5_offline_uuid(reinterpret_cast<const uint8_t*>(name.data()), name.size(), p.uuid_hi, p.uuid_lo);
    return sv_persist_player::player_path(s, p);
  }

  // A connection in slot i, accepted at accept_ms, sends login_start.
  sv_state::Session& login(int i, const std::string& name, int64_t accept_ms = 0) {
    sv_state::Session& p = f.open(i, "");
    p.state = sv_state::kLogin;
    p.client_protocol = 763;
    p.accept_ms = accept_ms;
    mc_codec::wire_cork(p.wire, true);  // as an accepted connection's: written by net_flush
    play_fixture::Body body;  // username, no UUID
    bytes::put_u8(body.b, static_cast<uint8_t>(name.size()));
    bytes::put_text(body.b, name);
    bytes::put_u8(body.b, 0);
    sv_net::dispatch(s, p, sv_send::wire_id(s, SemId::login_toServer_login_start), body.b, accept_ms);
    return p;
  }

  // The worker runs every job handed over, then the server thread takes
  // them back.
  void settle() {
    sv_player_io::io_drain(io());
    sv_net::net_files(s, 0);
  }
};

int32_t item_of(World& w, const char* name) { return mc_registry::reg_item_by_name(w.s.registry, name); }

// The packets of one kind sent to slot i, the server's queue written out
// first as the client end takes it (a join's nine 32 KiB slots are more
// than a socket pair's buffer).
std::vector<std::string> all_sent_of(World& w, int i, std::string_view name) {
  std::vector<std::string> out;
  for (int round = 0; round < 64; ++round) {
    mc_codec::wire_flush(w.s.sessions[i].wire, 0);
    std::vector<std::string> more = w.f.sent_of(i, name);
    out.insert(out.end(), more.begin(), more.end());
    if (mc_codec::wire_queued(w.s.sessions[i].wire) == 0 && more.empty()) break;
  }
  return out;
}

// Everything the client end of slot i holds, as raw packet bodies.
std::string received(World& w, int i) {
  mc_codec::wire_flush(w.s.sessions[i].wire, 0);
  std::string all;
  for (;;) {
    bytes::Bytes body;
    if (mc_codec::wire_read_packet(w.f.client(i), body).code != mc_codec::kOk) return all;
    all.append(reinterpret_cast<const char*>(body.data), body.len);
  }
}

// The largest node-dense tags in every slot: the login returns with the
// session joining and nothing of the file read on the server thread (the
// worker is held), other players keep being served, and the joining
// client's packets wait unread; once the worker has read the file, the
// player joins with exactly its hotbar, sent as set_slot packets.
TEST(PlayerIo, AJoinWaitsForItsFileOnTheWorkerAndTakesExactlyItsHotbar) {
  World w;
  const std::string dense = dense_payload();
  ASSERT_EQ(dense.size(), item_tag::kMaxPayload);
  std::vector<TagEntry> stacks;
  for (int8_t i = 0; i < sv_state::kHotbar; ++i) stacks.push_back({i, "minecraft:stick", static_cast<int8_t>(i + 1), dense});
  test_support::write_file(w.path_of("Alice"), file_of(stacks));
  w.f.live(1, "Bob");
  w.s.online = 1;

  sv_player_io::io_hold(w.io(), true);
  sv_state::Session& alice = w.login(0, "Alice");
  EXPECT_TRUE(alice.joining);
  EXPECT_FALSE(alice.playing);
  EXPECT_FALSE(alice.closing);
  EXPECT_EQ(w.s.online, 1);
  for (int i = 0; i < sv_state::kHotbar; ++i) EXPECT_EQ(alice.hotbar_items[i], 0) << i;
  EXPECT_EQ(sv_player_io::io_in_flight(w.io()), 1);
  // A pass goes on for the others; the joining player is not live, and
  // what he sends is not read.
  sv_net::net_files(w.s, 0);
  all_sent_of(w, 0, "");
  sv_play::play_time_all(w.s);
  EXPECT_EQ(all_sent_of(w, 1, "update_time").size(), 1u);
  EXPECT_EQ(all_sent_of(w, 0, "update_time").size(), 0u);
  play_fixture::Body held;
  ASSERT_TRUE(w.f.packet(SemId::play_toServer_held_item_slot, "slotId=3\n", held));
  ASSERT_EQ(mc_codec::wire_send_packet(w.f.client(0), w.f.id_of(SemId::play_toServer_held_item_slot), held.b).code,
            mc_codec::kOk);
  sv_net::net_pump_pre(w.s, 0);
  sv_net::net_pump_play(w.s, 0);
  EXPECT_EQ(alice.held_slot, 0);
  EXPECT_TRUE(alice.joining);

  w.settle();
  EXPECT_FALSE(alice.joining);
  EXPECT_TRUE(alice.playing);
  EXPECT_EQ(w.s.online, 2);
  EXPECT_EQ(sv_player_io::io_in_flight(w.io()), 0);
  for (int i = 0; i < sv_state::kHotbar; ++i) {
    EXPECT_EQ(alice.hotbar_items[i], item_of(w, "stick")) << i;
    EXPECT_EQ(alice.hotbar_counts[i], i + 1) << i;
    EXPECT_TRUE(tag_of(alice, i) == dense) << i;
  }
  EXPECT_EQ(all_sent_of(w, 0, "set_slot").size(), 9u);
  sv_net::net_pump_play(w.s, 0);
  EXPECT_EQ(alice.held_slot, 3);  // read once she is in the game
}

// The leave frees the slot and lowers the count at once, the file staying
// as it was while the worker is held; the same player's rejoin at once is
// handed over behind the write and reads what it wrote.
TEST(PlayerIo, ALeaveIsWrittenOnTheWorkerAndARejoinReadsWhatItWrote) {
  World w;
  const std::string sword = named("{\"text\":\"Edge\"}");
  const std::string path = w.path_of("Alice");
  test_support::write_file(path, file_of({{0, "minecraft:diamond_sword", 1, sword}, {4, "minecraft:dirt", 3, ""}}));
  sv_state::Session& first = w.login(0, "Alice");
  w.settle();
  ASSERT_TRUE(first.playing);
  ASSERT_EQ(first.hotbar_counts[4], 3);
  first.hotbar_counts[4] = 2;  // one dirt placed
  const std::string before = test_support::read_file(path);

  sv_player_io::io_hold(w.io(), true);
  first.closing = 1;
  sv_net::net_reap(w.s);
  EXPECT_FALSE(w.s.sessions[0].in_use);
  EXPECT_EQ(w.s.online, 0);
  EXPECT_TRUE(test_support::read_file(path) == before);
  sv_state::Session& again = w.login(1, "Alice");
  EXPECT_TRUE(again.joining);
  EXPECT_EQ(sv_player_io::io_in_flight(w.io()), 2);

  w.settle();
  ASSERT_TRUE(again.playing);
  EXPECT_EQ(again.hotbar_items[0], item_of(w, "diamond_sword"));
  EXPECT_TRUE(tag_of(again, 0) == sword);
  EXPECT_EQ(again.hotbar_items[4], item_of(w, "dirt"));
  EXPECT_EQ(again.hotbar_counts[4], 2);
  EXPECT_FALSE(test_support::read_file(path) == before);
}

// While Alice's file is read, she holds one of the two places and her name:
// a second Alice and a third player are refused; she is not in the online
// count until she joins.
TEST(PlayerIo, AJoiningSessionHoldsItsPlaceAndNameButIsNotLive) {
  World w;
  w.s.config.max_players = 2;
  sv_player_io::io_hold(w.io(), true);
  sv_state::Session& alice = w.login(0, "Alice");
  ASSERT_TRUE(alice.joining);
  sv_state::Session& twin = w.login(1, "alice");
  EXPECT_TRUE(twin.closing);
  EXPECT_NE(received(w, 1).find("You logged in from another location"), std::string::npos);
  sv_state::Session& bob = w.login(2, "Bob");
  EXPECT_TRUE(bob.joining);
  sv_state::Session& carol = w.login(3, "Carol");
  EXPECT_TRUE(carol.closing);
  EXPECT_NE(received(w, 3).find("The server is full"), std::string::npos);
  EXPECT_EQ(w.s.online, 0);
  EXPECT_FALSE(sv_state::session_live(alice));

  w.settle();
  EXPECT_TRUE(alice.playing);
  EXPECT_TRUE(bob.playing);
  EXPECT_EQ(w.s.online, 2);
}

// A joining session that closes is reaped with nothing written: its load
// is dropped while queued, and a load the worker already read is thrown
// away when taken back, even when the slot holds another player by then.
// One still joining 15 s after its accept is closed.
TEST(PlayerIo, AJoiningSessionThatClosesLeavesNoTraceAndTimesOut) {
  World w;
  const std::string path = w.path_of("Alice");
  const std::string file = file_of({{0, "minecraft:diamond_sword", 1, named("\"A\"")}});
  test_support::write_file(path, file);
  test_support::write_file(w.path_of("Bob"), file_of({{2, "minecraft:dirt", 5, ""}}));

  sv_player_io::io_hold(w.io(), true);
  w.login(0, "Alice").closing = 1;
  sv_net::net_reap(w.s);
  EXPECT_EQ(sv_player_io::io_in_flight(w.io()), 0);  // the queued load dropped

  w.login(0, "Alice");
  sv_player_io::io_drain(w.io());  // read, not taken back
  w.s.sessions[0].closing = 1;
  sv_net::net_reap(w.s);
  sv_player_io::io_hold(w.io(), true);
  sv_state::Session& bob = w.login(0, "Bob");
  sv_net::net_files(w.s, 0);  // Alice's load comes back to Bob's slot
  EXPECT_TRUE(bob.joining);
  EXPECT_EQ(bob.hotbar_items[0], 0);
  w.settle();
  ASSERT_TRUE(bob.playing);
  EXPECT_EQ(bob.hotbar_items[0], 0);
  EXPECT_EQ(bob.hotbar_items[2], item_of(w, "dirt"));
  EXPECT_TRUE(test_support::read_file(path) == file);

  sv_player_io::io_hold(w.io(), true);
  sv_state::Session& late = w.login(1, "Carol", 1000);
  sv_net::net_pump_pre(w.s, 1000 + sv_net::kPrePlayTimeoutMs);
  EXPECT_FALSE(late.closing);
  sv_net::net_pump_pre(w.s, 1000 + sv_net::kPrePlayTimeoutMs + 1);
  EXPECT_TRUE(late.closing);
  sv_net::net_reap(w.s);
  w.settle();
  EXPECT_FALSE(test_support::file_exists(w.path_of("Carol")));
}

// The worker runs jobs in hand-over order whatever their kind, and freeing
// it runs every job still queued, held or not: no leave is ever lost.
TEST(PlayerIo, JobsRunInHandOverOrderAndFreeingLosesNone) {
  World w;
  sv_player_io::io_hold(w.io(), true);
  sv_persist_player::Player p;
  p.name = "Dan";
  p.folder = w.dir + "/playerdata";
  p.path = w.path_of("Dan");
  p.registry = &w.s.registry;
  p.hotbar_items[6] = item_of(w, "dirt");
  p.hotbar_counts[6] = 7;
  ASSERT_TRUE(sv_player_io::io_load(w.io(), 5, 1, p.path, w.s.registry));
  sv_persist_player::Player copy = p;
  ASSERT_TRUE(sv_player_io::io_write(w.io(), copy, nullptr));
  EXPECT_TRUE(copy.path.empty());  // moved into the job
  ASSERT_TRUE(sv_player_io::io_load(w.io(), 6, 2, p.path, w.s.registry));
  sv_player_io::io_drain(w.io());
  std::vector<std::string> seen;
  auto take = [](void* env, sv_player_io::Done& d) {
    auto& out = *static_cast<std::vector<std::string>*>(env);
    if (d.kind == sv_player_io::Kind::write) {
      out.push_back(d.written == sv_persist_player::Written::ok ? "write ok" : "write failed");
      return;
    }
    out.push_back("load " + std::to_string(d.slot) + ": " +
                  (d.hotbar->file == sv_persist_player::FileState::absent ? "absent" : "read") + " " +
                  std::to_string(d.hotbar->counts[6]));
  };
  EXPECT_EQ(sv_player_io::io_collect(w.io(), take, &seen), 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"load 5: absent 0", "write ok", "load 6: read 7"}));

  ASSERT_EQ(::unlink(p.path.c_str()), 0);
  sv_player_io::io_hold(w.io(), true);
  ASSERT_TRUE(sv_player_io::io_write(w.io(), p, nullptr));
  sv_player_io::io_free(w.s.player_io);
  w.s.player_io = nullptr;
  EXPECT_TRUE(test_support::file_exists(w.path_of("Dan")));
}

}  // namespace
