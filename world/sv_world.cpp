// Interim minimal version of the world record and column buffer.
#include "world/sv_world.h"

#include <cstdlib>

namespace sv_world {

namespace {
constexpr uint64_t kStatesPerSection = 4096;
constexpr uint64_t kBiomesPerSection = 64;
constexpr uint64_t kLightLayer = 2048;
}  // namespace

bool column_new(Column& c, uint64_t sections) {
  c = Column{};
  c.states = static_cast<uint16_t*>(std::malloc(sections * kStatesPerSection * sizeof(uint16_t)));
  c.biomes = static_cast<uint16_t*>(std::malloc(sections * kBiomesPerSection * sizeof(uint16_t)));
  c.sky_light = static_cast<uint8_t*>(std::malloc((sections + 2) * kLightLayer));
  c.block_light = static_cast<uint8_t*>(std::malloc((sections + 2) * kLightLayer));
  if (!c.states || !c.biomes || !c.sky_light || !c.block_light) {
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
  textbuf::buf_free(c.block_entities);
  c.states = nullptr;
  c.biomes = nullptr;
  c.sky_light = nullptr;
  c.block_light = nullptr;
  c.block_entity_count = 0;
}

int64_t world_sections(const World& w) { return w.height / 16; }

bool world_fill(World& w, int32_t cx, int32_t cz, Column& c) {
  c.sky_mask = c.block_mask = c.empty_sky_mask = c.empty_block_mask = 0;
  c.light_on = 0;
  c.block_entity_count = 0;
  c.block_entities.len = 0;
  for (uint64_t i = 0; i < c.sections * kBiomesPerSection; ++i) c.biomes[i] = static_cast<uint16_t>(w.default_biome);
  return w.fill(w.source, cx, cz, c);
}

void world_free(World& w) {
  if (w.source == nullptr) return;
  w.release(w.source);
  w.source = nullptr;
}

}  // namespace sv_world
