// End-to-end: clients that try to stall the others, each beside an honest
// player whose time updates (one a second) are timed.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/terrain_world.h"
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "tests/protocol/wire_client.h"
#include "tests/support/server_proc.h"

namespace {

using mc_version::SemId;
using test_support::ServerProc;
using wire_client::Client;
using wire_client::Last;
using wire_client::Packet;
using wire_client::Reader;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLoginDisconnect = 0x00, kLoginSuccess = 0x02;

// The 1.20.1 wire id of a packet.
int32_t wire_id(SemId sem) {
  static const mc_version::Version v = [] {
    mc_version::Version out{};
    mc_versions::version_by_protocol(763, out);
    return out;
  }();
  return mc_version::version_pid(v, static_cast<int32_t>(sem));
}

// Handshake and Login Start; true once Login Success has come.
bool join(Client& c, int port, const std::string& name, std::chrono::milliseconds wait = 2s) {
  if (!c.handshake(port, 2) || !c.login_start(name)) return false;
  for (;;) {
    std::optional<Packet> p = c.read(wait);
    if (!p || p->id == kLoginDisconnect) return false;
    if (p->id == kLoginSuccess) return true;
  }
}

// A player who reads everything on a thread of its own, answers keep-alives
// and notes when each time update arrives.
class Watcher {
 public:
  Watcher(int port, const std::string& name) {
    ok_ = c_.connect(port) && join(c_, port, name);
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  ~Watcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }
  // Forgets the updates seen so far: gaps are measured from now on.
  void mark() {
    std::lock_guard<std::mutex> lock(mu_);
    times_.assign(1, Clock::now());
  }
  // The longest time between two updates since the mark, the time since the
  // last one included; and how many came.
  double longest_gap_ms() {
    std::lock_guard<std::mutex> lock(mu_);
    double gap = 0;
    std::vector<Clock::time_point> t = times_;
    t.push_back(Clock::now());
    for (size_t i = 1; i < t.size(); ++i) gap = std::max(gap, std::chrono::duration<double, std::milli>(t[i] - t[i - 1]).count());
    return gap;
  }
  int updates() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(times_.size()) - 1;
  }
  bool closed() const { return closed_; }

 private:
  void run() {
    while (!stop_) {
      std::optional<Packet> p = c_.read(100ms);
      if (!p) {
        if (c_.last == Last::closed) {
          closed_ = true;
          return;
        }
        continue;
      }
      if (p->id == wire_id(SemId::play_toClient_update_time)) {
        std::lock_guard<std::mutex> lock(mu_);
        times_.push_back(Clock::now());
      } else if (p->id == wire_id(SemId::play_toClient_keep_alive)) {
        c_.send(wire_id(SemId::play_toServer_keep_alive), p->body);
      }
    }
  }

  Client c_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::vector<Clock::time_point> times_{Clock::now()};
  std::thread thread_;
};

// ---- closing never blocks the tick ----

// A player who stops reading lets the server queue his join and the
// columns of a terrain world (more than the socket holds), then
// half-closes: the server must close him without waiting for the queue to
// go out, and the honest player's time keeps coming once a second.
TEST(Hostile, AHalfClosingSlowReaderFreezesNobody) {
  const std::string world = test_support::make_temp_dir();
  const terrain_world::Spawn spawn{192, terrain_world::kTopY, 192};
  ASSERT_TRUE(terrain_world::write_world(world, 1, 24, &spawn, 8));
  auto proc = std::make_unique<ServerProc>();
  ASSERT_TRUE(proc->start({"--world", world}));
  ASSERT_TRUE(proc->wait_stdout("Done (")) << proc->out() << proc->err();
  Watcher honest(proc->port(), "Honest");
  ASSERT_TRUE(honest.ok());
  Client slow;
  ASSERT_TRUE(slow.connect(proc->port(), 2048));
  ASSERT_TRUE(join(slow, proc->port(), "Slow"));
  std::this_thread::sleep_for(1200ms);  // his join and columns pile up unread
  honest.mark();
  ::shutdown(slow.fd(), SHUT_WR);
  std::this_thread::sleep_for(3500ms);
  EXPECT_LT(honest.longest_gap_ms(), 2000.0);
  EXPECT_GE(honest.updates(), 2);
  EXPECT_FALSE(honest.closed());
  proc.reset();
  test_support::remove_tree(world);
}

}  // namespace
