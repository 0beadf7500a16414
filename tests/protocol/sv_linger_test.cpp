// Hung-up sockets: closed when the peer ends the connection, fails it or
// their time is up, never before; the peer keeps writing meanwhile without
// a reset, reads what was written and then the end; a full table makes
// room by closing the socket that has lingered longest.
#include "protocol/sv_linger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/sv_net.h"
#include "tests/protocol/wire_client.h"
#include "tests/support/ports.h"

namespace {

using sv_linger::kLingerMax;
using sv_linger::kLingerMs;
using wire_client::Client;
using wire_client::Last;
using namespace std::chrono_literals;

// A loopback TCP connection: the server's non-blocking end and the client.
struct Pair {
  int32_t server_fd = -1;
  Client client;
};

void connect_pair(Pair& p) {
  int32_t listener = -1;
  uint16_t port = 0;
  ASSERT_TRUE(test_support::loopback_listener(listener, port));
  ASSERT_TRUE(p.client.connect(port));
  p.server_fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
  sv_net::listener_close(listener);
  ASSERT_GE(p.server_fd, 0);
}

bool is_open(int32_t fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Sends `n` writes of 1 KiB, 5 ms apart; false at the first that fails.
bool keep_sending(Client& c, int n) {
  const std::string chunk(1024, 'x');
  for (int i = 0; i < n; ++i) {
    if (!c.send_bytes(chunk)) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(Linger, ASocketIsClosedWhenItsPeerEndsItOrItsTimeIsUpNeverBefore) {
  struct Case {
    const char* what;
    bool peer_closes;     // the peer closes its side after reading the end
    int64_t pass_at;      // ms after the hang-up
    bool closed;          // by that pass
  };
  for (Case k : {Case{"the peer closes", true, 1, true}, Case{"a silent peer, time not up", false, kLingerMs - 1, false},
                 Case{"a silent peer, time up", false, kLingerMs, true}}) {
    Pair p;
    connect_pair(p);
    ASSERT_TRUE(::send(p.server_fd, "bye", 3, 0) == 3) << k.what;
    ASSERT_TRUE(p.client.send_bytes(std::string(4096, 'x'))) << k.what;  // never read by the server
    sv_linger::Lingering l;
    sv_linger::linger_add(l, p.server_fd, 100);
    EXPECT_EQ(l.count, 1) << k.what;
    // The peer gets what was written, then the end, while the socket lingers.
    char got[8] = {};
    EXPECT_EQ(::recv(p.client.fd(), got, sizeof got, 0), 3) << k.what;
    EXPECT_EQ(::recv(p.client.fd(), got, sizeof got, 0), 0) << k.what;
    EXPECT_TRUE(keep_sending(p.client, 4)) << k.what;
    if (k.peer_closes) p.client.close();
    std::this_thread::sleep_for(20ms);
    sv_linger::linger_pass(l, 100 + k.pass_at);
    EXPECT_EQ(l.count, k.closed ? 0 : 1) << k.what;
    EXPECT_EQ(is_open(p.server_fd), !k.closed) << k.what;
    sv_linger::linger_free(l);
    EXPECT_FALSE(is_open(p.server_fd)) << k.what;
  }
}

// Bytes the peer sent that wait unread in the socket.
int unread(int32_t fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// A peer with more queued than one pass throws away (a flooder, a client
// sending a large packet when it is kicked) still reads what was written
// and then the end, never a reset: its input is thrown away over several
// passes, and the socket is not closed while any of it is left.
TEST(Linger, APeerWithMoreThanAPassQueuedReadsItsGoodbyeAndTheEnd) {
  Pair p;
  connect_pair(p);
  const int flags = ::fcntl(p.client.fd(), F_GETFL);
  ::fcntl(p.client.fd(), F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(16384, 'z');
  for (int i = 0; i < 64 && unread(p.server_fd) <= int(3 * sv_linger::kLingerBytesPerPass); ++i) {
    if (::send(p.client.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
    std::this_thread::sleep_for(1ms);
  }
  ::fcntl(p.client.fd(), F_SETFL, flags);
  ASSERT_GT(unread(p.server_fd), int(sv_linger::kLingerBytesPerPass));
  ASSERT_EQ(::send(p.server_fd, "kick", 4, 0), 4);
  sv_linger::Lingering l;
  sv_linger::linger_add(l, p.server_fd, 0);
  for (int64_t t = 1; t <= 3; ++t) sv_linger::linger_pass(l, t);
  char got[8] = {};
  EXPECT_EQ(::recv(p.client.fd(), got, sizeof got, 0), 4);
  EXPECT_EQ(std::string(got, 4), "kick");
  errno = 0;
  EXPECT_EQ(::recv(p.client.fd(), got, sizeof got, 0), 0) << std::strerror(errno);
  EXPECT_TRUE(keep_sending(p.client, 4));
  sv_linger::linger_free(l);
}

TEST(Linger, AFullTableClosesTheSocketThatHasLingeredLongest) {
  std::vector<std::unique_ptr<Pair>> pairs;
  sv_linger::Lingering l;
  for (int i = 0; i <= kLingerMax; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    connect_pair(*pairs.back());
    sv_linger::linger_add(l, pairs.back()->server_fd, 1000 - i);  // the last one added has the oldest time
  }
  EXPECT_EQ(l.count, kLingerMax);
  EXPECT_FALSE(is_open(pairs[kLingerMax - 1]->server_fd));
  for (int i = 0; i <= kLingerMax; ++i) {
    if (i != kLingerMax - 1) {
      EXPECT_TRUE(is_open(pairs[i]->server_fd)) << i;
    }
  }
  sv_linger::linger_free(l);
  EXPECT_EQ(l.count, 0);
  for (const auto& p : pairs) EXPECT_FALSE(is_open(p->server_fd));
}

// A peer sending faster than a pass throws away keeps its connection: what
// a pass leaves waits in the socket, and no write of the peer fails.
TEST(Linger, APeerThatKeepsSendingIsNeverReset) {
  Pair p;
  connect_pair(p);
  sv_linger::Lingering l;
  sv_linger::linger_add(l, p.server_fd, 0);
  for (int64_t t = 1; t <= 20; ++t) {
    ASSERT_TRUE(p.client.send_bytes(std::string(sv_linger::kLingerBytesPerPass, 'y'))) << t;
    sv_linger::linger_pass(l, t * 50);
    ASSERT_EQ(l.count, 1) << t;
  }
  p.client.close();
  std::this_thread::sleep_for(20ms);
  sv_linger::linger_pass(l, 1050);
  sv_linger::linger_pass(l, 1100);
  EXPECT_EQ(l.count, 0);
}

}  // namespace
