// context: what parsing found along one path through a command tree.
//
// A Ctx holds the source (one opaque word of the game layer), the parsed
// nodes with their input ranges, the parsed arguments by name, the command
// id of the executable node, the redirect modifier and fork flag of the last
// node, and the context of the stage after a redirect. Contexts live in the
// request's arena; copies made for alternative branches clone their vectors
// and share everything those point to.
#pragma once

#include <cstdint>

#include "command/argtype.h"
#include "command/bmem.h"
#include "command/text.h"

namespace node {
struct Node;
}

namespace context {

struct PArg {
  text::U16 name;
  uint64_t start, end;
  argtype::Value value;
};

struct PNode {
  node::Node* node;
  uint64_t start, end;
};

struct Ctx {
  uint64_t source;
  text::U16 input;  // empty while parsing; set by ctx_build
  bmem::Vec<PArg> args;
  bmem::Vec<PNode> nodes;
  node::Node* root;
  uint64_t range_start, range_end;
  Ctx* child;
  int32_t command;
  int32_t modifier;
  uint8_t forks;
};

struct SuggCtx {
  node::Node* parent;
  uint64_t start;
};

Ctx* ctx_new(bmem::Arena& a, uint64_t source, node::Node* root, uint64_t start);
// Every field copied, vectors cloned, child shared.
Ctx* ctx_copy(bmem::Arena& a, const Ctx* c);
// A copy with the input set, and the child chain built the same way.
Ctx* ctx_build(bmem::Arena& a, const Ctx* c, text::U16 input);
// c itself when its source is already `source`; else a copy sharing vectors
// and child, with the source replaced.
Ctx* ctx_copy_for(bmem::Arena& a, Ctx* c, uint64_t source);
// Replaces the argument of the same name in place, or appends a new one.
void ctx_with_arg(bmem::Arena& a, Ctx* c, text::U16 name, uint64_t start, uint64_t end,
                  const argtype::Value& v);
void ctx_with_node(bmem::Arena& a, Ctx* c, node::Node* n, uint64_t start, uint64_t end, int32_t modifier,
                   uint8_t fork);
void ctx_with_command(Ctx* c, int32_t id);
void ctx_with_child(Ctx* c, Ctx* child);
// First argument with exactly that name, or null.
const PArg* ctx_find_arg(const Ctx* c, text::U16 name);
Ctx* ctx_last_child(Ctx* c);
// The node whose children complete the text at cursor, and where that text
// starts. False when the cursor lies before this stage.
bool ctx_find_suggestion(const Ctx* c, uint64_t cursor, SuggCtx& out);
Ctx* cx(Ctx* c);

}  // namespace context
