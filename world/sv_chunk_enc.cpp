#include "world/sv_chunk_enc.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/mc_encode.h"

namespace sv_chunk_enc {

namespace {

constexpr uint32_t kBlockMinBits = 4, kBlockIndirectBits = 8, kBlockDirectBits = 15;
constexpr uint32_t kBiomeMinBits = 1, kBiomeIndirectBits = 3;
constexpr uint32_t kRow = 256;  // positions of one y
constexpr uint8_t kHeightmapHead[] = {0x0A, 0x00, 0x00, 0x0C, 0x00, 0x0F, 'M', 'O', 'T', 'I', 'O', 'N', '_',
                                      'B', 'L', 'O', 'C', 'K', 'I', 'N', 'G'};

// Values past the index table are sent as air.
uint16_t in_range(uint16_t v) { return v < kValueLimit ? v : 0; }

bool row_is_air(const uint16_t* row) {
  uint64_t any = 0;
  for (uint32_t i = 0; i < kRow; i += 4) {
    uint64_t w;
    std::memcpy(&w, row + i, sizeof w);
    any |= w;
  }
  return any == 0;
}

// Whether all 16 rows of a section are air; stops at the first row that
// is not.
bool section_is_air(const uint16_t* states) {
  for (uint32_t y = 0; y < 16; ++y)
    if (!row_is_air(states + y * kRow)) return false;
  return true;
}

// Heights by rows from the top: an all-air row costs one OR over its 512
// bytes, a position keeps the first row above all others that holds a block
// there, and the walk ends once every position has its height.
void compute_heights(Encoder& e, const uint16_t* states, uint64_t sections) {
  uint16_t* h = e.heights;
  std::memset(h, 0, kHeightBytes);
  uint32_t left = kRow;
  for (int64_t y = static_cast<int64_t>(sections * 16) - 1; y >= 0 && left > 0; --y) {
    const uint16_t* row = states + static_cast<uint64_t>(y) * kRow;
    if (row_is_air(row)) continue;
    for (uint32_t p = 0; p < kRow; ++p) {
      if (h[p] != 0 || row[p] == 0) continue;
      h[p] = static_cast<uint16_t>(y + 1);
      --left;
    }
  }
}

void put_be64(uint8_t* d, uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  std::memcpy(d, &w, sizeof w);
}

// The longs of `count` entries of B bits: floor(64 / B) to a long, the
// last one partly filled. B is a constant, so the shifts are too and the
// inner loop unrolls.
template <uint32_t B>
void pack_longs(uint8_t* d, const uint16_t* entries, uint32_t count) {
  constexpr uint32_t kPer = 64 / B;
  uint32_t i = 0;
  for (; count - i >= kPer; i += kPer, d += 8) {
    uint64_t word = 0;
#pragma GCC unroll 64
    for (uint32_t j = 0; j < kPer; ++j) word |= uint64_t{entries[i + j]} << (j * B);
    put_be64(d, word);
  }
  if (i == count) return;
  uint64_t word = 0;
  for (uint32_t j = 0; i < count; ++i, ++j) word |= uint64_t{entries[i]} << (j * B);
  put_be64(d, word);
}

// Any other width, one entry at a time.
void pack_longs_any(uint8_t* d, const uint16_t* entries, uint32_t count, uint32_t bits) {
  const uint32_t per_long = 64 / bits;
  for (uint32_t i = 0; i < count; d += 8) {
    uint64_t word = 0;
    for (uint32_t j = 0; j < per_long && i < count; ++j, ++i) word |= uint64_t{entries[i]} << (j * bits);
    put_be64(d, word);
  }
}

// Packs `count` entries of `bits` bits into big-endian longs after their
// VarInt count. The space is reserved once and the longs written in place;
// the widths the encoder uses (1 to 8 and 15) have their own loops.
void pack(bytes::Bytes& out, uint32_t count, uint32_t bits, const uint16_t* entries) {
  const uint32_t per_long = 64 / bits;
  const uint32_t longs = (count + per_long - 1) / per_long;
  bytes::put_varint(out, static_cast<int32_t>(longs));
  bytes::bytes_reserve(out, uint64_t{longs} * 8);
  if (!bytes::bytes_ok(out)) return;
  uint8_t* d = out.data + out.len;
  switch (bits) {
    case 1: pack_longs<1>(d, entries, count); break;
    case 2: pack_longs<2>(d, entries, count); break;
    case 3: pack_longs<3>(d, entries, count); break;
    case 4: pack_longs<4>(d, entries, count); break;
    case 5: pack_longs<5>(d, entries, count); break;
    case 6: pack_longs<6>(d, entries, count); break;
    case 7: pack_longs<7>(d, entries, count); break;
    case 8: pack_longs<8>(d, entries, count); break;
    case 15: pack_longs<15>(d, entries, count); break;
    default: pack_longs_any(d, entries, count, bits); break;
  }
  out.len += uint64_t{longs} * 8;
}


void text_line(textbuf::Buf& text, const std::string& line) { textbuf::buf_append_text(text, line); }

// Sky light of a section with open and closed positions: 15 where the
// relative y is at or above the position's height, 0 below.
void write_sky_layer(const uint16_t* heights, uint32_t y0, uint8_t* dst) {
  for (uint32_t ly = 0; ly < 16; ++ly) {
    const uint32_t y = y0 + ly;
    uint8_t* row = dst + ly * (kRow / 2);
    for (uint32_t p = 0; p < kRow; p += 2)
      row[p >> 1] = static_cast<uint8_t>((y >= heights[p] ? 0x0F : 0) | (y >= heights[p + 1] ? 0xF0 : 0));
  }
}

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
  e.indices = static_cast<uint16_t*>(std::malloc(kPaletteBytes));
  if (!e.value_to_palette || !e.palette || !e.heights || !e.indices) {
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
  std::free(e.indices);
  bytes::bytes_free(e.section_data);
  textbuf::buf_free(e.vals);
  e = Encoder{};
}

namespace {

// put_container, answering how many of the entries are not air (0), which
// the palette pass counts on the way.
uint32_t put_counted(Encoder& e, bytes::Bytes& out, const uint16_t* values, uint32_t count, uint32_t min_bits,
                     uint32_t max_indirect_bits, uint32_t direct_bits) {
  if (count == 0 || count > kPaletteBytes / sizeof(uint16_t)) return 0;
  // One pass gives the palette in order of first appearance and each
  // entry's palette index. Every entry looks the table up: stored terrain
  // changes value every few entries, where a test against the previous
  // value costs more in missed branches than the lookup does.
  uint16_t* const table = e.value_to_palette;
  uint16_t* const palette = e.palette;
  uint16_t* const indices = e.indices;
  uint32_t n = 0, blocks = 0;
  for (uint32_t i = 0; i < count; ++i) {
    blocks += values[i] != 0;
    const uint16_t v = in_range(values[i]);
    uint16_t index = table[v];
    if (index == kNoIndex) {
      index = static_cast<uint16_t>(n);
      table[v] = index;
      palette[n++] = v;
    }
    indices[i] = index;
  }
  if (n == 1) {
    bytes::put_u8(out, 0);
    bytes::put_varint(out, e.palette[0]);
    bytes::put_varint(out, 0);
  } else {
    uint32_t bits = ceil_log2(n);
    if (bits < min_bits) bits = min_bits;
    if (bits > max_indirect_bits) {
      // Direct: the values themselves (those past the table as air).
      for (uint32_t i = 0; i < count; ++i) e.indices[i] = in_range(values[i]);
      bytes::put_u8(out, static_cast<uint8_t>(direct_bits));
      pack(out, count, direct_bits, e.indices);
    } else {
      bytes::put_u8(out, static_cast<uint8_t>(bits));
      bytes::put_varint(out, static_cast<int32_t>(n));
      for (uint32_t i = 0; i < n; ++i) bytes::put_varint(out, e.palette[i]);
      pack(out, count, bits, e.indices);
    }
  }
  for (uint32_t i = 0; i < n; ++i) e.value_to_palette[e.palette[i]] = kNoIndex;
  return blocks;
}

}  // namespace

void put_container(Encoder& e, bytes::Bytes& out, const uint16_t* values, uint32_t count, uint32_t min_bits,
                   uint32_t max_indirect_bits, uint32_t direct_bits) {
  put_counted(e, out, values, count, min_bits, max_indirect_bits, direct_bits);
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
    if (section_is_air(states)) {  // no block: the single value 0, no longs
      bytes::put_i16(out, 0);
      bytes::put_u8(out, 0);
      bytes::put_varint(out, 0);
      bytes::put_varint(out, 0);
    } else {  // the block count, known once the container is written, goes before it
      const uint64_t at = out.len;
      bytes::put_i16(out, 0);
      const uint32_t blocks =
          put_counted(e, out, states, sv_world::kStatesPerSection, kBlockMinBits, kBlockIndirectBits, kBlockDirectBits);
      bytes::bytes_patch_u16(out, at, static_cast<uint16_t>(blocks));
    }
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
      mc_encode::vals_bin(text, key, p + off + sv_world::kRecordHeader, n);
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
  std::string count = "#";
  count += std::to_string(n);
  mc_encode::vals_raw(text, key, count);
  uint64_t j = 0;
  for (uint64_t l = 0; l < layers && l < 64; ++l) {
    if (!((mask >> l) & 1)) continue;
    std::string path = std::string(key) + "[" + std::to_string(j++) + "]";
    mc_encode::vals_raw(text, path, "#2048");
    mc_encode::vals_bin(text, path, sv_world::column_light_slot(c, sky, l), sv_world::kLightLayer);
  }
}

void light_from_heights(Encoder& e, sv_world::Column& c, uint64_t sections) {
  compute_heights(e, c.states, sections);
  uint32_t lowest = 0xFFFF, highest = 0;
  for (uint32_t p = 0; p < kRow; ++p) {
    lowest = e.heights[p] < lowest ? e.heights[p] : lowest;
    highest = e.heights[p] > highest ? e.heights[p] : highest;
  }
  // A section wholly below every height has no open position, one wholly at
  // or above every height is all open; only the sections between carry a
  // layer.
  c.empty_sky_mask = 1;
  for (uint64_t s = 0; s < sections; ++s) {
    const uint64_t layer = s + 1;
    const uint32_t y0 = static_cast<uint32_t>(s * 16);
    if (lowest >= y0 + 16) {
      c.empty_sky_mask |= 1ull << layer;
    } else if (highest > y0) {
      c.sky_mask |= 1ull << layer;
      write_sky_layer(e.heights, y0, sv_world::column_light_slot(c, true, layer));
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
