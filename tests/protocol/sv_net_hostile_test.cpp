// End-to-end: clients that try to stall, starve or lock out the others, each
// beside an honest player whose time updates (one a second) are timed, and
// the slot and name rules around sessions that are leaving.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/terrain_world.h"
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "protocol/sv_admit.h"
#include "protocol/sv_intake.h"
#include "protocol/sv_net.h"
#include "tests/protocol/wire_client.h"
#include "tests/support/bounded.h"
#include "tests/support/busy_gaps.h"
#include "tests/support/ports.h"
#include "tests/support/server_proc.h"

namespace {

using mc_version::SemId;
using test_support::ServerProc;
using wire_client::Client;
using wire_client::Last;
using wire_client::Packet;
using wire_client::Reader;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLoginDisconnect = 0x00, kLoginSuccess = 0x02;

std::unique_ptr<ServerProc> start_server(const std::string& properties = "") {
  auto proc = std::make_unique<ServerProc>();
  if (!properties.empty()) test_support::write_file(proc->dir() + "/server.properties", properties);
  EXPECT_TRUE(proc->start());
  EXPECT_TRUE(proc->wait_stdout("Done (")) << proc->out() << proc->err();
  return proc;
}

// The 1.20.1 wire id of a packet.
int32_t wire_id(SemId sem) {
  static const mc_version::Version v = [] {
    mc_version::Version out{};
    mc_versions::version_by_protocol(763, out);
    return out;
  }();
  return mc_version::version_pid(v, static_cast<int32_t>(sem));
}

std::string component(const std::string& text) { return "{\"text\":\"" + text + "\"}"; }

// Handshake and Login Start; true once Login Success has come.
bool join(Client& c, int port, const std::string& name) {
  if (!c.handshake(port, 2) || !c.login_start(name)) return false;
  for (;;) {
    std::optional<Packet> p = c.read();
    if (!p || p->id == kLoginDisconnect) return false;
    if (p->id == kLoginSuccess) return true;
  }
}

// A player who reads everything on a thread of its own, answers
// keep-alives, notes when each time update arrives (the gaps between them
// less the time a busy machine kept the server's tick thread and his reader
// waiting for a CPU: test_support::Gaps) and keeps, in order, the numbers
// of his own chat lines that come back ("<name> <name> <n>"); he chats from
// the test's thread.
class Player {
 public:
  Player(const ServerProc& server, const std::string& name) : name_(name), gaps_(server.pid()) {
    ok_ = c_.connect(server.port()) && join(c_, server.port(), name);
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  ~Player() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }
  // Forgets the updates seen so far: gaps are measured from now on.
  void mark() { gaps_.mark(); }
  // The longest time between two updates since the mark, the time since the
  // last one included; and how many came.
  double longest_gap_ms() { return gaps_.longest_ms(); }
  int updates() { return gaps_.updates(); }
  // Sends his lines `from` to `to` in one write.
  void say(int from, int to) {
    std::string frames;
    for (int n = from; n <= to; ++n) {
      std::string inner;
      wire_client::put_varint(inner, 0);  // below the threshold
      wire_client::put_varint(inner, wire_id(SemId::play_toServer_chat_message));
      inner += wire_client::chat_body(name_ + " " + std::to_string(n));
      wire_client::put_varint(frames, static_cast<int32_t>(inner.size()));
      frames += inner;
    }
    std::lock_guard<std::mutex> lock(send_mu_);
    c_.send_bytes(frames);
  }
  std::vector<int> echoed() {
    std::lock_guard<std::mutex> lock(mu_);
    return echoed_;
  }
  // Waits until n of his lines have come back, or the connection is
  // closed, or the wait reaches its bound (test_support::comes_within).
  void wait_echoed(size_t n) {
    test_support::comes_within([&] { return closed_ || echoed().size() >= n; });
  }
  // The kick's text; empty when none came.
  std::string kick() {
    std::lock_guard<std::mutex> lock(mu_);
    return kick_;
  }
  bool closed() const { return closed_; }

 private:
  void run() {
    const std::string own = component("<" + name_ + "> " + name_ + " ");
    const std::string prefix = own.substr(0, own.size() - 2);  // up to the number
    gaps_.reader(test_support::this_thread_id());
    while (!stop_) {
      std::optional<Packet> p = c_.read(100ms);
      if (!p) {
        if (c_.last == Last::closed) {
          closed_ = true;
          return;
        }
        continue;
      }
      std::lock_guard<std::mutex> lock(mu_);
      if (p->id == wire_id(SemId::play_toClient_update_time)) {
        gaps_.note();
      } else if (p->id == wire_id(SemId::play_toClient_system_chat)) {
        const std::string text = Reader{p->body}.string();
        if (text.compare(0, prefix.size(), prefix) == 0) echoed_.push_back(std::atoi(text.c_str() + prefix.size()));
      } else if (p->id == wire_id(SemId::play_toClient_kick_disconnect)) {
        kick_ = Reader{p->body}.string();
      } else if (p->id == wire_id(SemId::play_toClient_keep_alive)) {
        std::lock_guard<std::mutex> send_lock(send_mu_);
        c_.send(wire_id(SemId::play_toServer_keep_alive), p->body);
      }
    }
  }

  std::string name_;
  Client c_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::mutex mu_, send_mu_;
  test_support::Gaps gaps_;
  std::vector<int> echoed_;
  std::string kick_;
  std::thread thread_;
};

// ---- closing never blocks the tick ----

// A player who stops reading lets the server queue his join and the
// columns of a terrain world (more than the socket holds), then
// half-closes: the server must close him without waiting for the queue to
// go out, and the honest player's time keeps coming once a second.
TEST(Hostile, AHalfClosingSlowReaderFreezesNobody) {
  const std::string world = test_support::make_temp_dir();
  const terrain_world::Spawn spawn{192, terrain_world::kTopY, 192};
  ASSERT_TRUE(terrain_world::write_world(world, 1, 24, &spawn, 8));
  auto proc = std::make_unique<ServerProc>();
  ASSERT_TRUE(proc->start({"--world", world}));
  ASSERT_TRUE(proc->wait_stdout("Done (")) << proc->out() << proc->err();
  Player honest(*proc, "Honest");
  ASSERT_TRUE(honest.ok());
  Client slow;
  ASSERT_TRUE(slow.connect(proc->port(), 2048));
  ASSERT_TRUE(join(slow, proc->port(), "Slow"));
  std::this_thread::sleep_for(1200ms);  // his join and columns pile up unread
  honest.mark();
  ::shutdown(slow.fd(), SHUT_WR);
  std::this_thread::sleep_for(3500ms);
  EXPECT_LT(honest.longest_gap_ms(), 2000.0);
  EXPECT_GE(honest.updates(), 2);
  EXPECT_FALSE(honest.closed());
  proc.reset();
  test_support::remove_tree(world);
}

// ---- decompression and NBT work bounded per session ----

std::string zeros(size_t n) { return std::string(n, '\0'); }

// A creative-slot body: hotbar slot 36, item 1 x 1 whose NBT is a compound
// holding a list of `n` empty compounds (n + 13 bytes of NBT).
std::string creative_with_list(uint32_t n) {
  std::string b = {'\x00', '\x24', '\x01', '\x01', '\x01'};
  b += std::string("\x0a\x00\x00\x09\x00\x01" "a\x0a", 8);
  for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<char>((n >> shift) & 0xff));
  b += zeros(n);
  b.push_back('\0');
  return b;
}

// A client that sends compressed frames at a pace (0: as fast as the socket
// takes them) without ever blocking, reads what comes back and notes a kick.
struct Sender {
  const char* what;
  int32_t id;
  std::string first;  // body sent once at the start; empty: none
  std::string body;   // body sent at the pace
  int per_second;     // 0: as fast as the socket takes them
  bool kicked;        // expected: disconnected with the over-budget text
};

struct SenderRun {
  Client c;
  std::string first, frame;  // sent once at the start (empty: none), then at the pace
  std::string kick;
  std::atomic<bool> closed{false};
};

// Makes the sender's frames: its first body's and the one sent at the pace
// (`made` when not empty). Made before the senders start: compressing 8 MiB
// takes seconds under a sanitizer on a busy machine.
void make_frames(const Sender& s, SenderRun& r, const std::string& made = "") {
  const auto framed = [&](const std::string& body) {
    std::string inner;
    wire_client::put_varint(inner, s.id);
    return Client::compressed_frame(inner + body);
  };
  r.first = s.first.empty() ? "" : framed(s.first);
  r.frame = made.empty() ? framed(s.body) : made;
}

void run_sender(const Sender& s, SenderRun& r, const std::atomic<bool>& stop) {
  std::string out = r.first;
  auto next = Clock::now();
  while (!stop && !r.closed) {
    const bool due = s.per_second == 0 ? out.size() < 65536 : Clock::now() >= next;
    if (due) {
      out += r.frame;
      next += std::chrono::milliseconds(s.per_second == 0 ? 0 : 1000 / s.per_second);
    }
    bool busy = false;
    if (!out.empty()) {
      ssize_t n = ::send(r.c.fd(), out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) out.erase(0, static_cast<size_t>(n));
      busy = n > 0;
    }
    for (pollfd p{r.c.fd(), POLLIN, 0}; ::poll(&p, 1, 0) > 0 && !r.closed; busy = true) {
      std::optional<Packet> packet = r.c.read(50ms);
      r.closed = !packet && r.c.last == Last::closed;
      if (packet && packet->id == wire_id(SemId::play_toClient_kick_disconnect)) {
        r.kick = Reader{packet->body}.string();
      }
    }
    if (!busy) std::this_thread::sleep_for(1ms);
  }
}

// How long the senders send at least; and at most, while a sender the
// server is to end (kick, or close without a text) is still there: a
// session is kicked once it has been held back for a number of ticks the
// server ran, which a busy machine runs later. Under the 30 s after which
// the server closes a client that answers no keep-alive, as senders do not.
constexpr auto kSendAtLeast = 6500ms;
constexpr auto kSendAtMost = 25s;

// Runs each sender on a thread of its own (its frames made) for
// kSendAtLeast, then until the server has ended every one `ends` marks, up
// to kSendAtMost.
void run_senders(const std::vector<Sender>& senders, std::vector<std::unique_ptr<SenderRun>>& runs,
                 const std::vector<bool>& ends) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < senders.size(); ++i) {
    threads.emplace_back([&, i] { run_sender(senders[i], *runs[i], stop); });
  }
  const auto all_ended = [&] {
    for (size_t i = 0; i < runs.size(); ++i) {
      if (ends[i] && !runs[i]->closed) return false;
    }
    return true;
  };
  const auto start = Clock::now();
  while (Clock::now() < start + kSendAtLeast || (!all_ended() && Clock::now() < start + kSendAtMost)) {
    std::this_thread::sleep_for(10ms);
  }
  stop = true;
  for (std::thread& t : threads) t.join();
}

// Hostile and heavy senders at once, beside the honest player: those whose
// packets cost more than a session may spend are held back, then
// disconnected with a text; real-sized items and one large packet now and
// then are taken; nobody freezes the tick.
TEST(Hostile, InflateAndNbtWorkIsBoundedPerSession) {
  const int32_t creative = wire_id(SemId::play_toServer_set_creative_slot);
  const int32_t position = wire_id(SemId::play_toServer_position);
  const std::vector<Sender> senders = {
      {"unknown id inflating to 8 MiB, full speed", 0x70, "", zeros(8388600), 0, true},
      {"creative slot with 8 M empty compounds, 20 a second", creative, "", creative_with_list(8388000), 20, true},
      {"movement with 2 MiB of trailing zeros, full speed", position, "", std::string(33, '\0') + zeros(2097152), 0,
       true},
      {"one item of 1 M compounds, then real items 20 a second", creative, creative_with_list(1 << 20),
       creative_with_list(100), 20, false},
      {"real items, 20 a second", creative, "", creative_with_list(300), 20, false},
  };
  auto proc = start_server("gamemode=creative\n");
  Player honest(*proc, "Honest");
  ASSERT_TRUE(honest.ok());
  std::vector<std::unique_ptr<SenderRun>> runs;
  std::vector<bool> ends;
  for (size_t i = 0; i < senders.size(); ++i) {
    runs.push_back(std::make_unique<SenderRun>());
    ASSERT_TRUE(runs.back()->c.connect(proc->port()));
    ASSERT_TRUE(join(runs.back()->c, proc->port(), std::string("S").append(std::to_string(i))));
    make_frames(senders[i], *runs.back());
    ends.push_back(senders[i].kicked);
  }
  honest.mark();
  run_senders(senders, runs, ends);
  EXPECT_LT(honest.longest_gap_ms(), 2000.0);
  EXPECT_GE(honest.updates(), 5);
  for (size_t i = 0; i < senders.size(); ++i) {
    SCOPED_TRACE(senders[i].what);
    if (senders[i].kicked) {
      EXPECT_EQ(runs[i]->kick, component(std::string(sv_net::kOverBudget)));
    } else {
      EXPECT_EQ(runs[i]->kick, "");
      EXPECT_FALSE(runs[i]->closed);
    }
  }
}

// A frame of the packet `id` + `body` whose zlib stream puts 1.9 MB of
// empty blocks before the packet: under 2 MiB of frame, inflating next to
// nothing, decoded in some 50 ms.
std::string behind_empty_blocks(int32_t id, const std::string& body) {
  return wire_client::frame_behind_empty_blocks(170000, id, body);
}

// Compressed frames that are mostly empty deflate blocks, sent as fast as
// the server reads them: a stream no encoder makes for its data length is
// refused before anything is inflated (the sender is closed), and a peek at
// the id of one whose data length does fit it inflates a bounded part of
// it, so the sender is only held back by his budget until he is
// disconnected. The honest player's time keeps coming.
TEST(Hostile, EmptyDeflateBlocksCostNoTick) {
  const int32_t position = wire_id(SemId::play_toServer_position);
  const struct {
    const char* what;
    std::string frame;
    bool kicked;  // else closed without a text
  } cases[] = {
      {"unknown id, 11 bytes", behind_empty_blocks(0x70, zeros(10)), false},
      {"movement, 34 bytes", behind_empty_blocks(position, zeros(33)), false},
      {"unknown id, 8 MiB", behind_empty_blocks(0x70, zeros(8388600)), true},
  };
  auto proc = start_server();
  Player honest(*proc, "Honest");
  ASSERT_TRUE(honest.ok());
  std::vector<std::unique_ptr<SenderRun>> runs;
  std::vector<Sender> senders;
  for (const auto& c : cases) {
    for (int i = 0; i < 2; ++i) {
      senders.push_back(Sender{c.what, 0, "", "", 0, c.kicked});
      runs.push_back(std::make_unique<SenderRun>());
      ASSERT_TRUE(runs.back()->c.connect(proc->port()));
      ASSERT_TRUE(join(runs.back()->c, proc->port(), std::string("E").append(std::to_string(runs.size()))));
      make_frames(senders.back(), *runs.back(), c.frame);
    }
  }
  honest.mark();
  run_senders(senders, runs, std::vector<bool>(senders.size(), true));  // every one is ended
  EXPECT_LT(honest.longest_gap_ms(), 2000.0);
  EXPECT_GE(honest.updates(), 5);
  for (size_t i = 0; i < senders.size(); ++i) {
    SCOPED_TRACE(senders[i].what);
    EXPECT_EQ(runs[i]->kick, senders[i].kicked ? component(std::string(sv_net::kOverBudget)) : "");
    EXPECT_TRUE(runs[i]->closed || senders[i].kicked);
  }
}

// ---- a stall of the whole server ----

// The server process is stopped (SIGSTOP, as a paused host or swapping
// does) for longer than a session may stay behind. One player had just
// sent 20 lines at once: 2 answered, 8 waiting in his queue, 10 unread
// in the socket when the stall begins. The other sends 20 lines during
// the stall, which arrive at once when it ends. Both go on chatting, a
// line a second. Nobody is kicked, and every line comes back, in order:
// the stall counts no tick, and what finds the queue full waits unread.
TEST(Hostile, AStallOfTheServerKicksNoChatterAndLosesNoLine) {
  auto proc = start_server();
  Player before(*proc, "Before");
  Player during(*proc, "During");
  ASSERT_TRUE(before.ok());
  ASSERT_TRUE(during.ok());
  before.say(1, 20);
  before.wait_echoed(2);  // the server has read what it can
  ASSERT_GE(before.echoed().size(), 2u) << before.kick();
  proc->signal(SIGSTOP);
  const auto resume = Clock::now() + std::chrono::milliseconds(sv_intake::kHeldKickMs + 500);
  for (int n = 1; n <= 20; ++n) {
    during.say(n, n);
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_until(resume);
  proc->signal(SIGCONT);
  for (int n = 21; n <= 23; ++n) {
    std::this_thread::sleep_for(1s);
    before.say(n, n);
    during.say(n, n);
  }
  std::vector<int> all(23);
  for (int n = 1; n <= 23; ++n) all[static_cast<size_t>(n - 1)] = n;
  for (Player* c : {&before, &during}) {
    c->wait_echoed(all.size());
    EXPECT_EQ(c->echoed(), all);
    EXPECT_EQ(c->kick(), "");
    EXPECT_FALSE(c->closed());
  }
}

// ---- leaving sessions hold neither a name nor a slot ----

// Reads until the join game packet ("login" of the play state) arrives;
// false when the connection ends or the read reaches its bound.
bool in_game(Client& c) {
  for (;;) {
    std::optional<Packet> p = c.read();
    if (!p) return false;
    if (p->id == wire_id(SemId::play_toClient_login)) return true;
  }
}

// The kicked player comes back at once under the same name, ten times:
// the kick's session is still closing, but it no longer holds the name;
// his login is taken at once, and he is in the game once what his last
// connection cost (its join and leave) is paid, within a second or two.
TEST(Hostile, AKickedPlayerRejoinsAtOnce) {
  auto proc = start_server();
  auto steve = std::make_unique<Client>();
  ASSERT_TRUE(steve->connect(proc->port()));
  ASSERT_TRUE(join(*steve, proc->port(), "Steve"));
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(in_game(*steve)) << round;
    proc->send_line("kick Steve");
    for (bool kicked = false; !kicked;) {
      std::optional<Packet> p = steve->read();
      ASSERT_TRUE(p) << round;
      kicked = p->id == wire_id(SemId::play_toClient_kick_disconnect);
    }
    steve = std::make_unique<Client>();
    ASSERT_TRUE(steve->connect(proc->port()));
    ASSERT_TRUE(join(*steve, proc->port(), "Steve")) << round;
  }
}

// Connects c from `source` at a port of its own outside the system's
// ephemeral range (test_support::free_port), another when that one cannot
// connect: connections made in turn each leave their client port waiting
// out the close for a minute, and 2,000 of them need more ports than a small
// or busy ephemeral range holds.
bool connect_from_a_free_port(Client& c, int port, uint32_t source) {
  for (int i = 0; i < test_support::kListenTries; ++i) {
    if (c.connect(port, 0, source, static_cast<uint16_t>(test_support::free_port()))) return true;
    c.close();
  }
  return false;
}

// One connection at a time: a connection that closes at once, a status
// ping and a login (under a new name each time), 2,000 in turn, from 250
// addresses in turn (as many clients as that, none opening more than its
// address may). Each one finds a slot, though the server notices the last
// one's leaving only later.
TEST(Hostile, SequentialConnectionsAlwaysFindASlot) {
  constexpr uint32_t kClients = 0x7F040001;  // 127.4.0.1 to .250
  auto proc = start_server();
  int failures = 0;
  for (int i = 0; i < 2000; ++i) {
    Client c;
    if (!connect_from_a_free_port(c, proc->port(), kClients + static_cast<uint32_t>(i % 250))) {
      ++failures;
      continue;
    }
    switch (i % 3) {
      case 0:
        break;
      case 1: {
        c.handshake(proc->port(), 1);
        c.send(0x00, "");
        std::string ping;
        wire_client::put_i64(ping, i);
        c.send(0x01, ping);
        std::optional<Packet> status = c.read();
        std::optional<Packet> pong = c.read();
        if (!status || !pong || pong->body != ping) ++failures;
        break;
      }
      default:
        if (!join(c, proc->port(), std::string("C").append(std::to_string(i)))) ++failures;
        break;
    }
  }
  EXPECT_EQ(failures, 0);
}

// ---- friends behind one router ----

// Sixteen friends behind one router connect at the same moment (all
// sixteen connections are made before any of them sends a byte, so the
// server accepts them before it reads any) and log in at a client's pace:
// every one of them gets in; none is pushed out by the others, as the
// limit on one address's connections not yet in the game only counts
// those that have stalled.
TEST(Hostile, FriendsConnectingTogetherFromOneAddressAllGetIn) {
  constexpr uint32_t kRouter = 0x7F050001;  // 127.5.0.1
  constexpr int kFriends = 16;
  auto proc = start_server("max-players=20\n");
  const int port = proc->port();
  std::vector<std::unique_ptr<Client>> friends;
  for (int i = 0; i < kFriends; ++i) {
    friends.push_back(std::make_unique<Client>());
    ASSERT_TRUE(friends.back()->connect(port, 0, kRouter)) << i;
  }
  for (int i = 0; i < kFriends; ++i) {
    Client& c = *friends[static_cast<size_t>(i)];
    ASSERT_TRUE(c.handshake(port, 2) && c.login_start("Friend" + std::to_string(i))) << i;
  }
  int in = 0;
  for (int i = 0; i < kFriends; ++i) {
    Client& c = *friends[static_cast<size_t>(i)];
    for (;;) {
      std::optional<Packet> p = c.read();
      if (!p) {
        ADD_FAILURE() << "Friend" << i << " was closed before Login Success";
        break;
      }
      if (p->id == kLoginDisconnect) {
        ADD_FAILURE() << "Friend" << i << " was refused: " << Reader{p->body}.string();
        break;
      }
      if (p->id == kLoginSuccess) {
        ++in;
        break;
      }
    }
  }
  EXPECT_EQ(in, kFriends);
}

// ---- one address cannot hold the slots of the others ----

constexpr uint32_t kFlooder = 0x7F000002;  // 127.0.0.2; everybody else comes from 127.0.0.1
// Connections of the flood the server drops while a slow client stays
// silent: more than the connections one address may open at once, or the
// backlog queued ahead of the client, so a server that gave the flood every
// place in turn has given away the client's too, however fast or slow the
// machine.
constexpr int kTurnover = 100;

// What each connection of a flood writes once connected: nothing, a
// handshake that asks for login, or a handshake and a status request (its
// answer read and thrown away).
enum class Opening { none, bare, status };

// Connections from `addresses` addresses from `first` on, in turn, one a
// millisecond at most (a quick machine's server takes several times more;
// the tests beside this one share the machine) or as many as the server
// takes, each writing its opening and kept until the server closes it,
// `open` at once at most; counts those it closed.
class IdleFlood {
 public:
  IdleFlood(int port, size_t open, uint32_t first = kFlooder, uint32_t addresses = 1,
            Opening opening = Opening::none)
      : thread_([this, port, open, first, addresses, opening] { run(port, open, first, addresses, opening); }) {}
  ~IdleFlood() {
    stop_ = true;
    thread_.join();
  }
  IdleFlood(const IdleFlood&) = delete;
  IdleFlood& operator=(const IdleFlood&) = delete;
  int dropped() const { return dropped_; }
  // Waits 500 ms, then until the server has dropped `turnover` connections
  // of the flood since it had dropped `from` (false when the wait reaches
  // its bound first: test_support::comes_within).
  bool sit_through(int from, int turnover = kTurnover) const {
    std::this_thread::sleep_for(500ms);
    return test_support::comes_within([&] { return dropped_ >= from + turnover; });
  }

 private:
  void run(int port, size_t most, uint32_t first, uint32_t addresses, Opening opening) {
    std::string hello;
    if (opening == Opening::bare) hello = wire_client::handshake_frame(port, 2);
    if (opening == Opening::status) hello = wire_client::handshake_frame(port, 1) + std::string("\x01\x00", 2);
    std::vector<std::unique_ptr<Client>> open;
    std::vector<pollfd> fds;
    uint32_t made = 0;
    for (auto next = Clock::now(); !stop_;) {
      if (open.size() < most && Clock::now() >= next) {
        next = Clock::now() + 1ms;
        auto c = std::make_unique<Client>();
        if (c->connect(port, 0, first + made++ % addresses) && (hello.empty() || c->send_bytes(hello)))
          open.push_back(std::move(c));
      }
      fds.clear();
      for (const std::unique_ptr<Client>& c : open) fds.push_back(pollfd{c->fd(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 1) <= 0) continue;
      size_t kept = 0;
      for (size_t i = 0; i < open.size(); ++i) {
        if (fds[i].revents == 0 || still_open(*open[i])) {
          open[kept++] = std::move(open[i]);
        } else {
          ++dropped_;
        }
      }
      open.resize(kept);
    }
  }
  // Reads what the server sent the connection (a status answer), true
  // while it has not closed it.
  static bool still_open(Client& c) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> dropped_{0};
  std::thread thread_;
};

// What the slow clients got: answers, and rounds in which the flood did not
// turn the table over while the client was silent (the round proves nothing).
struct Tally {
  std::atomic<int> statuses{0}, logins{0}, unflooded{0};
};

// A client on a slow link, from `source` (0: 127.0.0.1): its first bytes
// come once it has sat through the flood. A server-list ping (status, then
// ping and pong), or a login under the name up to Login Success.
void slow_status(int port, const IdleFlood& flood, Tally& tally, uint32_t source = 0) {
  Client c;
  if (!c.connect(port, 0, source)) return;
  if (!flood.sit_through(flood.dropped())) ++tally.unflooded;
  c.handshake(port, 1);
  c.send(0x00, "");
  std::optional<Packet> status = c.read();
  std::string ping;
  wire_client::put_i64(ping, 763);
  c.send(0x01, ping);
  std::optional<Packet> pong = c.read();
  if (status && status->id == 0x00 && pong && pong->id == 0x01 && pong->body == ping) ++tally.statuses;
}
void slow_login(int port, const std::string& name, const IdleFlood& flood, Tally& tally, uint32_t source = 0,
                int turnover = kTurnover) {
  Client c;
  if (!c.connect(port, 0, source)) return;
  if (!flood.sit_through(flood.dropped(), turnover)) ++tally.unflooded;
  if (join(c, port, name)) ++tally.logins;
}

// One address opens idle connections, up to 1,000 a second, keeping more
// open than it may open at once: past its burst they are held back and
// closed, and those let in, once stalled, take its own places, so clients
// of another address, silent for 500 ms and while the server ends a
// hundred of the flood's connections, all get their status and their
// login (four at a time), and the player in the game keeps his time
// updates. Before, the flood took every slot in turn and none of them
// were answered.
TEST(Hostile, AnIdleFloodFromOneAddressLeavesTheOthersServed) {
  auto proc = start_server();
  const int port = proc->port();
  Player honest(*proc, "Honest");
  ASSERT_TRUE(honest.ok());
  Tally tally;
  {
    IdleFlood flood(port, sv_admit::kBurst + 36);
    honest.mark();
    std::vector<std::thread> clients;
    for (int t = 0; t < 2; ++t) {
      clients.emplace_back([&] {
        for (int round = 0; round < 5; ++round) slow_status(port, flood, tally);
      });
      clients.emplace_back([&, t] {
        for (int round = 0; round < 5; ++round) {
          slow_login(port, "Slow" + std::to_string(t) + "_" + std::to_string(round), flood, tally);
        }
      });
    }
    for (std::thread& c : clients) c.join();
  }
  EXPECT_EQ(tally.unflooded, 0);
  EXPECT_EQ(tally.statuses, 10);
  EXPECT_EQ(tally.logins, 10);
  EXPECT_LT(honest.longest_gap_ms(), 2000.0);
  EXPECT_GE(honest.updates(), 2);
  EXPECT_FALSE(honest.closed());
}

// Idle connections from 40 addresses, more than there are waiting places,
// up to 1,000 a second: each address is busier than any newcomer's, so
// newcomers from addresses of their own, silent for 500 ms and while the
// server ends a hundred of the flood's connections, keep their places and
// all get their status and their login. Before, each address held one
// slot at most, the oldest of all gave way to every new one, and the flood
// turned the whole table over every 32 connections.
TEST(Hostile, AnIdleFloodFromManyAddressesLeavesNewcomersTheirPlaces) {
  constexpr uint32_t kFlooders = 0x7F000A00;  // 127.0.10.0 to .39
  constexpr uint32_t kAddresses = 40;
  constexpr uint32_t kNewcomers = 0x7F000B00;  // 127.0.11.x, one each
  auto proc = start_server();
  const int port = proc->port();
  Tally tally;
  {
    IdleFlood flood(port, sv_admit::kWaiting + 64, kFlooders, kAddresses);
    ASSERT_TRUE(flood.sit_through(0)) << "the flood did not get going";
    std::vector<std::thread> clients;
    for (uint32_t t = 0; t < 2; ++t) {
      clients.emplace_back([&, t] {
        for (uint32_t round = 0; round < 3; ++round) slow_status(port, flood, tally, kNewcomers + 10 * t + round);
      });
      clients.emplace_back([&, t] {
        for (uint32_t round = 0; round < 3; ++round) {
          slow_login(port, "Slow" + std::to_string(t) + "_" + std::to_string(round), flood, tally,
                     kNewcomers + 100 + 10 * t + round);
        }
      });
    }
    for (std::thread& c : clients) c.join();
  }
  EXPECT_EQ(tally.unflooded, 0);
  EXPECT_EQ(tally.statuses, 6);
  EXPECT_EQ(tally.logins, 6);
}

// Connections from 128 addresses, each writing a handshake and a status
// request (its answer never read) or a bare handshake asking for login,
// more than there are waiting places: newcomers from addresses of their
// own who did not ping, silent while the server ends twice as many of the
// flood's connections as there are places, keep their places and log in.
// The flood's addresses, each cut several times a second, count their cuts
// beyond the first two, so its connections give way to each other. Before,
// a status answered ranked above a newcomer's silence and a cut never
// counted: the first connection of the flood after him took his place.
TEST(Hostile, StatusAsksAndBareHandshakesFromManyAddressesLeaveNewcomersTheirPlaces) {
  constexpr uint32_t kFlooders = 0x7F000E00;   // 127.0.14.0 on
  constexpr uint32_t kNewcomers = 0x7F000F00;  // 127.0.15.x, one each
  constexpr uint32_t kAddresses = 128;
  for (Opening opening : {Opening::status, Opening::bare}) {
    SCOPED_TRACE(opening == Opening::status ? "status asks" : "bare handshakes");
    auto proc = start_server();
    const int port = proc->port();
    Tally tally;
    {
      IdleFlood flood(port, sv_admit::kWaiting + 64, kFlooders, kAddresses, opening);
      ASSERT_TRUE(flood.sit_through(0)) << "the flood did not get going";
      std::vector<std::thread> clients;
      for (uint32_t t = 0; t < 2; ++t) {
        clients.emplace_back([&, t] {
          for (uint32_t round = 0; round < 2; ++round) {
            slow_login(port, "Slow" + std::to_string(t) + "_" + std::to_string(round), flood, tally,
                       kNewcomers + 10 * t + round, 2 * sv_admit::kWaiting);
          }
        });
      }
      for (std::thread& c : clients) c.join();
    }
    EXPECT_EQ(tally.unflooded, 0);
    EXPECT_EQ(tally.logins, 4);
  }
}

// An address whose two silent connections a flood from never-used
// addresses has cut (a slow link, a login tried twice) then logs in at a
// client's pace, again and again through the flood, whether the flood's
// connections ask for the status or send a bare handshake: every login gets
// in at its first try. Two cuts at once are nobody's fault: its logins rank
// with the flood's connections, the first accepted giving way first.
// Before, a second cut within a minute made the address count more than
// any never-used one, and each of its logins was the next to give way or
// was refused, each refusal one more cut.
TEST(Hostile, AnAddressCutTwiceBesideAFloodFromNeverUsedAddressesLogsInAtItsFirstTry) {
  constexpr uint32_t kFresh = 0x7F100000;     // 127.16.0.0 on, one connection each
  constexpr uint32_t kCutTwice = 0x7F001101;  // 127.0.17.1
  constexpr int kLogins = 5;
  for (Opening opening : {Opening::status, Opening::bare}) {
    SCOPED_TRACE(opening == Opening::status ? "status asks" : "bare handshakes");
    auto proc = start_server();
    const int port = proc->port();
    IdleFlood flood(port, sv_admit::kWaiting + 64, kFresh, 1u << 16, opening);
    ASSERT_TRUE(flood.sit_through(0)) << "the flood did not get going";
    Client silent[2];
    for (Client& c : silent) ASSERT_TRUE(c.connect(port, 0, kCutTwice));
    for (Client& c : silent) ASSERT_TRUE(c.closes()) << "a silent connection was never cut";
    int in = 0;
    for (int i = 0; i < kLogins; ++i) {
      Client c;
      if (c.connect(port, 0, kCutTwice) && join(c, port, "Cut" + std::to_string(i))) ++in;
    }
    EXPECT_EQ(in, kLogins);
  }
}

// Connections from fresh addresses, each writing a handshake that asks for
// login and then nothing, more than there are slots, before and after a
// newcomer who is slow to send his first bytes: none of them holds a slot,
// and the newcomer, whose connection looks as fresh as theirs and has sent
// less, logs in. Before, the bare handshakes ranked as under way, and the
// first flood connection after him took his slot.
TEST(Hostile, BareHandshakesFromFreshAddressesLeaveASlowNewcomerHisPlace) {
  constexpr uint32_t kFresh = 0x7F000C01;      // 127.0.12.1 on, one each
  constexpr uint32_t kNewcomer = 0x7F000D01;   // 127.0.13.1
  constexpr int kBefore = 100, kAfter = 40;
  auto proc = start_server();
  const int port = proc->port();
  std::vector<std::unique_ptr<Client>> flood;
  const auto bare = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto c = std::make_unique<Client>();
      const uint32_t from = kFresh + static_cast<uint32_t>(flood.size());
      if (c->connect(port, 0, from) && c->handshake(port, 2)) flood.push_back(std::move(c));
    }
  };
  bare(kBefore);
  std::this_thread::sleep_for(200ms);  // read by now on any machine the suite runs on, or later: no matter
  Client newcomer;
  ASSERT_TRUE(newcomer.connect(port, 0, kNewcomer));
  std::this_thread::sleep_for(100ms);
  bare(kAfter);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(join(newcomer, port, "Slow")) << "the newcomer lost his place to a bare handshake";
  EXPECT_EQ(flood.size(), static_cast<size_t>(kBefore + kAfter));
}

}  // namespace
