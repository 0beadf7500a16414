// Handler helpers shared by the time, say, teleport and gamemode handlers.
#include "commands/sv_cmd_util.h"

#include <cmath>

#include "command/text.h"
#include "commands/cmd_entity.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_ops.h"
#include "server/sv_state.h"

namespace sv_cmd_util {

namespace {
// Small helpers that command handlers use to read arguments, pick target sessions, format numbers
// and answer the player. Lookups and target lists allocate from the scratch arena, so their
// results must not be kept beyond the request. Replies go to the acting session and are dropped
// when there is none.
constexpr int32_t kSelectLevel = 2;
}  // namespace

void add(sv_cmd_state::Cmds& cmds, std::string_view path, sv_cmd_state::Callback cb) {
  // The table grows in the tree arena because it must outlive single requests; the scratch arena
  // is emptied around each one.
  bmem::vec_push(cmds.tree_arena, cmds.handlers, sv_cmd_state::Handler{path, cb});
}

void reply_text(sv_cmd_state::Cmds& cmds, std::string_view text) {
  if (cmds.acting == nullptr) return;
  sv_send::send_system_chat(*cmds.server, *cmds.acting, text);
}

void reply_buf(sv_cmd_state::Cmds& cmds, const textbuf::Buf& b) { reply_text(cmds, textbuf::buf_view(b)); }

void push_name(textbuf::Buf& b, const sv_state::Session& s) {
  textbuf::buf_append_text(b, sv_state::session_name(s));
}

void push_fixed6(textbuf::Buf& b, double v) {
  if (v < 0) {
    textbuf::buf_push(b, '-');
    v = -v;
  }
  // Works in whole millionths, so v must be small enough for the product to fit in an int64;
  // positions that passed in_bounds are.
  auto n = static_cast<uint64_t>(static_cast<int64_t>(v * 1000000.0 + 0.5));
  textbuf::buf_append_text(b, std::to_string(n / 1000000));
  uint64_t f = n % 1000000;
  if (f == 0) return;
  // Tracks how many decimals remain once trailing zeros go, so the lost leading zeros can be put
  // back. 1.05 leaves f at 50000, cut to 5 with digits 2, so one zero is padded before the 5.
  int digits = 6;
  while (f % 10 == 0) {
    f /= 10;
    --digits;
  }
  std::string s = std::to_string(f);
  textbuf::buf_push(b, '.');
  for (int i = static_cast<int>(s.size()); i < digits; ++i) textbuf::buf_push(b, '0');
  textbuf::buf_append_text(b, s);
}

const argtype::Value* arg_of(sv_cmd_state::Cmds& cmds, const context::Ctx* ctx, std::string_view name) {
  const context::PArg* a = context::ctx_find_arg(ctx, text::u16_from_str(cmds.scratch, name));
  return a == nullptr ? nullptr : &a->value;
}

int32_t fail(sv_cmd_state::Cmds& cmds, exc::Exc& err, std::string_view text) {
  err = exc::exc_custom(cmds.scratch, text);
  return 0;
}

bool in_bounds(double x, double y, double z) {
  // The limits themselves are refused, and so is NaN, because every comparison with it is false.
  return x > -30000000.0 && x < 30000000.0 && z > -30000000.0 && z < 30000000.0 && y > -20000000.0 &&
         y < 20000000.0;
}

Targets self_list(sv_cmd_state::Cmds& cmds) {
  Targets t{};
  if (cmds.acting != nullptr) bmem::vec_push(cmds.scratch, t, cmds.acting);
  return t;
}

bool resolve_targets(sv_cmd_state::Cmds& cmds, const context::Ctx* ctx, std::string_view name,
                     std::string_view none_text, Targets& out, exc::Exc& err) {
  out = Targets{};
  const argtype::Value* v = arg_of(cmds, ctx, name);
  if (v == nullptr || cmds.acting == nullptr) {
    fail(cmds, err, none_text);
    return false;
  }
  // An entity argument carries the address of its parsed selector in the integer field, so name
  // must refer to an entity argument.
  const auto& sel = *reinterpret_cast<const cmd_entity::Sel*>(v->integer);
  // Checked before the search, so a refused selector leaves the list empty.
  if (sel.usesSelectors && sv_ops::op_level(*cmds.server, *cmds.acting) < kSelectLevel) {
    fail(cmds, err, "Selector not allowed");
    return false;
  }
  sv_select::select_find(*cmds.server, *cmds.acting, sel, out, cmds.scratch);
  if (out.len == 0) {
    fail(cmds, err, none_text);
    return false;
  }
  return true;
}

}  // namespace sv_cmd_util
