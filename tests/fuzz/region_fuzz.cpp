// Treats arbitrary bytes as a region file (padded to whole sectors) and reads
// every chunk, then stores one: nothing may read or write out of bounds.
#include <cstdint>
#include <vector>

#include "world/mc_anvil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  file.resize(file.size() < 8192 ? 8192 : (file.size() + 4095) / 4096 * 4096, 0);
  mc_anvil::Region r;
  if (mc_anvil::region_from_bytes(file.data(), file.size(), r) != mc_anvil::kOk) return 0;
  textbuf::Buf out;
  for (int z = 0; z < 32; ++z) {
    for (int x = 0; x < 32; ++x) {
      out.len = 0;
      mc_anvil::region_read(r, x, z, out);
    }
  }
  mc_anvil::region_check(r);
  const uint8_t chunk[64] = {10, 0, 0, 0};
  mc_anvil::region_write(r, 3, 4, chunk, sizeof chunk, mc_anvil::kNone, 1);
  mc_anvil::region_mark_external(r, size % 32, 7, mc_anvil::kZlib, 2);
  textbuf::buf_free(out);
  mc_anvil::region_free(r);
  return 0;
}
