#include "server/file_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "tests/support/bounded.h"
#include "tests/support/file_attrs.h"
#include "tests/support/server_proc.h"

namespace {

struct TempDir {
  std::string path = test_support::make_temp_dir();
  ~TempDir() { test_support::remove_tree(path); }
};

size_t entries(const std::string& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++n;
  return n;
}

}  // namespace

TEST(FileIo, WriteReplacesContentWithMode0644) {
  TempDir d;
  std::string f = d.path + "/a.json";
  ASSERT_TRUE(file_io::write_atomic(f, "old"));
  ASSERT_TRUE(file_io::write_atomic(f, "new content"));
  std::string got;
  ASSERT_EQ(file_io::read_all(f, got), file_io::ReadStatus::ok);
  EXPECT_EQ(got, "new content");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(entries(d.path), 1u);  // no temporary file left
}

TEST(FileIo, FailedWriteLeavesOldFileAndNoTemporary) {
  TempDir d;
  std::string f = d.path + "/keep.txt";
  ASSERT_TRUE(file_io::write_atomic(f, "precious"));
  // The target is a non-empty folder: the rename must fail.
  std::string blocked = d.path + "/dir";
  ASSERT_TRUE(file_io::make_dirs(blocked + "/inner"));
  EXPECT_FALSE(file_io::write_atomic(blocked, "x"));
  // A folder that does not exist: the temporary cannot be made.
  EXPECT_FALSE(file_io::write_atomic(d.path + "/nope/file", "x"));
  std::string got;
  ASSERT_EQ(file_io::read_all(f, got), file_io::ReadStatus::ok);
  EXPECT_EQ(got, "precious");
  EXPECT_EQ(entries(d.path), 2u);
}

// A read given the most it may take: a file of that size is read whole; a
// larger one is refused by its size before a byte of it is read (a sparse
// GiB included), and one whose size says less than it holds (a /proc file
// says 0) stops one byte past the most.
TEST(FileIo, AReadRefusesAFileOfMoreThanItsMostWithoutReadingIt) {
  TempDir d;
  const std::string f = d.path + "/f";
  struct Case {
    const char* what;
    std::string path;
    uint64_t size;  // made sparse; 0: the path is there already
    uint64_t most;
    int err;
    size_t read;  // bytes in `got` after
  };
  const Case cases[] = {
      {"as large as the most", f, 4096, 4096, 0, 4096},
      {"one byte more", f, 4097, 4096, EFBIG, 0},
      {"a sparse GiB", f, 1u << 30, 1u << 20, EFBIG, 0},
      {"a size that says less than it holds", "/proc/self/maps", 0, 16, EFBIG, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.size != 0) {
      test_support::write_file(f, "");
      ASSERT_EQ(::truncate(f.c_str(), static_cast<off_t>(c.size)), 0);
    }
    std::string got = "stale";
    int err = -1;
    const file_io::ReadStatus read = file_io::read_all(c.path, got, &err, c.most);
    EXPECT_EQ(read, c.err == 0 ? file_io::ReadStatus::ok : file_io::ReadStatus::failed);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(got.size(), c.read);
  }
}

TEST(FileIo, ReadStatuses) {
  TempDir d;
  std::string got = "stale";
  EXPECT_EQ(file_io::read_all(d.path + "/missing", got), file_io::ReadStatus::missing);
  EXPECT_EQ(file_io::read_all(d.path, got), file_io::ReadStatus::failed);  // a folder
  ASSERT_TRUE(file_io::make_dirs(d.path + "/x/y/z"));
  EXPECT_TRUE(std::filesystem::is_directory(d.path + "/x/y/z"));
}

// A write to a link replaces the link's final target, beside which the
// temporary file is made; the link itself stays a link.
TEST(FileIo, WritesGoThroughSymbolicLinks) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link name in world/ -> link text
    std::string target;                                      // the file that must get the content
  };
  const Case cases[] = {
      {"absolute link to another folder", {{"level.dat", "@/disk/level.dat"}}, "disk/level.dat"},
      {"relative link", {{"level.dat", "../disk/level.dat"}}, "disk/level.dat"},
      {"chain of two links", {{"level.dat", "hop"}, {"hop", "../disk/level.dat"}}, "disk/level.dat"},
      {"link to a missing file", {{"level.dat", "../disk/new.dat"}}, "disk/new.dat"},
  };
  for (const Case& c : cases) {
    TempDir d;
    ASSERT_TRUE(file_io::make_dirs(d.path + "/world"));
    ASSERT_TRUE(file_io::make_dirs(d.path + "/disk"));
    test_support::write_file(d.path + "/disk/level.dat", "old");
    for (const auto& [name, to] : c.links) {
      std::string text = to[0] == '@' ? d.path + to.substr(1) : to;
      ASSERT_EQ(symlink(text.c_str(), (d.path + "/world/" + name).c_str()), 0) << c.what;
    }
    const std::string link = d.path + "/world/level.dat";
    EXPECT_EQ(std::filesystem::weakly_canonical(file_io::write_target(link)),
              std::filesystem::weakly_canonical(d.path + "/" + c.target))
        << c.what;
    ASSERT_EQ(file_io::write_atomic_err(link, "new"), 0) << c.what;
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what;
    EXPECT_EQ(test_support::read_file(d.path + "/" + c.target), "new") << c.what;
    EXPECT_EQ(test_support::read_file(link), "new") << c.what;
    EXPECT_EQ(entries(d.path + "/world"), c.links.size()) << c.what;  // no temporary beside the link
    EXPECT_EQ(entries(d.path + "/disk"), c.target == "disk/new.dat" ? 2u : 1u) << c.what;
  }
  // A loop cannot be written through: nothing is made.
  TempDir d;
  ASSERT_EQ(symlink("b", (d.path + "/a").c_str()), 0);
  ASSERT_EQ(symlink("a", (d.path + "/b").c_str()), 0);
  EXPECT_EQ(file_io::write_atomic_err(d.path + "/a", "x"), ELOOP);
  EXPECT_EQ(entries(d.path), 2u);
}

// A replaced file keeps the mode the operator gave it, read through any
// link to the file itself; a file its owner may not write is refused before
// anything is made, also for root, who could write it; only a new file gets
// 0644.
TEST(FileIo, ReplacedFilesKeepTheirMode) {
  struct Case {
    const char* what;
    mode_t mode;  // of the existing file; 0: none
    bool link;    // written through a link whose own mode is 0777
    int err;
    mode_t after;
  };
  const Case cases[] = {
      {"0600 kept", 0600, false, 0, 0600},
      {"0640 kept through a link", 0640, true, 0, 0640},
      {"0444 refused", 0444, false, EACCES, 0444},
      {"0044 refused through a link", 0044, true, EACCES, 0044},
      {"a new file is 0644", 0, false, 0, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const std::string file = d.path + "/disk/r.0.0.mca";
    const std::string path = c.link ? d.path + "/region/r.0.0.mca" : file;
    ASSERT_TRUE(file_io::make_dirs(d.path + "/disk") && file_io::make_dirs(d.path + "/region"));
    ASSERT_EQ(c.link ? ::symlink(file.c_str(), path.c_str()) : 0, 0);
    if (c.mode != 0) {
      test_support::write_file(file, "old");
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    EXPECT_EQ(file_io::write_atomic_err(path, "new"), c.err);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(test_support::read_file(file), c.err == 0 ? "new" : "old");
    EXPECT_EQ(entries(d.path + "/disk"), 1u);  // no temporary left
  }
}

// A file of another user (an operator's 0600 file of uid 1234) stays his
// when root saves it, written directly or through a link; only root may
// give a file away.
TEST(FileIo, ReplacedFilesKeepTheirOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir d;
  const std::string file = d.path + "/r.0.0.mca", link = d.path + "/link.mca";
  ASSERT_EQ(::symlink("r.0.0.mca", link.c_str()), 0);
  test_support::write_file(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(::chown(file.c_str(), 1234, 1235), 0);
  for (const std::string& path : {file, link}) {
    ASSERT_EQ(file_io::write_atomic_err(path, "new " + path), 0);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u) << path;
    EXPECT_EQ(st.st_gid, 1235u) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    EXPECT_EQ(test_support::read_file(file), "new " + path);
  }
}

// A replaced file keeps every extended attribute the operator set on it,
// byte for byte, with its mode, written directly or through a link: a
// user.* one and an ACL letting user 1234 read it (a backup user's); an ACL
// whose mask is wider than the owning group's entry (the mode's group bits
// are the mask); and a file without an ACL in a folder with a default ACL
// gets none. Nothing is warned. Skipped where the temporary folder's file
// system has no user.* attributes; the ACL rows where it has no ACLs.
TEST(FileIo, ReplacedFilesKeepTheirExtendedAttributes) {
  using test_support::AclEntry;
  TempDir probe;
  if (const std::string why = test_support::no_user_attrs(probe.path); !why.empty()) GTEST_SKIP() << why;
  const std::string no_acls = test_support::no_acls(probe.path);
  const std::string reader = test_support::acl_value({{test_support::kAclUserObj, 6},
                                                      {test_support::kAclUser, 4, 1234},
                                                      {test_support::kAclGroupObj, 4},
                                                      {test_support::kAclMask, 4},
                                                      {test_support::kAclOther, 0}});
  const std::string writer = test_support::acl_value({{test_support::kAclUserObj, 6},
                                                      {test_support::kAclUser, 6, 1234},
                                                      {test_support::kAclGroupObj, 4},
                                                      {test_support::kAclMask, 6},
                                                      {test_support::kAclOther, 0}});
  struct Case {
    const char* what;
    bool link;
    const std::string* acl;  // the file's, or none
    bool default_acl;        // its folder has one
    mode_t mode;             // the file's (with an ACL, what the ACL gives)
  };
  const Case cases[] = {
      {"a user attribute only", false, nullptr, false, 0600},
      {"a user attribute and an ACL", false, &reader, false, 0640},
      {"a user attribute and an ACL, through a link", true, &reader, false, 0640},
      {"an ACL whose mask is wider than the group's entry", false, &writer, false, 0660},
      {"no ACL, in a folder with a default ACL", false, nullptr, true, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.acl != nullptr || c.default_acl) && !no_acls.empty()) {
      std::cout << "row skipped: " << no_acls << "\n";
      continue;
    }
    TempDir d;
    const std::string file = d.path + "/disk/r.0.0.mca";
    const std::string path = c.link ? d.path + "/region/r.0.0.mca" : file;
    ASSERT_TRUE(file_io::make_dirs(d.path + "/disk") && file_io::make_dirs(d.path + "/region"));
    ASSERT_EQ(c.link ? ::symlink(file.c_str(), path.c_str()) : 0, 0);
    test_support::write_file(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    ASSERT_EQ(test_support::set_attr(file, "user.rozede.backup", "nightly to /srv/backup"), 0);
    const std::string folder = d.path + "/disk";
    ASSERT_EQ(c.acl != nullptr ? test_support::set_attr(file, test_support::kAclAccess, *c.acl) : 0, 0);
    ASSERT_EQ(c.default_acl ? test_support::set_attr(folder, test_support::kAclDefault, reader) : 0, 0);
    const std::map<std::string, std::string> before = test_support::attrs_of(file);
    ASSERT_EQ(before.count(test_support::kAclAccess), c.acl != nullptr ? 1u : 0u);
    std::vector<std::string> warnings;
    EXPECT_EQ(file_io::write_atomic_err(path, "new", &warnings), 0);
    EXPECT_EQ(test_support::read_file(file), "new");
    EXPECT_EQ(test_support::attrs_of(file), before);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(warnings, std::vector<std::string>{});
    EXPECT_EQ(entries(d.path + "/disk"), 1u);  // no temporary left
  }
}

// An attribute the writer may not set (a security.* one, for a server that
// is not root) is a warning naming the file, the attribute and the cause,
// never a failed write: the content is replaced, every other attribute and
// the mode are kept. Root makes the file of uid 1234, who writes it.
TEST(FileIo, AnAttributeThatCannotBeKeptIsAWarningNotAFailedWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set the security.* attribute another user cannot copy";
  TempDir d;
  if (const std::string why = test_support::no_user_attrs(d.path); !why.empty()) GTEST_SKIP() << why;
  const std::string file = d.path + "/r.0.0.mca";
  test_support::write_file(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(::chown(file.c_str(), 1234, 1234), 0);
  ASSERT_EQ(::chown(d.path.c_str(), 1234, 1234), 0);
  ASSERT_EQ(test_support::set_attr(file, "user.rozede.backup", "nightly"), 0);
  if (const int err = test_support::set_attr(file, "security.rozede", "label"); err != 0)
    GTEST_SKIP() << "no security.* attributes here: " << std::strerror(err);
  const std::optional<std::string> got = test_support::run_as(1234, 1234, [&file] {
    std::vector<std::string> warnings;
    std::string out = std::to_string(file_io::write_atomic_err(file, "new", &warnings));
    for (const std::string& w : warnings) out += "\n" + w;
    return out;
  });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "0\nCould not keep the extended attribute security.rozede of " + file + ": Operation not permitted");
  EXPECT_EQ(test_support::read_file(file), "new");
  EXPECT_EQ(test_support::attrs_of(file), (std::map<std::string, std::string>{{"user.rozede.backup", "nightly"}}));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(entries(d.path), 1u);
}

// A link into another filesystem (a world kept on another disk): the
// temporary file must be made beside the link's target, since a rename
// cannot cross filesystems (beside the link it fails with EXDEV). /dev/shm
// stands for the other disk; the test is skipped where it shares the
// temporary folder's filesystem.
TEST(FileIo, WritesThroughALinkIntoAnotherFilesystem) {
  TempDir d;
  char pattern[] = "/dev/shm/rozede-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string disk = pattern;
  struct stat here, there;
  ASSERT_EQ(::stat(d.path.c_str(), &here), 0);
  ASSERT_EQ(::stat(disk.c_str(), &there), 0);
  if (here.st_dev == there.st_dev) {
    test_support::remove_tree(disk);
    GTEST_SKIP() << "/dev/shm is on the temporary folder's filesystem";
  }
  test_support::write_file(disk + "/level.dat", "old");
  ASSERT_TRUE(file_io::make_dirs(d.path + "/world"));
  const std::string link = d.path + "/world/level.dat";
  ASSERT_EQ(::symlink((disk + "/level.dat").c_str(), link.c_str()), 0);
  EXPECT_EQ(file_io::write_atomic_err(link, "new"), 0);
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test_support::read_file(disk + "/level.dat"), "new");
  EXPECT_EQ(entries(d.path + "/world"), 1u);
  EXPECT_EQ(entries(disk), 1u);
  test_support::remove_tree(disk);
}

// make_dir makes one folder and never its parent, so a folder that went
// away is not made again underneath it.
TEST(FileIo, MakeDirNeverMakesTheParent) {
  TempDir d;
  test_support::write_file(d.path + "/file", "x");
  const std::pair<std::string, int> cases[] = {
      {"/new", 0}, {"/new", 0}, {"/gone/new", ENOENT}, {"/file", ENOTDIR}, {"/file/new", ENOTDIR}};
  for (const auto& [path, err] : cases) EXPECT_EQ(file_io::make_dir(d.path + path), err) << path;
  EXPECT_TRUE(std::filesystem::is_directory(d.path + "/new"));
  EXPECT_FALSE(std::filesystem::exists(d.path + "/gone"));
}

// The cause of a failed write comes back as its errno: past the file-size
// limit (with SIGXFSZ ignored, as the server runs), in a missing folder.
TEST(FileIo, FailedWritesNameTheirCause) {
  TempDir d;
  EXPECT_EQ(file_io::write_atomic_err(d.path + "/nope/file", "x"), ENOENT);
  const std::string f = d.path + "/big.dat";
  ASSERT_TRUE(file_io::write_atomic(f, "old"));
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    _exit(file_io::write_atomic_err(f, std::string(10000, 'x')) == EFBIG ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(test_support::read_file(f), "old");
  EXPECT_EQ(entries(d.path), 1u);
}

// A stamp changes with every rewrite, even one of the same size at once,
// and two looks at a file still missing are equal.
TEST(FileIo, StampsTellVersionsApart) {
  TempDir d;
  const std::string f = d.path + "/r.0.0.mca";
  const file_io::Stamp missing = file_io::file_stamp(f);
  EXPECT_EQ(missing.exists, 0);
  EXPECT_EQ(file_io::file_stamp(f), missing);
  ASSERT_TRUE(file_io::write_atomic(f, "aaaa"));
  const file_io::Stamp first = file_io::file_stamp(f);
  EXPECT_EQ(first.exists, 1);
  EXPECT_EQ(first.regular, 1);
  EXPECT_EQ(file_io::file_stamp(d.path).regular, 0);
  EXPECT_EQ(first.size, 4u);
  EXPECT_EQ(file_io::file_stamp(f), first);
  ASSERT_TRUE(file_io::write_atomic(f, "bbbb"));
  EXPECT_NE(file_io::file_stamp(f), first);
  ASSERT_EQ(symlink(f.c_str(), (d.path + "/link").c_str()), 0);
  EXPECT_EQ(file_io::file_stamp(d.path + "/link"), file_io::file_stamp(f));  // links are followed
}

namespace {

TEST(FileIo, TempNamesAreExactlyTheWritersOwn) {
  struct Case {
    std::string_view name;
    bool temp;
  };
  const Case cases[] = {
      {"ops.json.tmp-Ab3dE9", true},  {"r.0.0.mca.tmp-000000", true}, {"x.tmp-zzzzzz", true},
      {".tmp-abcdef", false},         {"ops.json.tmp-abcde", false},  {"ops.json.tmp-abcdefg", false},
      {"ops.json.tmp-abc-ef", false}, {"ops.json.tmp_abcdef", false}, {"ops.json", false},
      {"notes.tmp", false},           {"a.TMP-abcdef", false},        {"a.tmp-abcd\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(file_io::is_temp_name(c.name), c.temp) << c.name;
}

// Only regular files of the folder itself with the writer's names go; a
// real leftover of a write is among them.
TEST(FileIo, RemoveTempFilesTakesOnlyLeftovers) {
  TempDir t;
  const std::string d = t.path;
  for (const char* name : {"ops.json.tmp-Ab3dE9", "server.properties.tmp-q1W2e3", "ops.json", "notes.tmp-1234567",
                           "keep.tmp-abc"}) {
    test_support::write_file(d + "/" + name, "x");
  }
  ASSERT_EQ(mkdir((d + "/dir.tmp-abcdef").c_str(), 0755), 0);            // a folder: stays
  ASSERT_EQ(symlink("ops.json", (d + "/link.tmp-abcdef").c_str()), 0);  // a link: stays
  test_support::write_file(d + "/sub/inner.tmp-abcdef", "x");           // a subfolder: not looked at
  const file_io::NameTest any = [](std::string_view) { return true; };
  EXPECT_EQ(file_io::remove_temp_files(d, any), 2u);
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(d)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dir.tmp-abcdef", "keep.tmp-abc", "link.tmp-abcdef", "notes.tmp-1234567",
                                            "ops.json", "sub"}));
  EXPECT_TRUE(test_support::file_exists(d + "/sub/inner.tmp-abcdef"));
  EXPECT_EQ(file_io::remove_temp_files(d + "/missing", any), 0u);
}

// Only the temporary files of the folder's own names go, and for its own
// files that are links, those of their final targets' names beside the
// targets, where a write through the link made them; an operator's
// temporary-looking files stay, here and beside the targets.
TEST(FileIo, RemoveTempFilesOfOwnNamesAndBesideLinkedTargets) {
  TempDir t;
  const std::string region = t.path + "/region", disk = t.path + "/disk";
  const std::vector<std::string> gone = {
      region + "/r.0.0.mca.tmp-abc123",   // the folder's own file
      disk + "/moved.mca.tmp-abc123",     // beside the target of r.1.0.mca
      disk + "/far.mca.tmp-Zz9Zz9",       // beside the end of a chain of two links
  };
  const std::vector<std::string> kept = {
      region + "/notes.tmp-abcdef",       // not a name the folder's owner writes
      disk + "/r.1.0.mca.tmp-abc123",     // the link's name, not its target's
      disk + "/other.mca.tmp-abc123",     // a target of no link
      disk + "/secret.txt.tmp-abc123",    // the target of a link not of an own name
  };
  for (const std::string& f : gone) test_support::write_file(f, "x");
  for (const std::string& f : kept) test_support::write_file(f, "keep");
  for (const char* f : {"moved.mca", "far.mca", "secret.txt"}) test_support::write_file(disk + "/" + f, "data");
  ASSERT_EQ(::symlink("../disk/moved.mca", (region + "/r.1.0.mca").c_str()), 0);
  ASSERT_EQ(::symlink((t.path + "/hop").c_str(), (region + "/r.2.0.mca").c_str()), 0);
  ASSERT_EQ(::symlink("disk/far.mca", (t.path + "/hop").c_str()), 0);
  ASSERT_EQ(::symlink("../disk/secret.txt", (region + "/notes.txt").c_str()), 0);
  const file_io::NameTest regions = [](std::string_view n) { return n.size() > 4 && n.substr(0, 2) == "r."; };
  EXPECT_EQ(file_io::remove_temp_files(region, regions), gone.size());
  for (const std::string& f : gone) EXPECT_FALSE(test_support::file_exists(f)) << f;
  for (const std::string& f : kept) EXPECT_EQ(test_support::read_file(f), "keep") << f;
  EXPECT_EQ(test_support::read_file(disk + "/moved.mca"), "data");
}

}  // namespace

// Positioned reads return what lies at the offset, fewer bytes only at the
// end of the file, and the errno of a read that fails; whole reads of a
// file of any length read it all.
TEST(FileIo, PositionedAndWholeReads) {
  TempDir d;
  std::string content(200000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const std::string f = d.path + "/data";
  test_support::write_file(f, content);
  int err = -1;
  const int fd = file_io::open_read(f, &err);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(err, 0);
  struct Case {
    uint64_t offset, n, got;
  } cases[] = {{0, 4, 4}, {65530, 70000, 70000}, {199990, 100, 10}, {200000, 5, 0}, {300000, 5, 0}};
  for (const Case& c : cases) {
    std::string buf(c.n, '\0');
    EXPECT_EQ(file_io::read_at(fd, c.offset, buf.data(), c.n, &err), c.got) << c.offset;
    EXPECT_EQ(err, 0) << c.offset;
    EXPECT_EQ(buf.substr(0, c.got), content.substr(std::min<uint64_t>(c.offset, content.size()), c.got)) << c.offset;
  }
  EXPECT_EQ(file_io::fd_stamp(fd), file_io::file_stamp(f));
  file_io::close_file(fd);
  EXPECT_EQ(file_io::open_read(d.path + "/missing", &err), -1);
  EXPECT_EQ(err, ENOENT);
  for (size_t n : {size_t{0}, size_t{1}, size_t{65536}, content.size()}) {
    test_support::write_file(f, content.substr(0, n));
    std::string got = "stale";
    ASSERT_EQ(file_io::read_all(f, got), file_io::ReadStatus::ok) << n;
    EXPECT_EQ(got, content.substr(0, n)) << n;
  }
}

namespace {

// The idle time after which a call waits on the FIFO (test_support's rule):
// the calls read a small file or open one, which leaves the test's work
// idle for a disk read at most; shorter than a wait's bound so that the
// table's calls, should each wait, fail within ctest's timeout.
constexpr std::chrono::seconds kFifoBound{10};

// Runs `call` on a thread of its own. One that has not returned once the
// test's work has sat idle for kFifoBound waits on the FIFO at `fifo`: its
// other end is opened (and closed) to free it, and the test fails.
template <class Call>
auto bounded(const std::string& fifo, Call call) -> decltype(call()) {
  auto result = std::async(std::launch::async, call);
  const auto returned = [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  if (!test_support::comes_within(returned, kFifoBound)) {
    ADD_FAILURE() << "still waiting on " << fifo;
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
  }
  return result.get();
}

}  // namespace

// Only regular files are read or replaced, a link to one included: a
// folder is refused with EISDIR, a FIFO (a stand-in for a file on a hung
// mount) at once with kNotRegular instead of waiting for a writer, and a
// write never replaces either.
TEST(FileIo, OnlyRegularFilesAreReadOrReplaced) {
  struct Case {
    const char* what;
    const char* make;  // "file", "folder", "fifo"
    bool link;         // the path is a link to what was made
    int err;           // of reads and writes; 0: both succeed
  };
  const Case cases[] = {
      {"regular file", "file", false, 0},
      {"link to a regular file", "file", true, 0},
      {"folder", "folder", false, EISDIR},
      {"link to a folder", "folder", true, EISDIR},
      {"FIFO", "fifo", false, file_io::kNotRegular},
      {"link to a FIFO", "fifo", true, file_io::kNotRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const std::string made = d.path + "/made", path = c.link ? d.path + "/link" : made;
    const std::string kind = c.make;
    if (kind == "file") test_support::write_file(made, "old");
    ASSERT_EQ(kind == "folder" ? ::mkdir(made.c_str(), 0755) : kind == "fifo" ? ::mkfifo(made.c_str(), 0644) : 0, 0);
    ASSERT_EQ(c.link ? ::symlink("made", path.c_str()) : 0, 0);
    int err = -1;
    std::string got;
    const file_io::ReadStatus read = bounded(made, [&] { return file_io::read_all(path, got, &err); });
    EXPECT_EQ(read, c.err == 0 ? file_io::ReadStatus::ok : file_io::ReadStatus::failed);
    EXPECT_EQ(err, c.err);
    const int fd = bounded(made, [&] { return file_io::open_read(path, &err); });
    EXPECT_EQ(fd >= 0, c.err == 0);
    EXPECT_EQ(err, c.err);
    file_io::close_file(fd);
    EXPECT_EQ(file_io::write_atomic_err(path, "new"), c.err);
    struct stat st;
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), kind == "file");
    EXPECT_EQ(S_ISFIFO(st.st_mode), kind == "fifo");
    if (kind == "file") {
      EXPECT_EQ(test_support::read_file(made), "new");
    }
    EXPECT_EQ(entries(d.path), c.link ? 2u : 1u);  // no temporary left
  }
  EXPECT_EQ(file_io::error_text(file_io::kNotRegular), "not a regular file");
  EXPECT_EQ(file_io::error_text(EISDIR), "Is a directory");
}
