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
// - the world folder: an open-file-description lock (fcntl F_OFD_SETLK, a
//   write lock on the whole file) on its session.lock, the file the game
//   keeps there and takes a POSIX record lock on. The two kinds conflict, so
//   the game and this server keep out of each other's world too. Unlike a
//   record lock, which the process loses when it closes any descriptor of
//   the same file, this one belongs to the lock's own descriptor: it lasts
//   whatever else the server opens, closes or replaces, also when
//   session.lock is another name (a hard link) of level.dat, which the start
//   reads and a save replaces (the rename leaves the locked file under the
//   name session.lock). A session.lock made here holds the three bytes of
//   "☃" (U+2603 in UTF-8), as the game's do. Taken before anything in the
//   world is read or written. A world folder that is missing is not made
//   for it.
//
// A lock held by another process is `busy`: the start stops, touching
// nothing. A session.lock that is a symbolic link is `linked` and not
// followed: once the file a link names is replaced by a rename (a save of
// level.dat, by this server or the game), the link names a new file that
// no lock is on and a second start would get in, so no lock through a link
// keeps the world; the start stops. A lock that cannot be taken for any other
// reason (a folder the server may not write, a file system without locks)
// is `failed` with its errno: the caller decides; nothing is held then.
//
// Called on the main thread during the start only. The world lock's
// descriptor is never duplicated and is close-on-exec, as every descriptor
// here, so only release_world (or the process's end) gives it back. Another
// process sees it with F_GETLK as a write lock without a pid (l_pid -1).
#pragma once

#include <string>

namespace dd_lock {

enum class Status {
  held,     // taken now, kept until the process ends
  busy,     // another process holds it
  linked,   // session.lock is a symbolic link: not followed, nothing held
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
