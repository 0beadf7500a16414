// Interim minimal version: allocation of the encoder's tables.
#include "world/sv_chunk_enc.h"

#include <cstdlib>
#include <cstring>

namespace sv_chunk_enc {

bool chunk_enc_new(Encoder& e, uint32_t biome_count) {
  e = Encoder{};
  e.value_to_palette = static_cast<uint16_t*>(std::malloc(kMapBytes));
  e.palette = static_cast<uint16_t*>(std::malloc(kPaletteBytes));
  e.heights = static_cast<uint16_t*>(std::malloc(kHeightBytes));
  if (!e.value_to_palette || !e.palette || !e.heights) {
    std::free(e.value_to_palette);
    std::free(e.palette);
    std::free(e.heights);
    e = Encoder{};
    return false;
  }
  std::memset(e.value_to_palette, 0xFF, kMapBytes);
  int32_t bits = 0;
  while (bits < 31 && (uint32_t{1} << bits) < biome_count) ++bits;
  e.biome_bits = bits;
  return true;
}

}  // namespace sv_chunk_enc
