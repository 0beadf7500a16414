// sv_world: the world record, the world-source operations and the chunk
// column buffer.
//
// World: held by value in the server record; says how tall the world is,
// where players spawn, which biome a column starts with, and which source
// fills columns. Its source context is owned by the source and released
// exactly once (world_free, or the server record's destruction).
// Column: one 16 x 16 chunk column of `sections` sections (block states,
// biomes, sky and block light with their masks, block-entity records),
// created once and refilled through world_fill for every use.
// Block-entity record: x, y, z, type id and NBT length as big-endian 32-bit
// values, then the network NBT; records follow each other without gaps.
#pragma once

#include <cstdint>

#include "protocol/bytes.h"

namespace sv_world {

constexpr uint64_t kStatesPerSection = 4096;
constexpr uint64_t kBiomesPerSection = 64;
constexpr uint64_t kLightLayer = 2048;
constexpr uint64_t kRecordHeader = 20;

struct Column {
  uint16_t* states = nullptr;       // sections x 4096, index (y - min_y) * 256 + z * 16 + x
  uint16_t* biomes = nullptr;       // sections x 64 biome ids, in packet order
  uint8_t* sky_light = nullptr;     // (sections + 2) x 2048; layer L covers section L - 1
  uint8_t* block_light = nullptr;   // (sections + 2) x 2048
  uint64_t sky_mask = 0;
  uint64_t block_mask = 0;
  uint64_t empty_sky_mask = 0;
  uint64_t empty_block_mask = 0;
  uint8_t light_on = 0;             // 0: sky light is derived from the heights
  bytes::Bytes block_entities;      // packed records
  int32_t block_entity_count = 0;
  uint64_t sections = 0;
};

// Writes every block state of column (cx, cz); true when complete.
using FillFn = bool (*)(void* ctx, int32_t cx, int32_t cz, Column& column);
// Frees the source context and everything it owns.
using ReleaseFn = void (*)(void* ctx);

struct WorldSource {
  FillFn fill;
  ReleaseFn release;
};

struct World {
  void* source = nullptr;
  FillFn fill = nullptr;
  ReleaseFn release = nullptr;
  int32_t min_y = -64;
  int32_t height = 384;
  int32_t spawn_x = 0, spawn_y = 0, spawn_z = 0;
  int32_t default_biome = 0;
  uint8_t flat = 0;
};

// Allocates the column's arrays for `sections` sections (contents not
// initialised); masks and counts 0. False when memory runs out (the column is
// then left empty).
bool column_new(Column& c, uint64_t sections);
// Frees the arrays and the record buffer; the record itself stays.
void column_free(Column& c);
// Masks 0, light off, no block entities (buffer memory kept).
void column_reset(Column& c);
uint8_t* column_light_slot(Column& c, bool sky, uint64_t layer);
// Appends one block-entity record. When the buffer cannot grow nothing is
// added and the count stays as it was.
void column_be_add(Column& c, int32_t x, int32_t y, int32_t z, uint32_t type, const uint8_t* nbt, uint32_t n);

// height / 16.
int64_t world_sections(const World& w);
// Resets the column, sets every biome to the default and fills it through
// the source.
bool world_fill(World& w, int32_t cx, int32_t cz, Column& c);
// Releases the source context when present and clears it.
void world_free(World& w);

uint32_t be_u32(const uint8_t* p, uint64_t offset);
int32_t be_i32(const uint8_t* p, uint64_t offset);

}  // namespace sv_world
