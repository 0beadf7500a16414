#include "world/save_store.h"

#include <string_view>

#include "server/file_io.h"
#include "world/save_world.h"

namespace save_store {

bool store_put_chunk(const char* region_dir, uint64_t region_dir_len, int32_t rx, int32_t rz,
                     mc_anvil::Region& region, int32_t lx, int32_t lz, const uint8_t* data, uint64_t n, uint8_t type,
                     uint32_t timestamp) {
  if (mc_anvil::region_write(region, lx, lz, data, n, type, timestamp) == mc_anvil::kOk) return true;
  textbuf::Buf packed, name;
  bool ok = mc_anvil::anvil_pack(type, data, n, packed).status == mc_anvil::kOk;
  if (ok) {
    save_world::mcc_name(region_dir, region_dir_len, rx * 32 + lx, rz * 32 + lz, name);
    ok = name.len > 0 && file_io::write_atomic(reinterpret_cast<const char*>(name.data), textbuf::buf_view(packed));
  }
  ok = ok && mc_anvil::region_mark_external(region, lx, lz, type, timestamp) == mc_anvil::kOk;
  textbuf::buf_free(packed);
  textbuf::buf_free(name);
  return ok;
}

}  // namespace save_store
