// Fuzzes entity arguments end to end: selector, name and UUID parsing under
// each combination of the single and players-only flags, the game-profile
// argument, and the evaluation of every parsed argument against a few
// players (one with a non-finite yaw). Checks what callers rely on: cursors
// stay inside the input, failures carry an error, and the targets are live
// players (or the source), never more than allowed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "commands/cmd_entity.h"
#include "commands/sv_select.h"
#include "data/embedded_v763.h"
#include "server/sv_core.h"
#include "server/sv_state.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

sv_core::Server* make_server() {
  sv_core::Server* s = new sv_core::Server();
  s->sessions = new sv_state::Session[sv_state::kSessions];
  const char* names[] = {"Alice", "Bob", "carol", "D"};
  for (int i = 0; i < 4; i++) {
    sv_state::Session& p = s->sessions[i * 3];
    p.in_use = 1;
    p.playing = 1;
    p.name_len = int64_t(std::string_view(names[i]).size());
    for (int64_t k = 0; k < p.name_len; k++) p.name[k] = uint8_t(names[i][k]);
    p.x = i * 2.5;
    p.y = -i;
    p.z = i * i;
    p.yaw = float(i * 100);
    p.pitch = float(i * 30 - 45);
    p.game_mode = i;
    p.uuid_hi = uint64_t(i);
    p.uuid_lo = uint64_t(i);
  }
  s->sessions[9].yaw = std::numeric_limits<float>::quiet_NaN();
  s->sessions[6].pitch = std::numeric_limits<float>::infinity();
  s->sessions[1].in_use = 1;  // joining, not playing
  return s;
}

void evaluate(sv_core::Server& server, bmem::Arena& a, const cmd_entity::Sel& sel) {
  sv_state::Session& source = server.sessions[3];
  sv_select::Targets out{};
  sv_select::select_find(server, source, sel, out, a);
  check(out.len <= uint64_t(sv_state::kSessions));
  if (sel.kind == cmd_entity::kSelector) check(sel.maxResults >= 1 && out.len <= uint64_t(sel.maxResults));
  for (uint64_t i = 0; i < out.len; i++) check(out.data[i] == &source || sv_state::session_live(*out.data[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sv_core::Server* server = make_server();
  static bmem::Arena a{};
  text::U16 input = text::u16_from_str(a, std::string_view(reinterpret_cast<const char*>(data), size));
  for (uint32_t flags = 0; flags < 5; flags++) {
    reader::Reader r = reader::reader_new(a, input);
    argtype::Value v{};
    exc::Exc err = exc::exc_none();
    cmd_entity::Cfg cfg{embedded_v763::entity_types(), flags == 4 ? 1u : 3u, flags & 3};
    bool ok = flags == 4 ? cmd_entity::profile_parse(r, cfg, v, err) : cmd_entity::entity_parse(r, cfg, v, err);
    check(r.cursor <= input.len);
    if (!ok) {
      check(err.kind != 0 && err.cursor >= -1 && err.cursor <= int64_t(input.len));
      continue;
    }
    const cmd_entity::Sel& sel = *cmd_entity::sel_of(v);
    check(sel.predicates >= int32_t(sel.filters.len));
    evaluate(*server, a, sel);
  }
  bmem::arena_free(a);
  return 0;
}
