// Game argument parsers: game modes, times with units, world and local
// coordinates, rotations and message text; the dispatch on Spec kinds.
#include "commands/cmd_args.h"

#include <cmath>

#include "command/text.h"
#include "commands/cmd_entity.h"
#include "commands/cmd_id.h"
#include "commands/cmd_range.h"
#include "commands/cmd_tree.h"

namespace cmd_args {

namespace {

constexpr uint16_t kSpace = ' ';
constexpr uint16_t kTilde = '~';
constexpr uint16_t kCaret = '^';
constexpr const char* kMixed = "Cannot mix world & local coordinates (everything must either use ^ or not)";

// Ties a parser name from the command tree to the kind that args_hook and args_describe switch on.
struct KindName {
  const char* parser;
  int32_t kind;
};
constexpr KindName kKinds[] = {
    {"minecraft:gamemode", kGamemode},       {"minecraft:time", kTime},
    {"minecraft:resource_location", kResourceLocation}, {"minecraft:int_range", kIntRange},
    {"minecraft:block_pos", kBlockPos},      {"minecraft:vec3", kVec3},
    {"minecraft:vec2", kVec2},               {"minecraft:column_pos", kColumnPos},
    {"minecraft:rotation", kRotation},       {"minecraft:message", kMessage},
    {"minecraft:entity", kEntity},           {"minecraft:game_profile", kGameProfile},
};

// args_hook passes s.quirks to the entity parsers unchanged, so this bit must have the same value
// on both sides.
static_assert(cmd_tree::kQuirkNoNearest == static_cast<int32_t>(cmd_entity::kQuirkNoNearestType));

// The index in this table is the number stored for the parsed mode, 0 for survival up to 3 for
// spectator, so reordering it changes results.
constexpr const char* kModes[] = {"survival", "creative", "adventure", "spectator"};

// Takes the position from the caller because some errors point at the start of the whole argument
// and others at the current cursor.
void fail_at(const reader::Reader& r, exc::Exc& err, std::string_view msg, uint64_t pos) {
  err = exc::exc_custom_ctx(*r.arena, msg, r.input, static_cast<int64_t>(pos));
}

// Wraps the results built in this module. integer holds either a plain number or the address of an
// arena struct, and nothing in the value tells which, so whoever reads it must know the kind it
// was parsed as.
argtype::Value game_value(int64_t integer, text::U16 t) {
  return argtype::Value{argtype::kTagGame, integer, 0.0, t};
}

// Starts each component as a relative zero, so a component the syntax does not mention resolves to
// the origin's own coordinate. A vec2, which fills only x and z, leaves y that way.
Coords* new_coords(reader::Reader& r) {
  auto* c = static_cast<Coords*>(bmem::arena_alloc(*r.arena, sizeof(Coords)));
  c->local = 0;
  c->x = coord_origin();
  c->y = coord_origin();
  c->z = coord_origin();
  return c;
}

// Looks at the characters from start to the cursor, because the parsed number can no longer tell
// "5" from "5.0".
bool has_dot(const reader::Reader& r, uint64_t start) {
  for (uint64_t i = start; i < r.cursor; ++i) {
    if (r.input.units[i] == '.') return true;
  }
  return false;
}

// One world coordinate; integer form reads absolute values as ints.
bool coord(reader::Reader& r, bool integer, bool centre, Coord& out, exc::Exc& err) {
  // World coordinates accept no caret in any component: in "1 ^ 2" the first part is read, and the
  // error then points at the caret.
  if (reader::can_read(r) && reader::peek(r) == kCaret) {
    fail_at(r, err, kMixed, r.cursor);
    return false;
  }
  if (!reader::can_read(r)) {
    fail_at(r, err, integer ? "Expected a block position" : "Expected a coordinate", r.cursor);
    return false;
  }
  uint64_t start = r.cursor;
  out = Coord{0, 0.0};
  if (reader::peek(r) == kTilde) {
    out.relative = 1;
    reader::skip(r);
  }
  // A tilde followed by a space or the end of the text keeps the value 0, so "~" alone means no
  // offset.
  if (reader::can_read(r) && reader::peek(r) != kSpace) {
    // An offset is read as a double even in the integer form, so a block position may contain
    // "~0.5"; only its absolute values go through read_int.
    if (out.relative || !integer) {
      if (!reader::read_double(r, out.value, err)) return false;
    } else {
      int32_t v = 0;
      if (!reader::read_int(r, v, err)) return false;
      out.value = v;
    }
  }
  // Moves a whole number to the middle of its block: "5" becomes 5.5 and "-3" becomes -2.5, while
  // "5.0" and "~5" stay as typed.
  if (centre && !out.relative && !has_dot(r, start)) out.value += 0.5;
  return true;
}

// Reads one caret component; "^" alone gives 0. start is the beginning of the whole argument, not
// of this component, and serves the error for mixed forms.
bool local_part(reader::Reader& r, uint64_t start, double& out, exc::Exc& err) {
  if (!reader::can_read(r)) {
    fail_at(r, err, "Expected a coordinate", r.cursor);
    return false;
  }
  if (reader::peek(r) != kCaret) {
    // Unlike coord, which reports the offending caret in place, this rewinds to the first
    // component before it reports the mixture.
    reader::set_cursor(r, start);
    fail_at(r, err, kMixed, start);
    return false;
  }
  reader::skip(r);
  out = 0.0;
  if (reader::can_read(r) && reader::peek(r) != kSpace) return reader::read_double(r, out, err);
  return true;
}

// Steps over the single space between components. If it is absent, the cursor returns to the start
// of the argument, so "1 2" given for three coordinates is reported at the "1".
bool need_space(reader::Reader& r, uint64_t start, int count, exc::Exc& err) {
  if (reader::can_read(r) && reader::peek(r) == kSpace) {
    reader::skip(r);
    return true;
  }
  reader::set_cursor(r, start);
  fail_at(r, err, count == 3 ? "Incomplete (expected 3 coordinates)" : "Incomplete (expected 2 coordinates)",
          start);
  return false;
}

bool parse_local(reader::Reader& r, Coords& c, exc::Exc& err) {
  uint64_t start = r.cursor;
  // The parts are collected in locals and stored only after all three were read, so a failure
  // leaves c unchanged. The chained conditions also fix the reading order: left, up, forward.
  double left = 0, up = 0, fwd = 0;
  if (!local_part(r, start, left, err) || !need_space(r, start, 3, err) || !local_part(r, start, up, err) ||
      !need_space(r, start, 3, err) || !local_part(r, start, fwd, err)) {
    return false;
  }
  c.local = 1;
  c.x = Coord{0, left};
  c.y = Coord{0, up};
  c.z = Coord{0, fwd};
  return true;
}

// The first character picks the form for all three components: a caret selects local coordinates,
// anything else world coordinates. The integer form and the decimal form both accept carets.
bool parse_xyz(reader::Reader& r, bool integer, argtype::Value& out, exc::Exc& err) {
  Coords* c = new_coords(r);
  if (reader::can_read(r) && reader::peek(r) == kCaret) {
    if (!parse_local(r, *c, err)) return false;
  } else {
    uint64_t start = r.cursor;
    // Centring applies to x and z of the decimal form but never to y, so a vec3 "1 2 3" becomes
    // 1.5, 2.0, 3.5. In the integer form nothing is centred.
    if (!coord(r, integer, !integer, c->x, err) || !need_space(r, start, 3, err) ||
        !coord(r, integer, false, c->y, err) || !need_space(r, start, 3, err) ||
        !coord(r, integer, !integer, c->z, err)) {
      return false;
    }
  }
  out = coords_value(c);
  return true;
}

// Two components: vec2 and column positions into x and z, rotations as
// (yaw, pitch) into y and x.
bool parse_two(reader::Reader& r, bool integer, bool centre, bool rotation, argtype::Value& out, exc::Exc& err) {
  // There is no local form here: a caret reaches coord and is refused there.
  Coords* c = new_coords(r);
  uint64_t start = r.cursor;
  if (!reader::can_read(r)) {
    fail_at(r, err, "Incomplete (expected 2 coordinates)", r.cursor);
    return false;
  }
  // Kept apart from c because the target components depend on rotation and not on the order of
  // typing.
  Coord a{}, b{};
  if (!coord(r, integer, centre, a, err) || !need_space(r, start, 2, err) || !coord(r, integer, centre, b, err)) {
    return false;
  }
  if (rotation) {
    // The first number typed is the yaw: "90 -10" stores 90 in y and -10 in x, and z stays a
    // relative zero.
    c->y = a;
    c->x = b;
  } else {
    c->x = a;
    c->z = b;
  }
  out = coords_value(c);
  return true;
}

}  // namespace

// Names are compared whole and case-sensitively. An unknown name is not an error at this point;
// args_hook reports it when such an argument is parsed.
int32_t args_kind_of(std::string_view parser) {
  for (const KindName& k : kKinds) {
    if (parser == k.parser) return k.kind;
  }
  return kUnsupported;
}

// Reads the number only when "min" opens the text: "min=-20" gives -20, while a text with fewer
// than five characters or another beginning gives 0.
int64_t props_min(std::string_view props) {
  if (props.size() < 5 || props.substr(0, 3) != "min") return 0;
  // Skips "min" and the one character after it, which is not checked.
  size_t i = 4;
  bool negative = props[i] == '-';
  if (negative) ++i;
  int64_t v = 0;
  for (; i < props.size() && props[i] >= '0' && props[i] <= '9'; ++i) {
    // The bound ensures that v * 10 + 9 still fits int64_t.
    if (v > (INT64_MAX - 9) / 10) break;  // longer numbers stop here
    v = v * 10 + (props[i] - '0');
  }
  return negative ? -v : v;
}

bool props_has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Fills in kind and aux for each spec from its parser name and properties. It has to run before
// args_hook, which reads both fields and does not look at the name again.
void args_bind(cmd_tree::Tree& tree) {
  for (uint64_t i = 0; i < tree.specs.len; ++i) {
    cmd_tree::Spec& s = tree.specs.data[i];
    s.kind = args_kind_of(s.parser);
    // The meaning of aux depends on the kind: the lowest tick count for a time, flag bits for an
    // entity, and 0 for the rest.
    s.aux = 0;
    if (s.kind == kTime) s.aux = props_min(s.props);
    if (s.kind == kEntity) {
      // Bit 1 stands for a single target and bit 2 for players only, so a spec with both
      // properties gets 3. The words are searched for anywhere in the properties.
      s.aux = (props_has(s.props, "amount=single") ? 1 : 0) | (props_has(s.props, "type=players") ? 2 : 0);
    }
  }
}

// Entry point for parsing one game argument: custom_id selects a Spec, and its kind selects the
// parser. env must point to the Tree that owns the specs, because it is cast without a check.
bool args_hook(void* env, int32_t custom_id, reader::Reader& r, argtype::Value& out, exc::Exc& err) {
  const cmd_tree::Tree& tree = *static_cast<const cmd_tree::Tree*>(env);
  const cmd_tree::Spec& s = cmd_tree::tree_spec(tree, custom_id);
  switch (s.kind) {
    case kGamemode: return parse_gamemode(r, out, err);
    case kTime: return parse_time(r, s.aux, s.quirks, out, err);
    case kResourceLocation: return cmd_id::parse_identifier(r, out, err);
    case kIntRange: return parse_int_range(r, out, err);
    case kBlockPos: return parse_block_pos(r, out, err);
    case kVec3: return parse_vec3(r, out, err);
    case kVec2: return parse_vec2(r, out, err);
    case kColumnPos: return parse_column_pos(r, out, err);
    case kRotation: return parse_rotation(r, out, err);
    case kMessage: return parse_message(r, out);
    case kEntity:
    case kGameProfile: {
      // The flag bits that args_bind stored in aux are passed on here as 32 bits. A game profile
      // goes through the same code with aux 0, so neither flag is set.
      cmd_entity::Cfg cfg{tree.entity_types, static_cast<uint32_t>(s.quirks),
                          static_cast<uint32_t>(static_cast<uint64_t>(s.aux))};
      return s.kind == kEntity ? cmd_entity::entity_parse(r, cfg, out, err)
                               : cmd_entity::profile_parse(r, cfg, out, err);
    }
    default: break;
  }
  // Reached for kUnsupported, and for a kind added to the table without a case above.
  fail_at(r, err, "Unsupported argument type", r.cursor);
  return false;
}

// Names must match exactly, in lower case. An unknown word stays consumed, so the error position
// is the one after it.
bool parse_gamemode(reader::Reader& r, argtype::Value& out, exc::Exc& err) {
  text::U16 word = reader::read_unquoted(r);
  for (int32_t m = 0; m < 4; ++m) {
    if (reader::is_ascii_eq(word, kModes[m])) {
      out = game_value(m, word);
      return true;
    }
  }
  text::B16 b = text::b16_new();
  text::b16_str(*r.arena, b, "Unknown game mode: ");
  text::b16_text(*r.arena, b, word);
  // Built directly because the message already is a UTF-16 text in the arena, while fail_at takes
  // a plain string.
  err = exc::Exc{exc::kCustom, text::b16_view(b), r.input, static_cast<int64_t>(r.cursor)};
  return false;
}

// Rounds halves upwards like Java's Math.round for float: 2.5 gives 3 and -2.5 gives -2. NaN gives
// 0, and values beyond the int range are clamped to its ends.
int64_t java_round(float f) {
  if (f != f) return 0;
  // Added as a double, since in float the sum could itself be rounded before floor sees it.
  double a = static_cast<double>(f) + 0.5;
  if (a >= 2147483647.0) return 2147483647;
  if (a <= -2147483648.0) return -2147483648LL;
  return static_cast<int64_t>(std::floor(a));
}

// Reads a number and an optional unit and stores the result in ticks: "1.5d" is 1.5 * 24000 =
// 36000, "0.5s" is 10, and "7" or "7t" is 7.
bool parse_time(reader::Reader& r, int64_t minimum, int32_t quirks, argtype::Value& out, exc::Exc& err) {
  float number = 0.0f;
  if (!reader::read_float(r, number, err)) return false;
  // The number run stops at the first character outside digits, '.' and '-', so the unit is
  // whatever word follows it directly, possibly none.
  text::U16 unit = reader::read_unquoted(r);
  float factor = 1.0f;
  if (reader::is_ascii_eq(unit, "d")) factor = 24000.0f;
  else if (reader::is_ascii_eq(unit, "s")) factor = 20.0f;
  else if (!reader::is_ascii_eq(unit, "t") && unit.len != 0) {
    // With this quirk the error carries no input text and no position; without it, the position is
    // the one after the unit.
    if (quirks & cmd_tree::kQuirkTimeNoPos) err = exc::exc_custom(*r.arena, "Invalid unit");
    else fail_at(r, err, "Invalid unit", r.cursor);
    return false;
  }
  // The cast loses nothing, because java_round has already clamped the value to the int range.
  int32_t ticks = static_cast<int32_t>(java_round(number * factor));
  // The limit is tested after unit conversion and rounding: with a minimum of 1, "0.4" rounds to 0
  // and is refused.
  if (ticks < minimum) {
    text::B16 b = text::b16_new();
    bool nopos = (quirks & cmd_tree::kQuirkTimeNoPos) != 0;
    text::b16_str(*r.arena, b, nopos ? "Tick count must not be less than " : "The tick count must not be less than ");
    text::b16_i64(*r.arena, b, minimum);
    text::b16_str(*r.arena, b, nopos ? ", found " : ": found ");
    text::b16_i64(*r.arena, b, ticks);
    // An empty input and a cursor of -1 are what an error without a position looks like here.
    err = nopos ? exc::Exc{exc::kCustom, text::b16_view(b), text::u16_empty(), -1}
                : exc::Exc{exc::kCustom, text::b16_view(b), r.input, static_cast<int64_t>(r.cursor)};
    return false;
  }
  out = game_value(ticks, text::u16_empty());
  return true;
}

bool parse_int_range(reader::Reader& r, argtype::Value& out, exc::Exc& err) {
  cmd_range::Range range{};
  if (!cmd_range::range_parse(r, cmd_range::kInt, range, err)) return false;
  // Copied to the arena because the Value keeps only an address, and the local range ends with
  // this call.
  auto* ir = static_cast<IntRange*>(bmem::arena_alloc(*r.arena, sizeof(IntRange)));
  ir->has_min = range.has_min;
  // An absent bound is stored as 0, which is also a possible real bound, so readers must test
  // has_min and has_max first.
  ir->min = range.has_min ? static_cast<int32_t>(range.min) : 0;
  ir->has_max = range.has_max;
  ir->max = range.has_max ? static_cast<int32_t>(range.max) : 0;
  out = game_value(reinterpret_cast<int64_t>(ir), text::u16_empty());
  return true;
}

bool parse_block_pos(reader::Reader& r, argtype::Value& out, exc::Exc& err) { return parse_xyz(r, true, out, err); }
bool parse_vec3(reader::Reader& r, argtype::Value& out, exc::Exc& err) { return parse_xyz(r, false, out, err); }
bool parse_vec2(reader::Reader& r, argtype::Value& out, exc::Exc& err) {
  // Decimal and centred, so "1 2" gives x = 1.5 and z = 2.5.
  return parse_two(r, false, true, false, out, err);
}
bool parse_column_pos(reader::Reader& r, argtype::Value& out, exc::Exc& err) {
  // Absolute parts are read as whole numbers and not centred.
  return parse_two(r, true, false, false, out, err);
}
bool parse_rotation(reader::Reader& r, argtype::Value& out, exc::Exc& err) {
  // Not centred, because the numbers are angles: "90" stays 90.
  return parse_two(r, false, false, true, out, err);
}

bool parse_message(reader::Reader& r, argtype::Value& out) {
  // Takes everything up to the end of the input, spaces included, and cannot fail; an empty
  // message is accepted.
  out = game_value(0, reader::read_rest(r));
  return true;
}

Coord coord_origin() { return Coord{1, 0.0}; }

argtype::Value coords_value(const Coords* c) { return game_value(reinterpret_cast<int64_t>(c), text::u16_empty()); }

// Valid only for a Value made by coords_value, and only as long as the arena that holds the Coords
// lives.
const Coords& coords_of(const argtype::Value& v) { return *reinterpret_cast<const Coords*>(v.integer); }

bool range_has_min(const IntRange& r) { return r.has_min != 0; }
bool range_has_max(const IntRange& r) { return r.has_max != 0; }

// Adds the origin to relative components and leaves absolute ones alone: with ox = 10, "~5" gives
// 15 and "5.0" gives 5. It does not look at c.local; caret parts are stored as non-relative and
// would come out as plain positions, so callers must tell the two forms apart first.
void coords_world(const Coords& c, double ox, double oy, double oz, double& x, double& y, double& z) {
  x = c.x.relative ? c.x.value + ox : c.x.value;
  y = c.y.relative ? c.y.value + oy : c.y.value;
  z = c.z.relative ? c.z.value + oz : c.z.value;
}

void put_double_text(bmem::Arena& a, textbuf::Buf& out, double v) { cmd_tree::put_num(a, out, false, v); }

void describe_coord(bmem::Arena& a, textbuf::Buf& out, const Coord& c) {
  textbuf::buf_append_text(out, c.relative ? "WorldCoordinate[relative=true, value="
                                           : "WorldCoordinate[relative=false, value=");
  put_double_text(a, out, c.value);
  textbuf::buf_push(out, ']');
}

// The stored 0 of an absent bound is passed along with present, which tells describe_bound whether
// the number counts.
void describe_opt(bmem::Arena& a, textbuf::Buf& out, uint8_t present, int32_t v) {
  cmd_range::describe_bound(a, out, cmd_range::kInt, present, double(v));
}

namespace {

void describe_coords(bmem::Arena& a, textbuf::Buf& out, const Coords& c) {
  // Each label after the first also contains the separator that ends the previous part, so the
  // loop adds nothing between parts and one ']' closes the whole.
  static constexpr std::string_view kLocal[] = {"LocalCoordinates[left=", ", up=", ", forwards="};
  static constexpr std::string_view kWorld[] = {"WorldCoordinates[x=", ", y=", ", z="};
  const Coord* parts[] = {&c.x, &c.y, &c.z};
  for (int i = 0; i < 3; ++i) {
    textbuf::buf_append_text(out, c.local ? kLocal[i] : kWorld[i]);
    // Local parts have no relative flag to show, so they are written as bare numbers, while each
    // world part gets its own bracketed form.
    if (c.local) put_double_text(a, out, parts[i]->value);
    else describe_coord(a, out, *parts[i]);
  }
  textbuf::buf_push(out, ']');
}

}  // namespace

// Appends a textual form of a parsed value to out. kind must be the one the value was parsed with,
// because it decides whether v.integer is read as a number or as an address. Other kinds append
// nothing.
void args_describe(bmem::Arena& a, int32_t kind, const argtype::Value& v, textbuf::Buf& out) {
  switch (kind) {
    case kGamemode:
    case kResourceLocation: textbuf::buf_append_text(out, text::u16_to_str(a, v.text)); return;
    case kTime: {
      text::B16 t = text::b16_new();
      text::b16_i64(a, t, v.integer);
      textbuf::buf_append_text(out, text::u16_to_str(a, text::b16_view(t)));
      return;
    }
    case kIntRange: {
      const IntRange& r = *reinterpret_cast<const IntRange*>(v.integer);
      textbuf::buf_append_text(out, "min=");
      describe_opt(a, out, range_has_min(r), r.min);
      textbuf::buf_append_text(out, " max=");
      describe_opt(a, out, range_has_max(r), r.max);
      return;
    }
    case kMessage:
      textbuf::buf_append_text(out, "text=");
      textbuf::buf_append_text(out, text::u16_to_str(a, v.text));
      return;
    case kEntity: cmd_entity::sel_describe(a, *cmd_entity::sel_of(v), out); return;
    case kGameProfile: {
      // A profile is held as a selector too; its own kind tells whether a plain name or a full
      // selector was given.
      const cmd_entity::Sel& sel = *cmd_entity::sel_of(v);
      if (sel.kind == cmd_entity::kName) {
        textbuf::buf_append_text(out, "name ");
        textbuf::buf_append_text(out, text::u16_to_str(a, sel.playerName));
      } else {
        textbuf::buf_append_text(out, "selector ");
        cmd_entity::sel_describe(a, sel, out);
      }
      return;
    }
    case kBlockPos:
    case kVec3:
    case kVec2:
    case kColumnPos:
    // These five share one case because their parsers all store a Coords; a component that was not
    // typed therefore shows up as a relative zero.
    case kRotation: describe_coords(a, out, coords_of(v)); return;
    default: return;
  }
}

}  // namespace cmd_args
