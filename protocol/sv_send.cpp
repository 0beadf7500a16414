// Interim minimal version: nothing is encoded or sent yet.
#include "protocol/sv_send.h"

#include "server/sv_state.h"

namespace sv_send {

void send_kick(sv_core::Server&, sv_state::Session& session, std::string_view) { session.closing = 1; }

bool send_system_chat(sv_core::Server&, sv_state::Session&, std::string_view) { return false; }

}  // namespace sv_send
