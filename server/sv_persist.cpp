// Save-all: the three writers in their order, their results folded into one.
#include "server/sv_persist.h"

#include <string>

#include "play/sv_persist_player.h"
#include "server/dd_log.h"
#include "server/sv_core.h"
#include "world/sv_persist_chunks.h"
#include "world/sv_persist_level.h"

namespace sv_persist {

Savers default_savers() {
  return Savers{sv_persist_chunks::persist_chunks, sv_persist_player::persist_player,
                sv_persist_level::persist_level};
}

bool persist_save_all(sv_core::Server& server) { return persist_save_all_with(server, default_savers()); }

bool persist_save_all_with(sv_core::Server& server, const Savers& savers) {
  if (sv_persist_chunks::world_dir_str(server).empty()) return true;
  bool ok = savers.chunks(server);
  for (int i = 0; i < sv_state::kSessions; ++i) {
    sv_state::Session& s = server.sessions[i];
    if (!sv_state::session_is(s, sv_state::kSlotPlayer)) continue;
    if (!savers.player(server, s)) {
      dd_log::emit(dd_log::kWarn, "Could not save the player data of " + std::string(sv_state::session_name(s)) +
                                      " to " + sv_persist_player::player_path(server, s));
      ok = false;
    }
  }
  ok = savers.level(server) && ok;
  server.saves += 1;
  return ok;
}

bool persist_save_player(sv_core::Server& server, sv_state::Session& session) {
  if (sv_persist_chunks::world_dir_str(server).empty()) return true;
  return sv_persist_player::persist_player(server, session);
}

}  // namespace sv_persist
