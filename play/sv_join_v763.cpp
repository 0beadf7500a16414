#include "play/sv_join_v763.h"

#include "data/embedded_v763.h"
#include "play/sv_fx_v763.h"
#include "play/sv_play.h"
#include "protocol/mc_version.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace sv_join_v763 {

namespace {

using mc_version::SemId;

using Step = bool (*)(sv_core::Server& server, sv_state::Session& session);

constexpr Step kSequence[] = {
    send_login,
    sv_fx_v763::send_abilities,
    send_spawn,
    sv_play::send_time,
    sv_fx_v763::send_position,
};

}  // namespace

void login_vals(mc_encode::Vals& v, const sv_core::Server& server,
                const sv_state::Session& session) {
  mc_encode::vals_i64(v, "entityId", session.entity_id);
  mc_encode::vals_bool(v, "isHardcore", false);
  mc_encode::vals_i64(v, "gameMode", server.config.game_mode);
  mc_encode::vals_i64(v, "previousGameMode", -1);
  mc_encode::vals_raw(v, "worldNames", "#1");
  mc_encode::vals_text(v, "worldNames[0]", kOverworld);
  mc_encode::vals_raw(v, "dimensionCodec", embedded_v763::codec_hex());
  mc_encode::vals_text(v, "worldType", kOverworld);
  mc_encode::vals_text(v, "worldName", kOverworld);
  mc_encode::vals_i64(v, "hashedSeed", 0);
  mc_encode::vals_i64(v, "maxPlayers", server.config.max_players);
  mc_encode::vals_i64(v, "viewDistance", session.view_distance);
  mc_encode::vals_i64(v, "simulationDistance", session.view_distance);
  mc_encode::vals_bool(v, "reducedDebugInfo", false);
  mc_encode::vals_bool(v, "enableRespawnScreen", true);
  mc_encode::vals_bool(v, "isDebug", false);
  mc_encode::vals_bool(v, "isFlat", true);
  mc_encode::vals_i64(v, "portalCooldown", 0);
}

void spawn_vals(mc_encode::Vals& v, const sv_core::Server& server) {
  mc_encode::vals_i64(v, "location.x", server.world.spawn_x);
  mc_encode::vals_i64(v, "location.y", server.world.spawn_y);
  mc_encode::vals_i64(v, "location.z", server.world.spawn_z);
  mc_encode::vals_f32(v, "angle", 0.0f);
}

bool join_send(sv_core::Server& server, sv_state::Session& session) {
  for (Step step : kSequence) {
    if (!step(server, session)) return false;
  }
  return true;
}

bool send_login(sv_core::Server& server, sv_state::Session& session) {
  mc_encode::Vals v;
  login_vals(v, server, session);
  return sv_fx_v763::send_play(server, session, SemId::play_toClient_login, v);
}

bool send_spawn(sv_core::Server& server, sv_state::Session& session) {
  mc_encode::Vals v;
  spawn_vals(v, server);
  return sv_fx_v763::send_play(server, session, SemId::play_toClient_spawn_position, v);
}

}  // namespace sv_join_v763
