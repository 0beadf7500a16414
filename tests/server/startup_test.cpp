// The real binary's command line and start-up, end to end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/bounded.h"
#include "tests/support/server_proc.h"

namespace {

using namespace std::chrono_literals;
using test_support::ServerProc;

const std::string kUsage = "usage: rozede-server [nogui] [--dir DIR] [--port N] [--world DIR]\n";
const std::string kWorldMissing =
    "World not found: running a non-persistent superflat world (world creation is not implemented yet)";
const std::string kInventoriesNotKept =
    "Player data is not kept either: every player's inventory is lost when he leaves (give the server a world "
    "folder to keep it)";

// The smallest level.dat: an empty root compound.
const std::string kEmptyLevel("\x0a\x00\x00\x00", 4);

std::string golden_properties() {
  return test_support::read_file(std::string(ROZEDE_SOURCE_DIR) + "/tests/server/data/server.properties.default");
}

size_t entries(const std::string& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++n;
  return n;
}

// The messages of the log lines in text, without their time stamps.
std::vector<std::string> messages(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t sep = line.find("]: ");
    if (line.size() > 10 && line[0] == '[' && sep != std::string::npos) out.push_back(line.substr(10, end));
    at = end + 1;
  }
  return out;
}

// Starts the binary on dir (given with --dir) and waits for the address line.
bool start_on(ServerProc& p, const std::string& dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"nogui", "--dir", dir};
  args.insert(args.end(), extra.begin(), extra.end());
  return p.start_listening(args) && p.wait_stdout("Starting Minecraft server on ");
}

TEST(Startup, BadCommandLinesPrintUsageAndCreateNothing) {
  const std::vector<std::string> cases[] = {
      {"--bogus"}, {"--port"}, {"nogui", "--dir"}, {"--world"}, {"--port", "65536"}, {"--dir", "x", "stray"},
  };
  for (const auto& args : cases) {
    ServerProc p;
    ASSERT_TRUE(p.start_raw(args));
    auto code = p.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 2) << args[0];
    EXPECT_EQ(p.out(), kUsage) << args[0];
    EXPECT_EQ(p.err(), "");
    EXPECT_EQ(entries(p.dir()), 0u) << args[0];
  }
}

TEST(Startup, FirstStartWritesDefaultsAndLogsInOrder) {
  ServerProc p;
  ASSERT_TRUE(start_on(p, p.dir()));
  std::string props = p.dir() + "/server.properties";
  EXPECT_EQ(test_support::read_file(props), golden_properties());
  struct stat st;
  ASSERT_EQ(stat(props.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::vector<std::string> want = {
      "INFO]: Starting Kolm Minecraft server version 1.20.1",
      "INFO]: No server.properties found: generating a new one",
      "WARN]: " + kWorldMissing + " (looked for " + p.dir() + "/world/level.dat)",
      "WARN]: " + kInventoriesNotKept,
      "INFO]: Starting Minecraft server on *:" + std::to_string(p.port()),
  };
  std::vector<std::string> got = messages(p.out());
  ASSERT_GE(got.size(), want.size()) << p.out();
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
  std::vector<std::string> logged = messages(test_support::read_file(p.dir() + "/logs/latest.log"));
  ASSERT_GE(logged.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(logged[i], want[i]);
  // Nothing but the settings and the log: no list files, no world.
  EXPECT_FALSE(test_support::file_exists(p.dir() + "/ops.json"));
  EXPECT_FALSE(test_support::file_exists(p.dir() + "/whitelist.json"));
  EXPECT_FALSE(test_support::file_exists(p.dir() + "/world"));
}

TEST(Startup, SecondStartLeavesACompleteFileAlone) {
  std::string dir = test_support::make_temp_dir();
  std::string props = dir + "/server.properties";
  {
    ServerProc first;
    ASSERT_TRUE(start_on(first, dir));
  }
  struct stat before;
  ASSERT_EQ(stat(props.c_str(), &before), 0);
  std::this_thread::sleep_for(20ms);
  ServerProc second;
  ASSERT_TRUE(start_on(second, dir));
  struct stat after;
  ASSERT_EQ(stat(props.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_NE(second.out().find("INFO]: Loading properties\n"), std::string::npos);
  EXPECT_EQ(test_support::read_file(props), golden_properties());
  test_support::remove_tree(dir);
}

TEST(Startup, MissingMotdIsTheOnlyLineAdded) {
  ServerProc p;
  std::string golden = golden_properties();
  const std::string motd = "motd=A Kolm Minecraft Server\n";
  std::string text = golden;
  text.erase(text.find(motd), motd.size());
  text.insert(0, "# kept\r\n");
  text.pop_back();  // no final line feed
  test_support::write_file(p.dir() + "/server.properties", text);
  ASSERT_TRUE(start_on(p, p.dir()));
  EXPECT_EQ(test_support::read_file(p.dir() + "/server.properties"), text + "\n" + motd);
}

TEST(Startup, WorldProbe) {
  struct Case {
    bool make_base_world;  // <dir>/world/level.dat
    bool use_option;       // --world <dir>/elsewhere
    bool make_option_world;
    bool warned;
  };
  const Case cases[] = {
      {false, false, false, true},
      {true, false, false, false},
      {false, true, true, false},
      {true, true, false, true},  // --world wins over the base folder
  };
  for (const Case& c : cases) {
    ServerProc p;
    if (c.make_base_world) test_support::write_file(p.dir() + "/world/level.dat", kEmptyLevel);
    std::string other = p.dir() + "/elsewhere";
    if (c.make_option_world) test_support::write_file(other + "/level.dat", kEmptyLevel);
    std::vector<std::string> extra;
    if (c.use_option) extra = {"--world", other};
    ASSERT_TRUE(start_on(p, p.dir(), extra));
    // The warning names the file it looked for, so a mistyped path shows.
    const std::string probed = (c.use_option ? other : p.dir() + "/world") + "/level.dat";
    EXPECT_EQ(p.out().find(kWorldMissing + " (looked for " + probed + ")\n") != std::string::npos, c.warned)
        << p.out();
    EXPECT_EQ(p.out().find(kInventoriesNotKept) != std::string::npos, c.warned) << p.out();
  }
}

// A world that is there but cannot be reached (kept on a disk that is not
// mounted: level.dat or the world folder a link to something missing) or a
// level.dat that is not a regular file (a FIFO stands for a file on a hung
// mount) stops the start with an ERROR naming the file and the cause,
// instead of serving a throwaway superflat world or waiting for ever.
TEST(Startup, AWorldThatCannotBeReachedStopsTheStart) {
  struct Case {
    const char* what;
    const char* link;    // made as a link to <dir>/disk/<name>, which is missing
    bool fifo;           // world/level.dat is a FIFO
    std::string error;   // after "Could not open <dir>/"
  };
  const Case cases[] = {
      {"level.dat links to a missing file", "world/level.dat", false,
       "world/level.dat: it links to DIR/disk/level.dat, which does not exist"},
      {"the world folder links to a missing folder", "world", false,
       "world: it links to DIR/disk/world, which does not exist"},
      {"level.dat is a FIFO", nullptr, true, "world/level.dat: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProc p;
    const std::string dir = p.dir();
    if (c.link == nullptr || std::string(c.link) != "world") {
      ASSERT_EQ(mkdir((dir + "/world").c_str(), 0755), 0);
    }
    if (c.link != nullptr) {
      const std::string link = dir + "/" + c.link;
      const std::string target = dir + "/disk/" + link.substr(link.rfind('/') + 1);
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
    if (c.fifo) {
      ASSERT_EQ(mkfifo((dir + "/world/level.dat").c_str(), 0644), 0);
    }
    ASSERT_TRUE(p.start());
    EXPECT_EQ(p.wait_exit(), std::optional<int>(1));
    std::string error = "ERROR]: Could not open " + dir + "/" + c.error + "\n";
    if (const size_t at = error.find("DIR"); at != std::string::npos) error.replace(at, 3, dir);
    EXPECT_NE(p.out().find(error), std::string::npos) << p.out();
    EXPECT_EQ(p.out().find("World not found"), std::string::npos);
    EXPECT_EQ(p.out().find("Starting Minecraft server on"), std::string::npos);
    EXPECT_FALSE(test_support::file_exists(dir + "/disk"));
  }
}

// A level.dat that exists but is no NBT stops the start instead of serving
// (and later saving over) a world it cannot read.
TEST(Startup, BrokenLevelDatStopsTheStart) {
  for (const std::string& content : {std::string("x"), kEmptyLevel.substr(0, 3), std::string("\x1f\x8b\x08junk")}) {
    ServerProc p;
    test_support::write_file(p.dir() + "/world/level.dat", content);
    ASSERT_TRUE(p.start());
    EXPECT_EQ(p.wait_exit(), std::optional<int>(1));
    EXPECT_NE(p.out().find("Could not read " + p.dir() + "/world/level.dat"), std::string::npos) << p.out();
    EXPECT_EQ(test_support::read_file(p.dir() + "/world/level.dat"), content);
  }
}

// Runs the binary on dir as the unprivileged user "nobody" and returns its
// exit code and standard output; nullopt when that cannot be arranged.
struct RunResult {
  int code;
  std::string out;
};
// Runs the binary in dir, as user and group nobody when `as_nobody`. A run
// that has not ended once the test's work has sat idle for the bound of a
// wait (tests/support/bounded.h) is killed (nullopt).
std::optional<RunResult> run_in(const std::string& dir, bool as_nobody) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    if (chdir(dir.c_str()) != 0) _exit(125);
    if (as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    execl(ROZEDE_SERVER_BIN, ROZEDE_SERVER_BIN, "nogui", "--port", "0", static_cast<char*>(nullptr));
    _exit(126);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (test_support::IdleClock clock;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(test_support::kLookEvery.count())) > 0) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    } else if (clock.idle() >= test_support::kWaitBound) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) >= 125) return std::nullopt;
  return RunResult{WEXITSTATUS(status), out};
}

// An existing settings file that cannot be read is never replaced.
// Root reads every file whatever its mode: as root the server runs as nobody
// on a root-owned 0600 file; any other user runs it on a file without modes.
TEST(Startup, UnreadablePropertiesStopTheStart) {
  const bool root = getuid() == 0;
  std::string dir = test_support::make_temp_dir();
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  std::string props = dir + "/server.properties";
  const std::string text = "motd=mine\n";
  test_support::write_file(props, text);
  ASSERT_EQ(chmod(props.c_str(), root ? 0600 : 0000), 0);
  std::optional<RunResult> r = run_in(dir, root);
  ASSERT_EQ(chmod(props.c_str(), 0600), 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->code, 1);
  EXPECT_NE(r->out.find("ERROR]: server.properties exists but cannot be read"), std::string::npos) << r->out;
  EXPECT_EQ(r->out.find("Starting Minecraft server on"), std::string::npos);
  EXPECT_EQ(test_support::read_file(props), text);
  test_support::remove_tree(dir);
}

// A level.dat that exists but cannot be opened stops the start with an
// ERROR naming the file and the cause; only a missing one means "no world".
// Root opens every file whatever its mode: as root the server runs as
// nobody on a root-owned 0600 file; any other user runs it on a file
// without modes.
TEST(Startup, UnopenableLevelDatStopsTheStart) {
  const bool root = getuid() == 0;
  struct Case {
    const char* what;
    bool folder;
    std::string cause;
  };
  const Case cases[] = {{"no permission", false, "Permission denied"}, {"a folder", true, "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = test_support::make_temp_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // nobody writes server.properties and the log
    const std::string level = dir + "/world/level.dat";
    if (c.folder) {
      ASSERT_EQ(mkdir((dir + "/world").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
    } else {
      test_support::write_file(level, kEmptyLevel);
      ASSERT_EQ(chmod(level.c_str(), root ? 0600 : 0000), 0);
    }
    std::optional<RunResult> r = run_in(dir, root);
    chmod(level.c_str(), 0755);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->code, 1);
    EXPECT_NE(r->out.find("ERROR]: Could not open world/level.dat: " + c.cause + "\n"), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find("World not found"), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find("Starting Minecraft server on"), std::string::npos);
    test_support::remove_tree(dir);
  }
}

// Files that exist but cannot be read, and settings that would put the
// server somewhere nobody asked for, end the start with exit code 1.
TEST(Startup, RefusedStarts) {
  struct Case {
    std::string file;
    std::string content;  // empty: make a folder instead
    std::string error;
  };
  const Case cases[] = {
      {"server.properties", "", "server.properties exists but cannot be read"},
      {"ops.json", "", "ops.json exists but cannot be read"},
      {"whitelist.json", "", "whitelist.json exists but cannot be read"},
      {"server.properties", "server-port=70000\n", "server-port 70000 is out of range (0 to 65535)"},
      {"server.properties", "server-ip=localhost\n", "Invalid server-ip \"localhost\""},
  };
  for (const Case& c : cases) {
    ServerProc p;
    std::string path = p.dir() + "/" + c.file;
    if (c.content.empty()) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else {
      test_support::write_file(path, c.content);
    }
    ASSERT_TRUE(p.start_raw({"nogui", "--dir", p.dir()}));
    auto code = p.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1) << c.error;
    EXPECT_NE(p.out().find("ERROR]: " + c.error), std::string::npos) << p.out();
    EXPECT_EQ(p.out().find("Starting Minecraft server on"), std::string::npos);
    if (!c.content.empty()) {
      EXPECT_EQ(test_support::read_file(path).substr(0, c.content.size()), c.content);
    }
  }
}

TEST(Startup, PortOptionOverridesTheSettings) {
  ServerProc p;
  test_support::write_file(p.dir() + "/server.properties", "server-port=25570\nserver-ip=127.0.0.1\n");
  ASSERT_TRUE(start_on(p, p.dir()));
  EXPECT_NE(p.out().find("INFO]: Starting Minecraft server on bound address:" + std::to_string(p.port()) + "\n"),
            std::string::npos)
      << p.out();
}

}  // namespace
