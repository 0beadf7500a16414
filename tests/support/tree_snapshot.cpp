// A snapshot of folders and its restore: a walk that records every entry
// (lstat, never following links), then a restore in three passes: remove
// what the snapshot does not hold, put back each entry in the snapshot's
// order (a folder before what it holds), and last give folders, FIFOs and
// links their modes and times (a folder's time moves with every change
// inside it).
#include "tests/support/tree_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

namespace test_support {

namespace {

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool read_whole(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

void walk(const std::string& path, std::vector<TreeEntry>& out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  TreeEntry e;
  e.path = path;
  e.mode = st.st_mode;
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  e.size = st.st_size;
  e.mtime = st.st_mtim;
  if (S_ISREG(st.st_mode)) e.read = read_whole(path, e.data);
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n >= 0) e.data = target.substr(0, static_cast<size_t>(n));
  }
  out.push_back(std::move(e));
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : names_in(path)) walk(path + "/" + name, out);
  }
}

bool inside(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::string failed(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

using ByPath = std::map<std::string, const TreeEntry*>;

// Removes whatever under path the snapshot does not hold as it is (a name
// it lacks, or one now of another type).
void prune(const std::string& path, const ByPath& by_path, std::string& why) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  const auto it = by_path.find(path);
  if (it == by_path.end() || (it->second->mode & S_IFMT) != (st.st_mode & S_IFMT)) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec && why.empty()) why = "cannot remove " + path + ": " + ec.message();
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : names_in(path)) prune(path + "/" + name, by_path, why);
  }
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string write_back(const TreeEntry& e, bool there) {
  if (!e.read) return e.path + " could not be read at the snapshot and has changed since";
  if (there) ::chmod(e.path.c_str(), 0600);  // writable whatever its mode
  const int fd = ::open(e.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed("cannot write", e.path);
  size_t done = 0;
  while (done < e.data.size()) {
    const ssize_t n = ::write(fd, e.data.data() + done, e.data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = failed("cannot write", e.path);
      ::close(fd);
      return why;
    }
    done += static_cast<size_t>(n);
  }
  const timespec times[2] = {{0, UTIME_OMIT}, e.mtime};
  const bool ok = ::fchmod(fd, e.mode & 07777) == 0 && ::futimens(fd, times) == 0;
  const std::string why = ok ? "" : failed("cannot set the mode or time of", e.path);
  ::close(fd);
  return why;
}

// Puts one regular file back. `first_name` maps each file (device, inode)
// already put back to its first name, so that a second name is linked to it.
std::string put_back_file(const TreeEntry& e, bool there, const struct stat& st,
                          std::map<std::pair<dev_t, ino_t>, std::string>& first_name) {
  const auto key = std::make_pair(e.dev, e.ino);
  if (const auto it = first_name.find(key); it != first_name.end()) {
    struct stat lead;
    if (there && ::lstat(it->second.c_str(), &lead) == 0 && lead.st_dev == st.st_dev && lead.st_ino == st.st_ino) {
      return "";
    }
    if (there) ::unlink(e.path.c_str());
    return ::link(it->second.c_str(), e.path.c_str()) == 0 ? "" : failed("cannot link", e.path);
  }
  first_name[key] = e.path;
  const bool same = there && st.st_dev == e.dev && st.st_ino == e.ino && st.st_size == e.size &&
                    same_time(st.st_mtim, e.mtime) && st.st_mode == e.mode;
  return same ? "" : write_back(e, there);
}

std::string put_back(const TreeEntry& e, std::map<std::pair<dev_t, ino_t>, std::string>& first_name) {
  struct stat st;
  const bool there = ::lstat(e.path.c_str(), &st) == 0;
  if (S_ISREG(e.mode)) return put_back_file(e, there, st, first_name);
  if (there) {
    if (!S_ISLNK(e.mode)) return "";  // a folder or a FIFO of the same type: its mode is set last
    std::string target(e.data.size() + 1, '\0');
    const ssize_t n = ::readlink(e.path.c_str(), target.data(), target.size());
    if (n == static_cast<ssize_t>(e.data.size()) && target.compare(0, e.data.size(), e.data) == 0) return "";
    ::unlink(e.path.c_str());
  }
  if (S_ISDIR(e.mode)) return ::mkdir(e.path.c_str(), 0700) == 0 ? "" : failed("cannot make", e.path);
  if (S_ISLNK(e.mode)) return ::symlink(e.data.c_str(), e.path.c_str()) == 0 ? "" : failed("cannot link", e.path);
  if (S_ISFIFO(e.mode)) return ::mkfifo(e.path.c_str(), 0600) == 0 ? "" : failed("cannot make", e.path);
  return e.path + " was a special file, which is not made again";
}

}  // namespace

TreeSnapshot snapshot_take(const std::vector<std::string>& roots) {
  TreeSnapshot s;
  for (const std::string& given : roots) {
    const std::string root = std::filesystem::path(given).lexically_normal().string();
    const bool covered = std::any_of(roots.begin(), roots.end(), [&](const std::string& other) {
      const std::string o = std::filesystem::path(other).lexically_normal().string();
      return inside(root, o);
    });
    if (!covered && std::find(s.roots.begin(), s.roots.end(), root) == s.roots.end()) s.roots.push_back(root);
  }
  for (const std::string& root : s.roots) walk(root, s.entries);
  return s;
}

std::string snapshot_restore(const TreeSnapshot& s) {
  ByPath by_path;
  for (const TreeEntry& e : s.entries) by_path[e.path] = &e;
  std::string why;
  for (const std::string& root : s.roots) prune(root, by_path, why);
  if (!why.empty()) return why;
  std::map<std::pair<dev_t, ino_t>, std::string> first_name;
  for (const TreeEntry& e : s.entries) {
    why = put_back(e, first_name);
    if (!why.empty()) return why;
  }
  for (auto it = s.entries.rbegin(); it != s.entries.rend(); ++it) {
    if (S_ISREG(it->mode)) continue;  // set when written
    const timespec times[2] = {{0, UTIME_OMIT}, it->mtime};
    // A link has no mode of its own (chmod would change its target's).
    if ((!S_ISLNK(it->mode) && ::chmod(it->path.c_str(), it->mode & 07777) != 0) ||
        ::utimensat(AT_FDCWD, it->path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      return failed("cannot set the mode or time of", it->path);
    }
  }
  return "";
}

}  // namespace test_support
