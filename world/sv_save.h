// sv_save: the saved-world source (a world folder with level.dat and region
// files).
//
// Interim minimal version: the folder's level.dat must be readable, but no
// region file is read yet: every column is air and the spawn is (0, 64, 0).
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/mc_version.h"
#include "world/sv_world.h"

namespace sv_save {

// Opens the saved world in `folder` into `w` (flat 0). False when level.dat
// cannot be read; `w` then holds no context to release.
bool save_source_open(const mc_version::Version& version, std::string_view folder, int32_t default_biome,
                      sv_world::World& w);

}  // namespace sv_save
