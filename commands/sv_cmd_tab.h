// sv_cmd_tab: answers a tab-completion request with the engine's merged
// completions at the end of the text, as the 1.20.1 tab-complete packet
// (transaction id, range start and length in UTF-16 units counting a
// leading "/", then each suggestion without tooltip), encoded here and sent
// without a schema. Also the engine's custom-argument suggest hook: game
// modes, relative coordinate forms, time units, and selectors with the
// names of online players (selectors only from operator level 2).
//
// Every request gets a reply, with no suggestions when nothing matches.
// Builders and texts live in the registry's scratch arena.
#pragma once

#include <cstdint>
#include <string_view>

#include "command/suggest.h"
#include "command/text.h"
#include "commands/sv_cmd_state.h"

namespace sv_cmd_tab {

void tab_handle(sv_cmd_state::Cmds& cmds, int32_t transaction, std::string_view text);
// The engine's custom suggest hook; env is the registry's tree.
void type_suggest(void* env, int32_t custom_id, suggest::Builder& b);
void suggest_entity(sv_cmd_state::Cmds& cmds, suggest::Builder& b);
void suggest_selectors(suggest::Builder& b);
bool selector_char(uint16_t u);
void suggest_vec3(suggest::Builder& b);
void suggest_time_units(suggest::Builder& b);
// Length of a leading plain decimal ([-]digits and at most one "."), 0 when
// there is none.
uint64_t float_prefix(text::U16 units);
// A coordinate component: non-empty; after one optional "~", empty or a
// plain decimal.
bool component_ok(text::U16 units, uint64_t from, uint64_t to);

}  // namespace sv_cmd_tab
