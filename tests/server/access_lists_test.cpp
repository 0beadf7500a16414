// The access lists as the operator meets them: list files the start refuses,
// and one player-name rule for the login, "op" and the whitelist.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "protocol/sv_login.h"
#include "server/dd_lists.h"
#include "server/dd_state.h"
#include "server/sv_state.h"
#include "tests/support/server_proc.h"

namespace {

using namespace std::chrono_literals;

// A list file that is not a list of valid entries stops the start with exit
// code 1 and an ERROR naming the file and the place; the file keeps its
// bytes (a later "op" cannot replace the operator's list).
TEST(AccessLists, BadListFilesStopTheStart) {
  struct Case {
    std::string file;
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"ops.json", "hello", "ops.json: line 1, column 1: not valid JSON"},
      {"ops.json", "[", "ops.json: line 1, column 2: not valid JSON"},
      {"whitelist.json", "", "whitelist.json: line 1, column 1: not valid JSON"},
      {"whitelist.json", "[1,\"x\",null]", "whitelist.json: line 1, column 2: entry 1: the entry is not an object"},
      {"ops.json", "{\"name\": \"Op1\", \"level\": 4}", "ops.json: line 1, column 1: not a JSON array"},
      {"ops.json", "[{\"uuid\":\"x\",\"name\":\"Op1\",", "ops.json: line 1, column 27: not valid JSON"},
      {"ops.json", "[\n  {\"name\": \"Op1\", \"level\": \"high\"}\n]", "ops.json: line 2, column 3: entry 1: the level"},
      {"ops.json", "[{\"name\": \"Op1\"}]", "ops.json: line 1, column 2: entry 1: the entry has no level"},
      {"whitelist.json", "[{\"name\": \"a b\"}]", "whitelist.json: line 1, column 2: entry 1: \"a b\" is not a valid"},
  };
  for (const Case& c : cases) {
    test_support::ServerProc p;
    std::string path = p.dir() + "/" + c.file;
    test_support::write_file(path, c.content);
    ASSERT_TRUE(p.start());
    auto code = p.wait_exit();
    ASSERT_TRUE(code.has_value()) << c.content;
    EXPECT_EQ(*code, 1) << c.content;
    EXPECT_NE(p.out().find("ERROR]: " + c.error), std::string::npos) << p.out();
    EXPECT_EQ(p.out().find("Starting Minecraft server on"), std::string::npos) << c.content;
    EXPECT_EQ(test_support::read_file(path), c.content);
  }
}

// The login, "op" and "whitelist add" take and refuse the same names.
TEST(AccessLists, OneNameRule) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"Steve_99", true}, {"a\"b\\c", true}, {"x", true}, {std::string(16, 'x'), true}, {"!#$%&'()+-./;<=>", true}, {"?@[]^`{|}~", true},
      {"", false}, {std::string(17, 'x'), false}, {"*", false}, {"a*", false}, {"a,b", false}, {"a:b", false},
      {"a b", false}, {"a\x7f", false}, {"\xc3\xa9", false}, {std::string("a\0", 2), false},
  };
  for (const Case& c : cases) {
    dd_state::Dedi* d = dd_state::dedi_new(nullptr);
    bool login = sv_login::valid_name(reinterpret_cast<const uint8_t*>(c.name.data()), c.name.size());
    EXPECT_EQ(login, c.ok) << c.name;
    EXPECT_EQ(dd_lists::ops_set(c.name, 4), c.ok) << c.name;
    EXPECT_EQ(dd_lists::whitelist_add(c.name), c.ok) << c.name;
    EXPECT_EQ(textbuf::buf_view(d->whitelist), c.ok ? c.name : "") << c.name;
  }
}

}  // namespace
