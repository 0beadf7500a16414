// Player commands through the whole path: UTF-16 conversion, parse against
// the loaded tree, permission check, execution and the replies encoded and
// written to the players' sockets; tab completions likewise. Beside them,
// the engine alone on the same tree and text (hooks that do nothing), to
// show what the game layer adds. Three live players on socket pairs whose
// far ends are drained every 64 iterations outside the timing.
#include <benchmark/benchmark.h>

#include "command/dispatcher.h"
#include "commands/sv_cmd_state.h"
#include "commands/sv_cmds.h"
#include "tests/play/play_fixture.h"

namespace {

constexpr int kPlayers = 3;
constexpr int kDrainEvery = 64;

struct World {
  play_fixture::Fixture f;
  World() {
    f.server().config.ops_list = "Op:2";
    const char* names[kPlayers] = {"Op", "Bob", "Al"};
    for (int i = 0; i < kPlayers; ++i) {
      sv_state::Session& p = f.live(i, names[i]);
      p.x = 8.0 + i;
      p.y = 64.0;
      p.z = 8.0;
    }
  }
  ~World() { sv_cmds::cmds_free(f.server()); }
  // Empties the far ends and puts everybody back on the ground.
  void drain() {
    for (int i = 0; i < kPlayers; ++i) {
      f.raw_of(i, "");
      f.session(i).y = 64.0;
      f.session(i).pending_teleport = 0;
    }
  }
};

void run_command(benchmark::State& state, const char* text) {
  World w;
  int64_t n = 0;
  for (auto _ : state) {
    sv_cmds::cmds_execute(w.f.server(), w.f.session(0), text);
    if (++n % kDrainEvery == 0) {
      state.PauseTiming();
      w.drain();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (w.f.session(0).closing) state.SkipWithError("a write failed");
}

void BM_Command_TpSelector(benchmark::State& s) { run_command(s, "tp @a[distance=..10] ~ ~1 ~"); }
void BM_Command_TimeSetDay(benchmark::State& s) { run_command(s, "time set day"); }
void BM_Command_Failing(benchmark::State& s) { run_command(s, "time set dayz"); }

void run_tab(benchmark::State& state, const char* text) {
  World w;
  int64_t n = 0;
  for (auto _ : state) {
    sv_cmds::cmds_tab(w.f.server(), w.f.session(0), 7, text);
    if (++n % kDrainEvery == 0) {
      state.PauseTiming();
      w.drain();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Tab_CommandName(benchmark::State& s) { run_tab(s, "/gam"); }
void BM_Tab_Selector(benchmark::State& s) { run_tab(s, "/gamemode creative "); }

// The engine alone: parse and execute on the registry's tree, no handler,
// no permission check, no reply.
int32_t nothing(void*, context::Ctx*, exc::Exc&) { return 1; }

void BM_EngineOnly_TimeSetDay(benchmark::State& state) {
  World w;
  sv_cmd_state::Cmds* c = sv_cmds::cmds_get(w.f.server());
  dispatcher::Hooks hooks = c->hooks;
  hooks.requirement = nullptr;
  hooks.command = nothing;
  bmem::Arena a{};
  dispatcher::Dispatcher d{&a, c->tree.root, hooks};
  for (auto _ : state) {
    int32_t result = 0;
    exc::Exc err = exc::exc_none();
    bool ok = dispatcher::execute_input(d, text::u16_from_str(a, "time set day"), 0, result, err);
    benchmark::DoNotOptimize(ok);
    bmem::arena_free(a);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Command_TpSelector);
BENCHMARK(BM_Command_TimeSetDay);
BENCHMARK(BM_Command_Failing);
BENCHMARK(BM_EngineOnly_TimeSetDay);
BENCHMARK(BM_Tab_CommandName);
BENCHMARK(BM_Tab_Selector);

}  // namespace

BENCHMARK_MAIN();
