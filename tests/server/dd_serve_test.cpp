// The whole server process: a console session, a refused start, stopping by
// signal and the overload warning, end to end with the real binary; and a
// refused start in the test's own process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/dd_log.h"
#include "server/dd_queue.h"
#include "server/dd_serve.h"
#include "server/dd_start.h"
#include "server/sv_host.h"
#include "tests/support/log_lines.h"
#include "tests/support/ports.h"
#include "tests/support/server_proc.h"

namespace {

using namespace std::chrono_literals;
using test_support::ServerProc;
using Lines = std::vector<std::string>;
using test_support::log_messages;

// The lines after the "Done (" line.
Lines after_done(const Lines& all) {
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind("INFO]: Done (", 0) == 0) return Lines(all.begin() + static_cast<long>(i) + 1, all.end());
  }
  return {};
}

// "INFO]: TPS: 20.00, average tick: N us" on an idle machine; under load the
// figure drops below 20, to 1000 / the average tick in milliseconds.
void expect_tps_line(const std::string& line) {
  static const std::regex form(R"(INFO\]: TPS: (\d+)\.(\d\d), average tick: (\d+) us)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, form)) << line;
  const uint64_t tps100 = std::stoull(m[1]) * 100 + std::stoull(m[2]);
  const uint64_t avg = std::stoull(m[3]);
  EXPECT_GT(tps100, 0u) << line;
  EXPECT_EQ(tps100, avg > 50000 ? 100000000 / avg : 2000) << line;
}

bool started(ServerProc& p) { return p.start() && p.wait_stdout("For help, type \"help\"\n"); }

TEST(Serve, ScriptedConsoleSession) {
  ServerProc p;
  ASSERT_TRUE(started(p));
  const char* script[] = {"help", "version", "list", "nosuchcommand", "say hello  world", "time set 1000",
                          "time query daytime", "op Steve", "whitelist add Alex", "whitelist list", "tps",
                          "save-all", "stop"};
  for (const char* line : script) p.send_line(line);
  auto code = p.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);

  Lines log = log_messages(test_support::read_file(p.dir() + "/logs/latest.log"));
  EXPECT_EQ(log_messages(p.out()), log);  // standard output carries the same lines
  Lines got = after_done(log);
  const Lines want = {
      "INFO]: Available commands: help, stop, list, say, op, deop, kick, whitelist, save-all, time, tps, version",
      "INFO]: This server is running Kolm Minecraft Server version 1.20.1 (protocol 763)",
      "INFO]: There are 0 of a max of 20 players online:",
      "INFO]: Unknown or incomplete command, see below for error",
      "INFO]: [Server] hello  world",
      "INFO]: Set the time to 1000",
      "INFO]: The time is 1000",
      "INFO]: Made Steve a server operator",
      "INFO]: Added Alex to the whitelist",
      "INFO]: There are 1 whitelisted players: Alex",
      "TPS",
      "INFO]: Saving the game (this may take a moment!)",
      "INFO]: Saved the game",
      "INFO]: Stopping the server",
      "INFO]: Stopping server",
      "INFO]: Saved and stopped",
  };
  ASSERT_EQ(got.size(), want.size()) << p.out();
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "TPS") {
      expect_tps_line(got[i]);
    } else {
      EXPECT_EQ(got[i], want[i]);
    }
  }
  EXPECT_EQ(test_support::read_file(p.dir() + "/ops.json"),
            "[\n"
            "  {\n"
            "    \"uuid\": \"5627dd98-e6be-3c21-b8a8-e92344183641\",\n"
            "    \"name\": \"Steve\",\n"
            "    \"level\": 4,\n"
            "    \"bypassesPlayerLimit\": false\n"
            "  }\n"
            "]\n");
  EXPECT_EQ(test_support::read_file(p.dir() + "/whitelist.json"),
            "[\n"
            "  {\n"
            "    \"uuid\": \"36532b5e-c442-3dbb-a24c-c7e55d0f979a\",\n"
            "    \"name\": \"Alex\",\n"
            "    \"created\": \"\",\n"
            "    \"source\": \"Server\",\n"
            "    \"expires\": \"forever\",\n"
            "    \"reason\": \"\"\n"
            "  }\n"
            "]\n");
  EXPECT_EQ(p.err(), "");
}

// A socket listening on every address at `port`, held until closed; -1,
// with errno set, when it cannot be had.
int hold_port(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Starts a server with `server_ip` on `port`, which it cannot listen on:
// it exits 1, and its last two lines are the ERROR naming the address as
// `shown`, the port and `reason`, then the start's own ERROR.
void expect_listen_refused(int port, const std::string& server_ip, const std::string& shown,
                           const std::string& reason) {
  ServerProc p;
  test_support::write_file(p.dir() + "/server.properties", "server-ip=" + server_ip + "\n");
  ASSERT_TRUE(p.start_raw({"nogui", "--dir", p.dir(), "--port", std::to_string(port)}));
  EXPECT_EQ(p.wait_exit(), std::optional<int>(1)) << p.out();
  const Lines log = log_messages(p.out());
  ASSERT_GE(log.size(), 2u) << p.out();
  EXPECT_EQ(Lines(log.end() - 2, log.end()),
            (Lines{"ERROR]: Could not listen on " + shown + ":" + std::to_string(port) + ": " + reason,
                   "ERROR]: Failed to start the server (port in use or world unreadable)"}))
      << p.out();
  EXPECT_EQ(p.out().find("Stopping server"), std::string::npos);
}

// A port another socket listens on (on every address, so any server-ip
// clashes with it): the start names the address as configured ("*" for
// every address), the port and the system's reason before its own line.
TEST(Serve, AStartOnATakenPortSaysWhichPortAndWhy) {
  struct Case {
    const char* server_ip;
    const char* shown;
  };
  const Case cases[] = {{"", "*"}, {"127.0.0.1", "127.0.0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    int port = 0;
    const int held = test_support::hold_free_port(port);
    ASSERT_GE(held, 0);
    expect_listen_refused(port, c.server_ip, c.shown, "Address already in use");
    close(held);
  }
}

// A port below the system's unprivileged range, for a user without the
// right to bind it: "Permission denied". The server has this process's
// rights, so the row runs only where this process is refused that port too.
TEST(Serve, AStartOnAPrivilegedPortWithoutTheRightSaysPermissionDenied) {
  const int probe = hold_port(1);
  const int err = errno;
  if (probe >= 0) close(probe);
  if (probe >= 0 || err != EACCES) GTEST_SKIP() << "this process may bind port 1 (root, or a lowered range)";
  expect_listen_refused(1, "", "*", "Permission denied");
}

// In the process itself: a refused start leaves no server thread behind to
// outlive main (a thread that ended unjoined is a leak), and no record.
TEST(Serve, RefusedStartJoinsTheServerThread) {
  const std::string dir = test_support::make_temp_dir();
  int held_port = 0;
  const int fd = test_support::hold_free_port(held_port);
  ASSERT_GE(fd, 0);
  const std::string port = std::to_string(held_port);
  const char* argv[] = {"rozede-server", "--dir", dir.c_str(), "--port", port.c_str()};
  // The process's own records, as main keeps them.
  static dd_queue::Queue* const queue = dd_queue::queue_new();
  static dd_start::Startup st;
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(dd_start::start_up(5, argv, queue, st), dd_start::kContinue);
  sv_host::Host host = sv_host::host_new();
  EXPECT_FALSE(dd_serve::serve_start(host, st, *queue));
  EXPECT_EQ(host.started, 0);
  EXPECT_EQ(host.server, nullptr);
  EXPECT_EQ(host.listen_err, EADDRINUSE);
  dd_log::log_close();
  close(fd);
  test_support::remove_tree(dir);
}

TEST(Serve, StopSignalsSaveAndExitCleanly) {
  struct Case { int sig; bool stdin_closed; };
  const Case cases[] = {{SIGTERM, false}, {SIGTERM, true}, {SIGINT, false}, {SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    ServerProc p;
    ASSERT_TRUE(started(p));
    if (c.stdin_closed) p.close_stdin();
    p.signal(c.sig);
    auto code = p.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    Lines got = after_done(log_messages(p.out()));
    EXPECT_EQ(got, (Lines{"INFO]: Stopping server", "INFO]: Saved and stopped"}));
  }
}

// A save that cannot write everything says so, and a stop whose final save
// fails ends with a line saying that and exit code 1. Here level.dat turns
// into a folder while the server runs, which no user, root included, can
// write over.
TEST(Serve, AFailedFinalSaveEndsTheStopWithCode1) {
  ServerProc p;
  const std::string level = p.dir() + "/world/level.dat";
  test_support::write_file(level, std::string("\x0a\x00\x00\x0a\x00\x04" "Data\x00\x00", 12));
  ASSERT_TRUE(started(p));
  ASSERT_EQ(::unlink(level.c_str()), 0);
  ASSERT_EQ(::mkdir(level.c_str(), 0755), 0);
  p.send_line("save-all");
  p.send_line("stop");
  auto code = p.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  const std::string cannot = "WARN]: Could not save " + level + ": it cannot be read: Is a directory";
  EXPECT_EQ(after_done(log_messages(p.out())),
            (Lines{"INFO]: Saving the game (this may take a moment!)", cannot,
                   "WARN]: Could not save the game completely: see the lines above", "INFO]: Stopping the server",
                   "INFO]: Stopping server", cannot,
                   "ERROR]: Stopped, but could not save the game completely: see the lines above"}))
      << p.out();
}

TEST(Serve, AStalledServerWarnsOnceOnStandardError) {
  ServerProc p;
  ASSERT_TRUE(started(p));
  p.signal(SIGSTOP);
  std::this_thread::sleep_for(3s);
  p.signal(SIGCONT);
  ASSERT_TRUE(p.wait_stderr("ticks behind\n")) << p.err();
  std::this_thread::sleep_for(500ms);  // the catching-up ticks warn no more
  p.send_line("stop");
  auto code = p.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  std::string err = p.err();
  const std::string head = "Can't keep up! Is the server overloaded? Running ";
  ASSERT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // exactly one line
  long behind = std::stol(err.substr(head.size()));
  EXPECT_GT(behind, 2000);
  EXPECT_NE(err.find("ms or " + std::to_string(behind / 50) + " ticks behind"), std::string::npos) << err;
  EXPECT_EQ(test_support::read_file(p.dir() + "/logs/latest.log").find("Can't keep up"), std::string::npos);
  EXPECT_EQ(p.out().find("Can't keep up"), std::string::npos);
}

}  // namespace
