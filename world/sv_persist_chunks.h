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
// one summary line of the chunks left unsaved. Before them, one WARN line
// per extended attribute a replaced file could not keep (the file is
// written all the same; see file_io::write_atomic).
//
// Cost per save: one walk of the edit record for the list of unsaved chunks
// and their edited sections, a sort by region file and chunk coordinates
// (the order of writes and of report lines), then each region file
// loaded once and saved once whatever the number of its chunks (a save
// that fails fails every chunk stored in it). The saved-world source's
// cached images are not touched.
//
// A save is three steps so that its file work can leave the server thread:
// job_take lists the unsaved chunks with the stamp of each one's latest edit
// and copies the edit record (server thread, a copy of the record's tables);
// job_run reads, patches and writes the region files using only the job
// (any one thread); job_settle clears the flags and logs the reports (server
// thread). A chunk edited again after job_take keeps its unsaved flag, so
// the next save writes the newer edits. persist_chunks and persist_chunk run
// the three steps at once on the server thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "play/sv_edits.h"
#include "protocol/bytes.h"
#include "protocol/mc_registry.h"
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
  kNewerGame,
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
// length is not whole sectors), for kNewerGame the stored DataVersion.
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

// One unsaved chunk: its region (packed so that one region's chunks sort
// together), key, edited sections (bit Y + 8) and the stamp of its latest
// edit when the job was taken.
struct Pending {
  uint64_t region;
  uint64_t key;
  uint64_t mask;
  uint64_t stamp;
};

// One save's chunk work. Not copyable: it owns its arrays and its copy of
// the edit record.
struct Job {
  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();

  std::string world;                        // the world folder
  mc_registry::Registry registry{};         // read-only tables, shared
  sv_edits::Edits copy{};                   // the edit record when taken (job_take with copy)
  const sv_edits::Edits* edits = nullptr;   // &copy, or the server's own record
  Pending* pending = nullptr;               // count entries, sorted by region and key
  Outcome* out = nullptr;                   // the outcome of pending[i], set by job_run
  uint64_t count = 0;
  uint64_t unlisted = 0;                    // unsaved chunks when listing ran out of memory
  bool listed = false;                      // false: memory ran out while listing
  // Set by job_run: the WARN lines of the extended attributes a replaced
  // region or external chunk file could not keep (file_io::write_atomic).
  std::vector<std::string> warnings;
};

// Fills job with the unsaved chunks. With copy, the job reads its own copy
// of the edit record, so the server may go on editing while job_run runs;
// without it, the server's record, which must then stay unchanged until
// job_run returns. False when memory ran out (job_settle reports it).
bool job_take(sv_core::Server& server, Job& job, bool copy);
// Writes back every chunk of the job into its region file: touches the job
// and the files only, never the server record; logs nothing.
void job_run(Job& job);
// Settles the flags (a chunk written, or found never storable, whose stamp
// is still the one taken loses its unsaved flag) and logs the reports,
// after the job's attribute warnings.
// persist_chunks' result.
bool job_settle(sv_core::Server& server, Job& job);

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
