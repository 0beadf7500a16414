// Cost of sending chunk columns: one column built and sent as the server
// does it (fill, edits, heightmap, sections, light, the values text encoded
// by the 1.20.1 schema, framed and compressed at the default threshold of
// 256 and written to a socket pair), for the superflat column and for a
// column whose 24 sections each hold 300 distinct states; and one "chunks"
// phase for 32 players who just joined at view distance 10 (10 columns each),
// starting with the shared frame cache empty, with no edit and after one
// edit elsewhere. The counters set both against the 50 ms tick budget.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "play/sv_edits.h"
#include "protocol/mc_codec.h"
#include "server/sv_core.h"
#include "server/sv_state.h"
#include "tests/server/sv_test_record.h"
#include "world/sv_chunks.h"
#include "world/sv_frames.h"
#include "world/sv_world.h"

namespace {

constexpr double kTickBudgetUs = 50000.0;
constexpr int kPlayers = 32;
constexpr int32_t kViewDistance = 10;
constexpr uint32_t kDistinct = 300;

// A record whose players sit on socket pairs with compression on at the
// configured threshold; the peers are drained so that writes never block.
struct Bench {
  sv_core::Server* server = sv_test::new_record();
  int peers[kPlayers];
  int players = 0;

  explicit Bench(int n) {
    for (int i = 0; i < kPlayers; ++i) peers[i] = -1;
    if (server == nullptr) return;
    for (; players < n; ++players) {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return;
      sv_state::Session& p = sv_test::put_player(*server, players, "Bench");
      mc_codec::Socket sock;
      sock.fd = fds[0];
      mc_codec::wire_open(p.wire, sock);
      mc_codec::wire_set_threshold(p.wire, server->config.compression_threshold);
      peers[players] = fds[1];
    }
  }
  ~Bench() {
    for (int fd : peers)
      if (fd >= 0) ::close(fd);
    if (server != nullptr) sv_core::server_destroy(server);
  }
  bool ready(int n) const { return server != nullptr && players == n; }

  // Discards what the players were sent; returns the byte count.
  uint64_t drain() {
    char buf[1 << 16];
    uint64_t total = 0;
    for (int i = 0; i < players; ++i) {
      ssize_t n;
      while ((n = ::read(peers[i], buf, sizeof buf)) > 0) total += static_cast<uint64_t>(n);
    }
    return total;
  }
};

// Every section holds kDistinct states spread over the 1.20.1 state range.
bool fill_many_states(void*, int32_t, int32_t, sv_world::Column& c) {
  const uint64_t n = c.sections * sv_world::kStatesPerSection;
  for (uint64_t i = 0; i < n; ++i) c.states[i] = static_cast<uint16_t>(1 + (i % kDistinct) * 80);
  return true;
}
void release_nothing(void*) {}

// Replaces the record's superflat source by the many-states source.
void use_many_states(sv_core::Server& s) {
  sv_world::world_free(s.world);
  s.world.fill = fill_many_states;
  s.world.release = release_nothing;
  s.world.flat = 0;
}

// The server's monotonic clock, as an unsigned count for the sums below.
uint64_t now_ns() { return static_cast<uint64_t>(sv_core::now_ns()); }

// Per-column figures from the time spent in send_column alone (the peer's
// reads excluded): columns per second, microseconds per column and the
// share of one 50 ms tick that a column takes.
void report_column(benchmark::State& state, uint64_t send_ns, uint64_t bytes) {
  const double n = static_cast<double>(state.iterations());
  if (n == 0 || send_ns == 0) return;
  const double us = static_cast<double>(send_ns) / 1e3 / n;
  state.SetItemsProcessed(state.iterations());
  state.counters["columns_per_s"] = 1e6 / us;
  state.counters["us_per_column"] = us;
  state.counters["tick_share"] = us / kTickBudgetUs;
  state.counters["frame_bytes"] = static_cast<double>(bytes) / n;
}

// One column built from its source and sent; `cached` lets unedited
// superflat columns reuse the encoded tail as the server does.
void send_columns(benchmark::State& state, bool many_states, bool cached) {
  Bench b(1);
  if (!b.ready(1)) {
    state.SkipWithError("no record");
    return;
  }
  if (many_states) use_many_states(*b.server);
  sv_state::Session& p = b.server->sessions[0];
  uint64_t bytes = 0, send_ns = 0;
  int32_t cx = 0;
  for (auto _ : state) {
    if (!cached) b.server->flat_cache_valid = 0;
    sv_frames::cache_free(b.server->frames);  // every send builds its frame
    const uint64_t t0 = now_ns();
    const bool sent = sv_chunks::send_column(*b.server, p, cx++, 3);
    send_ns += now_ns() - t0;
    if (!sent) {
      state.SkipWithError("send failed");
      break;
    }
    bytes += b.drain();
  }
  report_column(state, send_ns, bytes);
}

void BM_SuperflatColumn(benchmark::State& state) { send_columns(state, false, false); }
void BM_SuperflatColumnCachedTail(benchmark::State& state) { send_columns(state, false, true); }
void BM_ManyStatesColumn(benchmark::State& state) { send_columns(state, true, false); }
BENCHMARK(BM_SuperflatColumn);
BENCHMARK(BM_SuperflatColumnCachedTail);
BENCHMARK(BM_ManyStatesColumn);

// The "chunks" phase for 32 players who just joined at view distance 10:
// each gets its first 10 columns. With `edited` one block edit exists, so
// no column may reuse the cached superflat tail.
void streaming_tick(benchmark::State& state, bool edited) {
  Bench b(kPlayers);
  if (!b.ready(kPlayers)) {
    state.SkipWithError("no record");
    return;
  }
  if (edited && !sv_edits::edits_set(b.server->edits, 1000, 0, 1000, 1)) {
    state.SkipWithError("no edit");
    return;
  }
  uint64_t bytes = 0, tick_ns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kPlayers; ++i) sv_chunks::chunks_init(kViewDistance, b.server->sessions[i]);
    // Nothing built yet: the first player's columns are made, the others share them.
    b.server->flat_cache_valid = 0;
    sv_frames::cache_free(b.server->frames);
    state.ResumeTiming();
    const uint64_t t0 = now_ns();
    sv_core::phase_chunks(*b.server);
    tick_ns += now_ns() - t0;
    state.PauseTiming();
    bytes += b.drain();
    state.ResumeTiming();
  }
  uint64_t sent = 0;
  for (int i = 0; i < kPlayers; ++i) sent += sv_chunks::chunks_sent_count(b.server->sessions[i]);
  if (sent != static_cast<uint64_t>(kPlayers) * static_cast<uint64_t>(b.server->config.columns_per_tick)) {
    state.SkipWithError("columns missing");
    return;
  }
  state.counters["columns_per_tick"] = static_cast<double>(sent);
  const double n = static_cast<double>(state.iterations());
  if (n == 0 || tick_ns == 0) return;
  const double ms = static_cast<double>(tick_ns) / 1e6 / n;
  state.counters["ms_per_tick"] = ms;
  state.counters["tick_share"] = ms * 1e3 / kTickBudgetUs;
  state.counters["us_per_column"] = ms * 1e3 / static_cast<double>(sent);
  state.counters["bytes_per_tick"] = static_cast<double>(bytes) / n;
}

void BM_StreamingTick32Players(benchmark::State& state) { streaming_tick(state, false); }
void BM_StreamingTick32PlayersEdited(benchmark::State& state) { streaming_tick(state, true); }
BENCHMARK(BM_StreamingTick32Players)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamingTick32PlayersEdited)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
