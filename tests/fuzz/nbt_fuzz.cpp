// Feeds arbitrary bytes to the NBT document parser and the tag skipper; a
// parsed document must write back to exactly the bytes it consumed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/bytes.h"
#include "world/mc_nbt.h"
#include "world/nbt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bytes::Bytes in{};
  in.data = const_cast<uint8_t*>(data);
  in.cap = in.len = size;
  mc_nbt::Doc doc{};
  if (mc_nbt::doc_parse(doc, in, false, false).ok) {
    bytes::Bytes out{};
    mc_nbt::doc_write(doc, out);
    if (out.len != in.pos || std::memcmp(out.data, data, out.len) != 0) std::abort();
    bytes::bytes_free(out);
  }
  mc_nbt::doc_free(doc);
  bytes::Bytes again{};
  again.data = const_cast<uint8_t*>(data);
  again.cap = again.len = size;
  nbt::nbt_skip_payload(again, nbt::kCompound);
  return 0;
}
