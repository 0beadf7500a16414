// Tab completion: parse, complete at the end of the text, reply.
#include "commands/sv_cmd_tab.h"

#include "command/casing.h"
#include "command/context.h"
#include "command/dispatcher.h"
#include "command/reader.h"
#include "commands/cmd_args.h"
#include "commands/cmd_tree.h"
#include "commands/cmd_wire.h"
#include "protocol/sv_send.h"
#include "server/sv_core.h"
#include "server/sv_ops.h"
#include "server/sv_state.h"

namespace sv_cmd_tab {

namespace {

// Completes a partly typed command and sends the suggestions back to the player who asked.
// tab_handle parses the text, has the dispatcher collect completions at its end, and encodes them
// into a packet. For custom argument types type_suggest picks a suggester by the argument's kind,
// and that suggester appends candidates to the builder it is given. Suggestion texts and lists are
// allocated in an arena, while the packet body is a separate buffer freed before tab_handle
// returns.
constexpr int32_t kPlayState = 3;
constexpr int32_t kSelectLevel = 2;
constexpr const char* kSelectors[] = {"@p", "@a", "@r", "@s", "@e"};
constexpr const char* kModes[] = {"survival", "creative", "adventure", "spectator"};

// The builder's lower-cased remaining text is a prefix of the candidate.
bool prefix_ok(const suggest::Builder& b, text::U16 candidate) {
  // Only the typed text is lower-cased, so the candidate must be lower case already. Empty typed
  // text matches every candidate.
  return text::u16_starts_with(candidate, b.lower_remaining);
}

// Adds the text without a prefix test; suggest_word is the one that filters.
void suggest_text(suggest::Builder& b, std::string_view s) {
  suggest::sb_suggest(b, text::u16_from_str(*b.arena, s));
}

void suggest_word(suggest::Builder& b, std::string_view s) {
  text::U16 t = text::u16_from_str(*b.arena, s);
  if (prefix_ok(b, t)) suggest::sb_suggest(b, t);
}

}  // namespace

bool selector_char(uint16_t u) { return u == 'p' || u == 'a' || u == 'r' || u == 'e' || u == 's'; }

void suggest_selectors(suggest::Builder& b) {
  for (const char* s : kSelectors) suggest_text(b, s);
}

void suggest_entity(sv_cmd_state::Cmds& cmds, suggest::Builder& b) {
  sv_core::Server& server = *cmds.server;
  bool may_select = cmds.acting != nullptr && sv_ops::op_level(server, *cmds.acting) >= kSelectLevel;
  text::U16 rem = b.remaining;
  if (rem.len > 0 && rem.units[0] == '@') {
    // Text starting with "@" is never matched against player names, so a player below the level
    // gets nothing here.
    if (!may_select) return;
    if (rem.len == 1) {
      suggest_selectors(b);
    } else if (rem.len == 2 && selector_char(rem.units[1])) {
      // After a complete selector such as "@p" the only offer is "[". Its range starts two units
      // past the builder's start, so it is added after the selector instead of replacing it; the
      // entry is therefore pushed by hand with its own range.
      suggest::Sugg s{b.start + 2, b.input.len, text::u16_from_str(*b.arena, "["), 0, 0};
      bmem::vec_push(*b.arena, b.list, s);
    }
    return;
  }
  for (int i = 0; i < sv_state::kSessions; ++i) {
    const sv_state::Session& p = server.sessions[i];
    if (!sv_state::session_live(p)) continue;
    text::U16 name = text::u16_from_str(*b.arena, sv_state::session_name(p));
    // The lower-cased copy is only for matching; the name is offered in its real spelling, so "al"
    // can complete to "Alex".
    if (prefix_ok(b, casing::u16_lower(*b.arena, name))) suggest::sb_suggest(b, name);
  }
  // Only for empty text: anything typed that does not start with "@" cannot lead to a selector.
  if (may_select && rem.len == 0) suggest_selectors(b);
}

uint64_t float_prefix(text::U16 units) {
  uint64_t i = 0, digits = 0, dots = 0;
  for (; i < units.len; ++i) {
    uint16_t u = units.units[i];
    if (u >= '0' && u <= '9') ++digits;
    else if (u == '.') ++dots;
    else if (u == '-' && i == 0) continue;
    else break;
  }
  // "12.5d" gives 4 and "-.5" gives 3. "-" has no digit and "1.2.3" has two dots, so both give 0
  // rather than the length of a shorter valid part.
  return digits >= 1 && dots <= 1 ? i : 0;
}

// Checks the half-open range from..to. "~", "~5" and "-3.5" pass; "5x" fails because the number
// does not reach the end, and an empty range, as between two spaces, fails as well.
bool component_ok(text::U16 units, uint64_t from, uint64_t to) {
  if (from >= to) return false;
  if (units.units[from] == '~') ++from;
  if (from == to) return true;
  text::U16 rest = text::u16_sub(units, from, to);
  return float_prefix(rest) == rest.len;
}

void suggest_vec3(suggest::Builder& b) {
  text::U16 rem = b.remaining;
  if (rem.len == 0) {
    for (const char* s : {"~", "~ ~", "~ ~ ~"}) suggest_word(b, s);
    return;
  }
  // Trailing spaces are not counted as a further component, so "10" and "10 " are completed alike.
  uint64_t n = rem.len;
  while (n > 0 && rem.units[n - 1] == ' ') --n;
  if (n == 0) return;
  // first_space starts at n, so with a single component the first check covers the whole trimmed
  // text.
  uint64_t parts = 1, first_space = n;
  for (uint64_t i = 0; i < n; ++i) {
    if (rem.units[i] != ' ') continue;
    ++parts;
    if (first_space == n) first_space = i;
  }
  // Three components leave nothing to add.
  if (parts > 2) return;
  if (!component_ok(rem, 0, first_space)) return;
  if (parts == 2 && !component_ok(rem, first_space + 1, n)) return;
  std::string p(text::u16_to_str(*b.arena, text::u16_sub(rem, 0, n)));
  // For "10 " p is "10", giving "10 ~" and "10 ~ ~". suggest_word still compares with the
  // untrimmed text, so a second trailing space rules both out.
  suggest_word(b, p + " ~");
  if (parts == 1) suggest_word(b, p + " ~ ~");
}

void suggest_time_units(suggest::Builder& b) {
  uint64_t n = float_prefix(b.remaining);
  if (n == 0) return;
  suggest::Builder units;
  // A second builder starts just behind the number, so the units are matched against what follows
  // it and leave the digits in place. For "10" it offers d, s and t at two units past the start.
  suggest::sb_new(units, *b.arena, b.input, b.lower_input, b.start + n);
  for (const char* u : {"d", "s", "t"}) suggest_word(units, u);
  // The caller sees only its own builder, so the results have to be copied over.
  for (uint64_t i = 0; i < units.list.len; ++i) bmem::vec_push(*b.arena, b.list, units.list.data[i]);
}

void type_suggest(void* env, int32_t custom_id, suggest::Builder& b) {
  const cmd_tree::Tree& tree = *static_cast<const cmd_tree::Tree*>(env);
  switch (cmd_tree::tree_spec(tree, custom_id).kind) {
    case cmd_args::kGamemode:
      for (const char* m : kModes) suggest_word(b, m);
      break;
    case cmd_args::kTime: suggest_time_units(b); break;
    case cmd_args::kVec3: suggest_vec3(b); break;
    case cmd_args::kEntity:
    case cmd_args::kGameProfile:
      // A tree with no registry attached offers no names or selectors, since both need the server
      // and the acting player.
      if (tree.registry != nullptr) suggest_entity(*tree.registry, b);
      break;
    default: break;
  }
}

void tab_handle(sv_cmd_state::Cmds& cmds, int32_t transaction, std::string_view text) {
  bmem::Arena& a = cmds.scratch;
  text::U16 input = text::u16_from_str(a, text);
  dispatcher::Dispatcher d{&a, cmds.tree.root, cmds.hooks};
  reader::Reader r = reader::reader_new(a, input);
  // The slash is skipped by moving the cursor, not by cutting the text, so the suggestion ranges
  // still count it.
  if (input.len >= 1 && input.units[0] == '/') r.cursor = 1;
  context::Ctx* ctx = context::ctx_new(a, reinterpret_cast<uint64_t>(cmds.acting), cmds.tree.root, r.cursor);
  dispatcher::Parsed parsed;
  dispatcher::parse_nodes(parsed, d, cmds.tree.root, r, ctx);
  suggest::Suggestions s;
  dispatcher::completion_suggestions_at(s, d, parsed, input.len);
  textbuf::Buf body;
  cmd_wire::push_varint(body, static_cast<uint32_t>(transaction));
  cmd_wire::push_varint(body, static_cast<uint32_t>(s.start));
  cmd_wire::push_varint(body, static_cast<uint32_t>(s.end - s.start));
  cmd_wire::push_varint(body, static_cast<uint32_t>(s.list.len));
  for (uint64_t i = 0; i < s.list.len; ++i) {
    std::string_view t = text::u16_to_str(a, s.list.data[i].text);
    // The text length is in bytes of the converted string, unlike the range above, which counts
    // UTF-16 units.
    cmd_wire::push_varint(body, static_cast<uint32_t>(t.size()));
    textbuf::buf_append_text(body, t);
    // A zero byte after each text marks that no tooltip follows.
    textbuf::buf_push(body, 0);
  }
  // Without an acting session there is nobody to send to, but the body must still be freed below.
  if (cmds.acting != nullptr) {
    sv_send::send_raw(*cmds.server, *cmds.acting, kPlayState, mc_version::SemId::play_toClient_tab_complete,
                      body.data, body.len);
  }
  textbuf::buf_free(body);
}

}  // namespace sv_cmd_tab
