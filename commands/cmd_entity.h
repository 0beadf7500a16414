// cmd_entity: the entity argument of the game's commands: a player name, a
// dashed UUID, or a selector ('@' + type letter + optional option list in
// brackets), parsed into one Sel record that describes whom to look for;
// also the game-profile argument (a selector or any word as a name).
//
// Parsing only describes: sv_select evaluates a Sel against the connected
// players. Every record and text is allocated from the reader's arena and
// lives until that arena is emptied. Failures are kind-1 errors with the
// reader's whole input; the reader's own errors keep their kinds.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "command/argtype.h"
#include "command/bmem.h"
#include "command/exc.h"
#include "command/reader.h"
#include "command/text.h"
#include "commands/cmd_range.h"

namespace cmd_entity {

// Quirk bit: the selector type '@n' is refused (always set for protocol 763).
constexpr uint32_t kQuirkNoNearestType = 2;
// Argument flags of an entity argument of the command tree.
constexpr uint32_t kFlagSingle = 1;       // "amount=single"
constexpr uint32_t kFlagPlayersOnly = 2;  // "type=players"

// What the argument hook hands the two parsers for one argument.
struct Cfg {
  std::string_view entity_types;  // "minecraft:<type>\n" lines, sorted
  uint32_t quirks;
  uint32_t flags;
};

enum Kind : int32_t { kName = 0, kUuid = 1, kSelector = 2 };
enum Order : int32_t { kArbitrary = 0, kNearest = 1, kFurthest = 2, kRandom = 3 };
enum FilterKind : int32_t {
  kFilterName = 1,
  kFilterGamemode = 2,
  kFilterTeam = 3,
  kFilterType = 4,
  kFilterTypeTag = 5,
  kFilterTag = 6,
  kFilterNbt = 7,
  kFilterScores = 8,
  kFilterAdvancements = 9,
  kFilterPredicate = 10,
};

constexpr int32_t kUnlimited = 2147483647;

// One per-player test added by an option.
struct Filter {
  int32_t kind;       // FilterKind
  uint8_t inverted;   // written after '!'
  text::U16 text;     // name, team, type, tag, nbt text, predicate; else empty
  int32_t value;      // game-mode number for kind 2, else 0
};

// One parsed entity argument. Field names follow the keys of the
// description text.
struct Sel {
  int32_t kind;  // Kind
  int32_t maxResults;
  uint8_t includesEntities;
  uint8_t worldLimited;
  uint8_t currentEntity;
  uint8_t isLimited;
  uint8_t isSorted;
  uint8_t usesSelectors;  // written with '@': below operator level 2 refused
  int32_t order;          // Order
  cmd_range::Range distance;  // double kind
  cmd_range::Range level;     // integer kind
  cmd_range::Range rotX;      // pitch, wrapped kind
  cmd_range::Range rotY;      // yaw, wrapped kind
  uint8_t has_x, has_y, has_z, has_dx, has_dy, has_dz;
  double x, y, z, deltaX, deltaY, deltaZ;
  uint8_t has_name;
  text::U16 playerName;
  uint64_t entityUUID[2];  // most significant half, least significant half
  uint8_t hasNameEquals, hasNameNotEquals, hasGamemodeEquals, hasGamemodeNotEquals;
  uint8_t hasTeamEquals, hasTeamNotEquals, typeInverse, hasScores, hasAdvancements;
  uint8_t typeLimited;
  text::U16 type;  // empty with typeLimited: players
  int32_t predicates;
  bmem::Vec<Filter> filters;
};

// A fresh record in the arena: selector kind, every range unbounded, the
// rest zero.
Sel* sel_new(bmem::Arena& a);
// The record held by a value that an entity parser returned.
Sel* sel_of(const argtype::Value& v);

// "minecraft:entity": a selector, name or UUID, then the single check
// (maxResults > 1 with kFlagSingle fails at cursor 0) and the players-only
// check (non-players with kFlagPlayersOnly, unless '@s', fail at cursor 0).
bool entity_parse(reader::Reader& r, const Cfg& cfg, argtype::Value& out, exc::Exc& err);
// "minecraft:game_profile": a selector that must not include non-players,
// or every unit up to the next ' ' as a player name.
bool profile_parse(reader::Reader& r, const Cfg& cfg, argtype::Value& out, exc::Exc& err);
// A selector (after '@') or a name or UUID; counts the range predicates.
bool selector_parse(reader::Reader& r, const Cfg& cfg, Sel*& out, exc::Exc& err);
// The type letter and option list, entered just after '@'.
bool parse_selector(reader::Reader& r, Sel& sel, const Cfg& cfg, exc::Exc& err);
// A string that is a UUID, or a name of 1 to 16 units.
bool parse_name_or_uuid(reader::Reader& r, Sel& sel, exc::Exc& err);

// The dashed UUID text: five signed hexadecimal parts, at most 36 units.
bool uuid_parse(text::U16 t, uint64_t& most, uint64_t& least);
// [begin, end) as '+'/'-'? hex digits, magnitude at most 2^63 - 1.
bool long_hex(text::U16 t, uint64_t begin, uint64_t end, int64_t& out);
int32_t hex_digit(uint16_t u);
uint64_t dash_from(text::U16 t, uint64_t start);

// Appends a filter and counts one predicate.
void add_filter(bmem::Arena& a, Sel& sel, int32_t kind, uint8_t inverted, text::U16 t, int32_t value);
// The number of filters, and the filter at an index (null outside 0..count-1);
// the evaluator reads filters through these.
uint64_t sel_filter_count(const Sel& sel);
const Filter* sel_filter_at(const Sel& sel, uint64_t i);

// The option list, entered just after '[', up to and including ']'.
bool parse_options(reader::Reader& r, Sel& sel, const Cfg& cfg, exc::Exc& err);
// Option number 1..21 of a name, 0 when unknown (exact, case-sensitive).
int32_t opt_id(text::U16 name);
bool opt_usable(const Sel& sel, int32_t opt);
bool handle_option(reader::Reader& r, Sel& sel, const Cfg& cfg, int32_t opt, exc::Exc& err);
// 0..3 for "survival", "creative", "adventure", "spectator"; else -1.
int32_t gamemode_of(text::U16 word);
// Whether the identifier equals one whole line of the list.
bool types_has(std::string_view list, text::U16 id);
// Skips whitespace and a '!' with the whitespace after it; true when negated.
bool invert_value(reader::Reader& r);
// "true" or "false"; the value is not kept.
bool read_bool_mc(reader::Reader& r, exc::Exc& err);

// Appends the one-line description (key=value pairs separated by spaces).
void sel_describe(bmem::Arena& a, const Sel& sel, textbuf::Buf& out);
const char* order_name(int32_t order);
// Description pieces: bytes as they are (the range description's appender),
// and a flag as the word "true" or "false".
using cmd_range::push_text;
void push_bool(textbuf::Buf& b, uint8_t v);

}  // namespace cmd_entity
