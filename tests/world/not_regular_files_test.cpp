// The real binary with a FIFO where one of the world's files belongs (a
// stand-in for a file on a hung network mount): nobody's ticks wait for it,
// the file is named in the usual WARN, and the stop answers. An honest
// player's time updates (one a second) are timed throughout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "tests/protocol/wire_client.h"
#include "tests/support/busy_gaps.h"
#include "tests/support/server_proc.h"
#include "world/nbt.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::ServerProc;

constexpr int32_t kLoginSuccess = 0x02;
// Alice's offline UUID (Python: uuid.UUID(bytes=md5(b"OfflinePlayer:Alice")
// with the version 3 and variant bits set)).
constexpr const char* kAliceFile = "/playerdata/10920508-d5d8-3eed-93d2-92f193afe7d7.dat";
// Time updates come once a second; a server thread held by a file shows as a
// gap as long as the watch that follows it (at least 4 s here).
constexpr auto kWatch = 4s;
constexpr auto kLongestGap = 2s;

int32_t update_time_id() {
  mc_version::Version v;
  mc_version::version_empty(v);
  mc_versions::version_by_protocol(763, v);
  return mc_version::version_pid(v, static_cast<int32_t>(mc_version::SemId::play_toClient_update_time));
}

// A plain-NBT level.dat with the time fields and the spawn at the origin.
std::string level_dat() {
  bytes::Bytes b{};
  nbt::nbt_c_root_begin(b, "");
  nbt::nbt_c_compound_begin(b, "Data");
  nbt::nbt_c_long(b, "Time", 100);
  nbt::nbt_c_long(b, "DayTime", 6100);
  nbt::nbt_c_int(b, "SpawnX", 0);
  nbt::nbt_c_int(b, "SpawnY", -60);
  nbt::nbt_c_int(b, "SpawnZ", 0);
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  std::string out(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  return out;
}

// Connects and logs in; with `wait`, reads until Login Success comes
// (false when the stream ends or a read reaches its bound first).
bool join(wire_client::Client& c, int port, const char* name, bool wait) {
  if (!c.connect(port) || !c.handshake(port, 2) || !c.login_start(name)) return false;
  while (wait) {
    std::optional<wire_client::Packet> p = c.read();
    if (!p) return false;
    if (p->id == kLoginSuccess) return true;
  }
  return true;
}

// The honest player's view: when each time update reached it, read on the
// test's thread (the gaps less the time a busy machine kept the server's
// tick thread and this one waiting for a CPU: test_support::Gaps).
struct Watch {
  int32_t time_id = update_time_id();
  test_support::Gaps gaps;
  explicit Watch(const ServerProc& server) : gaps(server.pid()) {
    gaps.reader(test_support::this_thread_id());
    gaps.mark();
  }

  // Reads what the server sends to `honest` for `span`, and drains `other`
  // (when given) so that it never holds the server's writes back.
  void run(wire_client::Client& honest, wire_client::Client* other, Clock::duration span) {
    for (const auto until = Clock::now() + span; Clock::now() < until;) {
      if (std::optional<wire_client::Packet> p = honest.read(20ms); p && p->id == time_id) gaps.note();
      while (other != nullptr && other->read(1ms)) {
      }
    }
  }
  // The longest time without an update, the stretch from the last one to
  // now included.
  Clock::duration longest_gap() {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(gaps.longest_ms()));
  }
};

int64_t ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Case {
  const char* what;
  // Where the FIFO is made before the start ("" for none).
  std::string fifo_before;
  // What happens once Bob plays, while his updates are timed.
  void (*act)(ServerProc& p, wire_client::Client& bob, Watch& watch);
  // Lines the log must hold (WORLD stands for the world folder), each with
  // its count.
  std::vector<std::pair<std::string, int>> lines;
  int exit_code;
};

void nothing(ServerProc&, wire_client::Client& bob, Watch& watch) { watch.run(bob, nullptr, kWatch); }

// Alice joins and leaves with a FIFO at her player file.
void alice_comes_and_goes(ServerProc& p, wire_client::Client& bob, Watch& watch) {
  wire_client::Client alice;
  ASSERT_TRUE(join(alice, p.port(), "Alice", false));
  watch.run(bob, &alice, kWatch);
  alice.close();
  watch.run(bob, nullptr, kWatch);
}

// level.dat becomes a FIFO, then the console saves (on the save's thread).
void save_over_a_fifo(ServerProc& p, wire_client::Client& bob, Watch& watch) {
  const std::string level = p.dir() + "/world/level.dat", fifo = p.dir() + "/world/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::rename(fifo.c_str(), level.c_str()), 0);
  p.send_line("save-all");
  watch.run(bob, nullptr, kWatch);
}

TEST(NotRegularFiles, AFifoInTheWorldHoldsNobody) {
  const Case cases[] = {
      {"region file",
       "/region/r.0.0.mca",
       nothing,
       {{"WARN]: Region file WORLD/region/r.0.0.mca cannot be read (not a regular file)", 1}},
       0},
      // Her leave, not written, is written again at the stop, and is lost.
      {"player file at join and leave",
       kAliceFile,
       alice_comes_and_goes,
       {{"WARN]: Could not read the player data file WORLD" + std::string(kAliceFile), 3},
        {"WARN]: Could not save the player data of Alice to WORLD" + std::string(kAliceFile) +
             ": it cannot be read: not a regular file\n",
         2},
        {"ERROR]: The player data of Alice from the last leave is lost: WORLD" + std::string(kAliceFile) +
             " could not be written before the stop\n",
         1}},
       1},
      {"level.dat at a save and at the stop",
       "",
       save_over_a_fifo,
       {{"WARN]: Could not save WORLD/level.dat: it cannot be read: not a regular file\n", 2},
        {"WARN]: Could not save the game completely", 1}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProc p;
    const std::string world = p.dir() + "/world";
    test_support::write_file(p.dir() + "/server.properties", "view-distance=2\n");
    test_support::write_file(world + "/level.dat", level_dat());
    ASSERT_EQ(::mkdir((world + "/region").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((world + "/playerdata").c_str(), 0755), 0);
    if (!c.fifo_before.empty()) {
      ASSERT_EQ(::mkfifo((world + c.fifo_before).c_str(), 0644), 0);
    }
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_stdout("Done ("));
    wire_client::Client bob;
    ASSERT_TRUE(join(bob, p.port(), "Bob", true));
    Watch watch(p);
    c.act(p, bob, watch);
    EXPECT_GE(watch.gaps.updates(), 2);
    EXPECT_LT(ms(watch.longest_gap()), ms(kLongestGap)) << "Bob's ticks waited";
    p.send_line("stop");
    EXPECT_EQ(p.wait_exit(), std::optional<int>(c.exit_code)) << p.out();
    for (const auto& [line, count] : c.lines) {
      std::string want = line;
      if (const size_t at = want.find("WORLD"); at != std::string::npos) want.replace(at, 5, world);
      EXPECT_EQ(occurrences(p.out(), want), count) << want << "\n" << p.out();
    }
  }
}

}  // namespace
