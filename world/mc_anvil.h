// mc_anvil: region files (r.X.Z.mca), held whole in memory or read by
// sectors from an open file.
//
// A region image is the complete file: 1024 big-endian location entries
// (sector offset << 8 | sector count), 1024 timestamps, then 4096-byte
// sectors. A chunk record is a 4-byte length, a compression byte (1 gzip,
// 2 zlib, 3 none, 4 LZ4Block; bit 7: the data lives in c.X.Z.mcc) and the
// compressed chunk NBT. Images are loaded and saved whole; saving goes
// through the crash-safe file writer, so a failed save leaves the old file
// (and says why: the errno of the failed step).
// Chunks are stored first-fit; a chunk that shrinks keeps its sectors, one
// that moves leaves its old sectors free for later stores. A store never
// writes over sectors that another entry claims: a chunk whose own entry
// shares sectors with another (a damaged header) is moved to new sectors at
// the end of the file, so the other chunk reads back byte for byte.
// region_survey names every damaged entry of an image (invalid location,
// record longer than its sectors, sectors shared) for the callers' log
// lines; region_load_why says why a file was refused. Every decode of
// stored data is limited to 64 MiB, whatever its compression.
// A reader that serves chunks need not hold the file: a RegionFile keeps the
// open descriptor and the 8 KiB header, passes the same checks as a load
// (region_open refuses what region_load_why refuses, with the same fault),
// and reads each chunk with one positioned read of its own sectors, giving
// the bytes and statuses region_read gives for the whole image. Its survey
// reads the first 4 bytes of each present record (one small read each, in
// file order: about 1,024 reads for a full region). Opening costs one
// descriptor and 8 KiB until region_close; a chunk read costs one read of
// at most 255 sectors into the caller's scratch buffer. Records are owned
// by one caller at a time on the server thread; a save that renames a new
// file over an open one leaves the open one reading its own version.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codecs/textbuf.h"
#include "server/file_io.h"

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
  kWriteFailed = 10,  // a file could not be written; the result's value is the errno
};

struct Result {
  uint32_t status;
  uint64_t value;  // bytes appended, or chunks counted; errno for kWriteFailed
};

// A few words naming a status for log lines ("record longer than its
// sectors", "data does not decode", ...); "unknown status" past the table.
const char* status_text(uint32_t status);

// Why region_load_why refused a file.
struct LoadFault {
  int err = 0;               // errno when the file could not be read (ENOENT: missing)
  uint64_t size = 0;         // the file's length
  uint32_t bad_entries = 0;  // invalid location entries (0 when the size is wrong)
  uint32_t first_bad = 0;    // entry index of the first of them
};

// What region_survey found at one entry (worst first: a bad record that
// also shares sectors is kBadRecord).
enum Damage : uint8_t { kSound = 0, kBadEntry = 1, kBadRecord = 2, kShared = 3 };

struct Survey {
  uint32_t chunks = 0;  // present entries
  uint32_t bad_entries = 0, bad_records = 0, shared = 0;
  uint8_t damage[1024] = {};  // per entry index
};

// An open region file read by sectors: its descriptor, its length and stamp
// when opened, and its header (location and timestamp tables; zeros for an
// empty file). The descriptor keeps the file it opened, so a file replaced
// by a rename (a save) goes on reading as it was, header and records alike;
// a holder that wants the new content compares file_io::file_stamp of the
// path with `stamp` and opens again. Not copyable; a move hands the
// descriptor over. Holds one descriptor until region_close.
struct RegionFile {
  int fd = -1;
  uint64_t size = 0;
  file_io::Stamp stamp;
  uint8_t header[kHeaderBytes] = {};

  RegionFile() = default;
  RegionFile(const RegionFile&) = delete;
  RegionFile& operator=(const RegionFile&) = delete;
  RegionFile(RegionFile&& o) noexcept { *this = std::move(o); }
  // Closes this record's own descriptor first.
  RegionFile& operator=(RegionFile&& o) noexcept;
  ~RegionFile();
};

// ---- lifetime and whole files ----
Region region_new();  // 8192 zero bytes (an empty region; may be empty on OOM)
uint32_t region_from_bytes(const uint8_t* data, uint64_t n, Region& out);
// An empty file is an empty region; anything unreadable or invalid is 1.
uint32_t region_load(const char* path, Region& out);
// region_load saying why: kOk; kUnreadable when the file cannot be read
// (fault.err; ENOENT when it is missing); kCorrupt when its length is not
// whole sectors of at least the header (such a file is not even read), or
// fault.bad_entries location entries are invalid; kNoMemory. fault.size is
// the file's length.
uint32_t region_load_why(const char* path, Region& out, LoadFault& fault);
// Opens a region file for reading by sectors: the statuses and faults of
// region_load_why (a length no region can have refused without reading;
// invalid location entries refused), reading only the header. An empty file
// is an empty region. On failure `out` holds no descriptor.
uint32_t region_open(const char* path, RegionFile& out, LoadFault& fault);
void region_close(RegionFile& file);
bool region_save(const Region& region, const char* path);
// region_save saying why: {kOk, bytes written} or {kWriteFailed, errno}.
// The WARN lines of the file's extended attributes the write could not
// keep (file_io::write_atomic) are appended to *warnings when given.
Result region_save_result(const Region& region, const char* path, std::vector<std::string>* warnings = nullptr);
void region_free(Region& region);

// ---- reading ----
Result region_read_raw(const Region& region, int32_t cx, int32_t cz, uint8_t& type, textbuf::Buf& out);
// Decodes one stored chunk body; on failure out keeps its old length.
Result anvil_inflate(uint8_t type, const uint8_t* data, uint64_t n, textbuf::Buf& out);
Result region_read(const Region& region, int32_t cx, int32_t cz, textbuf::Buf& out);
// region_read_raw's outcome of one record: a raw failure as region_read
// reports it (kNoChunk, kUnreadable for a failed file read, else kCorrupt),
// kIsExternal for a stub, else the body decoded onto out.
Result anvil_decode(Result raw, uint8_t type, const uint8_t* body, textbuf::Buf& out);

// ---- reading an open file by sectors ----
// The record of chunk (cx, cz) read with one positioned read of its sectors
// into `scratch` (replacing its content; kept by the caller for reuse):
// region_read_raw's statuses, plus kUnreadable when the read fails or the
// file ends early. `body` points into scratch.
Result region_file_read_raw(const RegionFile& file, int32_t cx, int32_t cz, uint8_t& type, const uint8_t*& body,
                            textbuf::Buf& scratch);
// region_read over an open file; `type` receives the record's compression
// byte when the record reads (the external file's compression for a stub).
Result region_file_read(const RegionFile& file, int32_t cx, int32_t cz, uint8_t& type, textbuf::Buf& scratch,
                        textbuf::Buf& out);
// region_survey of an open file. kUnreadable when a record's length cannot
// be read.
uint32_t region_file_survey(const RegionFile& file, Survey& out);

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
// Every entry's damage (Survey above): invalid locations, records of length
// 0 or longer than their sectors (they read as corrupt), and sectors that
// two or more entries claim (marked on each of them). kOk, or kNoMemory when
// the sector map (2 bytes a sector) cannot be allocated. One pass over the
// entries and the sectors they claim.
uint32_t region_survey(const Region& region, Survey& out);
// {kOk, present chunks}; kCorrupt for a bad entry or record, else kOverlap
// for shared sectors (region_survey's findings as one status).
Result region_check(const Region& region);
// True when another entry claims one of the entry's sectors.
bool entry_shared(const Region& region, uint32_t entry);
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
