// Cost of an idle server: one tick with no players (and each phase's share,
// in ns, over many rounds), the server thread's CPU while idle, the time to
// start listening and the memory a started server holds.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "server/sv_core.h"
#include "server/sv_host.h"
#include "tests/server/sv_test_record.h"

namespace {

int64_t cpu_us() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<int64_t>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000 + ru.ru_utime.tv_usec +
         ru.ru_stime.tv_usec;
}

// Resident memory of this process in KiB.
int64_t rss_kib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t kib = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atoll(line + 6);
  }
  std::fclose(f);
  return kib;
}

// One tick of the seven core phases on a superflat record with no players.
void BM_IdleTick(benchmark::State& state) {
  sv_core::Server* s = sv_test::new_record();
  if (s == nullptr) {
    state.SkipWithError("no record");
    return;
  }
  for (auto _ : state) sv_core::run_tick(*s, s->clock.next_due);
  // Each phase's own cost: the phases in tick order, each timed alone at
  // nanosecond resolution, over kPhaseTicks rounds (the clock reads, about
  // the `clock_ns` figure each, are included).
  constexpr int64_t kPhaseTicks = 20000;
  const int64_t n = sv_phase::phases_count(s->phases);
  int64_t spent[sv_phase::kMaxPhases] = {};
  for (int64_t t = 0; t < kPhaseTicks; ++t) {
    for (int64_t i = 0; i < n; ++i) {
      const int64_t t0 = sv_core::now_ns();
      s->phases.fns[i](*s);
      spent[i] += sv_core::now_ns() - t0;
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    state.counters[std::string(sv_phase::phases_name(s->phases, i)) + "_ns"] =
        static_cast<double>(spent[i]) / static_cast<double>(kPhaseTicks);
  }
  const int64_t c0 = sv_core::now_ns();
  int64_t sink = 0;
  for (int64_t t = 0; t < kPhaseTicks; ++t) sink += sv_core::now_ns();
  benchmark::DoNotOptimize(sink);
  state.counters["clock_ns"] = static_cast<double>(sv_core::now_ns() - c0) / static_cast<double>(kPhaseTicks);
  state.counters["avg_tick_us"] = static_cast<double>(sv_clock::clock_avg_us(s->clock));
  sv_core::server_destroy(s);
}
BENCHMARK(BM_IdleTick);

// A real server thread on a loopback port: time until it listens, the CPU
// it burns per second with nobody connected, and the memory it adds.
void BM_IdleServer(benchmark::State& state) {
  for (auto _ : state) {
    int64_t rss_before = rss_kib();
    int64_t t0 = sv_core::now_ns();
    sv_host::Host h = sv_host::host_new();
    if (!sv_host::host_start(h, 0, 8, 1, "", "*")) {
      state.SkipWithError("the server did not start");
      return;
    }
    double start_ms = static_cast<double>(sv_core::now_ns() - t0) / 1e6;
    int64_t rss_after = rss_kib();
    int64_t cpu0 = cpu_us();
    int64_t wall0 = sv_core::now_ns();
    sv_core::sleep_ms(3000);
    double cpu_ms_per_s = static_cast<double>(cpu_us() - cpu0) / 1000.0 /
                          (static_cast<double>(sv_core::now_ns() - wall0) / 1e9);
    state.counters["start_ms"] = start_ms;
    state.counters["idle_cpu_ms_per_s"] = cpu_ms_per_s;
    state.counters["rss_added_kib"] = static_cast<double>(rss_after - rss_before);
    state.counters["rss_kib"] = static_cast<double>(rss_after);
    state.counters["avg_tick_us"] = static_cast<double>(sv_host::host_avg_us(h));
    state.counters["tps_x100"] = static_cast<double>(sv_host::host_tps_x100(h));
    sv_host::host_stop(h);
  }
}
BENCHMARK(BM_IdleServer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
