// Interim minimal version: nothing is streamed.
#include "world/sv_chunks.h"

namespace sv_chunks {

void chunks_stream(sv_core::Server&, sv_state::Session&) {}

}  // namespace sv_chunks
