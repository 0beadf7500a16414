/*
 * Manages the buffers of a chunk column and forwards fill and release calls to a world source
 * through function pointers. A column is allocated once by column_new and then reused: world_fill
 * resets it, presets its biomes and hands it to the source. During a fill, column_light_slot
 * locates light layers and column_be_add appends packed block-entity records.
 */
#include "world/sv_world.h"

#include <cstdlib>

namespace sv_world {

bool column_new(Column& c, uint64_t sections) {
  // Overwrites c without freeing it, so arrays it already holds must go through column_free first.
  c = Column{};
  c.states = static_cast<uint16_t*>(std::malloc(sections * kStatesPerSection * sizeof(uint16_t)));
  c.biomes = static_cast<uint16_t*>(std::malloc(sections * kBiomesPerSection * sizeof(uint16_t)));
  c.sky_light = static_cast<uint8_t*>(std::malloc((sections + 2) * kLightLayer));
  c.block_light = static_cast<uint8_t*>(std::malloc((sections + 2) * kLightLayer));
  if (!c.states || !c.biomes || !c.sky_light || !c.block_light) {
    // free accepts null, so this also works when only some of the four allocations succeeded.
    column_free(c);
    return false;
  }
  c.sections = sections;
  return true;
}

void column_free(Column& c) {
  std::free(c.states);
  std::free(c.biomes);
  std::free(c.sky_light);
  std::free(c.block_light);
  bytes::bytes_free(c.block_entities);
  c = Column{};
}

void column_reset(Column& c) {
  c.sky_mask = c.block_mask = c.empty_sky_mask = c.empty_block_mask = 0;
  c.light_on = 0;
  c.block_entity_count = 0;
  bytes::bytes_clear(c.block_entities);
}

uint8_t* column_light_slot(Column& c, bool sky, uint64_t layer) {
  return (sky ? c.sky_light : c.block_light) + layer * kLightLayer;
}

void column_be_add(Column& c, int32_t x, int32_t y, int32_t z, uint32_t type, const uint8_t* nbt, uint32_t n) {
  bytes::Bytes& b = c.block_entities;
  const uint64_t before = b.len;
  bytes::bytes_reserve(b, kRecordHeader + n);
  if (!bytes::bytes_ok(b)) {
    b.error = false;  // the records already present stay usable
    return;
  }
  bytes::put_i32(b, x);
  bytes::put_i32(b, y);
  bytes::put_i32(b, z);
  bytes::put_u32(b, type);
  bytes::put_u32(b, n);
  bytes::put_raw(b, nbt, n);
  // An incomplete record is cut off again, because readers step from one to the next by length;
  // with n = 10 a whole record adds 30 bytes.
  if (b.len != before + kRecordHeader + n) {
    b.len = before;
    return;
  }
  c.block_entity_count++;
}

int64_t world_sections(const World& w) { return w.height / 16; }

bool world_fill(World& w, int32_t cx, int32_t cz, Column& c) {
  column_reset(c);
  // Done before the fill, so cells the source leaves alone keep the default.
  for (uint64_t i = 0; i < c.sections * kBiomesPerSection; ++i) c.biomes[i] = static_cast<uint16_t>(w.default_biome);
  return w.fill(w.source, cx, cz, c);
}

void world_free(World& w) {
  if (w.source == nullptr) return;
  w.release(w.source);
  // Makes a second call return early, so release runs once per source.
  w.source = nullptr;
}

uint32_t be_u32(const uint8_t* p, uint64_t o) {
  return static_cast<uint32_t>(p[o]) << 24 | static_cast<uint32_t>(p[o + 1]) << 16 |
         static_cast<uint32_t>(p[o + 2]) << 8 | p[o + 3];
}

int32_t be_i32(const uint8_t* p, uint64_t o) { return static_cast<int32_t>(be_u32(p, o)); }

}  // namespace sv_world
