// Picking the ports tests listen on: at random outside the system's
// ephemeral range, checked by listening on it a moment, and tried again
// elsewhere while taken.
#include "tests/support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "protocol/sv_net.h"

namespace test_support {

namespace {

// Ports below this one are left to the machine's services.
constexpr int kLowestPicked = 10000;
constexpr int kPickTries = 200;

struct PortSpan {
  int first, last;
};

// The system's ephemeral range ("first last").
PortSpan ephemeral_range() {
  PortSpan r{32768, 60999};
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int first = 0, last = 0;
  if (in >> first >> last) r = {first, last};
  return r;
}

// The ports kept out of the ephemeral range's use ("8080,9000-9100").
std::vector<PortSpan> reserved_ports() {
  std::vector<PortSpan> out;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_reserved_ports");
  std::string item;
  while (std::getline(in, item, ',')) {
    int first = 0, last = 0;
    const int n = std::sscanf(item.c_str(), "%d-%d", &first, &last);
    if (n >= 1) out.push_back({first, n == 2 ? last : first});
  }
  return out;
}

// Whether a socket can listen on the port on every IPv4 address; port 0 asks
// the system for one, written back. SO_REUSEADDR as the server sets it: a
// port a closed connection still waits on is free to the server too.
bool can_listen(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (ok) port = ntohs(a.sin_port);
  close(fd);
  return ok;
}

}  // namespace

int free_port() {
  const PortSpan ephemeral = ephemeral_range();
  const std::vector<PortSpan> reserved = reserved_ports();
  const auto in = [](int port, const PortSpan& s) { return port >= s.first && port <= s.last; };
  std::random_device seed;
  std::mt19937 rng(seed());
  std::uniform_int_distribution<int> any(kLowestPicked, 65535);
  for (int i = 0; i < kPickTries; ++i) {
    int port = any(rng);
    if (in(port, ephemeral)) continue;
    if (std::any_of(reserved.begin(), reserved.end(), [&](const PortSpan& s) { return in(port, s); })) continue;
    if (can_listen(port)) return port;
  }
  int port = 0;
  return can_listen(port) ? port : 0;
}

int listen_on_a_free_port(const std::function<int(int port)>& open, const std::function<int()>& pick) {
  int result = EADDRINUSE;
  for (int i = 0; i < kListenTries && result == EADDRINUSE; ++i) result = open(pick());
  return result;
}

bool loopback_listener(int32_t& fd, uint16_t& port) {
  return listen_on_a_free_port([&](int candidate) {
           int err = 0;
           return sv_net::listener_open(0x7F000001, static_cast<uint16_t>(candidate), fd, port, &err) ? 0 : err;
         }) == 0;
}

int hold_free_port(int& port) {
  int fd = -1;
  listen_on_a_free_port([&](int candidate) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(candidate));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
      const int err = errno;
      close(fd);
      fd = -1;
      return err;
    }
    port = candidate;
    return 0;
  });
  return fd;
}

}  // namespace test_support
