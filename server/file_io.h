// file_io: whole-file reads, positioned reads of a file kept open, and
// crash-safe whole-file writes.
//
// Every file the server writes goes through write_atomic: the content goes to
// a temporary file in the same folder, is flushed to disk, and is renamed over
// the target, so a crash or a failed write leaves either the old file or the
// new one, never a truncated mix. A new file gets mode 0644; a replaced one
// keeps what the operator set: its mode, its extended attributes (a POSIX
// ACL among them, system.posix_acl_access: the result has the old file's
// mode and ACL both; user.* and the others as far as the server may set
// them), and its owner and group where the server may set them (as root; a
// refusal leaves the server's user's). An attribute that cannot be kept
// never fails the write: the caller is given a WARN line for it. A
// file whose own mode keeps its owner from writing it (no u+w, a 0444
// region file, say) is never replaced, root or not. A path that is a
// symbolic link (or a chain of them) is written through: the temporary file
// goes beside the link's final target and replaces it, so the link stays a
// link and its target (often on another disk) gets the new content, mode,
// owner and attributes kept. A temporary file left by a killed process is
// removed by remove_temp_files. Failures carry the errno of the step that
// failed.
//
// Only regular files are read or replaced (a link to one counts): every
// open is non-blocking and looks at what it opened before reading, so a
// FIFO, a socket or a device at a file's path (a stand-in for a file on a
// hung mount) is refused at once with kNotRegular instead of holding the
// caller until someone opens its other end; a folder is refused with
// EISDIR.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace file_io {

enum class ReadStatus { ok, missing, failed };

// The error of a path that names something other than a regular file or a
// folder (a FIFO, a socket, a device). Above every errno value.
constexpr int kNotRegular = 1 << 20;
// The cause in words: "not a regular file" for kNotRegular, else the
// system's text for the errno.
std::string error_text(int err);

// Reads the whole file into out (replacing its content), straight into the
// string's storage (sized from the file's length, grown if it grows).
// `missing` when the file does not exist; `failed` for any other error,
// anything but a regular file included (out then unspecified). When err is
// given it receives the errno of the failure (0 on success; kNotRegular,
// EISDIR as open_read). A file of more than `most` bytes is `failed` with
// EFBIG, out holding what was read of it: nothing when the open file's size
// says so, which is looked at first; for one that grows while it is read
// (or whose size says nothing, as /proc's), the first `most` + 1 bytes.
ReadStatus read_all(const std::string& path, std::string& out, int* err = nullptr, uint64_t most = UINT64_MAX);

// ---- a file kept open and read in pieces ----
// Opens a regular file read-only (close-on-exec) without waiting on what the
// path names: the descriptor, or -1 with *err set to the cause (ENOENT when
// missing, EISDIR for a folder, kNotRegular for a FIFO, socket or device,
// EMFILE/ENFILE out of handles, ...). Never blocks for a FIFO with no
// writer. Every read of a world's or the server's files goes through it.
// The caller closes it with close_file. The descriptor keeps the file it
// opened: one replaced by a rename (a save) stays readable as it was until
// closed.
int open_read(const std::string& path, int* err);
void close_file(int fd);
// Reads up to n bytes at `offset` into out (retrying interrupted and partial
// reads): the number read, which is below n only at the end of the file or
// on an error (*err then holds its errno, else 0). One pread per piece; the
// file position is not used, so reads need no seek.
uint64_t read_at(int fd, uint64_t offset, void* out, uint64_t n, int* err);

// Replaces the file's content atomically (through symbolic links, above).
// Only a regular file, or nothing, is replaced: a folder is refused with
// EISDIR, anything else that is not a regular file with kNotRegular, and a
// file without its owner's write bit with EACCES, before a temporary file
// is made. The replacement has the mode, owner and group of the file it
// replaces (owner and group only where the system lets the server give
// them: as root; else the group when the server's user is in it) and its
// extended attributes: each one the new file does not have already is
// copied (read from the old file's final path, set on the new file's
// descriptor; a file system without them has none to keep), and an ACL
// the new file got from its folder's default ACL is taken away when the
// old file had none. The content is written first, then the owner, the
// attributes and the mode are set, so the write takes no set-id bit or
// file capability away and the mode agrees with the ACL (its group bits
// are the ACL's mask). An attribute that cannot be kept (the system
// refuses it: a security.* one for want of a right, no room) leaves the
// write going on: when `warnings` is given, one line is appended to it per
// such attribute, "Could not keep the extended attribute NAME of PATH:
// REASON" (PATH as given; "the extended attributes" when the old file's
// list cannot be read), for the caller to log as a WARN, only once the
// file is replaced; where an ACL is lost so, the group bits become the
// owning group's own entry, never its mask, so nobody gains access. A new
// file has mode 0644. False when any step failed; the old file is then
// untouched and no temporary file is left behind. An old file with
// attributes costs a 64 KiB name list and two 64 KiB value buffers.
bool write_atomic(const std::string& path, std::string_view content, std::vector<std::string>* warnings = nullptr);
// write_atomic giving the cause: 0 when written, else the errno of the step
// that failed (EFBIG past the file-size limit, ENOSPC, EACCES, ELOOP for a
// link chain longer than 40 links, EISDIR, kNotRegular, ...).
int write_atomic_err(const std::string& path, std::string_view content,
                     std::vector<std::string>* warnings = nullptr);

// The file a write to `path` replaces: the path itself, or the final target
// of the symbolic links it names (a relative target is taken from its link's
// folder). Empty, with errno set (ELOOP past 40 links), when a link cannot
// be followed; a missing target is returned as it is (the write creates it).
std::string write_target(const std::string& path);

// What tells one version of a file from the next: device, inode, size,
// modification and status-change times (so a chmod counts too), following
// links. A file rewritten by write_atomic always gets a new inode. `exists`
// 0 when the file cannot be looked at (then the other fields are 0), so two
// looks at a file still missing compare equal; `regular` 1 for a regular
// file (not a folder or a device).
struct Stamp {
  uint8_t exists = 0, regular = 0;
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const Stamp&) const = default;
};
Stamp file_stamp(const std::string& path);
// The stamp of an open file: what file_stamp gives for the path it was
// opened from while that path still names it.
Stamp fd_stamp(int fd);

// True when the name is one write_atomic gives its temporary files: a
// non-empty target name, ".tmp-" and six ASCII letters or digits.
bool is_temp_name(std::string_view name);
// Which names of a folder are files the caller writes with write_atomic.
using NameTest = bool (*)(std::string_view name);
// Removes the temporary files that writes of the folder's `own` files left
// when they never finished (the process was killed): the regular files of
// the folder (not of its subfolders) named "<name>.tmp-XXXXXX" for a name
// `own` accepts, and, for each file of the folder with such a name that is
// a symbolic link, those named "<final target's name>.tmp-XXXXXX" beside
// the link's final target (where the write through the link made them).
// Any other file is kept, temporary-looking or not. The number removed; 0
// for a missing folder. Reads the folder once, and once each folder that
// its links point into.
uint64_t remove_temp_files(const std::string& folder, NameTest own);

// Creates the folder and its parents (mode 0755). True when it exists after.
bool make_dirs(const std::string& path);
// Creates the folder alone (mode 0755), never its parent: ENOENT when the
// parent is missing. 0 when it is a folder after (made now or before), else
// the errno (ENOTDIR when something else is in its place).
int make_dir(const std::string& path);

}  // namespace file_io
