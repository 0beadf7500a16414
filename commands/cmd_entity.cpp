// cmd_entity: the entity argument. A '@' starts a selector: one type letter
// sets the defaults (how many, players or all, order), then an optional
// bracketed option list refines them; each option either fills a field of
// the record (ranges, coordinates, limit, sort) or appends a per-player
// filter for the evaluator. Anything else is read as one string: a dashed
// UUID when it parses as one, otherwise a player name of 1 to 16 units.
// Every loop advances the cursor or fails, so work is bounded by the input.
#include "commands/cmd_entity.h"

#include "command/javanum.h"
#include "commands/cmd_fail.h"
#include "commands/cmd_id.h"
#include "commands/cmd_snbt.h"

namespace cmd_entity {

namespace {

// Shared by entity_parse and profile_parse, which raise it at different cursor positions.
constexpr const char* kPlayersOnly =
    "Only players may be affected by this command, but the provided selector includes entities";
constexpr const char* kPlayerName = "minecraft:player";
// 32 hex digits plus four dashes. It is only an upper bound: uuid_parse also takes shorter groups.
constexpr uint64_t kUuidMaxLen = 36;
constexpr uint64_t kNameMaxLen = 16;
// The largest value that can take one more hex digit and still fit a signed 64-bit number: times
// 16 plus 15 gives 0x7FFFFFFFFFFFFFFF.
constexpr uint64_t kHexLimit = 0x07FFFFFFFFFFFFFFull;

// The numbers index kOptNames, and handle_coord subtracts kOptX from them, so x to dz must stay
// consecutive. Number 0 is kept free for an unknown name.
enum Opt : int32_t {
  kOptName = 1,
  kOptDistance,
  kOptLevel,
  kOptX,
  kOptY,
  kOptZ,
  kOptDx,
  kOptDy,
  kOptDz,
  kOptXRotation,
  kOptYRotation,
  kOptLimit,
  kOptSort,
  kOptGamemode,
  kOptTeam,
  kOptType,
  kOptTag,
  kOptNbt,
  kOptScores,
  kOptAdvancements,
  kOptPredicate,
};

// Indexed by option number.
constexpr const char* kOptNames[] = {
    "",     "name",     "distance", "level", "x",   "y",   "z",      "dx",           "dy",        "dz",
    "x_rotation", "y_rotation", "limit", "sort", "gamemode", "team", "type", "tag", "nbt", "scores",
    "advancements", "predicate",
};
// The highest option number, not the array length: with the empty slot 0 the name table has 22
// entries.
constexpr int32_t kOptCount = 21;

// The selector types: defaults that the option list may refine.
struct TypeRow {
  uint16_t letter;
  int32_t max_results;
  uint8_t entities;  // may include non-players
  int32_t order;
  // Copied to typeLimited while the selector's type text stays empty, which sel_describe prints as
  // the player type.
  uint8_t players;   // limited to the player type
  uint8_t self;      // the command's own source
  // Starting value of the predicate count. It is 1 for 'e' and 'n' although no filter record is
  // appended, so the count can differ from the length of the filter list.
  int32_t predicates;
};
constexpr TypeRow kTypes[] = {
    {'p', 1, 0, kNearest, 1, 0, 0},           {'a', kUnlimited, 0, kArbitrary, 1, 0, 0},
    {'r', 1, 0, kRandom, 1, 0, 0},            {'s', 1, 1, kArbitrary, 0, 1, 0},
    {'e', kUnlimited, 1, kArbitrary, 0, 0, 1}, {'n', 1, 1, kNearest, 0, 0, 1},
};

// The index found here is stored as the selector's order, so the words must keep the sequence that
// order_name prints.
constexpr const char* kSortNames[] = {"arbitrary", "nearest", "furthest", "random"};
// The index becomes the value of the game mode filter, for example 1 for "creative".
constexpr const char* kGameModes[] = {"survival", "creative", "adventure", "spectator"};

// Index of the word in names[from..count), or -1.
int32_t word_index(text::U16 word, const char* const* names, int32_t from, int32_t count) {
  // The result is an index into the whole table, not an offset from the starting point.
  for (int32_t i = from; i < count; i++) {
    if (cmd_fail::is_ascii_eq(word, names[i])) return i;
  }
  return -1;
}

// Moves the cursor back before building the error, so the reader and the reported position agree.
void fail_at(reader::Reader& r, exc::Exc& err, std::string_view msg, uint64_t at) {
  reader::set_cursor(r, at);
  cmd_fail::fail_at(r, err, text::u16_from_str(*r.arena, msg), int64_t(at));
}

// prefix + t + suffix at the reader's cursor.
void fail_quoted(const reader::Reader& r, exc::Exc& err, std::string_view prefix, text::U16 t,
                 std::string_view suffix) {
  cmd_fail::fail_text(r, err, exc::quoted_msg(*r.arena, prefix, t, suffix));
}

// The same with the cursor moved to `at` first.
void fail_quoted_at(reader::Reader& r, exc::Exc& err, std::string_view prefix, text::U16 t,
                    std::string_view suffix, uint64_t at) {
  reader::set_cursor(r, at);
  fail_quoted(r, err, prefix, t, suffix);
}

// For handlers that find the conflict only after reading past a '!' or a value. The option name
// comes from the table because the handler no longer has the text that was typed.
void fail_inapplicable_at(reader::Reader& r, exc::Exc& err, int32_t opt, uint64_t at) {
  reader::set_cursor(r, at);
  fail_quoted(r, err, "Option '", text::u16_from_str(*r.arena, kOptNames[opt]), "' isn't applicable here");
}

// The record's address travels in the integer field and sel_of turns it back, so the value is
// usable only as long as the arena that holds the record.
argtype::Value sel_value(Sel* sel) {
  return argtype::Value{argtype::kTagGame, int64_t(reinterpret_cast<intptr_t>(sel)), 0.0, text::u16_empty()};
}

// The comma is optional, so block entries may also be separated by whitespace alone. Whitespace
// after the comma is left for the caller.
void skip_ws_comma(reader::Reader& r) {
  reader::skip_whitespace(r);
  if (reader::can_read(r) && reader::peek(r) == ',') reader::skip(r);
}

// True means the range may be used; false means it was negative and the error is already set, with
// the cursor back at the start of the range.
bool range_negative_fail(reader::Reader& r, const cmd_range::Range& range, uint64_t start, const char* msg,
                         exc::Exc& err) {
  if (!cmd_range::range_negative(range)) return true;
  fail_at(r, err, msg, start);
  return false;
}

bool handle_range(reader::Reader& r, Sel& sel, int32_t opt, exc::Exc& err) {
  uint64_t start = r.cursor;
  cmd_range::Range range;
  switch (opt) {
    case kOptDistance:
      if (!cmd_range::range_parse(r, cmd_range::kDouble, range, err)) return false;
      if (!range_negative_fail(r, range, start, "Distance cannot be negative", err)) return false;
      sel.distance = range;
      // Distance marks the selector as bound to a world, as the coordinate options do.
      sel.worldLimited = 1;
      return true;
    case kOptLevel:
      if (!cmd_range::range_parse(r, cmd_range::kInt, range, err)) return false;
      if (!range_negative_fail(r, range, start, "Level shouldn't be negative", err)) return false;
      sel.level = range;
      // Experience levels belong to players, so this option rules out other entities.
      sel.includesEntities = 0;
      return true;
    // Only the two rotations get here, because handle_option sends just four options to this
    // method.
    default:
      if (!cmd_range::range_parse(r, cmd_range::kWrapped, range, err)) return false;
      (opt == kOptXRotation ? sel.rotX : sel.rotY) = range;
      return true;
  }
}

bool handle_coord(reader::Reader& r, Sel& sel, int32_t opt, exc::Exc& err) {
  double v;
  if (!reader::read_double(r, v, err)) return false;
  // Pairs a value with its presence flag through member pointers, so one piece of code can store
  // all six coordinates.
  struct Slot {
    uint8_t Sel::*has;
    double Sel::*value;
  };
  // Rows follow the option numbers from kOptX to kOptDz. For dy the index is 8 - 4 = 4, the row
  // with deltaY.
  static constexpr Slot kSlots[] = {
      {&Sel::has_x, &Sel::x},       {&Sel::has_y, &Sel::y},       {&Sel::has_z, &Sel::z},
      {&Sel::has_dx, &Sel::deltaX}, {&Sel::has_dy, &Sel::deltaY}, {&Sel::has_dz, &Sel::deltaZ},
  };
  const Slot& s = kSlots[opt - kOptX];
  // The flag is also what opt_usable tests, so a second use of the same coordinate is refused. A
  // value of 0.0 still counts as given.
  sel.*(s.has) = 1;
  sel.*(s.value) = v;
  sel.worldLimited = 1;
  return true;
}

bool handle_limit(reader::Reader& r, Sel& sel, exc::Exc& err) {
  uint64_t start = r.cursor;
  int32_t n;
  if (!reader::read_int(r, n, err)) return false;
  if (n < 1) {
    fail_at(r, err, "Limit must be at least 1", start);
    return false;
  }
  // Replaces the default of the selector letter. With limit=1, "@e" passes the single-target check
  // in entity_parse.
  sel.maxResults = n;
  sel.isLimited = 1;
  return true;
}

bool handle_sort(reader::Reader& r, Sel& sel, exc::Exc& err) {
  // Kept because read_unquoted moves past the word, and the error has to point at its beginning.
  uint64_t start = r.cursor;
  text::U16 word = reader::read_unquoted(r);
  int32_t order = word_index(word, kSortNames, 0, 4);
  if (order >= 0) {
    sel.order = order;
    sel.isSorted = 1;
    return true;
  }
  fail_quoted_at(r, err, "Invalid or unknown sort type '", word, "'", start);
  return false;
}

bool handle_name(reader::Reader& r, Sel& sel, exc::Exc& err) {
  uint64_t start = r.cursor;
  uint8_t inv = invert_value(r);
  text::U16 name;
  if (!reader::read_string(r, name, err)) return false;
  // Once a negated name was given, a plain one is refused. Several negated names may follow each
  // other, while a plain name closes the option through opt_usable. The test comes after
  // read_string, so a malformed string is reported first.
  if (sel.hasNameNotEquals && !inv) {
    fail_inapplicable_at(r, err, kOptName, start);
    return false;
  }
  (inv ? sel.hasNameNotEquals : sel.hasNameEquals) = 1;
  add_filter(*r.arena, sel, kFilterName, inv, name, 0);
  return true;
}

bool handle_gamemode(reader::Reader& r, Sel& sel, exc::Exc& err) {
  uint64_t start = r.cursor;
  uint8_t inv = invert_value(r);
  // Tested before the word is read, unlike in handle_name, so a conflict is reported even when the
  // mode itself is unknown.
  if (sel.hasGamemodeNotEquals && !inv) {
    fail_inapplicable_at(r, err, kOptGamemode, start);
    return false;
  }
  text::U16 word = reader::read_unquoted(r);
  int32_t mode = gamemode_of(word);
  if (mode < 0) {
    fail_quoted_at(r, err, "Invalid or unknown game mode '", word, "'", start);
    return false;
  }
  // Only players have a game mode, so the negated form excludes other entities as well.
  sel.includesEntities = 0;
  (inv ? sel.hasGamemodeNotEquals : sel.hasGamemodeEquals) = 1;
  add_filter(*r.arena, sel, kFilterGamemode, inv, word, mode);
  return true;
}

// team and tag: '!'? and a possibly empty unquoted word.
void handle_word(reader::Reader& r, Sel& sel, int32_t kind) {
  uint8_t inv = invert_value(r);
  text::U16 word = reader::read_unquoted(r);
  // Only team keeps flags, and a plain team closes the option. A tag sets none, so tags can be
  // repeated freely, and an empty word is stored like any other.
  if (kind == kFilterTeam) (inv ? sel.hasTeamNotEquals : sel.hasTeamEquals) = 1;
  add_filter(*r.arena, sel, kind, inv, word, 0);
}

bool handle_type(reader::Reader& r, Sel& sel, const Cfg& cfg, exc::Exc& err) {
  uint64_t start = r.cursor;
  uint8_t inv = invert_value(r);
  if (sel.typeInverse && !inv) {
    fail_inapplicable_at(r, err, kOptType, start);
    return false;
  }
  // Set before the identifier is read and for tags too, so each later plain type is refused by the
  // test above.
  if (inv) sel.typeInverse = 1;
  argtype::Value id;
  // A '#' names a type tag. The id is not looked up in the type list, and typeLimited stays clear,
  // so a further type option remains possible.
  if (reader::can_read(r) && reader::peek(r) == '#') {
    reader::skip(r);
    if (!cmd_id::parse_identifier(r, id, err)) return false;
    add_filter(*r.arena, sel, kFilterTypeTag, inv, id.text, 0);
    return true;
  }
  if (!cmd_id::parse_identifier(r, id, err)) return false;
  if (!types_has(cfg.entity_types, id.text)) {
    fail_quoted_at(r, err, "Invalid or unknown entity type '", id.text, "'", start);
    return false;
  }
  // Only the plain player type proves that no other entity can match. The negated form leaves the
  // flag as it was.
  if (!inv && cmd_fail::is_ascii_eq(id.text, kPlayerName)) sel.includesEntities = 0;
  add_filter(*r.arena, sel, kFilterType, inv, id.text, 0);
  // A plain type closes the option through typeLimited. Negated ones leave it open, so
  // type=!a,type=!b style lists add one filter each.
  if (!inv) {
    sel.typeLimited = 1;
    sel.type = id.text;
  }
  return true;
}

bool handle_nbt(reader::Reader& r, Sel& sel, exc::Exc& err) {
  uint8_t inv = invert_value(r);
  // Taken after the '!', so the stored text is exactly the compound as typed, from its opening to
  // its closing brace, cut from the input.
  uint64_t from = r.cursor;
  if (!cmd_snbt::snbt_skip_compound(r, err)) return false;
  add_filter(*r.arena, sel, kFilterNbt, inv, text::u16_sub(r.input, from, r.cursor), 0);
  return true;
}

// "name = value" up to the block's '}', with optional commas; `value` reads
// one value. Sets `any` when an entry was read.
template <typename Key, typename Value>
bool read_block(reader::Reader& r, exc::Exc& err, bool& any, Key key, Value value) {
  if (!reader::expect_char(r, '{', err)) return false;
  reader::skip_whitespace(r);
  // The loop also ends when the input runs out, which leaves the missing brace to the expect_char
  // after it.
  while (reader::can_read(r) && reader::peek(r) != '}') {
    reader::skip_whitespace(r);
    if (!key()) return false;
    reader::skip_whitespace(r);
    if (!reader::expect_char(r, '=', err)) return false;
    reader::skip_whitespace(r);
    if (!value()) return false;
    skip_ws_comma(r);
    any = true;
  }
  return reader::expect_char(r, '}', err);
}

// Score names and ranges are checked for syntax and then dropped; the filter only records that at
// least one was given.
bool handle_scores(reader::Reader& r, Sel& sel, exc::Exc& err) {
  bool any = false;
  bool ok = read_block(
      r, err, any, [&] { reader::read_unquoted(r); return true; },
      [&] {
        cmd_range::Range range;
        return cmd_range::range_parse(r, cmd_range::kInt, range, err);
      });
  if (!ok) return false;
  if (any) add_filter(*r.arena, sel, kFilterScores, 0, text::u16_empty(), 0);
  // Set for an empty block too: "scores={}" adds no filter but still makes a second scores option
  // inapplicable.
  sel.hasScores = 1;
  return true;
}

bool handle_criteria(reader::Reader& r, exc::Exc& err) {
  reader::skip_whitespace(r);
  // Safe to skip unchecked only because handle_advancements has already peeked at this character.
  reader::skip(r);  // the '{' seen by the caller
  reader::skip_whitespace(r);
  while (reader::can_read(r) && reader::peek(r) != '}') {
    reader::skip_whitespace(r);
    reader::read_unquoted(r);
    reader::skip_whitespace(r);
    if (!reader::expect_char(r, '=', err)) return false;
    reader::skip_whitespace(r);
    if (!read_bool_mc(r, err)) return false;
    skip_ws_comma(r);
    // Whitespace after the comma is skipped here, so a closing brace may follow it, as in
    // "{a=true, }".
    reader::skip_whitespace(r);
  }
  return reader::expect_char(r, '}', err);
}

bool handle_advancements(reader::Reader& r, Sel& sel, exc::Exc& err) {
  bool any = false;
  bool ok = read_block(
      r, err, any,
      [&] {
        argtype::Value id;
        return cmd_id::parse_identifier(r, id, err);
      },
      [&] {
        // A value is either one boolean for the whole advancement or a braced list with a boolean
        // for each criterion. Neither is kept, only checked.
        if (reader::can_read(r) && reader::peek(r) == '{') return handle_criteria(r, err);
        return read_bool_mc(r, err);
      });
  if (!ok) return false;
  // An empty block neither excludes other entities nor adds a filter, but it still uses up the
  // option through the flag below.
  if (any) {
    sel.includesEntities = 0;
    add_filter(*r.arena, sel, kFilterAdvancements, 0, text::u16_empty(), 0);
  }
  sel.hasAdvancements = 1;
  return true;
}

bool handle_predicate(reader::Reader& r, Sel& sel, exc::Exc& err) {
  uint8_t inv = invert_value(r);
  argtype::Value id;
  if (!cmd_id::parse_identifier(r, id, err)) return false;
  // No flag is set and opt_usable always admits this option, so each use adds another filter.
  add_filter(*r.arena, sel, kFilterPredicate, inv, id.text, 0);
  return true;
}

// Description helpers.
void push_field(textbuf::Buf& b, const char* key) {
  push_text(b, key);
  textbuf::buf_push(b, '=');
}

void push_flag(textbuf::Buf& b, const char* key, uint8_t v) {
  push_field(b, key);
  push_bool(b, v);
  textbuf::buf_push(b, ' ');
}

void push_u16(bmem::Arena& a, textbuf::Buf& b, text::U16 t) {
  push_text(b, text::u16_to_str(a, t));
}

void push_opt_double(bmem::Arena& a, textbuf::Buf& b, const char* key, uint8_t has, double v) {
  push_field(b, key);
  if (has) {
    // The number is written as UTF-16 first, because put_double works on that buffer, and then
    // converted for the byte buffer.
    text::B16 t = text::b16_new();
    javanum::put_double(a, t, v);
    push_u16(a, b, text::b16_view(t));
  } else {
    push_text(b, "null");
  }
  textbuf::buf_push(b, ' ');
}

void push_range(bmem::Arena& a, textbuf::Buf& b, const char* key, const cmd_range::Range& r) {
  push_field(b, key);
  if (cmd_range::range_is_any(r)) {
    push_text(b, "null");
  } else {
    cmd_range::range_describe(a, b, r);
  }
  textbuf::buf_push(b, ' ');
}

// Writes the lowest `digits` hex digits, highest first, and ignores bits above them, so callers
// shift a group into place without masking it.
void push_hex(textbuf::Buf& b, uint64_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; i--) textbuf::buf_push(b, uint8_t(kHex[(v >> (4 * i)) & 15]));
}

void push_int(bmem::Arena& a, textbuf::Buf& b, const char* key, int64_t v) {
  push_field(b, key);
  text::B16 t = text::b16_new();
  text::b16_i64(a, t, v);
  push_u16(a, b, text::b16_view(t));
  textbuf::buf_push(b, ' ');
}

}  // namespace

Sel* sel_new(bmem::Arena& a) {
  Sel* sel = static_cast<Sel*>(bmem::arena_alloc(a, sizeof(Sel)));
  sel->kind = kSelector;
  // The ranges need an explicit "any" value: opt_usable reads it as "not given yet", and
  // selector_parse skips such ranges when it counts predicates.
  sel->distance = cmd_range::range_any(cmd_range::kDouble);
  sel->level = cmd_range::range_any(cmd_range::kInt);
  sel->rotX = cmd_range::range_any(cmd_range::kWrapped);
  sel->rotY = cmd_range::range_any(cmd_range::kWrapped);
  return sel;
}

Sel* sel_of(const argtype::Value& v) { return reinterpret_cast<Sel*>(intptr_t(v.integer)); }

void add_filter(bmem::Arena& a, Sel& sel, int32_t kind, uint8_t inverted, text::U16 t, int32_t value) {
  bmem::vec_push(a, sel.filters, Filter{kind, inverted, t, value});
  // Raised with each filter, but it also holds the letter's starting value and the range count, so
  // use the list length to walk the filters.
  sel.predicates++;
}

uint64_t sel_filter_count(const Sel& sel) { return sel.filters.len; }

const Filter* sel_filter_at(const Sel& sel, uint64_t i) { return i < sel.filters.len ? &sel.filters.data[i] : nullptr; }

bool entity_parse(reader::Reader& r, const Cfg& cfg, argtype::Value& out, exc::Exc& err) {
  Sel* sel;
  if (!selector_parse(r, cfg, sel, err)) return false;
  bool players = (cfg.flags & kFlagPlayersOnly) != 0;
  // Checked after the options, so a limit or the letter itself can satisfy it.
  // "@e[limit=1,type=minecraft:player]" has one result and no other entities, and passes both this
  // test and the next.
  if (sel->maxResults > 1 && (cfg.flags & kFlagSingle)) {
    fail_at(r, err,
            players ? "Only one player is allowed, but the provided selector allows more than one"
                    : "Only one entity is allowed, but the provided selector allows more than one",
            0);
    return false;
  }
  // The source selector is exempt, since its letter alone does not tell whether the source is a
  // player. A UUID may belong to any entity and is refused when only players are allowed.
  if (sel->includesEntities && players && !sel->currentEntity) {
    fail_at(r, err, kPlayersOnly, 0);
    return false;
  }
  out = sel_value(sel);
  return true;
}

bool profile_parse(reader::Reader& r, const Cfg& cfg, argtype::Value& out, exc::Exc& err) {
  Sel* sel;
  if (reader::can_read(r) && reader::peek(r) == '@') {
    if (!selector_parse(r, cfg, sel, err)) return false;
    // Here the source selector has no exemption: a bare "@s" fails, while "@s[gamemode=survival]"
    // passes because the option clears the flag. The number of results is not limited.
    if (sel->includesEntities) {
      fail_at(r, err, kPlayersOnly, r.cursor);
      return false;
    }
  } else {
    // Without '@' everything up to the next space is the name. Quotes, length and UUID form are
    // not examined, and the name may be empty.
    sel = sel_new(*r.arena);
    uint64_t from = r.cursor;
    while (reader::can_read(r) && reader::peek(r) != ' ') reader::skip(r);
    sel->kind = kName;
    sel->has_name = 1;
    sel->playerName = text::u16_sub(r.input, from, r.cursor);
  }
  out = sel_value(sel);
  return true;
}

bool selector_parse(reader::Reader& r, const Cfg& cfg, Sel*& out, exc::Exc& err) {
  Sel* sel = sel_new(*r.arena);
  bool ok;
  if (reader::can_read(r) && reader::peek(r) == '@') {
    reader::skip(r);
    ok = parse_selector(r, *sel, cfg, err);
  } else {
    ok = parse_name_or_uuid(r, *sel, err);
  }
  if (!ok) return false;
  // These ranges have no filter record, so they are counted here once the options are done.
  // "@e[level=1..5,tag=x]" gives 1 from the letter, 1 from the tag and 1 from the level, so 3.
  for (const cmd_range::Range* range : {&sel->rotX, &sel->rotY, &sel->level}) {
    if (!cmd_range::range_is_any(*range)) sel->predicates++;
  }
  out = sel;
  return true;
}

bool parse_name_or_uuid(reader::Reader& r, Sel& sel, exc::Exc& err) {
  uint64_t start = r.cursor;
  text::U16 t;
  if (!reader::read_string(r, t, err)) return false;
  // The UUID form is tried first, so "1-2-3-4-5" is a UUID although its nine units would also fit
  // a name. On failure the two output words stay untouched.
  if (uuid_parse(t, sel.entityUUID[0], sel.entityUUID[1])) {
    sel.kind = kUuid;
    sel.includesEntities = 1;
  } else if (t.len >= 1 && t.len <= kNameMaxLen) {
    sel.kind = kName;
    sel.includesEntities = 0;
    sel.playerName = t;
    sel.has_name = 1;
  } else {
    // Reached by an empty string, such as a quoted one, and by text over 16 units that is no UUID.
    fail_at(r, err, "Invalid name or UUID", start);
    return false;
  }
  // Both forms address a single target, so they pass the single-target check.
  sel.maxResults = 1;
  return true;
}

int32_t hex_digit(uint16_t u) {
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

uint64_t dash_from(text::U16 t, uint64_t start) {
  for (uint64_t i = start; i < t.len; i++) {
    if (t.units[i] == '-') return i;
  }
  // The length stands for "no dash", which uuid_parse relies on for both a missing and a surplus
  // dash.
  return t.len;
}

bool long_hex(text::U16 t, uint64_t begin, uint64_t end, int64_t& out) {
  bool negative = false;
  // A leading sign is accepted. uuid_parse cuts the text at its dashes, so from there only '+' can
  // occur.
  if (begin < end && (t.units[begin] == '+' || t.units[begin] == '-')) {
    negative = t.units[begin] == '-';
    begin++;
  }
  // Rejects an empty group and a sign without digits.
  if (begin >= end) return false;
  uint64_t v = 0;
  for (uint64_t i = begin; i < end; i++) {
    int32_t d = hex_digit(t.units[i]);
    // The limit is tested before the multiplication, so the result never exceeds the signed 64-bit
    // maximum. Leading zeros do not count against it.
    if (d < 0 || v > kHexLimit) return false;
    v = v * 16 + uint64_t(d);
  }
  out = negative ? -int64_t(v) : int64_t(v);
  return true;
}

bool uuid_parse(text::U16 t, uint64_t& most, uint64_t& least) {
  if (t.len > kUuidMaxLen) return false;
  uint64_t bounds[6];
  bounds[0] = 0;
  uint64_t from = 0;
  // Finds the four dashes; the check after the loop refuses a fifth.
  for (int i = 1; i <= 4; i++) {
    uint64_t d = dash_from(t, from);
    if (d >= t.len) return false;
    bounds[i] = d;
    from = d + 1;
  }
  if (dash_from(t, from) != t.len) return false;
  bounds[5] = t.len;
  uint64_t p[5];
  for (int i = 0; i < 5; i++) {
    // A group begins one past its dash, except the first, which has no dash before it.
    uint64_t begin = i == 0 ? 0 : bounds[i] + 1;
    int64_t v;
    if (!long_hex(t, begin, bounds[i + 1], v)) return false;
    p[i] = uint64_t(v);
  }
  // Short groups are padded with zeros and long ones keep only their low bits. "1-2-3-4-5" gives
  // 0x0000000100020003 and 0x0004000000000005, and "12345" as second group counts as 0x2345.
  most = (p[0] & 0xFFFFFFFFull) << 32 | (p[1] & 0xFFFF) << 16 | (p[2] & 0xFFFF);
  least = (p[3] & 0xFFFF) << 48 | (p[4] & 0xFFFFFFFFFFFFull);
  return true;
}

bool parse_selector(reader::Reader& r, Sel& sel, const Cfg& cfg, exc::Exc& err) {
  if (!reader::can_read(r)) {
    fail_at(r, err, "Missing selector type", r.cursor);
    return false;
  }
  uint64_t at = r.cursor;
  uint16_t type = reader::read_char(r);
  const TypeRow* row = nullptr;
  for (const TypeRow& t : kTypes) {
    if (t.letter == type) row = &t;
  }
  // With the quirk set, 'n' gets the same error as a letter that is not in the table.
  if (row == nullptr || (type == 'n' && (cfg.quirks & kQuirkNoNearestType) != 0)) {
    text::B16 b = text::b16_new();
    text::b16_char(*r.arena, b, type);
    fail_quoted_at(r, err, "Unknown selector type '@", text::b16_view(b), "'", at);
    return false;
  }
  // The letter's defaults go in before the options are read; afterwards they would overwrite what
  // the options had set.
  sel.kind = kSelector;
  sel.usesSelectors = 1;
  sel.maxResults = row->max_results;
  sel.includesEntities = row->entities;
  sel.order = row->order;
  sel.typeLimited = row->players;
  sel.currentEntity = row->self;
  sel.predicates = row->predicates;
  // The bracket must follow the letter directly. After a space the selector is complete and the
  // rest is left unread.
  if (reader::can_read(r) && reader::peek(r) == '[') {
    reader::skip(r);
    return parse_options(r, sel, cfg, err);
  }
  return true;
}

int32_t opt_id(text::U16 name) {
  int32_t i = word_index(name, kOptNames, 1, kOptCount + 1);
  return i < 0 ? 0 : i;
}

// Decides from the record alone whether an option may still appear. Flags for negated forms are
// not tested here; the name, game mode and type handlers do that once they have seen the '!'.
bool opt_usable(const Sel& sel, int32_t opt) {
  switch (opt) {
    case kOptName: return !sel.hasNameEquals;
    case kOptDistance: return cmd_range::range_is_any(sel.distance);
    case kOptLevel: return cmd_range::range_is_any(sel.level);
    case kOptX: return !sel.has_x;
    case kOptY: return !sel.has_y;
    case kOptZ: return !sel.has_z;
    case kOptDx: return !sel.has_dx;
    case kOptDy: return !sel.has_dy;
    case kOptDz: return !sel.has_dz;
    case kOptXRotation: return cmd_range::range_is_any(sel.rotX);
    case kOptYRotation: return cmd_range::range_is_any(sel.rotY);
    // The source selector already stands for one entity, so neither a limit nor a sort applies to
    // it.
    case kOptLimit: return !sel.currentEntity && !sel.isLimited;
    case kOptSort: return !sel.currentEntity && !sel.isSorted;
    case kOptGamemode: return !sel.hasGamemodeEquals;
    case kOptTeam: return !sel.hasTeamEquals;
    // Already set by the letters p, a and r, so these refuse every type option, negated or not.
    case kOptType: return !sel.typeLimited;
    case kOptScores: return !sel.hasScores;
    case kOptAdvancements: return !sel.hasAdvancements;
    default: return true;  // tag, nbt, predicate
  }
}

// Called with the cursor on the value, after opt_usable agreed. A new option needs its own case,
// since whatever is not listed is read as a predicate.
bool handle_option(reader::Reader& r, Sel& sel, const Cfg& cfg, int32_t opt, exc::Exc& err) {
  switch (opt) {
    case kOptName: return handle_name(r, sel, err);
    case kOptDistance:
    case kOptLevel:
    case kOptXRotation:
    case kOptYRotation: return handle_range(r, sel, opt, err);
    case kOptX:
    case kOptY:
    case kOptZ:
    case kOptDx:
    case kOptDy:
    case kOptDz: return handle_coord(r, sel, opt, err);
    case kOptLimit: return handle_limit(r, sel, err);
    case kOptSort: return handle_sort(r, sel, err);
    case kOptGamemode: return handle_gamemode(r, sel, err);
    case kOptTeam: handle_word(r, sel, kFilterTeam); return true;
    case kOptType: return handle_type(r, sel, cfg, err);
    case kOptTag: handle_word(r, sel, kFilterTag); return true;
    case kOptNbt: return handle_nbt(r, sel, err);
    case kOptScores: return handle_scores(r, sel, err);
    case kOptAdvancements: return handle_advancements(r, sel, err);
    default: return handle_predicate(r, sel, err);
  }
}

bool parse_options(reader::Reader& r, Sel& sel, const Cfg& cfg, exc::Exc& err) {
  reader::skip_whitespace(r);
  // The test for ']' also follows a comma, so "[tag=a,]" is accepted, as is an empty list.
  while (reader::can_read(r) && reader::peek(r) != ']') {
    reader::skip_whitespace(r);
    uint64_t start = r.cursor;
    text::U16 name;
    if (!reader::read_string(r, name, err)) return false;
    int32_t opt = opt_id(name);
    if (opt == 0) {
      fail_quoted_at(r, err, "Unknown option '", name, "'", start);
      return false;
    }
    if (!opt_usable(sel, opt)) {
      // The cursor stays behind the option name here, while the errors before and after it go back
      // to its start.
      fail_quoted(r, err, "Option '", name, "' isn't applicable here");
      return false;
    }
    reader::skip_whitespace(r);
    if (!reader::can_read(r) || reader::peek(r) != '=') {
      fail_quoted_at(r, err, "Expected value for option '", name, "'", start);
      return false;
    }
    reader::skip(r);
    reader::skip_whitespace(r);
    if (!handle_option(r, sel, cfg, opt, err)) return false;
    reader::skip_whitespace(r);
    // Input that ends after a value goes back to the loop condition, and the check after the loop
    // reports the missing bracket.
    if (!reader::can_read(r)) continue;
    uint16_t u = reader::peek(r);
    if (u == ',') {
      reader::skip(r);
    } else if (u != ']') {
      fail_at(r, err, "Expected end of options", r.cursor);
      return false;
    }
  }
  if (!reader::can_read(r)) {
    fail_at(r, err, "Expected end of options", r.cursor);
    return false;
  }
  reader::skip(r);
  return true;
}

int32_t gamemode_of(text::U16 word) { return word_index(word, kGameModes, 0, 4); }

bool types_has(std::string_view list, text::U16 id) {
  size_t from = 0;
  while (from < list.size()) {
    size_t end = list.find('\n', from);
    if (end == std::string_view::npos) end = list.size();
    // Whole lines are compared, so a prefix of a type name does not match. The last line needs no
    // newline, and an empty list contains nothing.
    if (cmd_fail::is_ascii_eq(id, list.substr(from, end - from))) return true;
    from = end + 1;
  }
  return false;
}

// Leading whitespace is consumed even when no '!' follows, so callers that remember a start
// position take it before this call.
bool invert_value(reader::Reader& r) {
  reader::skip_whitespace(r);
  if (!reader::can_read(r) || reader::peek(r) != '!') return false;
  reader::skip(r);
  reader::skip_whitespace(r);
  return true;
}

// Only checks that a boolean is there; the caller learns whether it was valid, not which one it
// was.
bool read_bool_mc(reader::Reader& r, exc::Exc& err) {
  uint64_t start = r.cursor;
  if (!reader::can_read(r)) {
    fail_at(r, err, "Expected boolean", start);
    return false;
  }
  text::U16 word = reader::read_unquoted(r);
  // No word could be read, for instance before a comma, so there is nothing to quote in the
  // message.
  if (word.len == 0) {
    fail_at(r, err, "Expected boolean", r.cursor);
    return false;
  }
  if (cmd_fail::is_ascii_eq(word, "true") || cmd_fail::is_ascii_eq(word, "false")) return true;
  fail_quoted_at(r, err, "Invalid boolean: expected 'true' or 'false' but found '", word, "'", start);
  return false;
}

const char* order_name(int32_t order) {
  static constexpr const char* kNames[] = {"ARBITRARY", "NEAREST", "FURTHEST", "RANDOM"};
  // An order outside the table prints as the arbitrary one instead of reading past the array.
  return order >= 0 && order <= 3 ? kNames[order] : "ARBITRARY";
}

void push_bool(textbuf::Buf& b, uint8_t v) { push_text(b, v ? "true" : "false"); }

// Writes "key=value" pairs in alphabetical order of the keys, each followed by a space, with
// "null" for what was not given.
void sel_describe(bmem::Arena& a, const Sel& sel, textbuf::Buf& b) {
  push_flag(b, "currentEntity", sel.currentEntity);
  push_opt_double(a, b, "deltaX", sel.has_dx, sel.deltaX);
  push_opt_double(a, b, "deltaY", sel.has_dy, sel.deltaY);
  push_opt_double(a, b, "deltaZ", sel.has_dz, sel.deltaZ);
  push_range(a, b, "distance", sel.distance);
  push_field(b, "entityUUID");
  if (sel.kind == kUuid) {
    uint64_t m = sel.entityUUID[0], l = sel.entityUUID[1];
    // The groups have 8, 4, 4, 4 and 12 digits. push_hex drops the higher bits, so m >> 16 with 4
    // digits prints bits 16 to 31.
    push_hex(b, m >> 32, 8);
    textbuf::buf_push(b, '-');
    push_hex(b, m >> 16, 4);
    textbuf::buf_push(b, '-');
    push_hex(b, m, 4);
    textbuf::buf_push(b, '-');
    push_hex(b, l >> 48, 4);
    textbuf::buf_push(b, '-');
    push_hex(b, l, 12);
  } else {
    push_text(b, "null");
  }
  textbuf::buf_push(b, ' ');
  push_flag(b, "hasAdvancements", sel.hasAdvancements);
  push_flag(b, "hasGamemodeEquals", sel.hasGamemodeEquals);
  push_flag(b, "hasGamemodeNotEquals", sel.hasGamemodeNotEquals);
  push_flag(b, "hasNameEquals", sel.hasNameEquals);
  push_flag(b, "hasNameNotEquals", sel.hasNameNotEquals);
  push_flag(b, "hasScores", sel.hasScores);
  push_flag(b, "hasTeamEquals", sel.hasTeamEquals);
  push_flag(b, "hasTeamNotEquals", sel.hasTeamNotEquals);
  push_flag(b, "includesEntities", sel.includesEntities);
  push_flag(b, "isLimited", sel.isLimited);
  push_flag(b, "isSorted", sel.isSorted);
  push_range(a, b, "level", sel.level);
  push_int(a, b, "maxResults", sel.maxResults);
  push_field(b, "order");
  push_text(b, order_name(sel.order));
  textbuf::buf_push(b, ' ');
  push_field(b, "playerName");
  if (sel.kind == kName && sel.has_name) {
    push_u16(a, b, sel.playerName);
  } else {
    push_text(b, "null");
  }
  textbuf::buf_push(b, ' ');
  push_int(a, b, "predicates", sel.predicates);
  push_range(a, b, "rotX", sel.rotX);
  push_range(a, b, "rotY", sel.rotY);
  push_field(b, "type");
  // A set flag with an empty type means the restriction came from the selector letter, so the
  // player type is printed.
  if (!sel.typeLimited) {
    push_text(b, "null");
  } else if (sel.type.len == 0) {
    push_text(b, kPlayerName);
  } else {
    push_u16(a, b, sel.type);
  }
  textbuf::buf_push(b, ' ');
  push_flag(b, "typeInverse", sel.typeInverse);
  push_flag(b, "usesSelectors", sel.usesSelectors);
  push_flag(b, "worldLimited", sel.worldLimited);
  push_opt_double(a, b, "x", sel.has_x, sel.x);
  push_opt_double(a, b, "y", sel.has_y, sel.y);
  push_opt_double(a, b, "z", sel.has_z, sel.z);
  // The length is tested first so that an empty buffer is never indexed.
  if (b.len > 0 && b.data[b.len - 1] == ' ') b.len--;  // the space after the last pair
}

}  // namespace cmd_entity
