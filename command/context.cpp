/*
 * Holds what a parse collects along one path and answers questions about it afterwards. The parser
 * copies a context for each branch, adds arguments and nodes to the copy and links the stage
 * behind a redirect as its child. ctx_build later copies that whole chain and gives every stage
 * the input text.
 */
#include "command/context.h"

#include "command/node.h"

namespace context {

Ctx* ctx_new(bmem::Arena& a, uint64_t source, node::Node* root, uint64_t start) {
  // The arena block is zero-filled, so the vectors, child, command, modifier and fork flag start
  // out empty.
  auto* c = static_cast<Ctx*>(bmem::arena_alloc(a, sizeof(Ctx)));
  c->source = source;
  c->root = root;
  c->range_start = start;
  c->range_end = start;
  return c;
}

Ctx* ctx_copy(bmem::Arena& a, const Ctx* c) {
  auto* d = static_cast<Ctx*>(bmem::arena_alloc(a, sizeof(Ctx)));
  *d = *c;
  // With shared buffers, ctx_with_arg replacing a value in one branch would change it in the other
  // as well.
  d->args = bmem::vec_clone(a, c->args);
  d->nodes = bmem::vec_clone(a, c->nodes);
  return d;
}

Ctx* ctx_build(bmem::Arena& a, const Ctx* c, text::U16 input) {
  Ctx* d = ctx_copy(a, c);
  d->input = input;
  if (c->child != nullptr) d->child = ctx_build(a, c->child, input);
  return d;
}

Ctx* ctx_copy_for(bmem::Arena& a, Ctx* c, uint64_t source) {
  if (c->source == source) return c;
  auto* d = static_cast<Ctx*>(bmem::arena_alloc(a, sizeof(Ctx)));
  *d = *c;
  d->source = source;
  return d;
}

void ctx_with_arg(bmem::Arena& a, Ctx* c, text::U16 name, uint64_t start, uint64_t end,
                  const argtype::Value& v) {
  for (uint64_t i = 0; i < c->args.len; i++) {
    PArg& p = c->args.data[i];
    if (text::u16_eq(p.name, name)) {
      p.start = start;
      p.end = end;
      p.value = v;
      return;
    }
  }
  bmem::vec_push(a, c->args, PArg{name, start, end, v});
}

void ctx_with_node(bmem::Arena& a, Ctx* c, node::Node* n, uint64_t start, uint64_t end, int32_t modifier,
                   uint8_t fork) {
  bmem::vec_push(a, c->nodes, PNode{n, start, end});
  if (start < c->range_start) c->range_start = start;
  if (end > c->range_end) c->range_end = end;
  // Each node overwrites these two, so those of the last node stand.
  c->modifier = modifier;
  c->forks = fork;
}

void ctx_with_command(Ctx* c, int32_t id) { c->command = id; }
void ctx_with_child(Ctx* c, Ctx* child) { c->child = child; }

const PArg* ctx_find_arg(const Ctx* c, text::U16 name) {
  for (uint64_t i = 0; i < c->args.len; i++) {
    if (text::u16_eq(c->args.data[i].name, name)) return &c->args.data[i];
  }
  return nullptr;
}

Ctx* ctx_last_child(Ctx* c) {
  while (c->child != nullptr) c = c->child;
  return c;
}

bool ctx_find_suggestion(const Ctx* c, uint64_t cursor, SuggCtx& out) {
  if (c->range_start > cursor) return false;
  if (c->range_end < cursor) {
    if (c->child != nullptr) return ctx_find_suggestion(c->child, cursor, out);
    if (c->nodes.len > 0) {
      const PNode& last = c->nodes.data[c->nodes.len - 1];
      // Skips the separator: after a node ending at 4, the text to complete starts at 5.
      out = SuggCtx{last.node, last.end + 1};
    } else {
      out = SuggCtx{c->root, c->range_start};
    }
    return true;
  }
  node::Node* prev = c->root;
  for (uint64_t i = 0; i < c->nodes.len; i++) {
    const PNode& p = c->nodes.data[i];
    // The end is inclusive, so a cursor right behind a node still completes that node. With nodes
    // at 0-4 and 5-8, cursor 6 yields the first node as parent and 5 as start.
    if (p.start <= cursor && cursor <= p.end) {
      out = SuggCtx{prev, p.start};
      return true;
    }
    prev = p.node;
  }
  out = SuggCtx{prev, c->range_start};
  return true;
}

Ctx* cx(Ctx* c) { return c; }

}  // namespace context
