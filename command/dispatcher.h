// dispatcher: parses a command text against a command tree, executes the
// result through the game's hooks, and answers completion requests.
//
// Parsing tries every permitted child at each level on copies of the reader
// and context, recurses through separators and redirects, and keeps the best
// candidate: one that consumed the whole input before one that did not, one
// without errors before one with errors, otherwise the first tried.
// Execution reports why a text did not parse, or runs the parse through its
// redirect stages (modifiers may turn one source into several; a forking
// stage counts successes instead of failing) and sums the command results
// with wrapping 32-bit arithmetic. The contexts the stages of one command
// produce are limited to kMaxForkContexts in all; past that the command
// fails before its command runs, so no tree and no input can make the
// sources multiply without bound. Everything is allocated in the request's
// arena; the tree is only read.
#pragma once

#include <cstdint>
#include <string_view>

#include "command/argtype.h"
#include "command/bmem.h"
#include "command/context.h"
#include "command/exc.h"
#include "command/node.h"
#include "command/reader.h"
#include "command/suggest.h"
#include "command/text.h"

namespace dispatcher {

constexpr uint64_t kMaxForkContexts = 16384;
constexpr std::string_view kTooManyForks = "The command forks into too many contexts";

// The game's callbacks; env is handed back to the first five untouched. A
// source is one opaque 64-bit word.
struct Hooks {
  void* env;
  bool (*requirement)(void* env, uint64_t source, int32_t requirement_id);
  // A non-zero kind left in err means the command failed.
  int32_t (*command)(void* env, context::Ctx* ctx, exc::Exc& err);
  bool (*modifier)(void* env, context::Ctx* ctx, int32_t modifier_id, bmem::Vec<uint64_t>& sources,
                   exc::Exc& err);
  void (*suggestions)(void* env, context::Ctx* ctx, int32_t provider_id, suggest::Builder& b);
  void (*consumer)(void* env, context::Ctx* ctx, bool success, int32_t result);
  argtype::ArgHooks args;
};

struct Dispatcher {
  bmem::Arena* arena;
  node::Node* root;
  Hooks hooks;
};

struct ErrEntry {
  node::Node* node;
  exc::Exc error;
};

struct Parsed {
  context::Ctx* context;
  reader::Reader reader;        // where the chosen parse stopped
  bmem::Vec<ErrEntry> errors;   // failures of the last level when nothing parsed
};

struct SmartEntry {
  node::Node* node;
  text::U16 usage;
};

// Parses from start at the reader's cursor into copies of ctx; the given
// reader and context are not changed.
void parse_nodes(Parsed& out, const Dispatcher& d, node::Node* start, const reader::Reader& r,
                 context::Ctx* ctx);
// Runs a parse result; false with err filled when it did not parse or a
// command or modifier failed (unforked).
bool execute(const Dispatcher& d, const Parsed& p, int32_t& result, exc::Exc& err);
// -1 when a ranks before b, 1 after, 0 tie.
int32_t cmp_parsed(const Parsed& a, const Parsed& b);
bool run_executable(const Dispatcher& d, context::Ctx* ctx, uint64_t source, bool forked, int32_t& result,
                    exc::Exc& err);
bool run_modifier(const Dispatcher& d, context::Ctx* stage, uint64_t source, bool forked,
                  bmem::Vec<uint64_t>& next, exc::Exc& err);
bool can_use(const Dispatcher& d, const node::Node* n, uint64_t source);
void call_consumer(const Dispatcher& d, context::Ctx* ctx, bool success, int32_t result);

Dispatcher dispatcher_new(bmem::Arena& a, const Hooks& hooks);
Parsed parse(const Dispatcher& d, text::U16 input, uint64_t source);
Parsed parse_reader(const Dispatcher& d, const reader::Reader& r, uint64_t source);
bool execute_input(const Dispatcher& d, text::U16 input, uint64_t source, int32_t& result, exc::Exc& err);

// Completion at a cursor of the parsed text.
void completion_suggestions_at(suggest::Suggestions& out, const Dispatcher& d, const Parsed& p,
                               uint64_t cursor);
void completion_suggestions(suggest::Suggestions& out, const Dispatcher& d, const Parsed& p);
// One child's suggestions: a literal by lower-cased prefix, an argument by
// its provider hook or its type.
void list_node_suggestions(suggest::Suggestions& out, const Dispatcher& d, node::Node* n, context::Ctx* ctx,
                           suggest::Builder& b);

// Usage texts describing the tree.
text::U16 join_prefix(bmem::Arena& a, text::U16 prefix, text::U16 t);
text::U16 redirect_text(bmem::Arena& a, const Dispatcher& d, const node::Node* n);
void all_usage_into(const Dispatcher& d, const node::Node* n, uint64_t source, text::U16 prefix,
                    bool restricted, bmem::Vec<text::U16>& out);
bmem::Vec<text::U16> all_usage(const Dispatcher& d, const node::Node* n, uint64_t source, bool restricted);
text::U16 wrap(bmem::Arena& a, const char* open, text::U16 t, const char* close);
bool smart_usage_node(const Dispatcher& d, const node::Node* n, uint64_t source, bool optional, bool deep,
                      text::U16& out);
bmem::Vec<SmartEntry> smart_usage(const Dispatcher& d, const node::Node* n, uint64_t source);

}  // namespace dispatcher
