/*
 * Runs the packets of a join in a fixed order and builds the login and spawn values. The large
 * registry codec is decoded and compressed once into two buffers of the server record, which later
 * logins share. send_login calls login_piece before login_vals, because the latter picks its form
 * of the codec by what the former left there. The inventory step sends nothing itself; it only
 * marks slots as owed.
 */
#include "play/sv_join_v763.h"

#include "codecs/deflate.h"
#include "data/embedded_v763.h"
#include "play/sv_fx_v763.h"
#include "play/sv_inventory.h"
#include "play/sv_play.h"
#include "protocol/mc_version.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace sv_join_v763 {

namespace {

using mc_version::SemId;

using Step = bool (*)(sv_core::Server& server, sv_state::Session& session);

// Takes lower-case digits only; the -1 for any other character makes login_piece give up the
// decoding.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The array order is the sending order. Login comes first because it is what moves the client into
// the world the other packets describe.
constexpr Step kSequence[] = {
    send_login,
    sv_fx_v763::send_abilities,
    send_spawn,
    sv_play::send_time,
    sv_fx_v763::send_position,
    send_inventory,
};

}  // namespace

void login_vals(mc_encode::Vals& v, const sv_core::Server& server,
                const sv_state::Session& session) {
  mc_encode::vals_i64(v, "entityId", session.entity_id);
  mc_encode::vals_bool(v, "isHardcore", false);
  mc_encode::vals_i64(v, "gameMode", server.config.game_mode);
  // -1 tells the client there is no previous game mode.
  mc_encode::vals_i64(v, "previousGameMode", -1);
  // The count of the array, whose single element follows.
  mc_encode::vals_raw(v, "worldNames", "#1");
  mc_encode::vals_text(v, "worldNames[0]", kOverworld);
  // Its bytes once login_piece has made them (a copy), else the hex text.
  if (server.login_codec.len != 0)
    mc_encode::vals_bin(v, "dimensionCodec", server.login_codec.data, server.login_codec.len);
  else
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

mc_codec::Piece login_piece(sv_core::Server& server) {
  textbuf::Buf& raw = server.login_codec;
  textbuf::Buf& z = server.login_codec_z;
  // An empty compressed buffer means not made yet, so a failed attempt is tried again at the next
  // login.
  if (z.len == 0) {
    raw.len = 0;
    std::string_view hex = embedded_v763::codec_hex();
    constexpr std::string_view kHex = "hex:";
    if (hex.substr(0, kHex.size()) == kHex) hex.remove_prefix(kHex.size());
    // Two digits make one byte, so this one reservation covers all the unchecked appends in the
    // loop.
    bool ok = textbuf::buf_reserve(raw, hex.size() / 2);
    for (size_t i = 0; ok && i + 1 < hex.size(); i += 2) {
      const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
      ok = hi >= 0 && lo >= 0;
      // The high digit comes first: "1f" gives 1 * 16 + 15 = 31.
      if (ok) raw.data[raw.len++] = static_cast<uint8_t>(hi * 16 + lo);
    }
    deflate::Encoder enc;
    ok = ok && deflate::deflate_part(enc, raw.data, raw.len, mc_codec::kCompressionLevel, false, z).status ==
                   deflate::kOk;
    deflate::encoder_free(enc);
    // Both lengths go back to 0 together, so login_vals sees no decoded bytes and falls back to
    // the hex text instead of using a half-filled buffer.
    if (!ok) raw.len = z.len = 0;
  }
  if (z.len == 0) return mc_codec::Piece{};
  return mc_codec::Piece{raw.data, raw.len, z.data, z.len};
}

bool send_login(sv_core::Server& server, sv_state::Session& session) {
  // Has to run before login_vals: it fills login_codec, without which the first login would carry
  // the hex text.
  const mc_codec::Piece piece = login_piece(server);
  mc_encode::Vals v;
  login_vals(v, server, session);
  bool sent = sv_send::send_vals_piece(server, session, mc_version::kStatePlay, SemId::play_toClient_login, v, piece);
  // This packet does not go through send_play, so its values text is freed here whether or not it
  // was sent.
  textbuf::buf_free(v);
  return sent;
}

bool send_inventory(sv_core::Server&, sv_state::Session& session) {
  for (int32_t slot = sv_inventory::kFirstKept; slot < sv_inventory::kSlots; ++slot) {
    // Only the owed bit is set, so a slot that is already owed stays owed once.
    if (sv_inventory::holds(session.inv, slot)) sv_inventory::owe(session.inv, slot);
  }
  return !session.closing;
}

bool send_spawn(sv_core::Server& server, sv_state::Session& session) {
  mc_encode::Vals v;
  spawn_vals(v, server);
  // send_play frees v.
  return sv_fx_v763::send_play(server, session, SemId::play_toClient_spawn_position, v);
}

}  // namespace sv_join_v763
