// sv_persist_chunks: writing edited chunks back into their region files.
//
// Each chunk with unsaved edits is patched into the region file that holds
// it (the stored chunk is re-read from disk, its edited sections rebuilt
// from their own palettes plus the recorded edits, see save_patch) and the
// whole region file is replaced atomically. One chunk's write-back ends in
// one of three ways:
//  - written: the region file now holds the patched chunk;
//  - skipped for good: the world folder has no region file for it, or the
//    file does not hold the chunk (saving never creates chunks);
//  - failed: anything else (a file that cannot be read, parsed, patched or
//    written, a chunk that is not fully generated or in the old layout, an
//    edited section whose stored data cannot be decoded).
// Only the first two clear the chunk's unsaved flag, so a failed chunk is
// tried again at the next save and nothing is ever lost silently. The
// chunks of one region file share one load and one save of its image (a
// save that fails fails them all); the saved-world source's cached images
// are not touched.
#pragma once

#include <cstdint>

#include "protocol/bytes.h"
#include "world/save_chunk.h"

namespace sv_core {
struct Server;
}

namespace sv_persist_chunks {

enum Outcome : uint32_t { kWritten = 0, kSkipped = 1, kFailed = 2 };

// Writes back every chunk with unsaved edits (a snapshot of the keys, region
// by region) and clears the flag of each one written or skipped.
// When some failed, one WARN line gives their count. True when none failed.
bool persist_chunks(sv_core::Server& server);
// Writes back chunk (cx, cz); leaves the unsaved flag alone.
Outcome persist_chunk(sv_core::Server& server, int32_t cx, int32_t cz);
// Patches the parsed stored chunk with the server's edits into out. False
// when the chunk is not fully generated, cannot be patched, or out's error
// flag is set afterwards.
bool patch_into(sv_core::Server& server, const save_chunk::ChunkDoc& chunk, int32_t cx, int32_t cz,
                bytes::Bytes& out);

}  // namespace sv_persist_chunks
