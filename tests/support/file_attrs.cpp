// Extended attributes, ACLs and a step run as another user, for the tests
// of what a save keeps of a file.
#include "tests/support/file_attrs.h"

#include <grp.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/server_proc.h"

namespace test_support {

// Writes each number low byte first whatever the host's byte order: a 4-byte header, then 8 bytes
// an entry, so five entries make 44 bytes. Entries go out in the order given, neither sorted nor
// checked, so the caller must supply the system's order.
std::string acl_value(const std::vector<AclEntry>& entries) {
  std::string out;
  // The low byte comes first: put(0x10, 2) appends the bytes 10 00.
  const auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(2, 4);  // the version
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

std::map<std::string, std::string> attrs_of(const std::string& path) {
  std::map<std::string, std::string> out;
  // Linux allows at most 65536 bytes for a name list and for one value, so neither buffer can be
  // too small.
  std::vector<char> names(65536), value(65536);
  const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
  // The names lie end to end, each closed by a NUL, hence the + 1. A failed listing gives n = -1,
  // so the loop never runs and the map stays empty.
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
    const ssize_t len = ::lgetxattr(path.c_str(), &names[at], value.data(), value.size());
    // A value that cannot be read is left out, while an empty one (len 0) is kept as an empty
    // string.
    if (len >= 0) out[&names[at]] = std::string(value.data(), static_cast<size_t>(len));
  }
  return out;
}

// Tells a missing attribute (nullopt) from one whose value is empty.
std::optional<std::string> attr_of(const std::string& path, const std::string& name) {
  const std::map<std::string, std::string> all = attrs_of(path);
  const auto it = all.find(name);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

int set_attr(const std::string& path, const std::string& name, const std::string& value) {
  return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

namespace {

// Why a probe file in dir cannot take the attribute; empty when it can.
std::string probe(const std::string& dir, const std::string& name, const std::string& value) {
  const std::string file = dir + "/attr-probe";
  write_file(file, "");
  // The error is held in err because the unlink that follows may change errno.
  const int err = set_attr(file, name, value);
  ::unlink(file.c_str());
  return err == 0 ? std::string() : dir + " cannot take " + name + ": " + std::strerror(err);
}

}  // namespace

std::string no_user_attrs(const std::string& dir) { return probe(dir, "user.probe", "1"); }

std::string no_acls(const std::string& dir) {
  // The named user 1234 makes this more than plain mode bits can express, and a named entry
  // requires the mask.
  return probe(dir, kAclAccess,
               acl_value({{kAclUserObj, 6}, {kAclUser, 4, 1234}, {kAclGroupObj, 4}, {kAclMask, 4}, {kAclOther, 4}}));
}

std::optional<std::string> run_as(uid_t uid, gid_t gid, const std::function<std::string()>& step) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  // Groups are dropped before the user id: without root the process could no longer change them.
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // Dropping every id to a non-zero one also clears every capability.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) _exit(2);
    const std::string out = step();
    for (size_t at = 0; at < out.size();) {
      const ssize_t k = ::write(pipe_fds[1], out.data() + at, out.size() - at);
      if (k <= 0) _exit(3);
      at += static_cast<size_t>(k);
    }
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  // The pipe is drained before waitpid: a child with more output than the pipe holds would block
  // in write while the parent waited for it.
  for (ssize_t k; (k = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) break;
    out.append(buf, static_cast<size_t>(k));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Output that came before a failure is dropped, so a caller never gets part of a result.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace test_support
