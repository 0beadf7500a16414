// A saved world shaped like generated terrain, for the benchmarks: chunks of
// the 1.18+ layout (8 sections of stone with ores and gravel, a surface
// section, 15 air sections; sky light on every section, block light on the
// lowest, two biomes, heightmaps, one chest), zlib-compressed into region
// files, with a level.dat that holds the world's time (and a spawn when
// asked).
//
// Header-only, for benchmark programs (it uses the tests' chunk builder).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "server/file_io.h"
#include "tests/world/stored_chunk.h"
#include "world/mc_anvil.h"

namespace terrain_world {

// Block y of the terrain's top: the surface section ends below it.
inline constexpr int32_t kTopY = 96;

inline std::vector<uint32_t> noise(uint32_t n, uint32_t seed, uint32_t common_share) {
  std::vector<uint32_t> v(4096);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& e : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    e = x % 100 < common_share ? 0 : 1 + x % (n - 1);
  }
  return v;
}

// The stored NBT of the chunk at (cx, cz).
inline std::string terrain_chunk(int32_t cx, int32_t cz) {
  const std::vector<std::string> deep = {"minecraft:stone", "minecraft:deepslate", "minecraft:coal_ore",
                                         "minecraft:iron_ore", "minecraft:gravel", "minecraft:dirt",
                                         "minecraft:andesite", "minecraft:granite", "minecraft:diorite",
                                         "minecraft:copper_ore", "minecraft:water[level=0]", "minecraft:cave_air"};
  const std::vector<std::string> surface = {"minecraft:air", "minecraft:dirt", "minecraft:grass_block[snowy=false]",
                                            "minecraft:short_grass", "minecraft:oak_log[axis=y]",
                                            "minecraft:oak_leaves[distance=1,persistent=false,waterlogged=false]"};
  std::string lit(2048, '\0'), sky(2048, '\xff');
  for (size_t i = 0; i < lit.size(); i += 7) lit[i] = '\x31';
  stored_chunk::Chunk c;
  c.light_on = 1;
  c.heightmaps = true;
  for (int32_t y = -4; y <= 19; ++y) {
    stored_chunk::Section s;
    s.y = y;
    s.biomes = {"minecraft:plains", "minecraft:forest"};
    s.biome_data = stored_chunk::pack(std::vector<uint32_t>(64, 1), 1, false);
    if (y < 4) {
      s.palette = deep;
      s.data = stored_chunk::pack(noise(12, static_cast<uint32_t>(cx * 977 + cz * 131 + y), 70), 4, false);
      s.sky = std::string(2048, '\0');
      if (y == -4) s.block = lit;
    } else if (y == 4) {
      s.palette = surface;
      std::vector<uint32_t> v(4096);
      for (uint32_t k = 0; k < 4096; ++k) v[k] = (k >> 8) < 4 ? 1 : (k >> 8) == 4 ? 2 : (k >> 8) == 5 ? k % 6 : 0;
      s.data = stored_chunk::pack(v, 4, false);
      s.sky = lit;
    } else {
      s.palette = {"minecraft:air"};
      s.sky = sky;
    }
    c.sections.push_back(s);
  }
  c.block_entities = {{cx * 16 + 3, 20, cz * 16 + 4}};
  return stored_chunk::build(c);
}

// A spawn block for level.dat's SpawnX, SpawnY and SpawnZ.
struct Spawn {
  int32_t x = 0, y = 64, z = 0;
};

// The uncompressed level.dat: the world's time, and the spawn when given.
inline std::string level_dat(const Spawn* spawn) {
  std::string level("\x0a\x00\x00\x0a\x00\x04" "Data\x04\x00\x04Time" "\0\0\0\0\0\0\0\x05", 25);
  auto put_int = [&level](const char* name, int32_t v) {
    level += '\x03';
    level += '\x00';
    level += static_cast<char>(std::char_traits<char>::length(name));
    level += name;
    for (int shift = 24; shift >= 0; shift -= 8) level += static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xff);
  };
  if (spawn != nullptr) {
    put_int("SpawnX", spawn->x);
    put_int("SpawnY", spawn->y);
    put_int("SpawnZ", spawn->z);
  }
  level.append("\x00\x00\x00", 3);
  return level;
}

// Writes level.dat (with the spawn when given) and the region files r.0.0 ..
// r.(regions-1).(regions-1), each filled with chunks_per_side x
// chunks_per_side chunks from its corner (at most 32). With `kinds` > 0
// only that many distinct chunks are made, repeated along the diagonals,
// and stored uncompressed: a world written quickly, say by a test built
// without optimisation. False when a file could not be written.
inline bool write_world(const std::string& dir, int32_t regions, int32_t chunks_per_side,
                        const Spawn* spawn = nullptr, int32_t kinds = 0) {
  if (!file_io::make_dirs(dir + "/region")) return false;
  if (!file_io::write_atomic(dir + "/level.dat", level_dat(spawn))) return false;
  std::vector<std::string> made;
  for (int32_t k = 0; k < kinds; ++k) made.push_back(terrain_chunk(k, 0));
  bool ok = true;
  for (int32_t rx = 0; rx < regions; ++rx)
    for (int32_t rz = 0; rz < regions; ++rz) {
      mc_anvil::Region r = mc_anvil::region_new();
      for (int32_t x = 0; x < chunks_per_side; ++x)
        for (int32_t z = 0; z < chunks_per_side; ++z) {
          const std::string nbt_bytes =
              kinds > 0 ? made[static_cast<size_t>((x + z) % kinds)] : terrain_chunk(rx * 32 + x, rz * 32 + z);
          mc_anvil::region_write(r, x, z, reinterpret_cast<const uint8_t*>(nbt_bytes.data()), nbt_bytes.size(),
                                 kinds > 0 ? mc_anvil::kNone : mc_anvil::kZlib, 1);
        }
      const std::string path = dir + "/region/r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca";
      ok = mc_anvil::region_save(r, path.c_str()) && ok;
      mc_anvil::region_free(r);
    }
  return ok;
}

// One region file of side x side chunks in a fresh temporary folder,
// removed again with the record.
struct TempWorld {
  std::string dir;
  explicit TempWorld(int32_t side) {
    char tmpl[] = "/tmp/rozede-terrain-XXXXXX";
    dir = ::mkdtemp(tmpl) ? tmpl : "/tmp/rozede-terrain";
    write_world(dir, 1, side);
  }
  ~TempWorld() { std::filesystem::remove_all(dir); }
  TempWorld(const TempWorld&) = delete;
  TempWorld& operator=(const TempWorld&) = delete;
};

}  // namespace terrain_world
