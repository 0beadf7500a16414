// Storing a chunk: into the region image, or into its own external file
// when the region cannot take it; every failure keeps its cause.
#include "world/save_store.h"

#include <cerrno>
#include <string_view>

#include "server/file_io.h"
#include "world/save_world.h"

namespace save_store {

mc_anvil::Result store_chunk(const char* region_dir, uint64_t region_dir_len, int32_t rx, int32_t rz,
                             mc_anvil::Region& region, int32_t lx, int32_t lz, const uint8_t* data, uint64_t n,
                             uint8_t type, uint32_t timestamp, std::vector<std::string>* warnings) {
  // Any status but kOk leads on to the external file, whatever the cause; a type that cannot be
  // packed then ends with anvil_pack's own status.
  if (mc_anvil::region_write(region, lx, lz, data, n, type, timestamp) == mc_anvil::kOk) return {mc_anvil::kOk, 0};
  textbuf::Buf packed, name;
  mc_anvil::Result res{mc_anvil::anvil_pack(type, data, n, packed).status, 0};
  if (res.status == mc_anvil::kOk) {
    // Region and local coordinates combine into the chunk's world coordinates: rx -1 with lx 31
    // gives -1 * 32 + 31 = -1.
    save_world::mcc_name(region_dir, region_dir_len, rx * 32 + lx, rz * 32 + lz, name);
    const int err = name.len > 0 ? file_io::write_atomic_err(reinterpret_cast<const char*>(name.data),
                                                             textbuf::buf_view(packed), warnings)
                                 : ENOMEM;
    if (err != 0) res = {mc_anvil::kWriteFailed, static_cast<uint64_t>(err)};
  }
  // The stub goes in only after the file has been written, so a failed write leaves no stub
  // pointing at it. Value 1 marks the external case.
  if (res.status == mc_anvil::kOk) res = {mc_anvil::region_mark_external(region, lx, lz, type, timestamp), 1};
  // A failed region_mark_external would otherwise keep the 1 set above; among failures only
  // kWriteFailed carries a value, its errno.
  if (res.status != mc_anvil::kOk && res.status != mc_anvil::kWriteFailed) res.value = 0;
  textbuf::buf_free(packed);
  textbuf::buf_free(name);
  return res;
}

bool store_put_chunk(const char* region_dir, uint64_t region_dir_len, int32_t rx, int32_t rz,
                     mc_anvil::Region& region, int32_t lx, int32_t lz, const uint8_t* data, uint64_t n, uint8_t type,
                     uint32_t timestamp) {
  return store_chunk(region_dir, region_dir_len, rx, rz, region, lx, lz, data, n, type, timestamp).status ==
         mc_anvil::kOk;
}

}  // namespace save_store
