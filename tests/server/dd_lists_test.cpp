// ops.json and whitelist.json: the fixed layout, the reader, the edits and
// crash-safe writes.
#include "server/dd_lists.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "server/dd_state.h"
#include "server/file_io.h"
#include "tests/support/server_proc.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The path starts at the source folder given by the build, so the test does not depend on the
// directory it is run from.
std::string golden(const std::string& name) {
  return test_support::read_file(std::string(ROZEDE_SOURCE_DIR) + "/tests/server/data/" + name);
}

// A fresh shell record whose base directory is a new temporary folder.
struct ListsFixture : ::testing::Test {
  std::string dir = test_support::make_temp_dir();
  dd_state::Dedi* d = nullptr;
  void SetUp() override {
    // No queue is needed here. The list functions take no record as an argument and work on the
    // one made last, so each test starts with new, empty lists.
    d = dd_state::dedi_new(nullptr);
    textbuf::buf_append_text(d->base_dir, dir);
  }
  ~ListsFixture() override { test_support::remove_tree(dir); }
  std::string ops() const { return std::string(textbuf::buf_view(d->ops)); }
  std::string whitelist() const { return std::string(textbuf::buf_view(d->whitelist)); }
  std::string file(const std::string& name) const { return dir + "/" + name; }
  // The log goes to standard output in these tests. It is captured and dropped here, while the
  // result of the load is still passed on.
  bool load_quietly() {
    CaptureStdout();
    bool ok = dd_lists::lists_load();
    GetCapturedStdout();
    return ok;
  }
};

TEST_F(ListsFixture, GoldenFiles) {
  ASSERT_TRUE(dd_lists::ops_set("Steve", 4));
  ASSERT_TRUE(dd_lists::whitelist_add("Alex"));
  ASSERT_TRUE(dd_lists::lists_save_ops());
  ASSERT_TRUE(dd_lists::lists_save_whitelist());
  // The comparison is byte for byte, so a change of indentation, member order or final newline in
  // the writer fails here.
  EXPECT_EQ(test_support::read_file(file("ops.json")), golden("ops_steve.json"));
  EXPECT_EQ(test_support::read_file(file("whitelist.json")), golden("whitelist_alex.json"));
  // And they read back to the same lists.
  ASSERT_TRUE(load_quietly());
  EXPECT_EQ(ops(), "Steve:4");
  EXPECT_EQ(whitelist(), "Alex");
}

TEST(DdLists, FileTextLayout) {
  // An empty list is still written as a JSON array, which the reader accepts as a list without
  // entries.
  EXPECT_EQ(dd_lists::file_text("", true), "[\n]\n");
  EXPECT_EQ(dd_lists::file_text("", false), "[\n]\n");
  // The three entries cover a normal level, a negative one and a missing one: 1 stays 1, -3
  // becomes 0 and the bare "c" gets 4.
  std::string two = dd_lists::file_text("a:1,b:-3,c", true);
  EXPECT_NE(two.find("\"name\": \"a\",\n    \"level\": 1,"), std::string::npos);
  // The level is always a JSON number: negative levels grant nothing, an
  // entry without a level grants 4.
  EXPECT_NE(two.find("\"name\": \"b\",\n    \"level\": 0,"), std::string::npos);
  EXPECT_NE(two.find("\"name\": \"c\",\n    \"level\": 4,"), std::string::npos);
  EXPECT_NE(two.find("\n  },\n  {\n"), std::string::npos);
  // The writer escapes what would break the JSON, whatever the list holds.
  EXPECT_NE(dd_lists::file_text("a\"b\\c", false).find("\"name\": \"a\\\"b\\\\c\""), std::string::npos);
  // A name of 115 bytes is far longer than the edits allow, but the writer must cope with it: the
  // entry is written with an all-zero UUID.
  std::string long_name(115, 'x');
  EXPECT_NE(dd_lists::file_text(long_name, false).find("00000000-0000-0000-0000-000000000000"), std::string::npos);
}

TEST_F(ListsFixture, ReaderTable) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  // Members may come in either order, unknown ones are skipped and JSON whitespace is free. In the
  // "extra" case the brackets inside strings must not be taken for structure, or the entry would
  // end too early.
  const Case cases[] = {
      {R"([{"uuid": "x", "name": "Alice", "level": 2, "bypassesPlayerLimit": false}])", "Alice:2"},
      {R"([{"level": 1, "name": "Bob"}, {"name": "Cy", "level": 0}])", "Bob:1,Cy:0"},
      {"[\n  {\n    \"name\":\r\n \"G\",\n    \"level\":\t2\n  }\n]\n", "G:2"},
      {R"([{"name": "*", "level": 1}])", "*:1"},  // every player
      {R"([{"name": "a\"b\\c", "level": 3, "extra": {"}": [1, "]"]}}])", "a\"b\\c:3"},
      {"[]", ""},
      {" [ ] ", ""},
  };
  for (const Case& c : cases) {
    test_support::write_file(file("ops.json"), std::string(c.json));
    ASSERT_TRUE(load_quietly()) << c.json;
    EXPECT_EQ(ops(), c.want) << c.json;
  }
  // The whitelist needs no level, and the uuid is not used: a number in its place does not spoil
  // the entry. The ops.json of the last case is loaded along with it.
  test_support::write_file(file("whitelist.json"), R"([{"name": "Fine", "uuid": 7}, {"name": "x\"y"}])");
  ASSERT_TRUE(load_quietly());
  EXPECT_EQ(whitelist(), "Fine,x\"y");
}

// Every text the reader refuses, with the place it names. A refused text
// leaves no list behind.
TEST(DdLists, RefusedTexts) {
  struct Case {
    std::string_view json;
    bool levels;
    uint64_t line, col;
    std::string_view what;
  };
  // Lines and columns count from 1. Broken JSON is reported where reading stopped, so a lone "["
  // gives column 2, just past the end. A bad entry is reported at its opening brace: in the last
  // case the first entry fills columns 2 to 27, and after the comma and the space the second
  // starts at 30.
  const Case cases[] = {
      {"hello", true, 1, 1, "not valid JSON"},
      {"[", true, 1, 2, "not valid JSON"},
      {"", false, 1, 1, "not valid JSON"},
      {"[{\"uuid\":\"x\",\"name\":\"Op1\",", true, 1, 27, "not valid JSON"},
      {R"({"name": "Alice", "level": 4})", true, 1, 1, "not a JSON array"},
      {"\n  \"Alice\"", false, 2, 3, "not a JSON array"},
      {R"([1,"x",null])", false, 1, 2, "entry 1: the entry is not an object"},
      {"[{\"name\": \"A\"},\n  \"x\"]", false, 2, 3, "entry 2: the entry is not an object"},
      {R"([{"uuid": "u"}])", false, 1, 2, "entry 1: the entry has no name"},
      {R"([{"name": 5}])", false, 1, 2, "entry 1: the entry has no name"},
      {R"([{"name": ""}])", false, 1, 2, "is not a valid player name"},
      {R"([{"name": "*"}])", false, 1, 2, "\"*\" is not a valid player name"},  // only the operator list
      {R"([{"name": "a,b", "level": 1}])", true, 1, 2, "\"a,b\" is not a valid player name"},
      {R"([{"name": "seventeen-bytes-x"}])", false, 1, 2, "is not a valid player name"},
      {R"([{"name": "tab\there"}])", false, 1, 2, "\"tab?here\" is not a valid player name"},
      {R"([{"name": "Ok", "level": 1}, {"name": "B"}])", true, 1, 30, "entry 2: the entry has no level"},
  };
  for (const Case& c : cases) {
    textbuf::Buf out;
    // The flag selects the kind of list. When true, each entry needs a level and "*" is allowed;
    // when false, levels are not asked for and "*" is refused.
    dd_lists::ReadError e = dd_lists::list_from_text(c.json, c.levels, out);
    EXPECT_NE(e.what.find(c.what), std::string::npos) << c.json << " -> " << e.what;
    EXPECT_EQ(e.line, c.line) << c.json;
    EXPECT_EQ(e.col, c.col) << c.json;
    // This also holds when an earlier entry was good: "A" and "Ok" must not remain in the output.
    EXPECT_EQ(out.len, 0u) << c.json;
    textbuf::buf_free(out);
  }
}

// An operator entry grants exactly its level, or the file is refused: no
// level is ever guessed.
TEST(DdLists, LevelTable) {
  struct Case {
    std::string_view level;  // the member's JSON text; empty: no member
    std::string_view want;   // the list text, or empty when refused
  };
  // Whole numbers from 0 to 4 pass. Larger, negative or overflowing values are refused instead of
  // being clamped or wrapped, and "4" as a string does not count as a number.
  const Case cases[] = {
      {"0", "P:0"},    {"1", "P:1"},       {"4", "P:4"},          {"", ""},
      {"5", ""},       {"-1", ""},         {"99999999999", ""},   {"4.5", ""},
      {"\"high\"", ""}, {"\"4\"", ""},     {"null", ""},          {"true", ""},
      {"[4]", ""},     {"1e400", ""},      {"-99999999999999999999", ""},
  };
  for (const Case& c : cases) {
    std::string json = R"([{"name": "P")";
    if (!c.level.empty()) json += ", \"level\": " + std::string(c.level);
    json += "}]";
    textbuf::Buf out;
    dd_lists::ReadError e = dd_lists::list_from_text(json, true, out);
    EXPECT_EQ(textbuf::buf_view(out), c.want) << json;
    // Exactly one of the two results is filled: an error text or a list.
    EXPECT_EQ(e.what.empty(), !c.want.empty()) << json << " -> " << e.what;
    textbuf::buf_free(out);
  }
}

// A file that fails to load changes nothing: neither list in memory nor any
// file, so the next edit cannot overwrite what the operator wrote.
TEST_F(ListsFixture, RefusedFileKeepsTheListsAndTheFile) {
  textbuf::buf_append_text(d->ops, "Old:4");
  textbuf::buf_append_text(d->whitelist, "Keep");
  // This file is valid and would give "New:1". It must still not be taken over, because the
  // whitelist read along with it is refused: both lists change or neither does.
  test_support::write_file(file("ops.json"), R"([{"name": "New", "level": 1}])");
  // On the second line the space, the brace, the member, the comma and another space take columns
  // 1 to 15, so the bracket that does not belong there is at 16.
  const std::string bad = "[{\"name\": \"W\"},\n {\"name\": \"V\", ]";
  test_support::write_file(file("whitelist.json"), bad);
  CaptureStdout();
  EXPECT_FALSE(dd_lists::lists_load());
  std::string log = GetCapturedStdout();
  EXPECT_NE(log.find("ERROR]: whitelist.json: line 2, column 16: not valid JSON"), std::string::npos) << log;
  EXPECT_EQ(ops(), "Old:4");
  EXPECT_EQ(whitelist(), "Keep");
  EXPECT_EQ(test_support::read_file(file("whitelist.json")), bad);
}

TEST_F(ListsFixture, MissingFilesGiveEmptyListsAndCreateNothing) {
  // An old entry is put in first to show that a missing file empties the list, unlike a file that
  // is refused or cannot be read.
  textbuf::buf_append_text(d->ops, "Old:4");
  ASSERT_TRUE(load_quietly());
  EXPECT_EQ(ops(), "");
  EXPECT_EQ(whitelist(), "");
  EXPECT_FALSE(test_support::file_exists(file("ops.json")));
  EXPECT_FALSE(test_support::file_exists(file("whitelist.json")));
}

TEST_F(ListsFixture, UnreadableFileKeepsTheListsAndFails) {
  textbuf::buf_append_text(d->ops, "Old:4");
  textbuf::buf_append_text(d->whitelist, "Keep");
  test_support::write_file(file("ops.json"), R"([{"name": "New", "level": 1}])");
  // Creates a folder under the file's name, so the path exists but reading it fails. That must not
  // be treated like a missing file, which would clear the whitelist.
  ASSERT_TRUE(file_io::make_dirs(file("whitelist.json")));  // exists, cannot be read
  CaptureStdout();
  EXPECT_FALSE(dd_lists::lists_load());
  std::string log = GetCapturedStdout();
  EXPECT_NE(log.find("ERROR]: whitelist.json exists but cannot be read"), std::string::npos);
  EXPECT_EQ(ops(), "Old:4");
  EXPECT_EQ(whitelist(), "Keep");
}

TEST_F(ListsFixture, EditsMatchNamesIgnoringCase) {
  ASSERT_TRUE(dd_lists::ops_set("Bob", 2));
  ASSERT_TRUE(dd_lists::ops_set("Alice", 4));
  EXPECT_TRUE(dd_lists::ops_contains("bob"));
  ASSERT_TRUE(dd_lists::ops_set("bob", 3));  // replaces Bob, moves to the end, spelled as given
  EXPECT_EQ(ops(), "Alice:4,bob:3");
  EXPECT_TRUE(dd_lists::ops_remove("ALICE"));
  // The second removal finds nothing and says so, which lets a caller tell a change from no
  // change.
  EXPECT_FALSE(dd_lists::ops_remove("ALICE"));
  EXPECT_EQ(ops(), "bob:3");

  EXPECT_TRUE(dd_lists::whitelist_add("Alex"));
  EXPECT_FALSE(dd_lists::whitelist_add("alex"));
  EXPECT_TRUE(dd_lists::whitelist_add("Steve"));
  EXPECT_TRUE(dd_lists::whitelist_has("STEVE"));
  EXPECT_TRUE(dd_lists::whitelist_remove("aLEX"));
  EXPECT_EQ(whitelist(), "Steve");
}

TEST_F(ListsFixture, EditsRefuseNamesThatWouldBreakTheLists) {
  // Besides the separators, the star, the space and the length, this covers the empty name, a
  // control character and bytes outside ASCII.
  const std::string_view bad[] = {"",  "a,b", "a:b", "*", "a b", "seventeen-bytes-x", "\x7f", "\xc3\xa9"};
  for (std::string_view name : bad) {
    EXPECT_FALSE(dd_lists::ops_set(name, 4)) << name;
    EXPECT_FALSE(dd_lists::whitelist_add(name)) << name;
  }
  EXPECT_EQ(ops(), "");
  EXPECT_EQ(whitelist(), "");
}

TEST(DdLists, Without) {
  textbuf::Buf out;
  // With the flag set, the part after the colon is left out of the comparison, so both "B:2" and
  // the bare "b" match "b". Every match is removed, not just the first.
  EXPECT_TRUE(dd_lists::without("a:1,B:2,b,c:3", "b", true, out));
  EXPECT_EQ(textbuf::buf_view(out), "a:1,c:3");
  textbuf::buf_free(out);
  // Without the flag the whole entry "B:2" is compared and differs from "b". The result is false
  // and the output is a full copy of the list.
  EXPECT_FALSE(dd_lists::without("a:1,B:2", "b", false, out));
  EXPECT_EQ(textbuf::buf_view(out), "a:1,B:2");
  textbuf::buf_free(out);
}

// A write that fails half-way (the file-size limit stops it) leaves the old
// file whole and no temporary file behind, and says so.
TEST_F(ListsFixture, FailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(dd_lists::ops_set("Steve", 4));
  ASSERT_TRUE(dd_lists::lists_save_ops());
  std::string before = test_support::read_file(file("ops.json"));
  // Forty more operators make the new text much longer than the 512 bytes the child may write, so
  // the write stops part of the way through.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(dd_lists::ops_set("Player" + std::to_string(i), 2));

  // The limit is set in a child process because it would otherwise hold for the rest of the test
  // program. The child has its own copy of the lists but shares the folder.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal ends the process. Ignored, it lets the write return an error, which
    // is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{512, 512};
    setrlimit(RLIMIT_FSIZE, &lim);
    bool saved = dd_lists::lists_save_ops();
    // _exit leaves without running the test program's own cleanup in the child. The code 3 tells a
    // reported failure from a success.
    _exit(saved ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(test_support::read_file(file("ops.json")), before);
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++entries;
  // The one entry is ops.json itself; a temporary file left behind would make it two.
  EXPECT_EQ(entries, 1u);
}

TEST_F(ListsFixture, FailedWriteIsReported) {
  ASSERT_TRUE(file_io::make_dirs(file("whitelist.json") + "/inner"));  // the rename cannot replace it
  // The edit in memory succeeds; only the save that follows can fail.
  ASSERT_TRUE(dd_lists::whitelist_add("Alex"));
  CaptureStdout();
  EXPECT_FALSE(dd_lists::lists_save_whitelist());
  std::string log = GetCapturedStdout();
  EXPECT_NE(log.find("WARN]: Could not write whitelist.json"), std::string::npos);
}

}  // namespace
