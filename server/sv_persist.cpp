// Save-all: the three writers in their order, their results folded into one.
// A background save is one heap record holding the snapshot, the thread's
// results and a flag the thread raises last; the server thread reads the
// results only after seeing the flag, so the two share nothing else but the
// player list and the player-file workers' large lane (whose lock is the
// workers' own). That list has a lock and an owner of its own (Claims, shared
// with the write jobs of players who leave meanwhile): a player-file
// worker claims a file there before writing it, waiting only while the
// save's thread writes that very file, and may do so after the save is
// settled and freed. The leaves whose file could not be written are the
// server record's (sv_leaves); a save hands them to the workers and counts
// them when it is settled, on the server thread.
#include "server/sv_persist.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "play/sv_persist_player.h"
#include "play/sv_player_io.h"
#include "server/dd_log.h"
#include "server/sv_core.h"
#include "world/sv_persist_chunks.h"
#include "world/sv_persist_level.h"

namespace sv_persist {

// One player file of a save.
struct PlayerFile {
  sv_persist_player::Player player;
  sv_persist_player::Written result = sv_persist_player::Written::ok;
  std::string why = {};  // a failure's cause
  std::vector<std::string> warnings = {};  // the attributes its file could not keep
  bool claimed = false;  // written outside this save meanwhile: left alone
  bool writing = false;  // the save's thread is writing it now
};

struct Claims {
  std::vector<PlayerFile> players;  // slot order; fixed once the save starts
  std::mutex lock;                  // guards claimed and writing
  std::condition_variable written;  // a player file's write ended
};

struct Save {
  FileSteps steps{};
  sv_player_io::Io* io = nullptr;  // the record's workers, whose large lane a large file takes; may be null
  sv_persist_chunks::Job chunks;
  std::shared_ptr<Claims> claims;  // never null
  std::string level_path;
  int64_t time = 0, day_time = 0;
  bool level_ok = false;
  std::string level_why;
  std::vector<std::string> level_warnings;
  SaveDone done = nullptr;
  // Stamps below this are the save's past: a player's record it writes
  // replaces his leave not yet written from before; and with `leaves`, the
  // leaves' writes handed over before it began are part of it (it is
  // settled once they are taken back), and a leave still not written then
  // is a failure of the save. The final save goes without (the stop writes
  // the leaves last).
  uint64_t mark = 0;
  bool leaves = false;
  pthread_t thread{};
  bool threaded = false;
  std::atomic<bool> finished{false};
};

namespace {

std::string level_path(const sv_core::Server& server) {
  return std::string(sv_persist_chunks::world_dir_str(server)) + "/level.dat";
}

void warn_player(const std::string& name, const std::string& path, const std::string& why) {
  dd_log::emit(dd_log::kWarn,
               "Could not save the player data of " + name + " to " + path + (why.empty() ? "" : ": " + why));
}

// Written, or left alone as a newer game's file (its join WARNed): nothing
// to report.
bool player_saved(sv_persist_player::Written written) {
  return written == sv_persist_player::Written::ok || written == sv_persist_player::Written::newer;
}

void warn_level(const std::string& path, const std::string& why) {
  dd_log::emit(dd_log::kWarn, "Could not save " + path + ": " + why);
}

void warn_all(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) dd_log::emit(dd_log::kWarn, line);
}

std::string leave_text(const sv_persist_player::Player& player) {
  return "The player data of " + player.name + " from the last leave ";
}

// The report of a leave's write (any thread's, taken back here): the
// leave is forgotten once its file is written, else kept for the next
// save in place of the player's older one. True when written.
bool take_write(sv_core::Server& server, sv_persist_player::Player& player, sv_persist_player::Written written,
                const std::string& why, const std::vector<std::string>& warnings, uint64_t stamp) {
  const bool ok = persist_report_player(player, written, why, warnings);
  if (ok) {
    sv_leaves::leaves_erase(server.leaves, player.path);
    return true;
  }
  sv_persist_player::Player dropped;
  if (sv_leaves::leaves_put(server.leaves, player, stamp, &dropped))
    dd_log::emit(dd_log::kError, leave_text(dropped) + "is dropped unsaved: more than " +
                                     std::to_string(sv_leaves::kMaxLeaves) + " leaves wait for their files (" +
                                     dropped.path + ")");
  return false;
}

// Writes a leave's copy on the calling thread (claimed in the save in
// flight first) and takes the result.
bool write_now(sv_core::Server& server, sv_persist_player::Player& player, uint64_t stamp) {
  persist_claim_player(server, player.path);
  std::string why;
  std::vector<std::string> warnings;
  const sv_persist_player::Written written =
      sv_persist_player::write_file(player, &why, sv_persist_player::kInflateLimit, &warnings);
  return take_write(server, player, written, why, warnings, stamp);
}

// Whether a session in a slot holds the player of the file at path
// (playing or joining): his own record or his join is newer than the leave.
bool in_a_slot(const sv_core::Server& server, const std::string& path) {
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& s = server.sessions[i];
    if (s.in_use && (s.playing || s.joining) && sv_persist_player::player_path(server, s) == path) return true;
  }
  return false;
}

// A background save writes every leave not yet written again, each in its
// player's order on the workers: those of players not in a slot (one in a
// slot is written with his record) whose file has no job on its way (that
// job's write is newer, or his join writes it).
void write_leaves_again(sv_core::Server& server) {
  std::vector<sv_persist_player::Player> copies;
  for (const sv_leaves::Leave& l : server.leaves.kept) {
    if (in_a_slot(server, l.player.path)) continue;
    if (server.player_io != nullptr && sv_player_io::io_busy(*server.player_io, l.player.path)) continue;
    copies.push_back(l.player);
  }
  for (sv_persist_player::Player& copy : copies) {
    const uint64_t stamp = sv_leaves::leaves_stamp(server.leaves);
    if (server.player_io != nullptr && sv_player_io::io_write(*server.player_io, copy, nullptr, stamp)) continue;
    write_now(server, copy, stamp);
  }
}

void take_collected(void* env, sv_player_io::Done& done) {
  persist_take_file(*static_cast<sv_core::Server*>(env), done);
}

// Writes one player's file of the save with the limit, unless a write
// outside the save has claimed it (then false, nothing done).
bool write_unclaimed(Save& save, PlayerFile& f, uint64_t limit) {
  Claims& claims = *save.claims;
  {
    std::lock_guard<std::mutex> hold(claims.lock);
    if (f.claimed) return false;
    f.writing = true;
  }
  f.why.clear();
  f.result = save.steps.player(f.player, &f.why, limit, &f.warnings);
  {
    std::lock_guard<std::mutex> hold(claims.lock);
    f.writing = false;
  }
  claims.written.notify_all();
  return true;
}

// The file work: touches only the save record, the files and the workers'
// large lane.
void run(Save& save) {
  save.steps.chunks(save.chunks);
  for (PlayerFile& f : save.claims->players) {
    if (save.io == nullptr) {
      write_unclaimed(save, f, sv_persist_player::kInflateLimit);
      continue;
    }
    if (!write_unclaimed(save, f, sv_player_io::kLaneLimit) || f.result != sv_persist_player::Written::too_large)
      continue;
    // Nothing was written: the file is not claimed while the lane is
    // awaited (a leave meanwhile writes it without waiting for the save).
    sv_player_io::io_lane_take(*save.io);
    write_unclaimed(save, f, sv_persist_player::kInflateLimit);
    sv_player_io::io_lane_give(*save.io);
  }
  save.level_ok =
      save.steps.level(save.level_path.c_str(), save.time, save.day_time, &save.level_why, &save.level_warnings);
  save.finished.store(true, std::memory_order_release);
}

void* thread_main(void* arg) {
  run(*static_cast<Save*>(arg));
  return nullptr;
}

// The snapshot, taken on the server thread; with copy, of the edit record
// too, for a thread of its own. Null when memory ran out.
Save* take(sv_core::Server& server, SaveDone done, bool copy, const FileSteps& steps) {
  Save* save = new (std::nothrow) Save;
  if (save == nullptr) return nullptr;
  save->claims = std::shared_ptr<Claims>(new (std::nothrow) Claims);
  if (save->claims == nullptr) {
    delete save;
    return nullptr;
  }
  save->steps = steps;
  save->io = server.player_io;
  sv_persist_chunks::job_take(server, save->chunks, copy);
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& s = server.sessions[i];
    if (sv_state::session_is(s, sv_state::kSlotPlayer))
      save->claims->players.push_back(PlayerFile{sv_persist_player::player_of(server, s)});
  }
  save->level_path = level_path(server);
  save->time = server.world_age;
  save->day_time = server.day_time;
  save->done = done;
  return save;
}

// Joins the thread (the work is done), then settles: flags, the report
// lines in the order of a save on the server thread, the callback.
bool settle(sv_core::Server& server, Save* save) {
  if (save->threaded) pthread_join(save->thread, nullptr);
  bool ok = sv_persist_chunks::job_settle(server, save->chunks);
  Claims& claims = *save->claims;
  for (const PlayerFile& f : claims.players) {
    warn_all(f.warnings);  // from a write this save did, claimed since or not
    bool claimed = false;
    {
      // The worker may claim a file at any time, even now.
      std::lock_guard<std::mutex> hold(claims.lock);
      claimed = f.claimed;
    }
    if (claimed) continue;
    if (player_saved(f.result)) {
      // His record is newer than a leave of his not yet written.
      const sv_leaves::Leave* l = sv_leaves::leaves_find(server.leaves, f.player.path);
      if (l != nullptr && l->stamp < save->mark) sv_leaves::leaves_erase(server.leaves, f.player.path);
      continue;
    }
    if (const std::string line = sv_persist_player::file_text(f.result, f.player.path); !line.empty())
      dd_log::emit(dd_log::kWarn, line);
    warn_player(f.player.name, f.player.path, f.why);
    ok = false;
  }
  warn_all(save->level_warnings);
  if (!save->level_ok) warn_level(save->level_path, save->level_why);
  ok = save->level_ok && ok;
  for (const sv_leaves::Leave& l : server.leaves.kept) {
    if (!save->leaves || l.stamp >= save->mark) continue;
    dd_log::emit(dd_log::kWarn, leave_text(l.player) + "is not saved yet: it is kept until " + l.player.path +
                                    " can be written");
    ok = false;
  }
  const SaveDone done = save->done;
  delete save;
  if (done != nullptr) done(ok);
  return ok;
}

}  // namespace

Savers default_savers() {
  return Savers{sv_persist_chunks::persist_chunks, sv_persist_player::persist_player,
                sv_persist_level::persist_level};
}

bool persist_save_all(sv_core::Server& server) {
  persist_save_wait(server);
  if (sv_persist_chunks::world_dir_str(server).empty()) return true;
  Save* save = take(server, nullptr, false, default_file_steps());
  if (save == nullptr) return persist_save_all_with(server, default_savers());
  save->mark = sv_leaves::leaves_stamp(server.leaves);
  server.saves += 1;
  run(*save);
  return settle(server, save);
}

bool persist_save_all_with(sv_core::Server& server, const Savers& savers) {
  if (sv_persist_chunks::world_dir_str(server).empty()) return true;
  bool ok = savers.chunks(server);
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    if (!sv_state::session_is(s, sv_state::kSlotPlayer)) continue;
    std::string why;
    if (!savers.player(server, s, &why)) {
      warn_player(std::string(sv_state::session_name(s)), sv_persist_player::player_path(server, s), why);
      ok = false;
    }
  }
  ok = savers.level(server) && ok;
  server.saves += 1;
  return ok;
}

namespace {
sv_persist_player::Written write_player_file(const sv_persist_player::Player& player, std::string* why,
                                             uint64_t inflate_limit, std::vector<std::string>* warnings) {
  return sv_persist_player::write_file(player, why, inflate_limit, warnings);
}
}  // namespace

FileSteps default_file_steps() {
  return FileSteps{sv_persist_chunks::job_run, write_player_file, sv_persist_level::rewrite};
}

void persist_save_begin(sv_core::Server& server, SaveDone done) {
  persist_save_begin_with(server, done, default_file_steps());
}

void persist_save_begin_with(sv_core::Server& server, SaveDone done, const FileSteps& steps) {
  persist_save_wait(server);
  if (sv_persist_chunks::world_dir_str(server).empty()) {
    if (done != nullptr) done(true);
    return;
  }
  Save* save = take(server, done, true, steps);
  if (save == nullptr) {
    const bool ok = persist_save_all_with(server, default_savers());
    if (done != nullptr) done(ok);
    return;
  }
  write_leaves_again(server);
  save->mark = sv_leaves::leaves_stamp(server.leaves);
  save->leaves = true;
  server.saves += 1;
  save->threaded = pthread_create(&save->thread, nullptr, thread_main, save) == 0;
  if (!save->threaded) run(*save);
  server.save = save;
}

bool persist_save_busy(const sv_core::Server& server) { return server.save != nullptr; }

namespace {
// The leaves' writes the save waits for, handed over before it began and
// not yet taken back (net_files takes them).
bool leaves_on_their_way(const sv_core::Server& server, const Save& save) {
  return save.leaves && server.player_io != nullptr &&
         sv_player_io::io_writes_before(*server.player_io, save.mark) > 0;
}
}  // namespace

bool persist_save_waits_for_leaves(const sv_core::Server& server) {
  const Save* save = server.save;
  return save != nullptr && save->finished.load(std::memory_order_acquire) && leaves_on_their_way(server, *save);
}

void persist_save_poll(sv_core::Server& server) {
  Save* save = server.save;
  if (save == nullptr || !save->finished.load(std::memory_order_acquire) || leaves_on_their_way(server, *save))
    return;
  persist_save_wait(server);
}

bool persist_save_wait(sv_core::Server& server) {
  Save* save = server.save;
  if (save == nullptr) return true;
  server.save = nullptr;
  if (leaves_on_their_way(server, *save)) {
    sv_player_io::io_wait_writes_before(*server.player_io, save->mark);
    sv_player_io::io_collect(*server.player_io, take_collected, &server, true);
  }
  return settle(server, save);
}

void persist_save_drop(sv_core::Server& server) {
  Save* save = server.save;
  if (save == nullptr) return;
  server.save = nullptr;
  if (save->threaded) pthread_join(save->thread, nullptr);
  delete save;
}

void claims_claim(Claims& claims, const std::string& path) {
  std::unique_lock<std::mutex> hold(claims.lock);
  for (PlayerFile& f : claims.players) {
    if (f.player.path != path) continue;
    f.claimed = true;
    claims.written.wait(hold, [&f] { return !f.writing; });
  }
}

std::shared_ptr<Claims> persist_claims(const sv_core::Server& server) {
  return server.save != nullptr ? server.save->claims : nullptr;
}

void persist_claim_player(sv_core::Server& server, const std::string& path) {
  if (server.save != nullptr) claims_claim(*server.save->claims, path);
}

bool persist_save_player(sv_core::Server& server, sv_state::Session& session) {
  if (sv_persist_chunks::world_dir_str(server).empty()) return true;
  sv_persist_player::Player player = sv_persist_player::player_of(server, session);
  const uint64_t stamp = sv_leaves::leaves_stamp(server.leaves);
  if (server.player_io != nullptr &&
      sv_player_io::io_write(*server.player_io, player, persist_claims(server), stamp))
    return true;
  return write_now(server, player, stamp);
}

void persist_take_file(sv_core::Server& server, sv_player_io::Done& done) {
  if (done.player != nullptr) take_write(server, *done.player, done.written, *done.why, *done.warnings, done.stamp);
  if (done.kind != sv_player_io::Kind::load) return;
  if (const sv_leaves::Leave* l = sv_leaves::leaves_find(server.leaves, *done.path))
    sv_persist_player::inventory_from(l->player, *done.inventory);
}

bool persist_join_file(sv_core::Server& server, int32_t slot, uint64_t ticket, const std::string& path) {
  if (server.player_io == nullptr) return false;
  sv_player_io::Io& io = *server.player_io;
  const sv_leaves::Leave* l = sv_leaves::leaves_find(server.leaves, path);
  if (l == nullptr || sv_player_io::io_busy(io, path))
    return sv_player_io::io_load(io, slot, ticket, path, server.registry);
  sv_persist_player::Player first = l->player;
  return sv_player_io::io_load(io, slot, ticket, path, server.registry, &first, persist_claims(server),
                               sv_leaves::leaves_stamp(server.leaves));
}

bool persist_join_file_now(sv_core::Server& server, sv_state::Session& session) {
  const std::string path = sv_persist_player::player_path(server, session);
  if (const sv_leaves::Leave* l = sv_leaves::leaves_find(server.leaves, path)) {
    sv_persist_player::Player first = l->player;
    write_now(server, first, sv_leaves::leaves_stamp(server.leaves));
  }
  sv_persist_player::FileInventory inventory;
  sv_persist_player::read_inventory(path, server.registry, inventory);
  if (const sv_leaves::Leave* l = sv_leaves::leaves_find(server.leaves, path))
    sv_persist_player::inventory_from(l->player, inventory);
  const bool ok = sv_persist_player::apply_inventory(session, inventory, path);
  sv_persist_player::inventory_free(inventory);
  return ok;
}

bool persist_stop_leaves(sv_core::Server& server) {
  std::vector<sv_persist_player::Player> copies;
  for (const sv_leaves::Leave& l : server.leaves.kept) copies.push_back(l.player);
  for (sv_persist_player::Player& copy : copies) write_now(server, copy, sv_leaves::leaves_stamp(server.leaves));
  for (const sv_leaves::Leave& l : server.leaves.kept)
    dd_log::emit(dd_log::kError,
                 leave_text(l.player) + "is lost: " + l.player.path + " could not be written before the stop");
  return server.leaves.kept.empty();
}

bool persist_report_player(const sv_persist_player::Player& player, sv_persist_player::Written written,
                           const std::string& why, const std::vector<std::string>& warnings) {
  warn_all(warnings);
  if (const std::string line = sv_persist_player::file_text(written, player.path); !line.empty())
    dd_log::emit(dd_log::kWarn, line);
  if (player_saved(written)) return true;
  warn_player(player.name, player.path, why);
  return false;
}

}  // namespace sv_persist
