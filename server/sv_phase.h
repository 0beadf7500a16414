// sv_phase: the ordered table of named tick phases.
//
// A tick is one run of this table: every phase in slot order, each timed
// with the monotonic clock. The table holds at most 16 phases; slots are
// filled in order and never removed, and empty slots hold a phase that does
// nothing. The record build adds the seven core phases and the shell's setup
// adds "console"; the table is fixed once the server thread runs.
#pragma once

#include <cstdint>
#include <string_view>

namespace sv_core {
struct Server;
}

namespace sv_phase {

constexpr int64_t kMaxPhases = 16;

using PhaseFn = void (*)(sv_core::Server& server);

struct Phases {
  int64_t count = 0;
  PhaseFn fns[kMaxPhases] = {};
  std::string_view names[kMaxPhases] = {};  // static texts, never owned
  int64_t last_us[kMaxPhases] = {};
};

// The empty phase.
void nop(sv_core::Server& server);

// Empties the table: no phase, every slot `nop`.
void phases_new(Phases& t);

// Appends a phase. `name` must outlive the table (a literal). False and no
// change when the table already holds 16 phases.
bool phases_add(Phases& t, std::string_view name, PhaseFn fn);

int64_t phases_count(const Phases& t);
// Index below the count; no bound check.
int64_t phases_last_us(const Phases& t, int64_t index);
std::string_view phases_name(const Phases& t, int64_t index);

// Runs every phase in slot order with the server and stores each one's
// duration in microseconds. The count is read again before each phase.
void phases_run(Phases& t, sv_core::Server& server);

}  // namespace sv_phase
