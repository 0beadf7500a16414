// sv_fx_v763: the 1.20.1 packets that change the player's own state on the
// client: abilities from the game mode, the synchronize-position packet with
// its teleport id, and the game-mode change.
//
// Every position packet takes a fresh teleport id from the session's counter
// and leaves it pending until the client confirms it (sv_play); the id is
// consumed whether or not the packet could be written. The counter wraps
// unsigned and skips 0, which means "nothing pending".
//
// Each sender returns sv_send::send_vals's result: true only when the packet
// was written. The values builders append to a caller-owned values text.
// Server thread only.
#pragma once

#include <cstdint>

#include "protocol/mc_encode.h"
#include "protocol/mc_version.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_fx_v763 {

constexpr int32_t kFlagsCreative = 0x0D;   // invulnerable, may fly, instant build
constexpr int32_t kFlagsSpectator = 0x07;  // invulnerable, flying, may fly
constexpr float kFlyingSpeed = 0.05f;
constexpr float kWalkingSpeed = 0.1f;
constexpr int32_t kReasonGameMode = 3;     // game_state_change reason

// The abilities flag byte of a game mode: creative 13, spectator 7, any
// other value 0.
int32_t ability_flags(int32_t game_mode);

// Takes the session's next teleport id, advances the counter and marks the
// id pending; returns it. Never 0.
int32_t next_teleport_id(sv_state::Session& session);

// Sends a values text in play state and frees it (always); send_vals's
// result. The play and join senders share it.
bool send_play(sv_core::Server& server, sv_state::Session& session, mc_version::SemId sem,
               mc_encode::Vals& vals);

// Sends a values text in play state to every live session, slots in index
// order, encoded once (each gets the bytes send_play would write), and
// frees it (always). False when it does not encode: nobody is sent it.
bool send_play_all(sv_core::Server& server, mc_version::SemId sem, mc_encode::Vals& vals);

// Values texts of the three packets.
void abilities_vals(mc_encode::Vals& v, int32_t game_mode);
void position_vals(mc_encode::Vals& v, int32_t flags, double x, double y, double z, float yaw,
                   float pitch, int32_t teleport_id);
void game_mode_vals(mc_encode::Vals& v, int32_t game_mode);

// "abilities" for the session's own game mode.
bool send_abilities(sv_core::Server& server, sv_state::Session& session);
// "position" with the session's position and angles, flags 0, a new id.
bool send_position(sv_core::Server& server, sv_state::Session& session);
// "position" with the given values and a new id; the session's stored
// position and angles are left as they are.
bool send_position_to(sv_core::Server& server, sv_state::Session& session, int32_t flags, double x,
                      double y, double z, float yaw, float pitch);
// send_position_to with yaw and pitch 0.
bool send_position_relative(sv_core::Server& server, sv_state::Session& session, int32_t flags,
                            double x, double y, double z);
// "game_state_change" reason 3 with the session's game mode; when written,
// the abilities follow and their result is returned.
bool send_game_mode(sv_core::Server& server, sv_state::Session& session);

}  // namespace sv_fx_v763
