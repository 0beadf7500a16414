// sv_framer: compressing and framing map_chunk bodies, and encoding and
// framing large inventory answers, on worker threads.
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
// The second kind of job is an answer (sv_window): the server thread writes
// the values texts of one or more packets of one kind (a window_items, or a
// run of set_slot answers) and hands them over with the packet's schema
// program (borrowed from the version's static tables, read-only); a worker
// encodes each body from its text (mc_encode::encode, the schema's own
// check included) and frames it as a column body is framed, the frames one
// after another in the job's frame, in the order of the texts. Answers have
// kMaxAnswers slots of their own, so they never take a column's room nor
// columns theirs, and are collected apart (framer_collect_answers); what
// the server thread does with a finished one (send it, or drop it when its
// session is gone) is the caller's. Workers take the queued jobs of both
// kinds oldest hand-over first.
//
// What is kept: at most kMaxInFlight column jobs and kMaxAnswers answers, each from its hand-over until the
// server thread collected it (queued, being framed, or finished) or took it
// back while queued. Only whole jobs cross threads, under one mutex: the
// server thread writes a job's key, stamp, threshold and body before
// queuing it, reads its frame after seeing it finished, and frees the body
// of a job it saw still queued once it has marked it free; a worker
// touches the body, values text and frame only while the job is its own
// (it claims only queued jobs). Nothing global: every Framer owns its threads.
//
// Workers run at a niceness 5 above that of the thread that started them
// (the server thread; at most 19, the lowest priority), so on a shared core
// compression waits and ticks do not, however the server itself was niced.
//
// Who may call: one thread (the server thread) calls everything here;
// framer_new and framer_free may run on another thread than the rest, but
// not while it runs. Costs: framer_pending, framer_room and
// framer_drop_queued scan the column slots (kMaxInFlight), the answer
// calls the answer slots (kMaxAnswers); a hand-over moves the body or
// values text, no copy.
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
// Answers in flight: one per player slot at most (sv_window hands over no
// second answer for a player before his first came back).
constexpr int32_t kMaxAnswers = 32;
// Packets one answer job carries at most: a set_slot for each slot of the
// inventory window (46) and one for the cursor.
constexpr int32_t kMaxAnswerParts = 47;

// A finished job, as framer_collect shows it.
struct Done {
  uint64_t key = 0;
  uint64_t stamp = 0;
  int32_t threshold = 0;
  bool ok = false;
  const uint8_t* data = nullptr;  // the frame, valid during the call only
  uint64_t len = 0;
  // The job's frames, back to back in data: the k-th of `parts` ends at
  // ends[k] (valid during the call only). A column job has one; an answer
  // job one per values text it was handed (when ok).
  int32_t parts = 0;
  const uint64_t* ends = nullptr;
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
// Column jobs (framer_pending to framer_collect, and framer_drop_queued).
// True when a frame of this column, stamp and threshold is on its way
// (handed over and not yet collected).
bool framer_pending(const Framer& f, uint64_t key, uint64_t stamp, int32_t threshold);
// Column jobs handed over and not yet collected.
int32_t framer_in_flight(const Framer& f);
// True when a column hand-over would be taken.
bool framer_room(const Framer& f);
// Hands over the packet: the body moves into the job (`body` is left empty).
// False, with the body left to the caller, when there is no room.
bool framer_submit(Framer& f, uint64_t key, uint64_t stamp, int32_t threshold, int32_t packet_id,
                   bytes::Bytes& body);
// Calls take(env, done) for every finished job, oldest hand-over first, then
// frees those jobs. Returns how many it took.
int32_t framer_collect(Framer& f, void (*take)(void* env, const Done& done), void* env);
// Answer jobs.
// Answers handed over and not yet collected.
int32_t framer_answers_in_flight(const Framer& f);
// Hands over an answer of `parts` packets: `vals` holds their values texts
// back to back, the k-th ending at ends[k] (ascending, the last at
// vals.len); the worker encodes each with `program` (borrowed; it must
// outlive the framer) into a body of packet `packet_id` and frames it for
// `threshold`. The text moves into the job (`vals` is left empty). False,
// with the text left to the caller, when no answer slot is free, the
// program is null, or `parts` is not 1..kMaxAnswerParts or the ends do not
// cut the text so. The Done of an answer carries `key`, stamp 0 and, when
// ok, `parts` frames.
bool framer_submit_answer(Framer& f, uint64_t key, int32_t threshold, int32_t packet_id, const uint8_t* program,
                          textbuf::Buf& vals, const uint64_t* ends, int32_t parts);
// framer_collect for the finished answers.
int32_t framer_collect_answers(Framer& f, void (*take)(void* env, const Done& done), void* env);
// Drops every column job still queued (no worker has started it) whose
// keep(env, key) refuses, as if it had never been handed over. Returns how
// many it dropped.
int32_t framer_drop_queued(Framer& f, bool (*keep)(void* env, uint64_t key), void* env);
// Waits until no job is queued or being framed (tests; not while held).
void framer_wait_idle(Framer& f);
// While held, workers start no job (tests).
void framer_hold(Framer& f, bool on);

}  // namespace sv_framer
