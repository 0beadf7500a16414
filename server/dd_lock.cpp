// The start's two locks: a flock on the base folder and an open-file-
// description lock on the world's session.lock (which conflicts with the
// record lock the game takes there), both tried without waiting.
#include "server/dd_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "server/file_io.h"

namespace dd_lock {

namespace {

// What the game writes into a session.lock it makes: "☃" in UTF-8.
constexpr std::string_view kSnowman = "\xE2\x98\x83";

Lock refused(int fd, int err) {
  if (fd >= 0) ::close(fd);
  const bool busy = err == EWOULDBLOCK || err == EAGAIN || err == EACCES;
  return Lock{busy ? Status::busy : Status::failed, -1, busy ? 0 : err, false};
}

// Opens session.lock for writing without waiting on what the path names,
// making it when there is none; `created` tells which. A symbolic link is
// not followed (ELOOP).
int open_session_lock(const std::string& path, bool& created, int& err) {
  constexpr int kFlags = O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
  created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kFlags);
  err = fd < 0 ? errno : 0;
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) != 0) err = errno;
  if (fd >= 0 && err == 0 && !S_ISREG(st.st_mode)) err = S_ISDIR(st.st_mode) ? EISDIR : file_io::kNotRegular;
  if (err != 0 && fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

Lock lock_folder(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Lock{Status::failed, -1, errno, false};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refused(fd, errno);
  return Lock{Status::held, fd, 0, false};
}

Lock lock_world(const std::string& world_folder) {
  const std::string path = world_folder + "/" + kSessionLock;
  bool created = false;
  int err = 0;
  const int fd = open_session_lock(path, created, err);
  if (fd < 0) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Lock{Status::linked, -1, 0, false};
    const bool no_folder = ::stat(world_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    return Lock{no_folder ? Status::missing : Status::failed, -1, no_folder ? 0 : err, false};
  }
  // The lock belongs to this open file description, not to the process: no
  // other descriptor of the same file closed here ends it (session.lock may
  // be another name of level.dat, which the start reads), while it still
  // conflicts with the game's record lock. l_pid must be 0 for it.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
  if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) return refused(fd, errno);
  if (created) {
    // A lock file without its bytes still locks: a failed write is let be.
    ssize_t ignored = ::write(fd, kSnowman.data(), kSnowman.size());
    (void)ignored;
  }
  return Lock{Status::held, fd, 0, created};
}

void release_world(Lock& lock, const std::string& world_folder) {
  if (lock.status != Status::held) return;
  // Removed while still locked, so no other start can have taken it.
  if (lock.created) ::unlink((world_folder + "/" + kSessionLock).c_str());
  ::close(lock.fd);
  lock = Lock{};
}

}  // namespace dd_lock
