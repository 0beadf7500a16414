// sv_join_v763: the 1.20.1 join sequence.
//
// Interim minimal version: no session can log in yet; the sender reports
// failure. The play subsystem replaces it.
#pragma once

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_join_v763 {

// Sends login, abilities, spawn position, time and position, stopping at
// the first failed send; true when every send succeeded.
bool join_send(sv_core::Server& server, sv_state::Session& session);

}  // namespace sv_join_v763
