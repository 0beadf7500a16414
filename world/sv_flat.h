// sv_flat: the superflat world source.
//
// Interim minimal version: an empty world source whose columns are all air;
// the layered superflat generator replaces it with the world subsystem.
#pragma once

#include <cstdint>

#include "protocol/mc_version.h"
#include "world/sv_world.h"

namespace sv_flat {

// Fills `w` with the superflat source: min y -64, height 384, spawn
// (8, -60, 8), the given default biome, flat 1. The context is owned by the
// world record (released through its release operation). Cannot fail short
// of running out of memory.
void flat_source_new(sv_world::World& w, const mc_version::Version& version, int32_t default_biome);

}  // namespace sv_flat
