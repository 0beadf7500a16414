// Treats arbitrary bytes as a region file (padded to whole sectors) and reads
// every chunk, then stores one made of the input's first bytes: nothing may
// read or write out of bounds, the stored chunk reads back as stored, every
// other chunk reads as before (also when the header lets entries share
// sectors), and a sound region stays sound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "world/mc_anvil.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

struct Read {
  uint32_t status;
  std::string bytes;
};

Read read_chunk(const mc_anvil::Region& r, int x, int z, textbuf::Buf& out) {
  out.len = 0;
  mc_anvil::Result res = mc_anvil::region_read(r, x, z, out);
  return {res.status, res.status == mc_anvil::kOk ? std::string(textbuf::buf_view(out)) : std::string()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  file.resize(file.size() < 8192 ? 8192 : (file.size() + 4095) / 4096 * 4096, 0);
  mc_anvil::Region r;
  if (mc_anvil::region_from_bytes(file.data(), file.size(), r) != mc_anvil::kOk) return 0;
  textbuf::Buf out;
  std::vector<Read> before(1024);
  for (int z = 0; z < 32; ++z) {
    for (int x = 0; x < 32; ++x) before[z * 32 + x] = read_chunk(r, x, z, out);
  }
  const bool sound = mc_anvil::region_check(r).status == mc_anvil::kOk;

  // The chunk: the input's first bytes, as many as the next two bytes say
  // (records of any size, crossing sector ends), stored at a place and with
  // a compression the first byte picks.
  const uint8_t pick = size > 0 ? data[0] : 0;
  const int cx = pick & 31, cz = (pick >> 3) & 31;
  static const uint8_t kTypes[4] = {mc_anvil::kNone, mc_anvil::kZlib, mc_anvil::kGzip, mc_anvil::kLz4Block};
  const uint8_t type = kTypes[pick >> 6];
  const size_t want = size > 2 ? (size_t{data[1]} << 8 | data[2]) * 2 : 0;
  const std::string chunk(reinterpret_cast<const char*>(data), want < size ? want : size);
  const uint32_t wrote = mc_anvil::region_write(r, cx, cz, reinterpret_cast<const uint8_t*>(chunk.data()),
                                                chunk.size(), type, 1);
  if (wrote == mc_anvil::kOk) {
    Read back = read_chunk(r, cx, cz, out);
    check(back.status == mc_anvil::kOk && back.bytes == chunk);
    check(mc_anvil::region_timestamp(r, cx, cz) == 1);
    if (sound) check(mc_anvil::region_check(r).status == mc_anvil::kOk);
    for (int z = 0; z < 32; ++z) {
      for (int x = 0; x < 32; ++x) {
        if (x == cx && z == cz) continue;
        Read now = read_chunk(r, x, z, out);
        check(now.status == before[z * 32 + x].status && now.bytes == before[z * 32 + x].bytes);
      }
    }
  }
  mc_anvil::region_mark_external(r, size % 32, 7, mc_anvil::kZlib, 2);
  textbuf::buf_free(out);
  mc_anvil::region_free(r);
  return 0;
}
