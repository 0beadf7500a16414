// sv_net: the listening socket and the connection slots' life on the
// server thread: accept, pump, reap and drop.
//
// Interim minimal version: the listener is real (non-blocking IPv4, address
// reuse, backlog 64) and the reap and drop follow the slots' rules, but no
// packet is read yet: an accepted connection is closed at once. The
// connection layer replaces the accept and the pumps.
#pragma once

#include <cstdint>
#include <string_view>

namespace sv_core {
struct Server;
}

namespace sv_net {

constexpr int kBacklog = 64;
constexpr int kAcceptsPerPass = 16;
constexpr int64_t kPrePlayTimeoutMs = 15000;

// Opens a non-blocking listener on the IPv4 address (first octet most
// significant; 0 = every address) and port (0: the system chooses). On
// success sets fd and the port actually bound and returns true; on failure
// returns false and leaves nothing open.
bool listener_open(uint32_t address, uint16_t port, int32_t& fd, uint16_t& bound);
// Closes a listener opened by listener_open; -1 is ignored.
void listener_close(int32_t fd);

// Accepts up to 16 pending connections.
void net_accept_all(sv_core::Server& server, int64_t now);
// Index of the lowest free slot, or -1.
int free_slot(const sv_core::Server& server);
// Serves every slot not yet in play; closes those accepted more than
// 15000 ms ago that are still not in play.
void net_pump_pre(sv_core::Server& server, int64_t now);
// The "net_in" phase: reads the packets of every playing slot.
void net_pump_play(sv_core::Server& server, int64_t now);
// Frees every slot that is in use and closing, saving a playing one's data
// file when a world folder is in use and lowering the online count.
void net_reap(sv_core::Server& server);
// Kicks every slot in login or play with the reason, closes all, reaps.
void net_drop_all(sv_core::Server& server, std::string_view reason);

}  // namespace sv_net
