// sv_chunk_enc: the scratch tables of the 1.20.1 chunk-data encoding.
//
// Interim minimal version: the encoder record and its allocation only; the
// encoding itself comes with the world subsystem. The server record holds
// one encoder by value and frees its three buffers itself (std::free).
#pragma once

#include <cstdint>

namespace sv_chunk_enc {

constexpr uint64_t kMapBytes = 65536;
constexpr uint64_t kPaletteBytes = 8192;
constexpr uint64_t kHeightBytes = 512;

struct Encoder {
  uint16_t* value_to_palette = nullptr;  // kMapBytes, every entry 0xFFFF
  uint16_t* palette = nullptr;           // kPaletteBytes
  uint16_t* heights = nullptr;           // kHeightBytes
  int32_t biome_bits = 0;
};

// Allocates the three tables and sets the biome bit width for the biome
// count. False when memory runs out (what was allocated is freed).
bool chunk_enc_new(Encoder& e, uint32_t biome_count);

}  // namespace sv_chunk_enc
