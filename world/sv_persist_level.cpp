// Interim minimal version: level.dat is left as it is.
#include "world/sv_persist_level.h"

namespace sv_persist_level {

bool persist_level(sv_core::Server&) { return true; }

}  // namespace sv_persist_level
