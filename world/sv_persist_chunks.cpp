// Chunk write-back: re-read, patch, store, replace the region file.
#include "world/sv_persist_chunks.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "play/sv_edits.h"
#include "server/dd_log.h"
#include "server/sv_core.h"
#include "world/mc_anvil.h"
#include "world/save_patch.h"
#include "world/save_store.h"
#include "world/save_world.h"

namespace sv_persist_chunks {

namespace {

bool hook_edited(const void* env, int32_t x, int32_t y, int32_t z, int32_t& state) {
  return sv_edits::edits_get(*static_cast<const sv_edits::Edits*>(env), x, y, z, state);
}

// A region file that does not exist in a world folder that does: there is
// no stored chunk to write into. A vanished world folder is a failure.
bool region_missing(const std::string& world, const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT && ::stat(world.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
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
  std::string world, dir, path;
  int32_t rx, rz;
  mc_anvil::Region image{};
  ~Region() { mc_anvil::region_free(image); }
};

// Patches chunk (cx, cz) into the loaded region image: kWritten means stored
// in the image, not yet on disk.
Outcome patch_one(sv_core::Server& server, Region& r, int32_t cx, int32_t cz) {
  const int32_t lx = cx & 31, lz = cz & 31;
  if (mc_anvil::loc_cnt(r.image, mc_anvil::slot(lx, lz)) == 0) return kSkipped;
  Work w;
  if (save_world::world_read_chunk(r.dir.data(), r.dir.size(), r.rx, r.rz, r.image, lx, lz, w.chunk_bytes).status !=
      save_world::kOk)
    return kFailed;
  if (!save_chunk::chunk_open(w.chunk, w.chunk_bytes.data, w.chunk_bytes.len).ok) return kFailed;
  if (!patch_into(server, w.chunk, cx, cz, w.patched)) return kFailed;
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  return save_store::store_put_chunk(r.dir.data(), r.dir.size(), r.rx, r.rz, r.image, lx, lz, w.patched.data,
                                     w.patched.len, mc_anvil::kZlib, now)
             ? kWritten
             : kFailed;
}

// Writes back the n chunks of keys, all in one region: the file is loaded
// once, every chunk patched into it, and saved once; out[i] gets the
// outcome of keys[i] (a failed save fails every chunk stored in it).
void persist_region(sv_core::Server& server, const uint64_t* keys, uint64_t n, Outcome* out) {
  Region r;
  r.world = std::string(textbuf::buf_view(server.world_folder));
  r.dir = r.world + "/region";
  r.rx = sv_edits::chunk_key_x(keys[0]) >> 5;
  r.rz = sv_edits::chunk_key_z(keys[0]) >> 5;
  r.path = r.dir + "/r." + std::to_string(r.rx) + "." + std::to_string(r.rz) + ".mca";
  if (mc_anvil::region_load(r.path.c_str(), r.image) != mc_anvil::kOk || r.image.len < mc_anvil::kHeaderBytes) {
    const Outcome all = region_missing(r.world, r.path) ? kSkipped : kFailed;
    for (uint64_t i = 0; i < n; ++i) out[i] = all;
    return;
  }
  bool stored = false;
  for (uint64_t i = 0; i < n; ++i) {
    out[i] = patch_one(server, r, sv_edits::chunk_key_x(keys[i]), sv_edits::chunk_key_z(keys[i]));
    stored = stored || out[i] == kWritten;
  }
  if (stored && !mc_anvil::region_save(r.image, r.path.c_str()))
    for (uint64_t i = 0; i < n; ++i)
      if (out[i] == kWritten) out[i] = kFailed;
}

bool same_region(uint64_t a, uint64_t b) {
  return sv_edits::chunk_key_x(a) >> 5 == sv_edits::chunk_key_x(b) >> 5 &&
         sv_edits::chunk_key_z(a) >> 5 == sv_edits::chunk_key_z(b) >> 5;
}

}  // namespace

bool patch_into(sv_core::Server& server, const save_chunk::ChunkDoc& chunk, int32_t cx, int32_t cz,
                bytes::Bytes& out) {
  if (!save_chunk::chunk_is_full(chunk)) return false;
  mc_registry::Registry registry{};
  server.version.ops.registry(registry);
  const uint64_t mask = sv_edits::edits_section_mask(server.edits, cx, cz, save_patch::kLowY);
  const save_patch::Edited edited{hook_edited, &server.edits};
  return save_patch::patch_chunk(chunk, registry, cx, cz, mask, edited, out) == save_patch::kOk &&
         bytes::bytes_ok(out);
}

Outcome persist_chunk(sv_core::Server& server, int32_t cx, int32_t cz) {
  const uint64_t key = sv_edits::chunk_key(cx, cz);
  Outcome out;
  persist_region(server, &key, 1, &out);
  return out;
}

bool persist_chunks(sv_core::Server& server) {
  const uint64_t n = sv_edits::edits_dirty_count(server.edits);
  // The snapshot, regrouped by region (edit-record order inside a region).
  std::unique_ptr<uint64_t[]> keys(new (std::nothrow) uint64_t[n + 1]);
  std::unique_ptr<uint64_t[]> group(new (std::nothrow) uint64_t[n + 1]);
  std::unique_ptr<Outcome[]> outcomes(new (std::nothrow) Outcome[n + 1]);
  if (!keys || !group || !outcomes) {
    dd_log::emit(dd_log::kWarn, "Could not save " + std::to_string(n) + " edited chunks: out of memory");
    return n == 0;
  }
  for (uint64_t i = 0; i < n; ++i) keys[i] = sv_edits::edits_dirty_at(server.edits, i);
  uint64_t failed = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (keys[i] == 0) continue;  // already written with an earlier key's region
    uint64_t m = 0;
    for (uint64_t j = i; j < n; ++j) {
      if (keys[j] == 0 || !same_region(keys[i], keys[j])) continue;
      group[m++] = keys[j];
      if (j > i) keys[j] = 0;
    }
    keys[i] = 0;
    persist_region(server, group.get(), m, outcomes.get());
    for (uint64_t k = 0; k < m; ++k) {
      if (outcomes[k] == kFailed) ++failed;
      else sv_edits::edits_clear_dirty_chunk(server.edits, group[k]);
    }
  }
  if (failed)
    dd_log::emit(dd_log::kWarn, "Could not save " + std::to_string(failed) + " of " + std::to_string(n) +
                                    " edited chunks; they stay unsaved for the next save");
  return failed == 0;
}

}  // namespace sv_persist_chunks
