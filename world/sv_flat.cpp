/*
 * Block names are resolved once, when the world is set up, and the resulting states are kept in a
 * small heap context. Filling a column then only reads that context and ignores the coordinates.
 * The world record carries both callbacks, so the context lives until release frees it.
 */
#include "world/sv_flat.h"

#include <cstdlib>
#include <cstring>

namespace sv_flat {

namespace {

// Tied to the height of 384 set below: 24 sections of 16 layers.
constexpr uint64_t kSections = 24;
constexpr uint64_t kLayer = 256;
const FlatSource kAllAir{0, 0, 0};

// Layers count up from min_y: layer 3 starts at index 768 and lies at y -61.
void fill_layer(uint16_t* states, uint64_t layer, uint16_t state) {
  for (uint64_t i = 0; i < kLayer; ++i) states[layer * kLayer + i] = state;
}

}  // namespace

uint16_t state_of(const mc_registry::Registry& reg, std::string_view name) {
  int32_t block = mc_registry::reg_block_by_name(reg, name);
  if (block < 0) return 0;
  return static_cast<uint16_t>(mc_registry::reg_block_default_state(reg, block));
}

void flat_source_new(sv_world::World& w, const mc_version::Version& version, int32_t default_biome) {
  mc_registry::Registry reg{};
  version.ops.registry(reg);
  auto* src = static_cast<FlatSource*>(std::malloc(sizeof(FlatSource)));
  if (src) *src = FlatSource{state_of(reg, "bedrock"), state_of(reg, "dirt"), state_of(reg, "grass_block")};
  w = sv_world::World{};
  // May be null after a failed malloc; flat_fill then uses kAllAir, and free accepts null.
  w.source = src;
  w.fill = flat_fill;
  w.release = flat_release;
  w.min_y = -64;
  w.height = 384;
  w.spawn_x = kSpawnX;
  w.spawn_y = kSpawnY;
  w.spawn_z = kSpawnZ;
  w.default_biome = default_biome;
  w.flat = 1;
}

bool flat_fill(void* ctx, int32_t, int32_t, sv_world::Column& c) {
  const FlatSource& src = ctx ? *static_cast<const FlatSource*>(ctx) : kAllAir;
  // Must precede the layers, which it would otherwise erase.
  std::memset(c.states, 0, kSections * sv_world::kStatesPerSection * sizeof(uint16_t));
  fill_layer(c.states, 0, src.bedrock);
  fill_layer(c.states, 1, src.dirt);
  fill_layer(c.states, 2, src.dirt);
  fill_layer(c.states, 3, src.grass);
  return true;
}

void flat_release(void* ctx) { std::free(ctx); }

}  // namespace sv_flat
