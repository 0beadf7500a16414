// ent_phase: the "entities" tick phase.
//
// Interim minimal version: there are no entities yet, so the phase does
// nothing; the play subsystem replaces it.
#pragma once

namespace sv_core {
struct Server;
}

namespace ent_phase {

// Mirrors players into entities, runs item physics and pickup and sends
// tracking packets.
void entities_phase(sv_core::Server& server);

}  // namespace ent_phase
