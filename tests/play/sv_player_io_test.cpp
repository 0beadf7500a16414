// Players' files on the worker: a join waits for its file off the server
// thread and takes exactly its inventory, a leave frees the slot at once and
// its file is written in turn, a rejoin reads what the leave wrote, and a
// joining session holds its place and name but nothing else.
#include "play/sv_player_io.h"
#include "play/sv_window.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codecs/md5.h"
#include "ent_fixture.h"
#include "play/ent_inv.h"
#include "play/item_tag.h"
#include "play/sv_edits.h"
#include "play/sv_join_v763.h"
#include "play/sv_persist_player.h"
#include "play/sv_play.h"
#include "player_file.h"
#include "protocol/sv_admit.h"
#include "protocol/sv_intake.h"
#include "protocol/sv_login.h"
#include "protocol/sv_net.h"
#include "protocol/sv_send.h"
#include "world/sv_chunks.h"
#include "server/sv_clock.h"
#include "server/sv_persist.h"
#include "tests/protocol/wire_client.h"
#include "tests/support/bounded.h"
#include "tests/support/log_lines.h"
#include "tests/support/ports.h"
#include "tests/support/server_proc.h"

namespace {

using mc_version::SemId;
using player_file::dense_payload;
using player_file::gzip;
using player_file::named;
using player_file::tag_of;
using player_file::tagged_file;
using player_file::TagEntry;
using test_support::Bounded;
using test_support::comes_within;
using test_support::log_messages;

// A gzipped player file whose Inventory holds the stacks.
std::string file_of(const std::vector<TagEntry>& stacks) { return gzip(tagged_file(stacks)); }

// A server record with a world folder, the 1.20.1 join sender and running
// player-file workers (with the given file steps); connections on socket
// pairs log in through sv_net::dispatch, and the test thread is the server
// thread. A wait for the workers or a save that never ends fails the test
// there (test_support::Bounded).
struct World {
  std::string dir = test_support::make_temp_dir();
  ent_fixture::EntFixture f;
  sv_core::Server& s = f.server();
  explicit World(const sv_player_io::Steps& steps = sv_player_io::default_steps()) {
    textbuf::buf_append_text(s.world_folder, dir);
    ::mkdir((dir + "/playerdata").c_str(), 0755);
    s.join_sender = sv_join_v763::join_send;
    s.config.compression_threshold = -1;
    s.player_io = sv_player_io::io_new_with(steps);
    EXPECT_NE(s.player_io, nullptr);
  }
  ~World() {
    free_workers();
    sv_linger::linger_free(s.lingering);
    textbuf::buf_free(s.world_folder);
    test_support::remove_tree(dir);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  sv_player_io::Io& io() { return *s.player_io; }

  // The workers run every job still queued and end.
  void free_workers() {
    Bounded watch("freeing the player-file workers");
    sv_player_io::io_free(s.player_io);
    s.player_io = nullptr;
  }

  // The file of the player of that name.
  std::string path_of(const std::string& name) {
    sv_state::Session p;
    md5::md5_offline_uuid(reinterpret_cast<const uint8_t*>(name.data()), name.size(), p.uuid_hi, p.uuid_lo);
    return sv_persist_player::player_path(s, p);
  }

  // A connection in slot i, accepted at accept_ms from the address (by
  // default one of the name's own, as players have), sends login_start.
  sv_state::Session& login(int i, const std::string& name, int64_t accept_ms = 0, uint32_t address = 0) {
    sv_state::Session& p = f.open(i, "");
    p.wire.sock.peer_addr = address != 0 ? address : wire_client::loopback_source(name);
    p.state = sv_state::kLogin;
    p.client_protocol = 763;
    p.accept_ms = accept_ms;
    // As an accepted connection's: written by net_flush, read once a pass.
    mc_codec::wire_cork(p.wire, true);
    mc_codec::wire_read_once(p.wire, true);
    play_fixture::Body body;  // username, no UUID
    bytes::put_u8(body.b, static_cast<uint8_t>(name.size()));
    bytes::put_text(body.b, name);
    bytes::put_u8(body.b, 0);
    sv_net::dispatch(s, p, sv_send::wire_id(s, SemId::login_toServer_login_start), body.b, accept_ms);
    return p;
  }

  // The workers run every job handed over, not taken back.
  void drain() {
    Bounded watch("the player-file workers' drain");
    sv_player_io::io_drain(io());
  }

  // The workers run every job handed over, then the server thread takes
  // them back.
  void settle() {
    drain();
    sv_net::net_files(s, 0);
  }

  // A background save begins with the given file steps, once the one in
  // flight, if any, is settled.
  void save_begin(sv_persist::SaveDone done, const sv_persist::FileSteps& steps = sv_persist::default_file_steps()) {
    Bounded watch("the save in flight, before another begins");
    sv_persist::persist_save_begin_with(s, done, steps);
  }

  // The background save in flight and the leaves it waits for, settled.
  bool save_wait() {
    Bounded watch("the background save");
    return sv_persist::persist_save_wait(s);
  }

  // Takes finished jobs back, pass after pass, until the session joins
  // (one that never does fails the test: comes_within).
  bool joins(const sv_state::Session& p) {
    return comes_within([&] {
      sv_net::net_files(s, 0);
      return p.playing != 0;
    });
  }
};

// A rejoin this long after a leave at 0 ms: the leave's charge for the join
// and leave is paid back by then, so the join does not wait for it.
constexpr int64_t kRejoinMs = 1200;
static_assert(sv_intake::kJoinBytes - sv_intake::kBurst < kRejoinMs / sv_clock::kTickMs * sv_intake::kBytesPerTick);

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

// The client of slot i sends one play packet made of the values text.
void client_sends(World& w, int i, SemId sem, const std::string& vals) {
  play_fixture::Body body;
  ASSERT_TRUE(w.f.packet(sem, vals, body)) << vals;
  ASSERT_EQ(mc_codec::wire_send_packet(w.f.client(i), w.f.id_of(sem), body.b).code, mc_codec::kOk);
}

// The densest inventory a file may give: the largest node-dense tag in
// every one of the 41 slots a player holds. The login returns with the
// session joining and nothing of the file read on the server thread (the
// worker is held), other players keep being served, and the joining
// client's packets wait unread; once the worker has read the file, the
// player joins with exactly his inventory, shown as set_slot packets in the
// window's order, paid from his answers' allowance a slot at a time tick
// after tick while he plays: he turns every tick, each turn read the tick
// it comes (the answers never hold back what he sends), and his whole
// inventory is shown within 11 s.
TEST(PlayerIo, AJoinWaitsForItsFileOnTheWorkerAndTakesExactlyItsInventory) {
  World w;
  const std::string dense = dense_payload();
  ASSERT_EQ(dense.size(), item_tag::kMaxPayload);
  std::vector<TagEntry> stacks;
  int8_t count = 0;
  for (const int8_t slot : player_file::file_slots()) stacks.push_back({slot, "minecraft:stick", ++count, dense});
  ASSERT_EQ(stacks.size(), static_cast<size_t>(sv_inventory::kKept));
  test_support::write_file(w.path_of("Alice"), file_of(stacks));
  w.f.live(1, "Bob");
  w.s.online = 1;

  sv_player_io::io_hold(w.io(), true);
  sv_state::Session& alice = w.login(0, "Alice");
  EXPECT_TRUE(alice.joining);
  EXPECT_FALSE(alice.playing);
  EXPECT_FALSE(alice.closing);
  EXPECT_EQ(w.s.online, 1);
  for (int32_t k = 0; k < sv_inventory::kSlots; ++k) EXPECT_EQ(alice.inv.items[k], 0) << k;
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
  std::vector<std::string> want;
  for (const TagEntry& e : stacks) {
    const int32_t k = player_file::window_of(e.slot);
    EXPECT_EQ(alice.inv.items[k], item_of(w, "stick")) << k;
    EXPECT_EQ(alice.inv.counts[k], e.count) << k;
    EXPECT_TRUE(player_file::window_tag(alice, k) == dense) << k;
    want.resize(std::max<size_t>(want.size(), static_cast<size_t>(k) + 1));
    want[static_cast<size_t>(k)] = "windowId=0\nstateId=0\nslot=" + std::to_string(k) +
                                   "\nitem.present=true\nitem.itemId=" + std::to_string(item_of(w, "stick")) +
                                   "\nitem.itemCount=" + std::to_string(e.count) +
                                   "\nitem.nbtData=hex:0a0000" + player_file::hex(dense) + "\n";
  }
  want.erase(want.begin(), want.begin() + sv_inventory::kFirstKept);  // the window's order
  sv_net::net_pump_play(w.s, 0);
  EXPECT_EQ(alice.held_slot, 3);  // read once she is in the game
  // Her inventory is the answer passes', paid from her answers' allowance.
  EXPECT_EQ(all_sent_of(w, 0, "set_slot").size(), 0u);
  std::vector<std::string> shown;
  constexpr int kMostTicks = 11'000 / sv_clock::kTickMs;
  int ticks = 0, turns_late = 0;
  for (; ticks < kMostTicks && shown.size() < want.size() && !alice.closing; ++ticks) {
    const float yaw = static_cast<float>(ticks % 90);
    uint32_t bits = 0;
    std::memcpy(&bits, &yaw, 4);
    char look[96];
    std::snprintf(look, sizeof look, "yaw=0x%08x\npitch=0x00000000\nonGround=true\n", bits);
    client_sends(w, 0, SemId::play_toServer_look, look);
    w.s.now += sv_clock::kTickMs;
    w.s.ticks += 1;
    sv_net::net_pump_play(w.s, w.s.now);
    turns_late += alice.yaw != yaw;
    sv_window::window_answer_all(w.s);
    const std::vector<std::string> more = all_sent_of(w, 0, "set_slot");
    shown.insert(shown.end(), more.begin(), more.end());
  }
  EXPECT_FALSE(alice.closing);
  EXPECT_LT(ticks, kMostTicks);
  ASSERT_EQ(shown.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(shown[k] == want[k]) << k << ": " << shown[k].substr(0, 80);
  EXPECT_EQ(turns_late, 0) << "every turn she sent was read the tick it came";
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
  ASSERT_EQ(first.inv.counts[sv_inventory::hotbar_slot(4)], 3);
  first.inv.counts[sv_inventory::hotbar_slot(4)] = 2;  // one dirt placed
  const std::string before = test_support::read_file(path);

  sv_player_io::io_hold(w.io(), true);
  first.closing = 1;
  sv_net::net_reap(w.s);
  EXPECT_FALSE(w.s.sessions[0].in_use);
  EXPECT_EQ(w.s.online, 0);
  EXPECT_TRUE(test_support::read_file(path) == before);
  sv_state::Session& again = w.login(1, "Alice", kRejoinMs);
  EXPECT_TRUE(again.joining);
  EXPECT_EQ(sv_player_io::io_in_flight(w.io()), 2);

  w.settle();
  ASSERT_TRUE(again.playing);
  EXPECT_EQ(again.inv.items[sv_inventory::hotbar_slot(0)], item_of(w, "diamond_sword"));
  EXPECT_TRUE(tag_of(again, 0) == sword);
  EXPECT_EQ(again.inv.items[sv_inventory::hotbar_slot(4)], item_of(w, "dirt"));
  EXPECT_EQ(again.inv.counts[sv_inventory::hotbar_slot(4)], 2);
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
  w.drain();  // read, not taken back
  w.s.sessions[0].closing = 1;
  sv_net::net_reap(w.s);
  sv_player_io::io_hold(w.io(), true);
  sv_state::Session& bob = w.login(0, "Bob");
  sv_net::net_files(w.s, 0);  // Alice's load comes back to Bob's slot
  EXPECT_TRUE(bob.joining);
  EXPECT_EQ(bob.inv.items[sv_inventory::hotbar_slot(0)], 0);
  w.settle();
  ASSERT_TRUE(bob.playing);
  EXPECT_EQ(bob.inv.items[sv_inventory::hotbar_slot(0)], 0);
  EXPECT_EQ(bob.inv.items[sv_inventory::hotbar_slot(2)], item_of(w, "dirt"));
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
  p.items[sv_inventory::hotbar_slot(6)] = item_of(w, "dirt");
  p.counts[sv_inventory::hotbar_slot(6)] = 7;
  ASSERT_TRUE(sv_player_io::io_load(w.io(), 5, 1, p.path, w.s.registry));
  sv_persist_player::Player copy = p;
  ASSERT_TRUE(sv_player_io::io_write(w.io(), copy, nullptr));
  EXPECT_TRUE(copy.path.empty());  // moved into the job
  ASSERT_TRUE(sv_player_io::io_load(w.io(), 6, 2, p.path, w.s.registry));
  w.drain();
  std::vector<std::string> seen;
  auto take = [](void* env, sv_player_io::Done& d) {
    auto& out = *static_cast<std::vector<std::string>*>(env);
    if (d.kind == sv_player_io::Kind::write) {
      out.push_back(d.written == sv_persist_player::Written::ok ? "write ok" : "write failed");
      return;
    }
    out.push_back("load " + std::to_string(d.slot) + ": " +
                  (d.inventory->file == sv_persist_player::FileState::absent ? "absent" : "read") + " " +
                  std::to_string(d.inventory->counts[sv_inventory::hotbar_slot(6)]));
  };
  EXPECT_EQ(sv_player_io::io_collect(w.io(), take, &seen), 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"load 5: absent 0", "write ok", "load 6: read 7"}));

  ASSERT_EQ(::unlink(p.path.c_str()), 0);
  sv_player_io::io_hold(w.io(), true);
  ASSERT_TRUE(sv_player_io::io_write(w.io(), p, nullptr));
  w.free_workers();
  EXPECT_TRUE(test_support::file_exists(w.path_of("Dan")));
}

// A creative stack for window slot `window` (sv_inventory's numbering),
// with the tag payload when not empty; count 0: the empty stack.
std::string creative_at(int32_t window, int32_t item, int count, const std::string& tag = "") {
  if (count == 0) return "slot=" + std::to_string(window) + "\nitem.present=false\n";
  return "slot=" + std::to_string(window) + "\nitem.present=true\nitem.itemId=" + std::to_string(item) +
         "\nitem.itemCount=" + std::to_string(count) + "\nitem.nbtData=hex:" +
         (tag.empty() ? std::string("00") : "0a0000" + player_file::hex(tag)) + "\n";
}

// A creative stack for hotbar slot `slot` (0..8).
std::string creative(int slot, int32_t item, int count, const std::string& tag = "") {
  return creative_at(36 + slot, item, count, tag);
}

std::string chat(const std::string& line) {
  return "message=\"" + line + "\"\ntimestamp=0\nsalt=0\nsignature?=0\noffset=0\nacknowledged=hex:000000\n";
}

// Item and count of every window slot the named player's file holds
// (sv_inventory's numbering).
std::vector<std::pair<int32_t, int32_t>> file_inventory(World& w, const std::string& name) {
  sv_persist_player::FileInventory read;
  sv_persist_player::read_inventory(w.path_of(name), w.s.registry, read);
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int32_t k = 0; k < sv_inventory::kSlots; ++k) out.emplace_back(read.items[k], read.counts[k]);
  sv_persist_player::inventory_free(read);
  return out;
}

// Item and count of every hotbar slot the named player's file holds, by
// hotbar slot.
std::vector<std::pair<int32_t, int32_t>> file_hotbar(World& w, const std::string& name) {
  const std::vector<std::pair<int32_t, int32_t>> all = file_inventory(w, name);
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int i = 0; i < sv_state::kHotbar; ++i) out.push_back(all[static_cast<size_t>(sv_inventory::hotbar_slot(i))]);
  return out;
}

// True when some system chat line sent to slot i holds the text.
bool chat_reached(World& w, int i, const std::string& text) {
  for (const std::string& line : all_sent_of(w, i, "system_chat")) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A blocking TCP connection to 127.0.0.1:port; -1 when it failed.
int connect_local(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(0x7F000001);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Slot i's connection moves to TCP loopback, both ends' descriptors
// replaced in place (a socket pair cannot be reset), non-blocking as the
// pair's were.
void over_tcp(World& w, int i) {
  int32_t listener = -1;
  uint16_t port = 0;
  ASSERT_TRUE(test_support::loopback_listener(listener, port));
  const int client = connect_local(port);
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
  sv_net::listener_close(listener);
  ASSERT_GE(client, 0);
  ASSERT_GE(server, 0);
  ASSERT_EQ(::fcntl(client, F_SETFL, O_NONBLOCK), 0);
  ASSERT_GE(::dup2(server, w.s.sessions[i].wire.sock.fd), 0);
  ASSERT_GE(::dup2(client, w.f.client(i).sock.fd), 0);
  ::close(server);
  ::close(client);
}

// Alice in slot 0, joined through her file, and Carol watching in slot 1.
sv_state::Session& alice_and_carol(World& w) {
  sv_state::Session& alice = w.login(0, "Alice");
  w.settle();
  EXPECT_TRUE(alice.playing);
  EXPECT_EQ(alice.game_mode, 1);  // creative: her client fills the hotbar
  w.f.live(1, "Carol");
  all_sent_of(w, 0, "");
  return alice;
}

// Alice changes her hotbar, says goodbye and closes her client; before any
// tick reads that, the reap comes: the same player logging in again, another
// player into a full server, a new connection's login finding every slot in
// play.
// Her file holds the change and Carol reads the goodbye, as when a tick had
// read them first; so too when her close was a reset (she had not read the
// server's last packet), which leaves what came before it readable.
TEST(PlayerIo, APlayerWhoLeftKeepsWhatHeSentHoweverSoonTheReapComes) {
  enum class Reap { same_name, full_server, new_connection };
  struct Row {
    const char* what;
    Reap reap;
    bool reset;  // her client closes with the server's last packet unread
  };
  const Row rows[] = {
      {"the same name logs in", Reap::same_name, false},
      {"another player logs into a full server", Reap::full_server, false},
      {"a new connection's login finds every slot in play", Reap::new_connection, false},
      {"a reset, then the same name logs in", Reap::same_name, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    World w;
    sv_state::Session& alice = alice_and_carol(w);
    if (r.reset) over_tcp(w, 0);
    const int32_t dirt = item_of(w, "dirt");
    client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(0, dirt, 5));
    client_sends(w, 0, SemId::play_toServer_chat_message, chat("bye"));
    if (r.reset) {
      ASSERT_TRUE(sv_play::send_time(w.s, alice));
      ASSERT_EQ(mc_codec::wire_flush(alice.wire, 0).code, mc_codec::kOk);
    }
    w.f.hang_up(0);
    if (r.reset) {
      pollfd gone{alice.wire.sock.fd, mc_codec::kGoneEvents, 0};
      ASSERT_EQ(::poll(&gone, 1, 1000), 1);
      EXPECT_NE(gone.revents & POLLERR, 0);  // reset: the kernel still holds what came before it
    }
    ASSERT_EQ(alice.inv.items[sv_inventory::hotbar_slot(0)], 0);  // nothing of it read yet
    int32_t listener = -1;
    switch (r.reap) {
      case Reap::same_name:
        EXPECT_TRUE(w.login(2, "Alice").joining);
        break;
      case Reap::full_server:
        w.s.config.max_players = 2;
        EXPECT_TRUE(w.login(2, "Bob").joining);
        break;
      case Reap::new_connection: {
        for (int i = 2; i < sv_state::kSessions; ++i) w.f.live(i, "P" + std::to_string(i));
        w.s.config.max_players = sv_state::kSessions;
        uint16_t port = 0;
        ASSERT_TRUE(test_support::loopback_listener(listener, port));
        w.s.listener = listener;
        wire_client::Client newcomer;
        ASSERT_TRUE(newcomer.connect(port));
        newcomer.handshake(port, 2);
        newcomer.login_start("Bob");
        sv_net::net_accept_all(w.s, 0);  // a finished connect waits in the backlog
        ASSERT_TRUE(test_support::comes_within([&] {
          sv_net::net_pump_pre(w.s, 0);  // his login, once it has arrived, takes a slot
          return w.s.sessions[0].in_use && !w.s.sessions[0].playing;
        })) << "the newcomer's login did not take her slot";
        EXPECT_TRUE(w.s.sessions[0].joining);
        break;
      }
    }
    sv_net::net_reap(w.s);
    w.settle();
    EXPECT_EQ(file_hotbar(w, "Alice")[0], std::make_pair(dirt, 5));
    EXPECT_TRUE(chat_reached(w, 1, "<Alice> bye"));
    sv_net::listener_close(listener);
    w.s.listener = -1;
  }
}

// A player the server closes (a kick, the stop) while what he sent waits
// unread: the reap applies what changes his own record, which his file
// keeps, and nothing that would reach the others: his chat line, sent
// before the kick reached him, is not relayed after it.
TEST(PlayerIo, APlayerTheServerClosesKeepsHisOwnChangesAndRelaysNothing) {
  enum class End { kick, stop };
  const End ends[] = {End::kick, End::stop};
  for (End end : ends) {
    SCOPED_TRACE(end == End::kick ? "kick" : "stop");
    World w;
    sv_state::Session& alice = alice_and_carol(w);
    const int32_t dirt = item_of(w, "dirt");
    client_sends(w, 0, SemId::play_toServer_chat_message, chat("one more thing"));
    client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(3, dirt, 7));
    client_sends(w, 0, SemId::play_toServer_held_item_slot, "slotId=3\n");
    if (end == End::kick) {
      sv_send::send_kick(w.s, alice, "Kicked by an operator");
      sv_net::net_reap(w.s);
    } else {
      // The clients end their side at once, so the goodbyes need no wait.
      ::shutdown(w.f.client(0).sock.fd, SHUT_WR);
      ::shutdown(w.f.client(1).sock.fd, SHUT_WR);
      sv_net::net_drop_all(w.s, "Server closed");
    }
    EXPECT_FALSE(w.s.sessions[0].in_use);
    w.settle();
    EXPECT_EQ(file_hotbar(w, "Alice")[3], std::make_pair(dirt, 7));
    EXPECT_FALSE(chat_reached(w, 1, "one more thing"));
  }
}

// Alice's connection ends, kicked by an operator or hung up (found by
// mark_gone, as when a slot or a place is wanted), and the reap frees her
// slot; the worker then writes her file.
void end_and_reap(World& w, bool kicked) {
  if (kicked) {
    sv_send::send_kick(w.s, w.s.sessions[0], "Kicked by an operator");
  } else {
    w.f.hang_up(0);
    EXPECT_EQ(sv_net::mark_gone(w.s), 1);
  }
  sv_net::net_reap(w.s);
  EXPECT_FALSE(w.s.sessions[0].in_use);
  w.settle();
}

// One pass of the server's loop with a tick, as far as connections go: the
// pass's reap, the tick's waiting requests, pump and reap, then the flush.
void run_pass(World& w) {
  sv_net::net_reap(w.s);
  sv_play::play_requests_all(w.s);
  sv_net::net_pump_play(w.s, w.s.now);
  sv_net::net_reap(w.s);
  w.s.ticks += 1;
  sv_net::net_flush(w.s, w.s.now);
}

// A tag of `n` empty compounds in one list: every one an entry of each
// walk, so that a set of it puts its sender's budget in debt by its walks
// (12,000 of them: some 144 KB, more than a full budget).
std::string compounds(int32_t n) {
  return player_file::compound_payload([n](bytes::Bytes& b) {
    nbt::nbt_c_list_open(b, "x", nbt::kCompound, n);
    for (int32_t i = 0; i < n; ++i) nbt::nbt_end(b);
  });
}

// The session of the named player's leave while its read goes on: out of
// its slot (sv_net::Leaving::reads) or in it, closing; null once reaped.
const sv_state::Session* leave_of(World& w, const std::string& name) {
  for (int k = 0; w.s.leaving.reads != nullptr && k < sv_net::kLeaveReads; ++k)
    if (w.s.leaving.reads[k].in_use && sv_state::session_name(w.s.leaving.reads[k]) == name)
      return &w.s.leaving.reads[k];
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& p = w.s.sessions[i];
    if (sv_state::session_is(p, sv_state::kSlotClosing) && p.playing && sv_state::session_name(p) == name) return &p;
  }
  return nullptr;
}

// The named player's leave is read over the ticks, the clock standing
// still (no budget grows back): a reap a tick until it is reaped (one that
// never is fails the test).
void reap_until_read(World& w, const std::string& name) {
  for (int tick = 0; tick < 64 && leave_of(w, name) != nullptr; ++tick) {
    w.s.ticks += 1;
    sv_net::net_reap(w.s);
  }
  EXPECT_EQ(leave_of(w, name), nullptr) << "reaped within 64 ticks";
}

// A tag of 32 KiB that deflates to a few hundred bytes (the budget counts
// what a read inflates).
std::string big_tag() { return player_file::sized_payload(item_tag::kMaxPayload); }

// The players of slots 0 to n - 1, compressing at 256, each set hotbar
// slot 1 to one `item` with the tag, read by a pass; what one such set cost
// (each costs the same).
int64_t first_sets(World& w, int n, int32_t item, const std::string& tag) {
  for (int i = 0; i < n; ++i) {
    w.f.compress(i, 256);
    client_sends(w, i, SemId::play_toServer_set_creative_slot, creative(1, item, 1, tag));
  }
  const int64_t before = w.s.sessions[0].intake.level;
  run_pass(w);
  return before - w.s.sessions[0].intake.level;
}

// What the session's next sets cost each, when each costs `per_set`: how
// many its budget pays (taken while it holds one, or is full).
int64_t sets_paid(const sv_state::Session& p, int64_t per_set) {
  int64_t level = p.intake.level, n = 0;
  for (; level >= std::min(per_set, sv_intake::kBurst); level -= per_set) ++n;
  return n;
}

// The reap's read is charged to the intake budget like any other, and what
// the budget does not hold is taken all the same when it changes what is
// kept, its cost his address's debt, until the read has charged
// sv_intake::kLeaveDebt beyond the budget: the packet that reaches it is
// taken, the rest is dropped unread with the slot. Alice sets hotbar slot 1
// again and again, each set costing what the first, read by a tick, cost
// her budget, and closes (or is kicked) with far more waiting: her file
// holds the count of the set that reached the bound, not the one before
// nor the one after it. Her leave's read, more than a tick's share of the
// leaves, goes on at the next ticks out of her slot, which is free at
// once; her address's next join waits for what it cost. One kicked for sending more than he is given (behind for
// sv_intake::kHeldKickTicks while the clock stands) has only what his
// budget paid for applied, and owes nothing beyond it.
TEST(PlayerIo, TheReapTakesWhatIsKeptBeyondTheBudgetUpToItsBound) {
  enum class End { hang_up, kick, over_budget };
  struct Row {
    const char* what;
    End end;
    bool beyond;  // the leave's read goes on past the budget
  };
  const Row rows[] = {
      {"hung up", End::hang_up, true},
      {"kicked by an operator", End::kick, true},
      {"kicked for sending too much", End::over_budget, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    World w;
    sv_state::Session& alice = alice_and_carol(w);
    const uint32_t address = alice.wire.sock.peer_addr;
    w.f.compress(0, 256);
    const int32_t apple = item_of(w, "apple");
    client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(1, apple, 1, big_tag()));
    const int64_t before = alice.intake.level;
    run_pass(w);
    ASSERT_EQ(alice.inv.counts[sv_inventory::hotbar_slot(1)], 1);
    const int64_t per_set = before - alice.intake.level;  // every set below costs the same
    ASSERT_GT(per_set, static_cast<int64_t>(item_tag::kMaxPayload));
    const int64_t paid = sets_paid(alice, per_set);
    const int64_t reaching = (sv_intake::kLeaveDebt + per_set - 1) / per_set;  // the set that reaches the bound
    const int64_t last = 1 + paid + (r.beyond ? reaching : 0);
    for (int64_t n = 2; n <= last + 4; ++n)
      client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(1, apple, static_cast<int>(n), big_tag()));
    client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(2, item_of(w, "stone"), 1));
    if (r.end == End::over_budget) {
      for (int64_t pass = 0; pass <= sv_intake::kHeldKickTicks + 1 && w.s.sessions[0].in_use; ++pass) run_pass(w);
      EXPECT_FALSE(w.s.sessions[0].in_use) << "kicked and reaped";
    } else {
      if (r.end == End::kick) {
        sv_send::send_kick(w.s, alice, "Kicked by an operator");
      } else {
        w.f.hang_up(0);
        EXPECT_EQ(sv_net::mark_gone(w.s), 1);
      }
      sv_net::net_reap(w.s);
      EXPECT_FALSE(w.s.sessions[0].in_use) << "her slot is free";
      EXPECT_NE(leave_of(w, "Alice"), nullptr) << "her read goes on beyond the tick's share";
      reap_until_read(w, "Alice");
    }
    w.settle();
    const auto hotbar = file_hotbar(w, "Alice");
    EXPECT_EQ(hotbar[1], std::make_pair(apple, static_cast<int32_t>(last)));
    EXPECT_EQ(hotbar[2], std::make_pair(0, 0));  // beyond the bound: never read
    const int64_t owes_ms = (sv_intake::kLeaveDebt + sv_intake::kJoinBytes - sv_intake::kBurst) /
                            sv_intake::kBytesPerTick * sv_clock::kTickMs;
    if (r.beyond) {
      EXPECT_GE(sv_intake::ledger_paid_ms(w.s.intake_ledger, address, 0), owes_ms) << "his address pays for it";
    } else {
      EXPECT_LT(sv_intake::ledger_paid_ms(w.s.intake_ledger, address, 0), owes_ms) << "nothing beyond his budget";
    }
  }
}

// Every packet that may change what is kept of a player or of the world is
// taken by his leave's read beyond his budget. Alice holds 3 stones in
// hotbar slot 0, has confirmed her join's teleport and broken a block a
// tick ago; a set whose walks put her budget in debt comes next, then one
// packet, and she hangs up: her reap finds the packet applied, in her file
// or in the world. (The server throws nothing at the drop key: the stack
// stays.)
TEST(PlayerIo, ALeavesReadTakesEveryKeptPacketBeyondTheBudget) {
  // The stack the file holds in a window slot: item name and count, or
  // empty with 0.
  using Stack = std::pair<std::string, int64_t>;
  const auto stack = [](const player_file::Parsed& file, int32_t window) {
    const uint32_t list = file.at("Inventory");
    for (uint32_t k = 0; k < mc_nbt::nbt_count(file.doc, list); ++k) {
      const uint32_t entry = mc_nbt::nbt_at(file.doc, list, k);
      if (player_file::window_of(static_cast<int32_t>(mc_nbt::nbt_i64(file.doc, file.at(entry, "Slot")))) == window)
        return Stack{file.str(file.at(entry, "id")), mc_nbt::nbt_i64(file.doc, file.at(entry, "Count"))};
    }
    return Stack{"", 0};
  };
  const auto block_at = [](World& w, int32_t x, int32_t y, int32_t z) {
    int32_t state = -1;
    return sv_edits::edits_get(w.s.edits, x, y, z, state) ? state : -1;
  };
  const Stack stones{"minecraft:stone", 3};
  struct Row {
    const char* what;
    SemId sem;
    std::string vals;
    std::function<void(World&, const player_file::Parsed&)> applied;
  };
  const Row rows[] = {
      {"a creative set", SemId::play_toServer_set_creative_slot, "slot=40\nitem.present=false\n",
       [&](World&, const player_file::Parsed& file) { EXPECT_EQ(stack(file, 40), Stack("", 0)); }},
      {"the held slot", SemId::play_toServer_held_item_slot, "slotId=3\n",
       [](World&, const player_file::Parsed& file) {
         EXPECT_EQ(mc_nbt::nbt_i64(file.doc, file.at("SelectedItemSlot")), 3);
       }},
      {"the swap-hands key", SemId::play_toServer_block_dig,
       "status=6\nlocation.x=0\nlocation.z=0\nlocation.y=0\nface=0\nsequence=0\n",
       [&](World&, const player_file::Parsed& file) {
         EXPECT_EQ(stack(file, sv_inventory::kOffHand), stones);
         EXPECT_EQ(stack(file, sv_inventory::hotbar_slot(0)), Stack("", 0));
       }},
      {"the drop key", SemId::play_toServer_block_dig,
       "status=4\nlocation.x=0\nlocation.z=0\nlocation.y=0\nface=0\nsequence=0\n",
       [&](World&, const player_file::Parsed& file) { EXPECT_EQ(stack(file, sv_inventory::hotbar_slot(0)), stones); }},
      {"a dig", SemId::play_toServer_block_dig,
       "status=0\nlocation.x=8\nlocation.z=8\nlocation.y=-61\nface=1\nsequence=1\n",
       [&](World& w, const player_file::Parsed&) { EXPECT_EQ(block_at(w, 8, -61, 8), 0); }},
      {"a place", SemId::play_toServer_block_place,
       "hand=0\nlocation.x=10\nlocation.z=8\nlocation.y=-60\ndirection=1\ncursorX=0x3f000000\n"
       "cursorY=0x3f000000\ncursorZ=0x3f000000\ninsideBlock=false\nsequence=2\n",
       [&](World& w, const player_file::Parsed&) { EXPECT_GT(block_at(w, 10, -59, 8), 0); }},
      {"a step", SemId::play_toServer_position,  // to (10.5, -60, 8.5)
       "x=0x4025000000000000\ny=0xc04e000000000000\nz=0x4021000000000000\nonGround=true\n",
       [](World&, const player_file::Parsed& file) { EXPECT_EQ(file.f64_at(file.at("Pos"), 0), 10.5); }},
  };
  // What the join and leave alone leave owing, the budget full at the leave.
  const int64_t join_ms = sv_intake::kJoinBytes / sv_intake::kBytesPerTick * sv_clock::kTickMs;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    World w;
    sv_state::Session& alice = alice_and_carol(w);
    alice.sent_keys[sv_chunks::slot_of(alice, 0, 0)] = sv_chunks::key_of(0, 0);  // her column was sent
    const uint32_t address = alice.wire.sock.peer_addr;
    const int32_t teleport = alice.pending_teleport;
    client_sends(w, 0, SemId::play_toServer_teleport_confirm, "teleportId=" + std::to_string(teleport) + "\n");
    client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(0, item_of(w, "stone"), 3));
    client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(4, item_of(w, "dirt"), 1));
    client_sends(w, 0, SemId::play_toServer_block_dig,
                 "status=0\nlocation.x=10\nlocation.z=8\nlocation.y=-59\nface=1\nsequence=1\n");  // room to place
    run_pass(w);
    client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(8, item_of(w, "dirt"), 1, compounds(12000)));
    client_sends(w, 0, r.sem, r.vals);
    w.f.hang_up(0);
    EXPECT_EQ(sv_net::mark_gone(w.s), 1);
    sv_net::net_reap(w.s);
    EXPECT_FALSE(w.s.sessions[0].in_use);
    w.settle();
    EXPECT_GT(sv_intake::ledger_paid_ms(w.s.intake_ledger, address, 0), join_ms) << "her budget was in debt";
    const player_file::Parsed file(player_file::gunzip(test_support::read_file(w.path_of("Alice"))));
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(stack(file, sv_inventory::hotbar_slot(8)).first, "minecraft:dirt") << "the set that spent her budget";
    r.applied(w, file);
  }
}

// Alice sends more chat lines than her request budget runs and her queue
// holds, then breaks the block under her feet and fills a hotbar slot, and
// hangs up. A tick reads the burst up to the first line without room in
// her queue and takes in what her socket holds behind it, her close
// included: she has gone, and her reap at that tick's end drops the lines
// that find no room and reads on, so the block is gone (for Carol too)
// and the hotbar change is in her file; so too after a reset. Kicked after
// that tick instead, she has only her own record applied: the hotbar
// change, not the dig.
TEST(PlayerIo, AHungUpPlayersDigBehindABurstOfChatIsApplied) {
  enum class End { hang_up, reset, kick };
  struct Row {
    const char* what;
    End end;
    bool dug;
  };
  const Row rows[] = {
      {"hung up", End::hang_up, true},
      {"reset", End::reset, true},
      {"kicked after the tick", End::kick, false},
  };
  // Two run at once (the budget), eight wait, three find no room.
  const int lines = static_cast<int>(sv_play::kRequestBurst / sv_play::kChatCost) + sv_requests::kQueueSlots + 3;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    World w;
    sv_state::Session& alice = alice_and_carol(w);
    alice.sent_keys[sv_chunks::slot_of(alice, 0, 0)] = sv_chunks::key_of(0, 0);  // her column was sent
    if (r.end == End::reset) over_tcp(w, 0);
    const int32_t dirt = item_of(w, "dirt");
    for (int i = 0; i < lines; ++i)
      client_sends(w, 0, SemId::play_toServer_chat_message, chat("line " + std::to_string(i)));
    client_sends(w, 0, SemId::play_toServer_block_dig,
                 "status=0\nlocation.x=8\nlocation.z=8\nlocation.y=-61\nface=1\nsequence=1\n");
    client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(0, dirt, 5));
    if (r.end == End::reset) {
      ASSERT_TRUE(sv_play::send_time(w.s, alice));
      ASSERT_EQ(mc_codec::wire_flush(alice.wire, 0).code, mc_codec::kOk);
    }
    if (r.end != End::kick) w.f.hang_up(0);
    run_pass(w);
    if (r.end == End::kick) {
      EXPECT_EQ(sv_requests::queue_size(alice.requests), sv_requests::kQueueSlots);
      sv_send::send_kick(w.s, alice, "Kicked by an operator");
    } else {
      EXPECT_FALSE(w.s.sessions[0].in_use) << "her close, behind the lines held back, is seen that tick";
    }
    for (int pass = 0; pass < 100 && w.s.sessions[0].in_use; ++pass) run_pass(w);
    EXPECT_FALSE(w.s.sessions[0].in_use);
    w.settle();
    EXPECT_EQ(file_hotbar(w, "Alice")[0], std::make_pair(dirt, 5));
    int32_t state = -1;
    EXPECT_EQ(sv_edits::edits_get(w.s.edits, 8, -61, 8, state), r.dug);
    EXPECT_EQ(state, r.dug ? 0 : -1);
    EXPECT_EQ(all_sent_of(w, 1, "block_change").size(), r.dug ? 1u : 0u);
  }
}

// Alice turns, and a tick reads that: the receive took less than it was
// offered, so her wire reads nothing more until asked again. She then fills
// a hotbar slot and hangs up, and before the next tick a login of her name
// comes: her session, gone, is reaped first (its read asking her socket
// again) and the login goes on, and her new session joins with the slot as
// her leave wrote it. A login of the name of a connection still open is
// refused, and that session goes on untouched.
TEST(PlayerIo, ALoginTakesTheNameOfASessionWhoseClientHasJustHungUp) {
  enum class End { hang_up, reset, open };
  struct Row {
    const char* what;
    End end;
  };
  const Row rows[] = {{"hung up", End::hang_up}, {"reset", End::reset}, {"still open", End::open}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    World w;
    sv_state::Session& alice = alice_and_carol(w);
    if (r.end == End::reset) over_tcp(w, 0);
    client_sends(w, 0, SemId::play_toServer_look, "yaw=0x42340000\npitch=0x00000000\nonGround=true\n");
    run_pass(w);
    ASSERT_EQ(alice.yaw, 45.0f);
    const int32_t dirt = item_of(w, "dirt");
    client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(0, dirt, 5));
    if (r.end == End::reset) {
      ASSERT_TRUE(sv_play::send_time(w.s, alice));
      ASSERT_EQ(mc_codec::wire_flush(alice.wire, 0).code, mc_codec::kOk);
    }
    if (r.end != End::open) w.f.hang_up(0);
    sv_state::Session& again = w.login(2, "Alice", kRejoinMs);
    if (r.end == End::open) {
      EXPECT_TRUE(again.closing);
      EXPECT_NE(received(w, 2).find(sv_login::kDuplicate), std::string::npos);
      EXPECT_TRUE(sv_state::session_live(alice));
      sv_net::net_pump_play(w.s, 0);  // her next tick reads on
      EXPECT_EQ(alice.inv.items[sv_inventory::hotbar_slot(0)], dirt);
      continue;
    }
    EXPECT_FALSE(w.s.sessions[0].in_use);
    EXPECT_TRUE(again.joining);
    w.settle();
    ASSERT_TRUE(again.playing);
    EXPECT_EQ(again.inv.items[sv_inventory::hotbar_slot(0)], dirt);
    EXPECT_EQ(again.inv.counts[sv_inventory::hotbar_slot(0)], 5);
  }
}

// The reap's read of a session that a tick has read (its wire reads once a
// tick, and the last receive was short) asks the socket again: Alice turns,
// a tick reads that, she fills a hotbar slot and says goodbye, and her
// connection ends before the next tick. Gone (hung up, found by mark_gone
// as when a slot or a place is wanted), she has both applied; kicked, her
// own record only.
TEST(PlayerIo, TheReapReadsWhatCameAfterTheLastTicksRead) {
  for (bool kicked : {false, true}) {
    SCOPED_TRACE(kicked ? "kicked" : "hung up");
    World w;
    sv_state::Session& alice = alice_and_carol(w);
    client_sends(w, 0, SemId::play_toServer_look, "yaw=0x42340000\npitch=0x00000000\nonGround=true\n");
    run_pass(w);
    ASSERT_EQ(alice.yaw, 45.0f);
    const int32_t dirt = item_of(w, "dirt");
    client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(0, dirt, 5));
    client_sends(w, 0, SemId::play_toServer_chat_message, chat("bye"));
    end_and_reap(w, kicked);
    EXPECT_EQ(file_hotbar(w, "Alice")[0], std::make_pair(dirt, 5));
    EXPECT_EQ(chat_reached(w, 1, "<Alice> bye"), !kicked);
  }
}

// One tick 50 ms after the last, as the server runs it as far as players
// go: the pass's reap, the waiting requests, the pump, the answers, the
// tick's reap, the flush.
void run_tick(World& w) {
  w.s.now += sv_clock::kTickMs;
  sv_net::net_reap(w.s);
  sv_play::play_requests_all(w.s);
  sv_net::net_pump_play(w.s, w.s.now);
  sv_window::window_answer_all(w.s);
  sv_net::net_reap(w.s);
  w.s.ticks += 1;
  sv_net::net_flush(w.s, w.s.now);
}

// How a client ends his connection: a close (FIN), or a reset (RST: his
// kernel drops what it has not sent yet).
enum class Close { fin, rst };

// Slot i's client, on TCP (over_tcp), ends the connection; a close reads
// everything he was sent first, as a client does, so that it is no reset.
void client_closes(World& w, int i, Close how) {
  if (how == Close::fin) {
    all_sent_of(w, i, "");
  } else {
    const linger now{1, 0};
    ASSERT_EQ(::setsockopt(w.f.client(i).sock.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
  }
  w.f.hang_up(i);
}

// Alice logs in again at once in slot 2, before any other pass: she is let
// in (her old session's close seen, however much it waited behind), and
// joins once her address's debt is paid and her file read.
sv_state::Session& comes_back(World& w) {
  sv_state::Session& again = w.login(2, "Alice", w.s.now);
  EXPECT_FALSE(again.closing) << "refused: " << received(w, 2).substr(0, 60);
  EXPECT_TRUE(again.joining);
  if (again.join_owed) sv_net::net_pump_pre(w.s, again.owed_until);
  w.settle();
  EXPECT_TRUE(again.playing);
  return again;
}

// A frame of the compressed framing holding the play packet of the values
// text, its zlib stream opened by enough empty blocks that a peek, which
// decodes at most mc_codec::kPeekInput bytes of it, does not see the
// packet's id (a client's compressor may place it so): a reader must read
// the packet to know what it is.
std::string hidden_id_frame(World& w, SemId sem, const std::string& vals) {
  play_fixture::Body body;
  EXPECT_TRUE(w.f.packet(sem, vals, body));
  std::string packet;
  wire_client::put_varint(packet, w.f.id_of(sem));
  packet.append(reinterpret_cast<const char*>(body.b.data), body.b.len);
  std::string z = "\x78\x01";
  for (uint64_t n = 0; n < mc_codec::kPeekInput / 5 + 1; ++n) z.append("\x00\x00\x00\xff\xff", 5);
  const auto len = static_cast<uint16_t>(packet.size());
  z += '\x01';  // the last block, stored
  z += static_cast<char>(len & 0xff);
  z += static_cast<char>(len >> 8);
  z += static_cast<char>(~len & 0xff);
  z += static_cast<char>((~len >> 8) & 0xff);
  z += packet;
  const uLong sum = ::adler32(1, reinterpret_cast<const Bytef*>(packet.data()), static_cast<uInt>(packet.size()));
  for (int shift = 24; shift >= 0; shift -= 8) z += static_cast<char>((sum >> shift) & 0xff);
  std::string inner;
  wire_client::put_varint(inner, static_cast<int32_t>(packet.size()));
  inner += z;
  std::string frame;
  wire_client::put_varint(frame, static_cast<int32_t>(inner.size()));
  return frame + inner;
}

// Alice sets hotbar slot 0 to 5 apples with a 32 KiB tag and closes her
// connection at once (FIN or RST), and logs in again at once: the set is
// in her file and at her next join, wherever it stood. It may wait behind
// her own packets that spent her budget (a set of a tag of 12,000 empty
// compounds, whose walks put it in debt), or behind the answers of her
// inventory of 40 tags of 32 KiB (shown over 2 s from her join), 500 ms
// after her join; her close may come before any tick read the set, after
// a tick read it with its answer still owed, or after its answer was
// sent; the set may come in a compressed frame whose id a peek does not
// see. (A reset's client drops what its kernel has not sent: each row's
// packets fit a fresh connection's receive window.) Her answers go on at
// her next join from what her last connection's left.
TEST(PlayerIo, ASetFollowedAtOnceByACloseIsInTheFileAndAtTheNextJoin) {
  enum class Behind { own_walks, own_walks_hidden_id, answers };
  struct Row {
    const char* what;
    Behind behind;
    int ticks_after;  // ticks run between the set and the close
    Close close;
  };
  const Row rows[] = {
      {"behind her own set's walks, closed before any tick", Behind::own_walks, 0, Close::fin},
      {"behind her own set's walks, reset before any tick", Behind::own_walks, 0, Close::rst},
      {"its id hidden from a peek, behind her own set's walks, closed", Behind::own_walks_hidden_id, 0, Close::fin},
      {"behind her inventory's answers, closed before any tick", Behind::answers, 0, Close::fin},
      {"behind her inventory's answers, reset before any tick", Behind::answers, 0, Close::rst},
      {"read, closed before its answer", Behind::answers, 1, Close::fin},
      {"read, reset before its answer", Behind::answers, 1, Close::rst},
      {"read and answered, then closed", Behind::own_walks, 30, Close::fin},
  };
  const std::string big = player_file::sized_payload(item_tag::kMaxPayload);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    World w;
    if (r.behind == Behind::answers) {
      std::vector<TagEntry> stacks;
      for (const int8_t slot : player_file::file_slots())
        if (slot != 0) stacks.push_back({slot, "minecraft:stick", 1, big});
      test_support::write_file(w.path_of("Alice"), file_of(stacks));
    }
    sv_state::Session& alice = alice_and_carol(w);
    over_tcp(w, 0);
    const int32_t apple = item_of(w, "apple");
    if (r.behind == Behind::answers) {
      for (int t = 0; t < 10; ++t) {
        run_tick(w);
        all_sent_of(w, 0, "");  // her client reads what it is shown
      }
      ASSERT_NE(alice.inv.owed, 0u) << "her inventory is still being shown";
    } else {
      if (r.behind == Behind::own_walks_hidden_id) w.f.compress(0, 256);
      client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(1, item_of(w, "stone"), 1, compounds(12000)));
    }
    if (r.behind == Behind::own_walks_hidden_id) {
      const std::string frame = hidden_id_frame(w, SemId::play_toServer_set_creative_slot, creative(0, apple, 5, big));
      ASSERT_EQ(::send(w.f.client(0).sock.fd, frame.data(), frame.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(frame.size()));
    } else {
      client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(0, apple, 5, big));
    }
    for (int t = 0; t < r.ticks_after; ++t) run_tick(w);
    if (r.ticks_after == 1) {
      ASSERT_EQ(alice.inv.items[sv_inventory::hotbar_slot(0)], apple);
      ASSERT_NE(alice.inv.owed & sv_inventory::bit(sv_inventory::hotbar_slot(0)), 0u) << "its answer is owed";
    }
    if (r.ticks_after > 1) {
      ASSERT_EQ(alice.inv.owed, 0u) << "its answer was sent";
    }
    client_closes(w, 0, r.close);
    const sv_state::Session& again = comes_back(w);
    EXPECT_EQ(again.inv.items[sv_inventory::hotbar_slot(0)], apple);
    EXPECT_EQ(again.inv.counts[sv_inventory::hotbar_slot(0)], 5);
    EXPECT_EQ(file_hotbar(w, "Alice")[0], std::make_pair(apple, 5));
    if (r.behind == Behind::answers) {
      // The rejoin owes her whole inventory again, from the allowance her
      // last connection's answers left (the test's clock stands still).
      EXPECT_LT(again.answers.level, sv_intake::kBurst) << "a reconnect buys no fresh allowance";
    }
  }
}

// A close behind data the server has not read is seen, and the player's
// quick return accepted. Alice sends four creative sets of 32 KiB tags,
// more than a fresh connection's receive window takes (her close waits
// behind them in her own kernel until the server takes them), closes her
// connection and logs in again at once: she is let in, her old session
// seen gone, and all four sets are kept. Or she sends a set whose walks
// spend her budget, a 32 KiB set behind it, and closes (or resets): the
// next tick reads the first, holds the second back, sees her close behind
// it and ends her session in that tick, the second set kept.
TEST(PlayerIo, ACloseBehindUnreadDataIsSeenAndTheQuickReturnAccepted) {
  struct Row {
    const char* what;
    bool walks_first;  // a set that spends her budget, then one 32 KiB set; else four
    bool tick_first;
    Close close;
  };
  const Row rows[] = {
      {"four sets beyond the window, the login at once", false, false, Close::fin},
      {"held back by her budget, a tick first", true, true, Close::fin},
      {"held back by her budget, reset, a tick first", true, true, Close::rst},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    World w;
    alice_and_carol(w);
    over_tcp(w, 0);
    const std::string big = player_file::sized_payload(item_tag::kMaxPayload);
    const int32_t apple = item_of(w, "apple");
    const int sets = r.walks_first ? 1 : 4;
    if (r.walks_first)
      client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(8, item_of(w, "stone"), 1, compounds(12000)));
    for (int k = 0; k < sets; ++k) client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative(k, apple, k + 1, big));
    client_closes(w, 0, r.close);
    if (r.tick_first) {
      run_tick(w);
      EXPECT_FALSE(w.s.sessions[0].in_use) << "her close is seen the tick it comes";
    }
    const sv_state::Session& again = comes_back(w);
    for (int k = 0; k < sets; ++k) {
      EXPECT_EQ(again.inv.counts[sv_inventory::hotbar_slot(k)], k + 1) << k;
      EXPECT_EQ(file_hotbar(w, "Alice")[static_cast<size_t>(k)], std::make_pair(apple, k + 1)) << k;
    }
  }
}

// ---- several workers, the large lane, per-file order ----

// The workers' file steps (and a background save's, "save"), watched: the
// start and end of every step are logged in order ("read Big large start":
// the step, the player, the lane by its limit), and the steps held (those
// starting with "write Big large", or with "write " for all writes) wait at
// their start until released. Files past the small lane's bound are counted
// from their step's start to its end: `large_most` is the most held at
// once. `file_bytes` counts the bytes of existing files the steps read from
// disk.
struct Watched {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::string, std::string> names;  // file -> player
  std::string held;
  bool open = true;
  std::vector<std::string> log;
  int large_now = 0, large_most = 0;
  uint64_t file_bytes = 0;

  void reset() {
    std::lock_guard<std::mutex> hold(lock);
    names.clear();
    held.clear();
    open = true;
    log.clear();
    large_now = large_most = 0;
    file_bytes = 0;
  }
  void name(const std::string& path, const std::string& player) {
    std::lock_guard<std::mutex> hold(lock);
    names[path] = player;
  }
  void hold(const std::string& step) {
    std::lock_guard<std::mutex> hold(lock);
    held = step;
    open = false;
  }
  void release() {
    {
      std::lock_guard<std::mutex> hold(lock);
      open = true;
    }
    changed.notify_all();
  }
  void step(const std::string& path, const char* what, uint64_t limit, bool start) {
    std::unique_lock<std::mutex> hold(lock);
    const bool large = limit == sv_persist_player::kInflateLimit;
    const std::string entry = std::string(what) + " " + names[path] + (large ? " large" : " small");
    log.push_back(entry + (start ? " start" : " end"));
    if (large) large_now += start ? 1 : -1;
    large_most = std::max(large_most, large_now);
    changed.notify_all();
    if (start && !held.empty() && entry.compare(0, held.size(), held) == 0) changed.wait(hold, [this] { return open; });
  }
  // Counts what a step read of an existing file.
  void read(const sv_persist_player::ReadWork& work) {
    std::lock_guard<std::mutex> hold(lock);
    file_bytes += work.file;
  }
  // Waits until the log holds the entry (false when it never does:
  // comes_within).
  bool wait_for(const std::string& entry) {
    std::unique_lock<std::mutex> hold(lock);
    return comes_within(hold, changed, [&] { return std::find(log.begin(), log.end(), entry) != log.end(); });
  }
  int count(const std::string& entry) {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
  }
  // Where the entry first is in the log; the log's size when it is not.
  size_t index(const std::string& entry) {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
  }
};
Watched g_watched;

void watched_read(const std::string& path, const mc_registry::Registry& registry,
                  sv_persist_player::FileInventory& out, uint64_t limit) {
  g_watched.step(path, "read", limit, true);
  sv_persist_player::ReadWork work;
  sv_persist_player::read_inventory(path, registry, out, limit, &work);
  g_watched.read(work);
  g_watched.step(path, "read", limit, false);
}
sv_persist_player::Written watched_write(const sv_persist_player::Player& player, std::string* why,
                                         uint64_t limit, std::vector<std::string>* warnings) {
  g_watched.step(player.path, "write", limit, true);
  sv_persist_player::ReadWork work;
  const sv_persist_player::Written written = sv_persist_player::write_file(player, why, limit, warnings, &work);
  g_watched.read(work);
  g_watched.step(player.path, "write", limit, false);
  return written;
}
const sv_player_io::Steps kWatchedSteps{watched_read, watched_write};
sv_persist_player::Written watched_save(const sv_persist_player::Player& player, std::string* why, uint64_t limit,
                                        std::vector<std::string>* warnings) {
  g_watched.step(player.path, "save", limit, true);
  sv_persist_player::ReadWork work;
  const sv_persist_player::Written written = sv_persist_player::write_file(player, why, limit, warnings, &work);
  g_watched.read(work);
  g_watched.step(player.path, "save", limit, false);
  return written;
}

// Opens the held step when the test ends, before the workers are joined.
struct Opened {
  ~Opened() { g_watched.release(); }
};

// A file that inflates past the small lane's limit: dirt in hotbar slot 2
// and, in the main inventory, a book whose tag is 3 MiB.
std::string large_file() {
  return file_of({{2, "minecraft:dirt", 5, ""},
                  {20, "minecraft:writable_book", 1, player_file::sized_payload(3u << 20)}});
}

// A player whose file inflates past the small lane's limit joins or leaves
// while his file's step is held in the large lane, a worker busy with it:
// another player's small file is read meanwhile and he joins at once. The
// large file was first tried with the small lane's limit.
TEST(PlayerIo, ASmallFileJoinsWhileAnotherPlayersLargeFileIsHeldOnItsWay) {
  ASSERT_GT(large_file().size(), 0u);
  for (const bool in_write : {false, true}) {
    SCOPED_TRACE(in_write ? "held in its write" : "held in its read");
    g_watched.reset();
    World w(kWatchedSteps);
    Opened opened;
    const std::string big = w.path_of("Big"), bob_file = w.path_of("Bob");
    g_watched.name(big, "Big");
    g_watched.name(bob_file, "Bob");
    test_support::write_file(big, large_file());
    test_support::write_file(bob_file, file_of({{2, "minecraft:dirt", 5, ""}}));
    const std::string step = in_write ? "write" : "read";
    if (in_write) {
      sv_state::Session& first = w.login(0, "Big");
      w.settle();
      ASSERT_TRUE(first.playing);
      first.inv.counts[sv_inventory::hotbar_slot(2)] = 4;
      g_watched.hold("write Big large");
      first.closing = 1;
      sv_net::net_reap(w.s);
    } else {
      g_watched.hold("read Big large");
      w.login(0, "Big");
    }
    ASSERT_TRUE(g_watched.wait_for(step + " Big large start"));
    sv_state::Session& bob = w.login(1, "Bob");
    ASSERT_TRUE(w.joins(bob));
    EXPECT_EQ(bob.inv.counts[sv_inventory::hotbar_slot(2)], 5);
    EXPECT_EQ(w.s.sessions[0].joining, in_write ? 0 : 1);
    EXPECT_LT(g_watched.index(step + " Big small end"), g_watched.index(step + " Big large start"));

    g_watched.release();
    w.settle();
    if (in_write) {
      EXPECT_EQ(file_hotbar(w, "Big")[2], std::make_pair(item_of(w, "dirt"), 4));
    } else {
      EXPECT_TRUE(w.s.sessions[0].playing);
      EXPECT_EQ(w.s.sessions[0].inv.counts[sv_inventory::hotbar_slot(2)], 5);
    }
  }
}

// Two large files: the second waits for the large lane while the first is
// held there (at most one is held in memory), small files pass both, and
// the second is read once the first is done.
TEST(PlayerIo, LargeFilesTakeTheLargeLaneOneAtATime) {
  g_watched.reset();
  World w(kWatchedSteps);
  Opened opened;
  for (const char* name : {"Big1", "Big2"}) {
    g_watched.name(w.path_of(name), name);
    test_support::write_file(w.path_of(name), large_file());
  }
  g_watched.name(w.path_of("Bob"), "Bob");
  g_watched.hold("read Big1 large");
  sv_state::Session& big1 = w.login(0, "Big1");
  ASSERT_TRUE(g_watched.wait_for("read Big1 large start"));
  sv_state::Session& big2 = w.login(1, "Big2");
  ASSERT_TRUE(g_watched.wait_for("read Big2 small end"));
  sv_state::Session& bob = w.login(2, "Bob");
  ASSERT_TRUE(w.joins(bob));
  EXPECT_TRUE(big2.joining);
  EXPECT_EQ(g_watched.count("read Big2 large start"), 0);

  g_watched.release();
  w.settle();
  EXPECT_TRUE(big1.playing);
  EXPECT_TRUE(big2.playing);
  EXPECT_EQ(big2.inv.counts[sv_inventory::hotbar_slot(2)], 5);
  EXPECT_LT(g_watched.index("read Big1 large end"), g_watched.index("read Big2 large start"));
}

// Alice leaves and her write is held; her rejoin waits for it while Bob,
// whose file has nothing on its way, joins at once; once written, she reads
// what her leave wrote.
TEST(PlayerIo, ARejoinWaitsForHisOwnLeaveOnItsWayAndForNoOtherFile) {
  g_watched.reset();
  World w(kWatchedSteps);
  Opened opened;
  for (const char* name : {"Alice", "Bob"}) g_watched.name(w.path_of(name), name);
  test_support::write_file(w.path_of("Alice"), file_of({{4, "minecraft:dirt", 3, ""}}));
  test_support::write_file(w.path_of("Bob"), file_of({{2, "minecraft:dirt", 5, ""}}));
  sv_state::Session& alice = w.login(0, "Alice");
  w.settle();
  ASSERT_EQ(alice.inv.counts[sv_inventory::hotbar_slot(4)], 3);
  alice.inv.counts[sv_inventory::hotbar_slot(4)] = 2;
  g_watched.hold("write Alice small");
  alice.closing = 1;
  sv_net::net_reap(w.s);
  ASSERT_TRUE(g_watched.wait_for("write Alice small start"));
  sv_state::Session& again = w.login(1, "Alice", kRejoinMs);
  sv_state::Session& bob = w.login(2, "Bob");
  ASSERT_TRUE(w.joins(bob));
  EXPECT_TRUE(again.joining);
  EXPECT_EQ(g_watched.count("read Alice small start"), 1);  // her first join's only

  g_watched.release();
  w.settle();
  ASSERT_TRUE(again.playing);
  EXPECT_EQ(again.inv.counts[sv_inventory::hotbar_slot(4)], 2);
}

// Leaves that come together share a bound per tick for what their reads
// take beyond the players' budgets (sv_net::kLeaveShare). Four players each
// set hotbar slot 1 again and again, far beyond their budgets and within
// the bound of one leave; three hang up in the same moment as Hal, who set
// a slot within his budget, and Bea a tick later. Hal is reaped at once,
// his file written. The four are read over several ticks, the share and
// one set beyond their budgets a tick (the clock stands still: no budget
// grows back), in the order their leaves began, Bea last although her slot
// comes first; their slots are free meanwhile, and each file is written
// once, when all its sets are read. Ann logs in again at once, in her old
// slot: she waits, logged in, until her leave is reaped, then for her
// address's debt, and joins with every set she sent.
TEST(PlayerIo, LeavesThatComeTogetherAreReadWithinTheTicksShare) {
  g_watched.reset();
  World w(kWatchedSteps);
  // By slot; Bea leaves a tick after the others.
  const std::string names[] = {"Bea", "Cal", "Dan", "Ann", "Hal"};
  constexpr int kLeavers = 4, kBea = 0, kAnn = 3, kHal = 4;
  const int order[kLeavers] = {1, 2, 3, 0};  // the slots in the order their leaves begin
  for (int i = 0; i <= kHal; ++i) {
    g_watched.name(w.path_of(names[i]), names[i]);
    ASSERT_TRUE(w.login(i, names[i]).joining);
  }
  w.settle();
  const int32_t apple = item_of(w, "apple");
  const int64_t per_set = first_sets(w, kLeavers, apple, big_tag());  // every set below costs the same
  ASSERT_GT(per_set, static_cast<int64_t>(item_tag::kMaxPayload));
  int64_t last[kLeavers], paid[kLeavers];
  for (int i = 0; i < kLeavers; ++i) {
    ASSERT_EQ(w.s.sessions[i].intake.level, w.s.sessions[0].intake.level);
    paid[i] = sets_paid(w.s.sessions[i], per_set);
    last[i] = 1 + paid[i] + sv_intake::kLeaveDebt / per_set - 1;  // within one leave's bound
    for (int64_t n = 2; n <= last[i]; ++n)
      client_sends(w, i, SemId::play_toServer_set_creative_slot, creative(1, apple, static_cast<int>(n), big_tag()));
  }
  client_sends(w, kHal, SemId::play_toServer_set_creative_slot, creative(0, item_of(w, "dirt"), 7));
  for (int i = 1; i <= kHal; ++i) w.f.hang_up(i);
  ASSERT_EQ(sv_net::mark_gone(w.s), kHal);

  // The count of hotbar slot 1 that leaver i's session holds so far: in
  // the game, or while his leave is read; all he sent once it is reaped.
  const auto playing = [&](int i) { return sv_state::session_live(w.s.sessions[i]) ? &w.s.sessions[i] : nullptr; };
  const auto count_of = [&](int i) {
    const sv_state::Session* p = playing(i) != nullptr ? playing(i) : leave_of(w, names[i]);
    return p != nullptr ? p->inv.counts[sv_inventory::hotbar_slot(1)] : last[i];
  };
  int64_t counts[kLeavers];
  for (int i = 0; i < kLeavers; ++i) counts[i] = count_of(i);
  int reaped_at[kLeavers] = {-1, -1, -1, -1};
  sv_state::Session* again = nullptr;
  int tick = 0;
  for (; tick < 64 && std::any_of(reaped_at, reaped_at + kLeavers, [](int t) { return t < 0; }); ++tick) {
    if (tick == 1) {
      w.f.hang_up(kBea);
      ASSERT_EQ(sv_net::mark_gone(w.s), 1);
    }
    sv_net::net_pump_pre(w.s, 0);
    sv_net::net_reap(w.s);
    int64_t beyond = 0;  // sets taken beyond the budgets in this tick
    for (int i = 0; i < kLeavers; ++i) {
      beyond += count_of(i) - counts[i] - (tick == (i == kBea ? 1 : 0) ? paid[i] : 0);
      counts[i] = count_of(i);
      if (reaped_at[i] < 0 && playing(i) == nullptr && leave_of(w, names[i]) == nullptr) reaped_at[i] = tick;
      if (reaped_at[i] < 0) {
        EXPECT_FALSE(test_support::file_exists(w.path_of(names[i]))) << names[i] << ", written before all is read";
      }
    }
    EXPECT_LE(beyond * per_set, sv_net::kLeaveShare + per_set) << "tick " << tick;
    if (tick == 0) {
      EXPECT_EQ(leave_of(w, "Hal"), nullptr) << "Hal's leave fits his budget";
      w.settle();
      EXPECT_EQ(file_hotbar(w, "Hal")[0], std::make_pair(item_of(w, "dirt"), 7));
      for (int i = 1; i <= kHal; ++i) EXPECT_FALSE(w.s.sessions[i].in_use) << names[i] << "'s slot is free";
      again = &w.login(kAnn, "Ann");
      EXPECT_TRUE(again->join_owed && again->join_leave) << "her leave is still being read";
    }
    w.s.ticks += 1;
  }
  EXPECT_GT(tick, 2) << "read over several ticks";
  for (int k = 1; k < kLeavers; ++k)
    EXPECT_LE(reaped_at[order[k - 1]], reaped_at[order[k]]) << names[order[k - 1]] << " began first";
  w.settle();
  for (int i = 0; i < kLeavers; ++i) {
    EXPECT_EQ(file_hotbar(w, names[i])[1], std::make_pair(apple, static_cast<int32_t>(last[i]))) << names[i];
    EXPECT_EQ(g_watched.count("write " + names[i] + " small start"), 1) << names[i];
  }
  ASSERT_NE(again, nullptr);
  sv_net::net_pump_pre(w.s, 0);
  EXPECT_TRUE(again->join_owed && !again->join_leave && again->owed_until > 0) << "then her address's debt";
  sv_net::net_pump_pre(w.s, again->owed_until);
  EXPECT_TRUE(w.joins(*again));
  EXPECT_EQ(again->inv.counts[sv_inventory::hotbar_slot(1)], last[kAnn]);
  EXPECT_EQ(g_watched.count("read Ann small start"), 2);
}

// The tick's share bounds the work the leaves' reads do, not the price
// their packets pay: Bea, her budget spent, sends a packet that would
// inflate to 1 MiB (too large for any handler: skipped uninflated, its
// price her address's debt) and hangs up with Cal, whose last set comes
// beyond his budget too. Bea's leave began first; Cal's set is still read
// in the same tick, and both are reaped in it.
TEST(PlayerIo, APacketALeaveSkipsSpendsOnlyItsBytesOfTheTicksShare) {
  World w;
  const std::string names[] = {"Bea", "Cal"};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(w.login(i, names[i]).joining);
  w.settle();
  const int32_t dirt = item_of(w, "dirt");
  for (int i = 0; i < 2; ++i) {
    w.f.compress(i, 256);
    client_sends(w, i, SemId::play_toServer_set_creative_slot, creative(8, dirt, 1, compounds(12000)));
  }
  const std::string huge(1 << 20, '\0');
  bytes::Bytes body;
  body.data = reinterpret_cast<uint8_t*>(const_cast<char*>(huge.data()));
  body.cap = body.len = huge.size();
  ASSERT_EQ(mc_codec::wire_send_packet(w.f.client(0), w.f.id_of(SemId::play_toServer_set_creative_slot), body).code,
            mc_codec::kOk);
  client_sends(w, 1, SemId::play_toServer_set_creative_slot, creative(0, dirt, 5));
  for (int i = 0; i < 2; ++i) w.f.hang_up(i);
  ASSERT_EQ(sv_net::mark_gone(w.s), 2);
  sv_net::net_reap(w.s);
  EXPECT_EQ(leave_of(w, "Bea"), nullptr) << "her read met its bound";
  EXPECT_EQ(leave_of(w, "Cal"), nullptr) << "his set read in the same tick";
  w.settle();
  EXPECT_EQ(file_hotbar(w, "Cal")[0], std::make_pair(dirt, 5));
}

// Bea, Cal and Dan, in the game in slots 0 to 2.
const std::string kTrio[] = {"Bea", "Cal", "Dan"};
void trio_in(World& w) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.login(i, kTrio[i]).joining);
  w.settle();
}

// The stop reads every leave to its own bound, whatever the tick's share:
// Bea, Cal and Dan each send sets beyond their budgets, more than a leave's
// read takes and, together, many times the share, when the server stops.
// Each file holds the count of his set that reached the bound.
TEST(PlayerIo, TheStopReadsEveryLeaveToItsOwnBound) {
  World w;
  const std::string* names = kTrio;
  constexpr int kLeavers = 3;
  trio_in(w);
  const int32_t apple = item_of(w, "apple");
  const int64_t per_set = first_sets(w, kLeavers, apple, big_tag());  // every set below costs the same
  const int64_t reaching = (sv_intake::kLeaveDebt + per_set - 1) / per_set;
  ASSERT_GT(kLeavers * reaching * per_set, 2 * sv_net::kLeaveShare) << "together, more than the share";
  int64_t last[kLeavers];
  for (int i = 0; i < kLeavers; ++i) {
    last[i] = 1 + sets_paid(w.s.sessions[i], per_set) + reaching;
    for (int64_t n = 2; n <= last[i] + 4; ++n)
      client_sends(w, i, SemId::play_toServer_set_creative_slot, creative(1, apple, static_cast<int>(n), big_tag()));
    ::shutdown(w.f.client(i).sock.fd, SHUT_WR);  // the goodbye needs no wait
  }
  sv_net::net_drop_all(w.s, "Server closed");
  for (int i = 0; i < kLeavers; ++i) EXPECT_FALSE(w.s.sessions[i].in_use) << names[i];
  EXPECT_EQ(leave_of(w, "Bea"), nullptr);
  w.settle();
  for (int i = 0; i < kLeavers; ++i)
    EXPECT_EQ(file_hotbar(w, names[i])[1], std::make_pair(apple, static_cast<int32_t>(last[i]))) << names[i];
}

// What the packet that reaches the tick's share takes beyond it is taken
// from the next tick's: Bea, Cal and Dan each send sets whose walks cost
// more than half a share, beyond their budgets, and hang up together. Tick
// by tick, the sets their reads have taken beyond the budgets cost at most
// the shares of the ticks so far and one set more.
TEST(PlayerIo, WhatAPacketTakesBeyondTheTicksShareComesOutOfTheNext) {
  World w;
  const std::string* names = kTrio;
  constexpr int kLeavers = 3;
  trio_in(w);
  const int32_t apple = item_of(w, "apple");
  const std::string tag = compounds(16000);
  const int64_t per_set = first_sets(w, kLeavers, apple, tag);  // every set below costs the same
  ASSERT_GT(per_set, sv_net::kLeaveShare / 2) << "two sets overshoot a share by much";
  ASSERT_LT(per_set, sv_net::kLeaveShare);
  int64_t paid[kLeavers], last[kLeavers];
  const int64_t reaching = (sv_intake::kLeaveDebt + per_set - 1) / per_set;  // the set that reaches a leave's bound
  for (int i = 0; i < kLeavers; ++i) {
    paid[i] = sets_paid(w.s.sessions[i], per_set);
    last[i] = 1 + paid[i] + reaching;
    for (int n = 2; n <= 1 + static_cast<int>(paid[i]) + 4; ++n)
      client_sends(w, i, SemId::play_toServer_set_creative_slot, creative(1, apple, n, tag));
    w.f.hang_up(i);
  }
  ASSERT_EQ(sv_net::mark_gone(w.s), kLeavers);
  const auto count_of = [&](int i) -> int64_t {
    const sv_state::Session* p = leave_of(w, names[i]);
    return p != nullptr ? p->inv.counts[sv_inventory::hotbar_slot(1)] : last[i];
  };
  int64_t counts[kLeavers] = {1, 1, 1};
  int64_t beyond = 0;  // sets taken beyond the budgets so far
  int tick = 0;
  for (; tick < 64 && std::any_of(names, names + kLeavers, [&](const std::string& n) { return leave_of(w, n); });
       ++tick) {
    sv_net::net_reap(w.s);
    for (int i = 0; i < kLeavers; ++i) {
      const int64_t now_at = count_of(i);
      beyond += now_at - counts[i] - (tick == 0 ? paid[i] : 0);
      counts[i] = now_at;
    }
    EXPECT_LE(beyond * per_set, (tick + 1) * sv_net::kLeaveShare + per_set) << "tick " << tick;
    w.s.ticks += 1;
  }
  EXPECT_GT(tick, 2) << "read over several ticks";
  w.settle();
  for (int i = 0; i < kLeavers; ++i)
    EXPECT_EQ(file_hotbar(w, names[i])[1], std::make_pair(apple, static_cast<int32_t>(last[i]))) << names[i];
}

// "The server is full" only when every slot holds a player in the game or
// joining it. 32 players leave, each with a packet beyond his budget while
// the tick's share is spent, so that each read goes on out of its slot and
// fills the 32 records; 32 more join, and a newcomer then is told the
// server is full (the leaves read out of their slots hold none). One of
// them leaves so too, his read going on in his slot (no record free), the
// first slot or the last. Three newcomers' Login Starts, in waiting places,
// find no slot: they are told nothing and wait, what they send meanwhile
// waking nobody; one whose client hangs up gives his place up at the next
// pass; one accepted 15 s before is closed, silently, a millisecond later,
// however many times he tried; once the next tick's share has ended the
// reads, the other takes the slot and logs in. With every slot then held
// by a player, the next is told the server is full.
TEST(PlayerIo, ALoginWaitsForALeaveStillBeingReadAndFullMeansFull) {
  constexpr int64_t kNow = 1000;
  for (const int leaver : {0, sv_state::kSessions - 1}) {
    SCOPED_TRACE("the leave read in slot " + std::to_string(leaver));
    World w;
    int64_t now = kNow;
    w.s.now = kNow;
    w.s.config.max_players = sv_state::kSessions;
    // The player in slot i leaves with a held-slot change his budget does
    // not pay, while the tick's share is spent: his read waits.
    const auto leave_beyond = [&](int i) {
      sv_state::Session& p = w.s.sessions[i];
      p.intake.level = -1;
      p.intake.refilled_ms = kNow;
      client_sends(w, i, SemId::play_toServer_held_item_slot, "slotId=3\n");
      w.f.hang_up(i);
    };
    const auto batch = [&](const std::string& prefix) {
      for (int i = 0; i < sv_state::kSessions; ++i) ASSERT_TRUE(w.login(i, prefix + std::to_string(i), kNow).joining);
      w.settle();
      for (int i = 0; i < sv_state::kSessions; ++i) ASSERT_TRUE(w.s.sessions[i].playing) << prefix << i;
    };
    const auto pass = [&] {
      sv_net::net_pump_pre(w.s, now);
      sv_net::net_reap(w.s);
      sv_net::net_flush(w.s, now);
    };
    // A newcomer in waiting place `place` writes his handshake and Login
    // Start as a client does.
    const auto hello = [&](int place, const std::string& name) {
      w.f.open_waiting(place).wire.sock.peer_addr = wire_client::loopback_source(name);
      std::string inner(1, '\0');
      wire_client::put_string(inner, name);
      inner.push_back('\0');  // no player UUID
      std::string bytes = wire_client::handshake_frame(25565, 2);
      wire_client::put_varint(bytes, static_cast<int32_t>(inner.size()));
      bytes += inner;
      ASSERT_EQ(::send(w.f.waiting_client(place).sock.fd, bytes.data(), bytes.size(), 0),
                static_cast<ssize_t>(bytes.size()));
    };
    // The body of the login disconnect place i's client was sent, or "".
    const auto told = [&](int place) {
      bytes::Bytes body;
      if (mc_codec::wire_read_packet(w.f.waiting_client(place), body).code != mc_codec::kOk) return std::string();
      return std::string(reinterpret_cast<const char*>(body.data + body.pos), body.len - body.pos);
    };
    const auto told_full = [&](int place) {
      const std::string text = told(place);
      if (text.find(sv_login::kFull) != std::string::npos) return testing::AssertionSuccess();
      return testing::AssertionFailure() << "told \"" << text << "\"";
    };
    batch("A");
    w.s.leaving.share = 0;
    w.s.leaving.tick = w.s.ticks;
    for (int i = 0; i < sv_state::kSessions; ++i) leave_beyond(i);
    ASSERT_EQ(sv_net::mark_gone(w.s), sv_state::kSessions);
    sv_net::net_reap(w.s);
    for (int i = 0; i < sv_state::kSessions; ++i) ASSERT_FALSE(w.s.sessions[i].in_use) << "A" << i << " moved out";
    batch("B");
    hello(4, "Early");
    pass();
    EXPECT_TRUE(told_full(4)) << "every slot a player's, the leaves out of them";
    ASSERT_NE(leave_of(w, "A0"), nullptr) << "the leaves still read out of their slots";
    leave_beyond(leaver);
    ASSERT_EQ(sv_net::mark_gone(w.s), 1);
    sv_net::net_reap(w.s);
    ASSERT_TRUE(sv_state::session_is(w.s.sessions[leaver], sv_state::kSlotClosing)) << "no record free: in his slot";

    hello(0, "Newcomer");
    hello(2, "Gone");
    hello(3, "Slow");
    w.s.waiting[3].accept_ms = kNow - sv_net::kPrePlayTimeoutMs;
    for (int n = 0; n < 3; ++n) pass();
    for (int place : {0, 2, 3}) {
      EXPECT_EQ(told(place), "") << place << ": told before a slot could free";
      ASSERT_TRUE(sv_state::session_is(w.s.waiting[place], sv_state::kSlotOpen)) << place << " waits in his place";
    }
    ASSERT_EQ(::send(w.f.waiting_client(0).sock.fd, "\x01\x00", 2, 0), 2);
    const auto before = std::chrono::steady_clock::now();
    sv_net::net_wait(w.s, 100);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100)) << "the loop spins";
    mc_codec::wire_close(w.f.waiting_client(2));
    now = kNow + 1;  // Slow's 15 s are over
    pass();
    EXPECT_FALSE(w.s.waiting[2].in_use) << "his place is given up";
    EXPECT_FALSE(w.s.waiting[3].in_use) << "closed 15 s after his accept, his tries counting none";
    EXPECT_EQ(told(3), "") << "closed silently";
    ASSERT_TRUE(sv_state::session_is(w.s.waiting[0], sv_state::kSlotOpen)) << "the other still waits";

    w.s.ticks += 1;  // the next tick's share reads every leave
    pass();
    EXPECT_FALSE(w.s.waiting[0].in_use) << "he took the slot";
    const sv_state::Session& in = w.s.sessions[leaver];
    EXPECT_EQ(sv_state::session_name(in), "Newcomer");
    EXPECT_EQ(in.state, sv_state::kPlay) << "logged in";
    w.settle();
    EXPECT_TRUE(test_support::file_exists(w.path_of("B" + std::to_string(leaver)))) << "his leave written once read";

    hello(1, "Late");
    pass();
    EXPECT_TRUE(told_full(1)) << "every slot a player's";
  }
}

// Addresses of the ledger's players: home, and two elsewhere.
constexpr uint32_t kHome = 0x0A000001, kAway = 0x0A000002, kFar = 0x0A000003;

// The player joins in `slot` from the address at 0 ms and leaves at once,
// owing `owed` bytes of budget beyond an empty one: with his join and
// leave, kJoinBytes more.
void leaves_owing(World& w, int slot, const std::string& name, uint32_t address, int64_t owed) {
  sv_state::Session& p = w.login(slot, name, 0, address);
  w.settle();
  ASSERT_TRUE(p.playing) << name;
  p.intake.level = -owed;
  p.intake.refilled_ms = 0;
  p.closing = 1;
  sv_net::net_reap(w.s);
}

// A loop pass at `now` as the server runs its steps: the pre-play pump, the
// reap, and (take_files) the workers let run and the finished jobs taken
// back.
void pass(World& w, int64_t now, bool take_files = true) {
  sv_net::net_pump_pre(w.s, now);
  sv_net::net_reap(w.s);
  if (take_files) w.settle();
}

// Fills the job table with loads the held workers do not start; returns
// how many it took.
int32_t fill_job_table(World& w) {
  sv_player_io::io_hold(w.io(), true);
  int32_t filled = 0;
  while (sv_player_io::io_load(w.io(), -1, 0, w.dir + "/playerdata/none.dat", w.s.registry)) ++filled;
  return filled;
}

// How a join comes by its player's file: read on the workers while he waits,
// or at once on the server thread (a world folder without workers, or with
// the job table full), or not at all (no world folder).
struct FileWay {
  const char* what;
  bool on_workers;  // the join's file is read on the workers
  void (*set_up)(World& w);
};
const FileWay kFileWays[] = {
    {"his file read on the workers", true, [](World&) {}},
    {"no world folder", false, [](World& w) { textbuf::buf_free(w.s.world_folder); }},
    {"a world folder and no workers", false, [](World& w) { w.free_workers(); }},
    {"the job table full", false,
     [](World& w) { EXPECT_EQ(fill_job_table(w), sv_player_io::kMaxJobs); }},
};

// What a connection leaves owing is its address's: the next joins from
// there, under his name or another, wait logged in until it is paid, a
// tick's share every 50 ms, and then each reads its file once however many
// passes follow; a player from another address joins at once.
TEST(PlayerIo, WhatAConnectionLeftOwingDelaysTheNextJoinsFromItsAddress) {
  g_watched.reset();
  World w(kWatchedSteps);
  for (const char* name : {"Alice", "Carol", "Bob"}) g_watched.name(w.path_of(name), name);
  const int64_t owed = 3 * sv_intake::kBurst;
  leaves_owing(w, 0, "Alice", kHome, owed);
  const int64_t paid_ms = (owed + sv_intake::kJoinBytes) / sv_intake::kBytesPerTick * sv_clock::kTickMs;
  sv_state::Session& again = w.login(1, "Alice", 0, kHome);
  sv_state::Session& carol = w.login(2, "Carol", 0, kHome);
  sv_state::Session& bob = w.login(3, "Bob", 0, kAway);
  w.settle();
  EXPECT_TRUE(bob.playing);
  for (int64_t now = 0; now < paid_ms; now += sv_clock::kTickMs) {
    pass(w, now);
    EXPECT_FALSE(again.playing) << now;
    EXPECT_FALSE(carol.playing) << now;
    EXPECT_TRUE(again.joining && carol.joining) << now << ": logged in, waiting";
  }
  for (int k = 0; k <= 20; ++k) pass(w, paid_ms + k * sv_clock::kTickMs);
  EXPECT_TRUE(again.playing);
  EXPECT_TRUE(carol.playing);
  EXPECT_EQ(g_watched.count("read Alice small start"), 2);  // her first join's, this one's
  EXPECT_EQ(g_watched.count("read Carol small start"), 1);
  EXPECT_EQ(g_watched.count("read Bob small start"), 1);
}

// Friends behind one router who played a while and leave together come
// back together at once: the budget each left unused in the game paid his
// join and leave, however his join came by his file. One who leaves as soon
// as he is in still owes them, and the next join from his address waits
// about a second.
TEST(PlayerIo, FriendsWhoPlayedAndLeaveTogetherComeBackWithoutWaiting) {
  struct Case {
    const char* what;
    int friends;
    int64_t stay_ms;
    bool wait;  // the next joins from the address wait
  };
  const Case cases[] = {
      {"eight friends who played two seconds", 8, 2000, false},
      {"eight friends who played 1.2 s", 8, 1200, false},
      {"one who leaves at once", 1, 0, true},
  };
  for (const FileWay& way : kFileWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.what) + ", " + c.what);
      World w;
      way.set_up(w);
      auto name = [](int i) { return "Friend" + std::to_string(i); };
      for (int i = 0; i < c.friends; ++i) w.login(i, name(i), 0, kHome);
      if (way.on_workers) w.settle();
      for (int i = 0; i < c.friends; ++i) ASSERT_TRUE(w.s.sessions[i].playing) << i;
      w.s.now = c.stay_ms;
      for (int i = 0; i < c.friends; ++i) w.s.sessions[i].closing = 1;
      sv_net::net_reap(w.s);
      for (int i = 0; i < c.friends; ++i) {
        sv_state::Session& back = w.login(c.friends + i, name(i), c.stay_ms, kHome);
        EXPECT_EQ(back.join_owed != 0, c.wait) << name(i);
      }
      pass(w, c.stay_ms, way.on_workers);
      for (int i = 0; i < c.friends; ++i) EXPECT_EQ(w.s.sessions[c.friends + i].playing == 0, c.wait) << name(i);
      if (!c.wait) continue;
      const int64_t owed = sv_intake::kJoinBytes - sv_intake::kBurst;  // a full budget at the leave less the charge
      const int64_t paid_ms = c.stay_ms + owed / sv_intake::kBytesPerTick * sv_clock::kTickMs;
      pass(w, paid_ms - 1, way.on_workers);
      EXPECT_FALSE(w.s.sessions[c.friends].playing);
      pass(w, paid_ms, way.on_workers);
      EXPECT_TRUE(w.s.sessions[c.friends].playing);
    }
  }
}

// A connection waiting for its address's debt that hangs up leaves the
// debt as it found it, no more (it never joined) and no less: the next
// join from the address, seen a pass later or logging in before any pass
// has seen the hang-up, waits until the same moment, and its file is read
// once. A pass sees the hang-up without reading the socket, and frees the
// slot.
TEST(PlayerIo, AConnectionThatHangsUpWhileItWaitsLeavesTheDebtToTheNextFromItsAddress) {
  for (const bool pass_between : {true, false}) {
    SCOPED_TRACE(pass_between ? "a pass between" : "no pass between");
    g_watched.reset();
    World w(kWatchedSteps);
    g_watched.name(w.path_of("Alice"), "Alice");
    const int64_t owed = 3 * sv_intake::kBurst;
    leaves_owing(w, 0, "Alice", kHome, owed);
    const int64_t paid_ms = (owed + sv_intake::kJoinBytes) / sv_intake::kBytesPerTick * sv_clock::kTickMs;
    sv_state::Session& waiting = w.login(1, "Alice", 0, kHome);
    ASSERT_TRUE(waiting.joining);
    w.f.hang_up(1);
    if (pass_between) {
      pass(w, 100);
      EXPECT_FALSE(w.s.sessions[1].in_use) << "seen gone and reaped";
    }
    sv_state::Session& next = w.login(2, "Alice", 200, kHome);
    EXPECT_FALSE(w.s.sessions[1].in_use);
    for (int64_t now = 200; now < paid_ms; now += sv_clock::kTickMs) {
      pass(w, now);
      EXPECT_FALSE(next.playing) << now;
      EXPECT_TRUE(next.joining) << now;
    }
    for (int k = 0; k <= 20; ++k) pass(w, paid_ms + k * sv_clock::kTickMs);
    EXPECT_TRUE(next.playing);
    EXPECT_EQ(g_watched.count("read Alice small start"), 2);  // her first join's, this one's
  }
}

// A client that hangs up while his file is read gives up his slot, his
// name and his place within the pass that sees it (one look, without
// waiting, at the joining sessions' sockets), not when the file comes or
// his 15 s are up: with one place, another login under his name joins at
// once, and his file, when it comes, is dropped.
TEST(PlayerIo, AClientGoneWhileHisFileLoadsFreesHisPlaceWithinAPass) {
  World w;
  w.s.config.max_players = 1;
  test_support::write_file(w.path_of("Alice"), file_of({{0, "minecraft:dirt", 7, ""}}));
  sv_player_io::io_hold(w.io(), true);
  sv_state::Session& gone = w.login(0, "Alice", 0, kHome);
  ASSERT_TRUE(gone.joining && !gone.join_owed);
  w.f.hang_up(0);
  sv_net::net_pump_pre(w.s, 50);
  sv_net::net_reap(w.s);
  EXPECT_FALSE(w.s.sessions[0].in_use) << "his slot is free";
  sv_state::Session& again = w.login(1, "Alice", 60, kAway);
  EXPECT_FALSE(again.closing) << received(w, 1);
  EXPECT_TRUE(again.joining) << "his name and his place are free";
  sv_player_io::io_hold(w.io(), false);
  ASSERT_TRUE(w.joins(again));
  EXPECT_EQ(again.inv.counts[sv_inventory::hotbar_slot(0)], 7);
  EXPECT_EQ(w.s.online, 1);
}

// Whichever way a connection ends, what it owes is kept for its address
// before the next login from there looks: one that never logged in (its
// client hung up), one waiting for its file (seen gone by a pass), one
// waiting for its address's debt (seen gone by a pass), one pushed out by a
// newcomer of its address for its stalled connections, a player whose
// hang-up nobody has noticed yet when the next login comes. Each owes 3 s
// of budget: the next login from its address waits that long at least.
TEST(PlayerIo, EveryWayAConnectionEndsKeepsWhatItOwes) {
  constexpr int64_t kNow = 20000;
  const int64_t owed = 60 * sv_intake::kBytesPerTick;
  const int64_t owed_ms = owed / sv_intake::kBytesPerTick * sv_clock::kTickMs;
  constexpr uint32_t kLoopback = 0x7F000001;  // the newcomer who pushes out connects from here
  auto owing = [&](sv_state::Session& p) {
    p.intake.level = -owed;
    p.intake.refilled_ms = kNow;
  };
  auto pre_play = [&](World& w, int i, uint32_t address, int32_t state, int64_t accept_ms) -> sv_state::Session& {
    sv_state::Session& p = w.f.open(i, "");
    p.wire.sock.peer_addr = address;
    p.state = state;
    p.accept_ms = accept_ms;
    p.accept_tick = accept_ms / sv_clock::kTickMs;  // the server ran a tick every 50 ms
    return p;
  };
  struct Way {
    const char* what;
    uint32_t address;
    std::function<void(World&)> end;
  };
  const Way ways[] = {
      {"never logged in", kHome,
       [&](World& w) {
         owing(pre_play(w, 0, kHome, sv_state::kLogin, kNow));
         w.f.hang_up(0);
         sv_net::net_pump_pre(w.s, kNow);
         sv_net::net_reap(w.s);
       }},
      {"waiting for its file", kHome,
       [&](World& w) {
         sv_player_io::io_hold(w.io(), true);
         sv_state::Session& p = w.login(0, "Alice", kNow, kHome);
         ASSERT_TRUE(p.joining && !p.join_owed);
         owing(p);
         w.f.hang_up(0);
         sv_net::net_pump_pre(w.s, kNow);
         sv_net::net_reap(w.s);
         sv_player_io::io_hold(w.io(), false);
       }},
      {"waiting for its address's debt", kHome,
       [&](World& w) {
         sv_intake::Intake before;  // what an earlier connection of the address left: 0.5 s of debt
         before.level = -10 * sv_intake::kBytesPerTick;
         before.refilled_ms = kNow;
         sv_intake::ledger_keep(w.s.intake_ledger, kHome, before, kNow);
         sv_state::Session& p = w.login(1, "Alice", kNow, kHome);
         ASSERT_TRUE(p.join_owed);
         owing(p);
         w.f.hang_up(1);
         sv_net::net_pump_pre(w.s, kNow);
         sv_net::net_reap(w.s);
       }},
      {"pushed out for its address's stalled connections", kLoopback,
       [&](World& w) {
         w.s.ticks = kNow / sv_clock::kTickMs;
         for (int i = 0; i < sv_admit::kPrePlayPerAddress; ++i) {
           sv_state::Session& p = w.f.open_waiting(i);
           p.wire.sock.peer_addr = kLoopback;
           p.accept_ms = kNow - 5000 + i;
           p.accept_tick = p.accept_ms / sv_clock::kTickMs;  // the server ran a tick every 50 ms
         }
         owing(w.s.waiting[0]);
         int32_t listener = -1;
         uint16_t port = 0;
         ASSERT_TRUE(test_support::loopback_listener(listener, port));
         w.s.listener = listener;
         wire_client::Client newcomer;
         ASSERT_TRUE(newcomer.connect(port, 0, kLoopback));
         sv_net::net_accept_all(w.s, kNow);
         sv_net::listener_close(listener);
         w.s.listener = -1;
         ASSERT_EQ(w.s.waiting[0].accept_ms, kNow) << "the newcomer took the oldest's place";
         sv_net::reap_slot(w.s, w.s.waiting[0]);
       }},
      {"a player gone unnoticed at the next login", kHome,
       [&](World& w) {
         sv_state::Session& p = w.login(0, "Alice", kNow, kHome);
         w.settle();
         ASSERT_TRUE(p.playing);
         owing(p);
         w.f.hang_up(0);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    World w;
    w.s.now = kNow;
    way.end(w);
    sv_state::Session& next = w.login(5, "Carol", kNow, way.address);
    EXPECT_FALSE(w.s.sessions[0].in_use && w.s.sessions[0].closing) << "the one that ended is reaped";
    EXPECT_TRUE(next.join_owed);
    EXPECT_GE(next.owed_until, kNow + owed_ms);
  }
}

// Someone logs in as Vic from other addresses, joining and leaving at
// once, and, once one of his addresses owes, waits there logged in and
// hangs up: Vic, from his own address, joins at once, his file read once.
TEST(PlayerIo, ALoginUnderAnothersNameFromAnotherAddressDoesNotDelayHisJoin) {
  g_watched.reset();
  World w(kWatchedSteps);
  g_watched.name(w.path_of("Vic"), "Vic");
  for (uint32_t k = 0; k < 20; ++k) leaves_owing(w, 0, "Vic", kAway + 16 + k, sv_intake::kBurst);
  leaves_owing(w, 0, "Vic", kAway, sv_intake::kBurst);
  sv_state::Session& impostor = w.login(0, "Vic", 0, kAway);
  ASSERT_TRUE(impostor.joining);
  ASSERT_FALSE(impostor.playing);
  w.f.hang_up(0);
  sv_state::Session& vic = w.login(1, "Vic", 0, kFar);
  EXPECT_TRUE(w.s.sessions[0].closing) << "the impostor's hung-up session gave up the name";
  EXPECT_TRUE(vic.joining);
  EXPECT_FALSE(vic.join_owed);
  w.settle();
  EXPECT_TRUE(vic.playing);
  EXPECT_EQ(g_watched.count("read Vic small start"), 22);  // 21 joins of the impostor's, his
}

// A wait for the address's debt is bounded (sv_intake::kDebtMax) and is no
// part of the 15 s a connection has to join: a player whose address owes
// more than 15 s of budget waits 5 s, never closed meanwhile, and the
// 15 s start when the wait ends (his file, held, never comes).
TEST(PlayerIo, AWaitForTheDebtIsBoundedAndNotCountedAgainstTheTimeToJoin) {
  World w;
  leaves_owing(w, 0, "Alice", kHome, 400 * sv_intake::kBytesPerTick);
  const int64_t paid_ms = sv_intake::kDebtMax / sv_intake::kBytesPerTick * sv_clock::kTickMs;
  ASSERT_LT(paid_ms, sv_net::kPrePlayTimeoutMs);
  sv_player_io::io_hold(w.io(), true);
  sv_state::Session& again = w.login(1, "Alice", 0, kHome);
  for (int64_t now = 0; now < paid_ms; now += sv_clock::kTickMs) {
    sv_net::net_pump_pre(w.s, now);
    ASSERT_TRUE(again.join_owed) << now;
    ASSERT_FALSE(again.closing) << now;
  }
  sv_net::net_pump_pre(w.s, paid_ms);
  EXPECT_FALSE(again.join_owed);
  EXPECT_EQ(sv_player_io::io_in_flight(w.io()), 2);  // her leave's write, this join's read
  sv_net::net_pump_pre(w.s, paid_ms + sv_net::kPrePlayTimeoutMs);
  EXPECT_FALSE(again.closing);
  sv_net::net_pump_pre(w.s, paid_ms + sv_net::kPrePlayTimeoutMs + 1);
  EXPECT_TRUE(again.closing);
}

// With the job table full (the workers held), a leave's file is written on
// the server thread at once (a failure WARNed at once) and a join's file is
// read at once: nobody waits for the 15 s rule and no leave is lost.
TEST(PlayerIo, WithTheJobTableFullFilesAreWrittenAndReadAtOnce) {
  World w;
  test_support::write_file(w.path_of("Ann"), file_of({{4, "minecraft:dirt", 3, ""}}));
  test_support::write_file(w.path_of("Dan"), file_of({{7, "minecraft:stone", 9, ""}}));
  sv_state::Session& ann = w.login(0, "Ann");
  sv_state::Session& cid = w.login(1, "Cid");
  w.settle();
  ASSERT_TRUE(ann.playing && cid.playing);
  ann.inv.counts[sv_inventory::hotbar_slot(4)] = 2;
  ASSERT_EQ(::mkdir(w.path_of("Cid").c_str(), 0755), 0);  // his file cannot be written

  EXPECT_EQ(fill_job_table(w), sv_player_io::kMaxJobs);
  testing::internal::CaptureStdout();
  ann.closing = 1;
  cid.closing = 1;
  sv_net::net_reap(w.s);
  const std::vector<std::string> lines = log_messages(testing::internal::GetCapturedStdout());
  EXPECT_EQ(file_hotbar(w, "Ann")[4], std::make_pair(item_of(w, "dirt"), 2));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARN]: " + sv_persist_player::unreadable_text(w.path_of("Cid")),
                       "WARN]: Could not save the player data of Cid to " + w.path_of("Cid") +
                           ": it cannot be read: Is a directory",
                   }));
  sv_state::Session& dan = w.login(2, "Dan");
  EXPECT_TRUE(dan.playing);
  EXPECT_EQ(dan.inv.counts[sv_inventory::hotbar_slot(7)], 9);
  w.settle();
  EXPECT_EQ(sv_player_io::io_in_flight(w.io()), 0);
}

// The niceness of every thread named rozede-players in this process.
std::vector<int> worker_niceness() {
  std::vector<int> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (test_support::read_file(task.path().string() + "/comm") != "rozede-players\n") continue;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename().string())));
    out.push_back(errno == 0 ? nice : -100);
  }
  return out;
}

// The workers run at a niceness 5 above the thread that started them, 19
// at most, each from the moment io_new returns.
TEST(PlayerIo, TheWorkersRunFiveNicerThanTheirStarter) {
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  ASSERT_EQ(errno, 0);
  for (const int above : {0, 16}) {
    SCOPED_TRACE("the starter " + std::to_string(above) + " above this thread");
    std::vector<int> seen;
    std::thread starter([&] {
      ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), own + above), 0);
      sv_player_io::Io* io = test_support::bounded_call("the workers' start", [] { return sv_player_io::io_new(); });
      ASSERT_NE(io, nullptr);
      seen = worker_niceness();
      test_support::bounded_call("freeing the player-file workers", [io] { sv_player_io::io_free(io); });
    });
    starter.join();
    EXPECT_EQ(seen, std::vector<int>(sv_player_io::kWorkers, std::min(own + above + 5, 19)));
  }
}

// A level.dat the saves can rewrite.
const std::string kLevelDat("\x0a\x00\x00\x0a\x00\x04" "Data\x00\x00", 12);

// Results of a save, in the order they came.
std::vector<int> g_saved;
void record_saved(bool ok) { g_saved.push_back(ok ? 1 : 0); }

// Save-all in the background, run to its end; its result and lines.
std::pair<std::vector<int>, std::vector<std::string>> save_all(World& w) {
  g_saved.clear();
  testing::internal::CaptureStdout();
  w.save_begin(record_saved);
  w.save_wait();
  return {g_saved, log_messages(testing::internal::GetCapturedStdout())};
}

// The bytes of one Inventory entry (its compound's payload) as a file
// holds it.
std::string entry_bytes(const TagEntry& entry) {
  const std::string raw = tagged_file({entry});
  const size_t at = raw.find(std::string("\x09\x00\x09Inventory", 12)) + 12 + 5;  // the list's head
  return raw.substr(at, raw.size() - 1 - at);
}

// Ann and Bob leave while playerdata cannot be written (a file stands in
// its place: no user, root included, makes a folder there). Each leave is
// kept: save-all names both as not saved and does not answer "saved"; Ann
// rejoins meanwhile and gets the inventory she left with, every kind of
// slot, not her older file, and the slot her file holds a book in that no
// slot can show stays closed; her next leave replaces the one kept. Once
// the folder is back, save-all writes both leaves and answers "saved", the
// book's entry kept as it was.
TEST(PlayerIo, ALeaveThatCouldNotBeWrittenIsKeptGivenBackAndWrittenByTheNextSave) {
  World w;
  test_support::write_file(w.dir + "/level.dat", kLevelDat);
  const std::string ann_file = w.path_of("Ann"), bob_file = w.path_of("Bob");
  const std::string guard = named("{\"text\":\"Guard\"}");
  const TagEntry book{30, "minecraft:written_book", 1, player_file::sized_payload(item_tag::kMaxPayload + 1)};
  test_support::write_file(ann_file, file_of({{4, "minecraft:dirt", 3, ""},
                                              {20, "minecraft:stone", 8, ""},
                                              book,
                                              {101, "minecraft:iron_leggings", 1, ""},
                                              {-106, "minecraft:shield", 1, guard}}));
  test_support::write_file(bob_file, file_of({{2, "minecraft:dirt", 5, ""}}));
  sv_state::Session& ann = w.login(0, "Ann");
  sv_state::Session& bob = w.login(1, "Bob");
  w.settle();
  ASSERT_TRUE(ann.playing && bob.playing);
  ASSERT_EQ(ann.game_mode, 1);
  const std::string folder = w.dir + "/playerdata";
  ASSERT_EQ(::rename(folder.c_str(), (folder + ".away").c_str()), 0);
  test_support::write_file(folder, "not a folder");
  const std::string cause = ": the playerdata folder could not be made: Not a directory";

  // Ann's creative screen empties main slot 20, fills main slot 12 and
  // changes her leggings.
  const int32_t dirt = item_of(w, "dirt"), gold = item_of(w, "golden_leggings"), shield = item_of(w, "shield");
  client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative_at(20, 0, 0));
  client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative_at(12, dirt, 7));
  client_sends(w, 0, SemId::play_toServer_set_creative_slot, creative_at(7, gold, 1));
  sv_net::net_pump_play(w.s, 0);
  ann.inv.counts[sv_inventory::hotbar_slot(4)] = 2;
  bob.inv.counts[sv_inventory::hotbar_slot(2)] = 4;
  ann.closing = bob.closing = 1;
  testing::internal::CaptureStdout();
  sv_net::net_reap(w.s);
  w.settle();
  EXPECT_EQ(log_messages(testing::internal::GetCapturedStdout()),
            (std::vector<std::string>{"WARN]: Could not save the player data of Ann to " + ann_file + cause,
                                      "WARN]: Could not save the player data of Bob to " + bob_file + cause}));
  const std::string kept = " from the last leave is not saved yet: it is kept until ";
  auto [results, lines] = save_all(w);
  EXPECT_EQ(results, std::vector<int>{0});
  for (const auto& [name, file] : {std::pair{"Ann", ann_file}, std::pair{"Bob", bob_file}}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARN]: The player data of " + std::string(name) + kept + file + " can be written"),
              lines.end())
        << name;
  }

  sv_state::Session& again = w.login(2, "Ann", kRejoinMs);
  w.settle();
  ASSERT_TRUE(again.playing);
  EXPECT_EQ(again.inv.items[sv_inventory::hotbar_slot(4)], dirt);
  EXPECT_EQ(again.inv.counts[sv_inventory::hotbar_slot(4)], 2);
  // Her client is shown what she left with, and the book's slot is closed:
  // a creative set into it is put back empty.
  sv_window::window_answer_all(w.s);
  const std::string stack = "windowId=0\nstateId=0\nslot=";
  auto shown = [&](int32_t window, int32_t item, int count, const std::string& tag) {
    return stack + std::to_string(window) + "\nitem.present=true\nitem.itemId=" + std::to_string(item) +
           "\nitem.itemCount=" + std::to_string(count) + "\nitem.nbtData=hex:" +
           (tag.empty() ? std::string("00") : "0a0000" + player_file::hex(tag)) + "\n";
  };
  EXPECT_EQ(all_sent_of(w, 2, "set_slot"),
            (std::vector<std::string>{shown(7, gold, 1, ""), shown(12, dirt, 7, ""), shown(40, dirt, 2, ""),
                                      shown(45, shield, 1, guard)}));
  client_sends(w, 2, SemId::play_toServer_set_creative_slot, creative_at(30, dirt, 1));
  sv_net::net_pump_play(w.s, 0);
  sv_window::window_answer_all(w.s);
  EXPECT_EQ(all_sent_of(w, 2, "set_slot"), std::vector<std::string>{stack + "30\nitem.present=false\n"});
  again.inv.counts[sv_inventory::hotbar_slot(4)] = 1;
  again.closing = 1;
  sv_net::net_reap(w.s);
  w.settle();

  ASSERT_EQ(::unlink(folder.c_str()), 0);
  ASSERT_EQ(::rename((folder + ".away").c_str(), folder.c_str()), 0);
  std::tie(results, lines) = save_all(w);
  EXPECT_EQ(results, std::vector<int>{1});
  EXPECT_EQ(lines, std::vector<std::string>{});
  const std::vector<std::pair<int32_t, int32_t>> ann_saved = file_inventory(w, "Ann");
  std::vector<std::pair<int32_t, int32_t>> ann_left(sv_inventory::kSlots);
  ann_left[40] = {dirt, 1};
  ann_left[12] = {dirt, 7};
  ann_left[7] = {gold, 1};
  ann_left[45] = {shield, 1};
  EXPECT_EQ(ann_saved, ann_left);
  EXPECT_NE(player_file::gunzip(test_support::read_file(ann_file)).find(entry_bytes(book)), std::string::npos);
  EXPECT_EQ(file_hotbar(w, "Bob")[2], std::make_pair(dirt, 4));
  EXPECT_TRUE(w.s.leaves.kept.empty());
}

// ---- large files and the background save ----

// A background save (into g_saved) whose player steps are watched, as
// "save".
void begin_watched_save(World& w) {
  g_saved.clear();
  sv_persist::FileSteps steps = sv_persist::default_file_steps();
  steps.player = watched_save;
  w.save_begin(record_saved, steps);
}

// Big1 and Big2 play, both with files past the small lane's bound. Big1
// leaves while save-all writes Big2's file, in either order: with Big1's
// write held in the large lane, the save's thread tries Big2's file within
// the small lane's bound and waits for the lane; with the save's write of
// Big2's file held there, Big1's write waits for it. One large file is held
// at a time, and both files end as their players left them.
TEST(PlayerIo, ASavesLargeFileTakesTheLargeLaneSoOneLargeFileIsHeldAtATime) {
  for (const bool leave_first : {true, false}) {
    SCOPED_TRACE(leave_first ? "the leave holds the lane" : "the save holds the lane");
    g_watched.reset();
    World w(kWatchedSteps);
    Opened opened;
    test_support::write_file(w.dir + "/level.dat", kLevelDat);
    for (const char* name : {"Big1", "Big2"}) {
      g_watched.name(w.path_of(name), name);
      test_support::write_file(w.path_of(name), large_file());
    }
    sv_state::Session& big1 = w.login(0, "Big1");
    sv_state::Session& big2 = w.login(1, "Big2");
    w.settle();
    ASSERT_TRUE(big1.playing && big2.playing);
    big1.inv.counts[sv_inventory::hotbar_slot(2)] = 4;
    big2.inv.counts[sv_inventory::hotbar_slot(2)] = 3;
    if (leave_first) {
      g_watched.hold("write Big1 large");
      big1.closing = 1;
      sv_net::net_reap(w.s);
      ASSERT_TRUE(g_watched.wait_for("write Big1 large start"));
      begin_watched_save(w);
      ASSERT_TRUE(comes_within([&w] {
        return sv_player_io::io_lane_waiting(w.io()) == 1 || g_watched.count("save Big2 large start") == 1;
      }));
      EXPECT_EQ(g_watched.count("save Big2 small end"), 1);
      EXPECT_EQ(g_watched.count("save Big2 large start"), 0);
    } else {
      g_watched.hold("save Big2 large");
      begin_watched_save(w);
      ASSERT_TRUE(g_watched.wait_for("save Big2 large start"));
      big1.closing = 1;
      sv_net::net_reap(w.s);
      ASSERT_TRUE(g_watched.wait_for("write Big1 small end"));
    }
    g_watched.release();
    testing::internal::CaptureStdout();
    w.save_wait();
    w.settle();
    EXPECT_EQ(log_messages(testing::internal::GetCapturedStdout()), std::vector<std::string>{});
    EXPECT_EQ(g_saved, std::vector<int>{1});
    EXPECT_EQ(g_watched.large_most, 1);
    EXPECT_LT(g_watched.index(leave_first ? "write Big1 large end" : "save Big2 large end"),
              g_watched.index(leave_first ? "save Big2 large start" : "write Big1 large start"));
    EXPECT_EQ(file_hotbar(w, "Big1")[2], std::make_pair(item_of(w, "dirt"), 4));
    EXPECT_EQ(file_hotbar(w, "Big2")[2], std::make_pair(item_of(w, "dirt"), 3));
  }
}

// A world whose file steps and saves are watched (the log cleared first),
// with a level.dat the saves rewrite; a held step is let go before the
// workers are freed.
struct WatchedWorld {
  World w{kWatchedSteps};
  Opened opened;
  WatchedWorld() {
    g_watched.reset();
    test_support::write_file(w.dir + "/level.dat", kLevelDat);
  }
};

// The named player's file, watched, past the small lane's bound.
void large_file_of(World& w, const std::string& name) {
  g_watched.name(w.path_of(name), name);
  test_support::write_file(w.path_of(name), large_file());
}

// Players of the given names playing, each in the slot of his place in the
// list, their files past the small lane's bound (dirt in slot 2).
std::vector<sv_state::Session*> large_players(World& w, const std::vector<std::string>& names) {
  std::vector<sv_state::Session*> out;
  for (const std::string& name : names) {
    large_file_of(w, name);
    out.push_back(&w.login(static_cast<int>(out.size()), name));
  }
  w.settle();
  for (const sv_state::Session* p : out) EXPECT_TRUE(p->playing);
  return out;
}

// Big1, playing, leaves with his file's write held in the large lane, and a
// save begins and comes to wait for that lane.
void save_waits_behind_a_held_leave(World& w, sv_state::Session& big1) {
  g_watched.hold("write Big1 large");
  big1.closing = 1;
  sv_net::net_reap(w.s);
  ASSERT_TRUE(g_watched.wait_for("write Big1 large start"));
  begin_watched_save(w);
  ASSERT_TRUE(comes_within([&w] { return sv_player_io::io_lane_waiting(w.io()) == 1; }));
}

// The save holds the large lane in its write of Big2's file when Big1, his
// file past the small lane's bound too, logs in: Big1's file is tried
// within that bound and waits for the lane. Once the save gives it back,
// Big1 joins, though no other job is handed over to wake a worker (the
// server thread only takes finished jobs back).
TEST(PlayerIo, ALargeFilesJoinStartsOnceTheSaveGivesTheLargeLaneBack) {
  WatchedWorld world;
  World& w = world.w;
  large_file_of(w, "Big1");
  large_players(w, {"Big2"});
  g_watched.hold("save Big2 large");
  begin_watched_save(w);
  ASSERT_TRUE(g_watched.wait_for("save Big2 large start"));
  sv_state::Session& big1 = w.login(1, "Big1");
  ASSERT_TRUE(comes_within([&w] { return sv_player_io::io_lane_queued(w.io()) == 1; }));
  EXPECT_TRUE(big1.joining);

  g_watched.release();
  ASSERT_TRUE(w.joins(big1)) << "the large lane was given back without waking the workers";
  EXPECT_EQ(big1.inv.counts[sv_inventory::hotbar_slot(2)], 5);
  EXPECT_LT(g_watched.index("save Big2 large end"), g_watched.index("read Big1 large start"));
  EXPECT_TRUE(w.save_wait());
  EXPECT_EQ(g_saved, std::vector<int>{1});
}

// Big1's leave holds the large lane in its write when the save comes to
// Big2's file, past the small lane's bound too, and waits for the lane.
// Big3 then logs in and Big4 leaves, their files large as well: each waits
// for the lane after its try within the small lane's bound. Once Big1's
// write ends the save has the lane before either starts: a save waits for
// the large file being worked on when it came, not for those handed over
// after it.
TEST(PlayerIo, ASaveWaitingForTheLargeLaneHasItBeforeLargeFilesHandedOverAfter) {
  WatchedWorld world;
  World& w = world.w;
  large_file_of(w, "Big3");
  const std::vector<sv_state::Session*> players = large_players(w, {"Big1", "Big2", "Big4"});
  sv_state::Session& big1 = *players[0];
  sv_state::Session& big4 = *players[2];
  big1.inv.counts[sv_inventory::hotbar_slot(2)] = 4;
  big4.inv.counts[sv_inventory::hotbar_slot(2)] = 2;
  ASSERT_NO_FATAL_FAILURE(save_waits_behind_a_held_leave(w, big1));
  sv_state::Session& big3 = w.login(3, "Big3");
  big4.closing = 1;
  sv_net::net_reap(w.s);
  ASSERT_TRUE(comes_within([&w] { return sv_player_io::io_lane_queued(w.io()) == 2; }));

  g_watched.release();
  EXPECT_TRUE(w.save_wait());
  w.settle();
  EXPECT_EQ(g_saved, std::vector<int>{1});
  const size_t save = g_watched.index("save Big2 large start");
  EXPECT_LT(g_watched.index("write Big1 large end"), save);
  EXPECT_LT(save, g_watched.index("read Big3 large start"));
  EXPECT_LT(save, g_watched.index("write Big4 large start"));
  EXPECT_EQ(g_watched.large_most, 1);
  EXPECT_TRUE(big3.playing);
  EXPECT_EQ(file_hotbar(w, "Big1")[2], std::make_pair(item_of(w, "dirt"), 4));
  EXPECT_EQ(file_hotbar(w, "Big4")[2], std::make_pair(item_of(w, "dirt"), 2));
}

// The save tries Big2's file within the small lane's bound and waits for
// the large lane, which Big1's leave holds. Meanwhile a smaller copy of
// Big2's file is put back (an operator's backup) and Big2 leaves: his
// leave's write, within the small lane's bound, is done before the save
// has the lane. The save's second try then leaves the file to the newer
// write that claimed it: the file holds what he left with.
TEST(PlayerIo, ASavesSecondTryInTheLargeLaneNeverWritesOverANewerLeave) {
  WatchedWorld world;
  World& w = world.w;
  const std::vector<sv_state::Session*> players = large_players(w, {"Big1", "Big2"});
  sv_state::Session& big1 = *players[0];
  sv_state::Session& big2 = *players[1];
  big2.inv.counts[sv_inventory::hotbar_slot(2)] = 3;  // what the save writes
  ASSERT_NO_FATAL_FAILURE(save_waits_behind_a_held_leave(w, big1));
  EXPECT_EQ(g_watched.count("save Big2 small end"), 1);

  test_support::write_file(w.path_of("Big2"), file_of({{2, "minecraft:dirt", 5, ""}}));
  big2.inv.counts[sv_inventory::hotbar_slot(2)] = 4;
  big2.closing = 1;
  sv_net::net_reap(w.s);
  ASSERT_TRUE(g_watched.wait_for("write Big2 small end"));
  EXPECT_EQ(file_hotbar(w, "Big2")[2], std::make_pair(item_of(w, "dirt"), 4));

  g_watched.release();
  EXPECT_TRUE(w.save_wait());
  w.settle();
  EXPECT_EQ(g_saved, std::vector<int>{1});
  EXPECT_EQ(g_watched.count("save Big2 large start"), 0);
  EXPECT_EQ(file_hotbar(w, "Big2")[2], std::make_pair(item_of(w, "dirt"), 4));
}

// A file the server never takes: a valid one that inflates past 256 MiB,
// the most a player file may hold, and one over twice that on disk (a
// sparse file), larger than any file within the bound. Big's join, a save and his leave leave
// it as it is, and every WARN says why, not that the file is damaged; the
// leave is kept for a later save.
TEST(PlayerIo, AFileTooLargeToReadIsLeftAsItIsAndEveryWarningSaysWhy) {
  const std::string gz = player_file::gzip_filler(static_cast<uint32_t>(sv_persist_player::kInflateLimit));
  ASSERT_LT(gz.size(), 4u << 20);
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "over twice the bound on disk" : "inflating past the bound");
    World w;
    test_support::write_file(w.dir + "/level.dat", kLevelDat);
    const std::string path = w.path_of("Big");
    if (sparse) {
      test_support::write_file(path, "");
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(2 * sv_persist_player::kInflateLimit + 2)), 0);
    } else {
      test_support::write_file(path, gz);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string why = "it inflates past 256 MiB, the most a player file may hold";
    const std::string read = "WARN]: Could not read the player data file " + path + ": " + why +
                             "; the file is left as it is";
    const std::string save = "WARN]: Could not save the player data of Big to " + path + ": " + why;

    testing::internal::CaptureStdout();
    sv_state::Session& big = w.login(0, "Big");
    w.settle();
    EXPECT_EQ(log_messages(testing::internal::GetCapturedStdout()), std::vector<std::string>{read});
    ASSERT_TRUE(big.playing);
    EXPECT_EQ(big.inv.items[sv_inventory::hotbar_slot(2)], 0);
    big.inv.items[sv_inventory::hotbar_slot(2)] = item_of(w, "dirt");
    big.inv.counts[sv_inventory::hotbar_slot(2)] = 1;

    const auto [results, lines] = save_all(w);
    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_EQ(lines, (std::vector<std::string>{read, save}));

    testing::internal::CaptureStdout();
    big.closing = 1;
    sv_net::net_reap(w.s);
    w.settle();
    EXPECT_EQ(log_messages(testing::internal::GetCapturedStdout()), (std::vector<std::string>{read, save}));
    EXPECT_EQ(w.s.leaves.kept.size(), 1u);

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    if (!sparse) {
      EXPECT_TRUE(test_support::read_file(path) == gz);
    }
  }
}

// A sparse file larger on disk than any file within the bound (stored or
// gzipped): exactly twice the bound, and one byte past the most a file
// within it takes. Big joins, a save comes and he leaves: each tries the
// file within the small lane's bound, then in the large lane with the
// whole bound, and not one byte of it is read; it is left as it is.
TEST(PlayerIo, AFileLargerOnDiskThanAnyWithinTheBoundIsNeverRead) {
  const uint64_t bound = sv_persist_player::kInflateLimit;
  for (const uint64_t size : {2 * bound, sv_persist_player::disk_most(bound) + 1}) {
    SCOPED_TRACE(std::to_string(size) + " bytes on disk");
    WatchedWorld world;
    World& w = world.w;
    const std::string path = w.path_of("Big");
    g_watched.name(path, "Big");
    test_support::write_file(path, "");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    testing::internal::CaptureStdout();
    sv_state::Session& big = w.login(0, "Big");
    w.settle();
    const bool joined = big.playing;
    begin_watched_save(w);
    w.save_wait();
    big.closing = 1;
    sv_net::net_reap(w.s);
    w.settle();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(joined);

    for (const char* step : {"read Big", "save Big", "write Big"}) {
      for (const char* lane : {" small end", " large end"})
        EXPECT_EQ(g_watched.count(std::string(step) + lane), 1) << step << lane;
    }
    EXPECT_EQ(g_watched.file_bytes, 0u);
    EXPECT_EQ(g_saved, std::vector<int>{0});
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  }
}

// ---- kept leaves, saves and joins, in their order ----

// playerdata is moved away and a file put in its place (no user, root
// included, makes a folder there), and back.
struct Playerdata {
  std::string folder;
  void away() {
    ASSERT_EQ(::rename(folder.c_str(), (folder + ".away").c_str()), 0);
    test_support::write_file(folder, "not a folder");
  }
  void back() {
    ASSERT_EQ(::unlink(folder.c_str()), 0);
    ASSERT_EQ(::rename((folder + ".away").c_str(), folder.c_str()), 0);
  }
};

// Ann joins with 3 dirt in slot 4 and leaves with 2 while playerdata is
// away: her leave is kept.
void ann_leaves_unwritten(World& w, Playerdata& playerdata) {
  test_support::write_file(w.path_of("Ann"), file_of({{4, "minecraft:dirt", 3, ""}}));
  sv_state::Session& ann = w.login(0, "Ann");
  w.settle();
  ASSERT_TRUE(ann.playing);
  playerdata.away();
  ann.inv.counts[sv_inventory::hotbar_slot(4)] = 2;
  ann.closing = 1;
  testing::internal::CaptureStdout();
  sv_net::net_reap(w.s);
  w.settle();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(w.s.leaves.kept.size(), 1u);
}

// Ann's leave and then her rejoin's write of it fail (playerdata is gone);
// she gets the hotbar she left with, leaves again once the folder is back,
// and save-all is typed while that newer leave is still on its way. The
// save does not write the kept leave again behind it: her file holds what
// she left with last.
TEST(PlayerIo, ASaveWritesNoKeptLeaveBehindANewerWriteOfHisFileOnItsWay) {
  World w;
  test_support::write_file(w.dir + "/level.dat", kLevelDat);
  Playerdata playerdata{w.dir + "/playerdata"};
  ann_leaves_unwritten(w, playerdata);
  testing::internal::CaptureStdout();
  sv_state::Session& again = w.login(1, "Ann", kRejoinMs);
  w.settle();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(again.playing);
  ASSERT_EQ(again.inv.counts[sv_inventory::hotbar_slot(4)], 2);
  ASSERT_EQ(w.s.leaves.kept.size(), 1u);

  playerdata.back();
  again.inv.counts[sv_inventory::hotbar_slot(4)] = 1;
  sv_player_io::io_hold(w.io(), true);
  again.closing = 1;
  sv_net::net_reap(w.s);
  const auto [results, lines] = save_all(w);
  w.settle();
  EXPECT_EQ(results, std::vector<int>{1});
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_EQ(file_hotbar(w, "Ann")[4], std::make_pair(item_of(w, "dirt"), 1));
  EXPECT_TRUE(w.s.leaves.kept.empty());
}

// Bob's join has been read by a worker, not yet taken back, when save-all
// waits for Ann's leave handed over before it: the save takes back her
// write only, and the server thread's next pass joins Bob with his hotbar.
TEST(PlayerIo, ASavesWaitForLeavesLeavesAFinishedJoinToTheServerThread) {
  World w;
  test_support::write_file(w.dir + "/level.dat", kLevelDat);
  test_support::write_file(w.path_of("Bob"), file_of({{2, "minecraft:dirt", 5, ""}}));
  sv_state::Session& ann = w.login(0, "Ann");
  w.settle();
  ASSERT_TRUE(ann.playing);
  ann.inv.items[sv_inventory::hotbar_slot(4)] = item_of(w, "stone");
  ann.inv.counts[sv_inventory::hotbar_slot(4)] = 6;
  sv_state::Session& bob = w.login(1, "Bob");
  w.drain();  // read, not taken back
  sv_player_io::io_hold(w.io(), true);
  ann.closing = 1;
  sv_net::net_reap(w.s);
  EXPECT_EQ(save_all(w).first, std::vector<int>{1});
  EXPECT_EQ(file_hotbar(w, "Ann")[4], std::make_pair(item_of(w, "stone"), 6));
  EXPECT_TRUE(bob.joining);
  sv_net::net_files(w.s, 0);
  ASSERT_TRUE(bob.playing);
  EXPECT_EQ(bob.inv.counts[sv_inventory::hotbar_slot(2)], 5);
}

// Other players' leaves queued ahead of a join, every write held at its
// start once begun: with a few queued, the join's load goes first and he
// joins while the writes wait; with kWritesAhead still queued whenever a
// worker chooses, jobs start in hand-over order, so every worker takes a
// write before the load.
TEST(PlayerIo, AJoinGoesBeforeTheOtherPlayersLeavesQueuedAheadOfItWhileTheyAreFew) {
  for (const int32_t writes : {sv_player_io::kWorkers + 1, sv_player_io::kWritesAhead + sv_player_io::kWorkers - 1}) {
    SCOPED_TRACE(std::to_string(writes) + " writes queued");
    g_watched.reset();
    World w(kWatchedSteps);
    Opened opened;
    test_support::write_file(w.path_of("Bob"), file_of({{2, "minecraft:dirt", 5, ""}}));
    g_watched.name(w.path_of("Bob"), "Bob");
    g_watched.hold("write ");
    sv_player_io::io_hold(w.io(), true);
    for (int32_t i = 0; i < writes; ++i) {
      const std::string name = "W" + std::to_string(i);
      sv_persist_player::Player p;
      p.name = name;
      p.folder = w.dir + "/playerdata";
      p.path = w.path_of(name);
      p.registry = &w.s.registry;
      g_watched.name(p.path, name);
      ASSERT_TRUE(sv_player_io::io_write(w.io(), p, nullptr));
    }
    sv_state::Session& bob = w.login(0, "Bob");
    sv_player_io::io_hold(w.io(), false);
    if (writes < sv_player_io::kWritesAhead) {
      ASSERT_TRUE(w.joins(bob));
      EXPECT_EQ(bob.inv.counts[sv_inventory::hotbar_slot(2)], 5);
    } else {
      ASSERT_TRUE(comes_within([] { return g_watched.count("write W2 small start") == 1; }));
      EXPECT_EQ(g_watched.count("read Bob small start"), 0);
      EXPECT_TRUE(bob.joining);
    }
    g_watched.release();
    w.settle();
    EXPECT_TRUE(bob.playing);
    EXPECT_EQ(g_watched.count("write W" + std::to_string(writes - 1) + " small end"), 1);
  }
}

// Ann's leave could not be written and is kept; once playerdata is back she
// joins again. Her join writes the kept leave before it reads her file: a
// backup taken while the join reads holds her leave.
TEST(PlayerIo, AJoinWritesItsKeptLeaveBeforeItReadsTheFile) {
  g_watched.reset();
  World w(kWatchedSteps);
  Opened opened;
  g_watched.name(w.path_of("Ann"), "Ann");
  Playerdata playerdata{w.dir + "/playerdata"};
  ann_leaves_unwritten(w, playerdata);
  playerdata.back();

  g_watched.hold("read Ann small");
  sv_state::Session& again = w.login(1, "Ann", kRejoinMs);
  // The first join's read and this one's.
  ASSERT_TRUE(comes_within([] { return g_watched.count("read Ann small start") == 2; }));
  EXPECT_EQ(file_hotbar(w, "Ann")[4], std::make_pair(item_of(w, "dirt"), 2));
  g_watched.release();
  w.settle();
  ASSERT_TRUE(again.playing);
  EXPECT_EQ(again.inv.counts[sv_inventory::hotbar_slot(4)], 2);
  EXPECT_TRUE(w.s.leaves.kept.empty());
}

// Ann picks up 6 stone and places one of her 3 dirt, then leaves while
// playerdata is away: her leave is kept, her file still the older one. She
// comes back to a server that does her file work on the server thread (it
// has no workers, or their job table is full), with playerdata back by
// then or still away. Either way she is shown what she left with, not what
// her older file holds, and her next leave, once the folder is back,
// writes it: nothing of her last leave is lost.
TEST(PlayerIo, AJoinReadOnTheServerThreadTakesTheLeaveNotYetWritten) {
  struct Row {
    const char* what;
    bool workers;     // false: the server has none
    bool back_first;  // playerdata is back before she rejoins
  };
  const Row rows[] = {
      {"no workers, playerdata back", false, true},
      {"no workers, playerdata still away", false, false},
      {"the job table full, playerdata back", true, true},
      {"the job table full, playerdata still away", true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    World w;
    if (!r.workers) w.free_workers();
    Playerdata playerdata{w.dir + "/playerdata"};
    test_support::write_file(w.path_of("Ann"), file_of({{4, "minecraft:dirt", 3, ""}}));
    sv_state::Session& ann = w.login(0, "Ann");
    if (r.workers) w.settle();
    ASSERT_TRUE(ann.playing);
    const int32_t dirt = item_of(w, "dirt"), stone = item_of(w, "stone");
    ASSERT_EQ(ent_inv::inv_add(w.s, ann, stone, 6), 6);  // into hotbar slot 0
    sv_inventory::set_count(ann.inv, sv_inventory::hotbar_slot(4), 2);
    ASSERT_NO_FATAL_FAILURE(playerdata.away());
    testing::internal::CaptureStdout();
    ann.closing = 1;
    sv_net::net_reap(w.s);
    if (r.workers) w.settle();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(w.s.leaves.kept.size(), 1u);

    if (r.workers) {
      sv_player_io::io_hold(w.io(), true);
      while (sv_player_io::io_load(w.io(), -1, 0, w.dir + "/none.dat", w.s.registry)) {
      }
    }
    if (r.back_first) {
      ASSERT_NO_FATAL_FAILURE(playerdata.back());
    }
    testing::internal::CaptureStdout();
    sv_state::Session& again = w.login(1, "Ann", kRejoinMs);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(again.playing) << "joined at once";
    sv_window::window_answer_all(w.s);
    auto shown = [](int32_t window, int32_t item, int count) {
      return "windowId=0\nstateId=0\nslot=" + std::to_string(window) + "\nitem.present=true\nitem.itemId=" +
             std::to_string(item) + "\nitem.itemCount=" + std::to_string(count) + "\nitem.nbtData=hex:00\n";
    };
    EXPECT_EQ(all_sent_of(w, 1, "set_slot"), (std::vector<std::string>{shown(36, stone, 6), shown(40, dirt, 2)}));
    EXPECT_EQ(w.s.leaves.kept.size(), r.back_first ? 0u : 1u);

    if (!r.back_first) {
      ASSERT_NO_FATAL_FAILURE(playerdata.back());
    }
    testing::internal::CaptureStdout();
    again.closing = 1;
    sv_net::net_reap(w.s);
    testing::internal::GetCapturedStdout();
    std::vector<std::pair<int32_t, int32_t>> left(sv_state::kHotbar);
    left[0] = {stone, 6};
    left[4] = {dirt, 2};
    EXPECT_EQ(file_hotbar(w, "Ann"), left);
    EXPECT_TRUE(w.s.leaves.kept.empty());
    if (r.workers) w.settle();
  }
}

}  // namespace
