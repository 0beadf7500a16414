/*
 * Turns named packets into framed writes on a session's wire, and picks single fields out of
 * received bodies. On the way out, the kick and chat helpers build a values text, encode_vals
 * resolves the wire id and schema and encodes it, and mc_codec frames the result. session.closing
 * links these steps: senders test it before any work and set it when a write fails. On the way in,
 * the typed readers all go through field_view, which runs the schema decoder and hands back a view
 * into the body, so results last only as long as the received bytes.
 */
#include "protocol/sv_send.h"

#include <cstring>

#include "protocol/mc_codec.h"
#include "protocol/mc_schema.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace sv_send {

namespace {

// What goes between these two pieces must already be escaped, as json_text does; an empty text
// gives {"text":""}.
constexpr std::string_view kJsonTextOpen = "{\"text\":\"";
constexpr std::string_view kJsonTextClose = "\"}";

// The disconnect packet of each state that has one.
struct KickRoute {
  int32_t state;
  SemId sem;
};
// A state without a row here gets no packet from send_kick, only the closing mark. Both packets
// are filled through the same "reason" key, so a new row needs a schema with that field.
constexpr KickRoute kKickRoutes[] = {
    {mc_version::kStateLogin, SemId::login_toClient_disconnect},
    {mc_version::kStatePlay, SemId::play_toClient_kick_disconnect},
};

// Writes one framed packet; a failed or empty write closes the session.
bool write_packet(sv_state::Session& session, int32_t id, const bytes::Bytes& body) {
  mc_codec::Result r = mc_codec::wire_send_packet(session.wire, id, body);
  // A kOk code with a value of zero or less still counts as a failure, so nothing unsent is
  // reported as sent. After a broken frame the peer could not find the start of the next one,
  // hence the closing mark.
  if (r.code != mc_codec::kOk || r.value <= 0) {
    session.closing = 1;
    return false;
  }
  return true;
}

// A read view over n bytes at p (never written or freed).
bytes::Bytes view_of(const uint8_t* p, uint64_t n) {
  bytes::Bytes v;
  // Bytes holds a mutable pointer, so const is cast away. The view does not own the memory: it
  // must not be given to bytes_free or to anything that appends.
  v.data = const_cast<uint8_t*>(p);
  v.cap = n;
  v.len = n;
  return v;
}

// The field's bytes when it has exactly n of them.
bool field_fixed(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
                 bytes::Bytes& body, uint64_t n, uint64_t& out, bool lax = false) {
  bytes::Bytes v;
  if (!field_view(server, state, id, name, body, v, lax) || v.len != n) return false;
  uint64_t x = 0;
  // Folds the bytes most significant first: 01 02 becomes 0x0102. n must be at most 8, or the
  // leading bytes are shifted out; the callers here use 1, 4 and 8.
  for (uint64_t i = 0; i < n; ++i) x = (x << 8) | v.data[i];
  out = x;
  return true;
}

}  // namespace

int32_t wire_id(const sv_core::Server& server, SemId sem) {
  int32_t i = static_cast<int32_t>(sem);
  // The range test comes first, so version_pid is asked only for indices below kSemIdCount.
  if (i < 0 || i >= mc_version::kSemIdCount) return -1;
  return mc_version::version_pid(server.version, i);
}

bool sem_is(const sv_core::Server& server, int32_t id, SemId sem) {
  // The id >= 0 test matters because wire_id gives -1 for an absent packet; without it an id of -1
  // would match every packet the version lacks.
  return id >= 0 && id == wire_id(server, sem);
}

bool send_vals(sv_core::Server& server, sv_state::Session& session, int32_t state, SemId sem,
               std::string_view vals) {
  if (session.closing) return false;
  int32_t id = -1;
  bytes::Bytes body = bytes::bytes_new();
  // The && keeps the two failures apart: a text that does not encode never reaches write_packet,
  // so the session stays open. The body is freed on either path.
  bool sent = encode_vals(server, state, sem, vals, id, body) && write_packet(session, id, body);
  bytes::bytes_free(body);
  return sent;
}

bool send_vals(sv_core::Server& server, sv_state::Session& session, int32_t state, SemId sem,
               const mc_encode::Vals& vals) {
  return send_vals(server, session, state, sem, textbuf::buf_view(vals));
}

bool encode_vals(const sv_core::Server& server, int32_t state, SemId sem, std::string_view vals, int32_t& id,
                 bytes::Bytes& body) {
  // id is assigned even when the call fails later, so callers must go by the return value. The
  // schema is looked up by wire id, which is why the id is resolved first.
  id = wire_id(server, sem);
  if (id < 0) return false;
  const uint8_t* program = server.version.ops.packet_schema(state, mc_version::kToClient, id);
  return program != nullptr && mc_encode::encode(program, vals, body, nullptr);
}

bool send_payload(sv_state::Session& session, const uint8_t* payload, uint64_t n) {
  if (session.closing) return false;
  // Nothing is encoded here, so past the closing test the only way to get false is a failed write,
  // which also closes the session.
  mc_codec::Result r = mc_codec::wire_send_payload(session.wire, payload, n);
  if (r.code != mc_codec::kOk || r.value <= 0) {
    session.closing = 1;
    return false;
  }
  return true;
}

bool send_vals_piece(sv_core::Server& server, sv_state::Session& session, int32_t state, SemId sem,
                     const mc_encode::Vals& vals, const mc_codec::Piece& piece) {
  if (session.closing) return false;
  int32_t id = -1;
  bytes::Bytes body = bytes::bytes_new();
  bool sent = false;
  if (encode_vals(server, state, sem, textbuf::buf_view(vals), id, body)) {
    // The piece's first offset in the body, when among the first kPieceSearch.
    uint64_t at = 0;
    bool found = false;
    // An empty piece is skipped, as a zero-length compare would match at once. The subtraction
    // cannot wrap, because each step needs at least one byte left after at. With a body of 10
    // bytes and a piece of 4, offsets 0 to 6 are tried.
    for (; piece.raw_len != 0 && at < kPieceSearch && piece.raw_len <= body.len - at; ++at) {
      found = std::memcmp(body.data + at, piece.raw, piece.raw_len) == 0;
      if (found) break;
    }
    // A piece that is not found costs only the reuse of its blocks: the same body then goes out as
    // an ordinary packet.
    mc_codec::Result r = found ? mc_codec::wire_send_with_piece(session.wire, id, body, at, piece)
                               : mc_codec::wire_send_packet(session.wire, id, body);
    sent = r.code == mc_codec::kOk && r.value > 0;
    if (!sent) session.closing = 1;
  }
  bytes::bytes_free(body);
  return sent;
}

bool send_raw(sv_core::Server& server, sv_state::Session& session, int32_t, SemId sem,
              const uint8_t* body, uint64_t len) {
  if (session.closing) return false;
  // Only the id is resolved. The body is not compared with a schema, so the caller must have
  // encoded it for this server's version.
  int32_t id = wire_id(server, sem);
  if (id < 0) return false;
  return write_packet(session, id, view_of(body, len));
}

void send_kick(sv_core::Server& server, sv_state::Session& session, std::string_view reason) {
  for (const KickRoute& route : kKickRoutes) {
    if (session.state != route.state) continue;
    textbuf::Buf json;
    json_text(json, reason);
    mc_encode::Vals vals;
    vals_str(vals, "reason", textbuf::buf_view(json));
    send_vals(server, session, route.state, route.sem, vals);
    textbuf::buf_free(vals);
    textbuf::buf_free(json);
  }
  // Set after the send, because send_vals refuses a closing session and the reason would never go
  // out. For the same reason a session already closing gets no second disconnect packet.
  session.closing = 1;
}

void send_chat_json(sv_core::Server& server, sv_state::Session& session, std::string_view json) {
  mc_encode::Vals vals;
  vals_str(vals, "content", json);
  mc_encode::vals_bool(vals, "isActionBar", false);
  // The schema is that of the play state whatever session.state holds, so callers should pass
  // sessions already in play. The result is dropped; a failed write still shows in
  // session.closing.
  send_vals(server, session, mc_version::kStatePlay, SemId::play_toClient_system_chat, vals);
  textbuf::buf_free(vals);
}

void send_system_chat(sv_core::Server& server, sv_state::Session& session, std::string_view text) {
  textbuf::Buf json;
  json_text(json, text);
  send_chat_json(server, session, textbuf::buf_view(json));
  textbuf::buf_free(json);
}

void push_json_escaped(textbuf::Buf& out, std::string_view text) {
  static constexpr uint8_t kReplacement[] = {0xEF, 0xBF, 0xBD};  // U+FFFD
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint8_t b = p[i];
    if (b < 0x80) {
      // Control bytes fall through without output, while 0x7F is kept. For example a"b becomes
      // a\"b, and a tab between two letters disappears.
      if (b >= 0x20) {
        if (b == '"' || b == '\\') textbuf::buf_push(out, '\\');
        textbuf::buf_push(out, b);
      }
      i += 1;
      continue;
    }
    // The length passed is what remains of the text, so a sequence cut off at the end is judged on
    // the bytes that are there.
    uint32_t len = textbuf::utf8_seq_len(p + i, text.size() - i);
    if (len == 0) {
      textbuf::buf_append(out, kReplacement, sizeof kReplacement);
      // Only one byte is skipped, since the next may start a good sequence: C3 41 gives U+FFFD and
      // then the letter A.
      i += 1;
    } else {
      textbuf::buf_append(out, p + i, len);
      i += len;
    }
  }
}

void push_str(textbuf::Buf& out, std::string_view text) { textbuf::buf_append_text(out, text); }

void json_text(textbuf::Buf& out, std::string_view text) {
  push_str(out, kJsonTextOpen);
  push_json_escaped(out, text);
  push_str(out, kJsonTextClose);
}

void vals_str(mc_encode::Vals& vals, std::string_view key, std::string_view text) {
  mc_encode::vals_text(vals, key, text);
}

bool field_view(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
                bytes::Bytes& body, bytes::Bytes& out, bool lax, uint64_t* steps) {
  const uint8_t* program = server.version.ops.packet_schema(state, mc_version::kToServer, id);
  if (program == nullptr) return false;
  uint64_t start = 0, len = 0, took = 0;
  // The decoder moves the body's position. Putting it back before the result is tested lets
  // callers read several fields from one body in any order, even after a failed lookup.
  uint64_t pos = body.pos;
  bool found = mc_schema::run(program, body, nullptr, name, true, &start, &len, false, lax, &took);
  if (steps != nullptr) *steps += took;
  bytes::bytes_set_pos(body, pos);
  // Testing start first keeps the subtraction from wrapping, and subtracting avoids a start + len
  // that could overflow. In a body of 10 bytes, start 8 with length 3 is refused, as only 2
  // remain.
  if (!found || start > body.len || len > body.len - start) return false;
  out = view_of(body.data + start, len);
  return true;
}

bool field_i64(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
               bytes::Bytes& body, int64_t& out, bool lax) {
  uint64_t bits = 0;
  if (!field_fixed(server, state, id, name, body, 8, bits, lax)) return false;
  out = bytes::bits_i64(bits);
  return true;
}

bool field_f64(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
               bytes::Bytes& body, double& out) {
  uint64_t bits = 0;
  if (!field_fixed(server, state, id, name, body, 8, bits)) return false;
  // Copies the bit pattern instead of converting the number: 0x3FF0000000000000 becomes 1.0.
  std::memcpy(&out, &bits, sizeof out);
  return true;
}

bool field_f32(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
               bytes::Bytes& body, float& out) {
  uint64_t bits = 0;
  if (!field_fixed(server, state, id, name, body, 4, bits)) return false;
  // Narrowed before the copy, because which four bytes of a 64-bit integer come first depends on
  // the host's byte order. 0x3F800000 becomes 1.0.
  uint32_t b32 = bytes::bits_u32(bits);
  std::memcpy(&out, &b32, sizeof out);
  return true;
}

bool field_bool(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
                bytes::Bytes& body, bool& out) {
  uint64_t bits = 0;
  if (!field_fixed(server, state, id, name, body, 1, bits)) return false;
  out = bits != 0;
  return true;
}

bool field_varint(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
                  bytes::Bytes& body, int32_t& out, bool lax) {
  bytes::Bytes v;
  if (!field_view(server, state, id, name, body, v, lax)) return false;
  bytes::ReadResult<int32_t> r = bytes::get_varint(v);
  // Returns true even when the number is unreadable, so a caller cannot tell that case from a real
  // -1. The read moves the position of the local view v, not that of body.
  out = r.code == bytes::kOk ? r.value : -1;
  return true;
}

bool field_text(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
                bytes::Bytes& body, std::string_view& out) {
  bytes::Bytes v;
  if (!field_view(server, state, id, name, body, v)) return false;
  // The characters are neither copied nor zero-terminated, and their encoding is not checked here.
  // The view ends with the body's buffer.
  out = std::string_view(reinterpret_cast<const char*>(v.data), v.len);
  return true;
}

}  // namespace sv_send
