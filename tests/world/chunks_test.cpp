// Chunk streaming on a real 1.20.1 server record: a player's slot sits on a
// socket pair and the packets are read back by the scripted client.
#include "world/sv_chunks.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "protocol/mc_codec.h"
#include "protocol/mc_schema.h"
#include "play/sv_dig.h"
#include "play/sv_edits.h"
#include "world/sv_world.h"
#include "server/sv_state.h"
#include "world/sv_framer.h"
#include "tests/protocol/wire_client.h"
#include "tests/server/sv_test_record.h"

namespace {

using namespace std::chrono_literals;
using mc_version::SemId;
using Coords = std::vector<std::pair<int32_t, int32_t>>;

int32_t be32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return static_cast<int32_t>(v);
}

struct Stream {
  sv_core::Server* s = sv_test::new_record();
  wire_client::Client peer;
  sv_state::Session* p = nullptr;

  explicit Stream(int32_t radius, int32_t budget = 10) {
    s->config.columns_per_tick = budget;
    p = &sv_test::put_player(*s, 0, "Alice");
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    mc_codec::Socket sock;
    sock.fd = fds[0];
    mc_codec::wire_open(p->wire, sock);
    peer.adopt(fds[1]);
    EXPECT_TRUE(sv_chunks::chunks_init(radius, *p));
  }
  ~Stream() { sv_core::server_destroy(s); }

  int32_t id(SemId sem) const { return s->version.wire_ids[static_cast<int>(sem)]; }

  // Every packet that arrived: the coordinates of map_chunk ('C'), unload
  // ('U') and centre ('V') packets in order.
  std::vector<std::pair<char, std::pair<int32_t, int32_t>>> drain() {
    std::vector<std::pair<char, std::pair<int32_t, int32_t>>> got;
    while (auto pk = peer.read(100ms)) {
      char kind = pk->id == id(SemId::play_toClient_map_chunk)              ? 'C'
                  : pk->id == id(SemId::play_toClient_unload_chunk)         ? 'U'
                  : pk->id == id(SemId::play_toClient_update_view_position) ? 'V'
                                                                            : '?';
      int32_t a = 0, b = 0;
      if (kind == 'C' || kind == 'U') {
        a = be32(pk->body, 0);
        b = be32(pk->body, 4);
      } else if (kind == 'V') {
        wire_client::Reader r{pk->body};
        a = r.varint();
        b = r.varint();
      }
      got.push_back({kind, {a, b}});
    }
    return got;
  }
  Coords columns() {
    Coords c;
    for (auto& [k, xz] : drain()) {
      EXPECT_EQ(k, 'C');
      c.push_back(xz);
    }
    return c;
  }
};

}  // namespace

TEST(Chunks, ChunkOfClampsAndFloors) {
  struct Case {
    double v;
    int32_t c;
  } cases[] = {{15.9, 0},       {16.0, 1},       {-0.5, -1},         {-16.0, -1}, {-16.5, -2},
               {45e6, 1875000}, {-45e6, -1875000}, {NAN, 0},         {INFINITY, 1875000}};
  for (auto c : cases) EXPECT_EQ(sv_chunks::chunk_of(c.v), c.c) << c.v;
}

TEST(Chunks, RingsFromTheCentreWithinTheBudget) {
  Stream st(2);
  sv_chunks::chunks_stream(*st.s, *st.p);
  Coords first = {{0, 0},  {-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                  {0, 1},  {1, -1},  {1, 0},  {1, 1},  {-2, -2}};
  EXPECT_EQ(st.columns(), first);
  sv_chunks::chunks_stream(*st.s, *st.p);
  Coords second = st.columns();
  ASSERT_EQ(second.size(), 10u);
  EXPECT_EQ(second.front(), std::make_pair(-2, -1));
  sv_chunks::chunks_stream(*st.s, *st.p);
  EXPECT_EQ(st.columns().size(), 5u);  // 25 in all
  EXPECT_EQ(sv_chunks::chunks_sent_count(*st.p), 25u);
  sv_chunks::chunks_stream(*st.s, *st.p);
  EXPECT_TRUE(st.drain().empty());
}

TEST(Chunks, MovingEastUnloadsTheWestFirst) {
  Stream st(2, 100);
  sv_chunks::chunks_stream(*st.s, *st.p);
  ASSERT_EQ(st.columns().size(), 25u);
  st.p->center_x = 3;
  sv_chunks::chunks_send_center(*st.s, *st.p);
  sv_chunks::chunks_stream(*st.s, *st.p);
  auto got = st.drain();
  ASSERT_EQ(got.size(), 1u + 15 + 15);
  EXPECT_EQ(got[0].first, 'V');
  EXPECT_EQ(got[0].second, std::make_pair(3, 0));
  for (int i = 1; i <= 15; ++i) {
    EXPECT_EQ(got[i].first, 'U');
    EXPECT_LE(got[i].second.first, 0);
  }
  for (int i = 16; i < 31; ++i) {
    EXPECT_EQ(got[i].first, 'C');
    EXPECT_GE(got[i].second.first, 3);
  }
}

TEST(Chunks, ZeroBudgetSendsNothingButStillUnloads) {
  Stream st(2, 0);
  sv_chunks::chunks_stream(*st.s, *st.p);
  EXPECT_TRUE(st.drain().empty());
  st.p->sent_keys[sv_chunks::slot_of(*st.p, 9, 9)] = sv_chunks::key_of(9, 9);
  sv_chunks::chunks_stream(*st.s, *st.p);
  auto got = st.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 'U');
  EXPECT_EQ(got[0].second, std::make_pair(9, 9));
}

TEST(Chunks, TableSideAndSharedSlots) {
  sv_state::Session s;
  sv_state::session_empty(s);
  ASSERT_TRUE(sv_chunks::chunks_init(10, s));
  EXPECT_EQ(s.sent_side, 23);
  EXPECT_EQ(sv_chunks::slot_of(s, 0, 0), sv_chunks::slot_of(s, 23, 0));
  EXPECT_EQ(sv_chunks::wrap(-1, 23), 22);
  sv_state::session_reset(s);
}

TEST(Chunks, SuperflatTailIsReusedUntilTheFirstEdit) {
  Stream st(1);
  sv_chunks::chunks_stream(*st.s, *st.p);
  ASSERT_EQ(st.columns().size(), 9u);
  EXPECT_TRUE(st.s->flat_cache_valid);
  // An edit makes every later column a fresh build with the edit in it.
  ASSERT_TRUE(sv_edits::edits_set(st.s->edits, 32, -60, 16, 1));  // in column (2, 1)
  st.p->center_x = 1;
  sv_chunks::chunks_stream(*st.s, *st.p);
  auto got = st.drain();
  ASSERT_EQ(got.size(), 6u);  // three unloads, three new columns
  int32_t stone = 0;
  for (int i = 0; i < 24 * 4096; ++i) stone += st.s->column.states[i] == 1;
  EXPECT_EQ(stone, 1);  // the last column built, (2, 1), holds the edit
  EXPECT_EQ(st.s->column.states[4 * 256], 1);
}

namespace {

// Opens the player's wire on one end of a socket pair; returns the other
// end, which the test reads as the client.
int open_socket_wire(sv_state::Session& p) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  mc_codec::Socket sock;
  sock.fd = fds[0];
  mc_codec::wire_open(p.wire, sock);
  return fds[1];
}

// Players on one record whose client ends are read as raw bytes.
struct Raw {
  sv_core::Server* s = sv_test::new_record();
  int peers[3] = {-1, -1, -1};

  Raw() {
    for (int i = 0; i < 3; ++i) {
      sv_state::Session& p = sv_test::put_player(*s, i, "P");
      peers[i] = open_socket_wire(p);
      mc_codec::wire_set_threshold(p.wire, 256);
      EXPECT_TRUE(sv_chunks::chunks_init(1, p));
    }
  }
  ~Raw() {
    for (int fd : peers) ::close(fd);
    sv_core::server_destroy(s);
  }
  std::string bytes_of(int i) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(peers[i], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

}  // namespace

TEST(ChunkFrames, BuiltOnceSharedByteForByteAndRebuiltOnlyForTheEditedColumn) {
  Raw r;
  sv_frames::Cache& f = r.s->frames;
  sv_chunks::chunks_stream(*r.s, r.s->sessions[0]);
  EXPECT_EQ(f.count, 9u);
  EXPECT_EQ(f.misses, 9u);
  sv_chunks::chunks_stream(*r.s, r.s->sessions[1]);
  EXPECT_EQ(f.hits, 9u);
  EXPECT_EQ(f.misses, 9u);
  // Another record whose table holds nothing builds every frame for its
  // player alone: the same bytes.
  Raw alone;
  alone.s->frames.entry_cap = 0;
  sv_chunks::chunks_stream(*alone.s, alone.s->sessions[0]);
  EXPECT_EQ(alone.s->frames.count, 0u);
  const std::string first = r.bytes_of(0);
  EXPECT_GT(first.size(), 9u * 100u);
  EXPECT_EQ(r.bytes_of(1), first);
  EXPECT_EQ(alone.bytes_of(0), first);

  // One edit in column (1, 1): only that column is built again.
  ASSERT_TRUE(sv_edits::edits_set(r.s->edits, 20, -60, 20, 1));
  for (int i = 0; i < 2; ++i) {
    sv_state::Session& p = r.s->sessions[i];
    ASSERT_TRUE(sv_chunks::chunks_init(1, p));
    sv_chunks::chunks_stream(*r.s, p);
  }
  EXPECT_EQ(f.misses, 9u + 1u) << "(1, 1) once";
  EXPECT_EQ(f.hits, 9u + 8u + 9u);
  EXPECT_EQ(r.bytes_of(0), r.bytes_of(1));
  // A second edit of the same column outdates its frame again.
  ASSERT_TRUE(sv_edits::edits_set(r.s->edits, 21, -60, 20, 1));
  ASSERT_TRUE(sv_chunks::chunks_init(1, r.s->sessions[0]));
  sv_chunks::chunks_stream(*r.s, r.s->sessions[0]);
  EXPECT_EQ(f.misses, 9u + 2u);
}

TEST(ChunkFrames, ColumnsOutsideEveryViewAreDropped) {
  Raw r;
  sv_chunks::chunks_stream(*r.s, r.s->sessions[0]);
  ASSERT_EQ(r.s->frames.count, 9u);
  sv_chunks::frames_prune(*r.s);
  EXPECT_EQ(r.s->frames.count, 9u) << "all in slot 0's view";
  // Slot 0 moves one column east: the west row leaves every view. (The
  // other slots, still at the centre, stop playing.)
  for (int i = 1; i < 3; ++i) r.s->sessions[i].playing = 0;
  r.s->sessions[0].center_x = 1;
  sv_chunks::frames_prune(*r.s);
  EXPECT_EQ(r.s->frames.count, 6u);
  for (int32_t z = -1; z <= 1; ++z) {
    EXPECT_EQ(sv_frames::cache_get(r.s->frames, sv_chunks::key_of(-1, z), 0, 256), nullptr) << z;
    EXPECT_NE(sv_frames::cache_get(r.s->frames, sv_chunks::key_of(1, z), 0, 256), nullptr) << z;
  }
}

namespace {

// Players on one record with views far apart (no column in two views),
// streamed together by the phase's pass; each client end is read back
// without waiting (the pass has written everything when it returns).
struct Crowd {
  sv_core::Server* s = sv_test::new_record();
  std::vector<int> peers;

  explicit Crowd(int n, int32_t radius = 1) {
    for (int i = 0; i < n; ++i) {
      sv_state::Session& p = sv_test::put_player(*s, i, "P");
      peers.push_back(open_socket_wire(p));
      EXPECT_TRUE(sv_chunks::chunks_init(radius, p));
      p.center_x = 9 * i;  // both axes differ from one player to the next
      p.center_z = -7 * i;
    }
  }
  ~Crowd() {
    for (int fd : peers) ::close(fd);
    sv_core::server_destroy(s);
  }
  // Starts the record's frame workers, held (starting no job) when asked.
  bool start_workers(bool held) {
    s->framer = sv_framer::framer_new(2);
    if (s->framer != nullptr) sv_framer::framer_hold(*s->framer, held);
    return s->framer != nullptr;
  }

  // The columns slot i received since the last call (uncompressed frames).
  Coords columns(int i) {
    std::string in;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(peers[static_cast<size_t>(i)], buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
    const int32_t chunk = s->version.wire_ids[static_cast<int>(SemId::play_toClient_map_chunk)];
    Coords got;
    wire_client::Reader r{in};
    while (r.ok && r.pos < in.size()) {
      const size_t len = static_cast<size_t>(r.varint()), start = r.pos;
      EXPECT_EQ(r.varint(), chunk);
      got.push_back({be32(in, r.pos), be32(in, r.pos + 4)});
      r.pos = start + len;
    }
    return got;
  }
  // Ring distance of a column from slot i's centre.
  int32_t ring(int i, std::pair<int32_t, int32_t> c) const {
    const sv_state::Session& p = s->sessions[i];
    return std::max(std::abs(c.first - p.center_x), std::abs(c.second - p.center_z));
  }
};

}  // namespace

TEST(ChunkBudget, NearestColumnsFirstAcrossPlayersAndNobodyStarves) {
  constexpr int64_t kNoTimeBox = INT64_MAX;
  struct Case {
    int players;
    int32_t builds;
    int64_t build_ns;
    int per_pass;  // columns served by a pass while enough are missing
  } cases[] = {
      {3, 1, kNoTimeBox, 1}, {3, 2, kNoTimeBox, 2}, {4, 3, kNoTimeBox, 3},
      {3, 64, 0, 1},                  // the time is spent: one build a pass, never none
      {3, 64, kNoTimeBox, 27},        // each player's own limit (10) is the only bound
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.players << " players, " << k.builds << " builds, " << k.build_ns << " ns");
    Crowd c(k.players);
    c.s->stream.builds_per_tick = k.builds;
    c.s->stream.build_ns = k.build_ns;
    const int total = 9 * k.players;
    // Missing columns by slot and ring; a slot served at most every `wait`
    // passes while it misses any.
    std::vector<std::array<int, 2>> missing(static_cast<size_t>(k.players), std::array<int, 2>{1, 8});
    std::vector<int> idle(static_cast<size_t>(k.players), 0);
    const int wait = (k.players + k.per_pass - 1) / k.per_pass;
    int served = 0, passes = 0;
    while (served < total && passes < 100) {
      sv_chunks::chunks_stream_all(*c.s);
      ++passes;
      int nearest_left = 2, farthest_sent = -1, now = 0;
      for (int i = 0; i < k.players; ++i) {
        const Coords got = c.columns(i);
        for (auto xz : got) {
          const int32_t d = c.ring(i, xz);
          ASSERT_LE(d, 1);
          ASSERT_GT(missing[i][d], 0) << "sent twice: " << xz.first << "," << xz.second;
          --missing[i][d];
          farthest_sent = std::max(farthest_sent, d);
        }
        now += static_cast<int>(got.size());
        const bool waiting = missing[i][0] + missing[i][1] > 0;
        idle[i] = got.empty() && waiting ? idle[i] + 1 : 0;
        EXPECT_LT(idle[i], wait) << "slot " << i << " starves at pass " << passes;
        for (int d = 0; d < 2; ++d)
          if (missing[i][d] > 0) nearest_left = std::min(nearest_left, d);
      }
      EXPECT_EQ(now, std::min(k.per_pass, total - served)) << "pass " << passes;
      EXPECT_LE(farthest_sent, nearest_left) << "pass " << passes;
      served += now;
    }
    EXPECT_EQ(served, total);
    EXPECT_EQ(passes, (total + k.per_pass - 1) / k.per_pass);
    for (int i = 0; i < k.players; ++i) EXPECT_EQ(sv_chunks::chunks_sent_count(c.s->sessions[i]), 9u);
    sv_chunks::chunks_stream_all(*c.s);
    for (int i = 0; i < k.players; ++i) EXPECT_TRUE(c.columns(i).empty());
  }
}

TEST(ChunkBudget, FramedColumnsAreSentPastTheBuildBudget) {
  Crowd c(3);
  sv_state::Session* p = c.s->sessions;
  p[1].center_x = p[0].center_x;  // slot 1 stands where slot 0 does
  p[1].center_z = p[0].center_z;
  p[1].playing = p[2].playing = 0;
  sv_chunks::chunks_stream_all(*c.s);
  ASSERT_EQ(c.columns(0).size(), 9u);
  const uint64_t misses = c.s->frames.misses;
  // No build allowed: slot 1 gets its whole view from the cache, slot 2,
  // whose view nobody framed, gets nothing.
  p[1].playing = p[2].playing = 1;
  c.s->stream.builds_per_tick = 0;
  sv_chunks::chunks_stream_all(*c.s);
  EXPECT_EQ(c.columns(1).size(), 9u);
  EXPECT_TRUE(c.columns(2).empty());
  EXPECT_EQ(c.s->frames.misses, misses);
  // One build a pass: slot 2's centre first.
  c.s->stream.builds_per_tick = 1;
  sv_chunks::chunks_stream_all(*c.s);
  EXPECT_EQ(c.columns(2), (Coords{{p[2].center_x, p[2].center_z}}));
  EXPECT_TRUE(c.columns(0).empty());
  EXPECT_TRUE(c.columns(1).empty());
}

TEST(ChunkBudget, TheBoxFollowsTheBacklog) {
  // Each row: the budget's state before, what the pass finds missing (how
  // many columns, and whether any lies inside the edge rows of a view), the
  // box it gets and the state after.
  constexpr int64_t kMs = 1'000'000, kWhole = 30 * kMs;
  struct Case {
    const char* what;
    bool draining;
    uint64_t backlog;
    bool inner;
    int64_t build_ns;
    int32_t builds;
    int64_t ns;
    bool draining_after;
  } cases[] = {
      {"one player crossed a border: a row", false, 21, false, kWhole, 3, 4 * kMs, false},
      {"a few rows", false, 42, false, kWhole, 5, 4 * kMs, false},
      {"32 players crossed at once", false, 672, false, kWhole, 64, 4 * kMs, false},
      {"just short of a big backlog", false, 1023, false, kWhole, 64, 4 * kMs, false},
      {"a big backlog", false, 1024, false, kWhole, 64, kWhole, true},
      {"a join: the centre missing", false, 1, true, kWhole, 64, kWhole, true},
      {"the tail of a big backlog keeps the whole box", true, 3, false, kWhole, 64, kWhole, true},
      {"nothing missing ends it", true, 0, false, kWhole, 1, 2 * kMs, false},
      {"a small box never passes the whole one", false, 21, false, 3 * kMs, 3, 3 * kMs, false},
      {"no time box", false, 21, false, sv_chunks::kNoTimeBox, 3, sv_chunks::kNoTimeBox, false},
  };
  for (const Case& k : cases) {
    sv_chunks::Budget b;
    b.build_ns = k.build_ns;
    b.draining = k.draining;
    const sv_chunks::Box box = sv_chunks::box_for(b, k.backlog, k.inner);
    EXPECT_EQ(box.builds, k.builds) << k.what;
    EXPECT_EQ(box.ns, k.ns) << k.what;
    EXPECT_EQ(b.draining, k.draining_after) << k.what;
  }
  sv_chunks::Budget none;
  none.builds_per_tick = 0;
  EXPECT_EQ(sv_chunks::box_for(none, 21, false).builds, 0);
  EXPECT_EQ(sv_chunks::box_for(none, 5000, true).builds, 0);
}

TEST(ChunkBudget, ARowMissingTakesASmallBoxAndArrivesWholeNearestFirst) {
  // Six players with whole views of radius 3; each then misses the edge
  // row of its view at dx = +3 (7 columns, 42 in all), as after crossing a
  // chunk border: a small backlog, served a tenth at a time. Slot 0 missing
  // a column inside the edge rows as well (its centre, or one at ring 1)
  // makes it a join's or a teleport's backlog: the whole box, nearest
  // first.
  struct Case {
    int32_t inner_dx;  // with inner_missing, slot 0 also misses (centre x + inner_dx, centre z)
    bool inner_missing;
    std::vector<int> per_pass;
  } cases[] = {{0, false, {5, 4, 4, 3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
               {0, true, {43}},
               {-1, true, {43}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.inner_missing ? "an inner column missing at dx " : "only the row missing, ") << k.inner_dx);
    Crowd c(6, 3);
    std::vector<size_t> held(6, 0);
    for (int pass = 0; pass < 10; ++pass) {
      sv_chunks::chunks_stream_all(*c.s);
      for (int i = 0; i < 6; ++i) held[i] += c.columns(i).size();
    }
    ASSERT_EQ(held, std::vector<size_t>(6, 49u));
    for (int i = 0; i < 6; ++i) {
      sv_state::Session& p = c.s->sessions[i];
      for (int32_t dz = -3; dz <= 3; ++dz) p.sent_keys[sv_chunks::slot_of(p, p.center_x + 3, p.center_z + dz)] = 0;
    }
    sv_frames::cache_free(c.s->frames);  // every missing column is a build
    sv_state::Session& p0 = c.s->sessions[0];
    if (k.inner_missing) p0.sent_keys[sv_chunks::slot_of(p0, p0.center_x + k.inner_dx, p0.center_z)] = 0;
    std::vector<std::set<std::pair<int32_t, int32_t>>> got(6);
    std::vector<int> per_pass;
    for (int pass = 0; pass < 100; ++pass) {
      sv_chunks::chunks_stream_all(*c.s);
      int now = 0;
      for (int i = 0; i < 6; ++i) {
        const sv_state::Session& p = c.s->sessions[i];
        const std::pair<int32_t, int32_t> inner{p.center_x + k.inner_dx, p.center_z};
        for (auto xz : c.columns(i)) {
          EXPECT_TRUE(xz.first == p.center_x + 3 || xz == inner);
          EXPECT_TRUE(got[i].insert(xz).second) << "sent twice";
          if (xz != inner && k.inner_missing && i == 0) {
            EXPECT_TRUE(got[0].count(inner)) << "the inner column goes first";
          }
          ++now;
        }
      }
      if (now == 0) break;
      per_pass.push_back(now);
    }
    EXPECT_EQ(per_pass, k.per_pass);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i].size(), 7u + (k.inner_missing && i == 0 ? 1u : 0u)) << i;
  }
}

namespace {

// The frames each client end received since the last call, whole (length
// prefix included), as the wire carries them.
std::vector<std::string> frames_of(int fd) {
  std::string in;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
  std::vector<std::string> out;
  wire_client::Reader r{in};
  while (r.ok && r.pos < in.size()) {
    const size_t at = r.pos, len = static_cast<size_t>(r.varint());
    out.push_back(in.substr(at, r.pos - at + len));
    r.pos += len;
  }
  return out;
}

// The column of an uncompressed map_chunk frame: length, id, x, z.
std::pair<int32_t, int32_t> column_of(const std::string& frame) {
  wire_client::Reader r{frame};
  r.varint();
  r.varint();
  return {be32(frame, r.pos), be32(frame, r.pos + 4)};
}

// Passes with the workers on until nothing more arrives: each pass is
// followed by the workers' finishing what it handed over.
std::vector<std::vector<std::string>> stream_until_quiet(Crowd& c) {
  std::vector<std::vector<std::string>> got(c.peers.size());
  for (int quiet = 0, pass = 0; quiet < 2 && pass < 200; ++pass) {
    sv_chunks::chunks_stream_all(*c.s);
    if (c.s->framer != nullptr) sv_framer::framer_wait_idle(*c.s->framer);
    bool any = false;
    for (size_t i = 0; i < c.peers.size(); ++i)
      for (std::string& f : frames_of(c.peers[i])) {
        got[i].push_back(std::move(f));
        any = true;
      }
    quiet = any ? 0 : quiet + 1;
  }
  return got;
}

}  // namespace

TEST(ChunkWorkers, FramesMatchInlineFramesAtEveryThreshold) {
  for (int32_t threshold : {-1, 0, 256, 1 << 20}) {
    SCOPED_TRACE(threshold);
    Crowd inline_(2, 2), workers(2, 2);
    workers.s->framer = sv_framer::framer_new(2);
    ASSERT_NE(workers.s->framer, nullptr);
    for (Crowd* c : {&inline_, &workers}) {
      for (int i = 0; i < 2; ++i) mc_codec::wire_set_threshold(c->s->sessions[i].wire, threshold);
      // An edited column among unedited ones, in slot 1's view (centre 9, -7).
      ASSERT_TRUE(sv_edits::edits_set(c->s->edits, 9 * 16 + 3, -60, -7 * 16 + 3, 1));
    }
    auto want = stream_until_quiet(inline_), got = stream_until_quiet(workers);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(want[i].size(), 25u);
      std::sort(want[i].begin(), want[i].end());
      std::sort(got[i].begin(), got[i].end());
      EXPECT_EQ(got[i], want[i]) << "slot " << i;
    }
  }
}

TEST(ChunkWorkers, AColumnEditedOnItsWayIsSentAsEdited) {
  // The edit lands while the column's frame is queued, or after it is
  // framed but before a pass took it: either way the client gets the
  // edited column, once, as an inline build makes it.
  for (bool framed_first : {false, true}) {
    SCOPED_TRACE(framed_first ? "edited once framed" : "edited while queued");
    Crowd ref(1);
    ASSERT_TRUE(sv_edits::edits_set(ref.s->edits, 20, -60, 20, 1));  // column (1, 1)
    std::map<std::pair<int32_t, int32_t>, std::string> edited;
    const auto want = stream_until_quiet(ref);
    for (const std::string& f : want[0]) edited[column_of(f)] = f;
    ASSERT_EQ(edited.size(), 9u);

    Crowd c(1);
    c.s->framer = sv_framer::framer_new(2);
    ASSERT_NE(c.s->framer, nullptr);
    sv_framer::framer_hold(*c.s->framer, true);
    sv_chunks::chunks_stream_all(*c.s);
    EXPECT_EQ(sv_framer::framer_in_flight(*c.s->framer), 9);
    if (framed_first) {
      sv_framer::framer_hold(*c.s->framer, false);
      sv_framer::framer_wait_idle(*c.s->framer);
    }
    ASSERT_TRUE(sv_edits::edits_set(c.s->edits, 20, -60, 20, 1));
    sv_framer::framer_hold(*c.s->framer, false);
    std::map<std::pair<int32_t, int32_t>, int> seen;
    const auto got = stream_until_quiet(c);
    for (const std::string& f : got[0]) {
      const std::pair<int32_t, int32_t> xz = column_of(f);
      EXPECT_EQ(++seen[xz], 1) << xz.first << "," << xz.second;
      EXPECT_EQ(f, edited[xz]) << xz.first << "," << xz.second;
    }
    EXPECT_EQ(seen.size(), 9u);
  }
}

TEST(ChunkWorkers, AColumnOnItsWayIsNeitherBuiltAgainNorCountedAndAllArriveOnce) {
  // Slots 0 and 1 share a view, slot 2 has its own; four builds a pass.
  Crowd c(3, 2);
  sv_state::Session* p = c.s->sessions;
  p[1].center_x = p[0].center_x;
  p[1].center_z = p[0].center_z;
  c.s->framer = sv_framer::framer_new(2);
  ASSERT_NE(c.s->framer, nullptr);
  c.s->stream.builds_per_tick = 4;
  sv_framer::framer_hold(*c.s->framer, true);
  // Distinct columns on their way, over both views.
  auto on_its_way = [&c, p] {
    std::set<uint64_t> keys;
    for (int i : {0, 2})
      for (int32_t dx = -2; dx <= 2; ++dx)
        for (int32_t dz = -2; dz <= 2; ++dz) {
          const uint64_t key = sv_chunks::key_of(p[i].center_x + dx, p[i].center_z + dz);
          if (sv_framer::framer_pending(*c.s->framer, key, 0, -1)) keys.insert(key);
        }
    return keys.size();
  };
  sv_chunks::chunks_stream_all(*c.s);
  EXPECT_EQ(on_its_way(), 4u);
  EXPECT_EQ(sv_framer::framer_in_flight(*c.s->framer), 4) << "a column wanted by two slots is built once";
  sv_chunks::chunks_stream_all(*c.s);  // the first four are on their way: four others are built
  EXPECT_EQ(on_its_way(), 8u);
  EXPECT_EQ(sv_framer::framer_in_flight(*c.s->framer), 8);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(c.columns(i).empty());
  sv_framer::framer_hold(*c.s->framer, false);
  const auto got = stream_until_quiet(c);
  for (int i = 0; i < 3; ++i) {
    std::set<std::pair<int32_t, int32_t>> once;
    for (const std::string& f : got[static_cast<size_t>(i)]) {
      const std::pair<int32_t, int32_t> xz = column_of(f);
      EXPECT_LE(c.ring(i, xz), 2);
      EXPECT_TRUE(once.insert(xz).second) << "sent twice: " << xz.first << "," << xz.second;
    }
    EXPECT_EQ(once.size(), 25u) << "slot " << i;
    EXPECT_EQ(sv_chunks::chunks_sent_count(p[i]), 25u);
  }
  EXPECT_EQ(c.s->frames.misses, 0u) << "every frame came from the workers";
  EXPECT_EQ(c.s->frames.count, 50u) << "each column framed once";
  EXPECT_EQ(sv_framer::framer_in_flight(*c.s->framer), 0);
}

TEST(ChunkWorkers, ColumnsThatLeftEveryViewAreNotFramedForNothing) {
  // Slot 0 is handed its view, then jumps far away before the workers
  // started on it: the next pass takes those jobs back, so the workers
  // frame only what some view still holds; slot 1's jobs stay.
  Crowd c(2, 1);
  ASSERT_TRUE(c.start_workers(true));
  sv_chunks::chunks_stream_all(*c.s);
  ASSERT_EQ(sv_framer::framer_in_flight(*c.s->framer), 18);
  sv_state::Session& p = c.s->sessions[0];
  const int32_t was_x = p.center_x, was_z = p.center_z;
  p.center_x = 5000;
  p.center_z = 5000;
  sv_chunks::chunks_stream_all(*c.s);
  EXPECT_EQ(sv_framer::framer_in_flight(*c.s->framer), 18) << "9 of slot 1, 9 of slot 0's new place";
  for (int32_t dx = -1; dx <= 1; ++dx)
    for (int32_t dz = -1; dz <= 1; ++dz)
      EXPECT_FALSE(sv_framer::framer_pending(*c.s->framer, sv_chunks::key_of(was_x + dx, was_z + dz), 0, -1));
  sv_framer::framer_hold(*c.s->framer, false);
  const auto got = stream_until_quiet(c);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(got[static_cast<size_t>(i)].size(), 9u) << i;
    for (const std::string& f : got[static_cast<size_t>(i)]) EXPECT_LE(c.ring(i, column_of(f)), 1);
  }
  EXPECT_EQ(c.s->frames.count, 18u) << "nothing framed for the place slot 0 left";
}

TEST(ChunkWorkers, TheServerStopsWithFramesOnTheirWay) {
  // Held workers, a full table of jobs, some queued behind it: freeing the
  // record joins the workers and frees every body (the sanitizer build
  // checks the leaks).
  Crowd c(8, 3);
  c.s->framer = sv_framer::framer_new(2);
  ASSERT_NE(c.s->framer, nullptr);
  sv_framer::framer_hold(*c.s->framer, true);
  sv_chunks::chunks_stream_all(*c.s);
  EXPECT_EQ(sv_framer::framer_in_flight(*c.s->framer), sv_framer::kMaxInFlight);
}

namespace {

// What one client end holds: the columns its map_chunk packets brought and
// unload_chunk packets did not take away, with the block states of the
// columns it decodes, as a client keeps them (block changes in a held
// column are applied, others ignored).
struct Held {
  std::set<std::pair<int32_t, int32_t>> columns;
  int32_t duplicates = 0;  // map_chunk packets for a column already held
  std::map<std::pair<int32_t, int32_t>, std::vector<uint16_t>> states;  // of the decoded columns
  std::set<std::pair<int32_t, int32_t>> decode;                          // the columns to decode
};

uint64_t be64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

// The block states of a map_chunk body (sections x 4096, index
// (y - min y) x 256 + z x 16 + x), read as a client reads the paletted
// containers; empty when it does not decode.
std::vector<uint16_t> states_of(const sv_core::Server& s, int32_t id, const std::string& body) {
  bytes::Bytes view;
  view.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data()));
  view.cap = view.len = body.size();
  textbuf::Buf text;
  const bool walked =
      mc_schema::walk_values(s.version.ops.packet_schema(mc_version::kStatePlay, mc_version::kToClient, id), view, text);
  const std::string vals = walked ? std::string(textbuf::buf_view(text)) : std::string();
  textbuf::buf_free(text);
  const size_t at = vals.find("\nchunkData=hex:");
  if (at == std::string::npos) return {};
  const size_t from = at + 15, to = vals.find('\n', from);
  std::string data;
  for (size_t i = from; i + 1 < to; i += 2) data.push_back(static_cast<char>(std::stoi(vals.substr(i, 2), nullptr, 16)));
  const uint64_t sections = static_cast<uint64_t>(sv_world::world_sections(s.world));
  std::vector<uint16_t> out(sections * 4096);
  wire_client::Reader r{data};
  // One paletted container of n entries; fills `into` when given.
  auto container = [&r](size_t n, uint16_t* into) {
    const int bits = r.u8();
    std::vector<int32_t> palette;
    if (bits == 0) palette.push_back(r.varint());
    if (bits > 0 && bits <= 8)
      for (int32_t k = r.varint(); r.ok && k > 0; --k) palette.push_back(r.varint());
    const int32_t longs = r.varint();
    std::vector<uint64_t> packed;
    for (int32_t k = 0; r.ok && k < longs; ++k) packed.push_back(r.u64());
    for (size_t i = 0; into != nullptr && i < n; ++i) {
      int32_t v = 0;
      if (bits == 0) {
        v = palette[0];
      } else {
        const size_t per = static_cast<size_t>(64 / bits);
        if (i / per >= packed.size()) {
          r.ok = false;
          return;
        }
        const uint64_t raw = packed[i / per] >> ((i % per) * static_cast<size_t>(bits)) & ((1ull << bits) - 1);
        v = bits <= 8 ? (raw < palette.size() ? palette[raw] : -1) : static_cast<int32_t>(raw);
      }
      into[i] = static_cast<uint16_t>(v);
    }
  };
  for (uint64_t sy = 0; sy < sections && r.ok; ++sy) {
    r.u8();
    r.u8();  // block count
    container(4096, out.data() + sy * 4096);
    container(64, nullptr);  // biomes
  }
  return r.ok ? out : std::vector<uint16_t>{};
}

// Takes every frame (uncompressed) that reached the client end since the
// last call.
void take(const sv_core::Server& s, int fd, Held& h) {
  const auto id_of = [&s](SemId sem) { return s.version.wire_ids[static_cast<int>(sem)]; };
  for (const std::string& f : frames_of(fd)) {
    wire_client::Reader r{f};
    r.varint();
    const int32_t id = r.varint();
    const std::string body = f.substr(r.pos);
    if (id == id_of(SemId::play_toClient_map_chunk)) {
      const std::pair<int32_t, int32_t> xz{be32(body, 0), be32(body, 4)};
      if (!h.columns.insert(xz).second) ++h.duplicates;
      if (h.decode.count(xz)) h.states[xz] = states_of(s, id, body);
    } else if (id == id_of(SemId::play_toClient_unload_chunk)) {
      h.columns.erase({be32(body, 0), be32(body, 4)});
    } else if (id == id_of(SemId::play_toClient_block_change)) {
      const uint64_t v = be64(body, 0);
      const int32_t x = static_cast<int32_t>(static_cast<int64_t>(v) >> 38);
      const int32_t y = static_cast<int32_t>(static_cast<int64_t>(v << 52) >> 52);
      const int32_t z = static_cast<int32_t>(static_cast<int64_t>(v << 26) >> 38);
      wire_client::Reader st{std::string_view(body).substr(8)};
      const int32_t state = st.varint();
      auto it = h.states.find({x >> 4, z >> 4});
      if (it == h.states.end() || !h.columns.count(it->first) || it->second.empty()) continue;
      it->second[static_cast<size_t>(y - s.world.min_y) * 256 + static_cast<size_t>(z & 15) * 16 +
                 static_cast<size_t>(x & 15)] = static_cast<uint16_t>(state);
    }
  }
}

// Every column of the square of `radius` around (cx, cz) is held.
bool holds_square(const Held& h, int32_t cx, int32_t cz, int32_t radius) {
  for (int32_t dx = -radius; dx <= radius; ++dx)
    for (int32_t dz = -radius; dz <= radius; ++dz)
      if (!h.columns.count({cx + dx, cz + dz})) return false;
  return true;
}

}  // namespace

TEST(ChunkBudget, PlayersJumpingEveryPassLeaveAWalkerHisShare) {
  // Eight players jump to a far place before every pass (so each misses
  // its whole view, every pass) beside a ninth who joins with them and then
  // walks one column every 20 passes (a chunk a second), all with view
  // distance 10 and the default budgets. Whatever the jumpers do, the
  // walker's 7 x 7 core and then his whole view arrive in about the passes
  // his share of the box needs, and each crossing's new edge row within a
  // few passes; inline, and with the frame workers.
  constexpr int kJumpers = 8, kWalker = kJumpers, kCrossings = 6;
  constexpr int32_t kRadius = 10;
  for (bool workers : {false, true}) {
    SCOPED_TRACE(workers ? "frame workers" : "inline");
    Crowd c(kJumpers + 1, kRadius);
    if (workers) {
      ASSERT_TRUE(c.start_workers(false));
    }
    sv_state::Session& walker = c.s->sessions[kWalker];
    walker.center_x = walker.center_z = 0;
    uint32_t seed = 12345;
    auto far = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int32_t>(20000 + (seed >> 8) % 200000);
    };
    Held h;
    auto pass = [&] {
      for (int i = 0; i < kJumpers; ++i) {
        c.s->sessions[i].center_x = far();
        c.s->sessions[i].center_z = -far();
      }
      sv_chunks::chunks_stream_all(*c.s);
      if (c.s->framer != nullptr) sv_framer::framer_wait_idle(*c.s->framer);
      for (int i = 0; i < kJumpers; ++i) frames_of(c.peers[static_cast<size_t>(i)]);
      take(*c.s, c.peers[kWalker], h);
    };
    int core_at = -1, whole_at = -1;
    for (int n = 1; n <= 200 && whole_at < 0; ++n) {
      pass();
      if (core_at < 0 && holds_square(h, 0, 0, 3)) core_at = n;
      if (holds_square(h, 0, 0, kRadius)) whole_at = n;
    }
    // 49 and 441 columns at 64 / 9 builds a pass (one more pass with the
    // workers, whose frames are sent by the pass after the build).
    EXPECT_GE(core_at, 1);
    EXPECT_LE(core_at, 10);
    EXPECT_GE(whole_at, 1);
    EXPECT_LE(whole_at, 75);
    int worst = 0;
    for (int k = 1; k <= kCrossings; ++k) {
      walker.center_x = k;
      sv_chunks::chunks_send_center(*c.s, walker);
      int took = -1;
      for (int n = 1; n <= 20; ++n) {
        pass();
        if (took < 0 && holds_square(h, k, 0, kRadius)) took = n;
      }
      EXPECT_GE(took, 1) << "crossing " << k;
      worst = std::max(worst, took < 0 ? 99 : took);
    }
    EXPECT_LE(worst, 5) << "21 columns a crossing";
    EXPECT_EQ(h.duplicates, 0);
    for (int i = 0; i < kJumpers; ++i) EXPECT_FALSE(c.s->sessions[i].closing) << i;
  }
}

TEST(ChunkWorkers, AColumnEditedEveryPassReachesAJoinerWithTheServersBlocks) {
  // Before every pass one block of column (1, 0) is broken or placed and
  // the change goes to every player, as one dig a tick does. A player who
  // joins meanwhile gets every column of his view within a few passes, the
  // edited one too, and with the changes sent after it holds exactly the
  // server's blocks. The workers finish what a pass handed them before the
  // next pass, or only every other pass.
  for (int every : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "workers finish every " << every << " passes");
    Crowd c(1, 2);
    sv_state::Session& p = c.s->sessions[0];
    p.center_x = p.center_z = 0;
    ASSERT_TRUE(c.start_workers(true));
    Held h;
    h.decode.insert({1, 0});
    int whole_at = -1;
    for (int n = 1; n <= 40; ++n) {
      const int32_t x = 16 + n % 16, z = (n / 16) % 16, y = -64 + n % 8;
      const int32_t state = n % 3 == 0 ? 1 : 0;
      ASSERT_TRUE(sv_edits::edits_set(c.s->edits, x, y, z, state));
      sv_dig::broadcast_change(*c.s, x, y, z, state);
      sv_chunks::chunks_stream_all(*c.s);
      if (n % every == 0) {
        sv_framer::framer_hold(*c.s->framer, false);
        sv_framer::framer_wait_idle(*c.s->framer);
        sv_framer::framer_hold(*c.s->framer, true);
      }
      take(*c.s, c.peers[0], h);
      if (whole_at < 0 && holds_square(h, 0, 0, 2)) whole_at = n;
    }
    EXPECT_GE(whole_at, 1) << "the edited column never arrived";
    EXPECT_LE(whole_at, 6);
    EXPECT_EQ(h.duplicates, 0);
    // The server's column: the world's blocks with the edits over them.
    sv_world::Column want;
    ASSERT_TRUE(sv_world::column_new(want, static_cast<uint64_t>(sv_world::world_sections(c.s->world))));
    ASSERT_TRUE(sv_world::world_fill(c.s->world, 1, 0, want));
    sv_edits::edits_apply_column(c.s->edits, 1, 0, c.s->world.min_y, c.s->world.height, want.states);
    const std::vector<uint16_t> server(want.states, want.states + want.sections * 4096);
    sv_world::column_free(want);
    const std::vector<uint16_t>& client = h.states[std::make_pair(1, 0)];
    ASSERT_EQ(client.size(), server.size());
    EXPECT_TRUE(client == server) << "the client's blocks differ from the server's";
  }
}

namespace {

// A world of air without light arrays whose column (1, 0) also holds a
// block entity of incompressible bytes, sized so that the column's
// map_chunk body is just within the packet limit while its compressed frame
// is not; counts the builds of that column.
struct HugeColumn {
  std::string nbt;  // network NBT: a compound holding one byte array
  int fills = 0;
};

bool huge_fill(void* ctx, int32_t cx, int32_t cz, sv_world::Column& col) {
  HugeColumn& w = *static_cast<HugeColumn*>(ctx);
  std::fill(col.states, col.states + col.sections * sv_world::kStatesPerSection, uint16_t{0});
  col.light_on = 1;
  if (cx == 1 && cz == 0) {
    ++w.fills;
    sv_world::column_be_add(col, 16, 0, 0, 1, reinterpret_cast<const uint8_t*>(w.nbt.data()),
                            static_cast<uint32_t>(w.nbt.size()));
  }
  return true;
}

void keep_source(void*) {}

// Network NBT (with the root's empty name, as protocol 763 has it): a
// compound holding one byte array of n noise bytes.
std::string noise_nbt(size_t n) {
  std::string b = {'\x0a', '\x00', '\x00', '\x07', '\x00', '\x01', 'd'};
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(n >> (8 * i)));
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b.push_back(static_cast<char>(x));
  }
  b.push_back('\0');
  return b;
}

// The body size of column (1, 0).
uint64_t body_len(sv_core::Server& s) {
  int32_t id = -1;
  bytes::Bytes body = bytes::bytes_new();
  const uint64_t n = sv_chunks::build_body(s, 1, 0, 0, id, body) ? body.len : 0;
  bytes::bytes_free(body);
  return n;
}

}  // namespace

TEST(ChunkWorkers, AColumnThatCannotBeFramedClosesItsViewersInsteadOfReturningEveryPass) {
  // Column (1, 0) cannot be framed at the players' threshold: a body within
  // the packet limit that does not shrink when compressed. Each player who
  // needs it is disconnected as the inline path does, within a pass or two,
  // instead of the column being built and handed over again every pass.
  HugeColumn w;
  Crowd c(2, 1);
  sv_world::world_free(c.s->world);
  c.s->world.source = &w;
  c.s->world.fill = huge_fill;
  c.s->world.release = keep_source;
  c.s->world.flat = 0;
  w.nbt = noise_nbt(1000);
  const uint64_t small = body_len(*c.s);
  const uint64_t room = static_cast<uint64_t>(mc_codec::kMaxPacketOut) - bytes::kVarIntMaxBytes;
  w.nbt = noise_nbt(1000 + (room - small));
  ASSERT_EQ(body_len(*c.s), room);
  {
    int32_t id = -1;
    bytes::Bytes body = bytes::bytes_new();
    ASSERT_TRUE(sv_chunks::build_body(*c.s, 1, 0, 0, id, body));
    mc_codec::Wire wire;
    mc_codec::wire_open(wire, mc_codec::Socket{});
    mc_codec::wire_set_threshold(wire, 256);
    textbuf::Buf frame;
    EXPECT_NE(mc_codec::wire_build_payload(wire, id, body, frame), mc_codec::kOk) << "the fixture's column frames";
    textbuf::buf_free(frame);
    mc_codec::wire_close(wire);
    bytes::bytes_free(body);
  }
  w.fills = 0;
  // Both players stand at (0, 0): each needs the column.
  for (int i = 0; i < 2; ++i) {
    sv_state::Session& p = c.s->sessions[i];
    p.center_x = p.center_z = 0;
    mc_codec::wire_set_threshold(p.wire, 256);
  }
  ASSERT_TRUE(c.start_workers(false));
  int closed_at = -1;
  for (int n = 1; n <= 12; ++n) {
    sv_chunks::chunks_stream_all(*c.s);
    sv_framer::framer_wait_idle(*c.s->framer);
    if (closed_at < 0 && c.s->sessions[0].closing && c.s->sessions[1].closing) closed_at = n;
  }
  EXPECT_GE(closed_at, 1) << "still open";
  EXPECT_LE(closed_at, 3);
  EXPECT_LE(w.fills, 3) << "built once for the workers and once inline for each player";
}
