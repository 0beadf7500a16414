// sv_framer: compressing and framing map_chunk bodies on worker threads.
//
// A column's frame is a pure function of (packet id, uncompressed body,
// compression threshold): mc_codec::wire_build_payload on any wire with that
// threshold. The server thread builds the body (world, edits, encoder: its
// own state) and hands it over here; a few workers, each with a scratch wire
// and encoder of its own, turn bodies into frames. Finished frames wait
// until the server thread takes them (framer_collect), which it does at the
// start of a chunks pass: it puts each into the frame cache if the column's
// edit stamp is still the one the body was built for, and sends it from
// there like any cached frame. A job no worker has started yet can be taken
// back (framer_drop_queued: its column left every view).
//
// What is kept: at most kMaxInFlight jobs, each from its hand-over until the
// server thread collected it (queued, being framed, or finished) or took it
// back while queued. Only whole jobs cross threads, under one mutex: the
// server thread writes a job's key, stamp, threshold and body before
// queuing it, reads its frame after seeing it finished, and frees the body
// of a job it saw still queued once it has marked it free; a worker
// touches the body and frame only while the job is its own (it claims only
// queued jobs). Nothing global: every Framer owns its threads.
//
// Workers run at a niceness 5 above that of the thread that started them
// (the server thread; at most 19, the lowest priority), so on a shared core
// compression waits and ticks do not, however the server itself was niced.
//
// Who may call: one thread (the server thread) calls everything here;
// framer_new and framer_free may run on another thread than the rest, but
// not while it runs. Costs: framer_pending, framer_room and
// framer_drop_queued scan the job slots (kMaxInFlight); a hand-over moves
// the body, no copy.
//
// Edges: framer_new(0) and a framer whose threads could not be started are
// null: the caller frames inline. A frame that could not be built (out of
// memory, too large) comes back with ok = false. framer_free with jobs in
// flight lets each worker finish the job it holds, drops the rest and joins
// every worker. framer_hold (tests) stops workers from starting jobs, so a
// test can hold frames on their way without sleeping.
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"
#include "protocol/bytes.h"

namespace sv_framer {

// Workers of a running server, and the jobs they may have between two
// passes (the whole build box's worth).
constexpr int32_t kWorkers = 2;
constexpr int32_t kMaxInFlight = 64;

// A finished job, as framer_collect shows it.
struct Done {
  uint64_t key = 0;
  uint64_t stamp = 0;
  int32_t threshold = 0;
  bool ok = false;
  const uint8_t* data = nullptr;  // the frame, valid during the call only
  uint64_t len = 0;
};

struct Framer;

// Starts up to `workers` threads, at the calling thread's niceness plus 5;
// null when workers <= 0, memory runs out or no thread could be started.
Framer* framer_new(int32_t workers);
// Joins every worker (a held framer is let go), then frees every job. Null
// does nothing.
void framer_free(Framer* f);
// Threads running.
int32_t framer_workers(const Framer& f);
// True when a frame of this column, stamp and threshold is on its way
// (handed over and not yet collected).
bool framer_pending(const Framer& f, uint64_t key, uint64_t stamp, int32_t threshold);
// Jobs handed over and not yet collected.
int32_t framer_in_flight(const Framer& f);
// True when a hand-over would be taken.
bool framer_room(const Framer& f);
// Hands over the packet: the body moves into the job (`body` is left empty).
// False, with the body left to the caller, when there is no room.
bool framer_submit(Framer& f, uint64_t key, uint64_t stamp, int32_t threshold, int32_t packet_id,
                   bytes::Bytes& body);
// Calls take(env, done) for every finished job, oldest hand-over first, then
// frees those jobs. Returns how many it took.
int32_t framer_collect(Framer& f, void (*take)(void* env, const Done& done), void* env);
// Drops every job still queued (no worker has started it) whose column
// keep(env, key) refuses, as if it had never been handed over. Returns how
// many it dropped.
int32_t framer_drop_queued(Framer& f, bool (*keep)(void* env, uint64_t key), void* env);
// Waits until no job is queued or being framed (tests; not while held).
void framer_wait_idle(Framer& f);
// While held, workers start no job (tests).
void framer_hold(Framer& f, bool on);

}  // namespace sv_framer
