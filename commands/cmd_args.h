// cmd_args: the game's own argument kinds for the command engine.
//
// Every custom argument of the loaded tree has a cmd_tree::Spec; args_bind
// gives each Spec a kind from its parser name and a kind-specific aux value
// (the time minimum, the entity flags), and args_hook, the engine's custom
// parse hook, runs the kind's parser. Parsers read UTF-16 input through a
// reader::Reader and fail with an exc::Exc of kind 1 (reader, range and
// selector errors pass through unchanged). Results are tag-7 values: a
// number, a text, or a reference to a payload record (Coords, IntRange,
// cmd_entity::Sel) allocated zero-filled in the reader's arena, so it lives
// until the request's scratch arena is emptied.
//
// The describe operations write debug texts of parsed values (numbers in
// Java's Double.toString form); only tests call them.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "command/argtype.h"
#include "command/exc.h"
#include "command/reader.h"

namespace cmd_tree {
struct Tree;
}

namespace cmd_args {

enum Kind : int32_t {
  kUnsupported = 0,
  kGamemode = 1,
  kTime = 2,
  kResourceLocation = 3,
  kIntRange = 4,
  kBlockPos = 5,
  kVec3 = 6,
  kVec2 = 7,
  kColumnPos = 8,
  kRotation = 9,
  kMessage = 10,
  kEntity = 11,
  kGameProfile = 12,
};

struct Coord {
  uint8_t relative;  // written with "~": value is an offset from an origin
  double value;
};

// A position (x, y, z; local: left, up, forwards) or a rotation (x pitch,
// y yaw).
struct Coords {
  uint8_t local;  // written in "^" notation
  Coord x, y, z;
};

struct IntRange {
  uint8_t has_min;
  int32_t min;
  uint8_t has_max;
  int32_t max;
};

int32_t args_kind_of(std::string_view parser);
// The number of a leading "min=" entry of a property text, else 0.
int64_t props_min(std::string_view props);
bool props_has(std::string_view text, std::string_view needle);
// Sets kind and aux of every Spec of a loaded tree.
void args_bind(cmd_tree::Tree& tree);
// The engine's custom parse hook; env is the registry's tree.
bool args_hook(void* env, int32_t custom_id, reader::Reader& r, argtype::Value& out, exc::Exc& err);

bool parse_gamemode(reader::Reader& r, argtype::Value& out, exc::Exc& err);
bool parse_time(reader::Reader& r, int64_t minimum, int32_t quirks, argtype::Value& out, exc::Exc& err);
// An integer range ("1..5", "..3", "7"); the value refers to an IntRange.
bool parse_int_range(reader::Reader& r, argtype::Value& out, exc::Exc& err);
bool parse_block_pos(reader::Reader& r, argtype::Value& out, exc::Exc& err);
bool parse_vec3(reader::Reader& r, argtype::Value& out, exc::Exc& err);
bool parse_vec2(reader::Reader& r, argtype::Value& out, exc::Exc& err);
bool parse_column_pos(reader::Reader& r, argtype::Value& out, exc::Exc& err);
bool parse_rotation(reader::Reader& r, argtype::Value& out, exc::Exc& err);
// The rest of the input, uninterpreted; never fails.
bool parse_message(reader::Reader& r, argtype::Value& out);

// Float to int as the reference client rounds: half up, NaN 0, saturating.
int64_t java_round(float f);
// The "~" component (relative, offset 0.0): every component of a fresh
// Coords until a parser reads it.
Coord coord_origin();
// The tag-7 value referring to a Coords record, and back.
argtype::Value coords_value(const Coords* c);
const Coords& coords_of(const argtype::Value& v);
bool range_has_min(const IntRange& r);
bool range_has_max(const IntRange& r);
// Absolute position: relative components added to the origin.
void coords_world(const Coords& c, double ox, double oy, double oz, double& x, double& y, double& z);

// Appends the description of a value that the parser of `kind` returned:
// kinds 1 and 3 the value's text, 2 the tick count, 4 "min=" and " max="
// with describe_opt texts, 10 "text=" and the message, 11 the selector
// description (cmd_entity::sel_describe), 12 "name " and the player name or
// "selector " and the selector description, 5 to 9 the Coords as
// "LocalCoordinates[left=.., up=.., forwards=..]" or
// "WorldCoordinates[x=.., y=.., z=..]" with describe_coord components.
// Kind 0 and unknown kinds have no value: nothing is appended.
void args_describe(bmem::Arena& a, int32_t kind, const argtype::Value& v, textbuf::Buf& out);
// "WorldCoordinate[relative=true|false, value=<number>]".
void describe_coord(bmem::Arena& a, textbuf::Buf& out, const Coord& c);
// "Optional.empty", or "Optional[" the signed decimal "]".
void describe_opt(bmem::Arena& a, textbuf::Buf& out, uint8_t present, int32_t v);
// A double as Java's Double.toString, in UTF-8.
void put_double_text(bmem::Arena& a, textbuf::Buf& out, double v);

}  // namespace cmd_args
