// sv_flat: the superflat world source.
//
// Every column is the same: bedrock at y -64, dirt at -63 and -62, grass
// block at -61, air above; biomes stay the world's default, no stored light
// (sky light is derived from the heights), no block entities. The context
// holds the three default states looked up in the version's registry (a
// block the registry lacks gives air). The source is never saved.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/mc_registry.h"
#include "protocol/mc_version.h"
#include "world/sv_world.h"

namespace sv_flat {

struct FlatSource {
  uint16_t bedrock;
  uint16_t dirt;
  uint16_t grass;
};

constexpr int32_t kSpawnX = 8, kSpawnY = -60, kSpawnZ = 8;

// Fills `w` with the superflat source: min y -64, height 384, spawn
// (8, -60, 8), the given default biome, flat 1. The context is owned by the
// world record (released through its release operation). Without memory for
// the context the source still fills every column with air.
void flat_source_new(sv_world::World& w, const mc_version::Version& version, int32_t default_biome);
bool flat_fill(void* ctx, int32_t cx, int32_t cz, sv_world::Column& c);
void flat_release(void* ctx);
// Default state of the named block, 0 when the registry has no such block.
uint16_t state_of(const mc_registry::Registry& reg, std::string_view name);

}  // namespace sv_flat
