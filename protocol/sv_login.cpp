/*
 * Takes a connection from its first packet to the edge of play, answering server-list requests on
 * the way. The handlers steer the session through two fields: state selects what its next packet
 * means, and closing marks it as finished. Login stores the name in the session first, because the
 * admission checks, the UUID and Login Success all read it from there. The same count of admitted
 * slots feeds both the capacity check and the status answer, so the two agree.
 */
#include "protocol/sv_login.h"

#include <charconv>
#include <cstring>

#include "codecs/md5.h"
#include "protocol/mc_codec.h"
#include "protocol/mc_encode.h"
#include "protocol/mc_version.h"
#include "protocol/sv_admit.h"
#include "protocol/sv_net.h"
#include "protocol/sv_send.h"
#include "server/dd_text.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "server/sv_whitelist.h"

namespace sv_login {

namespace {

using mc_version::SemId;

// The fragments carry the punctuation around the values that status_json puts between them. The
// version name gets its quotes from the fragments on either side, while the description has none,
// so json_text has to append a complete JSON value. With name X and protocol 5 the text starts
// {"version":{"name":"X","protocol":5},"players":
constexpr std::string_view kJsonVersion = "{\"version\":{\"name\":\"";
constexpr std::string_view kJsonProtocol = "\",\"protocol\":";
constexpr std::string_view kJsonMax = "},\"players\":{\"max\":";
constexpr std::string_view kJsonOnline = ",\"online\":";
constexpr std::string_view kJsonDescription = ",\"sample\":[]},\"description\":";
constexpr std::string_view kJsonEnd = ",\"enforcesSecureChat\":false}";

// The longest int64_t is 20 characters with its sign, so 24 always suffice and the error code need
// not be read. to_chars writes no terminator; the length comes from r.ptr.
void push_decimal(textbuf::Buf& out, int64_t v) {
  char digits[24];
  std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
  textbuf::buf_append(out, digits, static_cast<size_t>(r.ptr - digits));
}

// A VarInt field of the handshake: 0 when missing, -1 when unreadable.
int32_t handshake_varint(const sv_core::Server& server, int32_t id, std::string_view name,
                         bytes::Bytes& body) {
  int32_t v = 0;
  // Neither 0 nor -1 is a nextState that handle_handshake accepts, so a handshake without that
  // field ends the session.
  if (!sv_send::field_varint(server, mc_version::kStateHandshake, id, name, body, v)) return 0;
  return v;
}

// json is freed only after the send, so its text outlives vals, which was given a view of it.
void send_status_response(sv_core::Server& server, sv_state::Session& session) {
  textbuf::Buf json;
  status_json(server, json);
  mc_encode::Vals vals;
  sv_send::vals_str(vals, "response", textbuf::buf_view(json));
  sv_send::send_vals(server, session, mc_version::kStateStatus, SemId::status_toClient_server_info, vals);
  textbuf::buf_free(vals);
  textbuf::buf_free(json);
}

// Echoes the client's own time value, or 0 when it can't be read. Setting closing here limits a
// connection to one pong.
void send_pong(sv_core::Server& server, sv_state::Session& session, int32_t id, bytes::Bytes& body) {
  int64_t time = 0;
  if (!sv_send::field_i64(server, mc_version::kStateStatus, id, "time", body, time)) time = 0;
  mc_encode::Vals vals;
  mc_encode::vals_i64(vals, "time", time);
  sv_send::send_vals(server, session, mc_version::kStateStatus, SemId::status_toClient_ping, vals);
  textbuf::buf_free(vals);
  session.closing = 1;
}

// The first failing check's kick text, or empty when the name may join.
std::string_view first_refusal(const sv_core::Server& server, const sv_state::Session& session) {
  std::string_view name = sv_state::session_name(session);
  // The joining session is not in play yet and so not in the count: with max_players 20, 19
  // admitted slots let it in and 20 refuse it. The order of the checks decides which text is
  // shown, so a full server answers kFull even to a name off the whitelist.
  if (players_live(server) >= server.config.max_players) return kFull;
  if (!sv_whitelist::whitelist_allows(server.config, name)) return kNotWhitelisted;
  if (name_taken(server, session)) return kDuplicate;
  return {};
}

// first_refusal, asked again when the server is full or the name taken
// and some of the players turn out to have gone without the server having
// read their end yet.
std::string_view admission_refusal(sv_core::Server& server, const sv_state::Session& session) {
  std::string_view refusal = first_refusal(server, session);
  // A whitelist refusal is final, since departures can't change it. The second round runs all the
  // checks again, so kFull may turn into kNotWhitelisted or kDuplicate, and there is no third.
  if ((refusal == kFull || refusal == kDuplicate) && sv_net::mark_gone(server) > 0) {
    refusal = first_refusal(server, session);
  }
  return refusal;
}

// Set Compression, then the wire's compressed framing. False (session
// closing) when the packet was not written: the client would not read the
// compressed framing that follows.
bool start_compression(sv_core::Server& server, sv_state::Session& session) {
  int32_t threshold = server.config.compression_threshold;
  // Only a negative threshold turns compression off; 0 still enables it. Skipping the packet
  // counts as success, and login goes on with plain framing.
  if (threshold < 0 || !mc_version::version_has(server.version, mc_version::kFlagCompress)) return true;
  mc_encode::Vals vals;
  mc_encode::vals_i64(vals, "threshold", threshold);
  bool sent = sv_send::send_vals(server, session, mc_version::kStateLogin, SemId::login_toClient_compress, vals);
  textbuf::buf_free(vals);
  if (!sent) {
    session.closing = 1;
    return false;
  }
  // Set Compression itself must travel in the old framing, so the switch comes after the send.
  // Login Success is the first packet in the new one.
  mc_codec::wire_set_threshold(session.wire, threshold);
  return true;
}

// Needs the UUID and name already in the session. Unlike start_compression it leaves closing alone
// on failure; handle_login sets it.
bool send_login_success(sv_core::Server& server, sv_state::Session& session) {
  mc_encode::Vals vals;
  mc_encode::vals_uuid(vals, "uuid", session.uuid_hi, session.uuid_lo);
  sv_send::vals_str(vals, "username", sv_state::session_name(session));
  mc_encode::vals_raw(vals, "properties", "#0");
  bool sent = sv_send::send_vals(server, session, mc_version::kStateLogin, SemId::login_toClient_success, vals);
  textbuf::buf_free(vals);
  return sent;
}

}  // namespace

void handle_handshake(sv_core::Server& server, sv_state::Session& session, int32_t id,
                      bytes::Bytes& body) {
  if (!sv_send::sem_is(server, id, SemId::handshake_toServer_set_protocol)) {
    session.closing = 1;
    return;
  }
  // nextState follows protocolVersion on the wire, so reading it first relies on fields being
  // found by name.
  int32_t next = handshake_varint(server, id, "nextState", body);
  int32_t protocol = handshake_varint(server, id, "protocolVersion", body);
  if (next == mc_version::kStateStatus) {
    session.state = sv_state::kStatus;
  } else if (next == mc_version::kStateLogin) {
    session.state = sv_state::kLogin;
    // The protocol is kept but not judged here: a status request is answered whatever the client's
    // version, and a mismatch at login can be explained with a kick.
    session.client_protocol = protocol;
  } else {
    session.closing = 1;
  }
}

void handle_status(sv_core::Server& server, sv_state::Session& session, int32_t id,
                   bytes::Bytes& body) {
  if (sv_send::sem_is(server, id, SemId::status_toServer_ping_start)) {
    // One answer a connection, as the game's client asks once and then
    // pings: a second request closes it, so a client cannot have the
    // status, some hundred bytes, sent back for every two it sends.
    if (session.status_answered) {
      session.closing = 1;
      return;
    }
    // Set before the send, so an attempt that fails still uses up the one answer.
    session.status_answered = 1;
    send_status_response(server, session);
  } else if (sv_send::sem_is(server, id, SemId::status_toServer_ping)) {
    // A ping with no status request before it also gets its pong, but no charge is given back.
    send_pong(server, session, id, body);
    // A server-list ping done: the connection used its place, and its
    // address gets back what it was charged for it.
    if (session.status_answered) sv_admit::admit_used(server.admit, session.wire.sock.peer_addr, server.now);
  } else {
    session.closing = 1;
  }
}

bool handle_login(sv_core::Server& server, sv_state::Session& session, int32_t id,
                  bytes::Bytes& body) {
  if (!sv_send::sem_is(server, id, SemId::login_toServer_login_start)) {
    session.closing = 1;
    return false;
  }
  // Only an exact match passes: against a server protocol of 10, clients with 9 and 11 both get
  // kOutdated.
  if (session.client_protocol != server.version.protocol) {
    sv_send::send_kick(server, session, kOutdated);
    return false;
  }
  bytes::Bytes name;
  if (!sv_send::field_view(server, mc_version::kStateLogin, id, "username", body, name) ||
      !valid_name(name.data, name.len)) {
    sv_send::send_kick(server, session, kBadName);
    return false;
  }
  // valid_name has held the length to kNameMax, which this copy depends on. It must come before
  // admission_refusal, which reads the name through the session.
  std::memcpy(session.name, name.data, name.len);
  session.name_len = static_cast<int64_t>(name.len);
  std::string_view refusal = admission_refusal(server, session);
  if (!refusal.empty()) {
    sv_send::send_kick(server, session, refusal);
    return false;
  }
  md5::md5_offline_uuid(session.name, name.len, session.uuid_hi, session.uuid_lo);
  if (!start_compression(server, session)) return false;
  if (!send_login_success(server, session)) {
    session.closing = 1;
    return false;
  }
  // Reached only once Login Success was written, so a failed send never leaves a session in play.
  session.state = sv_state::kPlay;
  // A login answered: the connection used its place (sv_admit).
  sv_admit::admit_used(server.admit, session.wire.sock.peer_addr, server.now);
  return true;
}

void status_json(const sv_core::Server& server, textbuf::Buf& out) {
  sv_send::push_str(out, kJsonVersion);
  sv_send::push_str(out, server.version.name);
  sv_send::push_str(out, kJsonProtocol);
  push_decimal(out, server.version.protocol);
  sv_send::push_str(out, kJsonMax);
  push_decimal(out, server.config.max_players);
  sv_send::push_str(out, kJsonOnline);
  push_decimal(out, players_live(server));
  sv_send::push_str(out, kJsonDescription);
  sv_send::json_text(out, server.config.motd);
  sv_send::push_str(out, kJsonEnd);
}

bool valid_name(const uint8_t* name, uint64_t len) {
  // The length is tested at its full 64 bits before it is narrowed to size_t.
  return len <= uint64_t(sv_state::kNameMax) &&
         sv_state::name_valid({reinterpret_cast<const char*>(name), static_cast<size_t>(len)});
}

bool name_taken(const sv_core::Server& server, const sv_state::Session& session) {
  std::string_view name = sv_state::session_name(session);
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& other = server.sessions[i];
    // The session is skipped by address rather than by name, so it can't collide with itself.
    if (&other == &session || !sv_state::session_is(other, sv_state::kSlotAdmitted)) continue;
    if (dd_text::eq_ci(sv_state::session_name(other), name)) return true;
  }
  return false;
}

// Counted afresh on each call, so slots that mark_gone has just set closing drop out of the next
// count with no counter to adjust.
int32_t players_live(const sv_core::Server& server) {
  int32_t n = 0;
  for (int i = 0; i < sv_state::kSessions; ++i) n += sv_state::session_is(server.sessions[i], sv_state::kSlotAdmitted) ? 1 : 0;
  return n;
}

}  // namespace sv_login
