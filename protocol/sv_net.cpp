// Interim minimal version: real listener, connections closed on accept.
#include "protocol/sv_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "play/sv_persist_player.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"

namespace sv_net {

bool listener_open(uint32_t address, uint16_t port, int32_t& fd, uint16_t& bound) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  int one = 1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  socklen_t len = sizeof sa;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, kBacklog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(s);
    return false;
  }
  fd = s;
  bound = ntohs(sa.sin_port);
  return true;
}

void listener_close(int32_t fd) {
  if (fd >= 0) ::close(fd);
}

void net_accept_all(sv_core::Server& server, int64_t) {
  if (server.listener < 0) return;
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    int c = ::accept4(server.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;
    ::close(c);  // no protocol is spoken yet
  }
}

int free_slot(const sv_core::Server& server) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    if (!server.sessions[i].in_use) return i;
  }
  return -1;
}

void net_pump_pre(sv_core::Server& server, int64_t now) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    if (!s.in_use || s.closing || s.state == sv_state::kPlay) continue;
    if (now - s.accept_ms > kPrePlayTimeoutMs) s.closing = 1;
  }
}

void net_pump_play(sv_core::Server&, int64_t) {}

void net_reap(sv_core::Server& server) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    if (!s.in_use || !s.closing) continue;
    if (s.playing) {
      if (server.world_folder.len != 0) sv_persist_player::persist_player(server, s);
      server.online -= 1;
    }
    sv_state::session_reset(s);
  }
}

void net_drop_all(sv_core::Server& server, std::string_view reason) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    bool greeted = s.state == sv_state::kLogin || s.state == sv_state::kPlay;
    if (s.in_use && !s.closing && greeted) sv_send::send_kick(server, s, reason);
  }
  for (int i = 0; i < sv_state::kSessions; ++i) {
    if (server.sessions[i].in_use) server.sessions[i].closing = 1;
  }
  net_reap(server);
}

}  // namespace sv_net
