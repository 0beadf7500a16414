// sv_world: the world record, the world-source operations and the chunk
// column buffer.
//
// Interim minimal version: the records carry the fields the server core
// touches and the column's arrays are allocated for real, but the column's
// block-entity records are a plain buffer until the world subsystem lands.
//
// World: held by value in the server record. Its source context is owned by
// the source and released exactly once through `release` (world_free, or the
// server record's destruction), after which it is null.
// Column: one 16 x 16 chunk column of `sections` sections, created once with
// column_new and refilled for every use; its holder owns the record.
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"

namespace sv_world {

struct Column {
  uint16_t* states = nullptr;       // sections x 4096 block states
  uint16_t* biomes = nullptr;       // sections x 64 biome ids
  uint8_t* sky_light = nullptr;     // (sections + 2) x 2048
  uint8_t* block_light = nullptr;   // (sections + 2) x 2048
  uint64_t sky_mask = 0;
  uint64_t block_mask = 0;
  uint64_t empty_sky_mask = 0;
  uint64_t empty_block_mask = 0;
  uint8_t light_on = 0;
  textbuf::Buf block_entities;
  int32_t block_entity_count = 0;
  uint64_t sections = 0;
};

// Writes every block state of column (cx, cz); true when complete.
using FillFn = bool (*)(void* ctx, int32_t cx, int32_t cz, Column& column);
// Frees the source context and everything it owns.
using ReleaseFn = void (*)(void* ctx);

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

// height / 16.
int64_t world_sections(const World& w);
// Resets the column, sets every biome to the default and fills it through
// the source.
bool world_fill(World& w, int32_t cx, int32_t cz, Column& c);
// Releases the source context when present and clears it.
void world_free(World& w);

}  // namespace sv_world
