// Sending by name, kicks, JSON texts and field readers, and the login and
// slot rules that need players already in the game: a server record with
// real 1.20.1 data whose sessions sit on socket pairs, read back by the
// scripted client.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codecs/md5.h"
#include "play/sv_play.h"
#include "play/sv_requests.h"
#include "protocol/mc_codec.h"
#include "protocol/mc_versions.h"
#include "protocol/sv_admit.h"
#include "protocol/sv_intake.h"
#include "protocol/sv_linger.h"
#include "protocol/sv_login.h"
#include "protocol/sv_net.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "tests/protocol/wire_client.h"
#include "tests/support/bounded.h"
#include "tests/support/ports.h"

namespace {

using mc_version::SemId;
using wire_client::Client;
using wire_client::Last;
using wire_client::Packet;
using wire_client::Reader;
using namespace std::chrono_literals;

constexpr int32_t kHandshake = mc_version::kStateHandshake;
constexpr int32_t kStatus = mc_version::kStateStatus;
constexpr int32_t kLogin = mc_version::kStateLogin;
constexpr int32_t kPlay = mc_version::kStatePlay;

std::string component(const std::string& text) { return "{\"text\":\"" + text + "\"}"; }

// A server record with the 1.20.1 version, 32 slots and the places where
// connections wait for their login; open() puts a slot on one end of a
// socket pair and hands the other end to a client, wait() a waiting place.
struct Bench {
  sv_core::Server server;
  std::vector<sv_state::Session> slots = std::vector<sv_state::Session>(sv_state::kSessions);
  std::vector<sv_state::Session> places = std::vector<sv_state::Session>(sv_admit::kWaiting);
  Client peers[sv_state::kSessions];
  std::vector<Client> waiters = std::vector<Client>(sv_admit::kWaiting);

  Bench() {
    EXPECT_TRUE(mc_versions::version_by_protocol(763, server.version));
    server.sessions = slots.data();
    server.waiting = places.data();
    server.waiting_events = ::epoll_create1(EPOLL_CLOEXEC);
    EXPECT_GE(server.waiting_events, 0);
  }
  ~Bench() {
    for (std::vector<sv_state::Session>* records : {&slots, &places}) {
      for (sv_state::Session& s : *records) {
        if (s.in_use) mc_codec::wire_close(s.wire);
        sv_state::session_reset(s);
      }
    }
    server.sessions = nullptr;
    server.waiting = nullptr;
    ::close(server.waiting_events);
    if (server.listener >= 0) sv_net::listener_close(server.listener);
    server.listener = -1;
    sv_linger::linger_free(server.lingering);
    sv_admit::admit_free(server.admit);
  }
  sv_state::Session& open(int i, int32_t state, int32_t threshold = -1) {
    sv_state::Session& s = paired(slots[i], state, peers[i]);
    mc_codec::wire_set_threshold(s.wire, threshold);
    peers[i].threshold = threshold;
    return s;
  }
  // Waiting place i, in the state, on a socket pair whose other end is
  // waiters[i].
  sv_state::Session& wait(int i, int32_t state) {
    sv_state::Session& s = paired(places[i], state, waiters[i]);
    EXPECT_TRUE(sv_net::waiting_watch(server, s));
    return s;
  }
  // The record in use, in the state, on one end of a new socket pair; the
  // other end goes to peer.
  template <typename Peer>
  static sv_state::Session& paired(sv_state::Session& s, int32_t state, Peer& peer) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    sv_state::session_empty(s);
    mc_codec::Socket sock;
    sock.fd = fds[0];
    mc_codec::wire_open(s.wire, sock);
    s.in_use = 1;
    s.state = state;
    peer.adopt(fds[1]);
    return s;
  }
  // Slot i on the accepted end of a loopback TCP connection (what a reset
  // or a close with unread input does differs from a socket pair's); the
  // client end, with a receive buffer of rcvbuf bytes when > 0, goes to
  // peers[i].
  sv_state::Session& open_tcp(int i, int32_t state, int rcvbuf = 0) {
    int32_t listener = -1;
    uint16_t port = 0;
    EXPECT_TRUE(test_support::loopback_listener(listener, port));
    EXPECT_TRUE(peers[i].connect(port, rcvbuf));
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    sv_net::listener_close(listener);
    sv_state::Session& s = slots[i];
    sv_state::session_empty(s);
    mc_codec::Socket sock;
    sock.fd = fd;
    mc_codec::wire_open(s.wire, sock);
    s.in_use = 1;
    s.state = state;
    return s;
  }
  // A loopback listener as the server's, closed with the bench; its port.
  uint16_t listen() {
    uint16_t port = 0;
    EXPECT_TRUE(test_support::loopback_listener(server.listener, port));
    return port;
  }
  // A player in the game under this name.
  sv_state::Session& player(int i, const std::string& name) {
    sv_state::Session& s = open(i, kPlay);
    std::memcpy(s.name, name.data(), name.size());
    s.name_len = static_cast<int64_t>(name.size());
    s.playing = 1;
    server.online += 1;
    return s;
  }
  // Nothing arrived at the peer (and the stream is still open or closed).
  bool silent(int i) {
    std::optional<Packet> p = peers[i].read(50ms);
    return !p;
  }
};

// ---- sending ----

TEST(SendKick, PlayFrameWithCompressionIsExact) {
  Bench b;
  sv_state::Session& s = b.open(0, kPlay, 256);
  sv_send::send_kick(b.server, s, "Timed out");
  EXPECT_TRUE(s.closing);
  std::string json = component("Timed out");
  ASSERT_EQ(json.size(), 20u);
  std::string expected = std::string("\x17\x00\x1a\x14", 4) + json;
  char got[64];
  ssize_t n = ::recv(b.peers[0].fd(), got, sizeof got, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(got, static_cast<size_t>(n)), expected);
  // A closing session gets nothing more.
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "keepAliveId", 1);
  EXPECT_FALSE(sv_send::send_vals(b.server, s, kPlay, SemId::play_toClient_keep_alive, v));
  textbuf::buf_free(v);
  EXPECT_TRUE(b.silent(0));
}

TEST(SendKick, ByStateSendsTheRightDisconnectOrNothing) {
  struct Case {
    int32_t state;
    int32_t id;  // -1: nothing is sent
  };
  for (Case k : {Case{kHandshake, -1}, Case{kStatus, -1}, Case{kLogin, 0x00}, Case{kPlay, 0x1a}}) {
    Bench b;
    sv_state::Session& s = b.open(0, k.state);
    sv_send::send_kick(b.server, s, "a \"b\" \\c\nd \xc3\xa9");
    EXPECT_TRUE(s.closing) << k.state;
    std::optional<Packet> p = b.peers[0].read(100ms);
    if (k.id < 0) {
      EXPECT_FALSE(p) << k.state;
      continue;
    }
    ASSERT_TRUE(p) << k.state;
    EXPECT_EQ(p->id, k.id);
    EXPECT_EQ(Reader{p->body}.string(), component("a \\\"b\\\" \\\\cd \xc3\xa9"));
  }
}

TEST(SendVals, RefusalsCostThePacketNotTheSession) {
  Bench b;
  sv_state::Session& s = b.open(0, kPlay);
  mc_encode::Vals none;
  // Absent from 1.20.1.
  EXPECT_FALSE(sv_send::send_vals(b.server, s, kPlay, SemId::play_toClient_chunk_batch_start, none));
  // Wrong state for the wire id: no such clientbound packet.
  EXPECT_FALSE(sv_send::send_vals(b.server, s, kHandshake, SemId::play_toClient_keep_alive, none));
  // A values text without the field the schema needs.
  EXPECT_FALSE(sv_send::send_vals(b.server, s, kPlay, SemId::play_toClient_keep_alive, none));
  EXPECT_FALSE(sv_send::send_vals(b.server, s, kPlay, static_cast<SemId>(300), "x=1\n"));
  EXPECT_FALSE(s.closing);
  EXPECT_TRUE(b.silent(0));
  EXPECT_TRUE(sv_send::send_vals(b.server, s, kPlay, SemId::play_toClient_keep_alive, "keepAliveId=7\n"));
  std::optional<Packet> p = b.peers[0].read();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, sv_send::wire_id(b.server, SemId::play_toClient_keep_alive));
  EXPECT_EQ(p->body, std::string("\0\0\0\0\0\0\0\x07", 8));
}

TEST(SendVals, FailedWriteClosesTheSession) {
  Bench b;
  sv_state::Session& s = b.open(0, kPlay);
  b.peers[0].close();
  EXPECT_FALSE(sv_send::send_vals(b.server, s, kPlay, SemId::play_toClient_keep_alive, "keepAliveId=7\n"));
  EXPECT_TRUE(s.closing);
}

TEST(SendRaw, SendsTheBodyUnderTheWireId) {
  Bench b;
  sv_state::Session& s = b.open(0, kPlay);
  const uint8_t body[] = {1, 2, 3};
  EXPECT_TRUE(sv_send::send_raw(b.server, s, kPlay, SemId::play_toClient_declare_commands, body, 3));
  std::optional<Packet> p = b.peers[0].read();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, sv_send::wire_id(b.server, SemId::play_toClient_declare_commands));
  EXPECT_EQ(p->body, "\x01\x02\x03");
  EXPECT_FALSE(sv_send::send_raw(b.server, s, kPlay, SemId::play_toClient_chunk_batch_start, body, 3));
  EXPECT_FALSE(s.closing);
}

TEST(SystemChat, ContentIsTheEscapedComponentNotOnTheActionBar) {
  Bench b;
  sv_state::Session& s = b.open(0, kPlay);
  sv_send::send_system_chat(b.server, s, "say \"x\"\t\\");
  std::optional<Packet> p = b.peers[0].read();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, 0x64);
  Reader r{p->body};
  EXPECT_EQ(r.string(), component("say \\\"x\\\"\\\\"));
  EXPECT_EQ(r.u8(), 0);  // isActionBar false
  EXPECT_TRUE(r.at_end());
}

TEST(JsonEscape, QuotesBackslashesControlBytesAndUtf8) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {std::string("a\nb\tc\r\x01\x1f", 9), "abc"},
      {std::string("\x00z", 2), "z"},
      {"\x7f \xe2\x82\xac \xf0\x9f\x98\x80", "\x7f \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"", ""},
      // Bytes that start no well-formed UTF-8 sequence become U+FFFD, one
      // per byte: a stray byte, a cut sequence, overlong forms, surrogates,
      // values past U+10FFFF.
      {"\xff", "\xef\xbf\xbd"},
      {"a\xc3\"", "a\xef\xbf\xbd\\\""},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x8f\xbf\xbf\xed\x9f\xbf", "\xf4\x8f\xbf\xbf\xed\x9f\xbf"},  // the highest allowed
  };
  for (const Case& k : cases) {
    textbuf::Buf out;
    sv_send::push_json_escaped(out, k.in);
    EXPECT_EQ(textbuf::buf_view(out), k.out) << k.in;
    textbuf::buf_free(out);
  }
}

// ---- reading fields ----

std::string handshake_body(std::string_view host, int32_t next) {
  std::string b;
  wire_client::put_varint(b, 763);
  wire_client::put_string(b, host);
  wire_client::put_u16(b, 25565);
  wire_client::put_varint(b, next);
  return b;
}

bytes::Bytes view(std::string& s) {
  bytes::Bytes v;
  v.data = reinterpret_cast<uint8_t*>(s.data());
  v.cap = v.len = s.size();
  return v;
}

TEST(Fields, TypedReadersCheckSizesAndKeepThePosition) {
  Bench b;
  std::string raw = "\x2a";  // a byte before the body
  raw += handshake_body("\xff\xff\xff\xff\xff", 2);
  bytes::Bytes body = view(raw);
  body.pos = 1;
  int32_t v = 99;
  EXPECT_TRUE(sv_send::field_varint(b.server, kHandshake, 0, "protocolVersion", body, v));
  EXPECT_EQ(v, 763);
  EXPECT_TRUE(sv_send::field_varint(b.server, kHandshake, 0, "serverHost", body, v));
  EXPECT_EQ(v, -1);  // five continuation bytes are no VarInt
  std::string_view host;
  EXPECT_TRUE(sv_send::field_text(b.server, kHandshake, 0, "serverHost", body, host));
  EXPECT_EQ(host, "\xff\xff\xff\xff\xff");
  int64_t i = 5;
  EXPECT_FALSE(sv_send::field_i64(b.server, kHandshake, 0, "serverPort", body, i));
  EXPECT_EQ(i, 5);
  bool flag = true;
  EXPECT_FALSE(sv_send::field_bool(b.server, kHandshake, 0, "serverPort", body, flag));
  EXPECT_FALSE(sv_send::field_varint(b.server, kHandshake, 0, "nope", body, v));
  EXPECT_FALSE(sv_send::field_varint(b.server, kHandshake, 7, "nextState", body, v));
  EXPECT_EQ(body.pos, 1u);
}

TEST(Fields, FixedSizeValuesAreBigEndian) {
  Bench b;
  std::string raw;
  const uint8_t xs[] = {0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18};  // pi
  raw.append(reinterpret_cast<const char*>(xs), 8);
  raw.append(8, '\0');
  const uint8_t zs[] = {0xc0, 0x00, 0, 0, 0, 0, 0, 0};  // -2
  raw.append(reinterpret_cast<const char*>(zs), 8);
  raw.push_back(1);
  bytes::Bytes body = view(raw);
  int32_t pos_id = sv_send::wire_id(b.server, SemId::play_toServer_position);
  double x = 0, z = 0;
  bool ground = false;
  EXPECT_TRUE(sv_send::field_f64(b.server, kPlay, pos_id, "x", body, x));
  EXPECT_TRUE(sv_send::field_f64(b.server, kPlay, pos_id, "z", body, z));
  EXPECT_TRUE(sv_send::field_bool(b.server, kPlay, pos_id, "onGround", body, ground));
  EXPECT_DOUBLE_EQ(x, 3.141592653589793);
  EXPECT_EQ(z, -2.0);
  EXPECT_TRUE(ground);
  // One byte too many: nothing is found.
  raw.push_back(0);
  body = view(raw);
  x = 9;
  EXPECT_FALSE(sv_send::field_f64(b.server, kPlay, pos_id, "x", body, x));
  EXPECT_EQ(x, 9);

  std::string look = std::string("\x3f\xc0\x00\x00\xc2\x34\x00\x00\x00", 9);  // 1.5, -45.0
  bytes::Bytes lb = view(look);
  int32_t look_id = sv_send::wire_id(b.server, SemId::play_toServer_look);
  float yaw = 0, pitch = 0;
  EXPECT_TRUE(sv_send::field_f32(b.server, kPlay, look_id, "yaw", lb, yaw));
  EXPECT_TRUE(sv_send::field_f32(b.server, kPlay, look_id, "pitch", lb, pitch));
  EXPECT_EQ(yaw, 1.5f);
  EXPECT_EQ(pitch, -45.0f);

  std::string ping;
  wire_client::put_i64(ping, -2);
  bytes::Bytes pb = view(ping);
  int64_t t = 0;
  EXPECT_TRUE(sv_send::field_i64(b.server, kStatus, 0x01, "time", pb, t));
  EXPECT_EQ(t, -2);
}

// ---- login rules that need players in the game ----

bytes::Bytes login_start(std::string& storage, const std::string& name) {
  storage.clear();
  wire_client::put_string(storage, name);
  storage.push_back(0);
  return view(storage);
}

// Runs a login of `name` on slot 1 and returns the kick text, or "admitted".
std::string login(Bench& b, const std::string& name) {
  sv_state::Session& s = b.open(1, kLogin);
  s.client_protocol = 763;
  std::string raw;
  bytes::Bytes body = login_start(raw, name);
  bool admitted = sv_login::handle_login(b.server, s, 0x00, body);
  std::optional<Packet> p = b.peers[1].read(200ms);
  if (admitted) {
    EXPECT_EQ(s.state, kPlay);
    EXPECT_FALSE(s.closing);
    return p && p->id == 0x03 ? "admitted" : "admitted without Set Compression";
  }
  EXPECT_TRUE(s.closing);
  if (!p || p->id != 0x00) return "<no disconnect>";
  return Reader{p->body}.string();
}

// The player already in the game is there, kicked (closing, not reaped
// yet), or gone (his client closed; the server has not read that yet).
enum class Held { kLive, kClosing, kGone };

TEST(LoginRules, CapacityAndDuplicates) {
  struct Case {
    const char* what;
    int32_t max_players;
    const char* playing;
    Held held;
    const char* joining;
    std::string result;
  };
  std::vector<Case> cases = {
      {"full", 1, "Steve", Held::kLive, "Alex", component("The server is full")},
      {"full beats duplicate", 1, "Steve", Held::kLive, "Steve", component("The server is full")},
      {"duplicate", 20, "Steve", Held::kLive, "Steve", component("You logged in from another location")},
      {"other case", 20, "Steve", Held::kLive, "steve", component("You logged in from another location")},
      {"longer name", 20, "Steve", Held::kLive, "Steve2", "admitted"},
      {"full of a kicked player", 1, "Steve", Held::kClosing, "Alex", "admitted"},
      {"full of a player gone", 1, "Steve", Held::kGone, "Alex", "admitted"},
      {"name of a kicked player", 20, "Steve", Held::kClosing, "Steve", "admitted"},
      {"name of a player gone", 20, "Steve", Held::kGone, "steve", "admitted"},
  };
  for (const Case& k : cases) {
    Bench b;
    b.server.config.max_players = k.max_players;
    sv_state::Session& steve = b.player(0, k.playing);
    steve.closing = k.held == Held::kClosing;
    if (k.held == Held::kGone) b.peers[0].close();
    EXPECT_EQ(login(b, k.joining), k.result) << k.what;
    EXPECT_EQ(bool(steve.closing), k.held != Held::kLive) << k.what;
  }
}

// A login of the player whose kicked session is not reaped yet reaps it
// first (his data file is written before the join reads it), and so it
// does the leaving sessions of its own address (what they owe is kept
// before the join looks at it): their slots are free and the online count
// lowered once each.
TEST(LoginRules, ALoginReapsTheLeavingSessionOfTheSamePlayerFirst) {
  constexpr uint32_t kOther = 0x7F000002;
  Bench b;
  sv_state::Session& old = b.player(0, "Steve");
  md5::md5_offline_uuid(old.name, 5, old.uuid_hi, old.uuid_lo);
  old.wire.sock.peer_addr = kOther;  // he comes back from elsewhere
  b.player(2, "Alex").closing = 1;  // another player leaving, from another address, stays for the reap
  b.slots[2].wire.sock.peer_addr = kOther;
  b.player(3, "Ann").closing = 1;  // one from the login's address does not
  old.closing = 1;
  sv_state::Session& s = b.open(1, kLogin);
  s.client_protocol = 763;
  std::string raw;
  bytes::Bytes body = login_start(raw, "Steve");
  sv_net::dispatch(b.server, s, 0x00, body, 0);
  EXPECT_EQ(s.state, kPlay);
  EXPECT_FALSE(b.slots[0].in_use);
  EXPECT_TRUE(b.slots[2].in_use);
  EXPECT_FALSE(b.slots[3].in_use);
  EXPECT_EQ(b.server.online, 1);  // Alex, until the reap
}

TEST(LoginRules, SessionsStillInLoginDoNotCountAsTaken) {
  Bench b;
  sv_state::Session& other = b.open(0, kLogin);
  std::memcpy(other.name, "Steve", 5);
  other.name_len = 5;
  EXPECT_EQ(login(b, "Steve"), "admitted");
}

TEST(LoginRules, CompressionStartsOnlyAfterSetCompressionWasWritten) {
  Bench b;
  sv_state::Session& s = b.open(1, kLogin);
  s.client_protocol = 763;
  b.peers[1].close();
  std::string raw;
  bytes::Bytes body = login_start(raw, "Alice");
  EXPECT_FALSE(sv_login::handle_login(b.server, s, 0x00, body));
  EXPECT_TRUE(s.closing);
  EXPECT_EQ(s.wire.threshold, -1);
  EXPECT_EQ(s.state, kLogin);
}

TEST(LoginRules, NameRule) {
  struct Case {
    std::string name;
    bool ok;
  };
  std::vector<Case> cases = {{"Steve_99", true}, {"!~", true},           {"a", true}, {"a,b", false},
                             {"a:b", false},    {"*", false},            {"a*", false},
                             {std::string(16, 'x'), true},              {"", false},
                             {std::string(17, 'x'), false},             {"a b", false},
                             {"a\x7f", false},  {"\xc3\xa9", false},    {std::string("a\0", 2), false}};
  for (const Case& k : cases) {
    EXPECT_EQ(sv_login::valid_name(reinterpret_cast<const uint8_t*>(k.name.data()), k.name.size()), k.ok)
        << k.name;
  }
}

// ---- slots ----

TEST(Slots, DropAllSaysGoodbyeInLoginAndPlayOnly) {
  Bench b;
  b.open(0, kHandshake);
  b.open(1, kStatus);
  b.open(2, kLogin, 256);
  b.player(3, "Steve");
  sv_state::Session& gone = b.open(4, kLogin);
  gone.closing = 1;
  sv_net::net_drop_all(b.server, "Server closed");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(b.slots[i].in_use) << i;
  EXPECT_EQ(b.server.online, 0);
  struct Case {
    int slot;
    int32_t id;
  };
  for (Case k : {Case{2, 0x00}, Case{3, 0x1a}}) {
    std::optional<Packet> p = b.peers[k.slot].read();
    ASSERT_TRUE(p) << k.slot;
    EXPECT_EQ(p->id, k.id);
    EXPECT_EQ(Reader{p->body}.string(), component("Server closed"));
  }
  for (int i : {0, 1, 2, 3, 4}) {
    int skipped = 0;
    EXPECT_TRUE(b.peers[i].closed_within(1s, &skipped)) << i;
    EXPECT_EQ(skipped, 0) << i;
  }
}

// Corked slots, as the server runs them: a pass's packets wait in each
// slot's queue, net_flush writes them in the order they were sent, and the
// reap writes what is left (a kick) before it closes the connection.
TEST(Slots, QueuedPacketsLeaveInOrderAtTheFlushAndBeforeTheClose) {
  Bench b;
  sv_state::Session& a = b.player(0, "A");
  sv_state::Session& c = b.player(1, "C");
  for (sv_state::Session* s : {&a, &c}) mc_codec::wire_cork(s->wire, true);
  sv_send::send_system_chat(b.server, a, "one");
  sv_send::send_system_chat(b.server, c, "two");
  sv_send::send_system_chat(b.server, a, "three");
  EXPECT_TRUE(b.silent(0));
  EXPECT_TRUE(b.silent(1));
  sv_net::net_flush(b.server, 0);
  struct Want {
    int slot;
    std::string text;
  };
  for (const Want& w : {Want{0, "one"}, Want{1, "two"}, Want{0, "three"}}) {
    std::optional<Packet> p = b.peers[w.slot].read();
    ASSERT_TRUE(p) << w.text;
    EXPECT_EQ(p->id, 0x64);
    EXPECT_EQ(Reader{p->body}.string(), component(w.text));
  }
  EXPECT_EQ(mc_codec::wire_queued(a.wire), 0u);

  sv_send::send_system_chat(b.server, a, "last words");
  sv_send::send_kick(b.server, a, "Kicked");
  EXPECT_TRUE(b.silent(0));
  sv_net::net_reap(b.server);
  EXPECT_FALSE(a.in_use);
  std::optional<Packet> chat = b.peers[0].read();
  ASSERT_TRUE(chat);
  EXPECT_EQ(Reader{chat->body}.string(), component("last words"));
  std::optional<Packet> kick = b.peers[0].read();
  ASSERT_TRUE(kick);
  EXPECT_EQ(kick->id, 0x1a);
  EXPECT_EQ(Reader{kick->body}.string(), component("Kicked"));
  EXPECT_TRUE(b.peers[0].closed_within(1s));
  EXPECT_TRUE(c.in_use);
}

// A peer that stops reading keeps its unsent bytes queued across flushes and
// is closed once it has taken nothing for 3000 ms; the others are served.
TEST(Slots, AStalledPeerIsClosedAfterThreeSecondsWithoutProgress) {
  Bench b;
  sv_state::Session& slow = b.player(0, "Slow");
  sv_state::Session& fine = b.player(1, "Fine");
  for (sv_state::Session* s : {&slow, &fine}) mc_codec::wire_cork(s->wire, true);
  const int small = 4096;
  ::setsockopt(slow.wire.sock.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(b.peers[0].fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string line(200, 'x');
  for (int i = 0; i < 200; ++i) sv_send::send_system_chat(b.server, slow, line);
  struct Step {
    int64_t now;
    bool closing;
  };
  for (const Step& st : {Step{0, false}, Step{10, false}, Step{3009, false}, Step{3010, true}}) {
    sv_send::send_system_chat(b.server, fine, "tick");
    sv_net::net_flush(b.server, st.now);
    EXPECT_EQ(bool(slow.closing), st.closing) << st.now;
    EXPECT_EQ(mc_codec::wire_queued(slow.wire) > 0, !st.closing) << st.now;  // a failed queue is dropped
    std::optional<Packet> p = b.peers[1].read();
    ASSERT_TRUE(p) << st.now;
    EXPECT_EQ(Reader{p->body}.string(), component("tick"));
  }
  EXPECT_FALSE(fine.closing);
}

TEST(Slots, PrePlayTimeoutIsSilentAndStrictlyAfter15s) {
  Bench b;
  sv_state::Session& s = b.open(0, kLogin);
  sv_state::Session& waiting = b.wait(3, kLogin);
  s.accept_ms = 1000;
  waiting.accept_ms = 1000;
  sv_net::net_pump_pre(b.server, 1000 + 15000);
  EXPECT_FALSE(s.closing);
  EXPECT_FALSE(waiting.closing);
  sv_net::net_pump_pre(b.server, 1000 + 15001);
  EXPECT_TRUE(s.closing);
  EXPECT_TRUE(waiting.closing) << "a connection waiting for its login";
  EXPECT_TRUE(b.silent(0));
  EXPECT_FALSE(b.waiters[3].read(50ms));
  // A player is never timed out here.
  Bench c;
  sv_state::Session& p = c.player(0, "Steve");
  sv_net::net_pump_pre(c.server, 1000000);
  EXPECT_FALSE(p.closing);
}

// Ten status requests queued at once: the pump answers the first, and the
// second closes the connection; nothing more is sent.
TEST(Slots, TenQueuedStatusRequestsGetOneAnswer) {
  Bench b;
  sv_state::Session& s = b.open(0, kStatus);
  for (int i = 0; i < 10; ++i) b.peers[0].send(0x00, "");
  sv_net::net_pump_pre(b.server, 0);
  EXPECT_TRUE(s.closing);
  EXPECT_EQ(mc_codec::wire_stat_packets(s.wire), 2u);
  sv_net::net_flush(b.server, 0);
  std::optional<Packet> answer = b.peers[0].read(100ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, 0x00);
  EXPECT_TRUE(b.silent(0));
}

TEST(Slots, ReadFailuresCloseOnlyThatSession) {
  Bench b;
  b.open(0, kStatus);
  b.open(1, kHandshake);
  b.open(2, kStatus);
  b.peers[0].close();                                      // end of stream
  b.peers[1].send_bytes(std::string("\x05\x80\x80\x80\x80\x80", 6));  // no packet id
  sv_net::net_pump_pre(b.server, 0);
  EXPECT_TRUE(b.slots[0].closing);
  EXPECT_TRUE(b.slots[1].closing);
  EXPECT_FALSE(b.slots[2].closing);
  sv_net::net_reap(b.server);
  EXPECT_EQ(sv_net::free_slot(b.server), 0);
  EXPECT_TRUE(b.slots[2].in_use);
}

// The reap of a kicked player who is not reading at the moment, with
// packets of his own the server never read, returns at once. When what
// is queued for him fits the socket, he gets all of it and the kick once he
// reads on (the close is an orderly end, not a reset that would drop what
// is on its way); when it does not, the rest is dropped, not waited for.
TEST(Slots, TheReapNeverWaitsAndAKickReachesAPausedReader) {
  struct Case {
    const char* what;
    int sndbuf;  // the server end's send buffer; 0: the system's
    int lines;   // chat lines queued before the kick
    bool all;    // every chat line and the kick arrive
  };
  for (Case k : {Case{"queue fits the socket", 0, 40, true}, Case{"queue beyond the socket", 4096, 400, false}}) {
    Bench b;
    sv_state::Session& s = b.open_tcp(0, kPlay, 2048);
    if (k.sndbuf > 0) ::setsockopt(s.wire.sock.fd, SOL_SOCKET, SO_SNDBUF, &k.sndbuf, sizeof k.sndbuf);
    s.playing = 1;
    b.server.online = 1;
    mc_codec::wire_cork(s.wire, true);
    b.peers[0].send_bytes(std::string(65536, '\x01'));  // never read by the server
    const std::string line(200, 'x');
    for (int i = 0; i < k.lines; ++i) sv_send::send_system_chat(b.server, s, line);
    sv_send::send_kick(b.server, s, "Kicked");
    // A reap that waited for the peer would sit idle meanwhile, whatever
    // the machine's load.
    EXPECT_LT(test_support::idle_during([&b] { sv_net::net_reap(b.server); }), 500ms) << k.what;
    EXPECT_FALSE(s.in_use) << k.what;
    EXPECT_EQ(b.server.online, 0) << k.what;
    int chats = 0;
    std::string kick;
    while (std::optional<Packet> p = b.peers[0].read(1s)) {
      if (p->id == 0x64) ++chats;
      if (p->id == 0x1a) kick = Reader{p->body}.string();
    }
    EXPECT_EQ(b.peers[0].last, Last::closed) << k.what;
    if (k.all) {
      EXPECT_EQ(chats, k.lines) << k.what;
      EXPECT_EQ(kick, component("Kicked")) << k.what;
    }
  }
}

// A kicked player whose client is still sending (a game client sends its
// movement every tick) goes on writing after the reap without a failed
// write, and reads every line, the kick and then the end: the reap's close
// is not a reset, which would make the client's next write fail and drop
// the connection before it has read its kick.
TEST(Slots, AKickedPlayerStillSendingReadsHisKick) {
  Bench b;
  sv_state::Session& s = b.open_tcp(0, kPlay);
  s.playing = 1;
  b.server.online = 1;
  mc_codec::wire_cork(s.wire, true);
  b.peers[0].send_bytes(std::string(8192, '\x01'));  // never read by the server
  for (int i = 0; i < 10; ++i) sv_send::send_system_chat(b.server, s, "line");
  sv_send::send_kick(b.server, s, "Kicked");
  sv_net::net_reap(b.server);
  const std::string movement(40, '\x02');
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(b.peers[0].send_bytes(movement)) << "write " << i;
    std::this_thread::sleep_for(5ms);
  }
  int chats = 0;
  std::string kick;
  while (std::optional<Packet> p = b.peers[0].read(1s)) {
    if (p->id == 0x64) ++chats;
    if (p->id == 0x1a) kick = Reader{p->body}.string();
  }
  EXPECT_EQ(b.peers[0].last, Last::closed);
  EXPECT_EQ(chats, 10);
  EXPECT_EQ(kick, component("Kicked"));
  b.peers[0].close();
  std::this_thread::sleep_for(20ms);
  sv_linger::linger_pass(b.server.lingering, 1);
  EXPECT_EQ(b.server.lingering.count, 0);
}

// A new connection waits outside the slots, whatever they hold; its whole
// Login Start takes a free slot, else that of a player who is leaving
// (reaped now: one online less) or whose client has gone; with all 32 live
// and in play it is told the server is full. Its login is read at once, in
// the slot.
TEST(Slots, ALoginTakesTheSlotOfOneLeavingOrGoneAndAFullTableSaysSo) {
  struct Case {
    const char* what;
    int slot;  // -1: none leaves
  };
  for (Case k : {Case{"all live", -1}, Case{"kicked", 7}, Case{"gone", 12}}) {
    Bench b;
    const uint16_t port = b.listen();
    b.server.config.max_players = sv_state::kSessions;
    b.server.config.compression_threshold = -1;
    for (int i = 0; i < sv_state::kSessions; ++i) b.player(i, std::string("P").append(std::to_string(i)));
    if (k.slot == 7) b.slots[7].closing = 1;
    if (k.slot == 12) b.peers[12].close();
    const int32_t online = b.server.online;
    Client c;
    const std::string name = "Newcomer";
    ASSERT_TRUE(c.connect(port)) << k.what;
    sv_net::net_accept_all(b.server, 5);
    EXPECT_TRUE(b.places[0].in_use) << k.what << ": he waits outside the slots";
    EXPECT_EQ(b.server.online, online) << k.what;
    c.handshake(port, 2);
    c.login_start(name);
    ASSERT_TRUE(test_support::comes_within([&] {
      sv_net::net_pump_pre(b.server, 5);
      return !b.places[0].in_use || b.places[0].closing;
    })) << k.what;
    sv_net::net_flush(b.server, 5);
    for (int i = 0; i < sv_state::kSessions; ++i) EXPECT_TRUE(b.slots[i].in_use) << k.what << " " << i;
    std::optional<Packet> answer = c.read(1s);
    ASSERT_TRUE(answer) << k.what;
    if (k.slot >= 0) {
      const sv_state::Session& got = b.slots[k.slot];
      EXPECT_EQ(sv_state::session_name(got), name) << k.what;
      EXPECT_EQ(got.state, kPlay) << k.what;
      EXPECT_EQ(got.accept_ms, 5) << k.what;
      EXPECT_EQ(answer->id, 0x02) << k.what << ": Login Success";
      EXPECT_EQ(b.server.online, online - 1) << k.what;
    } else {
      EXPECT_EQ(answer->id, 0x00) << k.what;
      EXPECT_EQ(Reader{answer->body}.string(), component("The server is full")) << k.what;
      sv_net::net_reap(b.server);
      EXPECT_TRUE(c.closed_within(1s)) << k.what;
    }
  }
}

// A newcomer from an address that already holds four waiting connections that
// have stalled (connected over kClientPaceMs without their Login Start) takes
// the place of the one of them accepted first, although free places, a closing
// one or an older one of another address are there; players of the address (in
// the slots) and connections at a client's pace are neither counted nor taken.
// Below the limit: a free place, a closing one, else the first in the order
// sv_admit gives: the address that counts the most (connections left unused or
// waiting, as before the newcomer came, two of an address still at a client's
// pace counting for nothing, and its cuts beyond the first two, each for
// kCutMs), then one whose address used no place lately, then the first accepted
// (by the accept order, not the place's index), the last one accepted before
// this pass of accepts included, whatever each sent or was answered (silence, a
// bare handshake and an answered status alike); passing over those still at a
// client's pace whose address counts fewer than the newcomer's, and his own
// address's answered; with none left to take the newcomer is closed at once
// without a byte, and his connection counts toward nothing. Whichever
// connection the server cuts for him counts as cut against its address, for
// kCutMs, the first two forgiven: an address cut twice at once, or once every
// few seconds, ranks with one never used. One of his own address's stalled ones
// turned away in the login state is told why; one that gives way to another
// address's, or in the handshake or status state, is closed without a byte. A
// server held up since the accepts (no tick ran: nothing of theirs was read)
// counts none as stalled, however long ago they came by the clock, and a server
// that ran its late ticks back to back counts none as stalled that came less
// than kClientPaceMs ago by the clock. The newcomer connects from kHome; every
// place not listed is free, or, when the places are full, holds a connection
// accepted in this pass (never taken); the server ran a tick every 50 ms unless
// the row says otherwise; the listed ones were accepted in the order of their
// accept times unless the row gives an order.
TEST(Waiting, ThePlaceANewcomerTakes) {
  static_assert(sv_admit::kPrePlayPerAddress == 4, "the layouts below hold four places of one address");
  constexpr uint32_t kHome = 0x7F000001, kOther = 0x7F000002, kThird = 0x7F000003, kFiller = 0x7F0000FF;
  constexpr int64_t kNow = 5000;
  static_assert(sv_admit::kClientPaceMs == 1000, "the layouts below take those accepted after 4000 ms to be at a client's pace");
  struct Held {
    int place;  // a waiting place, or the slot of a player
    int32_t state;
    uint32_t address;
    int64_t accept_ms;
    bool playing = false;   // a player of the address, in slot `place`
    bool closing = false;
    uint64_t order = 0;     // its place in the accept order; 0: its accept time
    bool answered = false;  // a status connection that had its answer
  };
  struct Opened {
    uint32_t address;
    int connections;  // opened 100 ms before the newcomer (those listed included)
    int used = 0;     // of those, the ones that used their place (a ping done)
    int cut = 0;      // of those, the ones the server cut then
    int64_t ago = 100;  // when, in ms before the newcomer (rows in the order of time)
  };
  struct Case {
    const char* what;
    std::vector<Held> held;
    bool full;
    int taken;  // the place the newcomer gets; -1: none, he is closed
    bool held_up = false;  // no tick has run since the listed ones' accepts
    std::vector<Opened> opened = {};
    int64_t catch_up = 0;  // ticks the server ran back to back beyond one every 50 ms
    std::vector<Opened> after = {};  // what these addresses count once the newcomer is in or closed
    bool own = false;  // he takes his own address's oldest stalled one: told why, in login
  };
  constexpr uint32_t kPinged = 0x7F000004, kFlood = 0x7F000005, kFlood2 = 0x7F000006;
  constexpr uint32_t kCutTwice = 0x7F000007, kHousehold = 0x7F000008;
  const std::vector<Case> cases = {
      {"at the limit, free places and an older one of another address",
       {{0, kHandshake, kHome, 30}, {1, kStatus, kHome, 10}, {2, kLogin, kHome, 20}, {3, kHandshake, kHome, 40},
        {4, kHandshake, kOther, 5}},
       false,
       1},
      {"at the limit beside older players of the address",
       {{0, kPlay, kHome, 1, true}, {1, kPlay, kHome, 2, true}, {2, kStatus, kHome, 60}, {3, kStatus, kHome, 50},
        {4, kLogin, kHome, 70}, {5, kHandshake, kOther, 5}, {6, kHandshake, kHome, 80}},
       false,
       3},
      {"at the limit, its own oldest closing",
       {{0, kStatus, kHome, 10, false, true}, {1, kLogin, kHome, 20}, {2, kHandshake, kHome, 30},
        {3, kStatus, kHome, 40}},
       false,
       0},
      {"at the limit, its oldest in login is told why",
       {{0, kLogin, kHome, 10}, {1, kHandshake, kHome, 20}, {2, kStatus, kHome, 30}, {3, kHandshake, kHome, 40},
        {4, kLogin, kHome, 4900}},
       false,
       0, false, {}, 0, {}, true},
      {"at the limit, the places full with another address's closing one",
       {{4, kStatus, kHome, 20}, {8, kLogin, kHome, 30}, {16, kHandshake, kHome, 40}, {31, kStatus, kHome, 50},
        {10, kHandshake, kOther, 5, false, true}},
       true,
       4},
      {"four at a client's pace: a free place",
       {{0, kHandshake, kHome, 4500}, {1, kLogin, kHome, 4600}, {2, kHandshake, kHome, 4900},
        {3, kStatus, kHome, 4999}},
       false,
       4},
      {"three stalled and five at a client's pace: a free place",
       {{0, kLogin, kHome, 10}, {1, kLogin, kHome, 20}, {2, kHandshake, kHome, 30}, {3, kLogin, kHome, 4100},
        {4, kLogin, kHome, 4200}, {5, kHandshake, kHome, 4300}, {6, kLogin, kHome, 4400}, {7, kLogin, kHome, 4500}},
       false,
       8},
      {"below the limit, full: a closing one before the oldest",
       {{2, kStatus, kHome, 5}, {17, kHandshake, kOther, 9, false, true}}, true, 17},
      {"below the limit, full: the oldest of the address that counts the most",
       {{3, kStatus, kHome, 20}, {12, kHandshake, kHome, 30}, {20, kHandshake, kHome, 15}, {9, kLogin, kOther, 10},
        {25, kStatus, kOther, 40}},
       true,
       20, false, {{kHome, 3}}},
      {"full, young ones of a quieter address and one of the newcomer's own: his own",
       {{5, kHandshake, kOther, 4100}, {6, kHandshake, kOther, 4200}, {7, kLogin, kOther, 4300},
        {8, kHandshake, kHome, 4050}},
       true,
       8, false, {{kHome, 2}}},
      {"four connected long ago by the clock while the server was held up: a free place",
       {{0, kHandshake, kHome, 10}, {1, kLogin, kHome, 20}, {2, kHandshake, kHome, 30}, {3, kStatus, kHome, 40}},
       false, 4, true},
      {"full: the address that opened the most lately gives way first, however young and few its connections",
       {{3, kHandshake, kHome, 10}, {4, kStatus, kHome, 20}, {5, kHandshake, kOther, 4800}},
       true, 5, false, {{kOther, 10}}},
      {"full: the first of the accept order, not the lowest place nor a tie of times",
       {{2, kHandshake, kOther, 100, false, false, 101}, {9, kHandshake, kOther, 100, false, false, 100}},
       true, 9},
      {"full, a busier newcomer: a quieter address's connections at a client's pace are passed over",
       {{5, kHandshake, kOther, 4800}, {6, kLogin, kOther, 4850}, {7, kHandshake, kThird, 3000}},
       true, 7, false, {{kHome, 10}}},
      {"full, a busier newcomer and only a quieter address's connections at a client's pace: none, and his "
       "refusal counts toward nothing, neither lately nor as a cut",
       {{5, kHandshake, kOther, 4800}, {6, kLogin, kOther, 4850}},
       true, -1, false, {{kHome, 12, 0, 2}}, 0, {{kHome, 10}}},
      {"four connected 100 ms ago by the clock while the server ran its late ticks back to back: a free place",
       {{0, kHandshake, kHome, 4900}, {1, kLogin, kHome, 4900}, {2, kHandshake, kHome, 4900},
        {3, kStatus, kHome, 4900}},
       false, 4, false, {}, 40},
      {"full: the last one accepted before this pass of accepts gives way",
       {{4, kHandshake, kOther, 10, false, false, kNow}},
       true, 4},
      {"full: a client that pinged first does not give way before idle ones of addresses that connect now "
       "and then, though he came first",
       {{5, kHandshake, kPinged, 4700}, {6, kHandshake, kFlood, 4800}, {7, kHandshake, kFlood2, 4850}},
       true, 6, false, {{kPinged, 2, 1}, {kFlood, 1}, {kFlood2, 1}}, 0, {{kPinged, 1}, {kFlood, 0}}},
      {"full: a client that pinged first, his login still idle, does not give way before a flooder's answered "
       "status",
       {{5, kHandshake, kPinged, 4700}, {6, kStatus, kFlood, 4800, false, false, 0, true}},
       true, 6, false, {{kPinged, 2, 1}, {kFlood, 1}}},
      {"full: a ping and a login of one address under way weigh no more than a lone newcomer",
       {{5, kStatus, kPinged, 4700, false, false, 0, true}, {6, kHandshake, kPinged, 4750},
        {7, kHandshake, kFlood, 4600}, {8, kHandshake, kFlood2, 4650}},
       true, 7, false, {{kPinged, 2}, {kFlood, 1}, {kFlood2, 1}}},
      {"full: one of the newcomer's own address that had its answer is passed over",
       {{5, kStatus, kHome, 4800, false, false, 0, true}, {6, kLogin, kOther, 4850}},
       true, 6, false, {{kHome, 1}, {kOther, 1}}},
      {"full: a bare handshake ranks with silence: the first accepted, told nothing",
       {{5, kLogin, kOther, 4600}, {6, kHandshake, kThird, 4700}},
       true, 5, false, {{kOther, 1}, {kThird, 1}}},
      {"full: an answered status ranks with silence: the first accepted",
       {{5, kStatus, kOther, 4600, false, false, 0, true}, {6, kLogin, kThird, 4700}},
       true, 5, false, {{kOther, 1}, {kThird, 1}}},
      {"full: a flooder's answered status gives way before a newcomer's silence, its address cut three times "
       "in a moment",
       {{5, kHandshake, kOther, 4600}, {6, kStatus, kFlood, 4700, false, false, 0, true}},
       true, 6, false, {{kOther, 1}, {kFlood, 4, 0, 3}}},
      {"full, the arrival's address cut three times in a moment: a newcomer at a client's pace is passed over, a "
       "flooder's answered status taken",
       {{5, kHandshake, kOther, 4600}, {6, kStatus, kFlood, 4700, false, false, 0, true}},
       true, 6, false, {{kHome, 4, 0, 3}, {kOther, 1}, {kFlood, 5, 0, 4}}},
      {"full: an address cut twice a moment ago, its login at a client's pace, ranks with never-used addresses' "
       "connections: the first accepted goes",
       {{5, kHandshake, kOther, 4600}, {6, kLogin, kCutTwice, 4900}},
       true, 5, false, {{kOther, 1}, {kCutTwice, 3, 0, 2}}, 0, {{kCutTwice, 1}}},
      {"full: a household whose slow member was cut every 5 s: his stalled retry goes, and the address ranks "
       "with a never-used one, its fast member's login under way",
       {{5, kHandshake, kOther, 4600}, {6, kLogin, kHousehold, 4950}, {7, kHandshake, kHousehold, 3800}},
       true, 7, false,
       {{kHousehold, 1, 0, 1, 15100}, {kHousehold, 1, 0, 1, 10100}, {kHousehold, 1, 0, 1, 5100},
        {kHousehold, 2}, {kOther, 1}},
       0, {{kHousehold, 1}}},
      {"full: one at a client's pace cut for a quieter newcomer, its address's first cut, is forgiven",
       {{5, kHandshake, kOther, 4900}},
       true, 5, false, {{kOther, 3}}, 0, {{kOther, 2}}},
      {"full: one stalled cut for a newcomer, its address's first cut, is forgiven",
       {{5, kHandshake, kOther, 100}},
       true, 5, false, {{kOther, 1}}, 0, {{kOther, 0}}},
      {"full: its address's third cut in a moment counts",
       {{5, kHandshake, kOther, 100}},
       true, 5, false, {{kOther, 3, 0, 2}}, 0, {{kOther, 1}}},
      {"at the limit: its own oldest, cut for its newcomer, its first cut, is forgiven",
       {{0, kHandshake, kHome, 10}, {1, kHandshake, kHome, 20}, {2, kHandshake, kHome, 30},
        {3, kHandshake, kHome, 40}},
       false, 0, false, {{kHome, 4}}, 0, {{kHome, 4}}},
  };
  for (const Case& k : cases) {
    Bench b;
    const uint16_t port = b.listen();
    b.server.ticks = k.held_up ? 1 : kNow / sv_clock::kTickMs + k.catch_up;
    for (const Opened& o : k.opened) {
      for (int n = 0; n < o.connections; ++n) sv_admit::admit_arrival(b.server.admit, o.address, kNow - o.ago);
      for (int n = 0; n < o.used; ++n) sv_admit::admit_used(b.server.admit, o.address, kNow - o.ago);
      for (int n = 0; n < o.cut; ++n) sv_admit::admit_cut(b.server.admit, o.address, kNow - o.ago);
    }
    std::vector<bool> listed(sv_admit::kWaiting, false);
    for (const Held& h : k.held) {
      if (h.playing) {
        b.player(h.place, std::string("H").append(std::to_string(h.place))).wire.sock.peer_addr = h.address;
        continue;
      }
      sv_state::Session& s = b.wait(h.place, h.state);
      s.wire.sock.peer_addr = h.address;
      s.accept_ms = h.accept_ms;
      s.accept_tick = k.held_up ? b.server.ticks : h.accept_ms / sv_clock::kTickMs;
      s.accept_seq = h.order != 0 ? h.order : static_cast<uint64_t>(h.accept_ms);
      s.closing = h.closing;
      s.status_answered = h.answered;
      listed[h.place] = true;
    }
    b.server.admit.accepted = kNow;  // every listed one came in an earlier pass
    for (int i = 0; k.full && i < sv_admit::kWaiting; ++i) {
      if (listed[i]) continue;
      sv_state::Session& s = b.wait(i, kHandshake);  // accepted in this pass: never taken
      s.wire.sock.peer_addr = kFiller;
      s.accept_ms = kNow;
      s.accept_tick = b.server.ticks;
      s.accept_seq = static_cast<uint64_t>(kNow) + 1 + static_cast<uint64_t>(i);
    }
    Client newcomer;
    ASSERT_TRUE(newcomer.connect(port)) << k.what;
    sv_net::net_accept_all(b.server, kNow);
    if (k.taken < 0) {
      int skipped = 0;
      EXPECT_TRUE(newcomer.closed_within(1s, &skipped)) << k.what;
      EXPECT_EQ(skipped, 0) << k.what;
    }
    const Held* last = nullptr;
    if (k.taken >= 0) {
      const sv_state::Session& got = b.places[k.taken];
      EXPECT_EQ(got.accept_ms, kNow) << k.what;
      EXPECT_EQ(got.accept_seq, static_cast<uint64_t>(kNow) + 1) << k.what;
      EXPECT_EQ(got.state, kHandshake) << k.what;
      EXPECT_EQ(got.wire.sock.peer_addr, kHome) << k.what;
      EXPECT_FALSE(got.closing) << k.what;
      // The place's last holder: one in login was told why (its socket
      // lingers while that goes out), any other is closed without a byte.
      for (const Held& h : k.held) last = !h.playing && h.place == k.taken ? &h : last;
    }
    const bool told = k.own && last != nullptr && last->state == kLogin && !last->closing;
    EXPECT_EQ(b.server.lingering.count, told ? 1 : 0) << k.what;
    if (told) {
      std::optional<Packet> why = b.waiters[k.taken].read(1s);
      ASSERT_TRUE(why) << k.what;
      EXPECT_EQ(why->id, 0x00) << k.what;
      EXPECT_EQ(Reader{why->body}.string(), component(std::string(sv_net::kTooManyLoggingIn))) << k.what;
    } else if (last != nullptr) {
      int skipped = 0;
      EXPECT_TRUE(b.waiters[k.taken].closed_within(1s, &skipped)) << k.what;
      EXPECT_EQ(skipped, 0) << k.what;
    }
    for (const Held& h : k.held) {
      if (h.playing) {
        EXPECT_TRUE(b.slots[h.place].in_use && b.slots[h.place].playing) << k.what << ": player " << h.place;
        continue;
      }
      if (h.place == k.taken) continue;
      const sv_state::Session& s = b.places[h.place];
      EXPECT_TRUE(s.in_use && s.accept_ms == h.accept_ms && bool(s.closing) == h.closing)
          << k.what << ": place " << h.place << " was touched";
    }
    for (int i = 0; i < sv_admit::kWaiting; ++i) {
      EXPECT_EQ(bool(b.places[i].in_use), k.full || listed[i] || i == k.taken) << k.what << ": place " << i;
    }
    for (const Opened& o : k.after)
      EXPECT_EQ(sv_admit::admit_busy(b.server.admit, o.address, kNow), o.connections) << k.what << ": " << o.address;
  }
}

// Every waiting place is read and timed out, whichever word of the marks of
// those in use holds it: a status connection alone in place i has its
// status answered by a pass, and is closed by the pass 15 s after its
// accept.
TEST(Waiting, EveryPlaceIsReadAndTimedOut) {
  for (int place : {0, 63, 64, 100, sv_admit::kWaiting - 1}) {
    Bench b;
    sv_state::Session& s = b.wait(place, kStatus);
    s.accept_ms = 1000;
    ASSERT_TRUE(b.waiters[place].send(0x00, ""));
    sv_net::net_pump_pre(b.server, 1000);
    sv_net::net_flush(b.server, 1000);
    std::optional<Packet> status = b.waiters[place].read(1s);
    ASSERT_TRUE(status) << "place " << place << " was not read";
    EXPECT_EQ(status->id, 0x00) << place;
    sv_net::net_pump_pre(b.server, 1000 + sv_net::kPrePlayTimeoutMs + 1);
    EXPECT_TRUE(s.closing) << "place " << place << " was not timed out";
  }
}

// A login moved from its waiting place into a slot leaves the waiting set:
// what its client sends in the game, read at the ticks, never wakes the
// loop's wait between them while another connection waits.
TEST(Waiting, ALoginMovedToASlotLeavesTheWaitingSet) {
  Bench b;
  const uint16_t port = b.listen();
  b.server.config.max_players = sv_state::kSessions;
  b.server.config.compression_threshold = -1;
  Client player, idle;
  ASSERT_TRUE(player.connect(port));
  sv_net::net_accept_all(b.server, 5);
  ASSERT_TRUE(player.handshake(port, 2) && player.login_start("Mover"));
  ASSERT_TRUE(test_support::comes_within([&] {
    sv_net::net_pump_pre(b.server, 5);
    return b.slots[0].in_use;
  }));
  EXPECT_EQ(b.slots[0].state, kPlay);
  sv_net::net_flush(b.server, 5);
  std::optional<Packet> success = player.read(1s);
  ASSERT_TRUE(success && success->id == 0x02);
  ASSERT_TRUE(idle.connect(port, 0, 0x7F000002));
  sv_net::net_accept_all(b.server, 5);
  ASSERT_TRUE(b.places[0].in_use) << "another connection waits";
  ASSERT_TRUE(player.send(0x00, std::string(8, '\0')));  // any packet: unread before the next tick
  sv_net::net_pump_pre(b.server, 5);
  sv_net::net_flush(b.server, 5);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(sv_net::net_wait(b.server, 100));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms) << "the loop spins";
}

// Connections accepted in one pass have not been read yet: none of them is
// pushed out by one accepted after it in the same pass. With every waiting
// place taken, two of them by stalled connections of the friends' address
// and the others by connections no friend may take, four friends accepted
// in one pass: the first two take the stalled ones' places, and the two
// after them, finding none accepted before the pass, are closed at once
// without a byte.
TEST(Waiting, OnePassOfAcceptsNeverPushesOutItsOwn) {
  constexpr uint32_t kFriends = 0x7F050001, kOthers = 0x7F050002;
  constexpr int64_t kNow = 5000;
  constexpr int kLast = sv_admit::kWaiting - 2;  // the friends' two stalled ones
  Bench b;
  const uint16_t port = b.listen();
  b.server.ticks = kNow / sv_clock::kTickMs;
  for (int i = 0; i < sv_admit::kWaiting; ++i) {
    sv_state::Session& s = b.wait(i, kHandshake);
    s.wire.sock.peer_addr = i < kLast ? kOthers : kFriends;
    s.accept_ms = i < kLast ? kNow : 0;
    s.accept_tick = s.accept_ms / sv_clock::kTickMs;
    s.accept_seq = i < kLast ? 1000 + static_cast<uint64_t>(i) : static_cast<uint64_t>(i - kLast + 30);
  }
  b.server.admit.accepted = 40;  // the others' numbers are to come: never taken in this pass
  Client friends[4];
  for (Client& f : friends) ASSERT_TRUE(f.connect(port, 0, kFriends));
  sv_net::net_accept_all(b.server, kNow);
  for (int i = kLast; i < sv_admit::kWaiting; ++i)
    EXPECT_TRUE(b.waiters[i].closed_within(1s)) << "the stalled one in place " << i;
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(friends[i].closed_within(50ms)) << "friend " << i << " was pushed out";
    EXPECT_EQ(b.places[kLast + i].accept_seq, 41u + static_cast<uint64_t>(i)) << "friend " << i;
  }
  for (int i = 2; i < 4; ++i) {
    int skipped = 0;
    EXPECT_TRUE(friends[i].closed_within(1s, &skipped)) << "friend " << i;
    EXPECT_EQ(skipped, 0) << "friend " << i;
  }
}

// A connection from an address whose rate is spent takes no waiting place,
// though every place is free, and is sent nothing: it is held back, open,
// until kHoldMs has passed, then closed (by the release the reap phase
// runs), while another address's connection takes the lowest place.
TEST(Waiting, AConnectionBeyondItsAddresssRateIsHeldBackThenClosed) {
  constexpr uint32_t kHome = 0x7F000001, kOther = 0x7F000002;
  constexpr int64_t kNow = 5000;
  Bench b;
  const uint16_t port = b.listen();
  for (int n = 0; n < sv_admit::kBurst; ++n) ASSERT_TRUE(sv_admit::admit_arrival(b.server.admit, kHome, kNow));
  Client over, other;
  ASSERT_TRUE(over.connect(port, 0, kHome));
  sv_net::net_accept_all(b.server, kNow);
  ASSERT_TRUE(other.connect(port, 0, kOther));
  sv_net::net_accept_all(b.server, kNow);
  EXPECT_TRUE(b.places[0].in_use && b.places[0].wire.sock.peer_addr == kOther) << "the rate was not applied";
  for (int i = 1; i < sv_admit::kWaiting; ++i) EXPECT_FALSE(b.places[i].in_use) << "place " << i;
  for (int i = 0; i < sv_state::kSessions; ++i) EXPECT_FALSE(b.slots[i].in_use) << "slot " << i;
  EXPECT_EQ(b.server.admit.held.count, 1);
  EXPECT_FALSE(over.closed_within(50ms)) << "closed at once instead of held back";
  sv_admit::admit_release(b.server.admit, kNow + sv_admit::kHoldMs - 1);
  EXPECT_FALSE(over.closed_within(50ms)) << "closed before its time";
  sv_admit::admit_release(b.server.admit, kNow + sv_admit::kHoldMs);
  int skipped = 0;
  EXPECT_TRUE(over.closed_within(1s, &skipped)) << "never closed";
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(b.server.admit.held.count, 0);
}

// One client reconnecting from one address as fast as it can: when each
// connection completes its status exchange (the status, then the ping,
// as a server list does) or its login (Login Success, the player then
// leaving at once), each is given back to the rate, so a household
// pinging and then joining spends one connection a player; but only
// kBurst at once and kPerSecond a second are, so at one moment 2 * kBurst
// are let in and then the next is held back, and a second later
// 2 * kPerSecond more. A client that only asks the status (and then asks
// again, which closes it) gives nothing back: kBurst, then kPerSecond a
// second.
TEST(Waiting, ExchangesAndLoginsDoneGiveTheirConnectionsBackWithinBounds) {
  constexpr uint32_t kHome = 0x7F000001;
  constexpr int64_t kNow = 5000;
  enum class Way { ping, ask_twice, login };
  struct Case {
    const char* what;
    Way way;
    int at_once, a_second_later;
  };
  const int burst = static_cast<int>(sv_admit::kBurst), steady = static_cast<int>(sv_admit::kPerSecond);
  for (Case k : {Case{"status exchanges done", Way::ping, 2 * burst, 2 * steady},
                 Case{"status asked twice", Way::ask_twice, burst, steady},
                 Case{"logins answered", Way::login, 2 * burst, 2 * steady}}) {
    Bench b;
    const uint16_t port = b.listen();
    b.server.config.compression_threshold = -1;
    // Connections until one is held back, at most `most`; each let in runs
    // its exchange, or its login and a leave, to the end.
    const auto let_in_until_held = [&](int64_t now, int most) {
      b.server.now = now;
      for (int n = 0; n < most; ++n) {
        Client c;
        if (!c.connect(port, 0, kHome)) return -1;
        sv_net::net_accept_all(b.server, now);
        if (b.server.admit.held.count > 0) {
          sv_admit::admit_free(b.server.admit);
          return n;
        }
        if (k.way == Way::login) {
          c.handshake(port, 2);
          c.login_start("P" + std::to_string(now) + "_" + std::to_string(n));
        } else {
          c.handshake(port, 1);
          c.send(0x00, "");
        }
        sv_net::net_pump_pre(b.server, now);
        sv_net::net_flush(b.server, now);
        std::optional<Packet> answer = c.read(1s);
        if (!answer || answer->id != (k.way == Way::login ? 0x02 : 0x00)) return -1;
        if (k.way == Way::login) {
          for (sv_state::Session& s : b.slots) s.closing = s.in_use;  // he leaves at once
        } else if (k.way == Way::ping) {
          std::string time;
          wire_client::put_i64(time, n);
          c.send(0x01, time);
        } else {
          c.send(0x00, "");
        }
        sv_net::net_pump_pre(b.server, now);
        sv_net::net_flush(b.server, now);
        if (k.way == Way::ping) {
          std::optional<Packet> pong = c.read(1s);
          if (!pong || pong->id != 0x01) return -1;
        }
        sv_net::net_reap(b.server);
        sv_linger::linger_free(b.server.lingering);
      }
      return most;
    };
    EXPECT_EQ(let_in_until_held(kNow, 3 * burst), k.at_once) << k.what;
    EXPECT_EQ(let_in_until_held(kNow + 1000, 3 * burst), k.a_second_later) << k.what;
  }
}

// ---- the intake budget ----

// A creative-slot body for hotbar slot 36, item `item` x 1, whose NBT is a
// compound holding a list of `n` empty compounds.
std::string creative_with_list(int32_t item, uint32_t n) {
  std::string b = {'\x00', '\x24', '\x01'};
  wire_client::put_varint(b, item);
  b += '\x01';
  b += std::string("\x0a\x00\x00\x09\x00\x01" "a\x0a", 8);
  for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<char>((n >> shift) & 0xff));
  b += std::string(n, '\0');
  b.push_back('\0');
  return b;
}

// A creative player's packets against his budget, in order: an id no
// handler takes is dropped without inflating; an item larger than any
// packet a handler takes is dropped too, without inflating, but charged in
// full: it runs on the full budget and leaves a debt; the packet after it waits unread until the debt is paid; a
// session that stays behind for four seconds is kicked.
TEST(Intake, PacketsBeyondTheBudgetWaitInOrderAndAStarvedSessionIsKicked) {
  Bench b;
  b.server.version.ops.registry(b.server.registry);
  sv_state::Session& s = b.open(0, kPlay, 256);
  s.playing = 1;
  Client& c = b.peers[0];
  const int32_t creative = sv_send::wire_id(b.server, SemId::play_toServer_set_creative_slot);
  const int32_t held = sv_send::wire_id(b.server, SemId::play_toServer_held_item_slot);
  c.send_compressed(0x70, std::string((8 << 20) - 1, '\0'));  // the largest packet
  sv_net::net_pump_play(b.server, 0);
  EXPECT_EQ(mc_codec::wire_stat_packets(s.wire), 1u);
  EXPECT_EQ(mc_codec::wire_stat_inflated(s.wire), 0u);

  const std::string item = creative_with_list(1, 200000);
  const int64_t debt = static_cast<int64_t>(item.size()) + 1 - sv_intake::kBurst;
  const int64_t paid_ms = debt * sv_intake::kTickMs / sv_intake::kBytesPerTick;
  c.send_compressed(creative, item);
  c.send_compressed(held, std::string("\x00\x03", 2));
  sv_net::net_pump_play(b.server, 1000);
  EXPECT_EQ(mc_codec::wire_stat_inflated(s.wire), 0u);
  EXPECT_EQ(s.held_slot, 0);
  sv_net::net_pump_play(b.server, 1000 + paid_ms / 2);
  EXPECT_EQ(s.held_slot, 0);
  sv_net::net_pump_play(b.server, 1000 + paid_ms + sv_intake::kTickMs);
  EXPECT_EQ(s.held_slot, 3);
  EXPECT_FALSE(sv_intake::intake_holding(s.intake));  // caught up

  const std::string huge = creative_with_list(2, 4 << 20);
  c.send_compressed(creative, huge);
  c.send_compressed(held, std::string("\x00\x05", 2));
  for (int64_t tick = 0; tick < sv_intake::kHeldKickTicks; ++tick) {
    sv_net::net_pump_play(b.server, 2000 + tick * sv_intake::kTickMs);
    b.server.ticks += 1;
  }
  const uint64_t held_packet = 3;  // id and slot
  EXPECT_EQ(mc_codec::wire_stat_inflated(s.wire), held_packet);
  EXPECT_FALSE(s.closing);
  sv_net::net_pump_play(b.server, 2000 + sv_intake::kHeldKickMs);
  EXPECT_TRUE(s.closing);
  EXPECT_EQ(s.held_slot, 3);
  std::optional<Packet> kick = c.read();
  ASSERT_TRUE(kick);
  EXPECT_EQ(kick->id, 0x1a);
  EXPECT_EQ(Reader{kick->body}.string(), component(std::string(sv_net::kOverBudget)));
}

// ---- frames before login ----

// A frame of length L (after its prefix): packet id 0 and L - 1 filler
// bytes, then 60 KiB more that nobody should read.
std::string frame_of_length(uint64_t len) {
  std::string f;
  wire_client::put_varint(f, static_cast<int32_t>(len));
  f.push_back('\0');
  f.append(len - 1, 'x');
  return f + std::string(60 * 1024, 'y');
}

// Before login each state takes frames up to its largest packet, and a
// frame one byte longer closes the connection on its length prefix: none
// of the frame is read (the wire received no more than a small receive of
// the 60 KiB behind it), nothing is sent, and the close is at once, not a
// lingering hang-up.
TEST(PrePlay, AFrameLongerThanTheStatesLargestPacketIsRefusedUnread) {
  struct Case {
    const char* what;
    int32_t state;
    uint64_t largest;
  };
  const Case cases[] = {
      {"handshake", kHandshake, sv_net::kLargestHandshake},
      {"status", kStatus, sv_net::kLargestStatus},
      {"login", kLogin, sv_net::kLargestLogin},
  };
  for (const Case& c : cases) {
    for (const bool over : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (over ? ", one byte over" : ", its largest"));
      Bench b;
      sv_state::Session& s = b.open(0, c.state);
      ASSERT_TRUE(b.peers[0].send_bytes(frame_of_length(c.largest + (over ? 1 : 0))));
      sv_net::pump(b.server, s, sv_net::kPrePlayPackets, false, 0);
      EXPECT_EQ(mc_codec::wire_stat_packets(s.wire), over ? 0u : 1u);
      if (!over) continue;
      EXPECT_TRUE(s.closing);
      EXPECT_LE(mc_codec::wire_stat_in(s.wire), mc_codec::kSmallReceive);
      sv_net::net_reap(b.server);
      EXPECT_FALSE(s.in_use);
      EXPECT_EQ(b.server.lingering.count, 0);
      std::optional<Packet> nothing = b.peers[0].read(100ms);
      EXPECT_FALSE(nothing);
    }
  }
}

// The largest packets a client sends before login are taken whole: a
// handshake naming a server address of 255 three-byte characters, a login
// start of 16 such characters with a player UUID (refused for its name,
// and told so), a status ping.
TEST(PrePlay, TheLargestPacketsOfEachStateAreTaken) {
  const std::string euro = "\xe2\x82\xac";  // a three-byte character
  std::string host;
  for (int i = 0; i < 255; ++i) host += euro;
  std::string name;
  for (int i = 0; i < 16; ++i) name += euro;
  Bench b;
  sv_state::Session& s = b.open(0, kHandshake);
  Client& c = b.peers[0];
  std::string hello;
  wire_client::put_varint(hello, 763);
  wire_client::put_string(hello, host);
  wire_client::put_u16(hello, 25565);
  wire_client::put_varint(hello, 2);
  std::string start;
  wire_client::put_string(start, name);
  start.push_back('\x01');
  start.append(16, '\x07');
  ASSERT_TRUE(c.send(0x00, hello) && c.send(0x00, start));
  sv_net::pump(b.server, s, sv_net::kPrePlayPackets, false, 0);
  EXPECT_EQ(mc_codec::wire_stat_packets(s.wire), 2u);
  mc_codec::wire_flush(s.wire, 0);
  std::optional<Packet> kick = c.read();
  ASSERT_TRUE(kick);
  EXPECT_EQ(kick->id, 0x00);
  EXPECT_EQ(Reader{kick->body}.string(), component("Invalid player name"));

  sv_state::Session& st = b.open(1, kStatus);
  std::string ping;
  wire_client::put_i64(ping, 0x0102030405060708);
  ASSERT_TRUE(b.peers[1].send(0x01, ping));
  sv_net::pump(b.server, st, sv_net::kPrePlayPackets, false, 0);
  mc_codec::wire_flush(st.wire, 0);
  std::optional<Packet> pong = b.peers[1].read();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->id, 0x01);
  EXPECT_EQ(pong->body, ping);
}

// ---- typed requests beyond the queue ----

// A frame as a client with compression on sends a packet below the
// threshold (data length 0).
std::string plain_frame(int32_t id, const std::string& body) {
  std::string inner;
  wire_client::put_varint(inner, 0);
  wire_client::put_varint(inner, id);
  inner += body;
  std::string frame;
  wire_client::put_varint(frame, static_cast<int32_t>(inner.size()));
  return frame + inner;
}

// A completion request's body.
std::string completion_body(int32_t transaction) {
  std::string b;
  wire_client::put_varint(b, transaction);
  wire_client::put_string(b, "/");
  return b;
}

// A command frame whose id sits behind more empty deflate blocks than a
// peek decodes (100 blocks, some 1.1 KiB): the peek cannot tell what it is.
std::string hidden_command(int32_t id) {
  return wire_client::frame_behind_empty_blocks(100, id, wire_client::command_body("time set day", 1100));
}

// A player whose client sends scripts of typed requests at once, with
// compression on (threshold 256), beside a second player who reads the
// chat; the server's tick count starts at 1000.
struct Typist {
  Bench b;
  sv_state::Session& s;
  int32_t transaction = 0;
  Typist() : s(b.player(0, "Typist")) {
    b.server.version.ops.registry(b.server.registry);
    mc_codec::wire_set_threshold(s.wire, 256);
    b.peers[0].threshold = 256;
    b.player(1, "Reader");
    b.server.ticks = 1000;
  }
  // The frames of a script: c a command, h a chat line, t a completion
  // request, x a command whose id the peek cannot see.
  std::vector<std::string> frames(const std::string& script) {
    std::vector<std::string> out;
    const int32_t command = sv_send::wire_id(b.server, SemId::play_toServer_chat_command);
    const int32_t chat = sv_send::wire_id(b.server, SemId::play_toServer_chat_message);
    const int32_t completion = sv_send::wire_id(b.server, SemId::play_toServer_tab_complete);
    for (char k : script) {
      if (k == 'c') out.push_back(plain_frame(command, wire_client::command_body("time set day")));
      if (k == 'h') out.push_back(plain_frame(chat, wire_client::chat_body("hello")));
      if (k == 't') out.push_back(plain_frame(completion, completion_body(++transaction)));
      if (k == 'x') out.push_back(hidden_command(command));
    }
    return out;
  }
  void send(const std::string& script) {
    std::string all;
    for (const std::string& f : frames(script)) all += f;
    ASSERT_TRUE(b.peers[0].send_bytes(all));
  }
  // One tick's "net_in" at the server's tick count, the tick counted after.
  void tick(int64_t now) {
    b.server.now = now;
    sv_core::phase_net_in(b.server);
    b.server.ticks += 1;
  }
};

// While the request queue has no room for the next typed request, the pump
// leaves it, and all that follows, unread and uncharged in the socket, and
// the session is behind; once the queue has moved, it is read.
TEST(Requests, ATypedRequestWithoutRoomWaitsUnreadAndUncharged) {
  const std::string full(sv_play::kRequestBurst + sv_requests::kQueueSlots, 'c');
  const struct {
    const char* what;
    std::string script;
    size_t read;  // frames read before the hold
  } cases[] = {
      {"a command", full + "cc", full.size()},
      {"a chat line after 2 run and 8 wait", std::string(2 + sv_requests::kQueueSlots, 'h') + "hc", 10},
      {"a completion replaces the waiting one; the command after it waits",
       full.substr(1) + "t" + "tc", full.size() + 1},
      {"a command whose id the peek cannot see", full + "xc", full.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Typist t;
    const std::vector<std::string> frames = t.frames(c.script);
    t.send(c.script);
    t.tick(0);
    int64_t charged = 0;
    for (size_t i = 0; i < c.read; ++i) charged += static_cast<int64_t>(frames[i].size());
    EXPECT_EQ(mc_codec::wire_stat_packets(t.s.wire), c.read);
    EXPECT_EQ(t.s.intake.level, sv_intake::kBurst - charged);
    EXPECT_EQ(sv_requests::queue_size(t.s.requests), sv_requests::kQueueSlots);
    EXPECT_TRUE(sv_intake::intake_holding(t.s.intake));
    EXPECT_FALSE(t.s.closing);
    // Room comes when the budget lets the oldest waiting request run.
    uint64_t read = c.read;
    for (int tick = 1; read < frames.size() && tick <= 8; ++tick) {
      t.tick(0);
      read = mc_codec::wire_stat_packets(t.s.wire);
    }
    EXPECT_EQ(read, frames.size());
    EXPECT_FALSE(sv_intake::intake_holding(t.s.intake));
    EXPECT_FALSE(t.s.closing);
  }
}

// A session held back, by its byte budget or by a full request queue, is
// kicked once it has been behind for kHeldKickTicks ticks the server has
// run, and not before, however much wall time passes: 10 s without a tick
// (the process stopped) count nothing. The reason of the hold picks the
// kick's text.
TEST(Requests, AHeldSessionIsKickedAfterEightyTicksWhateverTheWallTime) {
  const struct {
    const char* what;
    bool queue;
    std::string_view text;
  } cases[] = {
      {"a full request queue", true, sv_play::kRequestFlood},
      {"the byte budget", false, sv_net::kOverBudget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Typist t;
    if (c.queue) {
      t.send(std::string(200, 'c'));  // more than a request a tick for 80 ticks
    } else {
      // A creative slot charged 8 MiB: its debt outlasts 10 s of refill, so
      // the next packet still waits when the stall ends.
      const int32_t creative = sv_send::wire_id(t.b.server, SemId::play_toServer_set_creative_slot);
      t.b.peers[0].send_compressed(creative, creative_with_list(1, (8 << 20) - 64));
      t.send("c");
    }
    int64_t now = 0;
    t.tick(now);
    ASSERT_TRUE(sv_intake::intake_holding(t.s.intake));
    const int64_t held = t.s.intake.held_since;
    now += 10000;  // the stall
    while (t.b.server.ticks < held + sv_intake::kHeldKickTicks) {
      t.tick(now);  // ticks run back to back, as a server that cannot skip them does
      ASSERT_FALSE(t.s.closing) << t.b.server.ticks - held << " ticks behind";
    }
    t.tick(now);
    ASSERT_TRUE(t.s.closing);
    std::optional<Packet> kick;
    for (std::optional<Packet> p = t.b.peers[0].read(); p; p = t.b.peers[0].read(50ms)) {
      if (p->id == 0x1a) kick = p;
    }
    ASSERT_TRUE(kick);
    EXPECT_EQ(Reader{kick->body}.string(), component(std::string(c.text)));
  }
}

TEST(Slots, ReapLowersTheOnlineCountForPlayers) {
  Bench b;
  b.player(0, "A");
  b.player(1, "B");
  b.slots[1].closing = 1;
  sv_net::net_reap(b.server);
  EXPECT_EQ(b.server.online, 1);
  EXPECT_TRUE(b.slots[0].in_use);
  EXPECT_FALSE(b.slots[1].in_use);
  EXPECT_EQ(b.slots[1].wire.sock.fd, -1);
}

}  // namespace
