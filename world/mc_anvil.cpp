// Region images: whole-file load and save, chunk records read and stored
// by sector, and the header checks that keep a store off other chunks' bytes.
#include "world/mc_anvil.h"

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

constexpr uint32_t kEntries = 1024;
constexpr uint32_t kLevel = 6;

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
  return off >= 2 && cnt >= 1 && uint64_t(off) + cnt <= sectors;
}

uint64_t record_len(const Region& r, uint32_t entry) { return ld32be(r.data, uint64_t(loc_off(r, entry)) * kSector); }

// The chunk's record is readable: the entry is valid and present, and the
// stored length fits its sectors.
uint32_t check_record(const Region& r, uint32_t entry) {
  if (loc_cnt(r, entry) == 0) return kNoChunk;
  if (!entry_ok(r, entry)) return kCorrupt;
  uint64_t len = record_len(r, entry);
  if (len == 0 || len + 4 > uint64_t(loc_cnt(r, entry)) * kSector) return kCorrupt;
  return kOk;
}

struct Place {
  uint32_t start;  // 0: the image cannot grow
  bool in_place;   // the entry's own sectors, keeping its count
};

// Where a record of `need` sectors goes: its old place when big enough and
// claimed by no other entry; new sectors at the end when another entry
// claims some of them (the header is damaged, so a free-looking run may be
// another chunk's too); else the first free run or new sectors at the end.
Place place_for(Region& r, uint32_t entry, uint32_t need) {
  const bool shared = loc_cnt(r, entry) > 0 && entry_shared(r, entry);
  if (!shared && entry_ok(r, entry) && loc_cnt(r, entry) >= need) return {loc_off(r, entry), true};
  uint32_t start = shared ? 0 : find_free(r, need, entry);
  if (start) return {start, false};
  start = static_cast<uint32_t>(nsectors(r));
  return {grow_to(r, uint64_t(start) + need) ? start : 0, false};
}

void write_record(Region& r, uint32_t start, uint32_t sectors, uint8_t type, const uint8_t* data, uint64_t n) {
  uint8_t* rec = r.data + uint64_t(start) * kSector;
  std::memset(rec, 0, uint64_t(sectors) * kSector);
  st32be(rec, 0, static_cast<uint32_t>(n + 1));
  rec[4] = type;
  if (n) std::memcpy(rec + 5, data, n);
}

void set_entry(Region& r, uint32_t entry, Place at, uint32_t need, uint32_t timestamp) {
  const uint32_t old_cnt = loc_cnt(r, entry);
  set_loc(r, entry, at.start, at.in_place && old_cnt > need ? old_cnt : need);
  st32be(r.data, kSector + 4ull * entry, timestamp);
}

// Counts the invalid location entries of a file's bytes (n >= the header).
uint32_t count_bad_entries(const uint8_t* data, uint64_t n, uint32_t& first) {
  uint32_t bad = 0;
  for (uint32_t e = 0; e < kEntries; ++e) {
    if (location_ok(ld32be(data, 4ull * e), n / kSector)) continue;
    if (bad++ == 0) first = e;
  }
  return bad;
}

}  // namespace

uint32_t ld32be(const uint8_t* p, uint64_t i) {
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
  return (static_cast<uint32_t>(x) & 31u) + (static_cast<uint32_t>(z) & 31u) * 32u;
}
uint8_t* base(const Region& r) { return r.data; }
uint64_t flen(const Region& r) { return r.len; }
uint64_t nsectors(const Region& r) { return r.len / kSector; }
uint64_t region_sector_count(const Region& r) { return nsectors(r); }
uint32_t loc_off(const Region& r, uint32_t entry) { return ld32be(r.data, 4ull * entry) >> 8; }
uint32_t loc_cnt(const Region& r, uint32_t entry) { return ld32be(r.data, 4ull * entry) & 0xFF; }
void set_loc(Region& r, uint32_t entry, uint32_t offset, uint32_t count) {
  st32be(r.data, 4ull * entry, offset << 8 | (count & 0xFF));
}

bool entry_ok(const Region& r, uint32_t entry) { return location_ok(ld32be(r.data, 4ull * entry), nsectors(r)); }

const char* status_text(uint32_t status) {
  return status < std::size(kStatusText) ? kStatusText[status] : "unknown status";
}

Region region_new() {
  Region r;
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
  if (count_bad_entries(data, n, first) != 0) return kCorrupt;
  return textbuf::buf_append(out, data, n) ? kOk : kNoMemory;
}

uint32_t region_load_why(const char* path, Region& out, LoadFault& fault) {
  out = Region{};
  fault = LoadFault{};
  // A length no region can have refuses the file without reading it (a
  // region cut short may be many MiB long).
  const file_io::Stamp stamp = file_io::file_stamp(path);
  if (stamp.regular && stamp.size != 0 && (stamp.size < kHeaderBytes || stamp.size % kSector != 0)) {
    fault.size = stamp.size;
    return kCorrupt;
  }
  std::string content;
  if (file_io::read_all(path, content, &fault.err) != file_io::ReadStatus::ok) return kUnreadable;
  fault.size = content.size();
  if (content.empty()) {
    out = region_new();
    return out.len ? kOk : kNoMemory;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(content.data());
  if (content.size() < kHeaderBytes || content.size() % kSector != 0) return kCorrupt;
  fault.bad_entries = count_bad_entries(data, content.size(), fault.first_bad);
  if (fault.bad_entries != 0) return kCorrupt;
  return region_from_bytes(data, content.size(), out);
}

uint32_t region_load(const char* path, Region& out) {
  LoadFault fault;
  const uint32_t st = region_load_why(path, out, fault);
  return st == kOk || st == kNoMemory ? st : kUnreadable;
}

Result region_save_result(const Region& r, const char* path) {
  const int err = file_io::write_atomic_err(path, textbuf::buf_view(r));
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
  if (!textbuf::buf_append(out, rec + 5, len - 1)) return {kNoMemory, 0};
  return {kOk, len - 1};
}

Result anvil_inflate(uint8_t type, const uint8_t* data, uint64_t n, textbuf::Buf& out) {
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

Result region_read(const Region& r, int32_t cx, int32_t cz, textbuf::Buf& out) {
  textbuf::Buf raw;
  uint8_t type = 0;
  Result rr = region_read_raw(r, cx, cz, type, raw);
  Result res;
  if (rr.status != kOk) {
    res = {rr.status == kNoChunk ? kNoChunk : kCorrupt, 0};
  } else if (type & kExternal) {
    res = {kIsExternal, 0};
  } else {
    res = anvil_inflate(type, raw.data, rr.value, out);
  }
  textbuf::buf_free(raw);
  return res;
}

Result anvil_pack(uint8_t type, const uint8_t* data, uint64_t n, textbuf::Buf& out) {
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
  if (!used) return 0;
  for (uint32_t e = 0; e < kEntries; ++e) {
    if (e == skip_entry || loc_cnt(r, e) == 0) continue;
    uint64_t off = loc_off(r, e);
    for (uint64_t s = off; s < off + loc_cnt(r, e) && s < sectors; ++s) used[s] = 1;
  }
  uint32_t found = 0, run = 0;
  for (uint64_t s = 2; s < sectors; ++s) {
    run = used[s] ? 0 : run + 1;
    if (run >= need) {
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
  std::memset(r.data + r.len, 0, want - r.len);
  r.len = want;
  return true;
}

uint32_t region_write(Region& r, int32_t cx, int32_t cz, const uint8_t* data, uint64_t n, uint8_t type,
                      uint32_t timestamp) {
  textbuf::Buf packed;
  const uint8_t* body = data;
  if (type != kNone) {
    if (anvil_pack(type, data, n, packed).status != kOk) {
      textbuf::buf_free(packed);
      return kBadCompression;
    }
    body = packed.data;
    n = packed.len;
  }
  uint64_t need = (n + 5 + kSector - 1) / kSector;
  uint32_t st = kOk;
  if (need > kMaxSectors) {
    st = kTooLarge;
  } else {
    uint32_t entry = slot(cx, cz);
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
  write_record(r, at.start, 1, static_cast<uint8_t>(type | kExternal), nullptr, 0);
  set_entry(r, entry, at, 1, timestamp);
  return kOk;
}

uint32_t region_survey(const Region& r, Survey& out) {
  out = Survey{};
  // owner[s]: 1 + the first entry claiming sector s, 0 for none.
  uint16_t* owner = static_cast<uint16_t*>(std::calloc(nsectors(r) + 1, sizeof(uint16_t)));
  if (!owner) return kNoMemory;
  for (uint32_t e = 0; e < kEntries; ++e) {
    if (loc_cnt(r, e) == 0 && loc_off(r, e) == 0) continue;
    if (!entry_ok(r, e)) {
      out.damage[e] = kBadEntry;
      continue;
    }
    out.chunks++;
    if (check_record(r, e) != kOk) out.damage[e] = kBadRecord;
    for (uint64_t s = loc_off(r, e); s < uint64_t(loc_off(r, e)) + loc_cnt(r, e); ++s) {
      if (owner[s] == 0) {
        owner[s] = static_cast<uint16_t>(e + 1);
        continue;
      }
      for (uint32_t k : {uint32_t{owner[s]} - 1, e})
        if (out.damage[k] == kSound) out.damage[k] = kShared;
    }
  }
  std::free(owner);
  for (uint8_t d : out.damage) {
    out.bad_entries += d == kBadEntry;
    out.bad_records += d == kBadRecord;
    out.shared += d == kShared;
  }
  return kOk;
}

Result region_check(const Region& r) {
  Survey s;
  const uint32_t st = region_survey(r, s);
  if (st != kOk) return {st, 0};
  if (s.bad_entries || s.bad_records) return {kCorrupt, 0};
  if (s.shared) return {kOverlap, 0};
  return {kOk, s.chunks};
}

bool entry_shared(const Region& r, uint32_t entry) {
  const uint64_t a = loc_off(r, entry), a_end = a + loc_cnt(r, entry);
  for (uint32_t e = 0; e < kEntries; ++e) {
    if (e == entry || loc_cnt(r, e) == 0) continue;
    const uint64_t b = loc_off(r, e), b_end = b + loc_cnt(r, e);
    if (a < b_end && b < a_end) return true;
  }
  return false;
}

bool region_has(const Region& r, int32_t cx, int32_t cz) { return loc_cnt(r, slot(cx, cz)) > 0; }

uint32_t region_count(const Region& r) {
  uint32_t n = 0;
  for (uint32_t e = 0; e < kEntries; ++e) n += loc_cnt(r, e) > 0;
  return n;
}

uint32_t region_timestamp(const Region& r, int32_t cx, int32_t cz) {
  return ld32be(r.data, kSector + 4ull * slot(cx, cz));
}

bool region_remove(Region& r, int32_t cx, int32_t cz) {
  uint32_t e = slot(cx, cz);
  if (loc_cnt(r, e) == 0) return false;
  st32be(r.data, 4ull * e, 0);
  st32be(r.data, kSector + 4ull * e, 0);
  return true;
}

}  // namespace mc_anvil
