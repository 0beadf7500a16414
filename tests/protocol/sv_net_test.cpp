// End-to-end: the real binary on loopback against a scripted raw-TCP client.
// Server-list status, handshake refusals, connection slots, the login kicks
// a fresh server can give, compression at login and shutdown goodbyes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/sv_admit.h"
#include "tests/protocol/wire_client.h"
#include "tests/support/bounded.h"
#include "tests/support/server_proc.h"

namespace {

using test_support::ServerProc;
using wire_client::Client;
using wire_client::Last;
using wire_client::Packet;
using wire_client::Reader;
using namespace std::chrono_literals;

constexpr char kDefaultStatus[] =
    "{\"version\":{\"name\":\"1.20.1\",\"protocol\":763},\"players\":{\"max\":20,\"online\":0,"
    "\"sample\":[]},\"description\":{\"text\":\"A Kolm Minecraft Server\"},\"enforcesSecureChat\":false}";

// Starts the binary with these server.properties lines and files written
// into its folder first.
std::unique_ptr<ServerProc> start_server(const std::string& properties = "",
                                         const std::vector<std::pair<std::string, std::string>>& files = {}) {
  auto proc = std::make_unique<ServerProc>();
  if (!properties.empty()) test_support::write_file(proc->dir() + "/server.properties", properties);
  for (const auto& [name, content] : files) test_support::write_file(proc->dir() + "/" + name, content);
  EXPECT_TRUE(proc->start());
  EXPECT_TRUE(proc->wait_stdout("Done (")) << proc->out() << proc->err();
  return proc;
}

std::string status_text(const Packet& p) {
  Reader r{p.body};
  std::string s = r.string();
  EXPECT_TRUE(r.at_end());
  return s;
}

// The login disconnect's text component, or "" when the next packet is not one.
std::string kick_text(Client& c) {
  std::optional<Packet> p = c.read();
  if (!p || p->id != 0x00) return "<no login disconnect>";
  Reader r{p->body};
  return r.string();
}

std::string component(const std::string& text) { return "{\"text\":\"" + text + "\"}"; }

std::string status_of(int port, int32_t protocol) {
  Client c;
  EXPECT_TRUE(c.connect(port));
  c.handshake(port, 1, protocol);
  c.send(0x00, "");
  std::optional<Packet> p = c.read();
  if (!p || p->id != 0x00) return "<no status>";
  return status_text(*p);
}

class DefaultServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { proc_ = start_server().release(); }
  static void TearDownTestSuite() {
    delete proc_;
    proc_ = nullptr;
  }
  static int port() { return proc_->port(); }
  static ServerProc* proc_;
};
ServerProc* DefaultServer::proc_ = nullptr;

// A status connection is answered once: the ping that follows gets its
// pong and closes it; a second status request closes it unanswered, and
// the ping behind that goes unanswered too.
TEST_F(DefaultServer, StatusOnceThenPongThenClosed) {
  struct Case {
    const char* what;
    int requests;
    bool pong;
  };
  for (const Case& k : {Case{"request, ping", 1, true}, Case{"request, request, ping", 2, false}}) {
    Client c;
    ASSERT_TRUE(c.connect(port())) << k.what;
    c.handshake(port(), 1);
    for (int i = 0; i < k.requests; ++i) c.send(0x00, "");
    std::string ping;
    wire_client::put_i64(ping, -1234567890123LL);
    c.send(0x01, ping);
    std::optional<Packet> p = c.read();
    ASSERT_TRUE(p) << k.what;
    EXPECT_EQ(p->id, 0x00) << k.what;
    EXPECT_EQ(status_text(*p), kDefaultStatus) << k.what;
    if (k.pong) {
      std::optional<Packet> pong = c.read();
      ASSERT_TRUE(pong) << k.what;
      EXPECT_EQ(pong->id, 0x01) << k.what;
      EXPECT_EQ(pong->body, ping) << k.what;
    }
    int skipped = 0;
    EXPECT_TRUE(c.closes(&skipped)) << k.what;
    EXPECT_EQ(skipped, 0) << k.what;
  }
}

TEST_F(DefaultServer, StatusIgnoresTheAnnouncedProtocol) {
  for (int32_t protocol : {762, 47, 775, -1}) {
    EXPECT_EQ(status_of(port(), protocol), kDefaultStatus) << protocol;
  }
}

// Handshakes and first packets that end the connection without a byte.
TEST_F(DefaultServer, BadOpeningsCloseSilently) {
  struct Case {
    const char* what;
    int32_t id;
    std::string body;
  };
  auto body = [](int32_t protocol, int32_t next, bool with_next) {
    std::string b;
    wire_client::put_varint(b, protocol);
    wire_client::put_string(b, "localhost");
    wire_client::put_u16(b, 25565);
    if (with_next) wire_client::put_varint(b, next);
    return b;
  };
  std::vector<Case> cases = {
      {"nextState 0", 0x00, body(763, 0, true)},
      {"nextState 3", 0x00, body(763, 3, true)},
      {"nextState -1", 0x00, body(763, -1, true)},
      {"nextState missing", 0x00, body(763, 0, false)},
      {"trailing byte", 0x00, body(763, 1, true) + "x"},
      {"packet 0xFE", 0xFE, body(763, 1, true)},
      {"packet 0x01", 0x01, body(763, 1, true)},
  };
  for (const Case& k : cases) {
    Client c;
    ASSERT_TRUE(c.connect(port()));
    c.send(k.id, k.body);
    c.send(0x00, "");  // a status request that must stay unanswered
    int skipped = 0;
    EXPECT_TRUE(c.closes(&skipped)) << k.what;
    EXPECT_EQ(skipped, 0) << k.what;
  }
}

TEST_F(DefaultServer, StatusStateRefusesOtherPackets) {
  Client c;
  ASSERT_TRUE(c.connect(port()));
  c.handshake(port(), 1);
  c.send(0x05, "");
  int skipped = 0;
  EXPECT_TRUE(c.closes(&skipped));
  EXPECT_EQ(skipped, 0);
}

TEST_F(DefaultServer, GarbageFromOneClientLeavesOthersServed) {
  Client good;
  ASSERT_TRUE(good.connect(port()));
  good.handshake(port(), 1);
  Client bad;
  ASSERT_TRUE(bad.connect(port()));
  bad.send_bytes(std::string("\xff\xff\xff\xff\xff\x01", 6));  // a length prefix that never ends
  EXPECT_TRUE(bad.closes());
  good.send(0x00, "");
  std::optional<Packet> p = good.read();
  ASSERT_TRUE(p);
  EXPECT_EQ(status_text(*p), kDefaultStatus);
}

TEST_F(DefaultServer, LoginKicks) {
  struct Case {
    const char* what;
    int32_t protocol;
    std::string name;
    std::string kick;
  };
  std::vector<Case> cases = {
      {"older client", 762, "Alice", "Outdated client"},
      {"newer client", 764, "Alice", "Outdated client"},
      {"empty name", 763, "", "Invalid player name"},
      {"17 bytes", 763, "ABCDEFGHIJKLMNOPQ", "Invalid player name"},
      {"space", 763, "Al ice", "Invalid player name"},
      {"DEL byte", 763, "Al\x7fice", "Invalid player name"},
      {"UTF-8 byte", 763, "Al\xc3\xa9", "Invalid player name"},
  };
  for (const Case& k : cases) {
    Client c;
    ASSERT_TRUE(c.connect(port()));
    c.handshake(port(), 2, k.protocol);
    c.login_start(k.name);
    EXPECT_EQ(kick_text(c), component(k.kick)) << k.what;
    EXPECT_TRUE(c.closes()) << k.what;
  }
}

TEST_F(DefaultServer, LoginStartWithTrailingBytesIsAnInvalidName) {
  Client c;
  ASSERT_TRUE(c.connect(port()));
  c.handshake(port(), 2);
  std::string b;
  wire_client::put_string(b, "Alice");
  b += std::string("\x00\x00", 2);
  c.send(0x00, b);
  EXPECT_EQ(kick_text(c), component("Invalid player name"));
}

TEST_F(DefaultServer, LoginCompressesAfterSetCompression) {
  Client c;
  ASSERT_TRUE(c.connect(port()));
  c.handshake(port(), 2);
  c.login_start("Steve_99");
  std::optional<Packet> compress = c.read();
  ASSERT_TRUE(compress);
  EXPECT_EQ(compress->id, 0x03);
  EXPECT_EQ(c.threshold, 256);
  std::optional<Packet> success = c.read();
  ASSERT_TRUE(success);
  EXPECT_EQ(success->id, 0x02);
  EXPECT_FALSE(success->compressed_frame);  // short: data length 0
  Reader r{success->body};
  uint64_t hi = r.u64(), lo = r.u64();
  EXPECT_EQ(r.string(), "Steve_99");
  EXPECT_EQ(r.varint(), 0);
  EXPECT_TRUE(r.at_end());
  // Version 3, variant IETF: the name-based offline UUID.
  EXPECT_EQ((hi >> 12) & 0xf, 3u);
  EXPECT_EQ(lo >> 62, 2u);
}

// With every waiting place taken by connections that had their status and
// sent nothing more (four from each of 64 addresses), a new connection
// from another address takes the place of the one accepted first among
// those of the address that counts the most connections: all 64 count
// four, so the first accepted of all; cut for a newcomer, that one no
// longer counts, so the next newcomer takes the first accepted of the
// second address. Each is closed without a byte and everybody else stays
// served.
TEST_F(DefaultServer, ANewcomerTakesThePlaceOfTheLongestWaitingOfTheBusiestAddress) {
  constexpr int kHeld = sv_admit::kWaiting;
  // The players of the tests before have left: the answers below count none.
  ASSERT_TRUE(test_support::comes_within([&] { return status_of(port(), 763) == kDefaultStatus; }));
  std::vector<std::unique_ptr<Client>> held;
  // Connected one after another, so that the accept order is the connect
  // order; asked for the status at once, answered after.
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(std::make_unique<Client>());
    ASSERT_TRUE(held.back()->connect(port(), 0, 0x7F000100 + static_cast<uint32_t>(i / 4)));  // 127.0.1.0 to .63
    held.back()->handshake(port(), 1);
    held.back()->send(0x00, "");
  }
  for (int i = 0; i < kHeld; ++i) ASSERT_TRUE(held[i]->read()) << "held connection " << i << " went unanswered";
  // Each newcomer, from an address of its own, is answered in the place of
  // the first accepted.
  Client extra[2];
  const int taken[2] = {0, 4};
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(extra[k].connect(port(), 0, 0x7F000201 + static_cast<uint32_t>(k)));  // 127.0.2.1, .2
    extra[k].handshake(port(), 1);
    extra[k].send(0x00, "");
    std::optional<Packet> p = extra[k].read();
    ASSERT_TRUE(p) << k;
    EXPECT_EQ(status_text(*p), kDefaultStatus);
    int skipped = 0;
    EXPECT_TRUE(held[taken[k]]->closes(&skipped)) << k;
    EXPECT_EQ(skipped, 0) << k;
  }
  // Each held one was answered already: a ping gets its pong.
  for (int i = 1; i < kHeld; ++i) {
    if (i == taken[1]) continue;
    std::string ping;
    wire_client::put_i64(ping, i);
    held[i]->send(0x01, ping);
    std::optional<Packet> pong = held[i]->read();
    EXPECT_TRUE(pong && pong->id == 0x01 && pong->body == ping) << i;
  }
}

// Forty players behind one address each ping from their server list (the
// status, then the ping) and then join, max-players 32, the first 32 at
// once: a ping done gives its connection back to the address's rate (64
// at once, then 4 a second), so no join is held back and every place is
// taken; the eight after them find every slot in play and are closed
// without a byte, or are told the server is full. Before, the pings and
// the joins spent the 64 connections the address may open at once and
// the joins beyond them were held back and reset while places were free.
TEST(Household, FortyPlayersOfOneAddressWhoPingThenJoinTakeEveryPlace) {
  constexpr uint32_t kHousehold = 0x7F0C0001;  // 127.12.0.1
  constexpr int kPlayers = 40, kPlaces = 32;
  auto proc = start_server("max-players=32\n");
  const int port = proc->port();
  for (int i = 0; i < kPlayers; ++i) {
    Client c;
    ASSERT_TRUE(c.connect(port, 0, kHousehold)) << i;
    c.handshake(port, 1);
    c.send(0x00, "");
    std::optional<Packet> status = c.read();
    ASSERT_TRUE(status && status->id == 0x00) << "ping " << i;
    std::string time;
    wire_client::put_i64(time, i);
    c.send(0x01, time);
    std::optional<Packet> pong = c.read();
    ASSERT_TRUE(pong && pong->id == 0x01) << "ping " << i;
  }
  // Login Success (0x02), a login disconnect's text, or the end.
  const auto login = [&](Client& c, int i) {
    if (!c.connect(port, 0, kHousehold)) return std::string("no connect");
    c.handshake(port, 2);
    c.login_start("House" + std::to_string(i));
    for (;;) {
      std::optional<Packet> p = c.read();
      if (!p) return std::string("closed");
      if (p->id == 0x02) return std::string("in");
      if (p->id == 0x00) return Reader{p->body}.string();
    }
  };
  std::vector<Client> players(kPlayers);
  std::vector<std::string> got(kPlayers);
  std::vector<std::thread> together;
  for (int i = 0; i < kPlaces; ++i) together.emplace_back([&, i] { got[i] = login(players[i], i); });
  for (std::thread& t : together) t.join();
  for (int i = 0; i < kPlaces; ++i) EXPECT_EQ(got[i], "in") << "player " << i;
  for (int i = kPlaces; i < kPlayers; ++i) {
    got[i] = login(players[i], i);
    EXPECT_TRUE(got[i] == "closed" || got[i] == component("The server is full")) << "player " << i << ": " << got[i];
  }
}

TEST(StatusMotd, EscapesQuoteAndBackslashAndDropsTab) {
  auto proc = start_server("motd=say \"hi\" \\ to\tall\nmax-players=7\n");
  std::string expected =
      "{\"version\":{\"name\":\"1.20.1\",\"protocol\":763},\"players\":{\"max\":7,\"online\":0,"
      "\"sample\":[]},\"description\":{\"text\":\"say \\\"hi\\\" \\\\ toall\"},\"enforcesSecureChat\":false}";
  EXPECT_EQ(status_of(proc->port(), 763), expected);
}

// Bytes of the MOTD that are not UTF-8 reach the client as U+FFFD: the
// status text is always valid UTF-8.
TEST(StatusMotd, InvalidUtf8BecomesReplacementCharacters) {
  auto proc = start_server("motd=caf\xc3\xa9 \xff\xc3\" \xed\xa0\x80!\n");
  std::string expected =
      "{\"version\":{\"name\":\"1.20.1\",\"protocol\":763},\"players\":{\"max\":20,\"online\":0,"
      "\"sample\":[]},\"description\":{\"text\":\"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd\\\" "
      "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!\"},\"enforcesSecureChat\":false}";
  EXPECT_EQ(status_of(proc->port(), 763), expected);
}

TEST(LoginConfig, WhitelistAdmitsListedNamesInAnyCase) {
  auto proc = start_server("white-list=true\n",
                           {{"whitelist.json",
                             "[\n  {\n    \"uuid\": \"00000000-0000-3000-8000-000000000000\",\n    \"name\": \"alice\"\n  },\n"
                             "  {\n    \"uuid\": \"00000000-0000-3000-8000-000000000001\",\n    \"name\": \"Bob\"\n  }\n]\n"}});
  struct Case {
    const char* name;
    bool admitted;
  };
  for (Case k : {Case{"ALICE", true}, Case{"bob", true}, Case{"carol", false}}) {
    Client c;
    ASSERT_TRUE(c.connect(proc->port()));
    c.handshake(proc->port(), 2);
    c.login_start(k.name);
    std::optional<Packet> p = c.read();
    ASSERT_TRUE(p) << k.name;
    if (k.admitted) {
      EXPECT_EQ(p->id, 0x03) << k.name;  // Set Compression, then success
      std::optional<Packet> s = c.read();
      ASSERT_TRUE(s) << k.name;
      EXPECT_EQ(s->id, 0x02) << k.name;
    } else {
      EXPECT_EQ(p->id, 0x00) << k.name;
      EXPECT_EQ(Reader{p->body}.string(), component("You are not white-listed on this server!"));
    }
  }
}

// -1: no Set Compression at all; 0: Set Compression 0, then every frame
// compressed, the shortest too.
TEST(LoginConfig, ThresholdEdgesAtLogin) {
  struct Case {
    int threshold;
    bool set_compression;
  };
  for (Case k : {Case{-1, false}, Case{0, true}}) {
    auto proc = start_server("network-compression-threshold=" + std::to_string(k.threshold) + "\n");
    Client c;
    ASSERT_TRUE(c.connect(proc->port()));
    c.handshake(proc->port(), 2);
    c.login_start("Alice");
    std::optional<Packet> p = c.read();
    ASSERT_TRUE(p) << k.threshold;
    if (k.set_compression) {
      EXPECT_EQ(p->id, 0x03) << k.threshold;
      EXPECT_FALSE(p->compressed_frame) << k.threshold;
      p = c.read();
      ASSERT_TRUE(p) << k.threshold;
    }
    EXPECT_EQ(c.threshold, k.threshold);
    EXPECT_EQ(p->id, 0x02) << k.threshold;
    EXPECT_EQ(p->compressed_frame, k.set_compression) << k.threshold;
    Reader r{p->body};
    r.u64();
    r.u64();
    EXPECT_EQ(r.string(), "Alice") << k.threshold;
  }
}

TEST(Shutdown, SaysServerClosedToLoginAndNothingToStatus) {
  auto proc = start_server();
  Client login;
  ASSERT_TRUE(login.connect(proc->port()));
  login.handshake(proc->port(), 2);
  Client status;
  ASSERT_TRUE(status.connect(proc->port()));
  status.handshake(proc->port(), 1);
  status.send(0x00, "");
  ASSERT_TRUE(status.read());
  std::this_thread::sleep_for(200ms);  // the login handshake is served too
  proc->send_line("stop");
  EXPECT_EQ(kick_text(login), component("Server closed"));
  EXPECT_TRUE(login.closes());
  int skipped = 0;
  EXPECT_TRUE(status.closes(&skipped));
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(proc->wait_exit(), std::optional<int>(0));
}

// A player who closes his client and logs in again at once, before the
// server has read his end: his name is free every time, and he is in the
// game again.
TEST(ComeBack, APlayerWhoClosesAndLogsInAgainAtOnceIsNeverRefused) {
  constexpr int32_t kJoinGame = 0x28;
  auto proc = start_server();
  for (int round = 0; round < 10; ++round) {
    Client c;  // closed at the end of the round, the next one's connect follows
    ASSERT_TRUE(c.connect(proc->port()));
    c.handshake(proc->port(), 2);
    c.login_start("Alice");
    std::optional<Packet> p;
    while ((p = c.read()) && c.in_login && p->id != 0x00) {
    }
    ASSERT_TRUE(p) << round;
    ASSERT_FALSE(c.in_login) << round << ": " << Reader{p->body}.string();
    while (p && p->id != kJoinGame) p = c.read();
    ASSERT_TRUE(p) << round;
  }
}

// A player who sends more than the server has read yet (four frames of
// 32 KiB, more than a fresh connection's receive window takes) and closes
// his side at once: his close waits in his own kernel behind them until
// the server takes them in. Logging in again at once, he is never
// refused, and he is in the game again.
TEST(ComeBack, APlayerWhoClosesBehindDataNotYetReadIsNeverRefused) {
  constexpr int32_t kJoinGame = 0x28;
  constexpr int32_t kNoHandler = 0x7f;  // a play packet id nothing takes: skipped unread, charged as received
  auto proc = start_server();
  const std::string big(32768, '\x5a');
  for (int round = 0; round < 3; ++round) {
    Client old;
    ASSERT_TRUE(old.connect(proc->port()));
    old.handshake(proc->port(), 2);
    old.login_start("Alice");
    std::optional<Packet> p;
    while ((p = old.read()) && p->id != kJoinGame) {
    }
    ASSERT_TRUE(p) << round;
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(old.send(kNoHandler, big)) << round;
    ASSERT_EQ(::shutdown(old.fd(), SHUT_WR), 0);  // his close, behind the frames
    Client again;
    ASSERT_TRUE(again.connect(proc->port()));
    again.handshake(proc->port(), 2);
    again.login_start("Alice");
    while ((p = again.read()) && again.in_login && p->id != 0x00) {
    }
    ASSERT_TRUE(p) << round;
    ASSERT_FALSE(again.in_login) << round << ": " << Reader{p->body}.string();
    while (p && p->id != kJoinGame) p = again.read();
    ASSERT_TRUE(p) << round;
  }
}

}  // namespace
