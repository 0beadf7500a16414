// cmd_tree: turns the command-tree JSON (the game's own command report form:
// root, literal and argument nodes with children, executable flags, parsers,
// properties and redirects) into engine nodes.
//
// Every JSON node becomes a literal or argument node under the engine root;
// "brigadier:" parsers get native engine types, every other parser gets a
// custom type backed by a Spec (parser name, sorted property text) whose
// 1-based index is the custom id. Each node's space-joined path is recorded
// in a path table whose 1-based index is the node's command id when it is
// executable. Redirects are resolved by path after the load. Requirement ids
// index an interned table of level texts.
//
// Permission levels fail closed: a root child that the level text does not
// name gets kNoLevel, which the registry's requirement hook refuses; both
// level readers (the requirement hook and the declare writer) find a name's
// level through level_line and read it with level_number.
//
// Everything the tree keeps lives in its arena (the registry's tree arena).
//
// tree_dump describes a loaded tree as text, one line per path entry, for
// tests and debugging; nothing in the server calls it.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "command/bmem.h"
#include "command/node.h"

namespace json {
struct Doc;
}
namespace sv_cmd_state {
struct Cmds;
}

namespace cmd_tree {

// Quirk bits of a Spec: 1 time errors without position, 2 "@n" refused.
enum Quirks : int32_t { kQuirkTimeNoPos = 1, kQuirkNoNearest = 2 };

// Requirement id of a root child without a permission line: refused.
constexpr int32_t kNoLevel = -1;

struct Spec {
  std::string_view parser;
  std::string_view props;  // "k=v;k=v" sorted by key, or "-"
  int32_t kind;            // cmd_args kind, set by cmd_args::args_bind
  int64_t aux;
  int32_t quirks;
};

struct PathEnt {
  node::Node* node;
  std::string_view path;
};

struct Pending {
  node::Node* node;
  std::string_view path;
};

struct Tree {
  bmem::Arena* arena;
  node::Node* root;
  bmem::Vec<Spec> specs;
  bmem::Vec<PathEnt> paths;
  bmem::Vec<std::string_view> levels;
  std::string_view entity_types;
  sv_cmd_state::Cmds* registry;
};

// Sets the arena, creates the root, empties the vectors and the back-reference.
void tree_new(Tree& t, bmem::Arena& arena);
// Builds the nodes under the root; false (root left bare) when the text is
// not JSON with a root value.
bool tree_load(Tree& t, std::string_view json_text);
// Sets the requirement ids of the root's children from "name=level" lines;
// a child with no line gets kNoLevel.
void tree_apply_levels(Tree& t, std::string_view levels);
// Number of root children with requirement kNoLevel.
uint64_t roots_without_level(const Tree& t);

// The value of the last "name=..." line of a level text (lines end at "\n"
// or the end; lines without "=" are skipped); false when no line names it.
bool level_line(std::string_view levels, std::string_view name, std::string_view& value);
// A level text as a number: plain decimal digits within 0..2147483647, else
// -1 (unreadable; callers refuse).
int32_t level_number(std::string_view text);

// The node of the first path entry equal to path, or null.
node::Node* find_path(const Tree& t, std::string_view path);
// Interns a level text; its 1-based id.
int32_t level_index(Tree& t, std::string_view level);
// The argument record (Spec) of a 1-based custom id; unchecked (only the loader hands ids out).
Spec& tree_spec(const Tree& t, int32_t custom_id);
// The path of a 1-based command id, or empty when out of range.
std::string_view path_of_command(const Tree& t, int32_t command_id);
// The level text of a 1-based requirement id; "-" outside the table (0, kNoLevel).
std::string_view tree_level_name(const Tree& t, int32_t level_id);
// The path of a node of the tree; "?" when no path entry holds it (the root).
std::string_view tree_path_of(const Tree& t, const node::Node* n);

// Appends one line per path entry, in path order: the path, then tab-separated
// "literal\t-\t-" or "argument\t" parser "\t" property text, "exec=" 1 or 0,
// "perm=" the level text, "redirect=" the target's path or "-". A native
// argument shows its "brigadier:" name and a property text of the bounds
// that differ from the type's defaults (max before min), its string kind
// ("type=word", "type=phrase", "type=greedy"), or "-".
void tree_dump(const Tree& t, textbuf::Buf& out);
// The "brigadier:" parser name of a native argument kind; empty for others.
std::string_view native_name(int32_t kind);
// The property text tree_dump shows for a native argument type.
void dump_native_props(bmem::Arena& a, textbuf::Buf& out, const argtype::ArgType& type);
// "max=" and "min=" entries for the bounds that differ from the defaults,
// joined by ";"; "-" when both are the defaults.
void dump_range(textbuf::Buf& out, int64_t min, int64_t max, int64_t default_min, int64_t default_max);
// The same for real bounds with defaults -limit and limit, written as Java's
// Float.toString (as_float) or Double.toString.
void dump_frange(bmem::Arena& a, textbuf::Buf& out, bool as_float, double min, double max, double limit);
// Appends v as Java's Double.toString, or Float.toString of v narrowed to
// 32 bits when as_float, in UTF-8.
void put_num(bmem::Arena& a, textbuf::Buf& out, bool as_float, double v);

// Native "brigadier:" argument types; false for any other parser.
bool native_type(const json::Doc& d, std::string_view parser, int32_t props, argtype::ArgType& out);
// The sorted property text of a properties object (index -1: none).
std::string_view props_text(Tree& t, const json::Doc& d, int32_t props);
std::string_view copy_bytes(bmem::Arena& a, std::string_view s);

// JSON helpers shared with the declare writer: a member of an object (-1
// when missing or obj is not an object), a string member (empty when not a
// string), and a number as an integer: a JSON integer as itself, another
// number truncated toward zero and clamped to 64 bits (NaN 0).
int32_t jfind(const json::Doc& d, int32_t obj, const char* key);
std::string_view jfind_str(const json::Doc& d, int32_t obj, const char* key);
int64_t json_i64(const json::Doc& d, int32_t number);
std::string_view join_path(bmem::Arena& a, std::string_view parent, std::string_view name);

}  // namespace cmd_tree
