// The harness's folder snapshot: after any change a start could make (a
// file rewritten in place or replaced, one added or removed, a folder made
// or removed, a mode changed, a link retargeted, a hard link broken), the
// restore gives back the same names, types, modes, times and bytes, and an
// untouched file keeps its inode.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "tests/support/server_proc.h"
#include "tests/support/tree_snapshot.h"

namespace {

using test_support::TreeEntry;
using test_support::TreeSnapshot;

// Everything a restore must give back, by path; the inode too when `inodes`.
std::map<std::string, std::string> described(const TreeSnapshot& s, bool inodes) {
  std::map<std::string, std::string> out;
  for (const TreeEntry& e : s.entries) {
    std::string d = std::to_string(e.mode) + " " + std::to_string(e.size) + " " + std::to_string(e.mtime.tv_sec) +
                    "." + std::to_string(e.mtime.tv_nsec) + " " + e.data;
    if (inodes) d += " inode " + std::to_string(e.ino);
    out[e.path] = d;
  }
  return out;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_ino;
}

// A base folder and a world elsewhere, as a start is given them.
struct Folders {
  std::string base = test_support::make_temp_dir(), world = test_support::make_temp_dir();
  Folders() {
    test_support::write_file(base + "/server.properties", "motd=x\n");
    test_support::write_file(base + "/logs/latest.log", "old lines\n");
    test_support::write_file(base + "/notes.tmp-abc123", "a leftover");
    test_support::write_file(world + "/level.dat", std::string("\x0a\x00\x00\x00", 4));
    test_support::write_file(world + "/region/r.0.0.mca", std::string(70000, 'r'));
    ::link((world + "/level.dat").c_str(), (world + "/session.lock").c_str());
    ::symlink("r.0.0.mca", (world + "/region/r.link.mca").c_str());
    ::mkfifo((world + "/region/fifo").c_str(), 0640);
    ::chmod((world + "/region").c_str(), 0750);
    ::chmod((base + "/server.properties").c_str(), 0640);
  }
  ~Folders() {
    test_support::remove_tree(base);
    test_support::remove_tree(world);
  }
};

TEST(TreeSnapshot, ARestoreUndoesEveryKindOfChange) {
  struct Case {
    const char* what;
    std::function<void(const Folders&)> change;
  };
  const Case cases[] = {
      {"a file rewritten in place", [](const Folders& f) { test_support::write_file(f.base + "/logs/latest.log", ""); }},
      {"a file replaced",
       [](const Folders& f) {
         test_support::write_file(f.base + "/server.properties.new", "motd=x\nmax-players=20\n");
         std::rename((f.base + "/server.properties.new").c_str(), (f.base + "/server.properties").c_str());
       }},
      {"files and a folder added",
       [](const Folders& f) {
         test_support::write_file(f.base + "/ops.json", "[]");
         test_support::write_file(f.world + "/playerdata/a.dat", "p");
       }},
      {"a file and a folder removed",
       [](const Folders& f) {
         ::unlink((f.base + "/notes.tmp-abc123").c_str());
         test_support::remove_tree(f.world + "/region");
       }},
      {"modes changed",
       [](const Folders& f) {
         ::chmod((f.base + "/server.properties").c_str(), 0600);
         ::chmod((f.world + "/region").c_str(), 0700);
       }},
      {"a link retargeted and a FIFO made a file",
       [](const Folders& f) {
         ::unlink((f.world + "/region/r.link.mca").c_str());
         ::symlink("elsewhere", (f.world + "/region/r.link.mca").c_str());
         ::unlink((f.world + "/region/fifo").c_str());
         test_support::write_file(f.world + "/region/fifo", "now a file");
       }},
      {"a hard link written through and broken",
       [](const Folders& f) {
         test_support::write_file(f.world + "/session.lock", "\xE2\x98\x83");
         ::unlink((f.world + "/level.dat").c_str());
         test_support::write_file(f.world + "/level.dat", "replaced");
       }},
      {"the base folder removed", [](const Folders& f) { test_support::remove_tree(f.base); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    const TreeSnapshot before = test_support::snapshot_take({f.base, f.world, f.base + "/logs"});
    ASSERT_EQ(before.roots.size(), 2u);  // logs/ lies inside the base folder
    const ino_t region = inode_of(f.world + "/region/r.0.0.mca");
    c.change(f);
    ASSERT_EQ(test_support::snapshot_restore(before), "");
    const TreeSnapshot after = test_support::snapshot_take({f.base, f.world});
    EXPECT_EQ(described(after, false), described(before, false));
    EXPECT_EQ(inode_of(f.world + "/session.lock"), inode_of(f.world + "/level.dat"));  // still one file
    if (std::string(c.what) != "a file and a folder removed") {
      EXPECT_EQ(inode_of(f.world + "/region/r.0.0.mca"), region);  // untouched: not written again
    }
  }
}

// A root missing at the snapshot is missing again after the restore.
TEST(TreeSnapshot, ARootMadeSinceIsRemoved) {
  const std::string parent = test_support::make_temp_dir(), base = parent + "/base";
  const TreeSnapshot before = test_support::snapshot_take({base});
  test_support::write_file(base + "/logs/latest.log", "lines");
  ASSERT_EQ(test_support::snapshot_restore(before), "");
  EXPECT_FALSE(test_support::file_exists(base));
  test_support::remove_tree(parent);
}

}  // namespace
