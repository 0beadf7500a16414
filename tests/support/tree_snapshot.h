// Test helper: what a few folders hold, kept so that they can be put back as
// they were.
//
// ServerProc uses it to undo a start that ended because its port was taken:
// such a start has already written its settings and its log, taken its
// locks and removed leftovers, and the start made again on another port
// must find the folders as the test left them, or a test of a first start
// sees a second one.
//
// A snapshot records every entry under its roots without following links:
// its type, permission bits and modification time, a regular file's bytes,
// a link's target, and which names are one file (hard links). FIFOs and
// other special files are recorded, never opened. It costs a read of every
// regular file under the roots (test folders hold a few megabytes).
//
// A restore removes what was added, recreates what went (a name that was a
// hard link is linked again) and rewrites in place only a file whose inode,
// size, modification time or mode changed, so that an untouched file keeps
// its inode and times. Owners, access times, extended attributes and what
// lies outside the roots (a link's target elsewhere) are not restored; a
// file that could not be read at the snapshot and has changed since, or an
// entry that cannot be made again, fails the restore with the reason.
// Nothing else may write under the roots during a restore.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace test_support {

struct TreeEntry {
  std::string path;  // the root joined with the names below it
  mode_t mode = 0;   // st_mode: type and permission bits
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool read = false;  // a regular file whose bytes are in data
  std::string data;   // a regular file's bytes, or a link's target
};

struct TreeSnapshot {
  std::vector<std::string> roots;   // as given, without those inside another
  std::vector<TreeEntry> entries;   // each folder before what it holds
};

// The entries under each root (a missing root is recorded as missing: a
// restore removes it again). Roots are absolute paths.
TreeSnapshot snapshot_take(const std::vector<std::string>& roots);

// Puts the roots back as the snapshot found them; "" on success, else what
// could not be put back.
std::string snapshot_restore(const TreeSnapshot& s);

}  // namespace test_support
