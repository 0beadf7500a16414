// Interim minimal version: nothing can be sent yet.
#include "play/sv_join_v763.h"

namespace sv_join_v763 {

bool join_send(sv_core::Server&, sv_state::Session&) { return false; }

}  // namespace sv_join_v763
