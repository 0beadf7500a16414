// Hostile players against the real binary over loopback: `flooders`
// clients (the first `operators` of them made operators from the console)
// send refused 246-byte commands and completion requests, alternately, as
// fast as their sockets take them, while one honest player chats every
// 250 ms and answers keep-alives. Each run lasts $ROZEDE_FLOOD_SECONDS (20
// by default, so that the first keep-alive, 15 s after the join, falls
// inside it) from the moment every client is in the world.
//
// A non-operator's completion request is "/", an operator's "/tp " (the
// costlier one: every player name is a candidate). The command is
// "time set " and 237 times "x": unknown to a non-operator, a bad number to
// an operator, refused either way after a whole parse.
//
// BM_FloodTick_* is one non-operator's flood in process, one tick at a time:
// 256 requests (the per-tick packet cap) wait on a socket pair and are
// pumped as the "net_in" phase pumps them (waiting requests first). Each
// iteration is a new flooder's first tick, the costliest one a client can
// cause: its whole burst is handled, then requests wait in its queue until
// it is full and the rest of the tick's requests stay unread in the
// socket, or (completions, each replacing the one waiting) the rest of the
// tick is read and copied. A flooder kept so is dropped after 80 ticks.
// BM_FloodTick_TabSteady keeps one flooder and advances the server's tick
// count by one per iteration, so it spends as a completion flooder does
// once its burst is gone (a completion a tick, the rest replaced).
// Commands and completion requests ("/") with the flooder alone, chat lines
// with 32 players who all receive them. Items are packets read.
//
// Counters of BM_Flood:
//  - avg_tick_us_mean / avg_tick_us_max: the console "tps" reply every 5 s
//    (each averages the last 100 ticks); tps_min: the lowest TPS there.
//  - cpu_us_worst_50ms: the server thread's CPU in the busiest 50 ms of
//    wall time (load_server::CpuSampler), the outside bound on the worst
//    tick; cpu_us_per_tick: its CPU per 50 ms over the run.
//  - chat_ms_mean / chat_ms_max: from the honest player's chat line to its
//    echo (the server relays chat to the sender too); chat_lost: lines
//    never echoed; time_gap_ms_max: the longest gap between two
//    update_time packets at the honest player (1000 ms on schedule);
//    keepalive_ms: from the honest player's join to its first keep-alive
//    (15000 ms on schedule), -1 when none came.
//  - requests_queued: commands and completion requests the flooders queued;
//    replies_seen: the system_chat and tab_complete packets they got back.
//  - kicked, warnings, server_exit: as in play_load_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/load_server.h"
#include "bench/play_client.h"
#include "commands/sv_cmds.h"
#include "play/sv_play.h"
#include "protocol/mc_codec.h"
#include "protocol/sv_net.h"
#include "tests/play/play_fixture.h"

namespace {

using mc_version::SemId;
using play_client::Clock;
using play_client::ms_between;
using play_client::Packets;
using namespace std::chrono_literals;

constexpr int kDefaultSeconds = 20;
constexpr const char* kSecondsEnv = "ROZEDE_FLOOD_SECONDS";
constexpr auto kChatEvery = 250ms;
constexpr auto kTpsEvery = 5s;
constexpr auto kJoinWait = 30s;
constexpr int64_t kViewColumns = 441;  // (2 * 10 + 1)^2 at the default view distance
constexpr auto kEchoWait = 1s;  // the honest player's last line goes out this long before the end
constexpr size_t kQueueBytes = 64 * 1024;  // a flooder keeps this much unsent
constexpr size_t kCommandLength = 246;

// Sends the refused command and a completion request in turn, as fast as
// the socket takes them.
class Flooder : public play_client::Conn {
 public:
  Flooder(const Packets& pk, int index, int port, bool op)
      : Conn(pk, "Flood" + std::to_string(index), port) {
    std::string text = "time set ";
    text.resize(kCommandLength, 'x');
    mc_encode::Vals c = play_client::command_vals(text);
    command_ = play_client::encode(pk, SemId::play_toServer_chat_command, c);
    mc_encode::Vals t = play_client::tab_vals(1, op ? "/tp " : "/");
    tab_ = play_client::encode(pk, SemId::play_toServer_tab_complete, t);
  }

  void step() {
    if (!flooding_ || gone()) return;
    while (queued() < kQueueBytes) {
      queue(pk_.id(SemId::play_toServer_chat_command), command_);
      queue(pk_.id(SemId::play_toServer_tab_complete), tab_);
      sent_ += 2;
    }
    flush();
  }
  void flood() { flooding_ = true; }
  int64_t sent() const { return sent_; }
  int64_t replies() const { return replies_; }

 private:
  void on_play(int32_t id, std::string_view) override {
    if (id == pk_.id(SemId::play_toClient_system_chat) || id == pk_.id(SemId::play_toClient_tab_complete)) {
      ++replies_;
    }
  }

  std::string command_, tab_;
  bool flooding_ = false;
  int64_t sent_ = 0, replies_ = 0;
};

// Chats every kChatEvery and times each line's echo; watches the time
// packets and the first keep-alive.
class Honest : public play_client::Conn {
 public:
  Honest(const Packets& pk, int port) : Conn(pk, "Honest", port) {}

  void step(Clock::time_point now) {
    if (!chatting_ || gone() || now < next_chat_) return;
    const int n = static_cast<int>(sent_at_.size());
    sent_at_[n] = now;
    play_client::send_chat(*this, "honest " + std::to_string(n));
    next_chat_ += kChatEvery;
  }
  void chat_from(Clock::time_point now) {
    chatting_ = true;
    next_chat_ = now;
  }

  void count(benchmark::UserCounters& c) const {
    double sum = 0, worst = 0;
    for (double ms : echo_ms_) {
      sum += ms;
      worst = std::max(worst, ms);
    }
    c["chat_ms_mean"] = echo_ms_.empty() ? -1 : sum / static_cast<double>(echo_ms_.size());
    c["chat_ms_max"] = worst;
    c["chat_lost"] = static_cast<double>(sent_at_.size() - echo_ms_.size());
    c["time_gap_ms_max"] = gap_max_;
    c["keepalive_ms"] = keepalive_ms_;
  }

 private:
  void on_joined() override { joined_at_ = Clock::now(); }

  void on_play(int32_t id, std::string_view body) override {
    const Clock::time_point now = Clock::now();
    if (id == pk_.id(SemId::play_toClient_system_chat)) {
      const std::string text = play_client::decode(pk_, id, body);
      const size_t at = text.find("<Honest> honest ");
      if (at == std::string::npos) return;
      const int n = std::atoi(text.c_str() + at + 16);
      auto it = sent_at_.find(n);
      if (it != sent_at_.end()) echo_ms_.push_back(ms_between(it->second, now));
    } else if (id == pk_.id(SemId::play_toClient_update_time)) {
      if (seen_time_) gap_max_ = std::max(gap_max_, ms_between(last_time_, now));
      seen_time_ = true;
      last_time_ = now;
    } else if (id == pk_.id(SemId::play_toClient_keep_alive) && keepalive_ms_ < 0) {
      keepalive_ms_ = ms_between(joined_at_, now);
    }
  }

  bool chatting_ = false, seen_time_ = false;
  Clock::time_point joined_at_, next_chat_, last_time_;
  std::map<int, Clock::time_point> sent_at_;
  std::vector<double> echo_ms_;
  double gap_max_ = 0, keepalive_ms_ = -1;
};

void BM_Flood(benchmark::State& state) {
  const int flooders = static_cast<int>(state.range(0));
  const int operators = static_cast<int>(state.range(1));
  for (auto _ : state) {
    Packets pk;
    int port = 0;
    load_server::Proc proc;
    if (!play_client::open_or_skip(state, pk, proc, port, "max-players=32\n")) return;
    Honest honest(pk, port);
    std::vector<std::unique_ptr<Flooder>> floods;
    std::vector<play_client::Conn*> conns{&honest};
    for (int i = 0; i < flooders; ++i) {
      floods.push_back(std::make_unique<Flooder>(pk, i, port, i < operators));
      conns.push_back(floods.back().get());
    }
    for (play_client::Conn* c : conns) {
      if (!c->start()) std::fprintf(stderr, "%s could not connect\n", c->name().c_str());
    }
    // Everybody in the world with the whole initial view, the operators
    // named, before the flood starts.
    const Clock::time_point join_end = Clock::now() + kJoinWait;
    auto all_in = [&] {
      return std::all_of(conns.begin(), conns.end(), [](const play_client::Conn* c) {
        return c->confirmed() && c->columns() >= kViewColumns;
      });
    };
    while (!all_in() && Clock::now() < join_end) play_client::pump(conns, proc, 10);
    if (!all_in()) {
      state.SkipWithError("not every client joined");
      return;
    }
    for (int i = 0; i < operators; ++i) proc.line("op Flood" + std::to_string(i));
    if (operators > 0 && !proc.wait_for("Made Flood" + std::to_string(operators - 1), 5s)) {
      state.SkipWithError("the operators were not made");
      return;
    }

    load_server::CpuSampler sampler(proc.pid);
    const std::chrono::seconds run(load_server::env_seconds(kSecondsEnv, kDefaultSeconds));
    const Clock::time_point t0 = Clock::now(), end = t0 + run;
    for (const std::unique_ptr<Flooder>& f : floods) f->flood();
    honest.chat_from(t0);
    load_server::TpsWatch tps(proc, kTpsEvery);
    while (Clock::now() < end) {
      play_client::pump(conns, proc, 1);
      const Clock::time_point now = Clock::now();
      for (const std::unique_ptr<Flooder>& f : floods) f->step();
      if (now < end - kEchoWait) honest.step(now);
      tps.step(proc, now);
    }
    sampler.stop();
    auto& c = state.counters;
    c["avg_tick_us_mean"] = tps.avg_us_mean();
    c["avg_tick_us_max"] = tps.avg_us_max();
    c["tps_min"] = tps.tps_min();
    c["cpu_us_worst_50ms"] = sampler.worst_50ms_us();
    c["cpu_us_per_tick"] = sampler.us_per_tick();
    honest.count(c);
    int64_t sent = 0, replies = 0;
    int kicked = honest.kicked() ? 1 : 0;
    for (const std::unique_ptr<Flooder>& f : floods) {
      sent += f->sent();
      replies += f->replies();
      kicked += f->kicked() ? 1 : 0;
    }
    c["requests_queued"] = static_cast<double>(sent);
    c["replies_seen"] = static_cast<double>(replies);
    c["kicked"] = kicked;
    floods.clear();
    conns.clear();
    proc.stop();
    c["warnings"] = play_client::report_warnings(proc.seen);
    c["server_exit"] = proc.exit_code;
  }
}
// Slot 0 emptied and opened again for a new player, as a reap and a join
// would, its socket with room for every reply of a tick.
void rejoin(play_fixture::Fixture& f, int room) {
  mc_codec::wire_close(f.session(0).wire);
  f.hang_up(0);
  sv_state::session_reset(f.session(0));
  f.live(0, "Flood");
  ::setsockopt(f.session(0).wire.sock.fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
}

// 256 copies of one request from slot 0's client end, pumped as one tick,
// with `players` live players in all (each one a receiver of chat). Fresh:
// every tick is a new player's first.
void run_tick(benchmark::State& state, SemId sem, mc_encode::Vals vals, bool fresh, int players = 1) {
  Packets pk;
  if (!pk.load()) {
    state.SkipWithError("no 1.20.1 packet table");
    return;
  }
  const std::string body = play_client::encode(pk, sem, vals);
  play_fixture::Fixture f;
  sv_core::Server& s = f.server();
  s.hooks = sv_core::CommandHooks{sv_cmds::cmds_execute, sv_cmds::cmds_send_declare, sv_cmds::cmds_tab};
  s.config.ops_list = "";  // a non-operator, as in the real run
  sv_state::Session& p = f.live(0, "Flood");
  for (int i = 1; i < players; ++i) f.live(i, "Player" + std::to_string(i));
  // Room for every reply of a tick in which each request is answered.
  const int room = 4 << 20;
  for (int i = 0; i < players; ++i) ::setsockopt(f.session(i).wire.sock.fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  std::string packet, frame, frames;  // uncompressed: the fixture's wires have no threshold
  wire_client::put_varint(packet, pk.id(sem));
  packet += body;
  wire_client::put_varint(frame, static_cast<int32_t>(packet.size()));
  frame += packet;
  for (int32_t i = 0; i < sv_net::kPlayPackets; ++i) frames += frame;
  int64_t read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < players; ++i) f.raw_of(i, "");  // what the last tick sent
    if (fresh) rejoin(f, room);
    const ssize_t put = ::send(f.client(0).sock.fd, frames.data(), frames.size(), MSG_NOSIGNAL);
    if (put != static_cast<ssize_t>(frames.size())) {
      state.SkipWithError("the tick's requests did not fit the socket");
      break;
    }
    s.ticks += 1;
    state.ResumeTiming();
    const uint64_t before = p.wire.frames_received;
    sv_play::play_requests_all(s);
    sv_net::pump(s, p, sv_net::kPlayPackets, true, 0);
    read += static_cast<int64_t>(p.wire.frames_received - before);
  }
  sv_cmds::cmds_free(s);
  state.SetItemsProcessed(read);
  if (p.closing && !fresh) state.SkipWithError("the session was closed");
}

void BM_FloodTick_Command(benchmark::State& state) {
  std::string text = "time set ";
  text.resize(kCommandLength, 'x');
  run_tick(state, SemId::play_toServer_chat_command, play_client::command_vals(text), true);
}
void BM_FloodTick_Tab(benchmark::State& state) {
  run_tick(state, SemId::play_toServer_tab_complete, play_client::tab_vals(1, "/"), true);
}
void BM_FloodTick_TabSteady(benchmark::State& state) {
  run_tick(state, SemId::play_toServer_tab_complete, play_client::tab_vals(1, "/"), false);
}
void BM_FloodTick_Chat(benchmark::State& state) {
  run_tick(state, SemId::play_toServer_chat_message, play_client::chat_vals(std::string(kCommandLength, 'x')),
           true, sv_state::kSessions);
}
BENCHMARK(BM_FloodTick_Command);
BENCHMARK(BM_FloodTick_Tab);
BENCHMARK(BM_FloodTick_TabSteady);
BENCHMARK(BM_FloodTick_Chat);

BENCHMARK(BM_Flood)
    ->ArgNames({"flooders", "operators"})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({16, 8})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
