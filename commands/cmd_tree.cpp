// Loads the command-tree JSON into engine nodes, one recursive walk in
// document order (a node's path entry and Spec before its children's; a
// node attached to its parent after its whole subtree), then resolves
// redirects by path and interns permission levels.
#include "commands/cmd_tree.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "codecs/json.h"
#include "command/javanum.h"
#include "command/text.h"

namespace cmd_tree {

namespace {

// Falls back to dflt when props is -1, the key is missing or the member is not a JSON number, so a
// bound written as the string "3" counts as absent. jfind accepts -1 as the object, which lets
// callers pass a missing properties object straight through.
int64_t prop_i64(const json::Doc& d, int32_t props, const char* key, int64_t dflt) {
  int32_t m = jfind(d, props, key);
  if (m < 0 || json::json_kind(d, m) != json::kNumber) return dflt;
  return json_i64(d, m);
}

double prop_f64(const json::Doc& d, int32_t props, const char* key, double dflt) {
  int32_t m = jfind(d, props, key);
  if (m < 0 || json::json_kind(d, m) != json::kNumber) return dflt;
  return json::json_number(d, m);
}

// Keeps the lowest 32 bits instead of clamping: 4294967301 (2^32 + 5) becomes 5. The casts go
// through unsigned types so the narrowing is plain modular arithmetic.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Bytewise unsigned order, a proper prefix first.
bool str_lt(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  // memcmp compares bytes as unsigned, which gives the order described above. The n == 0 case
  // skips the call because an empty view may hold a null pointer.
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0;
  return a.size() < b.size();
}

struct Pair {
  std::string_view key, value;
};

void put_int(textbuf::Buf& b, int64_t v) {
  // The longest 64-bit value, the minimum with its sign, takes 20 characters, so to_chars cannot
  // run out of room and its error code needs no check.
  char digits[24];
  std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
  textbuf::buf_append(b, digits, static_cast<size_t>(r.ptr - digits));
}

// A JSON integer prints as plain digits, any other number in Java's Double.toString form, so 5
// gives "5" and 0.5 gives "0.5". The result is copied to the arena because the buffer is freed
// before returning.
std::string_view number_text(bmem::Arena& a, const json::Doc& d, int32_t m) {
  textbuf::Buf b;
  if (json::json_is_int(d, m)) put_int(b, json::json_int(d, m));
  else put_num(a, b, false, json::json_number(d, m));
  std::string_view out = copy_bytes(a, textbuf::buf_view(b));
  textbuf::buf_free(b);
  return out;
}

// "key=" entries joined by ";" as a property text: the separator before all
// but the first.
void put_entry(textbuf::Buf& b, bool& first, std::string_view key) {
  if (!first) textbuf::buf_push(b, ';');
  first = false;
  textbuf::buf_append_text(b, key);
  textbuf::buf_push(b, '=');
}

node::Node* make_node(Tree& t, const json::Doc& d, int32_t idx, std::string_view name, std::string_view path,
                      bmem::Vec<Pending>& pending);

// Each child's path entry is pushed by make_node before the recursion, so the path table is in
// pre-order: "time", then "time set", then the next sibling. The root's own path is empty, which
// makes join_path give its children their bare names. A node without a children object ends the
// recursion.
void load_children(Tree& t, const json::Doc& d, int32_t obj, node::Node* parent, std::string_view parent_path,
                   bmem::Vec<Pending>& pending) {
  int32_t children = jfind(d, obj, "children");
  if (children < 0 || json::json_kind(d, children) != json::kObject) return;
  for (int32_t c = json::json_child(d, children); c >= 0; c = json::json_next(d, c)) {
    // The key is copied because the node's path outlives the JSON document, which tree_load frees
    // at the end.
    std::string_view name = copy_bytes(*t.arena, json::json_key(d, c));
    std::string_view path = join_path(*t.arena, parent_path, name);
    node::Node* n = make_node(t, d, c, name, path, pending);
    load_children(t, d, c, n, path, pending);
    node::node_add_child(*t.arena, parent, n);
  }
}

// Each jfind returns -1 for a missing step and accepts -1 as input, so the chain needs one check
// at the end. A node without a level text gets 0, which lies outside the 1-based level table and
// so names no level.
int32_t perm_level_of(Tree& t, const json::Doc& d, int32_t idx) {
  int32_t perm = jfind(d, jfind(d, idx, "permissions"), "permission");
  int32_t level = jfind(d, perm, "level");
  if (level < 0 || json::json_kind(d, level) != json::kString) return 0;
  return level_index(t, copy_bytes(*t.arena, json::json_string(d, level)));
}

// Creates one node, not its children, and records its path. The redirect is only queued in
// pending, since its target may come later in the walk and have no path entry yet.
node::Node* make_node(Tree& t, const json::Doc& d, int32_t idx, std::string_view name, std::string_view path,
                      bmem::Vec<Pending>& pending) {
  bmem::Arena& a = *t.arena;
  text::U16 name16 = text::u16_from_str(a, name);
  node::Node* n = nullptr;
  // Only the exact type "literal" makes a literal; every other type text, or none, takes the
  // argument branch.
  if (jfind_str(d, idx, "type") == "literal") {
    n = node::node_literal(a, name16);
  } else {
    std::string_view parser = jfind_str(d, idx, "parser");
    int32_t props = jfind(d, idx, "properties");
    argtype::ArgType type{};
    if (!native_type(d, parser, props, type)) {
      // The parser text and properties move to the arena here; kind, aux and quirks start at 0.
      // The push must come before at_custom, since the new length serves as the 1-based id: the
      // first Spec gets id 1 and sits at index 0.
      Spec s{copy_bytes(a, parser), props_text(t, d, props), 0, 0, 0};
      bmem::vec_push(a, t.specs, s);
      type = argtype::at_custom(static_cast<int32_t>(t.specs.len));
    }
    n = node::node_argument(a, name16, type);
  }
  n->requirement = perm_level_of(t, d, idx);
  // Every node gets an entry, executable or not, so path_of_command can index the table directly.
  bmem::vec_push(a, t.paths, PathEnt{n, path});
  int32_t exec = jfind(d, idx, "executable");
  // The length just after this node's push is its command id: the third entry gets 3, and
  // path_of_command(3) reads index 2. Pushing anything to the table between these steps would give
  // the node another entry's id. A command left at 0 means not executable.
  if (exec >= 0 && json::json_kind(d, exec) == json::kTrue) n->command = static_cast<int32_t>(t.paths.len);
  int32_t redirect = jfind(d, idx, "redirect");
  // An empty redirect array counts as no redirect.
  if (redirect >= 0 && json::json_kind(d, redirect) == json::kArray && json::json_count(d, redirect) > 0) {
    textbuf::Buf joined;
    for (int32_t e = json::json_child(d, redirect); e >= 0; e = json::json_next(d, e)) {
      // Elements that are not strings are skipped, and the rest join into the form join_path
      // builds: ["time", "set"] becomes "time set", which find_path can compare directly.
      if (json::json_kind(d, e) != json::kString) continue;
      if (joined.len > 0) textbuf::buf_push(joined, ' ');
      textbuf::buf_append_text(joined, json::json_string(d, e));
    }
    bmem::vec_push(a, pending, Pending{n, copy_bytes(a, textbuf::buf_view(joined))});
    textbuf::buf_free(joined);
  }
  return n;
}

}  // namespace

int32_t jfind(const json::Doc& d, int32_t obj, const char* key) {
  if (obj < 0 || json::json_kind(d, obj) != json::kObject) return -1;
  return json::json_get_c(d, obj, key);
}

std::string_view jfind_str(const json::Doc& d, int32_t obj, const char* key) {
  int32_t m = jfind(d, obj, key);
  if (m < 0 || json::json_kind(d, m) != json::kString) return {};
  return json::json_string(d, m);
}

// Integers are returned directly because a trip through double would lose precision above 2^53.
int64_t json_i64(const json::Doc& d, int32_t number) {
  if (json::json_is_int(d, number)) return json::json_int(d, number);
  double v = std::trunc(json::json_number(d, number));
  if (!(v == v)) return 0;
  // The literal rounds to 2^63 as a double, one past INT64_MAX, so >= catches exactly the values
  // whose cast would overflow. For example, 1e30 gives INT64_MAX, while -2.7 was already cut to -2
  // and passes through.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// The result lives as long as the arena and has no terminating zero. Empty input returns an empty
// view without allocating or calling memcpy on a possibly null pointer.
std::string_view copy_bytes(bmem::Arena& a, std::string_view s) {
  if (s.empty()) return {};
  auto* p = static_cast<char*>(bmem::arena_alloc(a, s.size()));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

// An empty parent adds no separator, so "time" stays "time", while parent "time" and name "set"
// give "time set". An empty name below a parent still leaves the trailing space.
std::string_view join_path(bmem::Arena& a, std::string_view parent, std::string_view name) {
  if (parent.empty()) return copy_bytes(a, name);
  auto* p = static_cast<char*>(bmem::arena_alloc(a, parent.size() + 1 + name.size()));
  std::memcpy(p, parent.data(), parent.size());
  p[parent.size()] = ' ';
  if (!name.empty()) std::memcpy(p + parent.size() + 1, name.data(), name.size());
  return {p, parent.size() + 1 + name.size()};
}

// Resetting the vectors only drops their handles; the storage they pointed to belongs to the arena
// they were pushed into.
void tree_new(Tree& t, bmem::Arena& arena) {
  t.arena = &arena;
  t.root = node::node_root(arena);
  t.specs = {};
  t.paths = {};
  t.levels = {};
  t.entity_types = {};
  t.registry = nullptr;
}

// The parse checks come before any node is made, so a failed load leaves the root unchanged.
// Redirects are resolved once the walk has filled the path table.
bool tree_load(Tree& t, std::string_view json_text) {
  json::Doc d;
  json::json_new(d);
  json::ParseResult r = json::json_parse_span(d, json_text);
  int32_t root = json::json_root(d);
  if (!r.ok || json::json_err_code(d) != json::kNoError || root < 0) {
    json::json_free(d);
    return false;
  }
  bmem::Vec<Pending> pending{};
  load_children(t, d, root, t.root, {}, pending);
  for (uint64_t i = 0; i < pending.len; ++i) {
    node::Node* target = find_path(t, pending.data[i].path);
    // A redirect whose path matches no entry is dropped, and its node stays without one.
    if (target != nullptr) node::node_forward(pending.data[i].node, target, 0, 0);
  }
  // The document can go now: names, paths, parser names, property texts and level texts were all
  // copied out of it during the walk.
  json::json_free(d);
  return true;
}

// A missing bound becomes the widest value of its type. These defaults must equal the ones
// dump_native_props compares with, or a dump would show bounds the JSON never gave. For any other
// parser out is left untouched, and make_node then builds a custom type.
bool native_type(const json::Doc& d, std::string_view parser, int32_t props, argtype::ArgType& out) {
  if (parser == "brigadier:bool") {
    out = argtype::at_bool();
  } else if (parser == "brigadier:integer") {
    out = argtype::at_int(low32(prop_i64(d, props, "min", INT32_MIN)), low32(prop_i64(d, props, "max", INT32_MAX)));
  } else if (parser == "brigadier:long") {
    out = argtype::at_long(prop_i64(d, props, "min", INT64_MIN), prop_i64(d, props, "max", INT64_MAX));
  } else if (parser == "brigadier:float") {
    // This is the largest finite float written as a double, so narrowing it is exact and gives
    // FLT_MAX.
    const double fmax = 3.4028234663852886e38;
    out = argtype::at_float(static_cast<float>(prop_f64(d, props, "min", -fmax)),
                            static_cast<float>(prop_f64(d, props, "max", fmax)));
  } else if (parser == "brigadier:double") {
    const double dmax = 1.7976931348623157e308;
    out = argtype::at_double(prop_f64(d, props, "min", -dmax), prop_f64(d, props, "max", dmax));
  } else if (parser == "brigadier:string") {
    std::string_view type = jfind_str(d, props, "type");
    // Any type text other than "word" or "greedy", including a missing one, gives the plain string
    // type.
    out = type == "word" ? argtype::at_word() : type == "greedy" ? argtype::at_greedy() : argtype::at_string();
  } else {
    return false;
  }
  return true;
}

// Sorting makes the text independent of member order: {"type":"players","amount":"single"} gives
// "amount=single;type=players". Members that are neither strings nor numbers keep their key with
// an empty value, as in "key=".
std::string_view props_text(Tree& t, const json::Doc& d, int32_t props) {
  bmem::Arena& a = *t.arena;
  bmem::Vec<Pair> pairs{};
  if (props >= 0 && json::json_kind(d, props) == json::kObject) {
    for (int32_t m = json::json_child(d, props); m >= 0; m = json::json_next(d, m)) {
      std::string_view value;
      uint8_t kind = json::json_kind(d, m);
      if (kind == json::kString) value = copy_bytes(a, json::json_string(d, m));
      else if (kind == json::kNumber) value = number_text(a, d, m);
      bmem::vec_push(a, pairs, Pair{copy_bytes(a, json::json_key(d, m)), value});
    }
  }
  if (pairs.len == 0) return "-";
  for (uint64_t i = 1; i < pairs.len; ++i) {  // stable insertion sort
    Pair p = pairs.data[i];
    uint64_t j = i;
    // The strict comparison stops at an equal key, so duplicate keys stay in document order.
    while (j > 0 && str_lt(p.key, pairs.data[j - 1].key)) {
      pairs.data[j] = pairs.data[j - 1];
      --j;
    }
    pairs.data[j] = p;
  }
  textbuf::Buf b;
  for (uint64_t i = 0; i < pairs.len; ++i) {
    if (i > 0) textbuf::buf_push(b, ';');
    textbuf::buf_append_text(b, pairs.data[i].key);
    textbuf::buf_push(b, '=');
    textbuf::buf_append_text(b, pairs.data[i].value);
  }
  std::string_view out = copy_bytes(a, textbuf::buf_view(b));
  textbuf::buf_free(b);
  return out;
}

// The scan runs on after a match, which is how the last line wins: "a=2\na=4" gives "4" for a.
// Each line splits at its first "=", so a value may contain more of them. On success value points
// into levels; on failure it is left as it was.
bool level_line(std::string_view levels, std::string_view name, std::string_view& value) {
  bool found = false;
  size_t pos = 0;
  while (pos < levels.size()) {
    size_t end = levels.find('\n', pos);
    if (end == std::string_view::npos) end = levels.size();
    std::string_view line = levels.substr(pos, end - pos);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && line.substr(0, eq) == name) {
      value = line.substr(eq + 1);
      found = true;
    }
    pos = end + 1;
  }
  return found;
}

int32_t level_number(std::string_view text) {
  if (text.empty()) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
    // Checking after every digit keeps v within 31 bits before the next multiplication, so the
    // 64-bit arithmetic cannot overflow however long the text is. "2147483647" passes and
    // "2147483648" gives -1.
    if (v > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(v);
}

// Stores the view itself on a miss, so the caller must pass bytes that live as long as the tree;
// both callers copy into the arena first. Equal texts share one id.
int32_t level_index(Tree& t, std::string_view level) {
  for (uint64_t i = 0; i < t.levels.len; ++i) {
    if (t.levels.data[i] == level) return static_cast<int32_t>(i + 1);
  }
  bmem::vec_push(*t.arena, t.levels, level);
  return static_cast<int32_t>(t.levels.len);
}

// Run this after tree_load, since it works on the children then present. It replaces the
// requirement read from the JSON for the root's direct children only; deeper nodes keep theirs.
void tree_apply_levels(Tree& t, std::string_view levels) {
  for (uint64_t i = 0; i < node::node_children_len(t.root); ++i) {
    node::Node* child = node::node_child_at(t.root, i);
    std::string_view name = text::u16_to_str(*t.arena, child->name);
    std::string_view value;
    child->requirement = level_line(levels, name, value) ? level_index(t, copy_bytes(*t.arena, value)) : kNoLevel;
  }
}

// Meaningful after tree_apply_levels, the step that hands out kNoLevel; loading alone leaves 0 or
// a table id.
uint64_t roots_without_level(const Tree& t) {
  uint64_t n = 0;
  for (uint64_t i = 0; i < node::node_children_len(t.root); ++i) {
    if (node::node_child_at(t.root, i)->requirement == kNoLevel) ++n;
  }
  return n;
}

node::Node* find_path(const Tree& t, std::string_view path) {
  for (uint64_t i = 0; i < t.paths.len; ++i) {
    if (t.paths.data[i].path == path) return t.paths.data[i].node;
  }
  return nullptr;
}

Spec& tree_spec(const Tree& t, int32_t custom_id) { return t.specs.data[custom_id - 1]; }

std::string_view path_of_command(const Tree& t, int32_t command_id) {
  // The sign test comes first because a negative id would turn into a huge unsigned number. Id 0,
  // the mark of a node that is not executable, also ends here.
  if (command_id <= 0 || static_cast<uint64_t>(command_id) > t.paths.len) return {};
  return t.paths.data[command_id - 1].path;
}

std::string_view tree_level_name(const Tree& t, int32_t level_id) {
  if (level_id <= 0 || static_cast<uint64_t>(level_id) > t.levels.len) return "-";
  return t.levels.data[level_id - 1];
}

std::string_view tree_path_of(const Tree& t, const node::Node* n) {
  for (uint64_t i = 0; i < t.paths.len; ++i) {
    if (t.paths.data[i].node == n) return t.paths.data[i].path;
  }
  return "?";
}

void put_num(bmem::Arena& a, textbuf::Buf& out, bool as_float, double v) {
  text::B16 t = text::b16_new();
  // The narrowing decides the digits: 0.1f held as a double would print as 0.10000000149011612,
  // but as a float it prints as 0.1.
  if (as_float) javanum::put_float(a, t, static_cast<float>(v));
  else javanum::put_double(a, t, v);
  textbuf::buf_append_text(out, text::u16_to_str(a, text::b16_view(t)));
}

std::string_view native_name(int32_t kind) {
  // Indexed by distance from kBool, so the order must follow the kind constants. The last three
  // kinds are all forms of one string parser and share its name.
  static constexpr std::string_view kNames[] = {"brigadier:bool",   "brigadier:integer", "brigadier:long",
                                                "brigadier:float",  "brigadier:double",  "brigadier:string",
                                                "brigadier:string", "brigadier:string"};
  if (kind < argtype::kBool || kind > argtype::kGreedy) return {};
  return kNames[kind - argtype::kBool];
}

// first doubles as the "nothing written" flag: bounds 1 to 10 give "max=10;min=1", while two
// default bounds leave it true and give "-".
void dump_range(textbuf::Buf& out, int64_t min, int64_t max, int64_t default_min, int64_t default_max) {
  bool first = true;
  if (max != default_max) {
    put_entry(out, first, "max");
    put_int(out, max);
  }
  if (min != default_min) {
    put_entry(out, first, "min");
    put_int(out, min);
  }
  if (first) textbuf::buf_push(out, '-');
}

void dump_frange(bmem::Arena& a, textbuf::Buf& out, bool as_float, double min, double max, double limit) {
  bool first = true;
  if (max != limit) {
    put_entry(out, first, "max");
    put_num(a, out, as_float, max);
  }
  if (min != -limit) {
    put_entry(out, first, "min");
    put_num(a, out, as_float, min);
  }
  if (first) textbuf::buf_push(out, '-');
}

void dump_native_props(bmem::Arena& a, textbuf::Buf& out, const argtype::ArgType& type) {
  switch (type.kind) {
    case argtype::kInteger: return dump_range(out, type.int_min, type.int_max, INT32_MIN, INT32_MAX);
    case argtype::kLong: return dump_range(out, type.int_min, type.int_max, INT64_MIN, INT64_MAX);
    case argtype::kFloat: return dump_frange(a, out, true, type.real_min, type.real_max, FLT_MAX);
    case argtype::kDouble: return dump_frange(a, out, false, type.real_min, type.real_max, DBL_MAX);
    case argtype::kWord: textbuf::buf_append_text(out, "type=word"); return;
    case argtype::kString: textbuf::buf_append_text(out, "type=phrase"); return;
    case argtype::kGreedy: textbuf::buf_append_text(out, "type=greedy"); return;
    default: textbuf::buf_push(out, '-'); return;
  }
}

// The three node forms each write the same number of tab-separated columns, so the exec, perm and
// redirect fields line up for every line. Native properties are rebuilt from the engine type,
// custom ones come from the Spec text.
void tree_dump(const Tree& t, textbuf::Buf& out) {
  bmem::Arena scratch{};  // number texts of this call only
  for (uint64_t i = 0; i < t.paths.len; ++i) {
    const node::Node* n = t.paths.data[i].node;
    textbuf::buf_append_text(out, t.paths.data[i].path);
    if (n->kind != node::kArgument) {
      textbuf::buf_append_text(out, "\tliteral\t-\t-");
    } else if (n->type.kind == argtype::kCustom) {
      const Spec& s = tree_spec(t, n->type.custom_id);
      textbuf::buf_append_text(out, "\targument\t");
      textbuf::buf_append_text(out, s.parser);
      textbuf::buf_push(out, '\t');
      textbuf::buf_append_text(out, s.props);
    } else {
      textbuf::buf_append_text(out, "\targument\t");
      textbuf::buf_append_text(out, native_name(n->type.kind));
      textbuf::buf_push(out, '\t');
      dump_native_props(scratch, out, n->type);
    }
    textbuf::buf_append_text(out, n->command != 0 ? "\texec=1\tperm=" : "\texec=0\tperm=");
    textbuf::buf_append_text(out, tree_level_name(t, n->requirement));
    textbuf::buf_append_text(out, "\tredirect=");
    textbuf::buf_append_text(out, n->redirect == nullptr ? std::string_view("-") : tree_path_of(t, n->redirect));
    textbuf::buf_push(out, '\n');
  }
  bmem::arena_free(scratch);
}

}  // namespace cmd_tree
