// mc_anvil: region files (r.X.Z.mca) held whole in memory.
//
// A region image is the complete file: 1024 big-endian location entries
// (sector offset << 8 | sector count), 1024 timestamps, then 4096-byte
// sectors. A chunk record is a 4-byte length, a compression byte (1 gzip,
// 2 zlib, 3 none, 4 LZ4Block; bit 7: the data lives in c.X.Z.mcc) and the
// compressed chunk NBT. Images are loaded and saved whole; saving goes
// through the crash-safe file writer, so a failed save leaves the old file.
// Chunks are stored first-fit; a chunk that shrinks keeps its sectors, one
// that moves leaves its old sectors free for later stores. Every decode of
// stored data is limited to 64 MiB, whatever its compression.
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"

namespace mc_anvil {

using Region = textbuf::Buf;

constexpr uint64_t kSector = 4096;
constexpr uint64_t kHeaderBytes = 8192;
constexpr uint32_t kMaxSectors = 255;
constexpr uint64_t kChunkLimit = 67108864;
constexpr uint8_t kExternal = 0x80;

enum Compression : uint8_t { kGzip = 1, kZlib = 2, kNone = 3, kLz4Block = 4 };

enum Status : uint32_t {
  kOk = 0,
  kUnreadable = 1,
  kCorrupt = 2,
  kOverlap = 3,
  kNoChunk = 4,
  kBadCompression = 5,
  kDecodeFailed = 6,
  kTooLarge = 7,
  kNoMemory = 8,
  kIsExternal = 9,
};

struct Result {
  uint32_t status;
  uint64_t value;  // bytes appended, or chunks counted
};

// ---- lifetime and whole files ----
Region region_new();  // 8192 zero bytes (an empty region; may be empty on OOM)
uint32_t region_from_bytes(const uint8_t* data, uint64_t n, Region& out);
// An empty file is an empty region; anything unreadable or invalid is 1.
uint32_t region_load(const char* path, Region& out);
bool region_save(const Region& region, const char* path);
void region_free(Region& region);

// ---- reading ----
Result region_read_raw(const Region& region, int32_t cx, int32_t cz, uint8_t& type, textbuf::Buf& out);
// Decodes one stored chunk body; on failure out keeps its old length.
Result anvil_inflate(uint8_t type, const uint8_t* data, uint64_t n, textbuf::Buf& out);
Result region_read(const Region& region, int32_t cx, int32_t cz, textbuf::Buf& out);

// ---- storing ----
Result anvil_pack(uint8_t type, const uint8_t* data, uint64_t n, textbuf::Buf& out);
uint32_t find_free(const Region& region, uint32_t need, uint32_t skip_entry);
bool grow_to(Region& region, uint64_t sectors);
uint32_t region_write(Region& region, int32_t cx, int32_t cz, const uint8_t* data, uint64_t n, uint8_t type,
                      uint32_t timestamp);
uint32_t region_mark_external(Region& region, int32_t cx, int32_t cz, uint8_t type, uint32_t timestamp);

// ---- header access ----
uint32_t ld32be(const uint8_t* p, uint64_t index);
void st32be(uint8_t* p, uint64_t index, uint32_t v);
bool entry_ok(const Region& region, uint32_t entry);
Result region_check(const Region& region);
bool region_has(const Region& region, int32_t cx, int32_t cz);
uint32_t region_count(const Region& region);
uint64_t region_sector_count(const Region& region);
uint64_t nsectors(const Region& region);
uint32_t region_timestamp(const Region& region, int32_t cx, int32_t cz);
bool region_remove(Region& region, int32_t cx, int32_t cz);
uint32_t slot(int32_t x, int32_t z);
uint8_t* base(const Region& region);
uint64_t flen(const Region& region);
uint32_t loc_off(const Region& region, uint32_t entry);
uint32_t loc_cnt(const Region& region, uint32_t entry);
void set_loc(Region& region, uint32_t entry, uint32_t offset, uint32_t count);

}  // namespace mc_anvil
