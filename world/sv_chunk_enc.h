// sv_chunk_enc: a filled column as the tail of a 1.20.1 "map_chunk" values
// text: the MOTION_BLOCKING heightmap NBT, the section data with paletted
// containers, the block-entity lines and the light masks and arrays.
//
// Paletted container: bits per entry (byte), then a single value (bits 0),
// an indirect palette (count and VarInt values in order of first appearance)
// or nothing (direct), then the VarInt number of longs and the longs,
// big-endian; entries are packed from the low bits, floor(64 / bits) per
// long, never spanning two longs. The palette is built in one pass through a
// value-to-index table that is reset only at the palette's own entries.
// When a column carries no stored light, sky light is derived from the
// heights (15 above the highest block of each position, 0 below).
// The scratch lives in the server record; values must be below 32,768.
//
// Cost per column: one pass over each section's states for its block count
// (an all-air section stops there) and one more for the palette and the
// indices of a section with blocks; heights walk rows from the top, passing
// an all-air row with one OR, and stop once every position has its height;
// derived sky light writes only the sections that hold both open and closed
// positions. Nothing is allocated but the caller's output buffers (the two
// scratch buffers the streaming code keeps here grow to the largest column
// and stay).
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"
#include "protocol/bytes.h"
#include "world/sv_world.h"

namespace sv_chunk_enc {

constexpr uint64_t kMapBytes = 65536;
constexpr uint64_t kPaletteBytes = 8192;
constexpr uint64_t kHeightBytes = 512;
constexpr uint16_t kNoIndex = 0xFFFF;
constexpr uint32_t kValueLimit = 32768;

struct Encoder {
  uint16_t* value_to_palette = nullptr;  // 32,768 entries, every one kNoIndex between containers
  uint16_t* palette = nullptr;           // 4096 entries
  uint16_t* heights = nullptr;           // 256 entries, z * 16 + x
  uint16_t* indices = nullptr;           // 4096 entries: palette index of each entry of the current container
  int32_t biome_bits = 0;
  // Kept between columns for the streaming code (sv_chunks), so that a
  // column costs no allocation and touches no fresh pages once they have
  // grown: the section data of the column being built, and its values text.
  bytes::Bytes section_data{};
  textbuf::Buf vals{};
};

// Allocates the tables and sets the biome bit width for the biome count;
// the two scratch buffers start empty. False when memory runs out (what was
// allocated is freed).
bool chunk_enc_new(Encoder& e, uint32_t biome_count);
void chunk_enc_free(Encoder& e);

void chunk_enc_heightmap(Encoder& e, const uint16_t* states, uint64_t sections, bytes::Bytes& out);
void chunk_enc_data(Encoder& e, const sv_world::Column& c, uint64_t sections, bytes::Bytes& out);
// Appends one paletted container of `count` values (1 to 4096; nothing is
// written for another count). A value at or above the index table's size is
// written as air.
void put_container(Encoder& e, bytes::Bytes& out, const uint16_t* values, uint32_t count, uint32_t min_bits,
                   uint32_t max_indirect_bits, uint32_t direct_bits);
void chunk_enc_block_entities(const sv_world::Column& c, textbuf::Buf& text);
void chunk_enc_light(Encoder& e, sv_world::Column& c, uint64_t sections, textbuf::Buf& text);
void light_from_heights(Encoder& e, sv_world::Column& c, uint64_t sections);

void push_line_i(textbuf::Buf& text, const char* key, uint64_t index, const char* suffix, int64_t value);
void emit_mask(textbuf::Buf& text, const char* key, uint64_t mask);
void emit_arrays(textbuf::Buf& text, sv_world::Column& c, const char* key, bool sky, uint64_t mask, uint64_t layers);
void push_be_key(textbuf::Buf& text, uint64_t i, const char* field);

uint32_t ceil_log2(uint64_t n);
// Highest relative y with a non-zero state at the position, or -1.
int32_t top_of(const uint16_t* states, uint64_t sections, uint32_t position);

}  // namespace sv_chunk_enc
