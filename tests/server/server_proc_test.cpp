// The end-to-end harness itself: a port another program takes between the
// pick and the start costs a test nothing (the start is undone and made
// again on another port), and nothing else is started again; a listener a
// test opens in process (listen_on_a_free_port) likewise opens on another
// port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "protocol/sv_net.h"
#include "tests/protocol/wire_client.h"
#include "tests/support/bounded.h"
#include "tests/support/log_lines.h"
#include "tests/support/ports.h"
#include "tests/support/server_proc.h"

namespace {

using namespace std::chrono_literals;
using test_support::ServerProc;

// Another program's socket listening on every address at `port`; -1, with
// errno set, when it cannot be had. SO_REUSEADDR: the port may still wait out the close of an
// earlier test's connection, which keeps no one from listening.
int take_port(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// The status response's JSON of the server on port; "" when none came.
std::string status_at(int port) {
  wire_client::Client c;
  if (!c.connect(port) || !c.handshake(port, 1) || !c.send(0x00, "")) return "";
  const std::optional<wire_client::Packet> p = c.read();
  if (!p || p->id != 0x00) return "";
  wire_client::Reader r{p->body};
  return r.string();
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The port picked at construction is taken before the start, the server set
// to every address or to one: the start ends on it and is made again on
// another port, where the server answers and which port() reports. The
// start made again finds the folder as the test left it: a first start
// (settings written anew), the leftover of an interrupted save still there
// to be removed, a log holding that start's lines alone.
TEST(Harness, APortTakenBetweenThePickAndTheStartCostsNothing) {
  struct Case {
    const char* server_ip;
    const char* shown;  // the address in the server's lines
  };
  const Case cases[] = {{"", "*"}, {"127.0.0.1", "127.0.0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ServerProc p;
    const int picked = p.port();
    const int held = take_port(picked);  // -1 with EADDRINUSE: another program was first, as good
    ASSERT_TRUE(held >= 0 || errno == EADDRINUSE) << "port " << picked << ": " << std::strerror(errno);
    const std::string settings = *c.server_ip ? "server-ip=" + std::string(c.server_ip) + "\n" : "";
    if (!settings.empty()) test_support::write_file(p.dir() + "/server.properties", settings);
    const std::string leftover = p.dir() + "/server.properties.tmp-Ab3dE9";
    test_support::write_file(leftover, "cut short");

    ASSERT_TRUE(p.start()) << p.out();
    EXPECT_GE(p.restarts(), 1);  // more when another program took the next port too
    EXPECT_NE(p.port(), picked);
    EXPECT_NE(status_at(p.port()).find("\"protocol\":763"), std::string::npos) << p.out();
    const std::string shown = c.shown;
    EXPECT_TRUE(holds(p.out(), "INFO]: Starting Minecraft server on " +
                                   (*c.server_ip ? "bound address" : shown) + ":" + std::to_string(p.port()) + "\n"))
        << p.out();
    EXPECT_FALSE(holds(p.out(), "Could not listen")) << p.out();
    EXPECT_TRUE(holds(p.out(), settings.empty() ? "INFO]: No server.properties found: generating a new one\n"
                                                : "INFO]: Loading properties\n"))
        << p.out();
    EXPECT_TRUE(holds(p.out(), "INFO]: Removed 1 temporary file left by an interrupted save\n")) << p.out();
    EXPECT_FALSE(test_support::file_exists(leftover));
    // Each line reaches the log file just after standard output: the two
    // agree once the last one has.
    const auto logged = [&] {
      return test_support::log_messages(test_support::read_file(p.dir() + "/logs/latest.log"));
    };
    EXPECT_TRUE(test_support::comes_within([&] { return logged() == test_support::log_messages(p.out()); }));
    EXPECT_EQ(logged(), test_support::log_messages(p.out()));
    p.send_line("stop");
    EXPECT_EQ(p.wait_exit(), std::optional<int>(0)) << p.out();
    if (held >= 0) close(held);
  }
}

// listen_on_a_free_port, with the server's own listener: the first port
// tried is taken, and the listener opens on another; when every port is
// taken it gives up after kListenTries tries, and any other failure ends
// the tries at once.
TEST(Harness, AListenerWhosePortIsTakenOpensOnAnother) {
  int taken = 0;
  const int held = test_support::hold_free_port(taken);
  ASSERT_GE(held, 0);
  std::vector<int> tried;
  int32_t fd = -1;
  uint16_t bound = 0;
  const auto listener = [&](int port) {
    tried.push_back(port);
    int err = 0;
    return sv_net::listener_open(0, static_cast<uint16_t>(port), fd, bound, &err) ? 0 : err;
  };
  int picks = 0;
  const auto first_taken = [&] { return ++picks == 1 ? taken : test_support::free_port(); };
  ASSERT_EQ(test_support::listen_on_a_free_port(listener, first_taken), 0);
  ASSERT_GE(tried.size(), 2u);  // more when another program took the next port too
  EXPECT_EQ(tried.front(), taken);
  EXPECT_NE(bound, taken);
  EXPECT_EQ(bound, tried.back());
  sv_net::listener_close(fd);

  tried.clear();
  EXPECT_EQ(test_support::listen_on_a_free_port(listener, [&] { return taken; }), EADDRINUSE);
  EXPECT_EQ(tried, std::vector<int>(test_support::kListenTries, taken));

  tried.clear();
  const auto refused = [&](int port) {
    tried.push_back(port);
    return EACCES;
  };
  EXPECT_EQ(test_support::listen_on_a_free_port(refused, first_taken), EACCES);
  EXPECT_EQ(tried.size(), 1u);
  close(held);
}

// Every start finds its port taken: the harness gives up after
// kStartTries starts and says so, the last start's lines kept for the test
// to show.
TEST(Harness, StartsOnTakenPortsEndAfterABoundedNumber) {
  int port = 0;
  const int held = test_support::hold_free_port(port);
  ASSERT_GE(held, 0);
  int picks = 0;
  ServerProc p([&] {
    ++picks;
    return port;
  });
  EXPECT_FALSE(p.start());
  EXPECT_EQ(picks, ServerProc::kStartTries);
  EXPECT_EQ(p.restarts(), ServerProc::kStartTries - 1);
  EXPECT_TRUE(holds(p.out(), "ERROR]: Could not listen on *:" + std::to_string(port) + ": Address already in use\n"))
      << p.out();
  close(held);
}

// A start that ends for any other reason is the test's to read, never made
// again (its port picked once): a world it cannot read, a second start in a
// running server's folder, and a start on a port the test holds on purpose
// (start_raw).
TEST(Harness, OnlyATakenPortStartsAgain) {
  int picks = 0;
  const auto counted = [&] {
    ++picks;
    return test_support::free_port();
  };
  {
    ServerProc p(counted);
    test_support::write_file(p.dir() + "/world/level.dat", "x");
    ASSERT_TRUE(p.start());
    EXPECT_EQ(p.wait_exit(), std::optional<int>(1));
    EXPECT_TRUE(holds(p.out(), "Could not read " + p.dir() + "/world/level.dat")) << p.out();
    EXPECT_EQ(p.restarts(), 0);
  }
  {
    ServerProc first, second(counted);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.wait_stdout("]: Done (")) << first.out();
    ASSERT_TRUE(second.start_listening({"nogui", "--dir", first.dir()}));
    EXPECT_EQ(second.wait_exit(), std::optional<int>(1));
    EXPECT_TRUE(holds(second.out(), "is in use by another server")) << second.out();
    EXPECT_EQ(second.restarts(), 0);
  }
  {
    ServerProc first, second(counted);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.wait_stdout("]: Done (")) << first.out();
    const std::string port = std::to_string(first.port());
    ASSERT_TRUE(second.start_raw({"nogui", "--dir", second.dir(), "--port", port}));
    EXPECT_EQ(second.wait_exit(), std::optional<int>(1));
    EXPECT_TRUE(holds(second.out(), "ERROR]: Could not listen on *:" + port + ": Address already in use\n"))
        << second.out();
    EXPECT_EQ(second.restarts(), 0);
  }
  EXPECT_EQ(picks, 3);  // one each, at construction
}

}  // namespace
