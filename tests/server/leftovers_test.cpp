// The real binary removes, at start, the temporary files that writes cut
// short by a killed process left in the folders it writes, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/server_proc.h"

namespace {

using namespace std::chrono_literals;

TEST(Leftovers, RemovedAtStartOnlyInTheServersFolders) {
  test_support::ServerProc p;
  const std::string d = p.dir();
  const std::string world = d + "/world";
  test_support::write_file(world + "/level.dat", std::string("\x0a\x00\x00\x00", 4));  // an empty root
  const std::string leftovers[] = {
      d + "/ops.json.tmp-Ab3dE9",          d + "/server.properties.tmp-q1W2e3", d + "/logs/latest.log.tmp-aaaaaa",
      world + "/level.dat.tmp-000111",     world + "/region/r.0.0.mca.tmp-zZ9yY8",
      world + "/playerdata/0f0e.dat.tmp-abcdef",
  };
  const std::string kept[] = {
      d + "/whitelist.json.tmp-abc",       d + "/notes.tmp-1234567", world + "/region/notes.txt",
      world + "/data/raids.dat.tmp-abcdef",  // a folder the server does not write
      d + "/other/x.tmp-abcdef",
  };
  for (const std::string& f : leftovers) test_support::write_file(f, std::string(1000, 'x'));
  for (const std::string& f : kept) test_support::write_file(f, "keep");
  ASSERT_TRUE(p.start_raw({"nogui", "--dir", d, "--port", std::to_string(p.port())}));
  ASSERT_TRUE(p.wait_stdout("Starting Minecraft server on ", 10s)) << p.out();
  EXPECT_NE(p.out().find("INFO]: Removed 6 temporary files left by an interrupted save\n"), std::string::npos)
      << p.out();
  for (const std::string& f : leftovers) EXPECT_FALSE(test_support::file_exists(f)) << f;
  for (const std::string& f : kept) EXPECT_EQ(test_support::read_file(f), "keep") << f;
}

// Nothing to remove: no line about it.
TEST(Leftovers, NoLineWithoutLeftovers) {
  test_support::ServerProc p;
  ASSERT_TRUE(p.start_raw({"nogui", "--dir", p.dir(), "--port", std::to_string(p.port())}));
  ASSERT_TRUE(p.wait_stdout("Starting Minecraft server on ", 10s)) << p.out();
  EXPECT_EQ(p.out().find("temporary file"), std::string::npos) << p.out();
}

}  // namespace
