// The real binary removes, at start, the temporary files that writes cut
// short by a killed process left in the folders it writes, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/server_proc.h"

namespace {

using namespace std::chrono_literals;

// Writes the leftovers (1000 bytes each) and the files to keep ("keep"),
// starts the server in p's folder and checks that exactly the leftovers
// went, counted in the INFO line.
template <size_t L, size_t K>
void expect_clean_up(test_support::ServerProc& p, const std::string (&leftovers)[L], const std::string (&kept)[K]) {
  for (const std::string& f : leftovers) test_support::write_file(f, std::string(1000, 'x'));
  for (const std::string& f : kept) test_support::write_file(f, "keep");
  ASSERT_TRUE(p.start());
  ASSERT_TRUE(p.wait_stdout("Starting Minecraft server on ")) << p.out();
  const std::string line = "INFO]: Removed " + std::to_string(L) + " temporary files left by an interrupted save\n";
  EXPECT_NE(p.out().find(line), std::string::npos) << p.out();
  for (const std::string& f : leftovers) EXPECT_FALSE(test_support::file_exists(f)) << f;
  for (const std::string& f : kept) EXPECT_EQ(test_support::read_file(f), "keep") << f;
}

TEST(Leftovers, RemovedAtStartOnlyInTheServersFolders) {
  test_support::ServerProc p;
  const std::string d = p.dir();
  const std::string world = d + "/world";
  test_support::write_file(world + "/level.dat", std::string("\x0a\x00\x00\x00", 4));  // an empty root
  const std::string leftovers[] = {
      d + "/ops.json.tmp-Ab3dE9",          d + "/server.properties.tmp-q1W2e3", d + "/logs/latest.log.tmp-aaaaaa",
      world + "/level.dat.tmp-000111",     world + "/region/r.0.0.mca.tmp-zZ9yY8",
      world + "/playerdata/0f0e1d2c-3b4a-5968-8776-a5b4c3d2e1f0.dat.tmp-abcdef",
  };
  const std::string kept[] = {
      d + "/whitelist.json.tmp-abc",       d + "/notes.tmp-1234567", world + "/region/notes.txt",
      world + "/data/raids.dat.tmp-abcdef",  // a folder the server does not write
      d + "/other/x.tmp-abcdef",
  };
  expect_clean_up(p, leftovers, kept);
}

// Only temporary files of the names the server writes go, those of an
// operator's own files stay, whatever their names look like; a region file
// that is a link to another disk has the leftover of a write through it
// removed there, beside its target, and nothing else there.
TEST(Leftovers, OnlyOfTheServersOwnFilesAndBesideLinkedTargets) {
  test_support::ServerProc p;
  const std::string d = p.dir(), world = d + "/world", disk = d + "/disk";
  test_support::write_file(world + "/level.dat", std::string("\x0a\x00\x00\x00", 4));
  test_support::write_file(disk + "/r.0.0.mca", "");
  ASSERT_EQ(mkdir((world + "/region").c_str(), 0755), 0);
  ASSERT_EQ(symlink((disk + "/r.0.0.mca").c_str(), (world + "/region/r.0.0.mca").c_str()), 0);
  const std::string leftovers[] = {
      world + "/level.dat.tmp-abc123",       world + "/region/r.-1.2.mca.tmp-abc123",
      world + "/region/c.3.-40.mcc.tmp-abc123", disk + "/r.0.0.mca.tmp-abc123",
  };
  const std::string kept[] = {
      d + "/notes.tmp-abcdef",   world + "/notes.tmp-abcdef",           world + "/region/notes.tmp-abcdef",
      disk + "/r.1.0.mca.tmp-abc123",  // beside the target, but of no link's target
      world + "/region/r.0.x.mca.tmp-abc123", world + "/playerdata/steve.dat.tmp-abc123",
  };
  expect_clean_up(p, leftovers, kept);
}

// Nothing to remove: no line about it.
TEST(Leftovers, NoLineWithoutLeftovers) {
  test_support::ServerProc p;
  ASSERT_TRUE(p.start());
  ASSERT_TRUE(p.wait_stdout("Starting Minecraft server on ")) << p.out();
  EXPECT_EQ(p.out().find("temporary file"), std::string::npos) << p.out();
}

}  // namespace
