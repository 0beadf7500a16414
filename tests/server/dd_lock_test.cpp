// One server per world and per base folder, end to end with the real
// binary: a second start on either stops at once and touches nothing of
// the first's; a lock never outlives its process; the game's own lock on
// session.lock and the server's keep each other out.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bounded.h"
#include "tests/support/server_proc.h"

namespace {

using namespace std::chrono_literals;
using test_support::ServerProc;

// The smallest level.dat a save can rewrite: a root holding an empty "Data".
const std::string kEmptyLevel("\x0a\x00\x00\x0a\x00\x04" "Data\x00\x00", 12);
const std::string kSnowman = "\xE2\x98\x83";

bool start_in(ServerProc& p, const std::string& dir, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"nogui", "--dir", dir};
  args.insert(args.end(), extra.begin(), extra.end());
  return p.start_listening(args) && p.wait_stdout("]: Done (");
}

// Whether the console still answers (the server thread still runs).
bool answers(ServerProc& p) {
  const size_t before = p.out().size();
  p.send_line("list");
  return p.wait_stdout("players online:") && p.out().size() > before;
}

// The file's whole-file write lock as another process sees it: the holder's
// pid for a record lock, -1 for an open-file-description lock (which names
// no process), 0 when unlocked; nullopt when the file cannot be opened.
std::optional<pid_t> write_lock_holder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool ok = ::fcntl(fd, F_GETLK, &probe) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return probe.l_type == F_UNLCK ? 0 : probe.l_pid;
}

// Whether the game could open the world now: it takes a record lock (fcntl
// F_SETLK, a write lock on the whole file) on session.lock. Taken by this
// process and given back at once.
bool game_can_lock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const bool got = ::fcntl(fd, F_SETLK, &whole) == 0;
  ::close(fd);  // gives back this process's record locks on the file
  return got;
}

// Whether process pid holds a write lock on the file at path through one of
// its own descriptors (the kernel lists each descriptor's locks in
// /proc/PID/fdinfo).
bool holds_lock(pid_t pid, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo";
  DIR* dir = ::opendir(fdinfo.c_str());
  if (dir == nullptr) return false;
  bool held = false;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string info = test_support::read_file(fdinfo + "/" + e->d_name);
    const bool same_file = info.find("\nino:\t" + std::to_string(st.st_ino) + "\n") != std::string::npos;
    const size_t lock = info.find("\nlock:\t");
    held = held || (same_file && lock != std::string::npos && info.find("WRITE", lock) != std::string::npos);
  }
  ::closedir(dir);
  return held;
}

// The server's lock as the game and the kernel show it: held through one of
// pid's descriptors, and the game kept out.
void expect_locked_by(pid_t pid, const std::string& path) {
  EXPECT_TRUE(holds_lock(pid, path)) << path;
  EXPECT_FALSE(game_can_lock(path)) << path;
}

// A second start on the first's world (from a base folder of its own) or in
// the first's base folder: exit 1 with an ERROR naming the folder, on
// standard output only; the first's log and world untouched, the first
// still serving.
TEST(Lock, ASecondStartOnTheSameWorldOrFolderStopsTouchingNothing) {
  struct Case {
    const char* what;
    bool same_dir;  // else a base folder of its own and --world <first's world>
  };
  const Case cases[] = {{"the same world from another folder", false}, {"the same base folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProc first, second;
    const std::string world = first.dir() + "/world";
    test_support::write_file(world + "/level.dat", kEmptyLevel);
    ASSERT_TRUE(start_in(first, first.dir())) << first.out();
    // A line reaches the log file just after standard output.
    std::string log;
    ASSERT_TRUE(test_support::comes_within([&] {
      log = test_support::read_file(first.dir() + "/logs/latest.log");
      return log.find("Done (") != std::string::npos;
    })) << log;
    const std::vector<std::string> args =
        c.same_dir ? std::vector<std::string>{"nogui", "--dir", first.dir()}
                   : std::vector<std::string>{"nogui", "--dir", second.dir(), "--world", world};
    test_support::write_file(world + "/level.dat.tmp-abc123", "a leftover the second start must not see");
    ASSERT_TRUE(second.start_listening(args));
    const std::optional<int> code = second.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    const std::string error = c.same_dir ? "ERROR]: The folder " + first.dir() + " is in use by another server\n"
                                         : "ERROR]: The world folder " + world + " is in use by another server\n";
    EXPECT_NE(second.out().find(error), std::string::npos) << second.out();
    EXPECT_EQ(second.out().find("Starting Minecraft server on"), std::string::npos) << second.out();
    EXPECT_EQ(test_support::read_file(first.dir() + "/logs/latest.log"), log);
    EXPECT_EQ(test_support::read_file(world + "/level.dat"), kEmptyLevel);
    EXPECT_TRUE(test_support::file_exists(world + "/level.dat.tmp-abc123"));
    EXPECT_EQ(test_support::read_file(world + "/session.lock"), kSnowman);
    EXPECT_TRUE(answers(first)) << first.out();
    expect_locked_by(first.pid(), world + "/session.lock");
  }
}

// A lock dies with its process: a killed server's session.lock (still in the
// world folder, unlocked) and a stopped server's base folder let the next
// start in.
TEST(Lock, ALockNeverOutlivesItsServer) {
  ServerProc killed;
  const std::string dir = killed.dir(), world = dir + "/world";
  test_support::write_file(world + "/level.dat", kEmptyLevel);
  ASSERT_TRUE(start_in(killed, dir)) << killed.out();
  killed.signal(SIGKILL);
  ASSERT_TRUE(killed.wait_exit().has_value());
  ASSERT_EQ(test_support::read_file(world + "/session.lock"), kSnowman);
  ServerProc stopped;
  ASSERT_TRUE(start_in(stopped, dir)) << stopped.out();
  stopped.send_line("stop");
  EXPECT_EQ(stopped.wait_exit(), std::optional<int>(0)) << stopped.out();
  ServerProc next;
  ASSERT_TRUE(start_in(next, dir)) << next.out();
  expect_locked_by(next.pid(), world + "/session.lock");
}

// The world lock lasts whatever else the server opens, closes or replaces:
// a session.lock that is a hard link to level.dat (a copy tool's) is the
// file the start reads, and keeps its name while a save replaces level.dat;
// a second start on the world still stops with its ERROR, after the start
// and after a save-all, and the game is kept out all along.
TEST(Lock, ASessionLockHardLinkedToLevelDatStillKeepsEveryoneOut) {
  ServerProc first;
  const std::string world = first.dir() + "/world", lock = world + "/session.lock";
  test_support::write_file(world + "/level.dat", kEmptyLevel);
  ASSERT_EQ(::link((world + "/level.dat").c_str(), lock.c_str()), 0);
  ASSERT_TRUE(start_in(first, first.dir())) << first.out();
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "after a save-all" : "after the start");
    if (saved) {
      first.send_line("save-all");
      ASSERT_TRUE(first.wait_stdout("Saved the game")) << first.out();
      struct stat level, held;
      ASSERT_EQ(::stat((world + "/level.dat").c_str(), &level), 0);
      ASSERT_EQ(::stat(lock.c_str(), &held), 0);
      ASSERT_NE(level.st_ino, held.st_ino);  // the save replaced level.dat
    }
    expect_locked_by(first.pid(), lock);
    ServerProc second;
    ASSERT_TRUE(second.start({"--world", world}));
    EXPECT_EQ(second.wait_exit(), std::optional<int>(1)) << second.out();
    EXPECT_NE(second.out().find("ERROR]: The world folder " + world + " is in use by another server\n"),
              std::string::npos)
        << second.out();
  }
  EXPECT_TRUE(answers(first)) << first.out();
}

// A session.lock that is a symbolic link is refused: once a save replaces
// the file it names (level.dat, by this server or the game), the link names
// a file no lock is on and a later start would get in. The start stops with
// exit 1 and an ERROR naming the link, touching nothing.
TEST(Lock, ASessionLockThatIsASymbolicLinkStopsTheStart) {
  ServerProc p;
  const std::string world = p.dir() + "/world", lock = world + "/session.lock";
  test_support::write_file(world + "/level.dat", kEmptyLevel);
  ASSERT_EQ(::symlink("level.dat", lock.c_str()), 0);
  ASSERT_TRUE(p.start());
  EXPECT_EQ(p.wait_exit(), std::optional<int>(1)) << p.out();
  EXPECT_NE(p.out().find("ERROR]: The world folder " + world + " cannot be locked: " + lock +
                         " is a symbolic link (a save replacing the file it names would leave the world unlocked);"
                         " remove it and start again\n"),
            std::string::npos)
      << p.out();
  EXPECT_EQ(p.out().find("Starting Minecraft server on"), std::string::npos) << p.out();
  EXPECT_EQ(test_support::read_file(world + "/level.dat"), kEmptyLevel);
  char target[64] = {};
  EXPECT_EQ(::readlink(lock.c_str(), target, sizeof target - 1), 9);
  EXPECT_STREQ(target, "level.dat");
}

// The game holds session.lock with a POSIX record lock: a world it has open
// is refused, and a world the server has open shows the server's lock to
// the game.
TEST(Lock, TheGamesLockAndTheServersKeepEachOtherOut) {
  ServerProc p;
  const std::string world = p.dir() + "/world", lock = world + "/session.lock";
  test_support::write_file(world + "/level.dat", kEmptyLevel);
  test_support::write_file(lock, kSnowman);
  const pid_t game = ::fork();
  ASSERT_GE(game, 0);
  if (game == 0) {
    const int fd = ::open(lock.c_str(), O_RDWR);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &whole) != 0) _exit(1);
    ::pause();  // holds the lock until killed
    _exit(0);
  }
  test_support::comes_within([&] { return write_lock_holder(lock) == game; });
  ASSERT_EQ(write_lock_holder(lock), std::optional<pid_t>(game));
  ASSERT_TRUE(p.start());
  EXPECT_EQ(p.wait_exit(), std::optional<int>(1));
  EXPECT_NE(p.out().find("ERROR]: The world folder " + world + " is in use by another server\n"), std::string::npos)
      << p.out();
  ::kill(game, SIGKILL);
  ::waitpid(game, nullptr, 0);

  ServerProc q;
  ASSERT_TRUE(start_in(q, p.dir())) << q.out();
  expect_locked_by(q.pid(), lock);
  EXPECT_EQ(test_support::read_file(lock), kSnowman);

  // No world to serve: no world folder is made, and a folder without a
  // level.dat is left as it was.
  ServerProc flat, empty;
  ASSERT_TRUE(start_in(flat, flat.dir())) << flat.out();
  EXPECT_FALSE(test_support::file_exists(flat.dir() + "/world"));
  ASSERT_EQ(::mkdir((empty.dir() + "/world").c_str(), 0755), 0);
  ASSERT_TRUE(start_in(empty, empty.dir())) << empty.out();
  EXPECT_FALSE(test_support::file_exists(empty.dir() + "/world/session.lock"));
}

}  // namespace
