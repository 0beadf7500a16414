// A long busy session on the real binary over loopback: $ROZEDE_LOAD_CLIENTS
// players (32 by default), all operators in creative mode, each working
// his own site: walking a lane of 96 blocks back and forth at 1.5 blocks a
// second (a position_look every tick, as a walking client sends), breaking
// a block beside him every 600 ms and placing the held block every
// 1200 ms, changing the held slot every 10 s, chatting every 15 s, running
// a command every 20 s (time query, tp to himself, say, gamemode, time set)
// and asking a completion every 30 s. Every player starts at another phase
// of these periods. The console runs save-all every
// $ROZEDE_SOAK_SAVE_SECONDS (60 by default) and asks "tps" every 5 s.
//
// The run lasts $ROZEDE_SOAK_SECONDS (180 by default) from the moment every
// player stands at his site with his whole view. The field test this
// reproduces lasted 50 minutes with a save every 5 minutes; a few minutes
// are enough to compare two builds side by side, and the environment makes
// the long run (the edit record then holds hundreds of thousands of edits).
//
// Two worlds: superflat (no world folder: save-all saves nothing) and a
// saved world of 2 x 2 region files (terrain_world, 64 x 64 chunks), whose
// edited chunks save-all writes back. The sites lie 112 blocks apart in x
// and 224 in z, inside the saved world; lanes run along x, so a player's
// view loses and regains columns, edited ones among them.
//
// Counters:
//  - avg_tick_us_mean / avg_tick_us_max, tps_min: the console "tps" replies
//    (each averages the last 100 ticks), saves included.
//  - cpu_us_worst_50ms_unsaved: the server thread's CPU in the busiest
//    50 ms of wall time that overlaps no save (load_server::CpuSampler,
//    sampled from outside every 5 ms), the outside bound on the worst tick
//    outside saves. A save is the time from sending save-all to its reply,
//    and 1.5 s around each autosave (every 6000 ticks from the start,
//    timed from the "Done" line). cpu_us_worst_50ms: the same over the
//    whole run; cpu_us_per_tick: the thread's CPU per 50 ms of wall time.
//  - save_ms_max / saves: from a save-all to its reply, and their number.
//  - time_gap_ms_max: the longest gap between two update_time packets at a
//    player (1000 ms on schedule), saves included.
//  - edits: block changes that reached every player (the fewest any player
//    received); digs, places: requests sent; chats, commands, tabs: lines
//    and requests sent; replies: system_chat packets received over all.
//  - rss_mb, rss_peak_mb: the server's VmRSS and VmHWM at the end;
//    rss_start_mb: its VmRSS when the work starts (every view whole);
//    rss_slope_mb_per_min: the least-squares slope of VmRSS read every
//    10 s over the run (load_server::RssWatch), near 0 when memory is flat;
//    rss_slope_late_mb_per_min: the same over the second half of the run,
//    after what fills once (caches, the views' columns) has filled.
//  - joined, kicked, closed, warnings, server_exit: as in play_load_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/load_server.h"
#include "bench/play_client.h"
#include "bench/terrain_world.h"
#include "protocol/mc_registry.h"

namespace {

using namespace std::chrono_literals;
using mc_version::SemId;
using play_client::Clock;
using play_client::ms_between;
using play_client::Packets;

const int kClients = load_server::load_clients();
constexpr int kDefaultSeconds = 180;
constexpr const char* kSecondsEnv = "ROZEDE_SOAK_SECONDS";
constexpr int kDefaultSaveSeconds = 60;
constexpr const char* kSaveEnv = "ROZEDE_SOAK_SAVE_SECONDS";
constexpr auto kTpsEvery = 5s;
constexpr auto kRssEvery = 10s;
constexpr double kLateHalf = 0.5;
constexpr auto kJoinWait = 60s;
constexpr auto kSettleWait = 90s;      // every player at his site with his view by then
constexpr auto kQuiet = 2s;            // no column arrived for this long: the views are whole
constexpr int64_t kViewColumns = 441;  // (2 * 10 + 1)^2 at the default view distance
constexpr auto kSaveReplyWait = 60s;

constexpr auto kMoveEvery = 50ms;
constexpr auto kDigEvery = 600ms;
constexpr auto kPlaceEvery = 1200ms;
constexpr auto kHeldEvery = 10s;
constexpr auto kChatEvery = 15s;
constexpr auto kCommandEvery = 20s;
constexpr auto kTabEvery = 30s;
constexpr double kWalkSpeed = 1.5;  // blocks a second
constexpr double kLane = 96.0;      // blocks, along x

constexpr int kSiteColumns = 8;  // sites per row
constexpr double kSiteStepX = 112.0, kSiteStepZ = 224.0, kSiteFirst = 96.0;
constexpr int64_t kAutosaveTicks = 6000;
constexpr auto kAutosaveMargin = 1500ms;
constexpr int32_t kSavedRegions = 2;

constexpr const char* kCommands[] = {"time query daytime", "tp @s ~ ~ ~", "say still digging", "gamemode creative",
                                     "time set day"};
constexpr const char* kTabs[] = {"/tp ", "/gamemode ", "/time set "};
constexpr const char* kBlocks[] = {"dirt", "stone", "oak_planks"};
constexpr int kHotbarWindowSlot = 36;

// Where the ground is: the top solid layer; players stand on it.
struct Ground {
  int32_t top;
};
constexpr Ground kFlat{-61};   // superflat: bedrock, two dirt, grass
constexpr Ground kSaved{69};   // terrain_world's surface layer (grass below at 68)

// One worker at his site.
class Worker : public play_client::Conn {
 public:
  Worker(const Packets& pk, int index, int port, Ground ground, const std::vector<int32_t>& items)
      : Conn(pk, "Soak" + std::to_string(index), port), index_(index), ground_(ground), items_(items) {
    site_x_ = kSiteFirst + kSiteStepX * (index % kSiteColumns);
    site_z_ = kSiteFirst + kSiteStepZ * (index / kSiteColumns) + 0.5;
  }

  // Jumps to the start of the lane and fills the hotbar.
  void go_to_site() {
    walk_from_ = Clock::now();
    move(0);
    for (size_t i = 0; i < items_.size(); ++i) {
      mc_encode::Vals v;
      mc_encode::vals_i64(v, "slot", kHotbarWindowSlot + static_cast<int64_t>(i));
      mc_encode::vals_raw(v, "item.present", "true");
      mc_encode::vals_i64(v, "item.itemId", items_[i]);
      mc_encode::vals_i64(v, "item.itemCount", 64);
      mc_encode::vals_raw(v, "item.nbtData", "hex:00");
      send(SemId::play_toServer_set_creative_slot, v);
    }
  }

  // Starts the timed actions, each at this player's own phase.
  void start_work(Clock::time_point now) {
    working_ = true;
    const auto phase = [&](Clock::duration every) { return now + every * index_ / kClients; };
    next_move_ = now;
    next_dig_ = phase(kDigEvery);
    next_place_ = phase(kPlaceEvery);
    next_held_ = phase(kHeldEvery);
    next_chat_ = phase(kChatEvery);
    next_command_ = phase(kCommandEvery);
    next_tab_ = phase(kTabEvery);
  }

  void step(Clock::time_point now) {
    if (!working_ || gone()) return;
    if (now >= next_move_) {
      move(std::chrono::duration<double>(now - walk_from_).count());
      next_move_ += kMoveEvery;
    }
    if (now >= next_dig_) {
      dig();
      next_dig_ += kDigEvery;
    }
    if (now >= next_place_) {
      place();
      next_place_ += kPlaceEvery;
    }
    if (now >= next_held_) {
      held_ = (held_ + 1) % static_cast<int>(items_.size());
      mc_encode::Vals v;
      mc_encode::vals_i64(v, "slotId", held_);
      send(SemId::play_toServer_held_item_slot, v);
      next_held_ += kHeldEvery;
    }
    if (now >= next_chat_) {
      play_client::send_chat(*this, "line " + std::to_string(chats_++) + " from " + name());
      next_chat_ += kChatEvery;
    }
    if (now >= next_command_) {
      mc_encode::Vals v = play_client::command_vals(kCommands[commands_++ % std::size(kCommands)]);
      send(SemId::play_toServer_chat_command, v);
      next_command_ += kCommandEvery;
    }
    if (now >= next_tab_) {
      mc_encode::Vals v = play_client::tab_vals(static_cast<int32_t>(tabs_), kTabs[tabs_ % std::size(kTabs)]);
      ++tabs_;
      send(SemId::play_toServer_tab_complete, v);
      next_tab_ += kTabEvery;
    }
  }

  Clock::time_point last_column() const { return last_column_; }
  int64_t changes() const { return changes_; }
  int64_t digs() const { return digs_; }
  int64_t places() const { return places_; }
  int64_t chats() const { return chats_; }
  int64_t commands() const { return commands_; }
  int64_t tabs() const { return tabs_; }
  int64_t replies() const { return replies_; }
  double gap_max() const { return gap_max_; }
  void reset_counts() {
    changes_ = replies_ = 0;
    gap_max_ = 0;
    seen_time_ = false;
  }

 private:
  void on_play(int32_t id, std::string_view) override {
    const Clock::time_point now = Clock::now();
    if (id == pk_.id(SemId::play_toClient_map_chunk)) {
      last_column_ = now;
    } else if (id == pk_.id(SemId::play_toClient_block_change)) {
      ++changes_;
    } else if (id == pk_.id(SemId::play_toClient_system_chat)) {
      ++replies_;
    } else if (id == pk_.id(SemId::play_toClient_update_time)) {
      if (seen_time_) gap_max_ = std::max(gap_max_, ms_between(last_time_, now));
      seen_time_ = true;
      last_time_ = now;
    }
  }

  // Back and forth along the lane; the feet on the ground.
  double lane_x(double secs) const {
    const double d = std::fmod(secs * kWalkSpeed, 2 * kLane);
    return site_x_ + (d < kLane ? d : 2 * kLane - d);
  }

  void move(double secs) {
    x_ = lane_x(secs);
    const double ahead = lane_x(secs + 0.05) >= x_ ? 270.0 : 90.0;
    mc_encode::Vals v;
    mc_encode::vals_f64(v, "x", x_);
    mc_encode::vals_f64(v, "y", ground_.top + 1);
    mc_encode::vals_f64(v, "z", site_z_);
    mc_encode::vals_f32(v, "yaw", static_cast<float>(ahead));
    mc_encode::vals_f32(v, "pitch", 30.0f);
    mc_encode::vals_bool(v, "onGround", true);
    send(SemId::play_toServer_position_look, v);
  }

  static void put_location(mc_encode::Vals& v, int32_t x, int32_t y, int32_t z) {
    mc_encode::vals_i64(v, "location.x", x);
    mc_encode::vals_i64(v, "location.z", z);
    mc_encode::vals_i64(v, "location.y", y);
  }

  // A cell of the trenches two blocks either side of the lane, down to three
  // blocks deep, from two blocks behind to two ahead.
  void dig() {
    const int32_t k = static_cast<int32_t>(digs_);
    const int32_t x = static_cast<int32_t>(std::floor(x_)) + (k % 5) - 2;
    const int32_t z = static_cast<int32_t>(std::floor(site_z_)) + ((k / 5) % 2 == 0 ? -2 : 2);
    mc_encode::Vals v;
    mc_encode::vals_i64(v, "status", 0);  // creative breaks at the first click
    put_location(v, x, ground_.top - (k / 10) % 3, z);
    mc_encode::vals_i64(v, "face", 1);
    mc_encode::vals_i64(v, "sequence", ++sequence_);
    send(SemId::play_toServer_block_dig, v);
    ++digs_;
  }

  // The held block on the ground one block either side of the lane.
  void place() {
    const int32_t k = static_cast<int32_t>(places_);
    const int32_t x = static_cast<int32_t>(std::floor(x_)) + (k % 3) - 1;
    const int32_t z = static_cast<int32_t>(std::floor(site_z_)) + (k % 2 == 0 ? -1 : 1);
    mc_encode::Vals v;
    mc_encode::vals_i64(v, "hand", 0);
    put_location(v, x, ground_.top, z);
    mc_encode::vals_i64(v, "direction", 1);
    mc_encode::vals_raw(v, "cursorX", "0x3f000000");
    mc_encode::vals_raw(v, "cursorY", "0x3f800000");
    mc_encode::vals_raw(v, "cursorZ", "0x3f000000");
    mc_encode::vals_bool(v, "insideBlock", false);
    mc_encode::vals_i64(v, "sequence", ++sequence_);
    send(SemId::play_toServer_block_place, v);
    ++places_;
  }

  int index_;
  Ground ground_;
  const std::vector<int32_t>& items_;
  double site_x_ = 0, site_z_ = 0, x_ = 0;
  bool working_ = false, seen_time_ = false;
  int held_ = 0;
  int32_t sequence_ = 0;
  Clock::time_point walk_from_, next_move_, next_dig_, next_place_, next_held_, next_chat_, next_command_,
      next_tab_, last_column_, last_time_;
  int64_t changes_ = 0, digs_ = 0, places_ = 0, chats_ = 0, commands_ = 0, tabs_ = 0, replies_ = 0;
  double gap_max_ = 0;
};

using Span = load_server::CpuSampler::Span;

int64_t ns_of(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Runs save-all on the console every `every` and times each until its reply.
struct Saver {
  Saver(Clock::duration each, Clock::time_point first) : every(each), next(first) {}
  Clock::duration every;
  Clock::time_point next;
  bool waiting = false;
  Clock::time_point sent;
  size_t from = 0;
  std::vector<Span> spans;
  double ms_max = 0;

  void step(load_server::Proc& proc, Clock::time_point now) {
    if (waiting) {
      const size_t at = proc.seen.find("Saving the game", from);
      if (at != std::string::npos) {
        const size_t ok = proc.seen.find("Saved the game", at), bad = proc.seen.find("Could not save", at);
        if (ok != std::string::npos || bad != std::string::npos || now - sent > kSaveReplyWait) {
          spans.push_back({ns_of(sent), ns_of(now)});
          ms_max = std::max(ms_max, ms_between(sent, now));
          waiting = false;
        }
      }
    }
    if (!waiting && now >= next) {
      from = proc.seen.size();
      proc.line("save-all");
      sent = now;
      waiting = true;
      next += every;
    }
  }
  // A save still running at the end counts up to then.
  void close(Clock::time_point now) {
    if (waiting) spans.push_back({ns_of(sent), ns_of(now)});
  }
};

// The item ids of kBlocks in the 1.20.1 registry; empty when one is missing.
std::vector<int32_t> block_items(const Packets& pk) {
  mc_registry::Registry reg{};
  pk.v.ops.registry(reg);
  std::vector<int32_t> ids;
  for (const char* name : kBlocks) {
    const int32_t id = mc_registry::reg_item_by_name(reg, name);
    if (id < 0) return {};
    ids.push_back(id);
  }
  return ids;
}

void BM_Soak(benchmark::State& state) {
  const bool saved = state.range(0) != 0;
  const Ground ground = saved ? kSaved : kFlat;
  for (auto _ : state) {
    Packets pk;
    int port = 0;
    load_server::Proc proc;
    auto prepare = [saved](const std::string& dir) {
      return !saved || terrain_world::write_world(dir + "/world", kSavedRegions, 32);
    };
    if (!play_client::open_or_skip(state, pk, proc, port,
                                   "max-players=" + std::to_string(kClients) + "\ngamemode=creative\n", prepare)) {
      return;
    }
    const Clock::time_point started = Clock::now();
    const std::vector<int32_t> items = block_items(pk);
    if (items.empty()) {
      state.SkipWithError("a block item is missing from the registry");
      return;
    }
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<play_client::Conn*> conns;
    for (int i = 0; i < kClients; ++i) {
      workers.push_back(std::make_unique<Worker>(pk, i, port, ground, items));
      conns.push_back(workers.back().get());
      if (!workers.back()->start()) std::fprintf(stderr, "%s could not connect\n", workers.back()->name().c_str());
    }
    // Everybody in, with his first view; then operators at their sites.
    const Clock::time_point join_end = Clock::now() + kJoinWait;
    auto all_in = [&] {
      return std::all_of(conns.begin(), conns.end(),
                         [](const play_client::Conn* c) { return c->confirmed() && c->columns() >= kViewColumns; });
    };
    while (!all_in() && Clock::now() < join_end) play_client::pump(conns, proc, 10);
    if (!all_in()) {
      state.SkipWithError("not every player joined");
      return;
    }
    for (int i = 0; i < kClients; ++i) proc.line("op Soak" + std::to_string(i));
    if (!proc.wait_for("Made Soak" + std::to_string(kClients - 1), 10s)) {
      state.SkipWithError("the operators were not made");
      return;
    }
    for (const std::unique_ptr<Worker>& w : workers) w->go_to_site();
    const Clock::time_point settle_end = Clock::now() + kSettleWait;
    for (;;) {
      play_client::pump(conns, proc, 10);
      const Clock::time_point now = Clock::now();
      Clock::time_point last{};
      for (const std::unique_ptr<Worker>& w : workers) last = std::max(last, w->last_column());
      if (now - last >= kQuiet || now >= settle_end) break;
    }

    load_server::CpuSampler sampler(proc.pid);
    const std::chrono::seconds run(load_server::env_seconds(kSecondsEnv, kDefaultSeconds));
    const Clock::time_point t0 = Clock::now(), end = t0 + run;
    for (const std::unique_ptr<Worker>& w : workers) {
      w->reset_counts();
      w->start_work(t0);
    }
    load_server::TpsWatch tps(proc, kTpsEvery);
    load_server::RssWatch rss(proc.pid, kRssEvery);
    const Clock::duration save_every = std::chrono::seconds(load_server::env_seconds(kSaveEnv, kDefaultSaveSeconds));
    Saver saver(save_every, t0 + save_every);
    while (Clock::now() < end) {
      play_client::pump(conns, proc, 1);
      const Clock::time_point now = Clock::now();
      for (const std::unique_ptr<Worker>& w : workers) w->step(now);
      tps.step(proc, now);
      rss.step(now);
      saver.step(proc, now);
    }
    sampler.stop();
    saver.close(Clock::now());
    std::vector<Span> spans = saver.spans;
    for (int64_t k = 1; started + 50ms * kAutosaveTicks * k < end; ++k) {
      const Clock::time_point at = started + 50ms * kAutosaveTicks * k;
      spans.push_back({ns_of(at - kAutosaveMargin), ns_of(at + kAutosaveMargin)});
    }
    const load_server::Memory mem = load_server::memory_of(proc.pid);

    auto& c = state.counters;
    c["avg_tick_us_mean"] = tps.avg_us_mean();
    c["avg_tick_us_max"] = tps.avg_us_max();
    c["tps_min"] = tps.tps_min();
    c["cpu_us_worst_50ms_unsaved"] = sampler.worst_50ms_us(spans);
    c["cpu_us_worst_50ms"] = sampler.worst_50ms_us();
    c["cpu_us_per_tick"] = sampler.us_per_tick();
    c["save_ms_max"] = saver.ms_max;
    c["saves"] = static_cast<double>(saver.spans.size());
    c["rss_mb"] = mem.rss_kb / 1024.0;
    c["rss_peak_mb"] = mem.peak_kb / 1024.0;
    c["rss_start_mb"] = rss.first_mb();
    c["rss_slope_mb_per_min"] = rss.slope_mb_per_min();
    c["rss_slope_late_mb_per_min"] = rss.slope_mb_per_min(kLateHalf);
    int64_t edits = -1, digs = 0, places = 0, chats = 0, commands = 0, tabs = 0, replies = 0;
    int joined = 0, kicked = 0, closed = 0;
    double gap = 0;
    for (const std::unique_ptr<Worker>& w : workers) {
      edits = edits < 0 ? w->changes() : std::min(edits, w->changes());
      digs += w->digs();
      places += w->places();
      chats += w->chats();
      commands += w->commands();
      tabs += w->tabs();
      replies += w->replies();
      gap = std::max(gap, w->gap_max());
      joined += w->joined() ? 1 : 0;
      kicked += w->kicked() ? 1 : 0;
      closed += w->gone() ? 1 : 0;
      if (!w->kick_reason().empty()) std::fprintf(stderr, "kicked: %s\n", w->kick_reason().c_str());
    }
    c["time_gap_ms_max"] = gap;
    c["edits"] = static_cast<double>(edits);
    c["digs"] = static_cast<double>(digs);
    c["places"] = static_cast<double>(places);
    c["chats"] = static_cast<double>(chats);
    c["commands"] = static_cast<double>(commands);
    c["tabs"] = static_cast<double>(tabs);
    c["replies"] = static_cast<double>(replies);
    c["joined"] = joined;
    c["kicked"] = kicked;
    c["closed"] = closed;
    c["clients"] = kClients;
    workers.clear();
    conns.clear();
    proc.stop();
    c["warnings"] = play_client::report_warnings(proc.seen);
    c["server_exit"] = proc.exit_code;
  }
}
BENCHMARK(BM_Soak)->ArgName("saved_world")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
