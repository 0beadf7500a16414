// Interim minimal version: nothing to write.
#include "play/sv_persist_player.h"

namespace sv_persist_player {

bool persist_player(sv_core::Server&, sv_state::Session&) { return true; }

}  // namespace sv_persist_player
