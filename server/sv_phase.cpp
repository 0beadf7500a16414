/*
 * Function, name and time sit in parallel arrays under one index: an append fills all three at the
 * old count, and a run walks the same indices, overwriting each time.
 */
#include "server/sv_phase.h"

#include "server/sv_core.h"

namespace sv_phase {

void nop(sv_core::Server&) {}

void phases_new(Phases& t) {
  t = Phases{};
  for (auto& fn : t.fns) fn = nop;
}

bool phases_add(Phases& t, std::string_view name, PhaseFn fn) {
  if (t.count >= kMaxPhases) return false;
  t.fns[t.count] = fn;
  t.names[t.count] = name;
  t.last_us[t.count] = 0;
  t.count += 1;
  return true;
}

int64_t phases_count(const Phases& t) { return t.count; }

int64_t phases_last_us(const Phases& t, int64_t index) { return t.last_us[index]; }

std::string_view phases_name(const Phases& t, int64_t index) { return t.names[index]; }

void phases_run(Phases& t, sv_core::Server& server) {
  for (int64_t i = 0; i < t.count; ++i) {
    int64_t start = sv_core::now_ns();
    t.fns[i](server);
    // Integer division rounds down: 1999 ns is stored as 1, 999 ns as 0.
    t.last_us[i] = (sv_core::now_ns() - start) / 1000;
  }
}

}  // namespace sv_phase
