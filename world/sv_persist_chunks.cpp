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

// Everything one write-back holds, freed in one place.
struct Work {
  mc_anvil::Region image{};
  textbuf::Buf chunk_bytes;
  save_chunk::ChunkDoc chunk;
  bytes::Bytes patched{};
  ~Work() {
    mc_anvil::region_free(image);
    textbuf::buf_free(chunk_bytes);
    save_chunk::chunk_close(chunk);
    bytes::bytes_free(patched);
  }
};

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
  const std::string world(textbuf::buf_view(server.world_folder));
  const std::string region_dir = world + "/region";
  const int32_t rx = cx >> 5, rz = cz >> 5, lx = cx & 31, lz = cz & 31;
  const std::string path = region_dir + "/r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca";
  Work w;
  if (mc_anvil::region_load(path.c_str(), w.image) != mc_anvil::kOk || w.image.len < mc_anvil::kHeaderBytes)
    return region_missing(world, path) ? kSkipped : kFailed;
  if (mc_anvil::loc_cnt(w.image, mc_anvil::slot(lx, lz)) == 0) return kSkipped;
  if (save_world::world_read_chunk(region_dir.data(), region_dir.size(), rx, rz, w.image, lx, lz, w.chunk_bytes)
          .status != save_world::kOk)
    return kFailed;
  if (!save_chunk::chunk_open(w.chunk, w.chunk_bytes.data, w.chunk_bytes.len).ok) return kFailed;
  if (!patch_into(server, w.chunk, cx, cz, w.patched)) return kFailed;
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  if (!save_store::store_put_chunk(region_dir.data(), region_dir.size(), rx, rz, w.image, lx, lz, w.patched.data,
                                   w.patched.len, mc_anvil::kZlib, now))
    return kFailed;
  return mc_anvil::region_save(w.image, path.c_str()) ? kWritten : kFailed;
}

bool persist_chunks(sv_core::Server& server) {
  const uint64_t n = sv_edits::edits_dirty_count(server.edits);
  std::unique_ptr<uint64_t[]> keys(new (std::nothrow) uint64_t[n + 1]);
  uint64_t failed = keys ? 0 : n;
  for (uint64_t i = 0; keys && i < n; ++i) keys[i] = sv_edits::edits_dirty_at(server.edits, i);
  for (uint64_t i = 0; keys && i < n; ++i) {
    const uint64_t key = keys[i];
    if (persist_chunk(server, sv_edits::chunk_key_x(key), sv_edits::chunk_key_z(key)) == kFailed) ++failed;
    else sv_edits::edits_clear_dirty_chunk(server.edits, key);
  }
  if (failed)
    dd_log::emit(dd_log::kWarn, "Could not save " + std::to_string(failed) + " of " + std::to_string(n) +
                                    " edited chunks; they stay unsaved for the next save");
  return failed == 0;
}

}  // namespace sv_persist_chunks
