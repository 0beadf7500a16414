/*
 * Builds the play-state packets that set a client's abilities, position and game mode, and holds
 * the two senders that free the values text handed to them. Each packet sender fills a local Vals
 * through a builder and ends in send_play, so it has nothing to free itself. Position sends first
 * draw an id through next_teleport_id, which changes the session before anything is sent.
 */
#include "play/sv_fx_v763.h"

#include "protocol/mc_version.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace sv_fx_v763 {

namespace {

using mc_version::SemId;

struct ModeFlags {
  int32_t game_mode;
  int32_t flags;
};

// A mode without a row here, such as 0 or 2, gets flags 0 from ability_flags.
constexpr ModeFlags kModeFlags[] = {
    {1, kFlagsCreative},
    {3, kFlagsSpectator},
};

}  // namespace

bool send_play(sv_core::Server& server, sv_state::Session& session, SemId sem,
               mc_encode::Vals& vals) {
  bool sent = sv_send::send_vals(server, session, mc_version::kStatePlay, sem, vals);
  textbuf::buf_free(vals);
  return sent;
}

bool send_play_all(sv_core::Server& server, SemId sem, mc_encode::Vals& vals) {
  int32_t id = -1;
  bytes::Bytes body = bytes::bytes_new();
  const bool encoded = sv_send::encode_vals(server, mc_version::kStatePlay, sem, textbuf::buf_view(vals), id, body);
  // The encoded body no longer needs the values text, so it is freed here for both outcomes,
  // before the loop.
  textbuf::buf_free(vals);
  for (int i = 0; encoded && i < sv_state::kSessions; ++i) {
    sv_state::Session& p = server.sessions[i];
    // The result of each send is dropped: one failing session does not stop the later ones, and
    // the return value speaks of the encoding alone.
    if (sv_state::session_live(p)) sv_send::send_raw(server, p, mc_version::kStatePlay, sem, body.data, body.len);
  }
  bytes::bytes_free(body);
  return encoded;
}

int32_t ability_flags(int32_t game_mode) {
  for (const ModeFlags& m : kModeFlags) {
    if (m.game_mode == game_mode) return m.flags;
  }
  return 0;
}

int32_t next_teleport_id(sv_state::Session& session) {
  int32_t id = session.next_teleport;
  if (id == 0) id = 1;
  // Unsigned because a signed increment of 2147483647 would overflow. Id -1 becomes 4294967295,
  // plus 1 gives 0, and the next line turns that into 1.
  uint32_t next = static_cast<uint32_t>(id) + 1u;
  if (next == 0) next = 1;
  session.next_teleport = static_cast<int32_t>(next);
  // A second position sent before the first is confirmed overwrites this, so the newest id is the
  // one awaited.
  session.pending_teleport = id;
  return id;
}

void abilities_vals(mc_encode::Vals& v, int32_t game_mode) {
  mc_encode::vals_i64(v, "flags", ability_flags(game_mode));
  mc_encode::vals_f32(v, "flyingSpeed", kFlyingSpeed);
  mc_encode::vals_f32(v, "walkingSpeed", kWalkingSpeed);
}

void position_vals(mc_encode::Vals& v, int32_t flags, double x, double y, double z, float yaw,
                   float pitch, int32_t teleport_id) {
  mc_encode::vals_f64(v, "x", x);
  mc_encode::vals_f64(v, "y", y);
  mc_encode::vals_f64(v, "z", z);
  mc_encode::vals_f32(v, "yaw", yaw);
  mc_encode::vals_f32(v, "pitch", pitch);
  mc_encode::vals_i64(v, "flags", flags);
  mc_encode::vals_i64(v, "teleportId", teleport_id);
}

void game_mode_vals(mc_encode::Vals& v, int32_t game_mode) {
  mc_encode::vals_i64(v, "reason", kReasonGameMode);
  mc_encode::vals_f32(v, "gameMode", static_cast<float>(game_mode));
}

bool send_abilities(sv_core::Server& server, sv_state::Session& session) {
  mc_encode::Vals v;
  abilities_vals(v, session.game_mode);
  return send_play(server, session, SemId::play_toClient_abilities, v);
}

bool send_position(sv_core::Server& server, sv_state::Session& session) {
  // Flags 0 makes every coordinate and angle absolute.
  return send_position_to(server, session, 0, session.x, session.y, session.z, session.yaw,
                          session.pitch);
}

bool send_position_to(sv_core::Server& server, sv_state::Session& session, int32_t flags, double x,
                      double y, double z, float yaw, float pitch) {
  int32_t id = next_teleport_id(session);
  mc_encode::Vals v;
  position_vals(v, flags, x, y, z, yaw, pitch, id);
  return send_play(server, session, SemId::play_toClient_position, v);
}

bool send_position_relative(sv_core::Server& server, sv_state::Session& session, int32_t flags,
                            double x, double y, double z) {
  // Zero angles leave the view alone only when flags mark yaw and pitch as relative; without those
  // bits they turn the player to 0, 0.
  return send_position_to(server, session, flags, x, y, z, 0.0f, 0.0f);
}

bool send_game_mode(sv_core::Server& server, sv_state::Session& session) {
  mc_encode::Vals v;
  game_mode_vals(v, session.game_mode);
  if (!send_play(server, session, SemId::play_toClient_game_state_change, v)) return false;
  return send_abilities(server, session);
}

}  // namespace sv_fx_v763
