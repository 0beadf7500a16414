// Chunk write-back: the unsaved chunks listed in one walk of the edit
// record and sorted by region file, so each region is loaded, patched and
// saved once; the outcomes are then reported per region file and cause.
// The file work reads only the job (its list, its registry view, its copy
// of the edits), so it can run on a thread of its own.
#include "world/sv_persist_chunks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <new>

#include "play/sv_edits.h"
#include "server/dd_log.h"
#include "server/file_io.h"
#include "server/sv_core.h"
#include "world/mc_anvil.h"
#include "world/save_patch.h"
#include "world/save_store.h"
#include "world/save_world.h"

namespace sv_persist_chunks {

namespace {

constexpr uint64_t kListedChunks = 3;  // chunks named on one report line
constexpr uint64_t kListedLines = 5;   // report lines per save; the rest is counted
constexpr uint64_t kRegionChunks = 32 * 32;
constexpr int32_t kDataVersion = 3465;  // the chunks this server writes are 1.20.1's

// What an Outcome's detail holds.
enum Detail : uint8_t { kNoDetail, kAnvilStatus, kBadEntries, kNewerVersion };

struct CauseInfo {
  bool final;
  Detail detail;
  const char* text;
};

// Indexed by Cause.
constexpr CauseInfo kCauses[kCauseCount] = {
    {false, kNoDetail, "written"},
    {true, kNoDetail, "there is no such region file, and saving never creates chunks"},
    {true, kNoDetail, "the region file does not hold the chunk, and saving never creates chunks"},
    {true, kNoDetail, "the stored chunk is not fully generated"},
    {true, kNoDetail, "the stored chunk is in the older \"Level\" layout, which is never written back"},
    {true, kNewerVersion, "the stored chunk is from a newer game"},
    {false, kNoDetail, "the world folder is missing"},
    {false, kNoDetail, "the region file cannot be read"},
    {false, kBadEntries, "the region file is damaged"},
    {false, kAnvilStatus, "the stored chunk cannot be read"},
    {false, kNoDetail, "the chunk's external file (c.X.Z.mcc beside the region file) cannot be read"},
    {false, kNoDetail, "the stored chunk is not valid NBT"},
    {false, kNoDetail, "an edited section's stored block data cannot be decoded"},
    {false, kNoDetail, "out of memory"},
    {false, kAnvilStatus, "the patched chunk could not be stored"},
    {false, kNoDetail, "the region file could not be written"},
};

// save_patch::Status -> cause.
constexpr Cause kPatchCauses[] = {kWritten, kOldLayout, kSectionDamaged, kChunkDamaged, kNoMemory};

int errno_of(uint64_t value) { return static_cast<int>(value); }

bool hook_edited(const void* env, int32_t x, int32_t y, int32_t z, int32_t& state) {
  return sv_edits::edits_get(*static_cast<const sv_edits::Edits*>(env), x, y, z, state);
}

uint64_t region_of(uint64_t key) { return ((key >> 32) >> 5) << 32 | (key & 0xFFFFFFFF) >> 5; }

bool before(const Pending& a, const Pending& b) {
  return a.region != b.region ? a.region < b.region : a.key < b.key;
}

// One chunk's stored bytes, document and patched bytes, freed in one place.
struct Work {
  textbuf::Buf chunk_bytes;
  save_chunk::ChunkDoc chunk;
  bytes::Bytes patched{};
  ~Work() {
    textbuf::buf_free(chunk_bytes);
    save_chunk::chunk_close(chunk);
    bytes::bytes_free(patched);
  }
};

struct Region {
  std::string dir, path;
  int32_t rx, rz;
  mc_anvil::Region image{};
  ~Region() { mc_anvil::region_free(image); }
};

std::string region_path(std::string_view world, int32_t rx, int32_t rz) {
  return std::string(world) + "/region/r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca";
}

// Why a region file did not load: a file that does not exist in a world
// folder that does has no chunk to write into (final); everything else can
// be mended and is tried again.
Outcome load_failure(std::string_view world, uint32_t status, const mc_anvil::LoadFault& fault) {
  if (status == mc_anvil::kCorrupt) return {kRegionDamaged, 0, fault.bad_entries};
  if (status != mc_anvil::kUnreadable) return {kNoMemory, 0, 0};
  if (fault.err != ENOENT) return {kRegionUnreadable, fault.err, 0};
  struct stat st;
  const bool world_there = ::stat(std::string(world).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return {world_there ? kNoRegionFile : kNoWorldFolder, 0, 0};
}

// A failed save_world::world_read_chunk, whose value names the cause.
Outcome read_failure(const save_world::Result& r) {
  if (r.status == save_world::kExternalMissing) return {kExternalUnreadable, errno_of(r.value), 0};
  return {kChunkUnreadable, 0, static_cast<uint32_t>(r.value)};
}

Cause patch_cause(const mc_registry::Registry& registry, const sv_edits::Edits& edits,
                  const save_chunk::ChunkDoc& chunk, int32_t cx, int32_t cz, uint64_t mask, bytes::Bytes& out) {
  // A newer game's chunk would be written in this server's older form under
  // its newer version, which that game does not convert: never patched.
  if (save_chunk::chunk_data_version(chunk) > kDataVersion) return kNewerGame;
  if (chunk.legacy) return kOldLayout;
  if (!save_chunk::chunk_is_full(chunk)) return kNotFull;
  const save_patch::Edited edited{hook_edited, &edits};
  const uint32_t st = save_patch::patch_chunk(chunk, registry, cx, cz, mask, edited, out);
  const Cause cause = st < std::size(kPatchCauses) ? kPatchCauses[st] : kNoMemory;
  return cause == kWritten && !bytes::bytes_ok(out) ? kNoMemory : cause;
}

// Patches one chunk into the loaded region image: kWritten means stored in
// the image, not yet on disk (or in its own external file, whose lost
// attributes go to *warnings).
Outcome patch_one(const Job& job, Region& r, const Pending& p, std::vector<std::string>* warnings) {
  const int32_t cx = sv_edits::chunk_key_x(p.key), cz = sv_edits::chunk_key_z(p.key);
  const int32_t lx = cx & 31, lz = cz & 31;
  if (mc_anvil::loc_cnt(r.image, mc_anvil::slot(lx, lz)) == 0) return {kNotStored, 0, 0};
  Work w;
  const save_world::Result read =
      save_world::world_read_chunk(r.dir.data(), r.dir.size(), r.rx, r.rz, r.image, lx, lz, w.chunk_bytes);
  if (read.status != save_world::kOk) return read_failure(read);
  if (!save_chunk::chunk_open(w.chunk, w.chunk_bytes.data, w.chunk_bytes.len).ok) return {kChunkDamaged, 0, 0};
  const Cause patched = patch_cause(job.registry, *job.edits, w.chunk, cx, cz, p.mask, w.patched);
  if (patched == kNewerGame) return {patched, 0, static_cast<uint32_t>(save_chunk::chunk_data_version(w.chunk))};
  if (patched != kWritten) return {patched, 0, 0};
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const mc_anvil::Result stored = save_store::store_chunk(r.dir.data(), r.dir.size(), r.rx, r.rz, r.image, lx, lz,
                                                          w.patched.data, w.patched.len, mc_anvil::kZlib, now,
                                                          warnings);
  if (stored.status == mc_anvil::kOk) return {kWritten, 0, 0};
  if (stored.status == mc_anvil::kNoMemory) return {kNoMemory, 0, 0};
  return {kStoreFailed, stored.status == mc_anvil::kWriteFailed ? errno_of(stored.value) : 0, stored.status};
}

// Writes back the n chunks of one region: the file is loaded once, every
// chunk patched into it, and saved once; out[i] gets the outcome of p[i]
// (a failed save fails every chunk stored in it). The WARN lines of the
// attributes a replaced file could not keep go to *warnings when given.
void persist_region(const Job& job, const Pending* p, uint64_t n, Outcome* out, std::vector<std::string>* warnings) {
  const std::string_view world = job.world;
  Region r;
  r.dir = std::string(world) + "/region";
  r.rx = sv_edits::chunk_key_x(p[0].key) >> 5;
  r.rz = sv_edits::chunk_key_z(p[0].key) >> 5;
  r.path = region_path(world, r.rx, r.rz);
  mc_anvil::LoadFault fault;
  const uint32_t loaded = mc_anvil::region_load_why(r.path.c_str(), r.image, fault);
  if (loaded != mc_anvil::kOk) {
    std::fill(out, out + n, load_failure(world, loaded, fault));
    return;
  }
  bool stored = false;
  for (uint64_t i = 0; i < n; ++i) {
    out[i] = patch_one(job, r, p[i], warnings);
    stored = stored || out[i].cause == kWritten;
  }
  if (!stored) return;
  const mc_anvil::Result saved = mc_anvil::region_save_result(r.image, r.path.c_str(), warnings);
  if (saved.status == mc_anvil::kOk) return;
  const Outcome failed{kRegionWriteFailed, errno_of(saved.value), 0};
  for (uint64_t i = 0; i < n; ++i)
    if (out[i].cause == kWritten) out[i] = failed;
}

// "(1, 2)", "(1, 2) and (3, 4)", "(1, 2), (3, 4), (5, 6) and 7 more".
std::string chunk_list(const Pending* p, const uint64_t* which, uint64_t n) {
  std::string text;
  const uint64_t named = n <= kListedChunks + 1 ? n : kListedChunks;
  for (uint64_t i = 0; i < named; ++i) {
    if (i > 0) text += i + 1 == n ? " and " : ", ";
    const uint64_t key = p[which[i]].key;
    text += '(';
    text += std::to_string(sv_edits::chunk_key_x(key)) + ", " + std::to_string(sv_edits::chunk_key_z(key)) + ")";
  }
  if (named < n) text += " and " + std::to_string(n - named) + " more";
  return text;
}

// What one save reports.
struct Report {
  uint64_t total = 0;            // chunks unsaved when the save began
  uint64_t left = 0;             // of them left unsaved for the next save
  uint64_t newly_unstorable = 0; // of them found never storable for the first time
  uint64_t lines = 0;            // region lines logged
  uint64_t unlisted_chunks = 0, unlisted_files = 0;
};

// One line for the chunks which[0..n) of a region, all with one outcome;
// false when the save's lines are used up and the chunks are only counted.
bool report_line(Report& rep, const std::string& path, const Pending* p, const uint64_t* which, uint64_t n,
                 const Outcome& o) {
  if (rep.lines == kListedLines) {
    rep.unlisted_chunks += n;
    return false;
  }
  ++rep.lines;
  const bool one = n == 1;
  const std::string list = chunk_list(p, which, n);
  const std::string where = " in " + path + ": " + outcome_text(o);
  if (cause_is_final(o.cause)) {
    dd_log::emit(dd_log::kWarn, (one ? "Chunk " : "Chunks ") + list + " can never be saved" + where +
                                    (one ? "; its edits last" : "; their edits last") + " until the server stops");
  } else {
    dd_log::emit(dd_log::kWarn, (one ? "Could not save chunk " : "Could not save chunks ") + list + where);
  }
  return true;
}

// Settles the flags of one region's chunks and reports those that failed
// or were found never storable for the first time, one line per outcome.
// scratch holds kRegionChunks entries.
void settle_region(sv_core::Server& server, Report& rep, const Pending* p, const Outcome* out, uint64_t n,
                   uint64_t* scratch) {
  bool report[kRegionChunks] = {};
  for (uint64_t i = 0; i < n; ++i) {
    // Edited again since the job was taken: what was written is not the
    // chunk's last state, so it stays unsaved (and unreported) for the next save.
    const bool changed = sv_edits::edits_column_stamp(server.edits, sv_edits::chunk_key_x(p[i].key),
                                                      sv_edits::chunk_key_z(p[i].key)) != p[i].stamp;
    if (out[i].cause == kWritten) {
      if (!changed) sv_edits::edits_clear_dirty_chunk(server.edits, p[i].key);
    } else if (!cause_is_final(out[i].cause)) {
      report[i] = true;
      ++rep.left;
    } else if (!changed) {
      report[i] = sv_edits::edits_mark_unstorable(server.edits, p[i].key);
      rep.newly_unstorable += report[i];
    }
  }
  const std::string path = region_path(world_dir_str(server), sv_edits::chunk_key_x(p[0].key) >> 5,
                                       sv_edits::chunk_key_z(p[0].key) >> 5);
  bool unlisted = false;
  for (uint64_t i = 0; i < n; ++i) {
    if (!report[i]) continue;
    uint64_t m = 0;
    for (uint64_t j = i; j < n; ++j) {
      if (!report[j] || out[j].cause != out[i].cause || out[j].err != out[i].err || out[j].detail != out[i].detail)
        continue;
      scratch[m++] = j;
      report[j] = false;
    }
    unlisted = !report_line(rep, path, p, scratch, m, out[i]) || unlisted;
  }
  rep.unlisted_files += unlisted;
}

void report_summary(const Report& rep) {
  if (rep.unlisted_chunks)
    dd_log::emit(dd_log::kWarn, std::to_string(rep.unlisted_chunks) + " more chunks in " +
                                    std::to_string(rep.unlisted_files) + " region files were not saved (not listed)");
  if (rep.left)
    dd_log::emit(dd_log::kWarn, "Could not save " + std::to_string(rep.left) + " of " + std::to_string(rep.total) +
                                    " edited chunks; they stay unsaved for the next save");
}

}  // namespace

bool cause_is_final(Cause cause) { return cause < kCauseCount && kCauses[cause].final; }

std::string outcome_text(const Outcome& o) {
  if (o.cause >= kCauseCount) return "unknown";
  const CauseInfo& c = kCauses[o.cause];
  std::string text = c.text;
  if (c.detail == kAnvilStatus && o.detail != 0) text += std::string(": ") + mc_anvil::status_text(o.detail);
  if (c.detail == kBadEntries)
    text += o.detail == 0 ? ": its length is not whole 4096-byte sectors"
                          : ": " + std::to_string(o.detail) + (o.detail == 1 ? " invalid location entry"
                                                                             : " invalid location entries");
  if (c.detail == kNewerVersion) text += " (DataVersion " + std::to_string(o.detail) + ")";
  if (o.err != 0) text += std::string(": ") + file_io::error_text(o.err);
  return text;
}

std::string_view world_dir_str(const sv_core::Server& server) { return textbuf::buf_view(server.world_folder); }

bool patch_into(sv_core::Server& server, const save_chunk::ChunkDoc& chunk, int32_t cx, int32_t cz,
                bytes::Bytes& out) {
  mc_registry::Registry registry{};
  server.version.ops.registry(registry);
  const uint64_t mask = sv_edits::edits_section_mask(server.edits, cx, cz, save_patch::kLowY);
  return patch_cause(registry, server.edits, chunk, cx, cz, mask, out) == kWritten;
}

Job::~Job() {
  sv_edits::edits_free(copy);
  delete[] pending;
  delete[] out;
}

namespace {

// The job's world folder, registry view and edit record.
void job_begin(sv_core::Server& server, Job& job, bool copy) {
  job.world = std::string(world_dir_str(server));
  server.version.ops.registry(job.registry);
  job.edits = &server.edits;
  if (copy) job.edits = sv_edits::edits_copy(server.edits, job.copy) ? &job.copy : nullptr;
}

}  // namespace

Outcome persist_chunk(sv_core::Server& server, int32_t cx, int32_t cz) {
  Job job;
  job_begin(server, job, false);
  const uint64_t key = sv_edits::chunk_key(cx, cz);
  const Pending one{region_of(key), key, sv_edits::edits_section_mask(server.edits, cx, cz, save_patch::kLowY), 0};
  Outcome out;
  persist_region(job, &one, 1, &out, nullptr);
  return out;
}

bool job_take(sv_core::Server& server, Job& job, bool copy) {
  job_begin(server, job, copy);
  sv_edits::DirtySnapshot snap;
  const bool listed = job.edits != nullptr && sv_edits::edits_dirty_snapshot(server.edits, save_patch::kLowY, snap);
  const uint64_t n = snap.count;
  job.pending = new (std::nothrow) Pending[n + 1];
  job.out = new (std::nothrow) Outcome[n + 1];
  job.listed = listed && job.pending != nullptr && job.out != nullptr;
  if (!job.listed) {
    job.unlisted = sv_edits::edits_dirty_count(server.edits);
    sv_edits::dirty_snapshot_free(snap);
    return false;
  }
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t key = snap.keys[i];
    const uint64_t stamp =
        sv_edits::edits_column_stamp(server.edits, sv_edits::chunk_key_x(key), sv_edits::chunk_key_z(key));
    job.pending[i] = Pending{region_of(key), key, snap.masks[i], stamp};
  }
  job.count = n;
  sv_edits::dirty_snapshot_free(snap);
  std::sort(job.pending, job.pending + n, before);
  return true;
}

void job_run(Job& job) {
  if (!job.listed) return;
  const uint64_t n = job.count;
  for (uint64_t at = 0, end; at < n; at = end) {
    for (end = at + 1; end < n && job.pending[end].region == job.pending[at].region;) ++end;
    persist_region(job, &job.pending[at], end - at, &job.out[at], &job.warnings);
  }
}

bool job_settle(sv_core::Server& server, Job& job) {
  for (const std::string& line : job.warnings) dd_log::emit(dd_log::kWarn, line);
  std::unique_ptr<uint64_t[]> scratch(new (std::nothrow) uint64_t[kRegionChunks]);
  if (!job.listed || !scratch) {
    const uint64_t unsaved = job.listed ? job.count : job.unlisted;
    if (unsaved)
      dd_log::emit(dd_log::kWarn, "Could not save " + std::to_string(unsaved) + " edited chunks: out of memory");
    return unsaved == 0;
  }
  const uint64_t n = job.count;
  Report rep;
  rep.total = n;
  for (uint64_t at = 0, end; at < n; at = end) {
    for (end = at + 1; end < n && job.pending[end].region == job.pending[at].region;) ++end;
    settle_region(server, rep, &job.pending[at], &job.out[at], end - at, scratch.get());
  }
  report_summary(rep);
  return rep.left == 0 && rep.newly_unstorable == 0;
}

bool persist_chunks(sv_core::Server& server) {
  Job job;
  job_take(server, job, false);
  job_run(job);
  return job_settle(server, job);
}

}  // namespace sv_persist_chunks
