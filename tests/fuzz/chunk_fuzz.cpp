// Treats arbitrary bytes as a stored chunk: the world source copies it into
// a column, then the patcher rewrites every section with edits scattered
// over it. Nothing may read or write out of bounds, and whatever the
// patcher accepts must parse back as a chunk.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/mc_versions.h"
#include "world/save_patch.h"
#include "world/sv_save.h"

namespace {

// Every 7th position is edited, to a state taken from the position. The
// position comes from the input (a block entity's x, y, z): the hash wraps.
bool edited(const void*, int32_t x, int32_t y, int32_t z, int32_t& state) {
  const uint32_t h = static_cast<uint32_t>(x) * 31u + static_cast<uint32_t>(y) * 17u + static_cast<uint32_t>(z);
  state = static_cast<int32_t>(h % 30000);
  return h % 7 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static mc_version::Version version = [] {
    mc_version::Version v;
    mc_version::version_empty(v);
    mc_versions::version_by_protocol(763, v);
    return v;
  }();
  static sv_save::SaveSource* src = [] {
    auto* s = new sv_save::SaveSource();
    version.ops.registry(s->registry);
    return s;
  }();
  static sv_world::Column column = [] {
    sv_world::Column c;
    sv_world::column_new(c, 24);
    return c;
  }();
  src->chunk_bytes.len = 0;
  textbuf::buf_append(src->chunk_bytes, data, size);
  sv_world::column_reset(column);
  sv_save::fill_chunk(*src, column);

  save_chunk::ChunkDoc chunk;
  if (save_chunk::chunk_open(chunk, data, size).ok) {
    bytes::Bytes out{};
    const uint64_t mask = size >= 8 ? static_cast<uint64_t>(data[size - 1]) << 8 | data[size - 2] : ~uint64_t{0};
    if (save_patch::patch_chunk(chunk, src->registry, 1, -2, mask, {edited, nullptr}, out) == save_patch::kOk &&
        bytes::bytes_ok(out)) {
      save_chunk::ChunkDoc again;
      if (!save_chunk::chunk_open(again, out.data, out.len).ok) std::abort();
      save_chunk::chunk_close(again);
    }
    bytes::bytes_free(out);
  }
  save_chunk::chunk_close(chunk);
  return 0;
}
