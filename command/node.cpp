/*
 * Builds the command tree and matches single nodes against the input. Building creates nodes in an
 * arena and links them with node_add_child, which keeps names unique among siblings added through
 * it. For matching, node_relevant picks the children worth trying without moving the reader, and
 * node_parse runs one node, advancing the reader and recording the matched span in the context.
 * Levels are not walked here: node_parse handles just the node it is given.
 */
#include "command/node.h"

#include "command/casing.h"
#include "command/context.h"

namespace node {

namespace {

constexpr uint16_t kSpace = 0x20;

bool range_equals(text::U16 input, uint64_t start, text::U16 name) {
  return text::u16_eq(text::u16_sub(input, start, start + name.len), name);
}

// Appends {node, start, end} to ctx and widens its range; the node's
// modifier and fork become the context's.
void record_node(bmem::Arena& a, context::Ctx* ctx, Node* n, uint64_t start, uint64_t end) {
  context::ctx_with_node(a, ctx, n, start, end, n->modifier, n->fork);
}

}  // namespace

Node* node_new(bmem::Arena& a, int32_t kind, text::U16 name, argtype::ArgType type) {
  // The fields not assigned below, such as children, command and redirect, rely on the arena
  // returning zeroed memory; zero there means no children, not executable and no redirect.
  auto* n = static_cast<Node*>(bmem::arena_alloc(a, sizeof(Node)));
  n->kind = kind;
  n->name = name;
  n->lower_name = casing::u16_lower(a, name);
  n->type = type;
  return n;
}

Node* node_root(bmem::Arena& a) {
  // The type merely fills the field: node_parse does not read it for a root or a literal.
  return node_new(a, kRoot, text::u16_empty(), argtype::at_blank(argtype::kBool));
}

Node* node_literal(bmem::Arena& a, text::U16 name) {
  return node_new(a, kLiteral, name, argtype::at_blank(argtype::kBool));
}

Node* node_argument(bmem::Arena& a, text::U16 name, argtype::ArgType type) {
  return node_new(a, kArgument, name, type);
}

void node_forward(Node* n, Node* target, int32_t modifier, uint8_t fork) {
  n->redirect = target;
  n->modifier = modifier;
  n->fork = fork;
}

uint64_t node_children_len(const Node* n) { return n->children.len; }
Node* node_child_at(const Node* n, uint64_t i) { return n->children.data[i]; }

Node* node_child_by_name(const Node* n, text::U16 name) {
  for (uint64_t i = 0; i < n->children.len; i++) {
    if (text::u16_eq(n->children.data[i]->name, name)) return n->children.data[i];
  }
  return nullptr;
}

// On a name clash the existing node stays in the tree with its own requirement, redirect and
// argument type, and the new node itself is not linked. Adding "set" with child "b" to a parent
// whose "set" has child "a" leaves one "set" with both. Finish setting up a node before adding it,
// since later changes to a merged one do not reach the tree.
void node_add_child(bmem::Arena& a, Node* parent, Node* child) {
  Node* existing = node_child_by_name(parent, child->name);
  if (existing == nullptr) {
    bmem::vec_push(a, parent->children, child);
    return;
  }
  // A zero command is skipped so that adding a node just to extend a branch does not make the
  // existing one non-executable.
  if (child->command != 0) existing->command = child->command;
  for (uint64_t i = 0; i < child->children.len; i++) node_add_child(a, existing, child->children.data[i]);
}

// A matching literal hides the arguments beside it: with children "all" and <name>, the word "all"
// yields the literal alone, while "bob" yields <name>.
void node_relevant(bmem::Arena& a, const Node* n, const reader::Reader& r, bmem::Vec<Node*>& out) {
  bool has_literal = false;
  for (uint64_t i = 0; i < n->children.len && !has_literal; i++) {
    has_literal = n->children.data[i]->kind == kLiteral;
  }
  if (has_literal) {
    uint64_t end = r.cursor;
    while (end < r.input.len && r.input.units[end] != kSpace) end++;
    text::U16 word = text::u16_sub(r.input, r.cursor, end);
    for (uint64_t i = 0; i < n->children.len; i++) {
      Node* c = n->children.data[i];
      if (c->kind == kLiteral && text::u16_eq(c->name, word)) {
        bmem::vec_push(a, out, c);
        return;
      }
    }
  }
  for (uint64_t i = 0; i < n->children.len; i++) {
    Node* c = n->children.data[i];
    if (c->kind == kArgument) bmem::vec_push(a, out, c);
  }
}

int64_t literal_end(const Node* literal, reader::Reader& r) {
  uint64_t start = r.cursor;
  text::U16 name = literal->name;
  // Compares by subtraction, which needs the cursor to be no further than the end of the input.
  if (name.len > r.input.len - start) return -1;
  uint64_t end = start + name.len;
  if (!range_equals(r.input, start, name)) return -1;
  r.cursor = end;
  if (end == r.input.len || r.input.units[end] == kSpace) return int64_t(end);
  // The text matched but the word goes on, as with literal "set" on input "settle", so the cursor
  // move is undone.
  r.cursor = start;
  return -1;
}

bool node_parse(bmem::Arena& a, Node* n, reader::Reader& r, context::Ctx* ctx, exc::Exc& err,
                const argtype::ArgHooks& hooks) {
  if (n->kind == kRoot) return true;
  uint64_t start = r.cursor;
  if (n->kind == kLiteral) {
    int64_t end = literal_end(n, r);
    if (end < 0) {
      // literal_end left the cursor where it was, so the error points at the start of the word.
      err = exc::exc_builtin(*r.arena, exc::kLiteralIncorrect, r.input, int64_t(r.cursor), n->name,
                             text::u16_empty());
      return false;
    }
    record_node(a, ctx, n, start, uint64_t(end));
    return true;
  }
  argtype::Value v{};
  // Returns before either record call, so a failed argument adds nothing to the context.
  if (!argtype::at_parse(n->type, r, v, err, hooks)) return false;
  // at_parse has moved the cursor past the value, so start to r.cursor is the argument's span; the
  // node is recorded with the same one.
  context::ctx_with_arg(a, ctx, n->name, start, r.cursor, v);
  record_node(a, ctx, n, start, r.cursor);
  return true;
}

text::U16 node_usage_text(bmem::Arena& a, const Node* n) {
  if (n->kind != kArgument) return n->name;
  text::B16 b = text::b16_new();
  text::b16_char(a, b, '<');
  text::b16_text(a, b, n->name);
  text::b16_char(a, b, '>');
  return text::b16_view(b);
}

Node* nd(Node* n) { return n; }

}  // namespace node
