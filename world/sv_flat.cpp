// Interim minimal version: every column is air.
#include "world/sv_flat.h"

#include <cstring>

namespace sv_flat {

namespace {
struct Flat {
  int32_t unused = 0;
};

bool fill_air(void*, int32_t, int32_t, sv_world::Column& c) {
  std::memset(c.states, 0, c.sections * 4096 * sizeof(uint16_t));
  return true;
}

void release(void* ctx) { delete static_cast<Flat*>(ctx); }
}  // namespace

void flat_source_new(sv_world::World& w, const mc_version::Version&, int32_t default_biome) {
  w = sv_world::World{};
  w.source = new Flat;
  w.fill = fill_air;
  w.release = release;
  w.min_y = -64;
  w.height = 384;
  w.spawn_x = 8;
  w.spawn_y = -60;
  w.spawn_z = 8;
  w.default_biome = default_biome;
  w.flat = 1;
}

}  // namespace sv_flat
