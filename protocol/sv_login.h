// sv_login: the protocol states before play — handshake, the server-list
// status exchange and the offline login.
//
// The packet pump (sv_net) hands each packet of a session in handshake,
// status or login state to the handler of that state, with the body view
// positioned after the packet id. Packets are recognised by the wire ids of
// the server's version record and read by field name (sv_send). Handshake
// and status never answer an error: anything unexpected closes the session.
// A status connection is answered once, then its ping: a second status
// request closes it, so what a connection is sent before login stays
// within a small multiple of what it sends. Handshake and status are
// answered where a connection waits for its login (sv_admit), the login in
// a slot. A status exchange done (the status answered, then the pong) and
// a login answered (Login Success written) used their place: each gives
// its connection's admission charge back to its address
// (sv_admit::admit_used), at the server's time of the pass.
// Login checks, in order, the protocol, the name, the capacity, the
// whitelist and duplicates, kicking with the check's text. Capacity and
// duplicates count the players in the game and those joining it (logged in,
// waiting for their address's debt or their file), and so does the status
// answer's online count: a session that is closing (kicked, timed
// out, left) holds neither a place nor its name, and before either
// check refuses, sessions whose client has gone unnoticed are marked
// closing (sv_net::mark_gone) and the check is asked again. It sends no
// encryption request and asks no authentication server: every player gets
// the offline UUID of its name. With compression configured, Set
// Compression goes out first and the wire switches to compressed framing
// only once it was written.
//
// Server thread only; nothing is allocated beyond call-local buffers.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "protocol/bytes.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_login {

constexpr std::string_view kOutdated = "Outdated client";
constexpr std::string_view kBadName = "Invalid player name";
constexpr std::string_view kFull = "The server is full";
constexpr std::string_view kNotWhitelisted = "You are not white-listed on this server!";
constexpr std::string_view kDuplicate = "You logged in from another location";

// set_protocol: nextState 1 leads to status, 2 to login (storing the
// client's protocol); anything else, or another packet, closes the session.
void handle_handshake(sv_core::Server& server, sv_state::Session& session, int32_t id,
                      bytes::Bytes& body);
// Answers the first status request (the session stays in status) and the
// ping (the pong, then the session closes; after an answered request, the
// exchange is done: sv_admit::admit_used); a second status request, or any
// other packet, closes it.
void handle_status(sv_core::Server& server, sv_state::Session& session, int32_t id,
                   bytes::Bytes& body);
// Runs the login checks on login_start. True when the session was admitted:
// Login Success was written (sv_admit::admit_used) and the state is play;
// the caller then runs the join. False when the session was kicked or
// closed.
bool handle_login(sv_core::Server& server, sv_state::Session& session, int32_t id,
                  bytes::Bytes& body);
// Appends the status JSON (version, players: max-players and the places
// held, players_live; escaped MOTD) to out.
void status_json(const sv_core::Server& server, textbuf::Buf& out);
// The player-name rule (sv_state::name_valid) over a byte range.
bool valid_name(const uint8_t* name, uint64_t len);
// True when another admitted slot (in use, not closing, playing or
// joining) has this session's name, ASCII case-insensitively.
bool name_taken(const sv_core::Server& server, const sv_state::Session& session);
// The admitted slots: players in the game or joining it, and not leaving.
int32_t players_live(const sv_core::Server& server);

}  // namespace sv_login
