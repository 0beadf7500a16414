// sv_cmd_util: what the command handlers share: registration under a node
// path, replies to the acting player, the six-decimal number text of
// teleport replies, the teleport bounds, and the resolution of an entity
// argument into the sessions it names.
//
// Everything runs inside one request on the server thread; texts and target
// lists live in the registry's scratch arena until the request ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "command/argtype.h"
#include "command/bmem.h"
#include "command/context.h"
#include "command/exc.h"
#include "commands/sv_cmd_state.h"
#include "commands/sv_select.h"

namespace sv_state {
struct Session;
}

namespace sv_cmd_util {

// Sessions named by a command, in evaluation order.
using Targets = sv_select::Targets;

// Appends a handler; the path text is constant and not copied.
void add(sv_cmd_state::Cmds& cmds, std::string_view path, sv_cmd_state::Callback cb);
// System chat to the acting session.
void reply_text(sv_cmd_state::Cmds& cmds, std::string_view text);
void reply_buf(sv_cmd_state::Cmds& cmds, const textbuf::Buf& b);
void push_name(textbuf::Buf& b, const sv_state::Session& s);
// At most six decimals, rounded half up, no trailing zeros; the sign is
// written before rounding (-0.0000001 gives "-0").
void push_fixed6(textbuf::Buf& b, double v);
// The named argument's value, or null.
const argtype::Value* arg_of(sv_cmd_state::Cmds& cmds, const context::Ctx* ctx, std::string_view name);
// A handler failure: kind 1, the text, no position. Returns 0.
int32_t fail(sv_cmd_state::Cmds& cmds, exc::Exc& err, std::string_view text);
// Finite, |x| and |z| below 30000000, |y| below 20000000.
bool in_bounds(double x, double y, double z);
// The acting session alone.
Targets self_list(sv_cmd_state::Cmds& cmds);
// The sessions an entity argument names: "Selector not allowed" for an "@"
// form below operator level 2, `none_text` when nobody matched.
bool resolve_targets(sv_cmd_state::Cmds& cmds, const context::Ctx* ctx, std::string_view name,
                     std::string_view none_text, Targets& out, exc::Exc& err);

}  // namespace sv_cmd_util
