// node: the command tree: a root, literal nodes matching a fixed word and
// argument nodes reading a typed value.
//
// Nodes live in an arena and are referred to by pointer; a tree is built once
// and only read afterwards. Adding a child whose name already exists merges
// it into the existing child (its command, when non-zero, and its children).
// The ids a node carries (command, requirement, modifier, suggestion
// provider) mean nothing to the engine: it hands them to dispatcher::Hooks.
#pragma once

#include <cstdint>

#include "command/argtype.h"
#include "command/bmem.h"
#include "command/exc.h"
#include "command/reader.h"
#include "command/text.h"

namespace context {
struct Ctx;
}

namespace node {

enum Kind : int32_t { kRoot = 0, kLiteral = 1, kArgument = 2 };

struct Node {
  int32_t kind;
  text::U16 name;
  text::U16 lower_name;  // casing::u16_lower of the name
  argtype::ArgType type;
  bmem::Vec<Node*> children;  // in the order they were added
  int32_t command;            // 0: not executable
  int32_t requirement;        // 0: always usable
  Node* redirect;
  int32_t modifier;
  uint8_t fork;
  int32_t provider;  // 0: the argument type suggests for itself
};

// A node of that kind with name, lower-cased name and type set, the rest zero.
Node* node_new(bmem::Arena& a, int32_t kind, text::U16 name, argtype::ArgType type);
Node* node_root(bmem::Arena& a);
Node* node_literal(bmem::Arena& a, text::U16 name);
Node* node_argument(bmem::Arena& a, text::U16 name, argtype::ArgType type);
void node_forward(Node* n, Node* target, int32_t modifier, uint8_t fork);
uint64_t node_children_len(const Node* n);
Node* node_child_at(const Node* n, uint64_t i);
// First child with exactly that name (case-sensitive), or null.
Node* node_child_by_name(const Node* n, text::U16 name);
// Appends child, or merges it into the existing child of the same name.
void node_add_child(bmem::Arena& a, Node* parent, Node* child);
// The children to try at the reader's cursor: the literal child matching the
// word up to the next space, else every argument child. Reader not moved.
void node_relevant(bmem::Arena& a, const Node* n, const reader::Reader& r, bmem::Vec<Node*>& out);
// End of the literal matched at the cursor (cursor moved there), or -1 with
// the cursor unchanged. The literal must be followed by a space or the end.
int64_t literal_end(const Node* literal, reader::Reader& r);
// Parses one node into ctx: a literal records the node, an argument records
// the argument and the node. False with err filled on failure.
bool node_parse(bmem::Arena& a, Node* n, reader::Reader& r, context::Ctx* ctx, exc::Exc& err,
                const argtype::ArgHooks& hooks);
// "<name>" for an argument, the name otherwise.
text::U16 node_usage_text(bmem::Arena& a, const Node* n);
Node* nd(Node* n);

}  // namespace node
