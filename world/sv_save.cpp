// Interim minimal version: checks level.dat, serves air.
#include "world/sv_save.h"

#include <string>

#include "server/file_io.h"
#include "world/sv_flat.h"

namespace sv_save {

bool save_source_open(const mc_version::Version& version, std::string_view folder, int32_t default_biome,
                      sv_world::World& w) {
  std::string level;
  if (file_io::read_all(std::string(folder) + "/level.dat", level) != file_io::ReadStatus::ok) return false;
  sv_flat::flat_source_new(w, version, default_biome);
  w.spawn_x = 0;
  w.spawn_y = 64;
  w.spawn_z = 0;
  w.flat = 0;
  return true;
}

}  // namespace sv_save
