// Region images: whole-file load and save, chunk records read and stored
// by sector, and the header checks that keep a store off other chunks' bytes.
// An open file is read through the same checks with positioned reads: one of
// the header, one of a record's sectors per chunk, so serving a chunk costs
// its own bytes, not the file's.
#include "world/mc_anvil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "codecs/deflate.h"
#include "server/file_io.h"
#include "world/save_lz4.h"

namespace mc_anvil {

namespace {

// One location entry and one timestamp per chunk of a 32 x 32 region; Survey::damage and the local
// tables below are sized or indexed by the same number.
constexpr uint32_t kEntries = 1024;
constexpr uint32_t kLevel = 6;

// Indexed directly by Status value, so the order here must follow that enum: 3 (kOverlap) gives
// "sectors shared with another chunk". A new status needs its text at the same position.
constexpr const char* kStatusText[] = {
    "ok",
    "file cannot be read or is not a region file",
    "record longer than its sectors",
    "sectors shared with another chunk",
    "no chunk",
    "unknown compression",
    "data does not decode",
    "chunk needs more than 255 sectors",
    "out of memory",
    "stored in an external file",
    "file cannot be written",
};

// The validity rule of a location entry, for an image of `sectors` sectors.
bool location_ok(uint32_t word, uint64_t sectors) {
  uint32_t off = word >> 8, cnt = word & 0xFF;
  if (off == 0 && cnt == 0) return true;
  // Sectors 0 and 1 hold the header, so a record starts at 2 or later. The sum is taken in 64
  // bits. In a 10-sector image, offset 8 with count 2 passes (8 + 2 = 10) and offset 9 with count
  // 2 does not. An offset with count 0 is invalid too: only the all-zero word means an absent
  // chunk.
  return off >= 2 && cnt >= 1 && uint64_t(off) + cnt <= sectors;
}

// Reads at the entry's offset without checking it, so callers test entry_ok and a nonzero count
// first. The 64-bit result lets record_status add 4 without wrapping.
uint64_t record_len(const Region& r, uint32_t entry) { return ld32be(r.data, uint64_t(loc_off(r, entry)) * kSector); }

// A present record is readable when its entry is valid and its stored
// length (`len`, the record's first 4 bytes) is at least 1 and fits its
// sectors.
uint32_t record_status(uint32_t word, uint64_t len, uint64_t sectors) {
  // Tested before the location rule, so a word with an offset but a zero count reads as "no chunk"
  // here, although survey_of reports it as a bad entry.
  if ((word & 0xFF) == 0) return kNoChunk;
  if (!location_ok(word, sectors)) return kCorrupt;
  // The stored length counts the compression byte but not its own 4 bytes. With one sector the
  // largest good length is 4092 (4092 + 4 = 4096), and 4093 is corrupt. Length 1 is a record with
  // an empty body.
  if (len == 0 || len + 4 > uint64_t(word & 0xFF) * kSector) return kCorrupt;
  return kOk;
}

uint32_t check_record(const Region& r, uint32_t entry) {
  if (loc_cnt(r, entry) == 0) return kNoChunk;
  // Must come before record_len, which would otherwise read at an offset outside the image.
  if (!entry_ok(r, entry)) return kCorrupt;
  return record_status(ld32be(r.data, 4ull * entry), record_len(r, entry), nsectors(r));
}

// The survey of a header over `sectors` sectors, given each present valid
// entry's record length.
uint32_t survey_of(const uint8_t* header, uint64_t sectors, const uint32_t* lens, Survey& out) {
  out = Survey{};
  // owner[s]: 1 + the first entry claiming sector s, 0 for none.
  uint16_t* owner = static_cast<uint16_t*>(std::calloc(sectors + 1, sizeof(uint16_t)));
  // The map has one element more than the sectors, so even an image of 0 sectors asks for a
  // nonzero size and a null result means out of memory.
  if (!owner) return kNoMemory;
  for (uint32_t e = 0; e < kEntries; ++e) {
    const uint32_t word = ld32be(header, 4ull * e);
    if (word == 0) continue;
    if (!location_ok(word, sectors)) {
      out.damage[e] = kBadEntry;
      // Skipping here keeps the claim loop inside owner: an entry that gets past this point ends
      // at or before `sectors`.
      continue;
    }
    out.chunks++;
    // A bad record still goes on to claim its sectors, so a chunk that overlaps it is reported as
    // shared.
    if (record_status(word, lens[e], sectors) != kOk) out.damage[e] = kBadRecord;
    for (uint64_t s = word >> 8; s < uint64_t(word >> 8) + (word & 0xFF); ++s) {
      if (owner[s] == 0) {
        // Stored plus one because calloc's 0 means unclaimed; the highest value, 1024, fits 16
        // bits.
        owner[s] = static_cast<uint16_t>(e + 1);
        continue;
      }
      // Marks both the first claimant and this entry. If entries 4 and 7 claim sector 9, owner[9]
      // stays 5 and both are marked; a later entry 8 on that sector marks itself against 4 as
      // well. Only kSound is overwritten, so kBadRecord survives.
      for (uint32_t k : {uint32_t{owner[s]} - 1, e})
        if (out.damage[k] == kSound) out.damage[k] = kShared;
    }
  }
  std::free(owner);
  // Totals are taken after the loop because an entry's mark can still change when a later entry
  // overlaps it. Each entry counts once, under its final mark.
  for (uint8_t d : out.damage) {
    out.bad_entries += d == kBadEntry;
    out.bad_records += d == kBadRecord;
    out.shared += d == kShared;
  }
  return kOk;
}

// Uses the length recorded by region_open, so the location checks agree with the ones made at
// opening.
uint64_t file_sectors(const RegionFile& f) { return f.size / kSector; }

// The outcome of place_for, passed to set_entry. 0 can serve as the failure value because sector 0
// belongs to the header.
struct Place {
  uint32_t start;  // 0: the image cannot grow
  bool in_place;   // the entry's own sectors, keeping its count
};

// Where a record of `need` sectors goes: its old place when big enough and
// claimed by no other entry; new sectors at the end when another entry
// claims some of them (the header is damaged, so a free-looking run may be
// another chunk's too); else the first free run or new sectors at the end.
Place place_for(Region& r, uint32_t entry, uint32_t need) {
  // entry_shared compares ranges without looking at the count of the entry itself, so the count is
  // tested first: an absent chunk shares nothing.
  const bool shared = loc_cnt(r, entry) > 0 && entry_shared(r, entry);
  if (!shared && entry_ok(r, entry) && loc_cnt(r, entry) >= need) return {loc_off(r, entry), true};
  // 0 from find_free, whether no run fits or its map could not be allocated, leads to growing the
  // image at its end.
  uint32_t start = shared ? 0 : find_free(r, need, entry);
  if (start) return {start, false};
  // Taken before growing, so it is the first new sector: a 10-sector image that needs 3 more gets
  // start 10 and a length of 13 sectors.
  start = static_cast<uint32_t>(nsectors(r));
  return {grow_to(r, uint64_t(start) + need) ? start : 0, false};
}

void write_record(Region& r, uint32_t start, uint32_t sectors, uint8_t type, const uint8_t* data, uint64_t n) {
  uint8_t* rec = r.data + uint64_t(start) * kSector;
  // Clears the sectors first so that the tail after the record is zeros, not bytes of an earlier
  // chunk. Only `sectors` are touched; any extra sectors the entry keeps in place retain their old
  // content, beyond the stored length.
  std::memset(rec, 0, uint64_t(sectors) * kSector);
  // n + 1 because the stored length includes the compression byte.
  st32be(rec, 0, static_cast<uint32_t>(n + 1));
  rec[4] = type;
  if (n) std::memcpy(rec + 5, data, n);
}

void set_entry(Region& r, uint32_t entry, Place at, uint32_t need, uint32_t timestamp) {
  const uint32_t old_cnt = loc_cnt(r, entry);
  // An in-place store keeps the larger old count: a chunk with 3 sectors that now needs 1 still
  // owns 3 and can grow back without moving. A moved chunk gets exactly `need`.
  set_loc(r, entry, at.start, at.in_place && old_cnt > need ? old_cnt : need);
  st32be(r.data, kSector + 4ull * entry, timestamp);
}

// Counts the invalid location entries of a file's bytes (n >= the header).
uint32_t count_bad_entries(const uint8_t* data, uint64_t n, uint32_t& first) {
  uint32_t bad = 0;
  for (uint32_t e = 0; e < kEntries; ++e) {
    if (location_ok(ld32be(data, 4ull * e), n / kSector)) continue;
    // `first` is written only at the first invalid entry and left alone when there is none.
    if (bad++ == 0) first = e;
  }
  return bad;
}

}  // namespace

uint32_t ld32be(const uint8_t* p, uint64_t i) {
  // Each byte is widened before the shift: a plain uint8_t would become a signed int, and a top
  // byte of 0x80 or more would shift into its sign bit.
  return static_cast<uint32_t>(p[i]) << 24 | static_cast<uint32_t>(p[i + 1]) << 16 |
         static_cast<uint32_t>(p[i + 2]) << 8 | p[i + 3];
}

void st32be(uint8_t* p, uint64_t i, uint32_t v) {
  p[i] = static_cast<uint8_t>(v >> 24);
  p[i + 1] = static_cast<uint8_t>(v >> 16);
  p[i + 2] = static_cast<uint8_t>(v >> 8);
  p[i + 3] = static_cast<uint8_t>(v);
}

uint32_t slot(int32_t x, int32_t z) {
  // Masking the unsigned value maps negative coordinates correctly: x = -1 gives 31, and x = 33, z
  // = -1 gives 1 + 31 * 32 = 993. Chunks 32 apart share a slot, so the caller must pick the right
  // region.
  return (static_cast<uint32_t>(x) & 31u) + (static_cast<uint32_t>(z) & 31u) * 32u;
}
uint8_t* base(const Region& r) { return r.data; }
uint64_t flen(const Region& r) { return r.len; }
uint64_t nsectors(const Region& r) { return r.len / kSector; }
uint64_t region_sector_count(const Region& r) { return nsectors(r); }
uint32_t loc_off(const Region& r, uint32_t entry) { return ld32be(r.data, 4ull * entry) >> 8; }
uint32_t loc_cnt(const Region& r, uint32_t entry) { return ld32be(r.data, 4ull * entry) & 0xFF; }
void set_loc(Region& r, uint32_t entry, uint32_t offset, uint32_t count) {
  // Offset 5 with count 2 is stored as 0x502, which loc_off and loc_cnt split again. The offset
  // has 24 bits, and a count above 255 would be cut to its low 8 bits.
  st32be(r.data, 4ull * entry, offset << 8 | (count & 0xFF));
}

bool entry_ok(const Region& r, uint32_t entry) { return location_ok(ld32be(r.data, 4ull * entry), nsectors(r)); }

const char* status_text(uint32_t status) {
  return status < std::size(kStatusText) ? kStatusText[status] : "unknown status";
}

Region region_new() {
  Region r;
  // On failure the region stays at length 0, which region_load_why tests to report kNoMemory.
  if (textbuf::buf_reserve(r, kHeaderBytes)) {
    std::memset(r.data, 0, kHeaderBytes);
    r.len = kHeaderBytes;
  }
  return r;
}

void region_free(Region& r) { textbuf::buf_free(r); }

uint32_t region_from_bytes(const uint8_t* data, uint64_t n, Region& out) {
  out = Region{};
  if (n < kHeaderBytes || n % kSector != 0) return kUnreadable;
  uint32_t first = 0;
  // Images are refused here rather than at each read, so an accepted one starts with location
  // entries that all lie inside it.
  if (count_bad_entries(data, n, first) != 0) return kCorrupt;
  return textbuf::buf_append(out, data, n) ? kOk : kNoMemory;
}

RegionFile& RegionFile::operator=(RegionFile&& o) noexcept {
  if (this == &o) return *this;
  // Also reached with fd == -1, as when the move constructor assigns into a fresh object.
  file_io::close_file(fd);
  fd = o.fd;
  size = o.size;
  stamp = o.stamp;
  std::memcpy(header, o.header, kHeaderBytes);
  // Leaves the source without a descriptor, so its destructor cannot close the one now held here.
  o.fd = -1;
  return *this;
}

RegionFile::~RegionFile() { file_io::close_file(fd); }

void region_close(RegionFile& f) {
  file_io::close_file(f.fd);
  f.fd = -1;
  f.size = 0;
}

uint32_t region_open(const char* path, RegionFile& out, LoadFault& fault) {
  // `out` gives up its old descriptor before anything can fail and receives the new one only at
  // the end, so each early return just closes the local fd.
  region_close(out);
  fault = LoadFault{};
  const int fd = file_io::open_read(path, &fault.err);
  if (fd < 0) return kUnreadable;
  const file_io::Stamp stamp = file_io::fd_stamp(fd);
  // A length no region can have refuses the file without reading it (a
  // region cut short may be many MiB long).
  if (stamp.size != 0 && (stamp.size < kHeaderBytes || stamp.size % kSector != 0)) {
    file_io::close_file(fd);
    fault.size = stamp.size;
    return kCorrupt;
  }
  // An empty file reads no bytes, so these zeros become its header: 1024 absent chunks.
  std::memset(out.header, 0, kHeaderBytes);
  const uint64_t got = file_io::read_at(fd, 0, out.header, kHeaderBytes, &fault.err);
  // A file that changed length since the look above is taken at the length
  // read.
  const uint64_t size = got < kHeaderBytes ? got : stamp.size;
  if (fault.err != 0 || size % kSector != 0 || (size != 0 && size < kHeaderBytes)) {
    file_io::close_file(fd);
    // A read error takes precedence over a wrong length, since a short count is then no evidence
    // about the file's size.
    if (fault.err != 0) return kUnreadable;
    fault.size = size;
    return kCorrupt;
  }
  fault.size = size;
  fault.bad_entries = got == 0 ? 0 : count_bad_entries(out.header, size, fault.first_bad);
  if (fault.bad_entries != 0) {
    file_io::close_file(fd);
    return kCorrupt;
  }
  out.fd = fd;
  out.size = size;
  out.stamp = stamp;
  return kOk;
}

uint32_t region_load_why(const char* path, Region& out, LoadFault& fault) {
  out = Region{};
  // Owns the descriptor for the rest of the function; its destructor closes it on every return.
  RegionFile f;
  const uint32_t st = region_open(path, f, fault);
  if (st != kOk) return st;
  if (f.size == 0) {
    out = region_new();
    return out.len ? kOk : kNoMemory;
  }
  // The whole file, read once straight into the image.
  if (!textbuf::buf_reserve(out, f.size)) return kNoMemory;
  const uint64_t got = file_io::read_at(f.fd, 0, out.data, f.size, &fault.err);
  if (got != f.size) {
    region_free(out);
    // A short read without an error means the file ended before the length seen at opening, which
    // counts as corrupt.
    return fault.err != 0 ? kUnreadable : kCorrupt;
  }
  // The length is set only after the whole read succeeded.
  out.len = f.size;
  return kOk;
}

uint32_t region_load(const char* path, Region& out) {
  LoadFault fault;
  const uint32_t st = region_load_why(path, out, fault);
  // Folds kCorrupt into kUnreadable; callers that need the reason use region_load_why.
  return st == kOk || st == kNoMemory ? st : kUnreadable;
}

Result region_save_result(const Region& r, const char* path, std::vector<std::string>* warnings) {
  const int err = file_io::write_atomic_err(path, textbuf::buf_view(r), warnings);
  return err == 0 ? Result{kOk, r.len} : Result{kWriteFailed, static_cast<uint64_t>(err)};
}

bool region_save(const Region& r, const char* path) { return region_save_result(r, path).status == kOk; }

Result region_read_raw(const Region& r, int32_t cx, int32_t cz, uint8_t& type, textbuf::Buf& out) {
  uint32_t entry = slot(cx, cz);
  uint32_t st = check_record(r, entry);
  if (st != kOk) return {st, 0};
  const uint8_t* rec = r.data + uint64_t(loc_off(r, entry)) * kSector;
  uint64_t len = ld32be(rec, 0);
  type = rec[4];
  // The body starts after the 4 length bytes and the compression byte: a stored length of 100
  // gives 99 bytes. check_record has already shown that they lie within the entry's sectors.
  if (!textbuf::buf_append(out, rec + 5, len - 1)) return {kNoMemory, 0};
  return {kOk, len - 1};
}

Result anvil_inflate(uint8_t type, const uint8_t* data, uint64_t n, textbuf::Buf& out) {
  // Output is appended, so the old length is kept both to drop partial output on failure and to
  // return only the bytes added.
  const size_t start = out.len;
  bool ok;
  switch (type) {
    case kNone:
      return textbuf::buf_append(out, data, n) ? Result{kOk, n} : Result{kDecodeFailed, 0};
    case kZlib:
      ok = deflate::zlib_decompress_limited(data, n, kChunkLimit, out).status == deflate::kOk;
      break;
    case kGzip:
      ok = deflate::gzip_decompress_limited(data, n, kChunkLimit, out).status == deflate::kOk;
      break;
    case kLz4Block:
      ok = save_lz4::lz4s_decompress(data, n, kChunkLimit, out).status == save_lz4::kOk;
      break;
    default:
      return {kBadCompression, 0};
  }
  if (!ok) {
    out.len = start;
    return {kDecodeFailed, 0};
  }
  return {kOk, out.len - start};
}

Result anvil_decode(Result raw, uint8_t type, const uint8_t* body, textbuf::Buf& out) {
  // The status is examined before `type` and `body`, which a failed raw read may have left unset.
  // Failures other than these two, kNoMemory included, are reported as kCorrupt.
  if (raw.status == kNoChunk || raw.status == kUnreadable) return {raw.status, 0};
  if (raw.status != kOk) return {kCorrupt, 0};
  // Has to precede the decode: a stub's type such as 0x82 matches no compression case and would
  // come back as kBadCompression.
  if (type & kExternal) return {kIsExternal, 0};
  return anvil_inflate(type, body, raw.value, out);
}

Result region_read(const Region& r, int32_t cx, int32_t cz, textbuf::Buf& out) {
  textbuf::Buf raw;
  uint8_t type = 0;
  const Result rr = region_read_raw(r, cx, cz, type, raw);
  const Result res = anvil_decode(rr, type, raw.data, out);
  textbuf::buf_free(raw);
  return res;
}

Result region_file_read_raw(const RegionFile& f, int32_t cx, int32_t cz, uint8_t& type, const uint8_t*& body,
                            textbuf::Buf& scratch) {
  const uint32_t word = ld32be(f.header, 4ull * slot(cx, cz));
  scratch.len = 0;
  body = nullptr;
  if ((word & 0xFF) == 0) return {kNoChunk, 0};
  if (!location_ok(word, file_sectors(f))) return {kCorrupt, 0};
  // Reads all the sectors the entry claims, because the record's exact length is only known once
  // its first 4 bytes are in.
  const uint64_t n = uint64_t(word & 0xFF) * kSector;
  if (!textbuf::buf_reserve(scratch, n)) return {kNoMemory, 0};
  int err = 0;
  if (file_io::read_at(f.fd, uint64_t(word >> 8) * kSector, scratch.data, n, &err) != n) return {kUnreadable, 0};
  scratch.len = n;
  const uint64_t len = ld32be(scratch.data, 0);
  const uint32_t st = record_status(word, len, file_sectors(f));
  if (st != kOk) return {st, 0};
  type = scratch.data[4];
  // Valid only until `scratch` is next reused or freed; the caller must finish with the body
  // before reading another chunk.
  body = scratch.data + 5;
  return {kOk, len - 1};
}

Result region_file_read(const RegionFile& f, int32_t cx, int32_t cz, uint8_t& type, textbuf::Buf& scratch,
                        textbuf::Buf& out) {
  const uint8_t* body = nullptr;
  const Result raw = region_file_read_raw(f, cx, cz, type, body, scratch);
  return anvil_decode(raw, type, body, out);
}

uint32_t region_file_survey(const RegionFile& f, Survey& out) {
  // Each present record's length, read in file order (a full region: about
  // 1,024 reads of 4 bytes, mostly from pages the kernel read ahead).
  uint32_t order[kEntries];
  uint32_t n = 0;
  for (uint32_t e = 0; e < kEntries; ++e) {
    const uint32_t word = ld32be(f.header, 4ull * e);
    // Entries left out keep length 0 in `lens`; survey_of skips them or marks them kBadEntry
    // before it would look at that length.
    if ((word & 0xFF) != 0 && location_ok(word, file_sectors(f))) order[n++] = e;
  }
  const auto offset = [&](uint32_t e) { return ld32be(f.header, 4ull * e) >> 8; };
  // Entry order says nothing about where records lie, so sorting by offset makes the reads go
  // forward through the file.
  std::sort(order, order + n, [&](uint32_t a, uint32_t b) { return offset(a) < offset(b); });
  uint32_t lens[kEntries] = {};
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t len[4];
    int err = 0;
    if (file_io::read_at(f.fd, uint64_t(offset(order[i])) * kSector, len, 4, &err) != 4) return kUnreadable;
    lens[order[i]] = ld32be(len, 0);
  }
  return survey_of(f.header, file_sectors(f), lens, out);
}

Result anvil_pack(uint8_t type, const uint8_t* data, uint64_t n, textbuf::Buf& out) {
  // As in anvil_inflate, the starting length lets a failed compression be undone. kNone is not
  // handled here; region_write stores such data without calling this.
  const size_t start = out.len;
  bool ok;
  switch (type) {
    case kZlib: ok = deflate::zlib_compress(data, n, kLevel, out).status == deflate::kOk; break;
    case kGzip: ok = deflate::gzip_compress(data, n, kLevel, out).status == deflate::kOk; break;
    case kLz4Block: ok = save_lz4::lz4s_compress(data, n, out).status == save_lz4::kOk; break;
    default: return {kBadCompression, 0};
  }
  if (!ok) {
    out.len = start;
    return {kNoMemory, 0};
  }
  return {kOk, out.len - start};
}

uint32_t find_free(const Region& r, uint32_t need, uint32_t skip_entry) {
  const uint64_t sectors = nsectors(r);
  uint8_t* used = static_cast<uint8_t*>(std::calloc(sectors + 1, 1));
  // 0 is never a valid start, so it covers both a failed allocation and no run found.
  if (!used) return 0;
  for (uint32_t e = 0; e < kEntries; ++e) {
    // The skipped entry's own sectors count as free, so a growing chunk may be placed over its old
    // position.
    if (e == skip_entry || loc_cnt(r, e) == 0) continue;
    uint64_t off = loc_off(r, e);
    // Bounded by the image as well as the count, so an invalid entry cannot mark past the map.
    for (uint64_t s = off; s < off + loc_cnt(r, e) && s < sectors; ++s) used[s] = 1;
  }
  uint32_t found = 0, run = 0;
  for (uint64_t s = 2; s < sectors; ++s) {
    run = used[s] ? 0 : run + 1;
    if (run >= need) {
      // The loop stops as soon as the run is long enough, so this is where the run began: with
      // sectors 4 and 5 free and need 2, s = 5 and run = 2 give 4.
      found = static_cast<uint32_t>(s + 1 - run);
      break;
    }
  }
  std::free(used);
  return found;
}

bool grow_to(Region& r, uint64_t sectors) {
  uint64_t want = sectors * kSector;
  if (want <= r.len) return true;
  if (!textbuf::buf_reserve(r, want)) return false;
  // New sectors are zeroed before the length covers them, so no uninitialised bytes reach a saved
  // file.
  std::memset(r.data + r.len, 0, want - r.len);
  r.len = want;
  return true;
}

uint32_t region_write(Region& r, int32_t cx, int32_t cz, const uint8_t* data, uint64_t n, uint8_t type,
                      uint32_t timestamp) {
  textbuf::Buf packed;
  // The body is the caller's buffer for kNone and the packed copy otherwise, so `packed` must live
  // until the record is written.
  const uint8_t* body = data;
  if (type != kNone) {
    if (anvil_pack(type, data, n, packed).status != kOk) {
      textbuf::buf_free(packed);
      return kBadCompression;
    }
    body = packed.data;
    n = packed.len;
  }
  // Rounds up with the 5 bytes of record head: 4091 body bytes need 1 sector, 4092 need 2. The
  // largest body that fits 255 sectors is 1,044,475 bytes.
  uint64_t need = (n + 5 + kSector - 1) / kSector;
  uint32_t st = kOk;
  if (need > kMaxSectors) {
    // Nothing in the image has changed yet, so the chunk's earlier record stays readable.
    st = kTooLarge;
  } else {
    uint32_t entry = slot(cx, cz);
    // Placement may grow the image, so it runs before the record's address is computed; the header
    // entry is set last, once the record is in place.
    const Place at = place_for(r, entry, static_cast<uint32_t>(need));
    if (!at.start) {
      st = kNoMemory;
    } else {
      write_record(r, at.start, static_cast<uint32_t>(need), type, body, n);
      set_entry(r, entry, at, static_cast<uint32_t>(need), timestamp);
    }
  }
  textbuf::buf_free(packed);
  return st;
}

uint32_t region_mark_external(Region& r, int32_t cx, int32_t cz, uint8_t type, uint32_t timestamp) {
  uint32_t entry = slot(cx, cz);
  const Place at = place_for(r, entry, 1);
  if (!at.start) return kNoMemory;
  // The stub has no body, so its stored length is 1, and its type keeps the compression in the low
  // bits: 2 becomes 0x82.
  write_record(r, at.start, 1, static_cast<uint8_t>(type | kExternal), nullptr, 0);
  set_entry(r, entry, at, 1, timestamp);
  return kOk;
}

uint32_t region_survey(const Region& r, Survey& out) {
  uint32_t lens[kEntries] = {};
  for (uint32_t e = 0; e < kEntries; ++e)
    if (loc_cnt(r, e) != 0 && entry_ok(r, e)) lens[e] = static_cast<uint32_t>(record_len(r, e));
  return survey_of(r.data, nsectors(r), lens, out);
}

Result region_check(const Region& r) {
  Survey s;
  const uint32_t st = region_survey(r, s);
  if (st != kOk) return {st, 0};
  // Damaged entries outrank shared sectors, so kOverlap implies that every entry and record passed
  // its own check.
  if (s.bad_entries || s.bad_records) return {kCorrupt, 0};
  if (s.shared) return {kOverlap, 0};
  return {kOk, s.chunks};
}

bool entry_shared(const Region& r, uint32_t entry) {
  const uint64_t a = loc_off(r, entry), a_end = a + loc_cnt(r, entry);
  for (uint32_t e = 0; e < kEntries; ++e) {
    if (e == entry || loc_cnt(r, e) == 0) continue;
    const uint64_t b = loc_off(r, e), b_end = b + loc_cnt(r, e);
    // Half-open ranges, so neighbours do not count as shared: sectors 5-6 are [5, 7), which meets
    // [6, 8) but not [7, 8). Invalid entries are compared too, by the range they claim.
    if (a < b_end && b < a_end) return true;
  }
  return false;
}

bool region_has(const Region& r, int32_t cx, int32_t cz) { return loc_cnt(r, slot(cx, cz)) > 0; }

uint32_t region_count(const Region& r) {
  uint32_t n = 0;
  // Counts by sector count alone, so on an image with invalid entries it can exceed the `chunks`
  // of region_survey.
  for (uint32_t e = 0; e < kEntries; ++e) n += loc_cnt(r, e) > 0;
  return n;
}

uint32_t region_timestamp(const Region& r, int32_t cx, int32_t cz) {
  return ld32be(r.data, kSector + 4ull * slot(cx, cz));
}

bool region_remove(Region& r, int32_t cx, int32_t cz) {
  uint32_t e = slot(cx, cz);
  if (loc_cnt(r, e) == 0) return false;
  // Only the two header words are cleared. The record's bytes stay and the image keeps its length,
  // but find_free now sees the sectors as free unless another entry claims them.
  st32be(r.data, 4ull * e, 0);
  st32be(r.data, kSector + 4ull * e, 0);
  return true;
}

}  // namespace mc_anvil
