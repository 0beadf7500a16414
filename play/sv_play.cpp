// A joined player's play packets, keep-alive, time and chat: one table of
// routes for the packets that are handled at once, and one of typed
// requests (chat, command, completion) that says how each is read, what it
// costs of the request budget and how it runs, so that a request beyond the
// budget is copied into the session's queue once and run from there later.
#include "play/sv_play.h"

#include <algorithm>
#include <cmath>

#include "play/ent_track.h"
#include "play/sv_dig.h"
#include "play/sv_fx_v763.h"
#include "play/sv_window.h"
#include "protocol/mc_version.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "world/sv_chunks.h"

namespace sv_play {

namespace {

using mc_version::SemId;
using mc_version::kStatePlay;

constexpr std::string_view kTimedOut = "Timed out";

mc_encode::Vals time_vals(const sv_core::Server& s) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "age", s.world_age);
  mc_encode::vals_i64(v, "time", s.day_time);
  return v;
}

using Handler = void (*)(sv_core::Server& server, sv_state::Session& session, int32_t id,
                         bytes::Bytes& body);

void on_position(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& b) {
  handle_position(s, p, id, b, true, false);
}
void on_position_look(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& b) {
  handle_position(s, p, id, b, true, true);
}
void on_look(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& b) {
  handle_position(s, p, id, b, false, true);
}
void on_flying(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& b) {
  handle_position(s, p, id, b, false, false);
}

struct Route {
  SemId sem;
  Handler handler;
};

// Tried in order; the first packet whose wire id matches is handled. None
// of them is counted against the request budget.
constexpr Route kRoutes[] = {
    {SemId::play_toServer_teleport_confirm, handle_teleport_confirm},
    {SemId::play_toServer_keep_alive, handle_keepalive},
    {SemId::play_toServer_position, on_position},
    {SemId::play_toServer_position_look, on_position_look},
    {SemId::play_toServer_look, on_look},
    {SemId::play_toServer_flying, on_flying},
    {SemId::play_toServer_window_click, sv_window::handle_click},
};

// Reads a typed request's fields: false when the packet is to be ignored.
// The text is a view into the body.
using Reader = bool (*)(const sv_core::Server& server, int32_t id, bytes::Bytes& body,
                        int32_t& transaction, std::string_view& text);
// Runs a request that was read.
using Runner = void (*)(sv_core::Server& server, sv_state::Session& session, int32_t transaction,
                        std::string_view text);

bool read_chat(const sv_core::Server& s, int32_t id, bytes::Bytes& body, int32_t&, std::string_view& text) {
  return sv_send::field_text(s, kStatePlay, id, "message", body, text) && valid_text(text);
}

void run_chat(sv_core::Server& s, sv_state::Session& p, int32_t, std::string_view message) {
  textbuf::Buf line;
  if (chat_line(line, sv_state::session_name(p), message)) {
    play_broadcast_chat(s, textbuf::buf_view(line));
  }
  textbuf::buf_free(line);
}

bool read_command(const sv_core::Server& s, int32_t id, bytes::Bytes& body, int32_t&,
                  std::string_view& text) {
  return sv_send::field_text(s, kStatePlay, id, "command", body, text) && valid_text(text);
}

void run_command(sv_core::Server& s, sv_state::Session& p, int32_t, std::string_view command) {
  if (s.hooks.execute != nullptr) s.hooks.execute(s, p, command);
}

bool read_completion(const sv_core::Server& s, int32_t id, bytes::Bytes& body, int32_t& transaction,
                     std::string_view& text) {
  return sv_send::field_varint(s, kStatePlay, id, "transactionId", body, transaction) &&
         sv_send::field_text(s, kStatePlay, id, "text", body, text) && text.size() <= kTextMax;
}

void run_completion(sv_core::Server& s, sv_state::Session& p, int32_t transaction, std::string_view text) {
  if (s.hooks.tab != nullptr) s.hooks.tab(s, p, transaction, text);
}

struct Typed {
  SemId sem;
  int64_t cost;       // ticks of request budget
  Reader read;
  Runner run;
  bool waits_as_body;  // waits as the packet body, read only if it runs
};

// Indexed by sv_requests::Kind. A waiting completion keeps its body: most
// are replaced by a newer one before they run, and a copy costs less than
// reading the fields.
constexpr Typed kTyped[sv_requests::kKinds] = {
    {SemId::play_toServer_chat_message, kChatCost, read_chat, run_chat, false},
    {SemId::play_toServer_chat_command, kCommandCost, read_command, run_command, false},
    {SemId::play_toServer_tab_complete, kCommandCost, read_completion, run_completion, true},
};

// Reads a request from a packet body and runs it.
void read_and_run(sv_core::Server& s, sv_state::Session& p, const Typed& t, int32_t id, bytes::Bytes& body) {
  int32_t transaction = 0;
  std::string_view text;
  if (t.read(s, id, body, transaction, text)) t.run(s, p, transaction, text);
}

// A typed request as it arrives: run at once when nothing waits and the
// budget holds it, else copied into the queue behind the waiting ones. The
// pump reads one only when the queue has room for it (play_holds), so a
// request without room can only come from a caller that did not ask: it is
// dropped rather than let it displace one that waits.
void take_typed(sv_core::Server& s, sv_state::Session& p, sv_requests::Kind kind, int32_t id,
                bytes::Bytes& body) {
  const Typed& t = kTyped[kind];
  if (sv_requests::queue_size(p.requests) == 0 && take_request(p, s.ticks, t.cost)) {
    return read_and_run(s, p, t, id, body);
  }
  if (!sv_requests::queue_room(p.requests, kind)) return;
  if (t.waits_as_body) {
    const std::string_view rest(reinterpret_cast<const char*>(body.data + body.pos), body.len - body.pos);
    sv_requests::queue_push(p.requests, kind, false, rest);
    return;
  }
  int32_t transaction = 0;
  std::string_view text;
  const bool read = t.read(s, id, body, transaction, text);
  sv_requests::queue_push(p.requests, kind, !read, text);
}

// Runs a waiting request: its text, or the body it kept read now.
void run_waiting(sv_core::Server& s, sv_state::Session& p, sv_requests::Request& r) {
  const Typed& t = kTyped[r.kind];
  if (r.spoiled) return;
  if (!t.waits_as_body) return t.run(s, p, 0, sv_requests::request_payload(r));
  bytes::Bytes body;  // a read view over the slot
  body.data = r.payload;
  body.cap = body.len = r.len;
  read_and_run(s, p, t, sv_send::wire_id(s, t.sem), body);
}

// Reads the three coordinates; false when one is missing or out of bounds.
bool read_coords(const sv_core::Server& s, int32_t id, bytes::Bytes& body, double out[3]) {
  static constexpr std::string_view kAxes[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (!sv_send::field_f64(s, kStatePlay, id, kAxes[i], body, out[i])) return false;
    if (!valid_coord(out[i])) return false;
  }
  return true;
}

void take_position(sv_core::Server& s, sv_state::Session& p, const double xyz[3]) {
  p.x = xyz[0];
  p.y = xyz[1];
  p.z = xyz[2];
  int32_t cx = sv_chunks::chunk_of(p.x);
  int32_t cz = sv_chunks::chunk_of(p.z);
  if (cx == p.center_x && cz == p.center_z) return;
  p.center_x = cx;
  p.center_z = cz;
  sv_chunks::chunks_send_center(s, p);
}

// Reads one angle into dst when it is present and finite, brought into its
// range by `shape`.
void take_angle(const sv_core::Server& s, int32_t id, bytes::Bytes& body, std::string_view name,
                float (*shape)(float), float& dst) {
  float v = 0.0f;
  if (sv_send::field_f32(s, kStatePlay, id, name, body, v) && valid_angle(v)) dst = shape(v);
}

}  // namespace

bool valid_coord(double v) { return v > -kCoordLimit && v < kCoordLimit; }

bool valid_angle(float v) { return std::isfinite(v); }

float wrap_yaw(float deg) {
  // fmod is exact, and so are the additions: the remainder keeps the input's
  // spacing and stays below 360 in size, so one turn more or less is a float.
  const float r = std::fmod(deg, 360.0f);
  if (r < -kHalfTurn) return r + 360.0f;
  if (r >= kHalfTurn) return r - 360.0f;
  return r;
}

float clamp_pitch(float deg) { return std::clamp(deg, -kPitchLimit, kPitchLimit); }

bool valid_text(std::string_view text) { return !text.empty() && text.size() <= kTextMax; }

bool chat_line(textbuf::Buf& out, std::string_view name, std::string_view message) {
  size_t start = out.len;
  bool ok = textbuf::buf_push(out, '<') && textbuf::buf_append_text(out, name) &&
            textbuf::buf_append_text(out, "> ") && textbuf::buf_append_text(out, message);
  if (!ok) out.len = start;
  return ok;
}

bool take_request(sv_state::Session& p, int64_t tick, int64_t cost) {
  const int64_t from = p.request_tick > tick ? p.request_tick : tick;
  if (from - tick + cost > kRequestBurst) return false;
  p.request_tick = from + cost;
  return true;
}

int32_t take_entity_id(sv_core::Server& s) {
  const int32_t id = s.next_entity_id;
  s.next_entity_id = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
  return id;
}

bool play_join(sv_core::Server& s, sv_state::Session& p, int64_t now) {
  p.entity_id = take_entity_id(s);
  p.x = static_cast<double>(s.world.spawn_x) + 0.5;
  p.y = static_cast<double>(s.world.spawn_y);
  p.z = static_cast<double>(s.world.spawn_z) + 0.5;
  p.center_x = sv_chunks::chunk_of(p.x);
  p.center_z = sv_chunks::chunk_of(p.z);
  p.keepalive_next = now + s.config.keepalive_interval_ms;
  p.game_mode = s.config.game_mode;
  // Sets the view distance and an empty sent-column table.
  bool ok = sv_chunks::chunks_init(s.config.view_distance, p);
  if (ok && s.join_sender != nullptr) ok = s.join_sender(s, p);
  if (!ok || s.join_sender == nullptr) {
    p.closing = 1;
    return false;
  }
  if (s.hooks.send_declare != nullptr) s.hooks.send_declare(s, p);
  sv_chunks::chunks_send_center(s, p);
  p.playing = 1;
  // A slot taken over between two entities phases still carries the
  // previous player's viewer bits: clear them so this client is sent every
  // entity it should see.
  ent_track::track_viewer_clear(s, ent_track::session_index(s, p));
  s.online += 1;
  return !p.closing;
}

bool play_takes(const sv_core::Server& s, int32_t id) {
  for (const Route& r : kRoutes) {
    if (sv_send::sem_is(s, id, r.sem)) return true;
  }
  for (const Typed& t : kTyped) {
    if (sv_send::sem_is(s, id, t.sem)) return true;
  }
  return sv_dig::dig_takes(s, id);
}

bool play_own(const sv_core::Server& s, int32_t id) {
  for (const Route& r : kRoutes) {
    if (sv_send::sem_is(s, id, r.sem)) return true;
  }
  return sv_send::sem_is(s, id, SemId::play_toServer_held_item_slot) ||
         sv_send::sem_is(s, id, SemId::play_toServer_set_creative_slot);
}

bool play_kept(const sv_core::Server& s, int32_t id) {
  if (sv_send::sem_is(s, id, SemId::play_toServer_keep_alive) ||
      sv_send::sem_is(s, id, SemId::play_toServer_window_click))
    return false;
  for (const Route& r : kRoutes) {
    if (sv_send::sem_is(s, id, r.sem)) return true;
  }
  return sv_dig::dig_takes(s, id);
}

bool play_holds(const sv_core::Server& s, const sv_state::Session& p, int32_t id) {
  // An id the peek could not see may be any of them: it waits as a chat
  // line or command would, for a free slot.
  if (id < 0) return !sv_requests::queue_room(p.requests, sv_requests::kChat);
  for (int kind = 0; kind < sv_requests::kKinds; ++kind) {
    if (sv_send::sem_is(s, id, kTyped[kind].sem)) {
      return !sv_requests::queue_room(p.requests, static_cast<sv_requests::Kind>(kind));
    }
  }
  return false;
}

void play_handle(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& body) {
  if (id < 0) return;
  for (const Route& r : kRoutes) {
    if (!sv_send::sem_is(s, id, r.sem)) continue;
    return r.handler(s, p, id, body);
  }
  for (int kind = 0; kind < sv_requests::kKinds; ++kind) {
    if (!sv_send::sem_is(s, id, kTyped[kind].sem)) continue;
    return take_typed(s, p, static_cast<sv_requests::Kind>(kind), id, body);
  }
  sv_dig::dig_handle(s, p, id, body);
}

void play_requests(sv_core::Server& s, sv_state::Session& p) {
  while (!p.closing) {
    sv_requests::Request* r = sv_requests::queue_front(p.requests);
    if (r == nullptr || !take_request(p, s.ticks, kTyped[r->kind].cost)) return;
    run_waiting(s, p, *r);
    sv_requests::queue_pop(p.requests);
  }
}

void play_requests_all(sv_core::Server& s) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    if (sv_state::session_live(s.sessions[i])) play_requests(s, s.sessions[i]);
  }
}

void handle_teleport_confirm(sv_core::Server& s, sv_state::Session& p, int32_t id,
                             bytes::Bytes& body) {
  int32_t tid = 0;
  if (!sv_send::field_varint(s, kStatePlay, id, "teleportId", body, tid)) return;
  if (tid == p.pending_teleport) p.pending_teleport = 0;
}

void handle_keepalive(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& body) {
  int64_t kid = 0;
  if (!sv_send::field_i64(s, kStatePlay, id, "keepAliveId", body, kid)) return;
  if (p.keepalive_pending && kid == p.keepalive_id) p.keepalive_pending = 0;
}

void handle_position(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& body,
                     bool has_position, bool has_look) {
  if (has_position) {
    double xyz[3] = {0.0, 0.0, 0.0};
    if (!read_coords(s, id, body, xyz)) return;
    if (p.pending_teleport == 0) take_position(s, p, xyz);
  }
  if (has_look) {
    take_angle(s, id, body, "yaw", wrap_yaw, p.yaw);
    take_angle(s, id, body, "pitch", clamp_pitch, p.pitch);
  }
  bool on_ground = false;
  if (sv_send::field_bool(s, kStatePlay, id, "onGround", body, on_ground)) p.on_ground = on_ground;
}

void handle_chat(sv_core::Server& s, sv_state::Session& p, int32_t id, bytes::Bytes& body) {
  read_and_run(s, p, kTyped[sv_requests::kChat], id, body);
}

void handle_chat_command(sv_core::Server& s, sv_state::Session& p, int32_t id,
                         bytes::Bytes& body) {
  read_and_run(s, p, kTyped[sv_requests::kCommand], id, body);
}

void handle_tab_complete(sv_core::Server& s, sv_state::Session& p, int32_t id,
                         bytes::Bytes& body) {
  read_and_run(s, p, kTyped[sv_requests::kCompletion], id, body);
}

void play_keepalive(sv_core::Server& s, sv_state::Session& p, int64_t now) {
  if (p.keepalive_pending) {
    if (now > p.keepalive_deadline) sv_send::send_kick(s, p, kTimedOut);
    return;
  }
  if (now < p.keepalive_next) return;
  p.keepalive_id = now;
  p.keepalive_pending = 1;
  p.keepalive_deadline = now + s.config.keepalive_timeout_ms;
  p.keepalive_next = now + s.config.keepalive_interval_ms;
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "keepAliveId", now);
  sv_fx_v763::send_play(s, p, SemId::play_toClient_keep_alive, v);
}

bool send_time(sv_core::Server& s, sv_state::Session& p) {
  mc_encode::Vals v = time_vals(s);
  return sv_fx_v763::send_play(s, p, SemId::play_toClient_update_time, v);
}

void play_time_all(sv_core::Server& s) {
  mc_encode::Vals v = time_vals(s);
  sv_fx_v763::send_play_all(s, SemId::play_toClient_update_time, v);
}

void play_broadcast_chat(sv_core::Server& s, std::string_view text) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    if (sv_state::session_live(s.sessions[i])) sv_send::send_system_chat(s, s.sessions[i], text);
  }
}

}  // namespace sv_play
