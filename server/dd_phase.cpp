/*
 * Runs queued console lines and reports joins and leaves by comparing the live session slots with
 * the names remembered in the shell's record. dedi_setup registers phase_console, which handles
 * the lines first and then calls track_sessions, so the comparison sees whatever the commands
 * changed.
 */
#include "server/dd_phase.h"

#include <cstring>
#include <string>

#include "server/dd_cfg.h"
#include "server/dd_cmds.h"
#include "server/dd_log.h"
#include "server/dd_queue.h"
#include "server/dd_state.h"
#include "server/sv_core.h"
#include "server/sv_persist.h"

namespace dd_phase {

namespace {

constexpr std::string_view kJoined = " joined the game";
constexpr std::string_view kLeft = " left the game";

std::string_view seen_name(const dd_state::Dedi& d, int slot) {
  return {reinterpret_cast<const char*>(d.names[slot]), static_cast<size_t>(d.name_lens[slot])};
}

// track_sessions compares this copy, cut to the array's size, with the session's full name, so the
// array must hold the longest name a session can have.
void remember(dd_state::Dedi& d, int slot, std::string_view name) {
  size_t n = name.size() < sizeof d.names[slot] ? name.size() : sizeof d.names[slot];
  std::memcpy(d.names[slot], name.data(), n);
  d.name_lens[slot] = static_cast<int64_t>(n);
  d.seen[slot] = 1;
}

}  // namespace

void dedi_setup(sv_core::Server& server) {
  // The record must exist by now: start_up makes it with dedi_new before the server is started.
  dd_state::Dedi* d = dd_state::dedi_get();
  d->server = &server;
  dd_cfg::sync_lists(server.config);
  sv_phase::phases_add(server.phases, "console", phase_console);
}

void phase_console(sv_core::Server& server) {
  dd_state::Dedi* d = dd_state::dedi_get();
  textbuf::Buf line;
  // Lines wait while a save is in flight, so that every reply comes in the
  // order of the lines (save-all's own comes when its save is settled).
  for (int i = 0; i < kLinesPerTick && !sv_persist::persist_save_busy(server); ++i) {
    // The loop tests for a running save again before each pop: if the third line starts one, the
    // fourth stays queued for a later tick.
    if (!dd_queue::queue_pop(*d->queue, line)) break;
    dd_cmds::console_execute(server, textbuf::buf_view(line));
  }
  textbuf::buf_free(line);
  track_sessions(server);
}

void track_sessions(sv_core::Server& server) {
  dd_state::Dedi& d = *dd_state::dedi_get();
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& s = server.sessions[i];
    bool live = sv_state::session_live(s);
    std::string_view name = sv_state::session_name(s);
    // The leave is logged before remember overwrites the old name, and clearing seen lets the next
    // test record a newcomer in the same pass.
    if (d.seen[i] && (!live || name != seen_name(d, i))) {
      log_player(seen_name(d, i), kLeft);
      d.seen[i] = 0;
    }
    if (live && !d.seen[i]) {
      remember(d, i, name);
      log_player(name, kJoined);
    }
  }
}

void log_player(std::string_view name, std::string_view suffix) {
  std::string msg(name);
  msg += suffix;
  dd_log::emit(dd_log::kInfo, msg);
}

}  // namespace dd_phase
