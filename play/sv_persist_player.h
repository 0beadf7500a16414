// sv_persist_player: a player's data file in the world's playerdata folder.
//
// Interim minimal version: no player can join yet, so nothing is written
// and the call reports success; the play subsystem replaces it.
#pragma once

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_persist_player {

// Writes <world>/playerdata/<uuid>.dat. False when it could not be written.
// Callers check first that the world folder is not empty.
bool persist_player(sv_core::Server& server, sv_state::Session& session);

}  // namespace sv_persist_player
