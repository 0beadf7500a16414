// sv_cmds: the game-command entry points the server record installs as its
// command hooks, the engine's hooks, and the error replies.
//
// The first call of any entry hook builds the server's registry (only for
// protocol 763; otherwise nothing is built, nothing replied, and the next
// call tries again): the tree from the embedded JSON, the game argument
// kinds, the permission levels and the sixteen handlers. A command is
// parsed and executed against the tree in the registry's scratch arena; a
// failure is shown to the player as a red line and, when the error has a
// position, a gray context line ending in "<--[HERE]".
//
// Permission checks fail closed: a requirement id outside the level table
// or a level text that is not a plain number refuses the node, and a root
// command without a permission line is refused (cmd_tree::kNoLevel).
// Server thread only; requests are handled one at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "command/context.h"
#include "command/exc.h"
#include "command/suggest.h"
#include "commands/sv_cmd_state.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_cmds {

// Parses and executes a player's command (UTF-8, without the "/").
void cmds_execute(sv_core::Server& server, sv_state::Session& session, std::string_view text);
// Sends the declare-commands packet for the session's operator level.
void cmds_send_declare(sv_core::Server& server, sv_state::Session& session);
// Answers a tab-completion request.
void cmds_tab(sv_core::Server& server, sv_state::Session& session, int32_t transaction, std::string_view text);

// A new registry for the server, or null when it does not speak 763.
sv_cmd_state::Cmds* cmds_build(sv_core::Server& server);
// The server's registry, built on first use; null when there is none.
sv_cmd_state::Cmds* cmds_get(sv_core::Server& server);
// Frees the server's registry and clears the field.
void cmds_free(sv_core::Server& server);
// True when every root command of the embedded tree has a permission line;
// start-up refuses to run otherwise.
bool levels_complete();

// Engine hooks; env is the registry.
bool hk_requirement(void* env, uint64_t source, int32_t level_id);
int32_t hk_command(void* env, context::Ctx* ctx, exc::Exc& err);
bool hk_modifier(void* env, context::Ctx* ctx, int32_t modifier_id, bmem::Vec<uint64_t>& sources, exc::Exc& err);
void hk_sugg(void* env, context::Ctx* ctx, int32_t provider_id, suggest::Builder& b);
void hk_consumer(void* env, context::Ctx* ctx, bool success, int32_t result);

// {"text":"<escaped message>","color":"<colour>"} as system chat.
void send_error_text(sv_core::Server& server, sv_state::Session& session, std::string_view message,
                     std::string_view colour);
// The gray context line of an error with a position; nothing without one.
void send_context(sv_cmd_state::Cmds& cmds, const exc::Exc& err);

}  // namespace sv_cmds
