// sv_play: a joined player's session: join, play packets, keep-alive, time
// and chat.
//
// Interim minimal version: no player can join yet, so these do nothing
// (the join fails and marks the session closing); the play subsystem
// replaces it.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/bytes.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_play {

// Makes a logged-in session a player; false (session closing) on failure.
bool play_join(sv_core::Server& server, sv_state::Session& session, int64_t now);
// Handles one play packet (body positioned after the id); packets the
// server does not handle are left alone.
void play_handle(sv_core::Server& server, sv_state::Session& session, int32_t id, bytes::Bytes& body);
// Sends a keep-alive when due; kicks with "Timed out" past the deadline.
void play_keepalive(sv_core::Server& server, sv_state::Session& session, int64_t now);
// Sends the update-time packet to every live session in slot order.
void play_time_all(sv_core::Server& server);
// Sends the text as system chat to every live session in slot order.
void play_broadcast_chat(sv_core::Server& server, std::string_view text);

}  // namespace sv_play
