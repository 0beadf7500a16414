// sv_persist_level: writing the world time back into level.dat.
//
// Interim minimal version: writes nothing yet and reports success.
#pragma once

namespace sv_core {
struct Server;
}

namespace sv_persist_level {

// Rewrites level.dat in the world folder with the server's world age and
// day time. False when the file cannot be read, parsed or written.
bool persist_level(sv_core::Server& server);

}  // namespace sv_persist_level
