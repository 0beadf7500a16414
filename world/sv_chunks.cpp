// sv_chunks: the "chunks" phase. Unloading and the sent-column tables are
// per session; building is shared, so one pass ranks every session's missing
// columns by distance and spends one build budget on them, while columns
// already framed in the cache are only sent.
#include "world/sv_chunks.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "play/sv_edits.h"
#include "protocol/bytes.h"
#include "protocol/mc_codec.h"
#include "protocol/mc_encode.h"
#include "protocol/mc_version.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "world/sv_be.h"
#include "world/sv_chunk_enc.h"
#include "world/sv_framer.h"
#include "world/sv_frames.h"
#include "world/sv_world.h"

namespace sv_chunks {

namespace {

constexpr int32_t kPlay = 3;

using mc_version::SemId;

void coord_lines(mc_encode::Vals& v, const char* kx, const char* kz, int32_t cx, int32_t cz) {
  mc_encode::vals_i64(v, kx, cx);
  mc_encode::vals_i64(v, kz, cz);
}

bool send_coords(sv_core::Server& server, sv_state::Session& session, SemId id, const char* kx, const char* kz,
                 int32_t cx, int32_t cz) {
  mc_encode::Vals v;
  coord_lines(v, kx, kz, cx, cz);
  bool ok = sv_send::send_vals(server, session, kPlay, id, v);
  textbuf::buf_free(v);
  return ok;
}

int32_t dist(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

}  // namespace

uint64_t key_of(int32_t cx, int32_t cz) { return sv_edits::chunk_key(cx, cz); }
int32_t key_cx(uint64_t key) { return sv_edits::chunk_key_x(key); }
int32_t key_cz(uint64_t key) { return sv_edits::chunk_key_z(key); }

int32_t wrap(int32_t v, int32_t n) {
  int32_t r = v % n;
  return r < 0 ? r + n : r;
}

uint64_t slot_of(const sv_state::Session& s, int32_t cx, int32_t cz) {
  return static_cast<uint64_t>(wrap(cx, s.sent_side)) * static_cast<uint64_t>(s.sent_side) +
         static_cast<uint64_t>(wrap(cz, s.sent_side));
}

int32_t chunk_of(double v) {
  if (std::isnan(v)) return 0;
  if (v < -kBorder) v = -kBorder;
  if (v > kBorder) v = kBorder;
  int32_t f = static_cast<int32_t>(std::floor(v));
  return f >> 4;  // arithmetic shift: floor division by 16
}

bool in_window(const sv_state::Session& s, int32_t cx, int32_t cz) {
  return dist(cx, s.center_x) <= s.view_distance && dist(cz, s.center_z) <= s.view_distance;
}

bool column_sent(const sv_state::Session& s, int32_t cx, int32_t cz) {
  return s.sent_keys != nullptr && s.sent_side > 0 && s.sent_keys[slot_of(s, cx, cz)] == key_of(cx, cz);
}

bool chunks_init(int32_t radius, sv_state::Session& s) {
  delete[] s.sent_keys;
  s.view_distance = radius;
  s.sent_side = 2 * radius + 3;
  uint64_t n = static_cast<uint64_t>(s.sent_side) * static_cast<uint64_t>(s.sent_side);
  s.sent_keys = new (std::nothrow) uint64_t[n]();
  s.sent_count = 0;
  return s.sent_keys != nullptr;
}

uint64_t chunks_sent_count(const sv_state::Session& s) { return s.sent_count; }

void chunks_send_center(sv_core::Server& server, sv_state::Session& s) {
  send_coords(server, s, SemId::play_toClient_update_view_position, "chunkX", "chunkZ", s.center_x, s.center_z);
}

void send_unload(sv_core::Server& server, sv_state::Session& s, int32_t cx, int32_t cz) {
  send_coords(server, s, SemId::play_toClient_unload_chunk, "chunkX", "chunkZ", cx, cz);
}

void unload_outside(sv_core::Server& server, sv_state::Session& s) {
  const uint64_t n = static_cast<uint64_t>(s.sent_side) * static_cast<uint64_t>(s.sent_side);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t key = s.sent_keys[i];
    if (key == 0) continue;
    int32_t cx = key_cx(key), cz = key_cz(key);
    if (in_window(s, cx, cz)) continue;
    send_unload(server, s, cx, cz);
    s.sent_keys[i] = 0;
  }
}

void build_tail(sv_core::Server& server, sv_world::Column& column) {
  const uint64_t sections = static_cast<uint64_t>(sv_world::world_sections(server.world));
  textbuf::Buf& tail = server.flat_cache;
  tail.len = 0;
  bytes::Bytes heightmap{};
  bytes::Bytes& data = server.chunk_enc.section_data;  // kept between columns
  bytes::bytes_clear(data);
  sv_chunk_enc::chunk_enc_heightmap(server.chunk_enc, column.states, sections, heightmap);
  sv_chunk_enc::chunk_enc_data(server.chunk_enc, column, sections, data);
  mc_encode::vals_bin(tail, "heightmaps", heightmap.data, heightmap.len);
  mc_encode::vals_bin(tail, "chunkData", data.data, data.len);
  sv_chunk_enc::chunk_enc_block_entities(column, tail);
  sv_chunk_enc::chunk_enc_light(server.chunk_enc, column, sections, tail);
  bytes::bytes_free(heightmap);
}

// The column's uncompressed map_chunk packet: its id and body.
bool build_body(sv_core::Server& server, int32_t cx, int32_t cz, uint64_t stamp, int32_t& id, bytes::Bytes& body) {
  const bool reuse = server.world.flat && server.flat_cache_valid && stamp == 0;
  if (!reuse) {
    if (!sv_world::world_fill(server.world, cx, cz, server.column)) return false;
    sv_edits::edits_apply_column(server.edits, cx, cz, server.world.min_y, server.world.height, server.column.states);
    sv_be::be_drop_edited(server.column, server.edits);
    build_tail(server, server.column);
    server.flat_cache_valid = server.world.flat && stamp == 0 ? 1 : 0;
  }
  mc_encode::Vals& v = server.chunk_enc.vals;  // kept between columns
  v.len = 0;
  coord_lines(v, "x", "z", cx, cz);
  textbuf::buf_append(v, server.flat_cache.data, server.flat_cache.len);
  return sv_send::encode_vals(server, kPlay, SemId::play_toClient_map_chunk, textbuf::buf_view(v), id, body);
}

// The column's frame as the session's wire would write it.
bool build_frame(sv_core::Server& server, sv_state::Session& s, int32_t cx, int32_t cz, uint64_t stamp,
                 textbuf::Buf& payload) {
  int32_t id = -1;
  bytes::Bytes body = bytes::bytes_new();
  bool ok = build_body(server, cx, cz, stamp, id, body);
  if (ok && mc_codec::wire_build_payload(s.wire, id, body, payload) != mc_codec::kOk) {
    s.closing = 1;  // as a refused write of the packet would
    ok = false;
  }
  bytes::bytes_free(body);
  return ok;
}

bool send_column(sv_core::Server& server, sv_state::Session& s, int32_t cx, int32_t cz) {
  if (s.closing) return false;
  const uint64_t key = key_of(cx, cz);
  const uint64_t stamp = sv_edits::edits_column_stamp(server.edits, cx, cz);
  const int32_t threshold = s.wire.threshold;
  if (const sv_frames::Entry* e = sv_frames::cache_get(server.frames, key, stamp, threshold))
    return sv_send::send_payload(s, e->data, e->len);
  textbuf::Buf payload;
  bool sent = false;
  if (build_frame(server, s, cx, cz, stamp, payload)) {
    sv_frames::cache_put(server.frames, key, stamp, threshold, payload.data, payload.len);
    sent = sv_send::send_payload(s, payload.data, payload.len);
  }
  textbuf::buf_free(payload);
  return sent;
}

namespace {
// True when some streaming session's view square holds the column.
bool in_some_view(void* env, uint64_t key) {
  const sv_core::Server& server = *static_cast<const sv_core::Server*>(env);
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& s = server.sessions[i];
    if (s.in_use && s.playing && s.sent_keys != nullptr && in_window(s, key_cx(key), key_cz(key))) return true;
  }
  return false;
}
}  // namespace

void frames_prune(sv_core::Server& server) {
  if (server.frames.count == 0) return;
  sv_frames::cache_keep_if(server.frames, in_some_view, &server);
}

Box box_for(Budget& budget, uint64_t backlog, bool inner_missing) {
  const int32_t most = std::max(budget.builds_per_tick, 0);
  if (backlog == 0) budget.draining = false;
  if (inner_missing || backlog >= kBigBacklog) budget.draining = true;
  if (budget.draining) return Box{most, budget.build_ns};
  const uint64_t share = std::max<uint64_t>((backlog + kSpreadTicks - 1) / kSpreadTicks, 1);
  const int32_t builds = static_cast<int32_t>(std::min<uint64_t>(share, static_cast<uint64_t>(most)));
  if (budget.build_ns == kNoTimeBox) return Box{builds, budget.build_ns};
  // share < kBigBacklog: no overflow
  const int64_t ns = std::min(kBoxBaseNs + static_cast<int64_t>(share) * kBoxPerBuildNs, kSmallBoxNs);
  return Box{builds, std::min(budget.build_ns, ns)};
}

namespace {

// One missing column of one session, as the pass ranks it.
struct Want {
  int32_t round;  // the session's listed columns to build before this one
  int32_t order;  // the session's place in this pass's rotation
  int32_t rank;   // place among all the session's listed columns, in ring order
  int32_t who;    // the session's index in the pass's list
  int32_t cx, cz;
};

// Builds are dealt in rounds: every session's first column to build, then
// every session's second, and so on, so that a session's k-th build never
// waits for another's (k+1)-th, however many columns the others miss. A
// framed column (only a send, counted per session) goes with the round of
// the session's next build, so within a session the order stays its ring
// order.
bool before(const Want& a, const Want& b) {
  if (a.round != b.round) return a.round < b.round;
  if (a.order != b.order) return a.order < b.order;
  return a.rank < b.rank;
}

// Most columns a session may want listed in one pass: as many the frame
// cache holds as it may be sent, and as many it does not; never more than
// its view square.
uint64_t want_cap(const sv_core::Server& server, const sv_state::Session& s) {
  const uint64_t limit = server.config.columns_per_tick > 0 ? static_cast<uint64_t>(server.config.columns_per_tick) : 0;
  const uint64_t width = 2 * static_cast<uint64_t>(s.view_distance) + 1;
  return std::min(2 * limit, width * width);
}

// What a session misses: the columns listed for the pass, how many of its
// view it misses in all and whether it misses a column inside the edge rows
// of its view (or its centre).
struct Missing {
  uint64_t listed = 0;
  uint64_t count = 0;
  bool inner = false;
};

// Visits the ring at distance d around the session's centre in the order
// of the per-session walk: dx from -d to d, and for each dz from -d to d,
// the ring's cells only.
template <typename Fn>
void each_in_ring(int32_t d, Fn fn) {
  for (int32_t dx = -d; dx <= d; ++dx) {
    const int32_t step = dist(dx, 0) == d ? 1 : 2 * d;
    for (int32_t dz = -d; dz <= d; dz += step) fn(dx, dz);
  }
}

static_assert(kInlineMarks >= sv_framer::kMaxInFlight, "a pass's refused frames all keep their mark");

// The mark of the column, or -1.
int32_t inline_mark(const Budget& b, uint64_t key) {
  for (int32_t i = 0; i < kInlineMarks; ++i)
    if (b.inline_keys[i] == key) return i;
  return -1;
}

void mark_inline(Budget& b, uint64_t key) {
  if (inline_mark(b, key) >= 0) return;
  b.inline_keys[b.inline_next] = key;
  b.inline_next = (b.inline_next + 1) % kInlineMarks;
}

void unmark_inline(Budget& b, uint64_t key) {
  const int32_t i = inline_mark(b, key);
  if (i >= 0) b.inline_keys[i] = 0;
}

bool on_its_way(const sv_core::Server& server, uint64_t key, uint64_t stamp, int32_t threshold) {
  return server.framer != nullptr && sv_framer::framer_pending(*server.framer, key, stamp, threshold);
}

// A frame the workers finished goes into the cache. One that cannot serve
// (the column was edited while it was on its way, or it could not be
// framed) marks its column instead: handing it over again could end the
// same way every pass (a column dug every tick), so its next build is
// framed inline and sent at once, current and whole, or, when it cannot be
// framed at all, it closes the session as an inline send does.
void take_frame(void* env, const sv_framer::Done& d) {
  sv_core::Server& server = *static_cast<sv_core::Server*>(env);
  if (!d.ok || sv_edits::edits_column_stamp(server.edits, key_cx(d.key), key_cz(d.key)) != d.stamp) {
    mark_inline(server.stream, d.key);
    return;
  }
  sv_frames::cache_put(server.frames, d.key, d.stamp, d.threshold, d.data, d.len);
}

// Builds the column's body and hands it to the workers for the session's
// threshold. False when it was not handed over (the caller builds and sends
// it inline, which reports the failure as before).
bool hand_over(sv_core::Server& server, const sv_state::Session& s, int32_t cx, int32_t cz, uint64_t stamp) {
  int32_t id = -1;
  bytes::Bytes body = bytes::bytes_new();
  bool ok = build_body(server, cx, cz, stamp, id, body) &&
            body.len + bytes::kVarIntMaxBytes <= static_cast<uint64_t>(mc_codec::kMaxPacketOut) &&
            sv_framer::framer_submit(*server.framer, key_of(cx, cz), stamp, s.wire.threshold, id, body);
  bytes::bytes_free(body);
  return ok;
}

// Appends the session's missing columns in ring order, up to `limit` the
// frame cache holds and `limit` it does not (skipping those on their way),
// and counts all it misses.
Missing list_missing(sv_core::Server& server, const sv_state::Session& s, int32_t who, int32_t order, Want* out) {
  const int64_t limit = server.config.columns_per_tick;
  int64_t cached = 0, uncached = 0;
  Missing m;
  const int32_t r = s.view_distance;
  for (int32_t d = 0; d <= r; ++d) {
    each_in_ring(d, [&](int32_t dx, int32_t dz) {
      const int32_t cx = s.center_x + dx, cz = s.center_z + dz;
      const uint64_t key = key_of(cx, cz);
      if (s.sent_keys[slot_of(s, cx, cz)] == key) return;
      ++m.count;
      if (d == 0 || d <= r - kEdgeRings) m.inner = true;
      if (cached >= limit && uncached >= limit) return;
      const uint64_t stamp = sv_edits::edits_column_stamp(server.edits, cx, cz);
      const bool framed = sv_frames::cache_holds(server.frames, key, stamp, s.wire.threshold);
      if (!framed && on_its_way(server, key, stamp, s.wire.threshold)) return;
      int64_t& kind = framed ? cached : uncached;
      if (kind >= limit) return;
      out[m.listed] = Want{static_cast<int32_t>(uncached), order, static_cast<int32_t>(m.listed), who, cx, cz};
      ++kind;
      ++m.listed;
    });
  }
  return m;
}

// Serves the listed sessions' missing columns under the shared budget.
void serve(sv_core::Server& server, sv_state::Session* const* list, int32_t count) {
  const int64_t start = sv_core::now_ns();
  Budget& budget = server.stream;
  uint64_t cap = 0;
  for (int32_t i = 0; i < count; ++i) cap += want_cap(server, *list[i]);
  if (cap == 0) return;
  Want* wants = new (std::nothrow) Want[cap];
  if (wants == nullptr) return;
  if (server.framer != nullptr) {
    sv_framer::framer_collect(*server.framer, take_frame, &server);
    // Columns that left every view (a player who jumps away each tick
    // leaves all he was handed) give their workers' time back.
    sv_framer::framer_drop_queued(*server.framer, in_some_view, &server);
  }
  uint64_t n = 0, backlog = 0;
  bool inner = false;
  const uint32_t turn = budget.turn++;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t order = static_cast<int32_t>((static_cast<uint32_t>(i) + static_cast<uint32_t>(count) -
                                                turn % static_cast<uint32_t>(count)) %
                                               static_cast<uint32_t>(count));
    const Missing m = list_missing(server, *list[i], i, order, wants + n);
    n += m.listed;
    backlog += m.count;
    inner = inner || m.inner;
  }
  std::sort(wants, wants + n, before);
  const Box box = box_for(budget, backlog, inner);
  int32_t tried[sv_state::kSessions] = {};
  int32_t built = 0;
  // A session's limit counts what it is sent (or tried to be), built inline
  // or not; a column handed to the workers is sent by a later pass, so only
  // the listing bounds those.
  const int32_t limit = server.config.columns_per_tick;
  const bool workers = server.framer != nullptr;
  for (uint64_t k = 0; k < n; ++k) {
    const Want& w = wants[k];
    sv_state::Session& s = *list[w.who];
    if (s.closing) continue;
    const uint64_t key = key_of(w.cx, w.cz);
    const uint64_t stamp = sv_edits::edits_column_stamp(server.edits, w.cx, w.cz);
    bool built_here = false;
    if (!sv_frames::cache_holds(server.frames, key, stamp, s.wire.threshold)) {
      if (on_its_way(server, key, stamp, s.wire.threshold)) continue;  // handed over for another session
      built_here = !workers || inline_mark(budget, key) >= 0;
      if (built_here && tried[w.who] >= limit) continue;
      const bool in_time = built == 0 || sv_core::now_ns() - start < box.ns;
      if (built >= box.builds || !in_time) continue;
      if (!built_here && !sv_framer::framer_room(*server.framer)) continue;
      ++built;
      if (!built_here && hand_over(server, s, w.cx, w.cz, stamp)) continue;  // sent by a later pass
    }
    if (tried[w.who] >= limit) continue;
    ++tried[w.who];
    if (send_column(server, s, w.cx, w.cz)) {
      s.sent_keys[slot_of(s, w.cx, w.cz)] = key;
      s.sent_count++;
    }
    // A marked column framed here is done with its mark; one that could not
    // be framed keeps it, so the next session that needs it is closed at
    // once too.
    if (built_here && sv_frames::cache_holds(server.frames, key, stamp, s.wire.threshold)) unmark_inline(budget, key);
  }
  delete[] wants;
}

bool streams(const sv_state::Session& s) { return s.playing && s.sent_keys != nullptr; }

}  // namespace

void chunks_stream(sv_core::Server& server, sv_state::Session& s) {
  if (!streams(s)) return;
  unload_outside(server, s);
  sv_state::Session* one = &s;
  serve(server, &one, 1);
}

void chunks_stream_all(sv_core::Server& server) {
  sv_state::Session* list[sv_state::kSessions];
  int32_t count = 0;
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    if (!sv_state::session_live(s) || !streams(s)) continue;
    unload_outside(server, s);
    list[count++] = &s;
  }
  serve(server, list, count);
}

}  // namespace sv_chunks
