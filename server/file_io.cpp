// Whole-file and positioned reads and temporary-file-then-rename writes, made
// of plain POSIX calls so that every failure keeps the errno that names its
// cause. Every read starts in open_read, which opens without blocking and
// keeps only regular files, so no caller can be held by a FIFO or a device.
#include "server/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace file_io {

namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kTempRandom = 6;  // the XXXXXX that mkstemp fills
constexpr int kMaxLinks = 40;      // the kernel's own limit for one path
constexpr mode_t kNewFileMode = 0644;

bool write_fully(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = EIO;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The errno of the call that just failed, never 0.
int failure() { return errno != 0 ? errno : EIO; }

// Why a file of this mode is not read or replaced: 0 for a regular file.
int kind_error(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  return S_ISDIR(mode) ? EISDIR : kNotRegular;
}

// Whether a failed chown only means "not yours to give": EPERM when the
// server is not root, EINVAL for an id this user namespace has no name for.
bool refused_chown() { return errno == EPERM || errno == EINVAL; }

// Gives the new temporary file the owner and group of the file it is to
// replace, or the group alone when the owner cannot be given away. A
// refusal leaves the file the server's user's, as a new one would be; any
// other failure is the write's.
int keep_owner(int fd, const struct stat& old) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return failure();
  if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return 0;
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return 0;
  if (!refused_chown()) return failure();
  if (now.st_gid == old.st_gid || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0 || refused_chown()) return 0;
  return failure();
}

// ---- extended attributes ----
// The most a list of names or one value may hold (the kernel's own limits).
constexpr size_t kXattrMax = 65536;
// The access ACL, as the kernel shows it: a version word, then entries of a
// tag, the permission bits and an id (little-endian 16, 16 and 32 bits).
constexpr std::string_view kAclAccess = "system.posix_acl_access";
constexpr size_t kAclHead = 4, kAclEntry = 8;
constexpr uint16_t kAclGroupObj = 0x04;

void note_lost(std::vector<std::string>& lost, const std::string& path, std::string_view name, int err) {
  const std::string what = name.empty() ? "the extended attributes" : "the extended attribute " + std::string(name);
  lost.push_back("Could not keep " + what + " of " + path + ": " + error_text(err));
}

// The permission bits (0-7) of the owning group's entry of an access ACL;
// -1 when the value holds none.
int acl_group_bits(const char* acl, size_t len) {
  for (size_t at = kAclHead; at + kAclEntry <= len; at += kAclEntry) {
    const auto byte = [&](size_t i) { return static_cast<uint16_t>(static_cast<uint8_t>(acl[at + i])); };
    if ((byte(0) | byte(1) << 8) == kAclGroupObj) return (byte(2) | byte(3) << 8) & 07;
  }
  return -1;
}

// Whether a list of attribute names (each ending in a zero byte) holds one.
bool lists(const std::vector<char>& names, size_t n, std::string_view name) {
  for (size_t at = 0; at < n; at += std::strlen(&names[at]) + 1)
    if (name == &names[at]) return true;
  return false;
}

// Gives the new file fd every extended attribute of the file it replaces
// (`old`, a regular file; the ACL among them) that it does not have already
// (a label the system gives every new file), after taking away an ACL the
// new file got from its folder's default ACL when the old file has none.
// Each attribute that cannot be kept gets a line in `lost` naming `path`,
// the attribute and the cause; the write goes on. `mode` is the mode the
// new file gets: where the old file's ACL could not be kept, its group
// bits (the ACL's mask then) become the owning group's own entry, so
// nobody gains by the loss.
void keep_attrs(int fd, const std::string& old, const std::string& path, mode_t& mode,
                std::vector<std::string>& lost) {
  const ssize_t listed = ::llistxattr(old.c_str(), nullptr, 0);
  std::vector<char> names(listed > 0 ? kXattrMax : 0), value, had;
  const ssize_t got = listed > 0 ? ::llistxattr(old.c_str(), names.data(), names.size()) : listed;
  if (got < 0) {
    if (errno != ENOTSUP) note_lost(lost, path, {}, failure());
    return;  // no attributes on this file system: nothing to keep
  }
  const size_t n = static_cast<size_t>(got);
  const std::string acl(kAclAccess);
  if (!lists(names, n, kAclAccess) && ::fgetxattr(fd, acl.c_str(), nullptr, 0) >= 0 &&
      ::fremovexattr(fd, acl.c_str()) != 0)
    note_lost(lost, path, kAclAccess, failure());
  if (n == 0) return;
  value.resize(kXattrMax);
  had.resize(kXattrMax);
  for (size_t at = 0; at < n; at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const ssize_t len = ::lgetxattr(old.c_str(), name, value.data(), value.size());
    if (len < 0) {
      if (errno != ENODATA) note_lost(lost, path, name, failure());  // ENODATA: removed meanwhile
      continue;
    }
    const ssize_t now = ::fgetxattr(fd, name, had.data(), had.size());
    if (now == len && std::memcmp(had.data(), value.data(), static_cast<size_t>(len)) == 0) continue;
    if (::fsetxattr(fd, name, value.data(), static_cast<size_t>(len), 0) == 0) continue;
    note_lost(lost, path, name, failure());
    const int group = name == kAclAccess ? acl_group_bits(value.data(), static_cast<size_t>(len)) : -1;
    if (group >= 0) mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | static_cast<mode_t>(group << 3);
  }
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string error_text(int err) { return err == kNotRegular ? "not a regular file" : std::strerror(err); }

ReadStatus read_all(const std::string& path, std::string& out, int* err, uint64_t most) {
  out.clear();
  int open_err = 0;
  const int fd = open_read(path, &open_err);
  if (fd < 0) {
    if (err) *err = open_err;
    return open_err == ENOENT ? ReadStatus::missing : ReadStatus::failed;
  }
  struct stat st;
  size_t want = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // Room for one byte past the expected length, so the read that finds the
  // end is the only extra call; a file that grew meanwhile doubles the room.
  // One of more than `most` bytes is refused by its size, or, when it grew
  // while read, once one byte past `most` came: nothing further is read.
  const uint64_t cap = most < UINT64_MAX ? most + 1 : most;
  size_t have = 0;
  int read_err = want > most ? EFBIG : 0;
  while (read_err == 0) {
    if (have > most) {
      read_err = EFBIG;
      break;
    }
    if (have == out.size()) out.resize(want > have ? want + 1 : (have + 1) * 2);
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(out.size() - have, cap - have));
    const ssize_t n = ::read(fd, out.data() + have, ask);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_err = failure();
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  close_file(fd);
  out.resize(have);
  if (err) *err = read_err;
  return read_err == 0 ? ReadStatus::ok : ReadStatus::failed;
}

int open_read(const std::string& path, int* err) {
  // Non-blocking, so that a FIFO opens at once (without a writer) and can
  // be refused; a regular file is then read with ordinary blocking reads.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int cause = fd < 0 ? failure() : 0;
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) != 0) cause = failure();
  if (fd >= 0 && cause == 0) cause = kind_error(st.st_mode);
  if (fd >= 0 && cause == 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) cause = failure();
  }
  if (cause != 0 && fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  if (err) *err = cause;
  return fd;
}

void close_file(int fd) {
  if (fd >= 0) ::close(fd);
}

uint64_t read_at(int fd, uint64_t offset, void* out, uint64_t n, int* err) {
  uint64_t got = 0;
  if (err) *err = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, static_cast<char*>(out) + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && err) *err = failure();
    if (r <= 0) break;
    got += static_cast<uint64_t>(r);
  }
  return got;
}

namespace {

// write_target, also giving what lstat found at the final target (err 0) or
// why it found nothing (ENOENT for a target still to be made).
std::string follow_links(const std::string& path, struct stat& st, int& err) {
  std::string cur = path;
  char to[PATH_MAX];
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    err = ::lstat(cur.c_str(), &st) == 0 ? 0 : failure();
    if (err != 0 || !S_ISLNK(st.st_mode)) return cur;
    if (hops == kMaxLinks) break;
    ssize_t n = ::readlink(cur.c_str(), to, sizeof to);
    if (n < 0) return std::string();
    if (n == 0 || static_cast<size_t>(n) >= sizeof to) {
      errno = ENAMETOOLONG;
      return std::string();
    }
    std::string target(to, static_cast<size_t>(n));
    if (target[0] == '/') {
      cur = target;
    } else {
      std::string dir = parent_of(cur);
      cur = (dir == "/" ? dir : dir + "/") + target;
    }
  }
  errno = ELOOP;
  return std::string();
}

}  // namespace

std::string write_target(const std::string& path) {
  struct stat st;
  int err = 0;
  return follow_links(path, st, err);
}

int write_atomic_err(const std::string& path, std::string_view content, std::vector<std::string>* warnings) {
  struct stat st;
  int found = 0;
  const std::string target = follow_links(path, st, found);
  if (target.empty()) return failure();
  if (found == 0 && kind_error(st.st_mode) != 0) return kind_error(st.st_mode);
  const bool replaces = found == 0;
  // A file its own mode keeps its owner from writing was made read-only on
  // purpose: refused like a write into it would be, root included.
  if (replaces && (st.st_mode & S_IWUSR) == 0) return EACCES;
  std::string tmp = target + std::string(kTempMark) + std::string(kTempRandom, 'X');
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return failure();
  // The content first (a write takes a file's set-id bits and file
  // capabilities away), then the owner (a change of owner clears them
  // too), the extended attributes, and the mode last: it restores the
  // set-id bits, and it agrees with the ACL just kept (the group bits are
  // its mask), so the file ends with the old one's mode and ACL both.
  int err = write_fully(fd, content.data(), content.size()) ? 0 : failure();
  if (err == 0 && replaces) err = keep_owner(fd, st);
  mode_t mode = replaces ? st.st_mode & 07777 : kNewFileMode;
  std::vector<std::string> lost;  // told only once the file is replaced
  if (err == 0 && replaces) keep_attrs(fd, target, path, mode, lost);
  if (err == 0 && ::fchmod(fd, mode) != 0) err = failure();
  if (err == 0 && ::fsync(fd) != 0) err = failure();
  if (::close(fd) != 0 && err == 0) err = failure();
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = failure();
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (warnings != nullptr) warnings->insert(warnings->end(), lost.begin(), lost.end());
  // Make the rename itself durable.
  int dfd = ::open(parent_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

bool write_atomic(const std::string& path, std::string_view content, std::vector<std::string>* warnings) {
  return write_atomic_err(path, content, warnings) == 0;
}

namespace {

Stamp stamp_of(const struct stat& st) {
  const auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return Stamp{1,
               static_cast<uint8_t>(S_ISREG(st.st_mode) ? 1 : 0),
               static_cast<uint64_t>(st.st_dev),
               static_cast<uint64_t>(st.st_ino),
               static_cast<uint64_t>(st.st_size),
               ns(st.st_mtim),
               ns(st.st_ctim)};
}

}  // namespace

Stamp file_stamp(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? stamp_of(st) : Stamp{};
}

Stamp fd_stamp(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? stamp_of(st) : Stamp{};
}

bool is_temp_name(std::string_view name) {
  size_t tail = kTempMark.size() + kTempRandom;
  if (name.size() <= tail || name.substr(name.size() - tail, kTempMark.size()) != kTempMark) return false;
  for (char c : name.substr(name.size() - kTempRandom)) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

namespace {

// The name a temporary file stands for: the name without ".tmp-XXXXXX".
std::string_view temp_target(std::string_view temp_name) {
  return temp_name.substr(0, temp_name.size() - kTempMark.size() - kTempRandom);
}

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder.empty() ? std::string() : folder + "/";
  path += name;
  return path;
}

bool remove_regular(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0;
}

// The folder's temporary files whose target name is among `names` (sorted).
uint64_t remove_temps_of(const std::string& folder, const std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return 0;
  uint64_t removed = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (is_temp_name(name) && std::binary_search(names.begin(), names.end(), temp_target(name))) {
      removed += remove_regular(join(folder, name));
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

uint64_t remove_temp_files(const std::string& folder, NameTest own) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return 0;
  uint64_t removed = 0;
  // The final targets of the folder's own files that are links, by folder.
  std::map<std::string, std::vector<std::string>> beside_targets;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (is_temp_name(name)) {
      if (own(temp_target(name))) removed += remove_regular(join(folder, name));
      continue;
    }
    if (!own(name)) continue;
    const std::string path = join(folder, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    const std::string target = write_target(path);
    const size_t slash = target.find_last_of('/');
    if (!target.empty() && slash != target.size() - 1) {
      beside_targets[parent_of(target)].push_back(slash == std::string::npos ? target : target.substr(slash + 1));
    }
  }
  ::closedir(dir);
  for (auto& [where, names] : beside_targets) {
    std::sort(names.begin(), names.end());
    removed += remove_temps_of(where, names);
  }
  return removed;
}

bool make_dirs(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    cur = path.substr(0, slash);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    i = slash + 1;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int make_dir(const std::string& path) {
  if (path.empty()) return ENOENT;
  if (::mkdir(path.c_str(), 0755) == 0) return 0;
  const int err = failure();
  if (err != EEXIST) return err;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return failure();
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace file_io
