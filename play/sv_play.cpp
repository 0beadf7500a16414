// Interim minimal version: no player can join yet.
#include "play/sv_play.h"

#include "server/sv_state.h"

namespace sv_play {

bool play_join(sv_core::Server&, sv_state::Session& session, int64_t) {
  session.closing = 1;
  return false;
}

void play_handle(sv_core::Server&, sv_state::Session&, int32_t, bytes::Bytes&) {}

void play_keepalive(sv_core::Server&, sv_state::Session&, int64_t) {}

void play_time_all(sv_core::Server&) {}

void play_broadcast_chat(sv_core::Server&, std::string_view) {}

}  // namespace sv_play
