// sv_chunks: streaming chunk columns to each player.
//
// Every playing session keeps a table of the columns it was sent: a torus of
// side 2 x radius + 3 indexed by the chunk coordinates modulo the side, so
// the columns of one view square never share a slot. Once per tick the
// "chunks" phase unloads, for every session, the recorded columns that left
// its view square, then serves missing ones in one pass over all sessions:
// each session nearest first (ring by ring from its centre), at most the
// configured number per tick (attempts, sent or failed); a column is
// recorded only after its packet was written.
//
// Building a column the frame cache does not hold is the costly step, and
// it is shared by all sessions: a pass builds at most a box of columns and
// starts no build once it has run the box's time (it always builds at least
// one, so streaming never stops). The box follows the backlog: players
// crossing chunk borders miss edge rows of their views and get a few
// milliseconds a tick, a join or a teleport misses a whole view and gets the
// whole box (builds_per_tick, build_ns; box_for). Columns the frame cache holds cost
// only a send and are served past that budget. The box is dealt in rounds:
// every session that misses columns gets its nearest one built before any
// session gets its second, and so on, in a rotation that moves by one every
// pass. So a session's columns come at the rate its own view needs (a
// walker's edge row) whatever the others miss: a player who jumps far away
// every tick gets only his share, spent on his nearest columns. A column
// left out stays unrecorded and is tried again next tick. The pass
// allocates its list of wanted columns (at most 2 x the per-session limit
// per session); when that fails it serves nothing this tick.
// With frame workers (the server's sv_framer, started with the server), a
// build is only the column's uncompressed body: it is handed to the workers
// and counts as a build, and a later pass (which first takes finished
// frames into the frame cache) sends it like any framed column. A column
// whose frame is on its way is neither built again nor counted; builds stop
// while kMaxInFlight frames are on their way, and frames not yet started of
// columns that left every view are taken back. A frame that comes back
// unusable (its column was edited on its way, or it could not be framed)
// marks its column: the next build of it is framed inline and sent at once,
// so a column dug every tick still reaches its viewers within a pass or
// two, and one that cannot be framed closes the session that needs it, as
// an inline send does. Without workers (in-process records) every build
// frames and sends the column at once.
// A column's finished map_chunk frame is built once and shared by every
// player who needs it (the server's frame cache, sv_frames): it is rebuilt
// only after an edit of that column (its edit stamp changed) or for another
// compression threshold, and the cache keeps only columns inside some
// streaming player's view square (frames_prune) under its caps. Unedited
// superflat columns differ only in their coordinates, so the encoded column
// tail of one is reused for the next while no edited column came between.
#pragma once

#include <cstdint>

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}
namespace sv_world {
struct Column;
}
namespace bytes {
struct Bytes;
}

namespace sv_chunks {

constexpr double kBorder = 30000000.0;
// The shared build budget of a pass, by default: the box a big backlog
// gets.
constexpr int32_t kBuildsPerTick = 64;
constexpr int64_t kBuildNs = 30'000'000;  // of a 50 ms tick
// build_ns = kNoTimeBox: no time box at all (in-process tests, whose counts
// must not depend on how busy the machine is).
constexpr int64_t kNoTimeBox = INT64_MAX;
// Sizing the box from the backlog (every column missing from a streaming
// session's view, all sessions together). A player crossing a chunk border
// misses only the edge rows of his view; a join, a teleport or a respawn
// misses columns inside them. A session missing a column inside the outer
// kEdgeRings rings of its view (or its centre), or a backlog of kBigBacklog
// or more, gets the whole box, and keeps it until nothing is missing. Edge
// rows alone (however many players crossed at once) get a share: a
// kSpreadTicks-th of the backlog (at least one column), in a time of
// kBoxBaseNs plus kBoxPerBuildNs per column of the share, at most
// kSmallBoxNs.
constexpr int32_t kEdgeRings = 2;
constexpr uint64_t kBigBacklog = 1024;
constexpr uint64_t kSpreadTicks = 10;
constexpr int64_t kBoxBaseNs = 1'000'000;
constexpr int64_t kBoxPerBuildNs = 1'000'000;
constexpr int64_t kSmallBoxNs = 4'000'000;

// Columns whose frame came back from the workers unusable (the column was
// edited on its way, or it could not be framed) are remembered, at most
// this many (a pass takes back at most that many frames; the oldest mark
// makes way): the next build of each is framed inline and sent at once.
constexpr int32_t kInlineMarks = 64;

// The server's streaming state, kept in the server record.
struct Budget {
  int32_t builds_per_tick = kBuildsPerTick;  // the whole box: most frame-cache misses built by a pass
  int64_t build_ns = kBuildNs;               // and the time after which it starts no build
  uint32_t turn = 0;                         // rotation among sessions, moved by every pass
  bool draining = false;                     // a big backlog is served with the whole box
  uint64_t inline_keys[kInlineMarks] = {};   // column keys to frame inline, 0: none
  uint32_t inline_next = 0;                  // the mark the next one replaces
};

// One pass's box: at most `builds` builds, none started after `ns` (but
// always one).
struct Box {
  int32_t builds;
  int64_t ns;
};
// The box of a pass that finds `backlog` columns missing, some of them
// inside the edge rows of a view when `inner_missing`; moves the budget's
// draining state.
Box box_for(Budget& budget, uint64_t backlog, bool inner_missing);

// Chunk coordinate of a block coordinate, clamped to the world border; NaN
// gives 0.
int32_t chunk_of(double v);
// Sends update_view_position with the session's centre.
void chunks_send_center(sv_core::Server& server, sv_state::Session& session);
// The "chunks" phase's streaming: unloads for every live session with a
// sent-column table, then one pass serving them all under the shared
// budget.
void chunks_stream_all(sv_core::Server& server);
// The same for one session alone (a pass of its own, with a whole budget);
// does nothing for a session that is not playing or has no table.
void chunks_stream(sv_core::Server& server, sv_state::Session& session);
// Sends one column, from the frame cache or built (and then cached); true
// only when the packet was written.
bool send_column(sv_core::Server& server, sv_state::Session& session, int32_t cx, int32_t cz);
// Drops the cached frames of columns outside every streaming session's view
// square.
void frames_prune(sv_core::Server& server);
// Kept frames are dropped at most this many ticks after leaving every view.
constexpr int64_t kPruneEvery = 20;
// Writes the column's tail into the server's cached tail text.
void build_tail(sv_core::Server& server, sv_world::Column& column);
// The uncompressed map_chunk packet of column (cx, cz) whose edit stamp is
// `stamp`: its wire id and body, appended to `body`. False when the fill or
// the encoding fails.
bool build_body(sv_core::Server& server, int32_t cx, int32_t cz, uint64_t stamp, int32_t& id, bytes::Bytes& body);
void send_unload(sv_core::Server& server, sv_state::Session& session, int32_t cx, int32_t cz);
void unload_outside(sv_core::Server& server, sv_state::Session& session);
// An empty table for the radius (side 2 x radius + 3). False when memory
// runs out (the session then streams nothing).
bool chunks_init(int32_t radius, sv_state::Session& session);
uint64_t chunks_sent_count(const sv_state::Session& session);
bool in_window(const sv_state::Session& session, int32_t cx, int32_t cz);
// The column is recorded as sent to the session (false without a table).
bool column_sent(const sv_state::Session& session, int32_t cx, int32_t cz);

uint64_t key_of(int32_t cx, int32_t cz);
int32_t key_cx(uint64_t key);
int32_t key_cz(uint64_t key);
int32_t wrap(int32_t v, int32_t n);
uint64_t slot_of(const sv_state::Session& session, int32_t cx, int32_t cz);

}  // namespace sv_chunks
