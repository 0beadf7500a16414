// sv_save: the saved-world source, a world folder's level.dat and region
// files served as columns.
//
// Opening needs a level.dat that reads and parses (gzip or plain NBT); the
// spawn comes from its "Data" compound. Columns are filled from the stored
// chunk NBT of either layout: block states through the registry's state
// texts, biomes by name, stored light with its masks, block entities.
// Anything that cannot be read becomes air (unknown blocks air, unknown
// biomes plains); a fill never fails and logs nothing.
//
// Up to four region files are held whole in memory, replaced round-robin on
// a miss (a failed load costs a slot too). The cache never writes: the
// write-back saves region files through its own copies, and streaming lays
// the edit record over every column, so an older cached image is harmless.
// Stored sections Y -4..19 give blocks and biomes; light layers Y + 5 for
// Y -5..20; of several sections with one Y only the first counts. Work per
// fill is bounded by the stored chunk's size and 26 sections.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "protocol/mc_registry.h"
#include "protocol/mc_version.h"
#include "world/mc_anvil.h"
#include "world/save_chunk.h"
#include "world/sv_world.h"

namespace sv_save {

constexpr int32_t kSlots = 4;
constexpr int32_t kFirstSection = -4;  // stored section Y of column section 0
constexpr int32_t kLayers = 26;

struct RegionSlot {
  int32_t rx = 0, rz = 0;
  uint8_t loaded = 0;
  mc_anvil::Region image;
};

struct SaveSource {
  textbuf::Buf region_dir;  // world folder + "/region" (no NUL)
  mc_registry::Registry registry{};
  RegionSlot slots[kSlots];
  uint64_t next_victim = 0;
  textbuf::Buf chunk_bytes;
  textbuf::Buf text;
  save_chunk::ChunkDoc chunk;  // parsed anew for every fill, allocations reused
  uint16_t block_indices[4096];
  uint16_t block_map[4096];
  uint16_t biome_indices[64];
  uint16_t biome_map[64];
  SaveSource() = default;
  SaveSource(const SaveSource&) = delete;
  SaveSource& operator=(const SaveSource&) = delete;
};

// What start-up takes from level.dat. Spawn defaults (0, 64, 0); time and
// day time are set only when "Data" holds them as integers.
struct LevelInfo {
  int32_t spawn_x = 0, spawn_y = 64, spawn_z = 0;
  uint8_t has_time = 0, has_day_time = 0;
  int64_t time = 0, day_time = 0;
};

// Reads the folder's level.dat. False when it cannot be read, decompressed
// or parsed (info then holds the defaults).
bool read_level(std::string_view folder, LevelInfo& info);
// The spawn of read_level into the world record; false as read_level.
bool read_spawn(std::string_view folder, sv_world::World& w);

// Opens the world folder into `w` (spawn from level.dat, flat 0, min_y -64,
// height 384). False when level.dat cannot be read or parsed; `w` is then
// not touched.
bool save_source_open(const mc_version::Version& version, std::string_view folder, int32_t default_biome,
                      sv_world::World& w);
// The source's fill: always true.
bool save_fill(void* ctx, int32_t cx, int32_t cz, sv_world::Column& column);
void save_release(void* ctx);

// The cached image of region (rx, rz), loading it into the next victim
// slot on a miss; null when the file is missing, unreadable or refused.
RegionSlot* load_region(SaveSource& src, int32_t rx, int32_t rz);
// Copies the stored chunk held in chunk_bytes into the column.
void fill_chunk(SaveSource& src, sv_world::Column& column);
// Protocol id of a biome name ("minecraft:" optional); plains, else 0, when
// the registry does not know it.
uint16_t biome_id_of(const SaveSource& src, std::string_view name);
// Index of the highest set bit; -1 for 0.
int32_t light_top_layer(uint64_t mask);

}  // namespace sv_save
