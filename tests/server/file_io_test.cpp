#include "server/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

TEST(FileIo, ReadStatuses) {
  TempDir d;
  std::string got = "stale";
  EXPECT_EQ(file_io::read_all(d.path + "/missing", got), file_io::ReadStatus::missing);
  EXPECT_EQ(file_io::read_all(d.path, got), file_io::ReadStatus::failed);  // a folder
  ASSERT_TRUE(file_io::make_dirs(d.path + "/x/y/z"));
  EXPECT_TRUE(std::filesystem::is_directory(d.path + "/x/y/z"));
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
  EXPECT_EQ(file_io::remove_temp_files(d), 2u);
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(d)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dir.tmp-abcdef", "keep.tmp-abc", "link.tmp-abcdef", "notes.tmp-1234567",
                                            "ops.json", "sub"}));
  EXPECT_TRUE(test_support::file_exists(d + "/sub/inner.tmp-abcdef"));
  EXPECT_EQ(file_io::remove_temp_files(d + "/missing"), 0u);
}

}  // namespace
