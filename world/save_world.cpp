// Paths, whole NBT files and chunk reads of a saved world folder, with the
// fall-back to a chunk's external file; failures carry their cause.
#include "world/save_world.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "codecs/deflate.h"
#include "server/file_io.h"

namespace save_world {

namespace {

void put_int(textbuf::Buf& b, int32_t v) { textbuf::buf_append_text(b, std::to_string(v)); }

bool read_file(const char* path, std::string& out, int* err = nullptr) {
  return file_io::read_all(path, out, err) == file_io::ReadStatus::ok;
}

}  // namespace

// Resetting the length lets one buffer serve many paths. An empty name gives the folder itself,
// with no slash after it.
void path_c(textbuf::Buf& buf, const char* dir, uint64_t dir_len, const char* name, uint64_t name_len) {
  buf.len = 0;
  textbuf::buf_append(buf, dir, dir_len);
  if (name_len) {
    textbuf::buf_push(buf, '/');
    textbuf::buf_append(buf, name, name_len);
  }
  textbuf::buf_push(buf, '\0');
}

// x and z are world chunk coordinates, not local ones: x -3 and z 40 give dir/c.-3.40.mcc. The old
// content of buf is replaced.
void mcc_name(const char* dir, uint64_t dir_len, int32_t x, int32_t z, textbuf::Buf& buf) {
  buf.len = 0;
  textbuf::buf_append(buf, dir, dir_len);
  textbuf::buf_append_text(buf, "/c.");
  put_int(buf, x);
  textbuf::buf_push(buf, '.');
  put_int(buf, z);
  textbuf::buf_append_text(buf, ".mcc");
  textbuf::buf_push(buf, '\0');
}

Result read_nbt_file(const char* path, textbuf::Buf& out) {
  std::string content;
  int err = 0;
  if (!read_file(path, content, &err)) return {kUnreadable, static_cast<uint64_t>(err)};
  const auto* p = reinterpret_cast<const uint8_t*>(content.data());
  // The size is tested first, so a file of zero or one byte is never indexed and takes the plain
  // path.
  if (content.size() >= 2 && p[0] == 0x1F && p[1] == 0x8B) {
    // out may already hold the caller's bytes, so a failed gunzip cuts back to this length and
    // leaves no half-decoded tail.
    const size_t start = out.len;
    deflate::Result r = deflate::gzip_decompress_limited(p, content.size(), kNbtFileLimit, out);
    if (r.status != deflate::kOk) {
      out.len = start;
      return {kDecodeFailed, 0};
    }
    return {kOk, r.value};
  }
  if (!textbuf::buf_append(out, p, content.size())) return {kUnreadable, ENOMEM};
  return {kOk, content.size()};
}

namespace {

// The end of a chunk read once the region's record is known: its decoded
// bytes, or for a stub the decoded content of its external file.
Result external_or_region(const char* region_dir, uint64_t region_dir_len, int32_t rx, int32_t rz, int32_t lx,
                          int32_t lz, mc_anvil::Result r, uint8_t type, textbuf::Buf& out) {
  if (r.status == mc_anvil::kOk) return {kOk, r.value};
  // The region's own status travels as the value, so the caller can still tell an absent chunk
  // from a damaged one.
  if (r.status != mc_anvil::kIsExternal) return {kNoRegionChunk, r.status};
  textbuf::Buf name;
  mcc_name(region_dir, region_dir_len, rx * 32 + lx, rz * 32 + lz, name);
  std::string content;
  // This stays the cause when no name could be built, since && then skips read_file.
  int err = ENOMEM;
  bool have = name.len > 0 && read_file(reinterpret_cast<const char*>(name.data), content, &err);
  textbuf::buf_free(name);
  if (!have) return {kExternalMissing, static_cast<uint64_t>(err)};
  // A stub's type is the compression type plus kExternal; taking that off gives the type the
  // file's content was packed with.
  mc_anvil::Result d = mc_anvil::anvil_inflate(static_cast<uint8_t>(type - mc_anvil::kExternal),
                                               reinterpret_cast<const uint8_t*>(content.data()), content.size(), out);
  if (d.status != mc_anvil::kOk) return {kDecodeFailed, d.status};
  return {kOk, d.value};
}

}  // namespace

Result world_read_chunk(const char* region_dir, uint64_t region_dir_len, int32_t rx, int32_t rz,
                        const mc_anvil::Region& region, int32_t lx, int32_t lz, textbuf::Buf& out) {
  const mc_anvil::Result r = mc_anvil::region_read(region, lx, lz, out);
  uint8_t type = 0;
  // region_read does not hand out the type byte, which the external file needs for decoding. A
  // second, raw read fetches it and its bytes are dropped.
  if (r.status == mc_anvil::kIsExternal) {
    textbuf::Buf raw;
    mc_anvil::region_read_raw(region, lx, lz, type, raw);
    textbuf::buf_free(raw);
  }
  return external_or_region(region_dir, region_dir_len, rx, rz, lx, lz, r, type, out);
}

Result world_read_file_chunk(const char* region_dir, uint64_t region_dir_len, int32_t rx, int32_t rz,
                             const mc_anvil::RegionFile& file, int32_t lx, int32_t lz, textbuf::Buf& scratch,
                             textbuf::Buf& out) {
  uint8_t type = 0;
  const mc_anvil::Result r = mc_anvil::region_file_read(file, lx, lz, type, scratch, out);
  return external_or_region(region_dir, region_dir_len, rx, rz, lx, lz, r, type, out);
}

// Recursive listing over one shared path buffer. On entry path.len excludes any NUL, and each
// entry is appended, examined and cut off again. Files are listed in readdir order, unsorted; a
// folder that cannot be opened is passed over. The starting folder is depth 0, so folders down to
// depth 12 are read.
void walk(textbuf::Buf& path, uint64_t base_len, List& list, uint32_t depth) {
  if (depth > kMaxWalkDepth) return;
  // The NUL stays in memory for opendir while the length goes back, so the next append overwrites
  // it.
  textbuf::buf_push(path, '\0');
  path.len--;
  DIR* d = opendir(reinterpret_cast<const char*>(path.data));
  if (!d) return;
  const size_t keep = path.len;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    textbuf::buf_push(path, '/');
    textbuf::buf_append_text(path, e->d_name);
    textbuf::buf_push(path, '\0');
    struct stat st;
    // lstat does not follow symbolic links, so a link is neither folder nor regular file here and
    // is left out; a link back to a parent cannot cause a loop.
    if (lstat(reinterpret_cast<const char*>(path.data), &st) == 0) {
      path.len--;
      if (S_ISDIR(st.st_mode)) {
        walk(path, base_len, list, depth + 1);
      } else if (S_ISREG(st.st_mode)) {
        // Skips the base folder and its slash: with base "w" (length 1), "w/region/a" is stored
        // from offset 2 as "region/a".
        uint64_t rel = base_len + 1;
        textbuf::buf_append(list.names, path.data + rel, path.len - rel);
        textbuf::buf_push(list.names, '\0');
        list.count++;
      }
    }
    // Restores the folder's own path for the next entry, also after a failed lstat, where the NUL
    // is still counted.
    path.len = keep;
  }
  closedir(d);
}

void world_list(const char* dir, uint64_t dir_len, List& out) {
  out.names.len = 0;
  out.count = 0;
  textbuf::Buf path;
  textbuf::buf_append(path, dir, dir_len);
  walk(path, dir_len, out, 0);
  textbuf::buf_free(path);
}

uint64_t list_count(const List& list) { return list.count; }

// Steps over i names one by one, so the cost grows with i. i must be below list.count, as nothing
// here stops at the end of the names.
const char* list_get(const List& list, uint64_t i) {
  const char* p = reinterpret_cast<const char*>(list.names.data);
  for (uint64_t k = 0; k < i; ++k) p += std::strlen(p) + 1;
  return p;
}

void list_free(List& list) {
  textbuf::buf_free(list.names);
  list.count = 0;
}

bool ends_with(const char* text, const char* suffix) {
  size_t t = std::strlen(text), s = std::strlen(suffix);
  return t >= s && std::memcmp(text + t - s, suffix, s) == 0;
}

// The comparison is case-sensitive, and ".dat_old" needs its own test because it does not end with
// ".dat".
int classify(const char* name) {
  if (ends_with(name, ".mca")) return kRegion;
  if (ends_with(name, ".mcc")) return kExternalChunk;
  if (ends_with(name, ".dat") || ends_with(name, ".dat_old")) return kData;
  return kOther;
}

// Leaves pos at the first character that is not a digit; without digits the result is 0.
// Arithmetic is unsigned, so long numbers wrap instead of overflowing, and -2147483648 comes out
// right.
int32_t parse_int(const char* text, uint64_t& pos) {
  bool neg = text[pos] == '-';
  if (neg) pos++;
  uint32_t v = 0;
  while (text[pos] >= '0' && text[pos] <= '9') v = v * 10u + static_cast<uint32_t>(text[pos++] - '0');
  return static_cast<int32_t>(neg ? 0u - v : v);
}

// For "region/r.-1.3.mca" the name starts after the slash, rx is read from index 2 as -1, the dot
// stands at index 4, and rz is read from 5 as 3. rx may already be changed when the result is
// false.
bool region_coords(const char* path, int32_t& rx, int32_t& rz) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (std::strlen(name) < 8 || std::strncmp(name, "r.", 2) != 0) return false;
  uint64_t pos = 2;
  rx = parse_int(name, pos);
  if (name[pos] != '.') return false;
  pos++;
  rz = parse_int(name, pos);
  return true;
}

// For "a/b/c.mca" last is index 3 and start moves back to 2, giving "b". Unlike the path builders
// it adds no NUL.
void parent_dir_name(const char* path, textbuf::Buf& out) {
  out.len = 0;
  const char* last = std::strrchr(path, '/');
  if (!last) return;
  const char* start = last;
  while (start > path && start[-1] != '/') --start;
  textbuf::buf_append(out, start, static_cast<size_t>(last - start));
}

bool mkdir_parents(const char* path) { return file_io::make_dirs(path); }

}  // namespace save_world
