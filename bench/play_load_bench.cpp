// Play load on the real binary over loopback: $ROZEDE_LOAD_CLIENTS clients
// (32 by default) log in at once
// (offline, distinct names, compression at the server's threshold), answer
// their first teleport and every keep-alive, wait for their initial view,
// then walk circles of 24 blocks around the spawn (a position_look five
// times a second, so they cross column borders and make the server stream
// and unload columns) and chat a line every 5 seconds, for a bounded time:
// $ROZEDE_PLAY_LOAD_SECONDS, 60 by default. One thread polls every client
// and the server's console. $ROZEDE_SERVER_BIN may name a sanitizer build of
// the server to look for faults under load.
//
// With $ROZEDE_LOAD_WORLD=saved the server runs a saved world instead of the
// superflat one (terrain_world: 2 x 2 region files, 64 x 64 chunks) and the
// clients spread out: each walks its circle around its own centre, on a grid
// 10 columns apart (the first move jumps there), so that the views cover
// most of the world and the server's memory with many distinct columns in
// view is measured.
//
// Counters:
//  - tps, avg_tick_us: the console "tps" reply at the end (its average
//    covers the last 100 ticks); tps_min and avg_tick_us_max: the worst of
//    the replies asked every 5 s; avg_tick_us_mean: their mean.
//  - ticks_per_s: the world age carried by update_time (every 20 ticks)
//    over the wall time between the first and last one a client saw,
//    worst client.
//  - time_gap_ms_max / time_gap_ms_mean: the gap between two consecutive
//    update_time packets at a client (1000 ms on schedule). The server
//    reports no maximum tick duration; the largest gap is the client-side
//    bound on the worst stall (a tick overrunning by D ms widens a gap by
//    up to D ms, as late ticks then run back to back).
//  - view_ms_mean / view_ms_max: from connect to the 441st map_chunk, the
//    last column of the initial view at view distance 10.
//  - cpu_us_per_tick: the server thread's CPU per 50 ms of wall time over
//    the whole run, logins, joins and the pre-play pump included (sampled
//    from outside every 5 ms, load_server::CpuSampler); cpu_us_worst_50ms:
//    its CPU in the busiest 50 ms, the outside bound on the worst tick;
//    cpu_us_per_tick_per_client: the first over the client count.
//  - rss_mb, rss_peak_mb: the server's VmRSS and VmHWM at the end;
//    cpu_percent: its user+system time over the run per wall time (100 =
//    one core busy).
//  - joined, full_view, kicked, closed: clients that reached play, that got
//    their whole initial view, that were kicked, whose connection ended;
//    warnings: WARN or ERROR lines the server logged and sanitizer report
//    lines (printed to stderr); server_exit: its exit code after "stop".
//  - moves, chats, chat_lines_seen, keepalives, columns, unloads, rx_mb:
//    traffic totals over all clients.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/load_server.h"
#include "bench/play_client.h"
#include "bench/terrain_world.h"

namespace {

using namespace std::chrono_literals;
using play_client::Clock;
using play_client::ms_between;
using play_client::Packets;
using mc_version::SemId;

// The client count: $ROZEDE_LOAD_CLIENTS, 32 by default.
const int kClients = load_server::load_clients();
constexpr int kDefaultSeconds = 60;
constexpr const char* kSecondsEnv = "ROZEDE_PLAY_LOAD_SECONDS";
constexpr int kViewColumns = 441;  // (2 * 10 + 1)^2 at the default view distance
constexpr double kSpawnX = 8.5, kSpawnY = -60.0, kSpawnZ = 8.5;
constexpr double kRadius = 24.0;     // blocks around the spawn
constexpr double kLapSeconds = 30.0;  // about 5 blocks a second
constexpr double kRampSeconds = 4.0;  // walk out from the spawn to the circle
constexpr double kPi = 3.14159265358979323846;
constexpr auto kMoveEvery = 200ms;
constexpr auto kChatEvery = 5s;
constexpr auto kTpsEvery = 5s;
constexpr auto kViewWait = 10s;  // a client starts walking by then even without its whole view
constexpr int32_t kSpreadColumns = 10;  // grid step between walkers' centres
constexpr int32_t kSpreadRow = 6;       // walkers per grid row
constexpr int32_t kSavedRegions = 2;    // region files per side of the saved world

// True when $ROZEDE_LOAD_WORLD asks for the saved, spread-out run.
bool saved_world_asked() {
  const char* env = std::getenv("ROZEDE_LOAD_WORLD");
  return env != nullptr && std::string(env) == "saved";
}
// Read once: every move asks.
const bool kSavedWorld = saved_world_asked();

// What every client saw, summed or worst-of at the end.
struct Totals {
  int joined = 0, full_view = 0, kicked = 0, closed = 0;
  int64_t moves = 0, chats = 0, chat_lines_seen = 0, keepalives = 0, columns = 0, unloads = 0;
  double rx_bytes = 0;
  double gap_max = 0, gap_sum = 0, view_sum = 0, view_max = 0;
  int64_t gaps = 0;
  double ticks_per_s = -1;  // the worst client's
};

// One scripted walker: waits for its view, then walks and chats.
class Bot : public play_client::Conn {
 public:
  Bot(const Packets& pk, int index, int port) : Conn(pk, "Walker" + std::to_string(index), port), index_(index) {}

  // Timed actions: walking and chatting once the view is there.
  void step(Clock::time_point now) {
    if (gone() || !confirmed()) return;
    if (!walking_ && (columns() >= kViewColumns || now - joined_at_ >= kViewWait)) {
      walking_ = true;
      walk_from_ = now;
      next_move_ = now;
      next_chat_ = now + std::chrono::milliseconds(kChatEvery) * index_ / kClients;
    }
    if (!walking_) return;
    if (now >= next_move_) {
      move(std::chrono::duration<double>(now - walk_from_).count());
      next_move_ += kMoveEvery;
    }
    if (now >= next_chat_) {
      chat();
      next_chat_ += kChatEvery;
    }
  }

  void add_to(Totals& t) const {
    t.joined += joined() ? 1 : 0;
    if (view_ms_ >= 0) {
      ++t.full_view;
      t.view_sum += view_ms_;
      t.view_max = std::max(t.view_max, view_ms_);
    }
    t.kicked += kicked() ? 1 : 0;
    t.closed += gone() ? 1 : 0;
    t.moves += moves_;
    t.chats += chats_;
    t.chat_lines_seen += chat_lines_;
    t.keepalives += keepalives();
    t.columns += columns();
    t.unloads += unloads_;
    t.rx_bytes += rx_bytes();
    t.gap_max = std::max(t.gap_max, gap_max_);
    t.gap_sum += gap_sum_;
    t.gaps += gaps_;
    if (ages_ >= 2 && last_age_ > first_age_) {
      double secs = ms_between(first_time_, last_time_) / 1000.0;
      double tps = static_cast<double>(last_age_ - first_age_) / secs;
      t.ticks_per_s = t.ticks_per_s < 0 ? tps : std::min(t.ticks_per_s, tps);
    }
  }

 private:
  void on_joined() override { joined_at_ = Clock::now(); }

  void on_play(int32_t id, std::string_view body) override {
    if (id == pk_.id(SemId::play_toClient_map_chunk)) {
      if (columns() == kViewColumns) view_ms_ = ms_between(connected_at(), Clock::now());
    } else if (id == pk_.id(SemId::play_toClient_unload_chunk)) {
      ++unloads_;
    } else if (id == pk_.id(SemId::play_toClient_system_chat)) {
      ++chat_lines_;
    } else if (id == pk_.id(SemId::play_toClient_update_time)) {
      on_time(std::atoll(play_client::value_of(play_client::decode(pk_, id, body), "age").c_str()));
    }
  }

  void on_time(int64_t age) {
    Clock::time_point now = Clock::now();
    if (ages_ == 0) {
      first_age_ = age;
      first_time_ = now;
    } else {
      double gap = ms_between(last_time_, now);
      gap_max_ = std::max(gap_max_, gap);
      gap_sum_ += gap;
      ++gaps_;
    }
    ++ages_;
    last_age_ = age;
    last_time_ = now;
  }

  // A point on the client's circle, walked out from its centre at first:
  // the spawn, or its own grid point in the spread-out run.
  void move(double secs) {
    const double r = kRadius * std::min(1.0, secs / kRampSeconds);
    const double a = 2 * kPi * (static_cast<double>(index_) / kClients + secs / kLapSeconds);
    const float yaw = static_cast<float>(std::fmod(a * 180.0 / kPi + 180.0, 360.0));
    double cx = kSpawnX, cy = kSpawnY, cz = kSpawnZ;
    if (kSavedWorld) {
      cx = (kSpreadColumns / 2 + kSpreadColumns * (index_ % kSpreadRow)) * 16 + 8.5;
      cz = (kSpreadColumns / 2 + kSpreadColumns * (index_ / kSpreadRow)) * 16 + 8.5;
      cy = terrain_world::kTopY + 2;
    }
    mc_encode::Vals v;
    mc_encode::vals_f64(v, "x", cx + r * std::cos(a));
    mc_encode::vals_f64(v, "y", cy);
    mc_encode::vals_f64(v, "z", cz + r * std::sin(a));
    mc_encode::vals_f32(v, "yaw", yaw);
    mc_encode::vals_f32(v, "pitch", 0.0f);
    mc_encode::vals_bool(v, "onGround", true);
    send(SemId::play_toServer_position_look, v);
    ++moves_;
  }

  void chat() {
    const std::string line = "line " + std::to_string(chats_) + " from walker " + std::to_string(index_);
    play_client::send_chat(*this, line);
    ++chats_;
  }

  int index_;
  bool walking_ = false;
  Clock::time_point joined_at_, walk_from_, next_move_, next_chat_;
  Clock::time_point first_time_, last_time_;
  int64_t first_age_ = 0, last_age_ = 0, ages_ = 0, gaps_ = 0;
  double gap_max_ = 0, gap_sum_ = 0, view_ms_ = -1;
  int64_t unloads_ = 0, chat_lines_ = 0, moves_ = 0, chats_ = 0;
};

// Polls the clients and the console until the end time; asks "tps" every
// kTpsEvery and keeps the replies.
void drive(std::vector<std::unique_ptr<Bot>>& bots, load_server::Proc& proc, Clock::time_point end,
           load_server::TpsWatch& tps) {
  std::vector<play_client::Conn*> conns;
  for (const std::unique_ptr<Bot>& b : bots) conns.push_back(b.get());
  while (Clock::now() < end) {
    play_client::pump(conns, proc, 10);
    const Clock::time_point now = Clock::now();
    for (const std::unique_ptr<Bot>& b : bots) b->step(now);
    tps.step(proc, now);
  }
}

void BM_PlayLoad(benchmark::State& state) {
  for (auto _ : state) {
    Packets pk;
    int port = 0;
    load_server::Proc proc;
    auto prepare = [](const std::string& dir) {
      return !kSavedWorld || terrain_world::write_world(dir + "/world", kSavedRegions, 32);
    };
    if (!play_client::open_or_skip(state, pk, proc, port, "max-players=" + std::to_string(kClients) + "\n",
                                   prepare)) {
      return;
    }
    const double cpu0 = load_server::cpu_seconds(proc.pid);
    load_server::CpuSampler sampler(proc.pid);
    const Clock::time_point t0 = Clock::now();
    std::vector<std::unique_ptr<Bot>> bots;
    for (int i = 0; i < kClients; ++i) {
      bots.push_back(std::make_unique<Bot>(pk, i, port));
      if (!bots.back()->start()) std::fprintf(stderr, "walker %d could not connect\n", i);
    }
    load_server::TpsWatch tps(proc, kTpsEvery);
    const std::chrono::seconds run(load_server::env_seconds(kSecondsEnv, kDefaultSeconds));
    drive(bots, proc, t0 + run, tps);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = load_server::cpu_seconds(proc.pid) - cpu0;
    sampler.stop();
    const load_server::Memory mem = load_server::memory_of(proc.pid);
    const load_server::Tps last = proc.ask_tps();

    Totals t;
    for (const std::unique_ptr<Bot>& b : bots) {
      b->add_to(t);
      if (!b->kick_reason().empty()) std::fprintf(stderr, "kicked: %s\n", b->kick_reason().c_str());
    }
    bots.clear();
    proc.stop();

    auto& c = state.counters;
    c["tps"] = last.tps;
    c["avg_tick_us"] = last.avg_us;
    c["tps_min"] = tps.tps_min();
    c["avg_tick_us_max"] = tps.avg_us_max();
    c["avg_tick_us_mean"] = tps.avg_us_mean();
    c["ticks_per_s"] = t.ticks_per_s;
    c["time_gap_ms_max"] = t.gap_max;
    c["time_gap_ms_mean"] = t.gaps > 0 ? t.gap_sum / static_cast<double>(t.gaps) : -1;
    c["view_ms_mean"] = t.full_view > 0 ? t.view_sum / t.full_view : -1;
    c["view_ms_max"] = t.view_max;
    c["rss_mb"] = mem.rss_kb / 1024.0;
    c["rss_peak_mb"] = mem.peak_kb / 1024.0;
    c["cpu_percent"] = cpu >= 0 ? 100.0 * cpu / wall : -1;
    c["clients"] = kClients;
    c["saved_world"] = kSavedWorld ? 1 : 0;
    c["cpu_us_per_tick"] = sampler.us_per_tick();
    c["cpu_us_worst_50ms"] = sampler.worst_50ms_us();
    c["cpu_us_per_tick_per_client"] = sampler.us_per_tick() / kClients;
    c["joined"] = t.joined;
    c["full_view"] = t.full_view;
    c["kicked"] = t.kicked;
    c["closed"] = t.closed;
    c["warnings"] = play_client::report_warnings(proc.seen);
    c["server_exit"] = proc.exit_code;
    c["moves"] = static_cast<double>(t.moves);
    c["chats"] = static_cast<double>(t.chats);
    c["chat_lines_seen"] = static_cast<double>(t.chat_lines_seen);
    c["keepalives"] = static_cast<double>(t.keepalives);
    c["columns"] = static_cast<double>(t.columns);
    c["unloads"] = static_cast<double>(t.unloads);
    c["rx_mb"] = t.rx_bytes / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_PlayLoad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
