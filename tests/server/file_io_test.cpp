#include "server/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
