// sv_send: sending packets to a session by name.
//
// Interim minimal version: the packet encoder is not wired in yet, so
// nothing reaches a client; a kick still marks the session closing. The
// connection layer replaces it.
#pragma once

#include <string_view>

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_send {

// Disconnects the session with the reason (login or play disconnect) and
// marks it closing.
void send_kick(sv_core::Server& server, sv_state::Session& session, std::string_view reason);
// Sends the text as a system-chat line; false when nothing was sent.
bool send_system_chat(sv_core::Server& server, sv_state::Session& session, std::string_view text);

}  // namespace sv_send
