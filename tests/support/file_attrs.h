// Test helpers for a file's extended attributes and POSIX ACLs, read and
// set with the system's own calls, and for running a step as another user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The access ACL as the system keeps it (system.posix_acl_access).
constexpr const char* kAclAccess = "system.posix_acl_access";
constexpr const char* kAclDefault = "system.posix_acl_default";

// One ACL entry: a tag (kAclUserObj...), the rwx bits (0-7) and, for a named
// user or group, its id.
constexpr uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20;
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id = 0xFFFFFFFFu;
};
// The attribute value of an ACL of these entries (in the system's order:
// owner, named users by id, owning group, mask, others).
std::string acl_value(const std::vector<AclEntry>& entries);

// Every extended attribute of the file (not following a final link), by
// name; empty where the file system has none.
std::map<std::string, std::string> attrs_of(const std::string& path);
std::optional<std::string> attr_of(const std::string& path, const std::string& name);
// Sets one (following links): 0, or the errno.
int set_attr(const std::string& path, const std::string& name, const std::string& value);

// Why files in `dir` cannot be given a user.* attribute or an ACL (a probe
// file is made and removed); empty when they can.
std::string no_user_attrs(const std::string& dir);
std::string no_acls(const std::string& dir);

// Runs `step` in a child process that has dropped to uid and gid (no
// supplementary groups, no capabilities) and returns what it returned;
// nullopt when the child could not drop or died. Root only.
std::optional<std::string> run_as(uid_t uid, gid_t gid, const std::function<std::string()>& step);

}  // namespace test_support
