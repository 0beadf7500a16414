// sv_persist_chunks: writing edited chunks back into their region files.
//
// Each chunk with unsaved edits is patched into the region file that holds
// it (the stored chunk is re-read from disk, its edited sections rebuilt
// from their own palettes plus the recorded edits, see save_patch) and the
// whole region file is replaced atomically. A chunk's write-back ends
// written, or with a cause of one of two kinds:
//  - final: the chunk can never be stored while the world folder stays as it
//    is: there is no region file for it or the file does not hold it
//    (saving never creates chunks), it is not fully generated, or it is in
//    the older "Level" layout. Its unsaved flag is cleared and it is
//    reported the first time only (sv_edits keeps that per chunk); its
//    edits last until the server stops;
//  - retried: anything else (a region file that cannot be read, is damaged
//    or cannot be written, a stored chunk that cannot be read or parsed, an
//    edited section whose stored data cannot be decoded, memory). The chunk
//    stays unsaved and is tried and reported again at every save.
// Reports are WARN lines, one per region file and cause, naming the file,
// the cause and the first three chunks with a count of the others; at most
// five such lines per save, then one line counting what was not listed, and
// one summary line of the chunks left unsaved.
//
// Cost per save: one walk of the edit record for the list of unsaved chunks
// and their edited sections, a sort by region file and chunk coordinates
// (the order of writes and of report lines), then each region file
// loaded once and saved once whatever the number of its chunks (a save
// that fails fails every chunk stored in it). The saved-world source's
// cached images are not touched. Server thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/bytes.h"
#include "world/save_chunk.h"

namespace sv_core {
struct Server;
}

namespace sv_persist_chunks {

enum Cause : uint32_t {
  kWritten = 0,
  // Final: the chunk can never be stored.
  kNoRegionFile,
  kNotStored,
  kNotFull,
  kOldLayout,
  // Retried at the next save.
  kNoWorldFolder,
  kRegionUnreadable,
  kRegionDamaged,
  kChunkUnreadable,
  kExternalUnreadable,
  kChunkDamaged,
  kSectionDamaged,
  kNoMemory,
  kStoreFailed,
  kRegionWriteFailed,
  kCauseCount
};

// How one chunk's write-back ended. err: the system's error number of the
// file operation that failed (0: none). detail: for kChunkUnreadable and
// kStoreFailed the region module's status (mc_anvil::status_text names it),
// for kRegionDamaged the number of invalid location entries (0: the file's
// length is not whole sectors).
struct Outcome {
  Cause cause = kWritten;
  int err = 0;
  uint32_t detail = 0;
};

// True for the causes no later save can mend.
bool cause_is_final(Cause cause);
// The cause in words, with its detail and the system's error text when err
// is set ("the region file cannot be read: Permission denied").
std::string outcome_text(const Outcome& outcome);

// The world folder the server saves into (empty: nothing is saved). The
// view lives as long as the server record.
std::string_view world_dir_str(const sv_core::Server& server);

// Writes back every chunk with unsaved edits, clears the flag of each one
// written or found never storable, and logs the reports above. True when
// nothing was left unsaved that this save should have stored: every chunk
// was written, or was already reported as never storable at an earlier
// save.
bool persist_chunks(sv_core::Server& server);
// Writes back chunk (cx, cz); leaves the flags alone and logs nothing.
Outcome persist_chunk(sv_core::Server& server, int32_t cx, int32_t cz);
// Patches the parsed stored chunk with the server's edits into out. False
// when the chunk is not fully generated, cannot be patched, or out's error
// flag is set afterwards.
bool patch_into(sv_core::Server& server, const save_chunk::ChunkDoc& chunk, int32_t cx, int32_t cz,
                bytes::Bytes& out);

}  // namespace sv_persist_chunks
