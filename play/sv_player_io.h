// sv_player_io: players' data files read and written on threads of their
// own, so that a join or a leave costs the server thread a copy, not the
// file's parse, patch and compression, and one player's file costs the
// others nothing.
//
// Two kinds of job. A load: a joining player's file path and the registry
// view (whose tables are read-only) -> the inventory his file gives
// (sv_persist_player::read_inventory: every stack's tag already checked); it
// may carry a copy to write first (his last leave, which could not be
// written: sv_leaves), and then reports that write too. A write: a leaving
// player's copy (sv_persist_player::Player) and the player list of the
// background save in flight, if any -> how the write ended (the file
// claimed in that list first, sv_persist::claims_claim, waiting there
// while the save's thread writes that very file; then
// sv_persist_player::write_file). Finished jobs wait until the server
// thread takes them back (io_collect), oldest hand-over first. The workers
// own the server record's copy of nothing: each job carries all it needs.
//
// kWorkers threads run the jobs. Which job a free worker starts:
// - never one while an earlier job of the same file (path) is queued or
//   being worked on: a player who leaves and joins again reads what his
//   leave wrote, and his leaves are written in their order;
// - among the others, a load before writes handed over earlier, as long as
//   fewer than kWritesAhead writes are queued (a joining player waits; a
//   leave's write has nobody waiting for it but its own player's next join,
//   which waits for it anyway); with that many queued, hand-over order;
// - a large file one at a time: every job first runs with kLaneLimit, and a
//   job whose file inflates past it (too_large: nothing read or written,
//   the file untouched) is queued again, keeping its place, for the large
//   lane, which one worker at a time runs with the full limit
//   (sv_persist_player::kInflateLimit; a file past that too is the job's
//   result, too_large, the file left as it is). The other workers go on
//   with small files meanwhile: a file that takes seconds to inflate delays
//   only its own player's join. Another thread that writes a player's
//   file (the background save's) holds the same lane for a file past
//   kLaneLimit (io_lane_take, io_lane_give): it waits for the large job
//   being worked on, if any, and no worker starts one while it waits or
//   holds the lane.
// So a join waits for its own file and its own player's leaves still on
// their way, and for a worker to come free (the jobs being worked on, the
// loads ahead of it), not for the queue of other players' writes.
//
// Memory: a worker holds one file at a time, inflating to kLaneLimit
// (2 MiB) at most on the small lane, with the scan's tables and, for a
// write, the document written back (about twice the file); only the large
// lane holds a larger one (up to 256 MiB inflated, 512 MiB with the
// document written back), and it holds one at a time, the background
// save's writes included. So the player files cost at most about twice the
// largest file, plus twice kLaneLimit for each other worker and the save's
// thread. The inline fallbacks below (a full job table, no workers) are
// outside this bound. Beside the files, each job holds what it carries: a
// write its copy of a player (his inventory's tags, 1.3 MiB at the very
// most, a few hundred bytes for an ordinary inventory), a finished load the
// inventory it read (up to 41 tags, 2.6 MiB in their blocks at the very
// most) until the server thread takes it back at its next pass.
//
// What is kept: at most kMaxJobs jobs, each from its hand-over until the
// server thread took it back (queued, being worked on, or finished) or
// dropped it while queued (io_drop_load: its session closed before a
// worker came to it). Only whole jobs cross threads, under one mutex: the
// server thread fills a job before queuing it and reads its result after
// seeing it finished; a worker touches a job only while it works on it (it
// claims only queued jobs; one queued again for the large lane is claimed
// again later). Nothing global: every Io owns its threads.
//
// Sizing: no job runs inline for want of room in practice. With the results
// taken back once a loop pass, unfinished jobs are at most: a load per
// joining slot (32; a closed session's queued load is dropped) and those
// being worked on (kWorkers); a save's writes of pending leaves (one per
// leave, sv_leaves::kMaxLeaves = 64, only for files with no job on their
// way); and the leaves' writes: fewer than kWritesAhead = 32 queued while
// loads go first; past that, jobs start in hand-over order in each lane,
// and a slot adds at most one more write in each lane before the oldest
// queued job of that lane starts (its next player's load waits behind it):
// 32 + 2 x 32. One pass hands over at most 32 loads and 32 writes more.
// 35 + 64 + 96 + 64 = 259 < kMaxJobs = 320.
//
// The workers run at a niceness 5 above that of the thread that started
// them (the server thread; at most 19), as the frame threads do: on a
// shared core a file's parse waits and a tick does not. io_new returns once
// every worker has set its own.
//
// Who may call: one thread (the server thread) calls everything here but
// the lane's calls, which any thread but a worker may make while the Io
// lives; io_new and io_free may run on another thread than the rest, but
// not while it runs. Costs: a hand-over, io_busy, io_drop_load and io_collect scan the
// job slots (kMaxJobs); a worker's choice of job scans the unfinished jobs
// once for each it considers; a write's hand-over moves the copy, a load's
// copies its path.
//
// Edges: io_new is null when memory runs out or the threads cannot be
// started, and io_load / io_write refuse a job when the table is full: the
// caller then does the file work inline, on its own thread (which keeps the
// order only because the table never fills: see above). io_free lets held
// workers go, lets them run every job still queued (a leaving player's file
// is never lost), joins them and frees every result not taken back. io_hold
// (tests) stops the workers from starting jobs, so a test can hold a file
// on its way without sleeping; io_new_with (tests) runs given file steps,
// so a test can hold one job at one file.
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

constexpr int32_t kMaxJobs = 320;
constexpr int32_t kWorkers = 3;
constexpr int32_t kWritesAhead = 32;
// What a file may inflate to outside the large lane: twice the largest
// file a hoarding player of the game keeps (a full inventory and ender
// chest of shulker boxes of named, enchanted gear: 856 KB).
constexpr uint64_t kLaneLimit = 2u << 20;

enum class Kind : uint8_t { load, write };

// A finished job, as io_collect shows it; every pointer is valid during the
// call only.
struct Done {
  Kind kind = Kind::load;
  int32_t slot = -1;    // load: the slot and ticket it was handed over with
  uint64_t ticket = 0;
  uint64_t stamp = 0;   // the caller's stamp of the job's write
  const std::string* path = nullptr;            // the file
  sv_persist_player::FileInventory* inventory = nullptr;  // load: its result; the take may move tags out
  // The copy written: every write, and a load that carried one; else null.
  // The take may move it out.
  sv_persist_player::Player* player = nullptr;
  sv_persist_player::Written written = sv_persist_player::Written::ok;  // of that write
  const std::string* why = nullptr;                                    // its failure's cause
  // The WARN lines of the attributes its file could not keep.
  const std::vector<std::string>* warnings = nullptr;
};

// The file work a job does, each call given the most the file may inflate
// to; a result of too_large sends the job to the large lane.
struct Steps {
  void (*read)(const std::string& path, const mc_registry::Registry& registry, sv_persist_player::FileInventory& out,
               uint64_t inflate_limit);
  sv_persist_player::Written (*write)(const sv_persist_player::Player& player, std::string* why,
                                      uint64_t inflate_limit, std::vector<std::string>* warnings);
};
// sv_persist_player's read_inventory and write_file.
Steps default_steps();

struct Io;

// Starts the workers at the calling thread's niceness plus 5, each having
// set its own when this returns; null when memory runs out or a thread
// cannot be started.
Io* io_new();
// io_new running the given steps (a test holds one job at one file by
// wrapping the real ones).
Io* io_new_with(const Steps& steps);
// Lets the workers run every queued job (held ones are let go), joins
// them, then frees every job. Null does nothing.
void io_free(Io* io);
// Hands over the load of the file at path for the session in `slot`,
// marked with `ticket`, reading item names from `registry` (the server
// record's, which outlives the job). With `first` (moved into the job,
// left empty), that copy is written before the read, claimed in `claims`
// (null: none) and marked with `stamp`. False (nothing queued, `first` left
// as it was) when the table is full.
bool io_load(Io& io, int32_t slot, uint64_t ticket, const std::string& path, const mc_registry::Registry& registry,
             sv_persist_player::Player* first = nullptr, std::shared_ptr<sv_persist::Claims> claims = nullptr,
             uint64_t stamp = 0);
// Hands over the write of `player`, whose content moves into the job
// (`player` is left empty), with the save's player list to claim the file
// in first (null: none), marked with the caller's `stamp`. False, with
// `player` left as it was, when the table is full.
bool io_write(Io& io, sv_persist_player::Player& player, std::shared_ptr<sv_persist::Claims> claims,
              uint64_t stamp = 0);
// Drops the load handed over with this slot and ticket if no worker has
// started it, as if it had never been handed over; true when it did.
bool io_drop_load(Io& io, int32_t slot, uint64_t ticket);
// Calls take(env, done) for every finished job (with writes_only, every
// finished write), oldest hand-over first, then frees those jobs. Returns
// how many it took.
int32_t io_collect(Io& io, void (*take)(void* env, Done& done), void* env, bool writes_only = false);
// Jobs handed over and not yet taken back or dropped.
int32_t io_in_flight(const Io& io);
// Whether a job of the file at path is handed over and not yet taken back.
bool io_busy(const Io& io, const std::string& path);
// Writes handed over with a stamp below `stamp` and not yet taken back.
int32_t io_writes_before(const Io& io, uint64_t stamp);
// Lets held workers go and waits until every write handed over with a
// stamp below `stamp` is finished (not taken back).
void io_wait_writes_before(Io& io, uint64_t stamp);
// Lets held workers go and waits until no job is queued or being worked
// on (the stop; tests).
void io_drain(Io& io);
// While held, no worker starts a job (tests).
void io_hold(Io& io, bool on);
// Takes the large lane for a file past kLaneLimit written outside the
// workers (the background save's thread; never a worker, which would wait
// for itself): waits while a worker runs a job of the large lane, and
// from the call on no worker starts one until io_lane_give. The threads
// waiting take it one at a time.
void io_lane_take(Io& io);
void io_lane_give(Io& io);
// Threads waiting in io_lane_take (tests).
int32_t io_lane_waiting(Io& io);
// Jobs queued for the large lane, their file found past kLaneLimit (tests).
int32_t io_lane_queued(Io& io);

}  // namespace sv_player_io
