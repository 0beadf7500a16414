// Registry build, the three entry hooks, the engine hooks and the error
// lines of a failed command.
#include "commands/sv_cmds.h"

#include "command/dispatcher.h"
#include "command/reader.h"
#include "command/text.h"
#include "commands/cmd_args.h"
#include "commands/cmd_data_v763.h"
#include "commands/cmd_tree.h"
#include "commands/cmd_wire.h"
#include "commands/sv_cmd_impl.h"
#include "commands/sv_cmd_tab.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_ops.h"
#include "server/sv_state.h"

namespace sv_cmds {

namespace {

using sv_cmd_state::Cmds;

// Runs a player's command text against a command registry kept per server, and serves tab
// completion and the declare packet from the same registry. cmds_execute and cmds_tab fetch it
// through cmds_get, empty its scratch arena and set acting before the engine starts, because the
// hooks receive only the registry as env and find the player through acting. During a command the
// dispatcher calls back into hk_requirement and hk_command. A failure returns as an Exc whose text
// must be sent before the scratch arena is emptied again.
constexpr int32_t kPlayState = 3;
constexpr int32_t kProtocol = 763;
constexpr int32_t kQuirksBefore764 = cmd_tree::kQuirkTimeNoPos | cmd_tree::kQuirkNoNearest;
constexpr std::string_view kUnknownCommand = "Unknown or incomplete command, see below for error";
constexpr std::string_view kIncorrectArgument = "Incorrect argument for command";
constexpr std::string_view kNotImplemented = "This command is not implemented";
// Counted in UTF-16 units, so a surrogate pair uses up two of them.
constexpr uint64_t kContextUnits = 10;

Cmds& cmds_of(void* env) { return *static_cast<Cmds*>(env); }

void load_tree(Cmds& c) {
  cmd_tree::tree_load(c.tree, c.tree_json);  // a bad text leaves a bare root
  cmd_args::args_bind(c.tree);
  cmd_tree::tree_apply_levels(c.tree, c.levels);
  // Reaches only the specs present at this moment, so it has to stay behind the load and the
  // binding.
  for (uint64_t i = 0; i < c.tree.specs.len; ++i) c.tree.specs.data[i].quirks = kQuirksBefore764;
}

}  // namespace

Cmds* cmds_build(sv_core::Server& server) {
  // Tested before the allocation, so a refused server leaves nothing to free.
  if (server.version.protocol != kProtocol) return nullptr;
  auto* c = new Cmds();
  c->server = &server;
  c->acting = nullptr;
  c->tree_arena = bmem::Arena{};
  c->scratch = bmem::Arena{};
  cmd_tree::tree_new(c->tree, c->tree_arena);
  c->handlers = sv_cmd_state::Handlers{};
  // The hooks keep c as their env and the address of c->tree, so the registry must stay at this
  // heap address for as long as the hooks are used.
  c->hooks = dispatcher::Hooks{c,
                               hk_requirement,
                               hk_command,
                               hk_modifier,
                               hk_sugg,
                               hk_consumer,
                               argtype::ArgHooks{&c->tree, cmd_args::args_hook, sv_cmd_tab::type_suggest}};
  // load_tree below works from c->tree_json and c->levels, which nothing else in this function
  // fills, so the data has to be read first.
  sv_cmd_state::cmds_read_data(*c, server.version.protocol);
  c->tree.registry = c;
  load_tree(*c);
  sv_cmd_impl::handlers_register(*c);
  return c;
}

Cmds* cmds_get(sv_core::Server& server) {
  if (server.cmds == nullptr) server.cmds = cmds_build(server);
  return server.cmds;
}

void cmds_free(sv_core::Server& server) {
  sv_cmd_state::cmds_free(server.cmds);
  // With the field cleared, the next cmds_get builds a new registry instead of returning the freed
  // one.
  server.cmds = nullptr;
}

bool levels_complete() {
  bmem::Arena a{};
  cmd_tree::Tree t;
  cmd_tree::tree_new(t, a);
  bool ok = cmd_tree::tree_load(t, cmd_data_v763::cmd_json());
  cmd_tree::tree_apply_levels(t, cmd_data_v763::cmd_levels());
  // A failed load leaves a bare root, where no root command can lack a level, so the load result
  // must remain part of the answer.
  ok = ok && cmd_tree::roots_without_level(t) == 0;
  bmem::arena_free(a);
  return ok;
}

// Only the message is escaped. The colour is copied as it is and must already be valid inside a
// JSON string, like the "red" and "gray" passed here.
void send_error_text(sv_core::Server& server, sv_state::Session& session, std::string_view message,
                     std::string_view colour) {
  textbuf::Buf b;
  textbuf::buf_append_text(b, "{\"text\":\"");
  sv_send::push_json_escaped(b, message);
  textbuf::buf_append_text(b, "\",\"color\":\"");
  textbuf::buf_append_text(b, colour);
  textbuf::buf_append_text(b, "\"}");
  sv_send::send_chat_json(server, session, textbuf::buf_view(b));
  textbuf::buf_free(b);
}

void send_context(Cmds& cmds, const exc::Exc& err) {
  if (err.cursor < 0 || cmds.acting == nullptr) return;
  uint64_t c = static_cast<uint64_t>(err.cursor);
  // Keeps both slices below inside the input when the cursor lies past its end.
  if (c > err.input.len) c = err.input.len;
  std::string line;
  if (c > kContextUnits) line += "...";
  // With the cursor at 14 the line is "...", units 4 to 13, then the rest from 14 on. With the
  // cursor at 6 it starts at unit 0 and has no dots.
  line += text::u16_to_str(cmds.scratch, text::u16_sub(err.input, c > kContextUnits ? c - kContextUnits : 0, c));
  line += text::u16_to_str(cmds.scratch, text::u16_sub(err.input, c, err.input.len));
  line += "<--[HERE]";
  send_error_text(*cmds.server, *cmds.acting, line, "gray");
}

void cmds_execute(sv_core::Server& server, sv_state::Session& session, std::string_view text) {
  Cmds* c = cmds_get(server);
  if (c == nullptr) return;
  // The input, the reader, the context and the error text all use this arena, so nothing from an
  // earlier request may still be in use here.
  bmem::arena_free(c->scratch);
  c->acting = &session;
  bmem::Arena& a = c->scratch;
  text::U16 input = text::u16_from_str(a, text);
  dispatcher::Dispatcher d{&a, c->tree.root, c->hooks};
  reader::Reader r = reader::reader_new(a, input);
  context::Ctx* ctx = context::ctx_new(a, 0, c->tree.root, 0);
  dispatcher::Parsed parsed;
  dispatcher::parse_nodes(parsed, d, c->tree.root, r, ctx);
  int32_t result = 0;
  exc::Exc err = exc::exc_none();
  // The outcome of parse_nodes is not tested on its own. It stays in parsed, and execute is what
  // reports failure through err.
  if (!dispatcher::execute(d, parsed, result, err)) {
    // Two error kinds get a fixed text, the others bring their own. That text is converted in the
    // scratch arena, so both sends come before the arena is freed.
    std::string_view message = err.kind == exc::kUnknownCommand    ? kUnknownCommand
                               : err.kind == exc::kUnknownArgument ? kIncorrectArgument
                                                                   : text::u16_to_str(a, err.message);
    send_error_text(server, session, message, "red");
    send_context(*c, err);
  }
  bmem::arena_free(c->scratch);
}

void cmds_send_declare(sv_core::Server& server, sv_state::Session& session) {
  Cmds* c = cmds_get(server);
  if (c == nullptr) return;
  // Read anew on each call, so a change of operator level reaches the client's command list only
  // with another call.
  int32_t level = sv_ops::op_level(server, session);
  textbuf::Buf body;
  if (cmd_wire::wire_declare_level(c->tree_json, c->parser_ids, c->levels, level, body)) {
    sv_send::send_raw(server, session, kPlayState, mc_version::SemId::play_toClient_declare_commands, body.data,
                      body.len);
  }
  textbuf::buf_free(body);
}

void cmds_tab(sv_core::Server& server, sv_state::Session& session, int32_t transaction, std::string_view text) {
  Cmds* c = cmds_get(server);
  if (c == nullptr) return;
  bmem::arena_free(c->scratch);
  c->acting = &session;
  sv_cmd_tab::tab_handle(*c, transaction, text);
  bmem::arena_free(c->scratch);
}

bool hk_requirement(void* env, uint64_t, int32_t level_id) {
  Cmds& c = cmds_of(env);
  if (c.acting == nullptr) return true;  // the console
  // An id outside the level table reads as "-", which is no number: refused.
  int32_t need = cmd_tree::level_number(cmd_tree::tree_level_name(c.tree, level_id));
  // Without the need >= 0 test, a negative need would be met by every operator level and the node
  // would open to everyone.
  return need >= 0 && sv_ops::op_level(*c.server, *c.acting) >= need;
}

// Turns the command id into its path and scans the handlers for an equal one; the first match
// wins. The handler record is passed along, so one callback can serve several paths. A command
// without a path gives 0 and no error.
int32_t hk_command(void* env, context::Ctx* ctx, exc::Exc& err) {
  Cmds& c = cmds_of(env);
  std::string_view path = cmd_tree::path_of_command(c.tree, ctx->command);
  if (path.empty()) return 0;
  for (uint64_t i = 0; i < c.handlers.len; ++i) {
    const sv_cmd_state::Handler& h = c.handlers.data[i];
    if (h.path == path) return h.callback(c, ctx, err, h);
  }
  // Built in the scratch arena, which cmds_execute keeps until the message has been sent.
  err = exc::exc_custom(c.scratch, kNotImplemented);
  return 0;
}

bool hk_modifier(void*, context::Ctx*, int32_t, bmem::Vec<uint64_t>&, exc::Exc&) { return false; }
void hk_sugg(void*, context::Ctx*, int32_t, suggest::Builder&) {}
void hk_consumer(void*, context::Ctx*, bool, int32_t) {}

}  // namespace sv_cmds
