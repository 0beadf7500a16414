/*
 * Parses input against a tree of command nodes, runs the outcome, and produces completions and
 * usage texts. parse_nodes tries the relevant children at the cursor, each on its own context
 * copy, and keeps the best candidate; a redirect opens a new stage linked as a child context.
 * execute passes a list of sources through the modifier of each redirecting stage and then runs
 * the last stage's command once per remaining source. Requirements, commands, modifiers and custom
 * suggestions are delegated to the hooks, and working memory comes from the dispatcher's arena.
 */
#include "command/dispatcher.h"

#include "command/casing.h"

namespace dispatcher {

namespace {

constexpr uint16_t kSpace = 0x20;

bool has_input_left(const reader::Reader& r) { return r.cursor < r.input.len; }

exc::Exc positioned(bmem::Arena& a, int32_t kind, const reader::Reader& r) {
  return exc::exc_builtin(a, kind, r.input, int64_t(r.cursor), text::u16_empty(), text::u16_empty());
}

// Stable insertion: each candidate moves in front of the earlier ones that
// rank after it.
void sort_candidates(bmem::Vec<Parsed>& c) {
  for (uint64_t i = 1; i < c.len; i++) {
    Parsed p = c.data[i];
    uint64_t j = i;
    // Stops at a tie, so among equally ranked candidates the one tried first stays in front.
    while (j > 0 && cmp_parsed(p, c.data[j - 1]) < 0) {
      c.data[j] = c.data[j - 1];
      j--;
    }
    c.data[j] = p;
  }
}

text::U16 ascii(bmem::Arena& a, const char* s) {
  text::B16 b = text::b16_new();
  text::b16_ascii(a, b, s);
  return text::b16_view(b);
}

text::U16 join3(bmem::Arena& a, text::U16 x, const char* sep, text::U16 y) {
  text::B16 b = text::b16_new();
  text::b16_text(a, b, x);
  text::b16_ascii(a, b, sep);
  text::b16_text(a, b, y);
  return text::b16_view(b);
}

}  // namespace

// Having read all input counts before having no errors; the errors decide only when both
// candidates finished or neither did.
int32_t cmp_parsed(const Parsed& a, const Parsed& b) {
  bool a_done = !has_input_left(a.reader), b_done = !has_input_left(b.reader);
  if (a_done && !b_done) return -1;
  if (!a_done && b_done) return 1;
  bool a_clean = a.errors.len == 0, b_clean = b.errors.len == 0;
  if (a_clean && !b_clean) return -1;
  if (!a_clean && b_clean) return 1;
  return 0;
}

bool can_use(const Dispatcher& d, const node::Node* n, uint64_t source) {
  // Requirement 0 means unrestricted, and without a hook every node is usable.
  if (n->requirement == 0 || d.hooks.requirement == nullptr) return true;
  return d.hooks.requirement(d.hooks.env, source, n->requirement);
}

void call_consumer(const Dispatcher& d, context::Ctx* ctx, bool success, int32_t result) {
  if (d.hooks.consumer != nullptr) d.hooks.consumer(d.hooks.env, ctx, success, result);
}

// Fills out on every path. Children work on copies of the reader and context, so a failed attempt
// leaves r and ctx as they were for the next sibling.
void parse_nodes(Parsed& out, const Dispatcher& d, node::Node* start, const reader::Reader& r,
                 context::Ctx* ctx) {
  bmem::Arena& a = *d.arena;
  uint64_t source = ctx->source;
  bmem::Vec<Parsed> candidates{};
  bmem::Vec<ErrEntry> errors{};
  bmem::Vec<node::Node*> relevant{};
  node::node_relevant(a, start, r, relevant);
  for (uint64_t i = 0; i < relevant.len; i++) {
    node::Node* child = relevant.data[i];
    if (!can_use(d, child, source)) continue;
    context::Ctx* dc = context::ctx_copy(a, ctx);
    reader::Reader q = r;
    exc::Exc e = exc::exc_none();
    bool ok = node::node_parse(a, child, q, dc, e, d.hooks.args);
    // A node has to stop at a space or at the end of the input. Stopping elsewhere turns a
    // successful parse into an error at the stopping point.
    if (ok && has_input_left(q) && q.input.units[q.cursor] != kSpace) {
      ok = false;
      e = exc::exc_builtin(*r.arena, exc::kExpectedSeparator, r.input, int64_t(q.cursor), text::u16_empty(),
                           text::u16_empty());
    }
    if (!ok) {
      bmem::vec_push(a, errors, ErrEntry{child, e});
      continue;
    }
    dc->command = child->command;
    // Going down to children takes the space and at least one character behind it, while a
    // redirect needs only the space. A trailing space therefore opens the next stage after a
    // redirecting node, but is left unread after an ordinary one.
    uint64_t need = child->redirect != nullptr ? 1 : 2;
    if (reader::can_read_n(q, need)) {
      q.cursor++;
      Parsed sub;
      if (child->redirect != nullptr) {
        context::Ctx* stage = context::ctx_new(a, source, child->redirect, q.cursor);
        parse_nodes(sub, d, child->redirect, q, stage);
        dc->child = sub.context;
        out = Parsed{dc, sub.reader, sub.errors};
        // A redirect settles the search at this level: candidates gathered so far are dropped and
        // later siblings are not tried.
        return;
      }
      parse_nodes(sub, d, child, q, dc);
      bmem::vec_push(a, candidates, sub);
    } else {
      bmem::vec_push(a, candidates, Parsed{dc, q, {}});
    }
  }
  if (candidates.len > 0) {
    sort_candidates(candidates);
    out = candidates.data[0];
    return;
  }
  // No child matched, so the caller's own context and reader go back with one error per child that
  // failed to parse. Children rejected by can_use leave no error.
  out = Parsed{ctx, r, errors};
}

bool run_executable(const Dispatcher& d, context::Ctx* ctx, uint64_t source, bool forked, int32_t& result,
                    exc::Exc& err) {
  context::Ctx* k = context::ctx_copy_for(*d.arena, ctx, source);
  exc::Exc e = exc::exc_none();
  // The hook reports failure through e, not through its return value.
  int32_t v = d.hooks.command != nullptr ? d.hooks.command(d.hooks.env, k, e) : 0;
  if (e.kind == exc::kNone) {
    call_consumer(d, k, true, v);
    // A forked run counts successes instead of adding up command results: three sources of which
    // one fails give 1 + 0 + 1 = 2.
    result = forked ? 1 : v;
    return true;
  }
  call_consumer(d, k, false, 0);
  // In a fork the failure has been reported to the consumer and must not stop the remaining
  // sources, so it counts as 0.
  if (forked) {
    result = 0;
    return true;
  }
  err = e;
  return false;
}

bool run_modifier(const Dispatcher& d, context::Ctx* stage, uint64_t source, bool forked,
                  bmem::Vec<uint64_t>& next, exc::Exc& err) {
  bmem::Arena& a = *d.arena;
  // A stage without a modifier hands its source on unchanged.
  if (stage->modifier == 0) {
    bmem::vec_push(a, next, source);
    return true;
  }
  context::Ctx* t = context::ctx_copy_for(a, stage, source);
  bmem::Vec<uint64_t> produced{};
  exc::Exc e = exc::exc_none();
  bool ok = d.hooks.modifier != nullptr && d.hooks.modifier(d.hooks.env, t, stage->modifier, produced, e);
  if (ok) {
    for (uint64_t i = 0; i < produced.len; i++) bmem::vec_push(a, next, produced.data[i]);
    return true;
  }
  call_consumer(d, t, false, 0);
  // In a fork a failing modifier only loses this source; next simply gains nothing from it.
  if (forked) return true;
  err = e;
  return false;
}

bool execute(const Dispatcher& d, const Parsed& p, int32_t& result, exc::Exc& err) {
  bmem::Arena& a = *d.arena;
  const reader::Reader& r = p.reader;
  if (has_input_left(r)) {
    // A single parse error is specific enough to report as it is. With none or several, a general
    // error at the reader's cursor is used instead.
    if (p.errors.len == 1) {
      err = p.errors.data[0].error;
    } else {
      // The range starts out empty and widens as nodes are added, so an empty one means that not
      // even the first word was recognised.
      bool nothing_parsed = p.context->range_start == p.context->range_end;
      err = positioned(a, nothing_parsed ? exc::kUnknownCommand : exc::kUnknownArgument, r);
    }
    return false;
  }
  context::Ctx* built = context::ctx_build(a, p.context, r.input);
  bmem::Vec<context::Ctx*> stages{};
  context::Ctx* exec = built;
  // Collects the stages that redirect, in order; exec ends on the last context, whose command is
  // the one to run.
  while (exec->child != nullptr) {
    bmem::vec_push(a, stages, exec);
    exec = exec->child;
  }
  if (exec->command == 0) {
    call_consumer(d, built, false, 0);
    err = positioned(a, exc::kUnknownCommand, r);
    return false;
  }
  bmem::Vec<uint64_t> sources{};
  bmem::vec_push(a, sources, p.context->source);
  bool forked = false;
  uint64_t made = 0;  // contexts produced by the stages so far
  for (uint64_t s = 0; s < stages.len; s++) {
    context::Ctx* stage = stages.data[s];
    // Once a stage forks, all later stages and the final command run as forked too.
    forked = forked || stage->forks != 0;
    bmem::Vec<uint64_t> next{};
    for (uint64_t i = 0; i < sources.len; i++) {
      if (!run_modifier(d, stage, sources.data[i], forked, next, err)) return false;
      // The limit covers the contexts of all stages together: 3 from the first and 4 from the
      // second count as 7. Since made has passed this check in earlier rounds, it cannot exceed
      // the limit and the subtraction does not wrap.
      if (next.len > kMaxForkContexts - made) {
        err = exc::exc_custom(a, kTooManyForks);
        return false;
      }
    }
    made += next.len;
    // With no source left the run counts as a success with result 0, and the command is not
    // called.
    if (next.len == 0) {
      result = 0;
      return true;
    }
    sources = next;
  }
  // Summed unsigned because overflow then wraps, where signed overflow would be undefined.
  uint32_t sum = 0;
  for (uint64_t i = 0; i < sources.len; i++) {
    int32_t v = 0;
    // Outside a fork the first failure ends the run, though commands for earlier sources have
    // already been carried out.
    if (!run_executable(d, exec, sources.data[i], forked, v, err)) return false;
    sum += uint32_t(v);
  }
  result = int32_t(sum);
  return true;
}

// Keeps a pointer to the arena, which has to outlive the dispatcher.
Dispatcher dispatcher_new(bmem::Arena& a, const Hooks& hooks) { return Dispatcher{&a, node::node_root(a), hooks}; }

Parsed parse(const Dispatcher& d, text::U16 input, uint64_t source) {
  return parse_reader(d, reader::reader_new(*d.arena, input), source);
}

Parsed parse_reader(const Dispatcher& d, const reader::Reader& r, uint64_t source) {
  // The range begins at the reader's cursor, so a reader already moved past a prefix yields
  // positions within the full input.
  context::Ctx* ctx = context::ctx_new(*d.arena, source, d.root, r.cursor);
  Parsed p;
  parse_nodes(p, d, d.root, r, ctx);
  return p;
}

bool execute_input(const Dispatcher& d, text::U16 input, uint64_t source, int32_t& result, exc::Exc& err) {
  return execute(d, parse(d, input, source), result, err);
}

void list_node_suggestions(suggest::Suggestions& out, const Dispatcher& d, node::Node* n, context::Ctx* ctx,
                           suggest::Builder& b) {
  bmem::Arena& a = *d.arena;
  if (n->kind == node::kLiteral) {
    // Both sides are lower case for the match, but the suggestion carries the name as it was
    // defined.
    if (text::u16_starts_with(n->lower_name, b.lower_remaining)) suggest::sb_suggest(b, n->name);
  } else if (n->kind == node::kArgument) {
    // A provider on the node takes the place of the suggestions of its argument type.
    if (n->provider != 0) {
      if (d.hooks.suggestions != nullptr) d.hooks.suggestions(d.hooks.env, ctx, n->provider, b);
    } else {
      argtype::at_suggest(n->type, b, d.hooks.args);
    }
  } else {
    suggest::suggestions_empty(out);
    return;
  }
  suggest::suggestions_create(out, a, b.input, b.list);
}

// Finds the node whose children fit at the cursor, collects a list from each child and merges
// them. A cursor before the parsed range gives an empty result.
void completion_suggestions_at(suggest::Suggestions& out, const Dispatcher& d, const Parsed& p,
                               uint64_t cursor) {
  bmem::Arena& a = *d.arena;
  context::SuggCtx at;
  if (!context::ctx_find_suggestion(p.context, cursor, at)) {
    suggest::suggestions_empty(out);
    return;
  }
  uint64_t start = at.start < cursor ? at.start : cursor;
  text::U16 full = p.reader.input;
  // Children see the text only up to the cursor, so what follows it does not affect matching; the
  // merge receives the full input.
  text::U16 truncated = text::u16_sub(full, 0, cursor);
  text::U16 lower = casing::u16_lower(a, truncated);
  context::Ctx* built = context::ctx_build(a, p.context, truncated);
  bmem::Vec<suggest::Suggestions> lists{};
  for (uint64_t i = 0; i < at.parent->children.len; i++) {
    suggest::Builder b;
    suggest::sb_new(b, a, truncated, lower, start);
    suggest::Suggestions s;
    list_node_suggestions(s, d, at.parent->children.data[i], built, b);
    bmem::vec_push(a, lists, s);
  }
  suggest::suggestions_merge(out, a, full, lists);
}

void completion_suggestions(suggest::Suggestions& out, const Dispatcher& d, const Parsed& p) {
  completion_suggestions_at(out, d, p, p.reader.input.len);
}

text::U16 join_prefix(bmem::Arena& a, text::U16 prefix, text::U16 t) {
  // Keeps the first word from getting a leading space.
  if (prefix.len == 0) return t;
  return join3(a, prefix, " ", t);
}

text::U16 redirect_text(bmem::Arena& a, const Dispatcher& d, const node::Node* n) {
  if (n->redirect == d.root) return ascii(a, "...");
  return join3(a, ascii(a, "->"), " ", node::node_usage_text(a, n->redirect));
}

// Walks the tree depth first and adds a line for every executable node and every redirect. An
// executable "a" with an executable child "b" gives "a" and "a b".
void all_usage_into(const Dispatcher& d, const node::Node* n, uint64_t source, text::U16 prefix,
                    bool restricted, bmem::Vec<text::U16>& out) {
  bmem::Arena& a = *d.arena;
  if (restricted && !can_use(d, n, source)) return;
  if (n->command != 0) bmem::vec_push(a, out, prefix);
  if (n->redirect != nullptr) {
    // The prefix is empty only for the node the walk started from, which has not been named yet.
    text::U16 head = prefix.len == 0 ? node::node_usage_text(a, n) : prefix;
    bmem::vec_push(a, out, join3(a, head, " ", redirect_text(a, d, n)));
    // The redirect target is named but not entered, so a redirect back up the tree cannot make the
    // walk endless.
    return;
  }
  for (uint64_t i = 0; i < n->children.len; i++) {
    node::Node* c = n->children.data[i];
    all_usage_into(d, c, source, join_prefix(a, prefix, node::node_usage_text(a, c)), restricted, out);
  }
}

bmem::Vec<text::U16> all_usage(const Dispatcher& d, const node::Node* n, uint64_t source, bool restricted) {
  bmem::Vec<text::U16> out{};
  all_usage_into(d, n, source, text::u16_empty(), restricted, out);
  return out;
}

text::U16 wrap(bmem::Arena& a, const char* open, text::U16 t, const char* close) {
  text::B16 b = text::b16_new();
  text::b16_ascii(a, b, open);
  text::b16_text(a, b, t);
  text::b16_ascii(a, b, close);
  return text::b16_view(b);
}

// Writes the usage of n and what follows it on one line. optional puts n in square brackets, and
// deep limits the text to n itself. The result is false only when the source may not use n, and
// out is then left alone.
bool smart_usage_node(const Dispatcher& d, const node::Node* n, uint64_t source, bool optional, bool deep,
                      text::U16& out) {
  bmem::Arena& a = *d.arena;
  if (!can_use(d, n, source)) return false;
  text::U16 self = node::node_usage_text(a, n);
  if (optional) self = wrap(a, "[", self, "]");
  // If n can run by itself, whatever follows is optional and goes in square brackets; otherwise a
  // choice among children gets round ones.
  bool child_optional = n->command != 0;
  const char* open = child_optional ? "[" : "(";
  const char* close = child_optional ? "]" : ")";
  out = self;
  if (deep) return true;
  if (n->redirect != nullptr) {
    out = join3(a, self, " ", redirect_text(a, d, n));
    return true;
  }
  bmem::Vec<node::Node*> usable{};
  for (uint64_t i = 0; i < n->children.len; i++) {
    if (can_use(d, n->children.data[i], source)) bmem::vec_push(a, usable, n->children.data[i]);
  }
  if (usable.len == 1) {
    text::U16 u;
    // A single child is expanded further only while n is not executable. For an executable "a"
    // with the child "b" the text stops at "a [b]", whatever lies below "b".
    if (smart_usage_node(d, usable.data[0], source, child_optional, child_optional, u)) {
      out = join3(a, self, " ", u);
    }
    return true;
  }
  if (usable.len > 1) {
    bmem::Vec<text::U16> distinct{};
    for (uint64_t i = 0; i < usable.len; i++) {
      text::U16 u;
      if (!smart_usage_node(d, usable.data[i], source, child_optional, true, u)) continue;
      bool seen = false;
      // Children that render to the same text are counted once, so a choice is written only when
      // at least two texts differ.
      for (uint64_t k = 0; k < distinct.len && !seen; k++) seen = text::u16_eq(distinct.data[k], u);
      if (!seen) bmem::vec_push(a, distinct, u);
    }
    if (distinct.len == 1) {
      text::U16 u = distinct.data[0];
      out = join3(a, self, " ", child_optional ? wrap(a, "[", u, "]") : u);
    } else if (distinct.len > 1) {
      text::B16 b = text::b16_new();
      // Children "b" and "c" give "a (b|c)", or "a [b|c]" when "a" is executable.
      text::b16_ascii(a, b, open);
      for (uint64_t i = 0; i < usable.len; i++) {
        if (i > 0) text::b16_char(a, b, '|');
        text::b16_text(a, b, node::node_usage_text(a, usable.data[i]));
      }
      text::b16_ascii(a, b, close);
      out = join3(a, self, " ", text::b16_view(b));
    }
  }
  return true;
}

bmem::Vec<SmartEntry> smart_usage(const Dispatcher& d, const node::Node* n, uint64_t source) {
  bmem::Vec<SmartEntry> out{};
  for (uint64_t i = 0; i < n->children.len; i++) {
    node::Node* c = n->children.data[i];
    text::U16 u;
    // Each child of n starts as a required, fully expanded node, and those the source may not use
    // get no entry.
    if (smart_usage_node(d, c, source, false, false, u)) bmem::vec_push(*d.arena, out, SmartEntry{c, u});
  }
  return out;
}

}  // namespace dispatcher
