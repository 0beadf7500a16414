#include "world/sv_chunk_enc.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/mc_encode.h"

namespace sv_chunk_enc {

namespace {

constexpr uint32_t kBlockMinBits = 4, kBlockIndirectBits = 8, kBlockDirectBits = 15;
constexpr uint32_t kBiomeMinBits = 1, kBiomeIndirectBits = 3;
constexpr uint8_t kHeightmapHead[] = {0x0A, 0x00, 0x00, 0x0C, 0x00, 0x0F, 'M', 'O', 'T', 'I', 'O', 'N', '_',
                                      'B', 'L', 'O', 'C', 'K', 'I', 'N', 'G'};

void compute_heights(Encoder& e, const uint16_t* states, uint64_t sections) {
  for (uint32_t p = 0; p < 256; ++p) e.heights[p] = static_cast<uint16_t>(top_of(states, sections, p) + 1);
}

// Packs count values of `bits` bits into big-endian longs.
void pack(bytes::Bytes& out, uint32_t count, uint32_t bits, const uint16_t* values, const Encoder* e) {
  const uint32_t per_long = 64 / bits;
  const uint32_t longs = (count + per_long - 1) / per_long;
  bytes::put_varint(out, static_cast<int32_t>(longs));
  for (uint32_t l = 0; l < longs; ++l) {
    uint64_t word = 0;
    for (uint32_t j = 0; j < per_long; ++j) {
      uint32_t i = l * per_long + j;
      if (i >= count) break;
      uint64_t v = e ? e->value_to_palette[values[i]] : values[i];
      word |= v << (j * bits);
    }
    bytes::put_u64(out, word);
  }
}

void text_line(textbuf::Buf& text, const std::string& line) { textbuf::buf_append_text(text, line); }

}  // namespace

uint32_t ceil_log2(uint64_t n) {
  uint32_t b = 0;
  while ((uint64_t{1} << b) < n) ++b;
  return b;
}

int32_t top_of(const uint16_t* states, uint64_t sections, uint32_t position) {
  for (int64_t y = static_cast<int64_t>(sections * 16) - 1; y >= 0; --y)
    if (states[static_cast<uint64_t>(y) * 256 + position] != 0) return static_cast<int32_t>(y);
  return -1;
}

bool chunk_enc_new(Encoder& e, uint32_t biome_count) {
  e = Encoder{};
  e.value_to_palette = static_cast<uint16_t*>(std::malloc(kMapBytes));
  e.palette = static_cast<uint16_t*>(std::malloc(kPaletteBytes));
  e.heights = static_cast<uint16_t*>(std::malloc(kHeightBytes));
  if (!e.value_to_palette || !e.palette || !e.heights) {
    chunk_enc_free(e);
    return false;
  }
  std::memset(e.value_to_palette, 0xFF, kMapBytes);
  e.biome_bits = static_cast<int32_t>(ceil_log2(biome_count));
  return true;
}

void chunk_enc_free(Encoder& e) {
  std::free(e.value_to_palette);
  std::free(e.palette);
  std::free(e.heights);
  e = Encoder{};
}

void put_container(Encoder& e, bytes::Bytes& out, const uint16_t* values, uint32_t count, uint32_t min_bits,
                   uint32_t max_indirect_bits, uint32_t direct_bits) {
  // Out-of-range values would index past the table: they are sent as air.
  uint16_t* safe = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i] < kValueLimit) continue;
    if (!safe) {
      safe = static_cast<uint16_t*>(std::malloc(count * sizeof(uint16_t)));
      if (!safe) return;
      std::memcpy(safe, values, count * sizeof(uint16_t));
    }
    safe[i] = 0;
  }
  if (safe) values = safe;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t v = values[i];
    if (e.value_to_palette[v] != kNoIndex) continue;
    e.value_to_palette[v] = static_cast<uint16_t>(n);
    e.palette[n++] = v;
  }
  if (n == 1) {
    bytes::put_u8(out, 0);
    bytes::put_varint(out, e.palette[0]);
    bytes::put_varint(out, 0);
  } else {
    uint32_t bits = ceil_log2(n);
    if (bits < min_bits) bits = min_bits;
    if (bits > max_indirect_bits) {
      bytes::put_u8(out, static_cast<uint8_t>(direct_bits));
      pack(out, count, direct_bits, values, nullptr);
    } else {
      bytes::put_u8(out, static_cast<uint8_t>(bits));
      bytes::put_varint(out, static_cast<int32_t>(n));
      for (uint32_t i = 0; i < n; ++i) bytes::put_varint(out, e.palette[i]);
      pack(out, count, bits, values, &e);
    }
  }
  for (uint32_t i = 0; i < n; ++i) e.value_to_palette[e.palette[i]] = kNoIndex;
  std::free(safe);
}

void chunk_enc_heightmap(Encoder& e, const uint16_t* states, uint64_t sections, bytes::Bytes& out) {
  compute_heights(e, states, sections);
  const uint32_t bits = ceil_log2(sections * 16 + 1);
  const uint32_t per_long = 64 / bits;
  const uint32_t longs = (256 + per_long - 1) / per_long;
  bytes::put_raw(out, kHeightmapHead, sizeof kHeightmapHead);
  bytes::put_i32(out, static_cast<int32_t>(longs));
  for (uint32_t l = 0; l < longs; ++l) {
    uint64_t word = 0;
    for (uint32_t j = 0; j < per_long && l * per_long + j < 256; ++j)
      word |= static_cast<uint64_t>(e.heights[l * per_long + j]) << (j * bits);
    bytes::put_u64(out, word);
  }
  bytes::put_u8(out, 0);
}

void chunk_enc_data(Encoder& e, const sv_world::Column& c, uint64_t sections, bytes::Bytes& out) {
  for (uint64_t s = 0; s < sections; ++s) {
    const uint16_t* states = c.states + s * sv_world::kStatesPerSection;
    int16_t blocks = 0;
    for (uint32_t i = 0; i < sv_world::kStatesPerSection; ++i) blocks = static_cast<int16_t>(blocks + (states[i] != 0));
    bytes::put_i16(out, blocks);
    put_container(e, out, states, 4096, kBlockMinBits, kBlockIndirectBits, kBlockDirectBits);
    put_container(e, out, c.biomes + s * sv_world::kBiomesPerSection, 64, kBiomeMinBits, kBiomeIndirectBits,
                  static_cast<uint32_t>(e.biome_bits));
  }
}

void push_line_i(textbuf::Buf& text, const char* key, uint64_t index, const char* suffix, int64_t value) {
  text_line(text, std::string(key) + "[" + std::to_string(index) + "]" + suffix + std::to_string(value) + "\n");
}

void push_be_key(textbuf::Buf& text, uint64_t i, const char* field) {
  text_line(text, "blockEntities[" + std::to_string(i) + "]." + field + "=");
}

void chunk_enc_block_entities(const sv_world::Column& c, textbuf::Buf& text) {
  text_line(text, "blockEntities=#" + std::to_string(c.block_entity_count) + "\n");
  const uint8_t* p = c.block_entities.data;
  uint64_t off = 0;
  for (int32_t i = 0; i < c.block_entity_count; ++i) {
    int32_t x = sv_world::be_i32(p, off), y = sv_world::be_i32(p, off + 4), z = sv_world::be_i32(p, off + 8);
    uint32_t type = sv_world::be_u32(p, off + 12), n = sv_world::be_u32(p, off + 16);
    const uint64_t idx = static_cast<uint64_t>(i);
    push_be_key(text, idx, "x");
    text_line(text, std::to_string(x & 15) + "\n");
    push_be_key(text, idx, "z");
    text_line(text, std::to_string(z & 15) + "\n");
    push_be_key(text, idx, "y");
    text_line(text, std::to_string(y) + "\n");
    push_be_key(text, idx, "type");
    text_line(text, std::to_string(type) + "\n");
    if (n > 0) {
      std::string key = "blockEntities[" + std::to_string(i) + "].nbtData";
      mc_encode::vals_hex(text, key, p + off + sv_world::kRecordHeader, n);
    }
    off += sv_world::kRecordHeader + n;
  }
}

void emit_mask(textbuf::Buf& text, const char* key, uint64_t mask) {
  if (mask == 0) {
    mc_encode::vals_raw(text, key, "#0");
    return;
  }
  mc_encode::vals_raw(text, key, "#1");
  push_line_i(text, key, 0, "=", static_cast<int64_t>(mask));
}

void emit_arrays(textbuf::Buf& text, sv_world::Column& c, const char* key, bool sky, uint64_t mask, uint64_t layers) {
  uint64_t n = 0;
  for (uint64_t l = 0; l < layers && l < 64; ++l) n += (mask >> l) & 1;
  mc_encode::vals_raw(text, key, "#" + std::to_string(n));
  uint64_t j = 0;
  for (uint64_t l = 0; l < layers && l < 64; ++l) {
    if (!((mask >> l) & 1)) continue;
    std::string path = std::string(key) + "[" + std::to_string(j++) + "]";
    mc_encode::vals_raw(text, path, "#2048");
    mc_encode::vals_hex(text, path, sv_world::column_light_slot(c, sky, l), sv_world::kLightLayer);
  }
}

void light_from_heights(Encoder& e, sv_world::Column& c, uint64_t sections) {
  compute_heights(e, c.states, sections);
  c.empty_sky_mask = 1;
  for (uint64_t s = 0; s < sections; ++s) {
    const uint64_t layer = s + 1;
    uint32_t open = 0;
    for (uint32_t i = 0; i < 4096; ++i) open += s * 16 + (i >> 8) >= e.heights[i & 255];
    if (open == 0) {
      c.empty_sky_mask |= 1ull << layer;
    } else if (open < 4096) {
      c.sky_mask |= 1ull << layer;
      uint8_t* dst = sv_world::column_light_slot(c, true, layer);
      std::memset(dst, 0, sv_world::kLightLayer);
      for (uint32_t i = 0; i < 4096; ++i) {
        if (s * 16 + (i >> 8) < e.heights[i & 255]) continue;
        dst[i >> 1] |= static_cast<uint8_t>((i & 1) ? 0xF0 : 0x0F);
      }
    }
  }
}

void chunk_enc_light(Encoder& e, sv_world::Column& c, uint64_t sections, textbuf::Buf& text) {
  if (!c.light_on) light_from_heights(e, c, sections);
  emit_mask(text, "skyLightMask", c.sky_mask);
  emit_mask(text, "blockLightMask", c.block_mask);
  emit_mask(text, "emptySkyLightMask", c.empty_sky_mask);
  emit_mask(text, "emptyBlockLightMask", c.empty_block_mask);
  emit_arrays(text, c, "skyLight", true, c.sky_mask, sections + 2);
  emit_arrays(text, c, "blockLight", false, c.block_mask, sections + 2);
}

}  // namespace sv_chunk_enc
