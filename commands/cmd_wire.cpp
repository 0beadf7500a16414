// Declare-commands body: breadth-first numbering of the JSON nodes, then one
// pass writing each node with the protocol's VarInt and big-endian forms.
#include "commands/cmd_wire.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/json.h"
#include "commands/cmd_tree.h"

namespace cmd_wire {

namespace {

// Read-only state for one declare call. The document must outlive it, since d is only a pointer.
// An empty levels text turns filtering off.
struct Ctx {
  const json::Doc* d;
  int32_t root;
  std::string_view levels;
  int32_t op_level;
};

// Writes the lowest n bytes, highest first, and drops the bits above them: 0x1234 with n = 4 gives
// 00 00 12 34. Negative values passed as two's complement keep their sign pattern at either width.
void put_be(textbuf::Buf& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) textbuf::buf_push(b, static_cast<uint8_t>(v >> (8 * i)));
}

// The length prefix counts bytes, not characters.
void put_name(textbuf::Buf& b, std::string_view s) {
  push_varint(b, static_cast<uint32_t>(s.size()));
  textbuf::buf_append_text(b, s);
}

int32_t children_of(const json::Doc& d, int32_t n) {
  int32_t c = cmd_tree::jfind(d, n, "children");
  return c >= 0 && json::json_kind(d, c) == json::kObject ? c : -1;
}

// Only direct children of the root are filtered. A name without a line, or with an unreadable
// level, is hidden; "stop=3" is hidden at op_level 2 and shown at 3. enumerate and push_node must
// both use this test, or a node would refer to a child that has no index.
bool visible(const Ctx& c, int32_t parent, int32_t child) {
  if (parent != c.root || c.levels.empty()) return true;
  std::string_view value;
  if (!cmd_tree::level_line(c.levels, json::json_key(*c.d, child), value)) return false;
  int32_t level = cmd_tree::level_number(value);
  return level >= 0 && level <= c.op_level;
}

// Follows the names from the root through each children object and returns the target's JSON
// index, or -1 as soon as a step is missing. An empty array means no redirect, not a redirect to
// the root. An element that is not a string is looked up as an empty name.
int32_t redirect_target(const json::Doc& d, int32_t root, int32_t n) {
  int32_t r = cmd_tree::jfind(d, n, "redirect");
  if (r < 0 || json::json_kind(d, r) != json::kArray || json::json_count(d, r) == 0) return -1;
  int32_t cur = root;
  for (int32_t e = json::json_child(d, r); e >= 0; e = json::json_next(d, e)) {
    int32_t ch = children_of(d, cur);
    if (ch < 0) return -1;
    std::string_view name = json::json_kind(d, e) == json::kString ? json::json_string(d, e) : std::string_view{};
    cur = json::json_get(d, ch, reinterpret_cast<const uint8_t*>(name.data()), name.size());
    if (cur < 0) return -1;
  }
  return cur;
}

// A node's position in the list is the index it has in the packet, so this turns JSON indexes into
// wire indexes.
int64_t index_of(const std::vector<int32_t>& list, int32_t idx) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == idx) return static_cast<int64_t>(i);
  }
  return -1;
}

// Breadth first; each node appended once, in the order first taken.
void enumerate(const Ctx& c, std::vector<int32_t>& list) {
  const json::Doc& d = *c.d;
  std::vector<int32_t> queue{c.root};
  // The queue grows while it is read, so the loop uses a position rather than iterators, which
  // push_back could invalidate. With children a and b under the root and x under a, the order is
  // root 0, a 1, b 2, x 3.
  for (size_t head = 0; head < queue.size(); ++head) {
    int32_t n = queue[head];
    // A node can be queued twice, as a child and as a redirect target. Skipping it here also ends
    // the walk when redirects form a cycle.
    if (index_of(list, n) >= 0) continue;
    list.push_back(n);
    int32_t ch = children_of(d, n);
    for (int32_t k = ch < 0 ? -1 : json::json_child(d, ch); k >= 0; k = json::json_next(d, k)) {
      if (visible(c, n, k)) queue.push_back(k);
    }
    int32_t target = redirect_target(d, c.root, n);
    // Targets are queued without the visible test, so the index push_node writes for a redirect
    // always exists.
    if (target >= 0) queue.push_back(target);
  }
}

int32_t number_member(const json::Doc& d, int32_t props, const char* key) {
  int32_t m = cmd_tree::jfind(d, props, key);
  return m >= 0 && json::json_kind(d, m) == json::kNumber ? m : -1;
}

// The flag byte tells the client which bounds follow, 1 for min and 2 for max, with min first. At
// width 4, a lone min of 0 gives 01 00 00 00 00.
void push_int_bound(textbuf::Buf& b, const json::Doc& d, int32_t props, int width) {
  int32_t lo = number_member(d, props, "min"), hi = number_member(d, props, "max");
  textbuf::buf_push(b, static_cast<uint8_t>((lo >= 0 ? 1 : 0) | (hi >= 0 ? 2 : 0)));
  if (lo >= 0) put_be(b, static_cast<uint64_t>(cmd_tree::json_i64(d, lo)), width);
  if (hi >= 0) put_be(b, static_cast<uint64_t>(cmd_tree::json_i64(d, hi)), width);
}

void push_real(textbuf::Buf& b, double v, bool as_double) {
  if (as_double) {
    uint64_t bits;
    // Copying the bytes yields the IEEE bit pattern without breaking aliasing rules; 1.0 as a
    // float goes out as 3F 80 00 00.
    std::memcpy(&bits, &v, 8);
    put_be(b, bits, 8);
  } else {
    float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_be(b, bits, 4);
  }
}

void push_real_bound(textbuf::Buf& b, const json::Doc& d, int32_t props, bool as_double) {
  int32_t lo = number_member(d, props, "min"), hi = number_member(d, props, "max");
  textbuf::buf_push(b, static_cast<uint8_t>((lo >= 0 ? 1 : 0) | (hi >= 0 ? 2 : 0)));
  if (lo >= 0) push_real(b, json::json_number(d, lo), as_double);
  if (hi >= 0) push_real(b, json::json_number(d, hi), as_double);
}

// The client decides from the parser how many property bytes to read, so a wrong length here would
// shift everything after it. Parsers without a branch, such as "brigadier:bool", write nothing.
void push_props(textbuf::Buf& b, const json::Doc& d, std::string_view parser, int32_t props) {
  if (parser == "brigadier:integer") {
    push_int_bound(b, d, props, 4);
  } else if (parser == "brigadier:long") {
    push_int_bound(b, d, props, 8);
  } else if (parser == "brigadier:float") {
    push_real_bound(b, d, props, false);
  } else if (parser == "brigadier:double") {
    push_real_bound(b, d, props, true);
  } else if (parser == "brigadier:string") {
    std::string_view type = cmd_tree::jfind_str(d, props, "type");
    textbuf::buf_push(b, type == "word" ? 0 : type == "greedy" ? 2 : 1);
  } else if (parser == "minecraft:entity") {
    uint8_t flags = (cmd_tree::jfind_str(d, props, "amount") == "single" ? 1 : 0) |
                    (cmd_tree::jfind_str(d, props, "type") == "players" ? 2 : 0);
    textbuf::buf_push(b, flags);
  } else if (parser == "minecraft:score_holder") {
    textbuf::buf_push(b, cmd_tree::jfind_str(d, props, "amount") == "multiple" ? 1 : 0);
  } else if (parser == "minecraft:time") {
    int32_t lo = number_member(d, props, "min");
    // There is no flag byte here: the four bytes are always written, as zero when min is missing.
    put_be(b, lo >= 0 ? static_cast<uint64_t>(cmd_tree::json_i64(d, lo)) : 0, 4);
  } else if (parser == "minecraft:resource_or_tag" || parser == "minecraft:resource_or_tag_key" ||
             parser == "minecraft:resource" || parser == "minecraft:resource_key") {
    put_name(b, cmd_tree::jfind_str(d, props, "registry"));
  }
}

// Field order is fixed: flags, child count, child indexes, redirect index, name, parser id,
// properties. It needs the finished list, because children and targets often come later than the
// node itself. On an unknown parser it returns false with part of the node already written.
bool push_node(textbuf::Buf& b, const Ctx& c, int32_t n, const std::vector<int32_t>& list,
               std::string_view parser_ids) {
  const json::Doc& d = *c.d;
  std::string_view type = cmd_tree::jfind_str(d, n, "type");
  bool literal = n != c.root && type == "literal";
  bool argument = n != c.root && type == "argument";
  int32_t exec = cmd_tree::jfind(d, n, "executable");
  int32_t target = redirect_target(d, c.root, n);
  // The low two bits hold the node type, 0 for the root; an executable literal with a redirect
  // gives 1 + 4 + 8 = 13.
  uint8_t flags = static_cast<uint8_t>((literal ? 1 : argument ? 2 : 0) |
                                       (exec >= 0 && json::json_kind(d, exec) == json::kTrue ? 0x04 : 0) |
                                       (target >= 0 ? 0x08 : 0));
  textbuf::buf_push(b, flags);
  int32_t ch = children_of(d, n);
  uint32_t count = 0;
  // The count precedes the indexes on the wire, so the children are walked twice with the same
  // test.
  for (int32_t k = ch < 0 ? -1 : json::json_child(d, ch); k >= 0; k = json::json_next(d, k)) {
    if (visible(c, n, k)) ++count;
  }
  push_varint(b, count);
  for (int32_t k = ch < 0 ? -1 : json::json_child(d, ch); k >= 0; k = json::json_next(d, k)) {
    if (visible(c, n, k)) push_varint(b, static_cast<uint32_t>(index_of(list, k)));
  }
  if (target >= 0) push_varint(b, static_cast<uint32_t>(index_of(list, target)));
  if (literal || argument) put_name(b, json::json_key(d, n));
  if (argument) {
    std::string_view parser = cmd_tree::jfind_str(d, n, "parser");
    int32_t id = parser_id(parser_ids, parser);
    if (id < 0) return false;
    push_varint(b, static_cast<uint32_t>(id));
    push_props(b, d, parser, cmd_tree::jfind(d, n, "properties"));
  }
  return true;
}

}  // namespace

// Sends seven bits per byte, lowest group first, with the top bit set on all but the last: 300
// becomes AC 02. A 32-bit value takes at most five bytes.
void push_varint(textbuf::Buf& b, uint32_t v) {
  while (v >= 0x80) {
    textbuf::buf_push(b, static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  textbuf::buf_push(b, static_cast<uint8_t>(v));
}

bool span_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The first line naming the parser decides, unlike level_line, where the last one does. An
// unreadable number gives -1, the same as a missing line.
int32_t parser_id(std::string_view parser_ids, std::string_view parser) {
  size_t pos = 0;
  while (pos < parser_ids.size()) {
    size_t end = parser_ids.find('\n', pos);
    if (end == std::string_view::npos) end = parser_ids.size();
    std::string_view line = parser_ids.substr(pos, end - pos);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && span_equals(line.substr(0, eq), parser)) {
      return cmd_tree::level_number(line.substr(eq + 1));
    }
    pos = end + 1;
  }
  return -1;
}

// A parse failure leaves out untouched, but a failing node leaves a partial body in it, so the
// caller must discard out whenever this returns false.
bool wire_declare_level(std::string_view tree_json, std::string_view parser_ids, std::string_view levels,
                        int32_t op_level, textbuf::Buf& out) {
  json::Doc d;
  json::json_new(d);
  json::ParseResult r = json::json_parse_span(d, tree_json);
  int32_t root = json::json_root(d);
  if (!r.ok || json::json_err_code(d) != json::kNoError || root < 0) {
    json::json_free(d);
    return false;
  }
  Ctx c{&d, root, levels, op_level};
  std::vector<int32_t> list;
  enumerate(c, list);
  push_varint(out, static_cast<uint32_t>(list.size()));
  bool ok = true;
  for (int32_t n : list) {
    if (!push_node(out, c, n, list, parser_ids)) {
      ok = false;
      break;
    }
  }
  // The body ends with the root's index, which is 0 because enumerate takes the root first.
  push_varint(out, 0);
  json::json_free(d);
  return ok;
}

bool wire_declare(std::string_view tree_json, std::string_view parser_ids, textbuf::Buf& out) {
  // With an empty level text visible accepts every node, so the op level of 0 is never compared.
  return wire_declare_level(tree_json, parser_ids, {}, 0, out);
}

}  // namespace cmd_wire
