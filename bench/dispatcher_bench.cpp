// Command engine throughput: parse and execute a command, complete a partly
// typed one, lower-case a text, and print doubles in Java form. Each
// iteration uses a scratch arena freed as a whole, as a request does.
#include <benchmark/benchmark.h>

#include "command/casing.h"
#include "command/dispatcher.h"
#include "command/javanum.h"

namespace {

int32_t run(void*, context::Ctx* ctx, exc::Exc&) { return ctx->command; }

// The nodes live in `arena`, which the destructor frees, so the tree lasts as long as the
// benchmark function that holds it.
struct Tree {
  bmem::Arena arena{};
  dispatcher::Dispatcher d{};
  Tree() {
    dispatcher::Hooks h{};
    h.command = run;
    d = dispatcher::dispatcher_new(arena, h);
    const char* roots[] = {"gamemode", "say", "teleport", "time", "tp", "give", "kill", "weather", "effect"};
    // Three of these nine names start with "t" (teleport, time, tp), the letter BM_CompleteRoot
    // completes.
    for (const char* n : roots) node::node_add_child(arena, d.root, node::node_literal(arena, text::u16_from_str(arena, n)));
    node::Node* time = node::node_child_by_name(d.root, text::u16_from_str(arena, "time"));
    const char* subs[] = {"add", "query", "set"};
    for (const char* n : subs) node::node_add_child(arena, time, node::node_literal(arena, text::u16_from_str(arena, n)));
    node::Node* set = node::node_child_by_name(time, text::u16_from_str(arena, "set"));
    // This argument shares its name with the root literal "time" but hangs under "set"; its range
    // of 0 to 2147483647 takes in the 13000 that BM_ParseExecute sends.
    node::Node* ticks = node::node_argument(arena, text::u16_from_str(arena, "time"), argtype::at_int(0, 2147483647));
    // No other node here is given a command number, and `run` returns the number it finds in the
    // context.
    ticks->command = 1;
    node::node_add_child(arena, set, ticks);
  }
  ~Tree() { bmem::arena_free(arena); }
};

void BM_ParseExecute(benchmark::State& state) {
  Tree t;
  bmem::Arena req{};
  // Redirected only after the tree is built: the nodes stay in the tree's own arena, so freeing
  // `req` in each iteration leaves them intact.
  t.d.arena = &req;
  for (auto _ : state) {
    text::U16 in = text::u16_from_str(req, "time set 13000");
    int32_t r = 0;
    exc::Exc e = exc::exc_none();
    benchmark::DoNotOptimize(dispatcher::execute_input(t.d, in, 0, r, e));
    bmem::arena_free(req);
  }
}
BENCHMARK(BM_ParseExecute);

void BM_CompleteRoot(benchmark::State& state) {
  Tree t;
  bmem::Arena req{};
  t.d.arena = &req;
  for (auto _ : state) {
    text::U16 in = text::u16_from_str(req, "t");
    dispatcher::Parsed p = dispatcher::parse(t.d, in, 0);
    suggest::Suggestions s;
    // Cursor 1 is the end of the one-character input.
    dispatcher::completion_suggestions_at(s, t.d, p, 1);
    benchmark::DoNotOptimize(s.list.len);
    bmem::arena_free(req);
  }
}
BENCHMARK(BM_CompleteRoot);

void BM_LowerCase(benchmark::State& state) {
  bmem::Arena a{};
  // Beyond ASCII, the text has a word-final capital sigma, whose Unicode lower case depends on its
  // position, and a dotted capital I, whose lower case can be longer than one unit.
  text::U16 in = text::u16_from_str(a, "Gamemode Creative ΟΔΟΣ Steve_123 İstanbul");
  for (auto _ : state) {
    bmem::Arena req{};
    benchmark::DoNotOptimize(casing::u16_lower(req, in).len);
    bmem::arena_free(req);
  }
  bmem::arena_free(a);
}
BENCHMARK(BM_LowerCase);

void BM_PutDouble(benchmark::State& state) {
  double v = 0.1;
  for (auto _ : state) {
    bmem::Arena req{};
    text::B16 b = text::b16_new();
    javanum::put_double(req, b, v);
    benchmark::DoNotOptimize(b.len);
    // The value moves on (0.1, 1.47, 2.84), so the loop doesn't time the digits of a single
    // number.
    v += 1.37;
    bmem::arena_free(req);
  }
}
BENCHMARK(BM_PutDouble);

}  // namespace

BENCHMARK_MAIN();
