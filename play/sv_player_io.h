// sv_player_io: players' data files read and written on a thread of their
// own, so that a join or a leave costs the server thread a copy, not the
// file's parse, patch and compression.
//
// Two kinds of job. A load: a joining player's file path and the registry
// view (whose tables are read-only) -> the hotbar his file gives
// (sv_persist_player::read_hotbar: every stack's tag already checked). A
// write: a leaving player's copy (sv_persist_player::Player) and the player
// list of the background save in flight, if any -> how the write ended
// (the file claimed in that list first, sv_persist::claims_claim, waiting
// there while the save's thread writes that very file; then
// sv_persist_player::write_file). ONE worker runs the jobs strictly in the
// order they were handed over, so a player who leaves and joins again reads
// what his leave wrote. Finished jobs wait until the server thread takes
// them back (io_collect), oldest hand-over first. The worker owns the
// server record's copy of nothing: each job carries all it needs.
//
// What is kept: at most kMaxJobs jobs, each from its hand-over until the
// server thread took it back (queued, being worked on, or finished) or
// dropped it while queued (io_drop_load: its session closed before the
// worker came to it). Only whole jobs cross threads, under one mutex: the
// server thread fills a job before queuing it and reads its result after
// seeing it finished; the worker touches a job only while it works on it
// (it claims only queued jobs). Nothing global: every Io owns its thread.
//
// Sizing: no job runs inline for want of room in practice. With the results
// taken back once a loop pass, at most 65 jobs are unfinished: a queued
// load per joining slot (32; a closed session's queued load is dropped),
// the job the worker holds, and a write per slot whose player joined
// before the oldest unfinished job was handed over (32: the slot's next
// player cannot join before that job is done); one pass hands over at most
// 32 loads and 32 writes more. 129 < kMaxJobs = 160.
//
// The worker runs at a niceness 5 above that of the thread that started it
// (the server thread; at most 19), as the frame threads do: on a shared
// core a file's parse waits and a tick does not.
//
// Who may call: one thread (the server thread) calls everything here; io_new
// and io_free may run on another thread than the rest, but not while it
// runs. Costs: a hand-over, io_drop_load and io_collect scan the job slots
// (kMaxJobs); a write's hand-over moves the copy, a load's copies its path.
//
// Edges: io_new is null when memory runs out or the thread cannot be
// started, and io_load / io_write refuse a job when the table is full: the
// caller then does the file work inline, on its own thread (which keeps the
// order only because the table never fills: see above). io_free lets a held
// worker go, lets it run every job still queued (a leaving player's file is
// never lost), joins it and frees every result not taken back. io_hold
// (tests) stops the worker from starting jobs, so a test can hold a file on
// its way without sleeping.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "play/sv_persist_player.h"
#include "protocol/mc_registry.h"

namespace sv_persist {
struct Claims;
}

namespace sv_player_io {

constexpr int32_t kMaxJobs = 160;

enum class Kind : uint8_t { load, write };

// A finished job, as io_collect shows it; every pointer is valid during the
// call only.
struct Done {
  Kind kind = Kind::load;
  int32_t slot = -1;    // load: the slot and ticket it was handed over with
  uint64_t ticket = 0;
  const std::string* path = nullptr;            // load: the file read
  sv_persist_player::Hotbar* hotbar = nullptr;  // load: its result; the take may move tags out
  const sv_persist_player::Player* player = nullptr;  // write: the copy written
  sv_persist_player::Written written = sv_persist_player::Written::ok;  // write: how it ended
  const std::string* why = nullptr;                                    // write: a failure's cause
  // write: the WARN lines of the attributes the file could not keep
  const std::vector<std::string>* warnings = nullptr;
};

struct Io;

// Starts the worker at the calling thread's niceness plus 5; null when
// memory runs out or the thread cannot be started.
Io* io_new();
// Lets the worker run every queued job (a held worker is let go), joins
// it, then frees every job. Null does nothing.
void io_free(Io* io);
// Hands over the load of the file at path for the session in `slot`,
// marked with `ticket`, reading item names from `registry` (the server
// record's, which outlives the job). False (nothing queued) when the table
// is full.
bool io_load(Io& io, int32_t slot, uint64_t ticket, const std::string& path, const mc_registry::Registry& registry);
// Hands over the write of `player`, whose content moves into the job
// (`player` is left empty), with the save's player list to claim the file
// in first (null: none). False, with `player` left as it was, when the
// table is full.
bool io_write(Io& io, sv_persist_player::Player& player, std::shared_ptr<sv_persist::Claims> claims);
// Drops the load handed over with this slot and ticket if the worker has
// not started it, as if it had never been handed over; true when it did.
bool io_drop_load(Io& io, int32_t slot, uint64_t ticket);
// Calls take(env, done) for every finished job, oldest hand-over first,
// then frees those jobs. Returns how many it took.
int32_t io_collect(Io& io, void (*take)(void* env, Done& done), void* env);
// Jobs handed over and not yet taken back or dropped.
int32_t io_in_flight(const Io& io);
// Lets a held worker go and waits until no job is queued or being worked
// on (the stop; tests).
void io_drain(Io& io);
// While held, the worker starts no job (tests).
void io_hold(Io& io, bool on);

}  // namespace sv_player_io
