// Hostile players against the real binary over loopback, and what one
// honest player gets meanwhile: one benchmark per attack, plus one without,
// each a fresh server (superflat, creative for everybody, the default
// compression threshold 256 and view distance 10) for
// $ROZEDE_ATTACK_SECONDS (20 by default) from the moment the honest player,
// and every attacker that joins first, holds his whole view. Run with
// --benchmark_repetitions=3 and quote the medians.
//
// The honest player walks along x at 16 blocks a second (one column a
// second, a position_look every 50 ms), breaks a grass block two blocks
// beside his path every 500 ms (creative: one click) and times the
// acknowledgement of each, and watches the update_time packets.
//
// The attacks (BM_Attack/<name>):
//  - none: the honest player alone.
//  - half_closers: 4 clients, connecting 1.25 s apart, each in a loop: join
//    as over the Internet (1460-byte segments, a 4 KiB receive buffer: on
//    loopback's 64 KiB segments the kernel would hold megabytes unread),
//    stop reading once the first teleport is confirmed, then for 1.8 s ask
//    200 refused break requests a tick (out of reach, each answered with
//    the block and an acknowledgement) so that the answers fill the sockets
//    and queue at the server, and at 2 s end: clients 0 and 2 half-close
//    (shutdown of their sending side), 1 and 3 send one malformed byte (a
//    frame of length 0); hold the socket 3.5 s (longer than a blocking
//    write would wait), close it and join again.
//  - inflaters: 4 players flood frames of about 8 KB that inflate to
//    8 MiB (packet id 0x7f, which nothing takes, then zeros), keeping 64 KiB
//    queued on their sockets, as fast as the server reads them.
//  - jumpers: 8 players send a position every 50 ms: the even ones jump to
//    a random place within 20,000 blocks of the origin, the odd ones run
//    along z at 16 blocks a tick on lines of their own; the teleports they
//    get are confirmed as any player confirms them.
//  - creative_nbt: one player sends 20 set_creative_slot packets a second
//    whose item tag is a list of 8,000,000 empty compounds (about 8 MB
//    inflated, 8 KB on the wire).
// An attacker that the server closes or kicks connects again 200 ms later
// and goes on (the half-closers do so anyway after each round).
//
// Counters, for the honest player:
//  - time_gap_ms_max: the longest gap between two update_time packets (sent
//    every 20 ticks: 1000 ms on schedule; a stall of D ms widens a gap by up
//    to D ms).
//  - ack_ms_p50 / ack_ms_max: from a break request to its
//    acknowledge_player_digging; acks_lost: requests not acknowledged by
//    the end (none is sent in the last second); -1 without any ack.
//  - view_step_ms_p50 / view_step_ms_max: for each column border he
//    crosses, from the position that crossed it to the moment his whole
//    view (21 x 21 columns) around the new centre, or around a later one,
//    is held; a step still open at the end counts its age. Steps begun in
//    the last 3 s are left out (view_steps counts the rest);
//    view_steps_late: those over 3 s. view_missing_end and
//    view_core_missing_end: columns of his view, and of its 7 x 7 core,
//    missing at the end.
//  - honest_kicked: 1 when the server kicked or closed him.
// For the server: tps_min, avg_tick_us_mean, avg_tick_us_max (the console
// "tps" reply every 5 s, each the average of the last 100 ticks; -1 in a
// run too short for one);
// cpu_us_worst_50ms (the server thread's CPU in the busiest 50 ms of wall
// time) and awake_ms_max / awake_stalls (its longest stretch awake, and
// the stretches over 50 ms: load_server::CpuSampler; 0 when no stretch
// lasted a sampling interval, 5 ms; a server thread that sleeps in a
// blocking write is not awake, the time gap shows that stall);
// rss_mb / rss_peak_mb at the end; warnings (the superflat world's notice
// is one); server_exit.
// For the attack: attack_connections (connections the attackers opened,
// the first ones included), attack_dropped (those the server closed or
// kicked before the attacker ended them), attack_sent (rounds ended,
// frames queued or positions sent). The first three distinct kick texts the
// attackers received go to stderr.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/load_server.h"
#include "bench/play_client.h"
#include "codecs/textbuf.h"
#include "world/sv_flat.h"

namespace {

using namespace std::chrono_literals;
using mc_version::SemId;
using play_client::Clock;
using play_client::ms_between;
using play_client::Packets;

constexpr int kDefaultSeconds = 20;
constexpr const char* kSecondsEnv = "ROZEDE_ATTACK_SECONDS";
constexpr const char* kProperties = "max-players=32\ngamemode=creative\n";
constexpr auto kJoinWait = 30s;
constexpr auto kTpsEvery = 5s;
constexpr int64_t kViewColumns = 441;  // (2 * 10 + 1)^2
constexpr int32_t kView = 10;          // the default view distance
constexpr int32_t kCore = 3;           // the 7 x 7 columns around the player
constexpr double kStallMs = 50;
constexpr auto kReconnectPause = 200ms;

// The honest player.
constexpr auto kTick = 50ms;         // a position a tick, as a client sends
constexpr double kWalkSpeed = 16.0;  // blocks a second: a column a second
constexpr auto kDigEvery = 500ms;
constexpr auto kAckWait = 1s;        // no break request this close to the end
constexpr auto kStepTarget = 3s;     // a view step should be whole by then
constexpr double kStepTargetMs = std::chrono::duration<double, std::milli>(kStepTarget).count();
constexpr int32_t kGrassY = sv_flat::kSpawnY - 1;  // the superflat's top layer
constexpr int32_t kDigAside = 2;     // blocks beside the path, either side

// Half-closers.
constexpr int kTinyReceiveBuffer = 4096;
constexpr int kInternetSegment = 1460;
constexpr auto kAskFor = 1800ms;    // refused break requests, each answered
constexpr int kAsksPerTick = 200;   // within what the server reads a tick
constexpr int32_t kOutOfReachY = 100;  // above the spawn: in a sent column, out of reach
constexpr auto kDeafFor = 2s;       // output queues this long before the end
constexpr auto kHoldFor = 3500ms;   // past the 3 s a blocking write waits
// Inflaters.
constexpr int32_t kUnknownId = 0x7f;
constexpr size_t kInflatedBytes = 8u << 20;  // id and body: the largest data length
constexpr size_t kFloodQueue = 64 * 1024;
// Jumpers.
constexpr double kJumpRange = 20000.0;
constexpr double kRunPerMove = 16.0;
constexpr double kRunLineX = -4000.0, kRunLineStep = -1000.0;
// Creative tag list.
constexpr int32_t kTagCompounds = 8000000;
constexpr auto kTagEvery = kTick;
constexpr int32_t kHotbarWindowSlot = 36;

enum class Kind { none, half_closers, inflaters, jumpers, creative_nbt };

struct Attack {
  int clients;
  bool joins_first;         // in the world before the run, else each joins in it
  Clock::duration stagger;  // between the attackers' first connections in the run
};
// By Kind.
constexpr Attack kAttacks[] = {
    {0, true, 0ms},
    {4, false, 1250ms},
    {4, true, 0ms},
    {8, true, 0ms},
    {1, true, 0ms},
};

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void send_position(play_client::Conn& c, double x, double z) {
  mc_encode::Vals v;
  mc_encode::vals_f64(v, "x", x);
  mc_encode::vals_f64(v, "y", sv_flat::kSpawnY);
  mc_encode::vals_f64(v, "z", z);
  mc_encode::vals_f32(v, "yaw", 270.0f);
  mc_encode::vals_f32(v, "pitch", 30.0f);
  mc_encode::vals_bool(v, "onGround", true);
  c.send(SemId::play_toServer_position_look, v);
}

// Walks, breaks blocks, and keeps what the benchmark reports of him.
class Honest : public play_client::Conn {
 public:
  Honest(const Packets& pk, int port) : Conn(pk, "Honest", port) {}

  bool view_whole() const { return held_.whole(centre_, kView); }

  void start_walk(Clock::time_point now) {
    walking_ = true;
    walk_from_ = next_move_ = now;
    next_dig_ = now + kDigEvery / 2;
    gaps_.reset();
  }

  // Moves and breaks when due; no break from `last_dig` on.
  void step(Clock::time_point now, Clock::time_point last_dig) {
    if (!walking_ || gone()) return;
    if (now >= next_move_) {
      move(now);
      next_move_ += kTick;
    }
    if (now >= next_dig_ && now < last_dig) {
      dig(now);
      next_dig_ += kDigEvery;
    }
  }

  void count(benchmark::UserCounters& c, Clock::time_point end) const {
    c["time_gap_ms_max"] = gaps_.max_ms();
    c["ack_ms_p50"] = median(ack_ms_);
    c["ack_ms_max"] = ack_ms_.empty() ? -1 : *std::max_element(ack_ms_.begin(), ack_ms_.end());
    c["acks_lost"] = static_cast<double>(sent_at_.size());
    std::vector<double> steps;
    for (const Step& s : steps_) {
      if (end - s.from < kStepTarget) continue;
      steps.push_back(s.ms >= 0 ? s.ms : ms_between(s.from, end));
    }
    c["view_steps"] = static_cast<double>(steps.size());
    c["view_steps_late"] =
        static_cast<double>(std::count_if(steps.begin(), steps.end(), [](double ms) { return ms > kStepTargetMs; }));
    c["view_step_ms_p50"] = median(steps);
    c["view_step_ms_max"] = steps.empty() ? -1 : *std::max_element(steps.begin(), steps.end());
    c["view_missing_end"] = held_.missing(centre_, kView);
    c["view_core_missing_end"] = held_.missing(centre_, kCore);
    c["honest_kicked"] = kicked() || gone() ? 1 : 0;
  }

 private:
  // A column border crossed: `ms` from `from` to a whole view, -1 while open.
  struct Step {
    play_client::Held::Column centre;
    Clock::time_point from;
    double ms = -1;
  };

  void on_play(int32_t id, std::string_view body) override {
    const Clock::time_point now = Clock::now();
    if (held_.on_play(pk_, id, body)) {
      close_steps(now);
    } else if (id == pk_.id(SemId::play_toClient_acknowledge_player_digging)) {
      const int seq = std::atoi(play_client::value_of(play_client::decode(pk_, id, body), "sequenceId").c_str());
      auto it = sent_at_.find(seq);
      if (it == sent_at_.end()) return;
      ack_ms_.push_back(ms_between(it->second, now));
      sent_at_.erase(it);
    } else {
      gaps_.on_play(pk_, id, now);
    }
  }

  void move(Clock::time_point now) {
    x_ = sv_flat::kSpawnX + 0.5 + kWalkSpeed * std::chrono::duration<double>(now - walk_from_).count();
    send_position(*this, x_, sv_flat::kSpawnZ + 0.5);
    const int32_t cx = static_cast<int32_t>(std::floor(x_)) >> 4;
    if (cx == centre_.first) return;
    centre_.first = cx;
    steps_.push_back({centre_, now});
    close_steps(now);
  }

  // The view around the newest centre whole: every open step is served.
  void close_steps(Clock::time_point now) {
    if (open_ == steps_.size() || !held_.whole(steps_.back().centre, kView)) return;
    for (; open_ < steps_.size(); ++open_) steps_[open_].ms = ms_between(steps_[open_].from, now);
  }

  void dig(Clock::time_point now) {
    const int32_t side = sequence_ % 2 == 0 ? -kDigAside : kDigAside;
    mc_encode::Vals v;
    mc_encode::vals_i64(v, "status", 0);  // creative breaks at the first click
    mc_encode::vals_i64(v, "location.x", static_cast<int32_t>(std::floor(x_)));
    mc_encode::vals_i64(v, "location.z", sv_flat::kSpawnZ + side);
    mc_encode::vals_i64(v, "location.y", kGrassY);
    mc_encode::vals_i64(v, "face", 1);
    mc_encode::vals_i64(v, "sequence", ++sequence_);
    sent_at_[sequence_] = now;
    send(SemId::play_toServer_block_dig, v);
  }

  play_client::Held held_;
  play_client::TimeGaps gaps_;
  play_client::Held::Column centre_{sv_flat::kSpawnX >> 4, sv_flat::kSpawnZ >> 4};
  std::vector<Step> steps_;
  size_t open_ = 0;  // steps before this one are whole
  bool walking_ = false;
  Clock::time_point walk_from_, next_move_, next_dig_;
  double x_ = sv_flat::kSpawnX + 0.5;
  int32_t sequence_ = 0;
  std::map<int32_t, Clock::time_point> sent_at_;  // not yet acknowledged
  std::vector<double> ack_ms_;
};

// A hostile player: acts once in the world, until its round is over.
class Attacker : public play_client::Conn {
 public:
  Attacker(const Packets& pk, int index, int port) : Conn(pk, "Attacker" + std::to_string(index), port) {}
  // Called on every pass once the first teleport is confirmed.
  virtual void act(Clock::time_point now) = 0;
  // The server ended the connection (the attacker did not).
  virtual bool dropped() const { return gone() || kicked(); }
  // This connection is done with: the next one takes its place.
  virtual bool over(Clock::time_point) const { return dropped(); }
  int64_t sent() const { return sent_; }

 protected:
  int64_t sent_ = 0;
};

class HalfCloser : public Attacker {
 public:
  HalfCloser(const Packets& pk, int index, int port) : Attacker(pk, index, port), malformed_(index % 2 == 1) {
    set_link({kTinyReceiveBuffer, kInternetSegment});
    mc_encode::Vals v;
    mc_encode::vals_i64(v, "status", 0);
    mc_encode::vals_i64(v, "location.x", sv_flat::kSpawnX);
    mc_encode::vals_i64(v, "location.z", sv_flat::kSpawnZ);
    mc_encode::vals_i64(v, "location.y", kOutOfReachY);
    mc_encode::vals_i64(v, "face", 1);
    mc_encode::vals_i64(v, "sequence", 1);
    dig_ = play_client::encode(pk, SemId::play_toServer_block_dig, v);
  }
  void act(Clock::time_point now) override {
    if (reading()) {
      stop_reading();
      deaf_at_ = now;
    }
    if (ended_) return;
    if (now - deaf_at_ < kAskFor) {
      if (now < next_ask_) return;
      for (int i = 0; i < kAsksPerTick; ++i) queue(pk_.id(SemId::play_toServer_block_dig), dig_);
      flush();
      next_ask_ = std::max(next_ask_ + kTick, now - kTick);
    } else if (queued() == 0 && now - deaf_at_ >= kDeafFor) {
      end(now);
    }
  }
  bool dropped() const override { return !ended_ && Attacker::dropped(); }
  bool over(Clock::time_point now) const override { return ended_ ? now - ended_at_ >= kHoldFor : dropped(); }

 private:
  void end(Clock::time_point now) {
    if (malformed_) {
      queue_raw(std::string_view("\0", 1));  // a frame length of 0
      flush();
    } else {
      half_close();
    }
    ended_ = true;
    ended_at_ = now;
    ++sent_;
  }

  bool malformed_, ended_ = false;
  std::string dig_;
  Clock::time_point deaf_at_, ended_at_, next_ask_{};
};

// Sends one prebuilt frame over and over: as fast as the socket takes it
// (every 0 ms), or one every `every`.
class Repeater : public Attacker {
 public:
  Repeater(const Packets& pk, int index, int port, const std::string& frame, Clock::duration every)
      : Attacker(pk, index, port), frame_(frame), every_(every) {}
  void act(Clock::time_point now) override {
    if (every_ == Clock::duration::zero()) {
      for (; queued() < kFloodQueue; ++sent_) queue_raw(frame_);
    } else if (now >= next_) {
      queue_raw(frame_);
      ++sent_;
      next_ = std::max(next_ + every_, now - every_);
    }
    flush();
  }

 private:
  const std::string& frame_;
  Clock::duration every_;
  Clock::time_point next_{};
};

class Jumper : public Attacker {
 public:
  Jumper(const Packets& pk, int index, int port)
      : Attacker(pk, index, port), runs_(index % 2 == 1), line_x_(kRunLineX + kRunLineStep * index), rng_(index) {}
  void act(Clock::time_point now) override {
    if (now < next_) return;
    std::uniform_real_distribution<double> anywhere(-kJumpRange, kJumpRange);
    const double x = runs_ ? line_x_ : anywhere(rng_);
    const double z = runs_ ? kRunPerMove * static_cast<double>(sent_) : anywhere(rng_);
    send_position(*this, x, z);
    ++sent_;
    next_ = std::max(next_ + kTick, now - kTick);
  }

 private:
  bool runs_;
  double line_x_;
  std::mt19937 rng_;
  Clock::time_point next_{};
};

// The frames the repeating attackers send, built once per run.
struct Frames {
  std::string inflater, creative_tag;
};

// A named root compound holding one list of `n` empty compounds.
std::string tag_list(int32_t n) {
  std::string nbt = {'\x0a', '\0', '\0', '\x09', '\0', '\x01', 'x', '\x0a'};
  for (int shift = 24; shift >= 0; shift -= 8) nbt.push_back(static_cast<char>((n >> shift) & 0xff));
  nbt.append(static_cast<size_t>(n), '\0');  // each compound ends at once
  nbt.push_back('\0');                       // the root's end
  return nbt;
}

// The start of a set_creative_slot body for the first hotbar slot holding
// a stone, up to its tag; empty when it does not encode.
std::string creative_head(const Packets& pk) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "slot", kHotbarWindowSlot);
  mc_encode::vals_raw(v, "item.present", "true");
  mc_encode::vals_i64(v, "item.itemId", 1);
  mc_encode::vals_i64(v, "item.itemCount", 1);
  mc_encode::vals_raw(v, "item.nbtData", "hex:00");  // no tag: the last byte
  std::string body = play_client::encode(pk, SemId::play_toServer_set_creative_slot, v);
  if (body.empty() || body.back() != '\0') return {};
  body.pop_back();
  return body;
}

// Whether the body reads whole with the server's serverbound schema.
bool reads_back(const Packets& pk, SemId sem, std::string body) {
  bytes::Bytes view;
  view.data = reinterpret_cast<uint8_t*>(body.data());
  view.cap = view.len = body.size();
  textbuf::Buf text;
  const bool ok = mc_schema::walk_values(pk.schema(mc_version::kToServer, pk.id(sem)), view, text) &&
                  view.pos == view.len;
  textbuf::buf_free(text);
  return ok;
}

// False when a frame could not be built, or the creative slot's layout
// does not read back (checked with a list of two, whose text stays small).
bool build_frames(const Packets& pk, Frames& f) {
  const std::string head = creative_head(pk);
  if (head.empty() || !reads_back(pk, SemId::play_toServer_set_creative_slot, head + tag_list(2))) return false;
  f.creative_tag =
      play_client::compressed_frame(pk.id(SemId::play_toServer_set_creative_slot), head + tag_list(kTagCompounds));
  f.inflater = play_client::compressed_frame(kUnknownId, std::string(kInflatedBytes - 1, '\0'));
  return !f.inflater.empty() && !f.creative_tag.empty();
}

std::unique_ptr<Attacker> make_attacker(Kind kind, const Packets& pk, const Frames& frames, int index, int port) {
  switch (kind) {
    case Kind::half_closers: return std::make_unique<HalfCloser>(pk, index, port);
    case Kind::inflaters: return std::make_unique<Repeater>(pk, index, port, frames.inflater, Clock::duration::zero());
    case Kind::jumpers: return std::make_unique<Jumper>(pk, index, port);
    case Kind::creative_nbt: return std::make_unique<Repeater>(pk, index, port, frames.creative_tag, kTagEvery);
    case Kind::none: break;
  }
  return nullptr;
}

// The attackers' slots: each holds a connection or waits to open the next.
struct Crowd {
  Kind kind;
  const Packets& pk;
  const Frames& frames;
  int port;
  std::vector<std::unique_ptr<Attacker>> slots;
  std::vector<Clock::time_point> next_open;
  int64_t connections = 0, dropped = 0, sent = 0;
  std::set<std::string> kicks;

  Crowd(Kind k, const Packets& p, const Frames& f, int prt, int n)
      : kind(k), pk(p), frames(f), port(prt), slots(static_cast<size_t>(n)), next_open(static_cast<size_t>(n)) {}

  void open(size_t i) {
    auto a = make_attacker(kind, pk, frames, static_cast<int>(i), port);
    if (!a->start()) {
      next_open[i] = Clock::now() + kReconnectPause;
      return;
    }
    ++connections;
    slots[i] = std::move(a);
  }
  void retire(size_t i, Clock::time_point now) {
    Attacker& a = *slots[i];
    dropped += a.dropped() ? 1 : 0;
    sent += a.sent();
    if (!a.kick_reason().empty() && kicks.size() < 3 && kicks.insert(a.kick_reason()).second) {
      std::fprintf(stderr, "attacker kicked: %s\n", a.kick_reason().c_str());
    }
    slots[i].reset();
    next_open[i] = now + kReconnectPause;
  }
  void step(Clock::time_point now) {
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] && slots[i]->over(now)) retire(i, now);
      if (!slots[i]) {
        if (now >= next_open[i]) open(i);
      } else if (slots[i]->confirmed()) {
        slots[i]->act(now);
      }
    }
  }
  void add_to(std::vector<play_client::Conn*>& conns) const {
    for (const std::unique_ptr<Attacker>& a : slots)
      if (a) conns.push_back(a.get());
  }
  bool all_in() const {
    return std::all_of(slots.begin(), slots.end(), [](const std::unique_ptr<Attacker>& a) {
      return a && a->confirmed() && a->columns() >= kViewColumns;
    });
  }
  void finish(Clock::time_point now) {
    for (size_t i = 0; i < slots.size(); ++i)
      if (slots[i]) retire(i, now);
  }
};

void BM_Attack(benchmark::State& state, Kind kind) {
  const Attack& attack = kAttacks[static_cast<int>(kind)];
  for (auto _ : state) {
    Packets pk;
    int port = 0;
    load_server::Proc proc;
    if (!play_client::open_or_skip(state, pk, proc, port, kProperties)) return;
    Frames frames;
    if (!build_frames(pk, frames)) {
      state.SkipWithError("the attack's frames could not be built");
      return;
    }
    Honest honest(pk, port);
    Crowd crowd(kind, pk, frames, port, attack.clients);
    if (!honest.start()) {
      state.SkipWithError("the honest player could not connect");
      return;
    }
    if (attack.joins_first)
      for (size_t i = 0; i < crowd.slots.size(); ++i) crowd.open(i);
    auto everyone = [&] {
      std::vector<play_client::Conn*> conns{&honest};
      crowd.add_to(conns);
      return conns;
    };
    const Clock::time_point join_end = Clock::now() + kJoinWait;
    auto all_in = [&] {
      return honest.confirmed() && honest.view_whole() && (!attack.joins_first || crowd.all_in());
    };
    while (!all_in() && Clock::now() < join_end) play_client::pump(everyone(), proc, 10);
    if (!all_in()) {
      state.SkipWithError("not every player joined");
      return;
    }

    load_server::CpuSampler sampler(proc.pid, true);
    const std::chrono::seconds run(load_server::env_seconds(kSecondsEnv, kDefaultSeconds));
    const Clock::time_point t0 = Clock::now(), end = t0 + run;
    for (size_t i = 0; i < crowd.slots.size(); ++i) crowd.next_open[i] = t0 + attack.stagger * static_cast<int>(i);
    honest.start_walk(t0);
    load_server::TpsWatch tps(proc, kTpsEvery);
    for (Clock::time_point now = t0; now < end; now = Clock::now()) {
      play_client::pump(everyone(), proc, 1);
      now = Clock::now();
      honest.step(now, end - kAckWait);
      crowd.step(now);
      tps.step(proc, now);
    }
    sampler.stop();
    const Clock::time_point stopped = Clock::now();
    crowd.finish(stopped);

    auto& c = state.counters;
    honest.count(c, stopped);
    c["tps_min"] = tps.tps_min();
    c["avg_tick_us_mean"] = tps.avg_us_mean();
    c["avg_tick_us_max"] = tps.avg_us_max();
    c["cpu_us_worst_50ms"] = sampler.worst_50ms_us();
    const load_server::CpuSampler::Awake awake = sampler.awake(kStallMs);
    c["awake_ms_max"] = awake.longest_ms;
    c["awake_stalls"] = awake.over;
    const load_server::Memory mem = load_server::memory_of(proc.pid);
    c["rss_mb"] = mem.rss_kb / 1024.0;
    c["rss_peak_mb"] = mem.peak_kb / 1024.0;
    c["attack_connections"] = static_cast<double>(crowd.connections);
    c["attack_dropped"] = static_cast<double>(crowd.dropped);
    c["attack_sent"] = static_cast<double>(crowd.sent);
    proc.stop();
    c["warnings"] = play_client::report_warnings(proc.seen);
    c["server_exit"] = proc.exit_code;
  }
}
BENCHMARK_CAPTURE(BM_Attack, none, Kind::none)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, half_closers, Kind::half_closers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, inflaters, Kind::inflaters)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, jumpers, Kind::jumpers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, creative_nbt, Kind::creative_nbt)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
