// sv_chunks: streaming chunk columns to each player.
//
// Interim minimal version: streams nothing; the world subsystem replaces it.
#pragma once

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_chunks {

// The per-player work of the "chunks" phase; does nothing for a session
// without a sent-column table.
void chunks_stream(sv_core::Server& server, sv_state::Session& session);

}  // namespace sv_chunks
