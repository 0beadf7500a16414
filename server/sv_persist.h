// sv_persist: save-all, the one routine that writes everything a world
// folder holds.
//
// Order: the edited chunks, then the data file of every slot that is in use
// and playing (closing or not, slots 0 to 31), then level.dat's time fields.
// Nothing is written and no counter moves without a world folder. A failed
// write is never retried here: its chunk keeps its unsaved flag (the chunk
// writer clears a flag only once the chunk is written, or when it can never
// be stored) and failures are logged as WARN lines naming the file and the
// cause (the chunk and level writers log their own), so the caller can tell
// "saved" from "not saved".
//
// Runs on the server thread: every 6000 ticks, on the console's save-all and
// once more when the loop ends.
#pragma once

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_persist {

// The three writers save-all calls, in its order. Each returns true when
// everything it had to write was written; the chunk and level writers log
// their failures themselves, a failed player file is logged here.
struct Savers {
  bool (*chunks)(sv_core::Server& server);
  bool (*player)(sv_core::Server& server, sv_state::Session& session);
  bool (*level)(sv_core::Server& server);
};

// The world and play subsystems' writers.
Savers default_savers();

// Save-all with the default writers. True when nothing failed (also when
// there is no world folder and nothing was written).
bool persist_save_all(sv_core::Server& server);
// Save-all with the given writers.
bool persist_save_all_with(sv_core::Server& server, const Savers& savers);

// Writes one slot's player data file when a world folder is in use; true
// when written or when there is nothing to write.
bool persist_save_player(sv_core::Server& server, sv_state::Session& session);

}  // namespace sv_persist
