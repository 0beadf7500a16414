// Save-all: the three writers in their order, their results folded into one.
// A background save is one heap record holding the snapshot, the thread's
// results and a flag the thread raises last; the server thread reads the
// results only after seeing the flag, so the two share nothing else but the
// player list. That list has a lock and an owner of its own (Claims, shared
// with the write jobs of players who leave meanwhile): the player-file
// worker claims a file there before writing it, waiting only while the
// save's thread writes that very file, and may do so after the save is
// settled and freed.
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
  sv_persist_chunks::Job chunks;
  std::shared_ptr<Claims> claims;  // never null
  std::string level_path;
  int64_t time = 0, day_time = 0;
  bool level_ok = false;
  std::string level_why;
  std::vector<std::string> level_warnings;
  SaveDone done = nullptr;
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

// The file work: touches only the save record and the files.
void run(Save& save) {
  save.steps.chunks(save.chunks);
  Claims& claims = *save.claims;
  for (PlayerFile& f : claims.players) {
    {
      std::lock_guard<std::mutex> hold(claims.lock);
      if (f.claimed) continue;
      f.writing = true;
    }
    f.result = save.steps.player(f.player, &f.why, &f.warnings);
    {
      std::lock_guard<std::mutex> hold(claims.lock);
      f.writing = false;
    }
    claims.written.notify_all();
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
    if (claimed || player_saved(f.result)) continue;
    if (f.result == sv_persist_player::Written::unreadable)
      dd_log::emit(dd_log::kWarn, sv_persist_player::unreadable_text(f.player.path));
    warn_player(f.player.name, f.player.path, f.why);
    ok = false;
  }
  warn_all(save->level_warnings);
  if (!save->level_ok) warn_level(save->level_path, save->level_why);
  ok = save->level_ok && ok;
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
                                             std::vector<std::string>* warnings) {
  return sv_persist_player::write_file(player, why, sv_persist_player::kInflateLimit, warnings);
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
  server.saves += 1;
  save->threaded = pthread_create(&save->thread, nullptr, thread_main, save) == 0;
  if (!save->threaded) run(*save);
  server.save = save;
}

bool persist_save_busy(const sv_core::Server& server) { return server.save != nullptr; }

void persist_save_poll(sv_core::Server& server) {
  if (server.save != nullptr && server.save->finished.load(std::memory_order_acquire)) persist_save_wait(server);
}

bool persist_save_wait(sv_core::Server& server) {
  Save* save = server.save;
  if (save == nullptr) return true;
  server.save = nullptr;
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
  if (server.player_io != nullptr && sv_player_io::io_write(*server.player_io, player, persist_claims(server)))
    return true;
  persist_claim_player(server, player.path);
  std::string why;
  std::vector<std::string> warnings;
  const sv_persist_player::Written written =
      sv_persist_player::write_file(player, &why, sv_persist_player::kInflateLimit, &warnings);
  return persist_report_player(player, written, why, warnings);
}

bool persist_report_player(const sv_persist_player::Player& player, sv_persist_player::Written written,
                           const std::string& why, const std::vector<std::string>& warnings) {
  warn_all(warnings);
  if (written == sv_persist_player::Written::unreadable)
    dd_log::emit(dd_log::kWarn, sv_persist_player::unreadable_text(player.path));
  if (player_saved(written)) return true;
  warn_player(player.name, player.path, why);
  return false;
}

}  // namespace sv_persist
