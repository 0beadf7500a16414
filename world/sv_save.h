// sv_save: the saved-world source, a world folder's level.dat and region
// files served as columns.
//
// Opening needs a level.dat that reads and parses (gzip or plain NBT); the
// spawn comes from its "Data" compound. Columns are filled from the stored
// chunk NBT of either layout: block states through the registry's state
// texts, biomes by name, stored light with its masks, block entities.
// Anything that cannot be read becomes air (unknown blocks air, unknown
// biomes plains); a fill never fails. A fill writes every state of the
// sections it copies and clears only the others to air, so a column costs
// no clearing of what the stored chunk provides.
//
// Up to four region files are kept open, keyed by both region coordinates,
// replaced round-robin when another file opens. Each is held as its
// descriptor, its 8 KiB header and its stamp (mc_anvil::RegionFile), never
// its records: a chunk is read with one positioned read of its own sectors
// (into a scratch buffer kept between fills), so a fill reads tens of KiB
// and the cache holds 4 descriptors and 32 KiB of headers however big the
// files. Every fill compares the file's stamp (one stat) with the open
// one's: a file that changed (a save's rename gives it a new inode, a copy
// or repair new times) is opened again in its own slot, so header and
// records always come from one version of the file. A region file that is
// missing or refused is remembered as such (up to 64 of them, the oldest
// forgotten first) with its file stamp (file_io::Stamp: inode, size,
// times), and is not opened again until the stamp changes; it never takes
// a good file's slot, and one that turns bad in its slot frees the slot.
// So each file is opened at most once per change, and a damaged or missing
// file in view costs one stat per column. Failures that may pass (out of
// memory, too many open files) are not remembered. The cache never writes:
// the write-back saves region files through its own copies, and streaming
// lays the edit record over every column.
//
// Damage is logged as one WARN per file and change: a refused file (what is
// wrong; all its chunks are air), a loaded file whose header survey finds
// records longer than their sectors (those chunks are air) or shared
// sectors, and the first chunk of a loaded file that cannot be read or
// parsed (the cause; later ones of that file are not logged). A missing
// file is not damage and logs nothing.
// Stored sections Y -4..19 give blocks and biomes; light layers Y + 5 for
// Y -5..20; of several sections with one Y only the first counts. Work per
// fill is bounded by the stored chunk's size and 26 sections.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "protocol/mc_registry.h"
#include "protocol/mc_version.h"
#include "server/file_io.h"
#include "world/mc_anvil.h"
#include "world/save_chunk.h"
#include "world/sv_world.h"

namespace sv_save {

constexpr int32_t kSlots = 4;
constexpr int32_t kRefusedSlots = 64;
constexpr int32_t kFirstSection = -4;  // stored section Y of column section 0
constexpr int32_t kLayers = 26;

struct RegionSlot {
  int32_t rx = 0, rz = 0;
  uint8_t loaded = 0;
  uint8_t read_failure_logged = 0;  // a chunk of this file could not be read
  mc_anvil::RegionFile file;
};

// A region file that was missing or refused when last looked at.
struct RefusedRegion {
  int32_t rx = 0, rz = 0;
  uint8_t used = 0;
  file_io::Stamp stamp;  // exists 0: the file was missing
};

struct SaveSource {
  textbuf::Buf region_dir;  // world folder + "/region" (no NUL)
  mc_registry::Registry registry{};
  RegionSlot slots[kSlots];
  uint64_t next_victim = 0;
  RefusedRegion refused[kRefusedSlots];
  uint64_t next_refused = 0;
  uint64_t region_loads = 0;  // region files opened (attempts, missing ones included)
  textbuf::Buf record;        // the raw record being read
  textbuf::Buf chunk_bytes;
  textbuf::Buf text;
  save_chunk::ChunkDoc chunk;  // parsed anew for every fill, allocations reused
  // The registry's biome names without "minecraft:", in registry order, with
  // their ids and the plains id: made when the source opens, read by
  // biome_id_of instead of the registry's pool.
  static constexpr int32_t kBiomeNames = 256;  // above every version's count
  std::string_view biome_names[kBiomeNames];
  uint16_t biome_ids[kBiomeNames] = {};
  int32_t biome_count = 0;
  uint16_t plains_id = 0;
  uint32_t written = 0;  // bit s: column section s got its states from the stored chunk (fill_chunk sets it)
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

// The open file of region (rx, rz); on a miss, or when the file's stamp
// changed, the file is opened and, when it is good, takes its old slot or
// else the next victim. Null when the file is missing, unreadable or
// refused (remembered until its stamp changes; a refusal is logged once).
RegionSlot* load_region(SaveSource& src, int32_t rx, int32_t rz);
// Copies the stored chunk held in chunk_bytes into the column, setting the
// bit in `written` of every column section whose states it wrote (sections
// without readable stored blocks are not touched). False when the bytes are
// not a chunk document (the column is then untouched); a chunk that is not
// fully generated is true and left as it was.
bool fill_chunk(SaveSource& src, sv_world::Column& column);
// Protocol id of a biome name ("minecraft:" optional); plains, else 0, when
// the registry does not know it.
uint16_t biome_id_of(const SaveSource& src, std::string_view name);
// Index of the highest set bit; -1 for 0.
int32_t light_top_layer(uint64_t mask);

}  // namespace sv_save
