// sv_persist: save-all, the one routine that writes everything a world
// folder holds.
//
// Order: the edited chunks, then the data file of every slot that is in use
// and playing (closing or not, slots 0 to 31), then level.dat's time fields.
// Nothing is written and no counter moves without a world folder. A failed
// write is never retried here: its chunk keeps its unsaved flag (the chunk
// writer clears a flag only once the chunk is written, or when it can never
// be stored) and failures are logged as WARN lines naming the file and the
// cause, so the caller can tell "saved" from "not saved".
//
// The autosave (every 6000 ticks) and the console's save-all keep the tick
// short: persist_save_begin takes a snapshot on the server thread (the
// unsaved chunks with the stamps of their latest edits and a copy of the
// edit record, each playing slot's file content, the world time) and a
// thread of its own does the file work from it, each file still written to
// a temporary file, flushed, renamed over the old one and its folder
// flushed. A player's file is written there as the player-file workers
// write one: first held to the small lane's bound (sv_player_io::
// kLaneLimit), and one past it again with the whole bound once the save's
// thread holds the workers' large lane (io_lane_take), so that the save and
// the workers hold one large file at most between them. The server thread settles the result once the thread is done
// (persist_save_poll, every tick): it clears the flags of what was stored
// (a chunk edited after the snapshot stays unsaved), logs the same lines a
// save on the server thread logs and then calls the save's completion
// callback. One save is in flight at most; the server record owns it
// (Server::save) and a second save waits for it. A player file written
// outside save-all while a save is in flight (a player leaving) first
// claims the file in the save's player list (Claims, which the save and
// the write share), so the newer content is the one that stays; the
// player-file workers (sv_player_io) do that claiming, and wait there if
// the save's thread is writing that very file, so the server thread never
// does. The final save when the loop ends (persist_save_all) waits for the
// save in flight, then saves once more on the server thread.
//
// A leaving player's file (persist_save_player) is handed to the
// player-file workers: the server thread only copies what the file is
// written from; the result comes back through persist_take_file with the
// lines a write here gives. Without a worker, or with its job table full,
// the file is written on the server thread as before.
//
// A leave whose write failed is not dropped: its copy is kept (sv_leaves,
// on the server record; one per player, the newer leave in place of the
// older) until a write of that file succeeds, and is written again:
// - by every background save (the autosave, save-all), on the workers, in
//   its player's order, unless he is in a slot (his record is newer) or a
//   job of his file is on its way;
// - by his next join, before his file is read; when that fails too, the
//   join takes his inventory from the copy (the slots his file reserves stay
//   reserved), not from the older file;
// - by the stop, on the server thread, after every other file: one still
//   not written then is lost, with an ERROR naming the player and the file,
//   and the stop counts as a failed save.
// A save of his record once he is back (or his next leave) replaces it. A
// background save reports "saved" only once every leave handed over before
// it began is written: it is settled (persist_save_poll) only when those
// writes have been taken back, and each leave still not written then is a
// WARN of its own naming the player and the file, and a failure of the
// save. At most sv_leaves::kMaxLeaves leaves are kept; past that, the
// oldest is dropped with an ERROR naming the player and the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}
namespace sv_persist_chunks {
struct Job;
}
namespace sv_persist_player {
struct Player;
enum class Written;
}
namespace sv_player_io {
struct Done;
}

namespace sv_persist {

// The three writers save-all calls, in its order. Each returns true when
// everything it had to write was written; the chunk and level writers log
// their failures themselves, a failed player file is logged here. Each
// logs the attributes its files could not keep itself.
struct Savers {
  bool (*chunks)(sv_core::Server& server);
  bool (*player)(sv_core::Server& server, sv_state::Session& session, std::string* why);  // a failure's cause in *why
  bool (*level)(sv_core::Server& server);
};

// The world and play subsystems' writers, each writing on the calling thread.
Savers default_savers();

// Save-all on the calling (server) thread, after waiting for the save in
// flight. True when nothing failed (also when there is no world folder and
// nothing was written).
bool persist_save_all(sv_core::Server& server);
// Save-all with the given writers, on the calling thread.
bool persist_save_all_with(sv_core::Server& server, const Savers& savers);

// Called with a save's result once it is settled (true: nothing failed).
using SaveDone = void (*)(bool ok);

// Starts save-all in the background (saves += 1 at once), the leaves not
// yet written handed to the workers with it; `done` (may be null) is called
// on the server thread when it is settled. Without a world folder nothing
// is written and `done` is called at once with true. A save already in
// flight is waited for and settled first. When no thread can be started
// the work runs here; it is settled at the next poll all the same.
void persist_save_begin(sv_core::Server& server, SaveDone done);

// The file work of a background save, one step per kind of file, each given
// only its part of the snapshot: the chunk job, one player's copy, and
// level.dat's path and times (a failure's cause into *why, the WARN lines
// of the attributes a replaced file could not keep into *warnings, which
// the settling logs).
struct FileSteps {
  void (*chunks)(sv_persist_chunks::Job& job);
  // As sv_persist_player::write_file, with the most the existing file may
  // inflate to.
  sv_persist_player::Written (*player)(const sv_persist_player::Player& player, std::string* why,
                                       uint64_t inflate_limit, std::vector<std::string>* warnings);
  bool (*level)(const char* path, int64_t time, int64_t day_time, std::string* why,
                std::vector<std::string>* warnings);
};
// The world and play subsystems' file steps (what persist_save_begin runs).
FileSteps default_file_steps();
// persist_save_begin running the given steps on its thread (a test holds a
// save at one file by wrapping the real steps).
void persist_save_begin_with(sv_core::Server& server, SaveDone done, const FileSteps& steps);
// True while a save is in flight (begun and not yet settled).
bool persist_save_busy(const sv_core::Server& server);
// True while the save in flight has written its own files and waits only
// for leaves' writes handed over before it began.
bool persist_save_waits_for_leaves(const sv_core::Server& server);
// Settles the save in flight if its thread has finished and every leave's
// write handed over before it began has been taken back (net_files). Every
// tick; never waits.
void persist_save_poll(sv_core::Server& server);
// Waits for the save in flight and for the leaves' writes handed over
// before it began, takes those back, and settles it: its result, true when
// there was none.
bool persist_save_wait(sv_core::Server& server);
// Waits for the save in flight and drops its result without touching the
// record's flags or logging (for a record being freed).
void persist_save_drop(sv_core::Server& server);
// A background save's player list, owned jointly by the save and by the
// write jobs handed over while it was in flight.
struct Claims;
// Before a player's file is written outside save-all: the save whose list
// this is leaves the file at `path` alone from now on, waiting while its
// thread writes it. Any thread (a player-file worker).
void claims_claim(Claims& claims, const std::string& path);
// The player list of the save in flight; null when none is.
std::shared_ptr<Claims> persist_claims(const sv_core::Server& server);
// claims_claim on the save in flight, if any, on the calling thread.
void persist_claim_player(sv_core::Server& server, const std::string& path);

// A leaving player's file when a world folder is in use (the reap): takes
// the copy the file is written from and hands it to the player-file
// workers with the player list of the save in flight, whose result comes
// back through persist_take_file; without a worker or room for the job,
// claims and writes it here at once and takes the result. True when
// handed over, written, or when there is nothing to write.
bool persist_save_player(sv_core::Server& server, sv_state::Session& session);
// A finished player-file job taken back (net_files; server thread): its
// write, if it had one, is reported (persist_report_player) and its copy
// kept as a leave not yet written when it failed, or the file's kept leave
// forgotten when it succeeded; a load's inventory then takes the stacks of
// the file's kept leave, if one is still there (inventory_from).
void persist_take_file(sv_core::Server& server, sv_player_io::Done& done);
// The join's file work handed to the workers for the session in `slot`
// with `ticket`: the file at path read, its kept leave written first when
// it has one and no job of that file is on its way (one on its way runs
// first anyway). False, nothing handed over, without a worker or room.
bool persist_join_file(sv_core::Server& server, int32_t slot, uint64_t ticket, const std::string& path);
// The same on the calling thread, applied to the session (apply_inventory):
// false when the file exists but cannot be read.
bool persist_join_file_now(sv_core::Server& server, sv_state::Session& session);
// The stop's last step, once the workers have run every job and their
// results are taken back: writes every kept leave here; each still not
// written is lost, with an ERROR naming the player and the file. True
// when none is left.
bool persist_stop_leaves(sv_core::Server& server);
// The lines of a leaving player's write as it ended: a WARN for each
// attribute the file could not keep (`warnings`, write_file's); for an
// existing file that could not be read or inflates past the bound of a
// player file, file_text's WARN (which says which); for any
// failure, the WARN save-all gives it ("Could not save the player data of
// NAME to PATH: WHY", with write_file's cause). True when written or left
// alone as a newer game's file. Server thread.
bool persist_report_player(const sv_persist_player::Player& player, sv_persist_player::Written written,
                           const std::string& why, const std::vector<std::string>& warnings);

}  // namespace sv_persist
