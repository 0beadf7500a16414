// sv_persist_chunks: writing edited chunks back into their region files.
//
// Interim minimal version: no region file can be written yet, so every
// chunk with unsaved edits is reported as failed (the play subsystem cannot
// make edits yet either).
#pragma once

namespace sv_core {
struct Server;
}

namespace sv_persist_chunks {

// Writes every chunk with unsaved edits into its existing region file in
// the world folder. A chunk's unsaved flag is cleared only when its write
// succeeded; every file that could not be written is logged as a WARN line.
// True when every chunk was written.
bool persist_chunks(sv_core::Server& server);

}  // namespace sv_persist_chunks
