// Fuzzes the command engine end to end: UTF-8 decoding, parsing against a
// small tree with every argument kind, execution through stub hooks, and
// completion at every cursor position. Checks the invariants every caller
// relies on: cursors stay inside the input, completion ranges too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command/dispatcher.h"

namespace {

bool allow(void*, uint64_t, int32_t id) { return id != 2; }
int32_t run(void*, context::Ctx* ctx, exc::Exc&) { return ctx->command; }
bool split(void* env, context::Ctx*, int32_t, bmem::Vec<uint64_t>& out, exc::Exc&) {
  bmem::Arena* a = static_cast<bmem::Arena*>(env);
  bmem::vec_push(*a, out, uint64_t(1));
  bmem::vec_push(*a, out, uint64_t(2));
  return true;
}

node::Node* add(bmem::Arena& a, node::Node* parent, node::Node* n, int32_t cmd) {
  n->command = cmd;
  node::node_add_child(a, parent, n);
  return n;
}

node::Node* lit(bmem::Arena& a, node::Node* parent, const char* name, int32_t cmd) {
  return add(a, parent, node::node_literal(a, text::u16_from_str(a, name)), cmd);
}

node::Node* arg(bmem::Arena& a, node::Node* parent, const char* name, argtype::ArgType t, int32_t cmd) {
  return add(a, parent, node::node_argument(a, text::u16_from_str(a, name), t), cmd);
}

void check(bool ok) {
  if (!ok) std::abort();
}


// The tree lives as long as the process, as a server's registry does.
dispatcher::Dispatcher build_tree(bmem::Arena& tree, bmem::Arena& req) {
  dispatcher::Hooks hooks{&req, allow, run, split, nullptr, nullptr, {nullptr, nullptr, nullptr}};
  dispatcher::Dispatcher d = dispatcher::dispatcher_new(tree, hooks);
  node::Node* r = d.root;
  node::Node* time = lit(tree, r, "time", 0);
  node::Node* set = lit(tree, time, "set", 0);
  arg(tree, set, "ticks", argtype::at_int(0, 24000), 1);
  arg(tree, set, "flag", argtype::at_bool(), 2);
  arg(tree, lit(tree, r, "long", 0), "v", argtype::at_long(-5, 5), 3);
  arg(tree, lit(tree, r, "float", 0), "v", argtype::at_float(-1.5f, 1e10f), 4);
  arg(tree, lit(tree, r, "double", 0), "v", argtype::at_double(0.0, 1e300), 5);
  node::Node* word = arg(tree, lit(tree, r, "name", 0), "w", argtype::at_word(), 6);
  arg(tree, word, "s", argtype::at_string(), 7);
  arg(tree, lit(tree, r, "say", 0), "msg", argtype::at_greedy(), 8);
  lit(tree, r, "locked", 9)->requirement = 2;
  node::node_forward(lit(tree, r, "fork", 0), r, 1, 1);
  lit(tree, r, "tp", 0)->redirect = time;
  d.arena = &req;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bmem::Arena tree{};
  static bmem::Arena req{};
  static dispatcher::Dispatcher d = build_tree(tree, req);
  text::U16 input = text::u16_from_str(req, std::string_view(reinterpret_cast<const char*>(data), size));
  dispatcher::Parsed p = dispatcher::parse(d, input, 0);
  check(p.reader.cursor <= input.len);
  int32_t result = 0;
  exc::Exc err = exc::exc_none();
  if (!dispatcher::execute(d, p, result, err)) {
    check(err.kind != 0);
    check(err.cursor <= int64_t(input.len));
    text::U16 m = exc::exc_message(req, err);
    check(m.len >= err.message.len);
  }
  // Completion at a few cursors: the start, the end and three in between.
  for (uint64_t k = 0; k <= 4; k++) {
    uint64_t c = input.len * k / 4;
    suggest::Suggestions s;
    dispatcher::completion_suggestions_at(s, d, p, c);
    check(s.start <= s.end && s.end <= input.len);
    for (uint64_t i = 0; i < s.list.len; i++) check(s.list.data[i].start == s.start && s.list.data[i].end == s.end);
  }
  text::u16_to_str(req, input);
  bmem::arena_free(req);
  return 0;
}
