// save_world: paths and files inside a saved world folder.
//
// Layout: level.dat (gzip NBT), region/r.RX.RZ.mca (region files),
// region/c.X.Z.mcc (a chunk too large for its region, stored alone),
// playerdata/UUID.dat. Paths are built in a caller's reused buffer and end
// with a NUL byte that the buffer's length includes. Reading a chunk falls
// back to its external file when the region holds only the stub. Decoding of
// files is always limited (256 MiB for NBT files, 64 MiB for chunks).
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"
#include "world/mc_anvil.h"

namespace save_world {

constexpr uint64_t kNbtFileLimit = 268435456;
constexpr uint32_t kMaxWalkDepth = 12;

enum Status : uint32_t { kOk = 0, kUnreadable = 1, kNoRegionChunk = 2, kExternalMissing = 4, kDecodeFailed = 6 };

struct Result {
  uint32_t status;
  uint64_t value;
};

// File kinds of classify.
enum Kind : int { kOther = 0, kRegion = 1, kExternalChunk = 2, kData = 3 };

struct List {
  textbuf::Buf names;  // each entry: a relative path and a NUL
  uint64_t count = 0;
};

void path_c(textbuf::Buf& buf, const char* dir, uint64_t dir_len, const char* name, uint64_t name_len);
void mcc_name(const char* dir, uint64_t dir_len, int32_t x, int32_t z, textbuf::Buf& buf);
// Appends the file's bytes to out, gunzipped when it starts with 1F 8B.
// kUnreadable with the cause (an errno, or file_io::kNotRegular for
// anything but a regular file) when it cannot be read; kDecodeFailed.
Result read_nbt_file(const char* path, textbuf::Buf& out);
// Appends chunk (lx, lz) of the region image, decoded, to out: {kOk, bytes}.
// A failure's value names its cause: kNoRegionChunk with the region's
// mc_anvil status (no chunk, a record longer than its sectors, an unknown
// compression, data that does not decode); kExternalMissing with the errno
// of reading c.X.Z.mcc; kDecodeFailed with the mc_anvil status of decoding
// that file.
Result world_read_chunk(const char* region_dir, uint64_t region_dir_len, int32_t rx, int32_t rz,
                        const mc_anvil::Region& region, int32_t lx, int32_t lz, textbuf::Buf& out);

// world_read_chunk over an open region file (mc_anvil::region_file_read):
// the same bytes and statuses, reading only the chunk's own sectors (and its
// external file) through `scratch`, which the caller keeps for reuse. A
// record that cannot be read from the file is kNoRegionChunk with
// mc_anvil::kUnreadable.
Result world_read_file_chunk(const char* region_dir, uint64_t region_dir_len, int32_t rx, int32_t rz,
                             const mc_anvil::RegionFile& file, int32_t lx, int32_t lz, textbuf::Buf& scratch,
                             textbuf::Buf& out);

void world_list(const char* dir, uint64_t dir_len, List& out);
void walk(textbuf::Buf& path, uint64_t base_len, List& list, uint32_t depth);
uint64_t list_count(const List& list);
const char* list_get(const List& list, uint64_t i);
void list_free(List& list);
bool ends_with(const char* text, const char* suffix);
int classify(const char* name);
int32_t parse_int(const char* text, uint64_t& pos);
bool region_coords(const char* path, int32_t& rx, int32_t& rz);
// The folder name before the last "/" (for a/b/c.mca: b); empty without "/".
void parent_dir_name(const char* path, textbuf::Buf& out);
bool mkdir_parents(const char* path);

}  // namespace save_world
