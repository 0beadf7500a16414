// sv_select: evaluates a parsed entity argument against the connected
// players, the only entities commands can target, giving the ordered list
// of sessions a command acts on.
//
// Only live sessions (in use, playing, not closing) are selected, visited in
// slot order. Player data the server does not keep is fixed: experience
// level 0, no team, tags, scores or advancements; NBT and predicate tests
// never pass. Evaluation never fails: nobody matching is an empty list. The
// session slots are only read; the list's storage comes from the arena.
#pragma once

#include <cstdint>
#include <string_view>

#include "command/bmem.h"
#include "command/text.h"
#include "commands/cmd_entity.h"
#include "commands/cmd_range.h"

namespace sv_core {
struct Server;
}
namespace sv_state {
struct Session;
}

namespace sv_select {

// Targets in evaluation order; at most 32 entries.
using Targets = bmem::Vec<sv_state::Session*>;

// Width and height of a player's box.
constexpr double kHalfWidth = 0.3;
constexpr double kHeight = 1.8;
// Random order: a 64-bit linear congruential generator.
constexpr uint64_t kLcgMul = 6364136223846793005ull;
constexpr uint64_t kLcgAdd = 1442695040888963407ull;

// Appends the targets of the argument as seen from `source` (the acting
// player): a name (ASCII case ignored) or UUID gives the first live session
// that has it; a selector takes its origin from the source's position with
// the x/y/z options over it, '@s' tests the source alone, every other
// selector tests each live session, orders them (nearest, furthest, random
// or slot order) and cuts the list at maxResults.
void select_find(sv_core::Server& server, sv_state::Session& source, const cmd_entity::Sel& sel, Targets& out,
                 bmem::Arena& arena);
// Whether the source may use the argument: a selector needs operator level 2.
bool select_allowed(const sv_core::Server& server, const sv_state::Session& source, const cmd_entity::Sel& sel);

void find_by_name(sv_core::Server& server, text::U16 name, Targets& out, bmem::Arena& arena);
void find_by_uuid(sv_core::Server& server, const cmd_entity::Sel& sel, Targets& out, bmem::Arena& arena);
// Every per-player test of a selector against one session.
bool matches(const cmd_entity::Sel& sel, double ox, double oy, double oz, const sv_state::Session& s);
bool filter_ok(const cmd_entity::Filter& f, const sv_state::Session& s);
// A wrapped angle range: an unbounded range passes every angle; a bounded
// one never passes a non-finite angle.
bool rotation_ok(const cmd_range::Range& r, double angle);
// The dx/dy/dz box (an absent size counts as 0) overlaps the player's box,
// strictly on every axis.
bool box_hit(const cmd_entity::Sel& sel, double ox, double oy, double oz, const sv_state::Session& s);
// Stable sort by squared distance from the origin.
void sort_by_distance(Targets& list, double ox, double oy, double oz, bool descending);
// Shuffles in place from the server's millisecond time.
void shuffle(const sv_core::Server& server, Targets& list);
// The session's name against a text, unit for byte, optionally folding A..Z.
bool name_equals(const sv_state::Session& s, text::U16 name, bool ignore_case);
// An angle in degrees to [-180, 180); NaN for a non-finite angle.
double wrap_degrees(double a);

}  // namespace sv_select
