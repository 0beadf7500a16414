// sv_send: the door through which game code talks to a client and looks
// into a client's packets without touching packet ids or byte layouts.
//
// A packet is named by its semantic index (mc_version::SemId) and protocol
// state; the server's version record gives its wire id and its schema.
// Outgoing packets are values texts (mc_encode), encoded and verified by
// mc_encode::encode, then framed by mc_codec::wire_send_packet. Incoming
// fields are found by dotted path with the schema decoder, which must
// consume the body exactly; the readers return views into the received
// bytes and always put the body's read position back.
//
// Senders never send to a closing session. A packet the version lacks, one
// without a schema, or a values text that does not encode costs that packet
// only (false, session open); a failed, short or empty write marks the
// session closing. Every buffer is local to the call; nothing here logs,
// keeps state or throws. Server thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "protocol/bytes.h"
#include "protocol/mc_codec.h"
#include "protocol/mc_encode.h"
#include "protocol/mc_version.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_send {

using mc_version::SemId;

// The version's wire id of the index, -1 when absent or out of 0..127.
int32_t wire_id(const sv_core::Server& server, SemId sem);
// True when id >= 0 and equals the version's wire id of the index.
bool sem_is(const sv_core::Server& server, int32_t id, SemId sem);

// ---- sending ----

// Encodes the values text with the clientbound schema of (state, wire id of
// sem) and writes the packet. True when it was written. False with the
// session untouched when the session is closing, the version lacks the
// packet or its schema, or the text does not encode; false with the session
// marked closing when the write failed, was cut short or wrote nothing.
bool send_vals(sv_core::Server& server, sv_state::Session& session, int32_t state, SemId sem,
               std::string_view vals);
bool send_vals(sv_core::Server& server, sv_state::Session& session, int32_t state, SemId sem,
               const mc_encode::Vals& vals);
// The body of a clientbound packet encoded from the values text (appended
// to body) and its wire id; false when the version lacks the packet or its
// schema or the text does not encode.
bool encode_vals(const sv_core::Server& server, int32_t state, SemId sem, std::string_view vals, int32_t& id,
                 bytes::Bytes& body);
// Writes a frame payload made by mc_codec::wire_build_payload. Results as
// send_vals (false without a write for a closing session; a failed write
// marks the session closing).
bool send_payload(sv_state::Session& session, const uint8_t* payload, uint64_t n);
// send_vals for a packet whose encoded body holds the piece's bytes (found
// among its first kPieceSearch offsets): a compressed frame reuses the
// piece's blocks (mc_codec::wire_send_with_piece). Results as send_vals.
constexpr uint64_t kPieceSearch = 4096;
bool send_vals_piece(sv_core::Server& server, sv_state::Session& session, int32_t state, SemId sem,
                     const mc_encode::Vals& vals, const mc_codec::Piece& piece);
// Writes an already encoded body (borrowed, len bytes) under the wire id of
// sem; the state is not used. Results as send_vals.
bool send_raw(sv_core::Server& server, sv_state::Session& session, int32_t state, SemId sem,
              const uint8_t* body, uint64_t len);
// Sends the disconnect packet of the session's state (login or play; none
// in handshake or status) with the reason as a JSON text component, then
// marks the session closing whatever happened.
void send_kick(sv_core::Server& server, sv_state::Session& session, std::string_view reason);
// System chat with content = the JSON text, not on the action bar.
void send_chat_json(sv_core::Server& server, sv_state::Session& session, std::string_view json);
// System chat holding the plain text in the default style.
void send_system_chat(sv_core::Server& server, sv_state::Session& session, std::string_view text);

// ---- texts (each appends; a buffer that cannot grow keeps what it had) ----

// The text escaped for the inside of a JSON string: '"' and '\' get a
// backslash, bytes below 0x20 are dropped, well-formed UTF-8 is kept and
// every byte that does not start a well-formed sequence becomes U+FFFD, so
// the result is always valid UTF-8.
void push_json_escaped(textbuf::Buf& out, std::string_view text);
void push_str(textbuf::Buf& out, std::string_view text);
// {"text":"<escaped text>"}
void json_text(textbuf::Buf& out, std::string_view text);
// key="text" (mc_encode::vals_text).
void vals_str(mc_encode::Vals& vals, std::string_view key, std::string_view text);

// ---- reading fields of a received packet ----
//
// state, id and body are what the pump received; body is the read view
// positioned after the packet id. The name is a dotted field path. When a
// reader returns false its out-argument is untouched.

// True when the body decodes whole against the serverbound schema and has
// the field: out is a read view over the field's bytes inside the body (a
// string's, buffer's or rest's payload without its length prefix). With
// `lax`, a VarInt or VarLong field longer than its limit does not stop the
// decode: its view holds the whole over-long group (mc_schema::run).
// `steps`, when given, grows by the steps the decode took (mc_schema::run),
// found or not: the work of a walk over an NBT field, entry by entry.
bool field_view(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
                bytes::Bytes& body, bytes::Bytes& out, bool lax = false, uint64_t* steps = nullptr);
// Found and exactly 8 bytes, big-endian two's complement.
bool field_i64(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
               bytes::Bytes& body, int64_t& out, bool lax = false);
// Found and exactly 8 (4) bytes, big-endian IEEE-754.
bool field_f64(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
               bytes::Bytes& body, double& out);
bool field_f32(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
               bytes::Bytes& body, float& out);
// Found and exactly 1 byte; non-zero is true.
bool field_bool(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
                bytes::Bytes& body, bool& out);
// Found (any size): a VarInt read from the field's bytes, -1 when unreadable.
bool field_varint(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
                  bytes::Bytes& body, int32_t& out, bool lax = false);
// Found: the field's bytes, a view into the body.
bool field_text(const sv_core::Server& server, int32_t state, int32_t id, std::string_view name,
                bytes::Bytes& body, std::string_view& out);

}  // namespace sv_send
