// sv_join_v763: the 1.20.1 join sequence, the packets that put a freshly
// logged-in player into the world: login (join game) with the registry
// codec, abilities, spawn position, time and the first position; the filled
// inventory slots follow in the answers of the next ticks.
//
// join_send is the server's join sender; sv_play::play_join runs it once
// per joining session after the session's entity id, view distance,
// position, game mode and inventory are set. The sequence stops at the first
// send that fails, so a failed login write is followed by nothing. The
// registry codec is embedded data (embedded_v763::codec_hex), copied
// unchanged into the login's values text; the server never parses it.
// Server thread only.
#pragma once

#include <cstdint>

#include "protocol/mc_codec.h"
#include "protocol/mc_encode.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_join_v763 {

constexpr const char* kOverworld = "minecraft:overworld";

// Values texts of the login and spawn packets for this server and session;
// the login's registry codec is written as its bytes once login_piece has
// made them (a copy of some 45 KB), else as the embedded hex text that
// each login would decode again.
void login_vals(mc_encode::Vals& v, const sv_core::Server& server,
                const sv_state::Session& session);
void spawn_vals(mc_encode::Vals& v, const sv_core::Server& server);

// Sends login, abilities, spawn position, time, position and the inventory in
// that order; false at the first step that fails, true when all were sent.
bool join_send(sv_core::Server& server, sv_state::Session& session);
// "login"; send_vals's result. The registry codec's compressed blocks are
// made at the first login and reused by every later one (login_piece).
bool send_login(sv_core::Server& server, sv_state::Session& session);
// The registry codec's bytes and DEFLATE blocks, made on first use and kept
// in the server record; an empty piece when they cannot be made.
mc_codec::Piece login_piece(sv_core::Server& server);
// "spawn_position" with the world's integer spawn; send_vals's result.
bool send_spawn(sv_core::Server& server, sv_state::Session& session);
// Owes the client one "set_slot" per slot of his inventory holding an item
// (armour, main inventory, hotbar, off hand), with the stack's tag
// (sv_inventory's `owed`): sv_window's answer pass sends them in window
// order from the next tick on, each paid from the player's answers'
// allowance as every answer is (and built on the frame threads when
// large), so an inventory of the largest tags costs its joining player's
// allowance, not the tick nor what he sends: 41 tags of the densest 32 KiB
// (6.7 MB of answers) take some 11 s to be shown, a few ordinary named and
// enchanted items a tick. Nothing for an empty inventory. False when the
// session is closing.
bool send_inventory(sv_core::Server& server, sv_state::Session& session);

}  // namespace sv_join_v763
