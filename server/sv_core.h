// sv_core: the server record and the server loop.
//
// One running server is one Server record: the configuration copy, the tick
// clock and phase table, the world, the chunk encoder's scratch tables, the
// listening socket, the 32 connection slots, the status block shared with
// other threads, the edit record, the entity table, the command registry and
// the callbacks through which the core reaches the join sequence and the
// command layer. Every subsystem takes it as its first argument.
//
// The record is built on the calling thread (server_new, then boxed by the
// host), touched only by the server thread while that runs (except the
// status block), and destroyed on the calling thread after the join.
// server_start also starts the frame threads (sv_framer), which see only the
// column bodies handed to them, and the player-file workers (sv_player_io),
// which see only the file jobs handed to them; server_free joins them.
//
// The server thread runs server_start, then server_run: each pass
// (server_pass) takes the time, accepts (when the listener has a
// connection), takes back the player files the workers finished (joins
// whose file was read, leaves whose file was written), serves slots not
// yet in play, reaps, runs one tick when one is due (the phase table in
// order), writes every connection's queued packets in one write each; then
// the loop waits once: for a connection, for input from a slot not yet in
// play, or until the next tick is due. A joining player's file that the
// workers finish during the wait is taken back at the next pass, at most
// a tick later. A tick runs at the time it starts, and the tick statistics
// (sv_clock) count all the work of the passes, their waits excepted, so
// the "tps" reply and the backlog warning show a stall wherever in the pass
// it happened. When the stop request is seen it saves everything, says
// "Server closed" to every client in login or play, closes every connection
// (a leaving player's file going to the workers as always), waits for the
// workers to run every job handed over and reports them, writes once more
// every leave whose file could not be written (sv_persist::
// persist_stop_leaves: one still not written makes the stop a failed save),
// and closes the listener.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "play/ent_table.h"
#include "play/sv_leaves.h"
#include "play/sv_edits.h"
#include "play/sv_peek.h"
#include "protocol/mc_registry.h"
#include "protocol/mc_version.h"
#include "protocol/sv_admit.h"
#include "protocol/sv_intake.h"
#include "protocol/sv_linger.h"
#include "protocol/sv_net.h"
#include "server/sv_clock.h"
#include "server/sv_phase.h"
#include "server/sv_state.h"
#include "world/sv_chunk_enc.h"
#include "world/sv_chunks.h"
#include "world/sv_framer.h"
#include "world/sv_frames.h"
#include "world/sv_world.h"

namespace sv_cmd_state {
struct Cmds;
}
namespace sv_persist {
struct Save;
}
namespace sv_player_io {
struct Io;
}

namespace sv_core {

// The protocol the server speaks.
constexpr int32_t kProtocol = 763;

constexpr int64_t kDayStart = 6000;
constexpr int64_t kAutosaveEvery = 6000;
constexpr int64_t kTimeEvery = 20;  // ticks between two time packets
// What the server thread's body returns.
constexpr int64_t kThreadSaved = 0;        // ran, and the final save wrote everything
constexpr int64_t kThreadStartFailed = 1;  // the listener failed; nothing ran
constexpr int64_t kThreadSaveFailed = 2;   // ran, but the final save did not write everything

struct Server;

// Sends the version's join sequence; false when a send failed.
using JoinSender = bool (*)(Server& server, sv_state::Session& session);

// Entries of the command layer; their results are not used.
struct CommandHooks {
  void (*execute)(Server& server, sv_state::Session& session, std::string_view text) = nullptr;
  void (*send_declare)(Server& server, sv_state::Session& session) = nullptr;
  void (*tab)(Server& server, sv_state::Session& session, int32_t transaction, std::string_view text) = nullptr;
};

// Not copyable: the record owns its slots, buffers and tables. A move hands
// them over (server_box).
struct Server {
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  Server(Server&&) = default;
  Server& operator=(Server&&) = default;

  sv_state::Config config;
  mc_version::Version version;
  // The version's registry view with its block-name index, made once by
  // server_new: handlers read it instead of opening a view per request.
  mc_registry::Registry registry{};
  sv_clock::Clock clock;
  sv_phase::Phases phases;
  sv_world::World world;
  sv_chunk_enc::Encoder chunk_enc;
  int32_t listener = -1;
  uint16_t listener_port = 0;
  // Why the listener could not be opened (an errno, set by server_start on
  // the server thread); 0 while none failed. Read by others after the join.
  int32_t listen_err = 0;
  sv_state::Session* sessions = nullptr;  // kSessions slots, owned
  // sv_admit::kWaiting records of connections before their Login Start,
  // owned: they wait here, never in a slot (sv_admit).
  sv_state::Session* waiting = nullptr;
  // The epoll set of the waiting connections' sockets, owned (sv_net): the
  // loop learns which of them have input without a look at each.
  int32_t waiting_events = -1;
  // Which waiting records are in use, bit i of word i / 64 for record i
  // (sv_net): the passes over them visit only those.
  uint64_t waiting_used[sv_admit::kWaiting / 64] = {};
  sv_linger::Lingering lingering;         // hung-up sockets the peer may still read from
  sv_state::Shared* shared = nullptr;     // owned
  sv_world::Column column;                // scratch column for one chunk
  textbuf::Buf flat_cache;                // encoded superflat column
  uint8_t flat_cache_valid = 0;
  sv_frames::Cache frames;                // finished column frames, shared
  sv_chunks::Budget stream;               // the chunks phase's shared build budget
  // Frames map_chunk bodies on worker threads, owned; started by
  // server_start, joined by server_free. Null: frames are built inline
  // (records that never start, or threads that could not be made).
  sv_framer::Framer* framer = nullptr;
  // Reads joining players' files and writes leaving players' ones on
  // threads of its own, owned; started by server_start, joined by
  // server_free. Null: the file work runs on the server thread.
  sv_player_io::Io* player_io = nullptr;
  uint64_t join_tickets = 0;              // the last join ticket given (sv_net)
  uint64_t answer_jobs = 0;               // the last inventory answer handed to the framer (sv_window)
  mc_codec::Compressor* compressor = nullptr;  // owned; lent to every connection's wire
  // The login's registry codec bytes and their DEFLATE blocks, made at the
  // first login and shared by every later one.
  textbuf::Buf login_codec;
  textbuf::Buf login_codec_z;
  int64_t world_age = 0;
  int64_t day_time = kDayStart;           // never wrapped here
  int32_t next_entity_id = 1;
  int32_t online = 0;                     // players joined, until their reap
  int64_t now = 0;                        // monotonic ms of the current pass
  int64_t last_tick_us = 0;
  JoinSender join_sender = nullptr;
  int64_t ticks = 0;
  sv_edits::Edits edits;
  textbuf::Buf world_folder;              // empty: nothing is ever saved
  int64_t next_autosave = kAutosaveEvery;
  int64_t saves = 0;
  sv_persist::Save* save = nullptr;       // the save in flight, owned (sv_persist)
  // Leaves whose player file could not be written yet, and the stamps of
  // the player-file writes (sv_persist).
  sv_leaves::Leaves leaves;
  // What connections left owing, by address (sv_intake): their address's
  // next joins wait for it.
  sv_intake::Ledger intake_ledger;
  // What each address opened lately, and the accept order (sv_admit): who
  // may take a slot before login.
  sv_admit::Admit admit;
  // The leaves' last reads: the order they began in, what they may still
  // charge beyond their players' budgets this tick, and the sessions of
  // those read on out of their slots (sv_net).
  sv_net::Leaving leaving;
  sv_peek::Peek peek;                     // columns read by the block query
  sv_cmd_state::Cmds* cmds = nullptr;     // built by the command layer on first use
  ent_table::Table entities;
  CommandHooks hooks;
};

// Monotonic clock.
int64_t now_ms();
int64_t now_ns();
// Sleeps for ms milliseconds, resuming after interruptions.
void sleep_ms(int64_t ms);

// Builds a complete record: 32 empty slots, the seven core phases, copies
// of the configuration and the version record, the world record (ownership moves to the record), the
// chunk encoder, the two columns, the edit record, the entity table and the
// command hooks. `ok` is false when memory ran out; the record is then
// released with server_free (its world stays with the caller).
Server server_new(const sv_state::Config& config, const mc_version::Version& version, const sv_world::World& world,
                  JoinSender join, bool& ok);
// Moves a record into a heap block of its own; null when memory runs out.
Server* server_box(Server&& record);
// Releases what the record owns apart from the command registry and the
// world source; the record itself stays.
void server_free(Server& s);
// Releases everything, then the heap record itself.
void server_destroy(Server* s);

// Opens the listener on the configuration's bind address and `port`;
// publishes the bound port and "listening", or keeps the cause in
// listen_err, sets "failed" and returns false.
bool server_start(Server& s, uint16_t port);
// The loop; returns after the stop request has been served: true when the
// final save wrote everything.
bool server_run(Server& s);
// One pass of the loop at the monotonic time now, accepting only when
// `accept` (the last wait saw a connection); true when a session not yet in
// play may hold more packets, and the loop should not wait.
bool server_pass(Server& s, int64_t now, bool accept);
// One tick at `now`, the time it starts.
void run_tick(Server& s, int64_t now);
// Copies the statistics into the status block.
void publish(Server& s);
// The server thread's body: start, then run; one of kThread*.
int64_t server_thread_main(Server& s);

// The core tick phases. "net_in" first runs the typed requests that waited
// for their player's budget, then reads what the players sent, then
// answers the window clicks read (sv_window, one answer a player). "reap"
// frees the closing slots, then gives the hung-up sockets their pass
// (sv_linger).
void phase_net_in(Server& s);
void phase_time(Server& s);
void phase_keepalive(Server& s);
void phase_chunks(Server& s);
void phase_autosave(Server& s);
void phase_reap(Server& s);

// Advances world age and day time by one; true when this tick sends the
// time (the first tick and every 20th after it).
bool time_advance(Server& s);

}  // namespace sv_core
