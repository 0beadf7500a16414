// sv_cmd_state: the command registry of a server: the loaded command tree,
// the tree and scratch arenas, the engine's hook record, the embedded data
// texts and the handler table.
//
// The data texts are views of the protocol's embedded command data, taken
// through cmd_data (never copied); the registry reads them nowhere else.
//
// The server record owns at most one registry (null until the first command
// hook builds it, sv_cmds) and frees it with cmds_free at teardown. The tree
// arena holds what lives as long as the registry (nodes, tree vectors and
// texts, handler table); the scratch arena holds one request and is emptied
// before and after each. Server thread only; one request at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "command/bmem.h"
#include "command/context.h"
#include "command/dispatcher.h"
#include "command/exc.h"
#include "commands/cmd_tree.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_cmd_state {

struct Cmds;

// A command handler: reads its arguments from the parse context, replies
// itself; a failure fills err (kind 1, no position) and returns 0.
struct Handler;
using Callback = int32_t (*)(Cmds& cmds, context::Ctx* ctx, exc::Exc& err, const Handler& self);

struct Handler {
  std::string_view path;  // node names from the root's child, joined by " "
  Callback callback;
};

// Registration order is search order: the first equal path wins.
using Handlers = bmem::Vec<Handler>;

struct Cmds {
  sv_core::Server* server;
  sv_state::Session* acting;  // who issued the current (or last) request
  bmem::Arena tree_arena;
  bmem::Arena scratch;
  cmd_tree::Tree tree;
  dispatcher::Hooks hooks;
  std::string_view tree_json;
  std::string_view parser_ids;
  std::string_view levels;
  Handlers handlers;

  Cmds() = default;
  Cmds(const Cmds&) = delete;
  Cmds& operator=(const Cmds&) = delete;
};

uint64_t cmds_size();
// Points the tree JSON, parser-id and permission-level views and the tree's
// entity-type list at the protocol's embedded texts (cmd_data). Call after
// cmd_tree::tree_new. False, with everything left as it was, when the
// protocol has no command data.
bool cmds_read_data(Cmds& cmds, int32_t protocol);
// Frees the scratch arena, then the tree arena, then the record; null is
// allowed.
void cmds_free(Cmds* cmds);

}  // namespace sv_cmd_state
