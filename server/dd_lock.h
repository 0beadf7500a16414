// dd_lock: one server per base folder and per world.
//
// Two servers on one world both save it, and the last one to save wins: a
// player's edits on the other are lost. Two servers in one base folder share
// logs/latest.log, which a start empties. So the start takes two locks and
// holds them until the process ends (their descriptors are never closed;
// the system releases them with the process, so a killed server leaves
// nothing that blocks the next start):
//
// - the base folder: an exclusive flock on the folder's own descriptor. It
//   creates no file in the operator's folder and two spellings of one folder
//   ("." and its full path, or a link to it) take the same lock. Taken
//   before the log is emptied.
// - the world folder: a POSIX record lock (fcntl F_SETLK, a write lock on
//   the whole file) on its session.lock, the file the game keeps there and
//   locks the same way, so the game and this server keep out of each other's
//   world too. A session.lock made here holds the three bytes of "☃" (U+2603
//   in UTF-8), as the game's do. Taken before anything in the world is read
//   or written. A world folder that is missing is not made for it.
//
// A lock held by another process is `busy`: the start stops, touching
// nothing. A lock that cannot be taken for any other reason (a folder the
// server may not write, a file system without locks) is `failed` with its
// errno: the caller decides; nothing is held then.
//
// Called on the main thread during the start only. A POSIX record lock is
// the process's, not the descriptor's: closing any other descriptor of the
// same session.lock in this process would drop it, so nothing else here
// opens that file. Every descriptor is close-on-exec.
#pragma once

#include <string>

namespace dd_lock {

enum class Status {
  held,     // taken now, kept until the process ends
  busy,     // another process holds it
  missing,  // no world folder: nothing to lock
  failed,   // could not be taken (err says why)
};

struct Lock {
  Status status = Status::failed;
  int fd = -1;           // while held; never closed except by release
  int err = 0;           // the errno for `failed`
  bool created = false;  // session.lock was made by this lock
};

// The name of the lock file in a world folder.
constexpr const char* kSessionLock = "session.lock";

// Locks the base folder (empty: the current one), which must exist.
Lock lock_folder(const std::string& dir);
// Locks the world folder's session.lock, making it (with its three bytes)
// when the folder has none; `missing` when the folder does not exist.
Lock lock_world(const std::string& world_folder);
// Gives a world lock back (the start found no world there to serve): a
// session.lock this lock made is removed first, so the folder is left as it
// was found. Nothing for a lock not held.
void release_world(Lock& lock, const std::string& world_folder);

}  // namespace dd_lock
