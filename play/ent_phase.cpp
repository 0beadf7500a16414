// Interim minimal version: no entities to move.
#include "play/ent_phase.h"

namespace ent_phase {

void entities_phase(sv_core::Server&) {}

}  // namespace ent_phase
