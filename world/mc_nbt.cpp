/*
 * Builds a node tree from binary NBT, answers lookups on it, and turns it back into binary or a
 * text dump. doc_parse sets up node 0 and the root, then read_payload recurses through lists and
 * compounds, with new_node supplying indices and blob_put storing names, strings and array bytes.
 * Nodes refer to each other by index and to the blob by offset, because both can move while they
 * grow. The accessors and both writers follow the same first/next links, so a document must be
 * parsed before they are used.
 */
#include "world/mc_nbt.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "world/nbt.h"

namespace mc_nbt {

namespace {

// Returns the index of a fresh node, or 0 at the node limit or when memory runs out. Growing moves
// the array (64, 128, 256 nodes and so on), so no Node reference or pointer may be held across a
// call; the readers index doc.nodes again each time.
uint32_t new_node(Doc& doc, uint8_t tag) {
  if (doc.node_count >= kMaxNodes) return 0;
  if (doc.node_count == doc.node_cap) {
    uint32_t cap = doc.node_cap == 0 ? 64 : doc.node_cap * 2;
    Node* grown = static_cast<Node*>(std::malloc(sizeof(Node) * cap));
    if (!grown) return 0;
    if (doc.node_count) std::memcpy(grown, doc.nodes, sizeof(Node) * doc.node_count);
    // The old array is released only after the copy, so a failed malloc above leaves the existing
    // nodes intact and still owned by doc.
    std::free(doc.nodes);
    doc.nodes = grown;
    doc.node_cap = cap;
  }
  uint32_t idx = doc.node_count++;
  doc.nodes[idx] = Node{};
  doc.nodes[idx].tag = tag;
  return idx;
}

// Appends bytes to the blob; the old length, or -1 past the limit or on failure.
int64_t blob_put(Doc& doc, const void* p, uint64_t n) {
  if (doc.blob.len + n > kMaxBlob) return -1;
  uint64_t off = doc.blob.len;
  if (!textbuf::buf_append(doc.blob, p, n)) return -1;
  // The limit of 268,435,456 bytes keeps every offset within 32 bits, which is why callers can
  // narrow it for name_off.
  return static_cast<int64_t>(off);
}

// Links child at the end of the parent's chain in constant time through last. A first of 0 can
// mean "no children" because index 0 is never handed out as a child.
void append_child(Doc& doc, uint32_t parent, uint32_t child) {
  Node& p = doc.nodes[parent];
  if (p.first) doc.nodes[p.last].next = child;
  else p.first = child;
  p.last = child;
  p.count++;
}

uint32_t read_payload(Doc& doc, bytes::Bytes& in, uint8_t tag, uint32_t depth, uint32_t node);

// Reads elements that carry neither tag nor name; all share the type from the list header. The
// node's count grows in append_child instead of being taken from the header, so after a failure
// half way it still equals the number of linked children.
uint32_t read_list(Doc& doc, bytes::Bytes& in, uint32_t depth, uint32_t node) {
  uint8_t et;
  int32_t count;
  // The header refuses counts the input cannot hold before any node is made.
  switch (nbt::nbt_read_list_header(in, et, count).status) {
    case nbt::kOk: break;
    case nbt::kBadType: return kBadTagType;
    case nbt::kShortInput: return kEndsEarly;
    default: return kBadLength;
  }
  doc.nodes[node].list_type = et;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t child = new_node(doc, et);
    if (!child) return kLimit;
    append_child(doc, node, child);
    uint32_t st = read_payload(doc, in, et, depth + 1, child);
    if (st) return st;
  }
  return kParseOk;
}

// Reads entries of tag, name and payload until an End tag. An entry is linked only once its name
// is stored, but before its payload is read, so after a payload error the partial entry can still
// be reached from its parent.
uint32_t read_compound(Doc& doc, bytes::Bytes& in, uint32_t depth, uint32_t node) {
  for (;;) {
    auto t = nbt::nbt_read_type(in);
    if (t.status != nbt::kOk) return kEndsEarly;
    if (t.value == nbt::kEnd) return kParseOk;
    uint64_t len;
    auto name = nbt::nbt_read_name(in, len);
    if (name.status != nbt::kOk) return kEndsEarly;
    uint32_t child = new_node(doc, t.value);
    if (!child) return kLimit;
    int64_t off = blob_put(doc, name.value, len);
    if (off < 0) return kLimit;
    doc.nodes[child].name_off = static_cast<uint32_t>(off);
    doc.nodes[child].name_len = static_cast<uint32_t>(len);
    append_child(doc, node, child);
    uint32_t st = read_payload(doc, in, t.value, depth + 1, child);
    if (st) return st;
  }
}

uint32_t read_scalar(Doc& doc, bytes::Bytes& in, uint8_t tag, uint32_t node) {
  nbt::Result<int64_t> r;
  switch (tag) {
    case nbt::kByte: r = nbt::nbt_read_i8(in); break;
    case nbt::kShort: r = nbt::nbt_read_i16(in); break;
    case nbt::kInt: r = nbt::nbt_read_i32(in); break;
    case nbt::kLong: r = nbt::nbt_read_i64(in); break;
    case nbt::kFloat: {
      auto f = nbt::nbt_read_f32(in);
      // The reader yields the raw bits, not a number, and the cast keeps them unchanged. A float
      // therefore sits in the low 32 bits with zeros above it.
      r = {f.status, static_cast<int64_t>(f.value)};
      break;
    }
    default: {
      auto f = nbt::nbt_read_f64(in);
      r = {f.status, static_cast<int64_t>(f.value)};
      break;
    }
  }
  if (r.status != nbt::kOk) return kEndsEarly;
  doc.nodes[node].value = r.value;
  return kParseOk;
}

uint32_t read_string(Doc& doc, bytes::Bytes& in, uint32_t node) {
  uint64_t len;
  auto s = nbt::nbt_read_string(in, len);
  if (s.status != nbt::kOk) return kEndsEarly;
  int64_t off = blob_put(doc, s.value, len);
  if (off < 0) return kLimit;
  doc.nodes[node].value = off;
  // For a string, count holds its bytes and value its blob offset; nbt_str and the writers rely on
  // this pairing.
  doc.nodes[node].count = static_cast<uint32_t>(len);
  return kParseOk;
}

uint32_t read_array(Doc& doc, bytes::Bytes& in, uint64_t elem, uint32_t node) {
  auto n = nbt::nbt_read_array_len(in, elem);
  if (n.status != nbt::kOk) return kBadLength;
  // Cannot overflow: the count is below 2^31 and elem is at most 8.
  uint64_t size = static_cast<uint64_t>(n.value) * elem;
  auto span = bytes::get_span(in, size);
  if (span.code != bytes::kOk) return kBadLength;
  int64_t off = blob_put(doc, span.value, size);
  if (off < 0) return kLimit;
  doc.nodes[node].value = off;
  doc.nodes[node].count = static_cast<uint32_t>(n.value);
  return kParseOk;
}

uint32_t read_payload(Doc& doc, bytes::Bytes& in, uint8_t tag, uint32_t depth, uint32_t node) {
  // Bounds the recursion of this function with read_list and read_compound. Scalars count as a
  // level too: the root's payload is level 1, an integer directly inside it is level 2.
  if (depth > kMaxDepth) return kTooDeep;
  switch (tag) {
    case nbt::kByte: case nbt::kShort: case nbt::kInt: case nbt::kLong: case nbt::kFloat: case nbt::kDouble:
      return read_scalar(doc, in, tag, node);
    case nbt::kString: return read_string(doc, in, node);
    case nbt::kByteArray: return read_array(doc, in, 1, node);
    case nbt::kIntArray: return read_array(doc, in, 4, node);
    case nbt::kLongArray: return read_array(doc, in, 8, node);
    case nbt::kList: return read_list(doc, in, depth, node);
    case nbt::kCompound: return read_compound(doc, in, depth, node);
    default: return kBadTagType;
  }
}

// Relies on the byte, short, int and long tags being consecutive.
bool is_integer(uint8_t tag) { return tag >= nbt::kByte && tag <= nbt::kLong; }

uint64_t array_elem_size(uint8_t tag) {
  return tag == nbt::kByteArray ? 1 : tag == nbt::kIntArray ? 4 : tag == nbt::kLongArray ? 8 : 0;
}

uint64_t load_be(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// Formats through a 64-byte stack buffer, so the text must stay below 64 characters. The longest
// produced here is a double's dump, 22 characters: "f64:0x" and 16 digits. The attribute lets the
// compiler check arguments against the format.
bool append_fmt(textbuf::Buf& buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool append_fmt(textbuf::Buf& buf, const char* fmt, ...) {
  char tmp[64];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  return n >= 0 && textbuf::buf_append(buf, tmp, static_cast<size_t>(n));
}

}  // namespace

Doc doc_new() { return Doc{}; }

void doc_free(Doc& doc) {
  std::free(doc.nodes);
  textbuf::buf_free(doc.blob);
  // The arrays must be released before this assignment, which overwrites the pointers without
  // freeing them. Afterwards doc can be parsed into again, but accessors must wait for that, since
  // node 0 is gone as well.
  doc = Doc{};
}

ParseResult doc_parse(Doc& doc, bytes::Bytes& in, bool unnamed_root, bool require_end) {
  // Keep the node array and blob allocations for reuse: documents are often
  // parsed again in place, one chunk after another.
  Node* nodes = doc.nodes;
  uint32_t cap = doc.node_cap;
  // The blob is moved out and the node pointer saved before doc is reset, otherwise the reset
  // would lose both allocations.
  textbuf::Buf blob = std::move(doc.blob);
  blob.len = 0;
  doc = Doc{};
  doc.nodes = nodes;
  doc.node_cap = cap;
  doc.blob = std::move(blob);
  doc.unnamed_root = unnamed_root ? 1 : 0;
  new_node(doc, nbt::kEnd);  // node 0, the "no node" answer
  // new_node answers 0 both for this first index and for failure, so the count is what tells them
  // apart.
  if (doc.node_count != 1) return {kLimit, 0};
  auto t = nbt::nbt_read_type(in);
  if (t.status != nbt::kOk) return {kEndsEarly, 0};
  if (t.value != nbt::kCompound) return {kRootNotCompound, 0};
  if (!unnamed_root) {
    uint64_t len;
    auto name = nbt::nbt_read_name(in, len);
    if (name.status != nbt::kOk) return {kEndsEarly, 0};
    int64_t off = blob_put(doc, name.value, len);
    if (off < 0) return {kLimit, 0};
    doc.root_name_off = static_cast<uint32_t>(off);
    doc.root_name_len = static_cast<uint32_t>(len);
  }
  doc.root = new_node(doc, nbt::kCompound);
  if (!doc.root) return {kRootNode, 0};
  // When require_end is false, the input is left just after the root's End tag, where a caller can
  // go on reading.
  uint32_t st = read_payload(doc, in, nbt::kCompound, 1, doc.root);
  if (st) return {st, 0};
  if (require_end && bytes::bytes_remaining(in) > 0) return {kTrailing, 0};
  return {kParseOk, 1};
}

// Scans the entries in input order, so the cost grows with the compound's size and the first of
// several equal names wins. Lengths are compared before the bytes. On node 0 it returns 0, which
// lets calls be chained.
uint32_t nbt_get(const Doc& doc, uint32_t node, const char* name, uint64_t name_len) {
  const Node& n = doc.nodes[node];
  if (n.tag != nbt::kCompound) return 0;
  for (uint32_t c = n.first; c; c = doc.nodes[c].next) {
    const Node& e = doc.nodes[c];
    if (e.name_len == name_len && std::memcmp(doc.blob.data + e.name_off, name, name_len) == 0) return c;
  }
  return 0;
}

// Follows i links from the first element, so i = 2 takes two steps. To visit a whole list,
// nbt_first and nbt_next avoid starting over for each index.
uint32_t nbt_at(const Doc& doc, uint32_t list, uint32_t i) {
  const Node& n = doc.nodes[list];
  if (n.tag != nbt::kList || i >= n.count) return 0;
  uint32_t c = n.first;
  while (i-- > 0) c = doc.nodes[c].next;
  return c;
}

// The bytes have no terminator, so len must be used. List elements have no name and give length 0.
const uint8_t* nbt_name(const Doc& doc, uint32_t node, uint32_t& len) {
  len = doc.nodes[node].name_len;
  return doc.blob.data + doc.nodes[node].name_off;
}

// Does not check the tag. Call it on string nodes or node 0, since in other nodes value may be a
// number instead of an offset.
const uint8_t* nbt_str(const Doc& doc, uint32_t node, uint32_t& len) {
  len = doc.nodes[node].count;
  return doc.blob.data + doc.nodes[node].value;
}

uint32_t doc_root(const Doc& doc) { return doc.root; }
// Includes node 0, so a document with just an empty root compound gives 2.
uint32_t doc_node_count(const Doc& doc) { return doc.node_count; }
const uint8_t* doc_root_name(const Doc& doc, uint32_t& len) {
  len = doc.root_name_len;
  return doc.blob.data + doc.root_name_off;
}
const Node* nodep(const Doc& doc, uint32_t node) { return &doc.nodes[node]; }
uint8_t nbt_kind(const Doc& doc, uint32_t node) { return doc.nodes[node].tag; }
uint8_t nbt_elem_kind(const Doc& doc, uint32_t node) { return doc.nodes[node].list_type; }
// The meaning depends on the tag: children for lists and compounds, elements for arrays, bytes for
// strings, and 0 for numbers.
uint32_t nbt_count(const Doc& doc, uint32_t node) { return doc.nodes[node].count; }
uint32_t nbt_first(const Doc& doc, uint32_t node) { return doc.nodes[node].first; }
uint32_t nbt_next(const Doc& doc, uint32_t node) { return doc.nodes[node].next; }

// Gives 0 for a node that is not an integer, so check nbt_kind where a stored 0 must be told from
// a wrong type.
int64_t nbt_i64(const Doc& doc, uint32_t node) {
  const Node& n = doc.nodes[node];
  return is_integer(n.tag) ? n.value : 0;
}

// Changes the value but not the tag, so v should fit the tag's width: 300 set on a byte node reads
// back as 300 but is written as 44, its low 8 bits. Node 0 is refused because its tag is End.
bool nbt_set_i64(Doc& doc, uint32_t node, int64_t v) {
  if (!is_integer(doc.nodes[node].tag)) return false;
  doc.nodes[node].value = v;
  return true;
}

// Returns the bit pattern, to be reinterpreted by the caller: 1.0f comes back as 0x3F800000.
uint64_t nbt_f32(const Doc& doc, uint32_t node) { return static_cast<uint64_t>(doc.nodes[node].value); }
uint64_t nbt_f64(const Doc& doc, uint32_t node) { return static_cast<uint64_t>(doc.nodes[node].value); }
const uint8_t* nbt_arr_ptr(const Doc& doc, uint32_t node) { return doc.blob.data + doc.nodes[node].value; }

int32_t nbt_arr_i32(const Doc& doc, uint32_t node, uint32_t k) {
  // Narrowing to 32 bits before the signed cast restores the sign: bytes FF FF FF FE give -2. The
  // caller must keep k below the node's count.
  return static_cast<int32_t>(static_cast<uint32_t>(load_be(nbt_arr_ptr(doc, node) + 4ull * k, 4)));
}

int64_t nbt_arr_i64(const Doc& doc, uint32_t node, uint32_t k) {
  return static_cast<int64_t>(load_be(nbt_arr_ptr(doc, node) + 8ull * k, 8));
}

void put_name(bytes::Bytes& out, const uint8_t* name, uint64_t len) {
  nbt::nbt_name(out, reinterpret_cast<const char*>(name), len);
}

// Writes a payload without its tag or name, which the enclosing list or compound supplies. Casting
// to the tag's width undoes the sign extension made on reading, so a short of -1 becomes FF FF. An
// End node writes nothing.
void write_payload(const Doc& doc, uint32_t node, bytes::Bytes& out) {
  const Node& n = doc.nodes[node];
  switch (n.tag) {
    case nbt::kByte: bytes::put_u8(out, static_cast<uint8_t>(n.value)); break;
    case nbt::kShort: bytes::put_u16(out, static_cast<uint16_t>(n.value)); break;
    case nbt::kInt: case nbt::kFloat: bytes::put_u32(out, static_cast<uint32_t>(n.value)); break;
    case nbt::kLong: case nbt::kDouble: bytes::put_u64(out, static_cast<uint64_t>(n.value)); break;
    // A string payload has the same layout as a name, a 16-bit length and the bytes, so put_name
    // serves both.
    case nbt::kString: put_name(out, doc.blob.data + n.value, n.count); break;
    case nbt::kByteArray: case nbt::kIntArray: case nbt::kLongArray:
      bytes::put_u32(out, n.count);
      // The blob holds array elements in their input byte order, so they go out in one piece
      // without conversion.
      bytes::put_raw(out, doc.blob.data + n.value, n.count * array_elem_size(n.tag));
      break;
    case nbt::kList:
      bytes::put_u8(out, n.list_type);
      bytes::put_u32(out, n.count);
      for (uint32_t c = n.first; c; c = doc.nodes[c].next) write_payload(doc, c, out);
      break;
    case nbt::kCompound:
      for (uint32_t c = n.first; c; c = doc.nodes[c].next) {
        const Node& e = doc.nodes[c];
        bytes::put_u8(out, e.tag);
        put_name(out, doc.blob.data + e.name_off, e.name_len);
        write_payload(doc, c, out);
      }
      bytes::put_u8(out, nbt::kEnd);
      break;
    default:
      break;
  }
}

void doc_write_node(const Doc& doc, uint32_t node, bytes::Bytes& out) { write_payload(doc, node, out); }

// Mirrors doc_parse: the root's name is written only if the document was parsed with a named root.
void doc_write(const Doc& doc, bytes::Bytes& out) {
  bytes::put_u8(out, nbt::kCompound);
  if (!doc.unnamed_root) put_name(out, doc.blob.data + doc.root_name_off, doc.root_name_len);
  write_payload(doc, doc.root, out);
}

// Puts a backslash before quotes and backslashes and passes other bytes through unchanged, so a"b
// becomes "a\"b". After a failed push nothing more is added, but the text so far stays in buf.
bool snbt_str(textbuf::Buf& buf, const uint8_t* p, uint64_t len) {
  bool ok = textbuf::buf_push(buf, '"');
  for (uint64_t i = 0; i < len && ok; ++i) {
    if (p[i] == '"' || p[i] == '\\') ok = textbuf::buf_push(buf, '\\');
    ok = ok && textbuf::buf_push(buf, p[i]);
  }
  return ok && textbuf::buf_push(buf, '"');
}

namespace {

bool snbt_array(const Doc& doc, const Node& n, textbuf::Buf& buf) {
  static constexpr const char* kPrefix[] = {"[B;", "[I;", "[L;"};
  const uint64_t elem = array_elem_size(n.tag);
  const char* prefix = kPrefix[elem == 1 ? 0 : elem == 4 ? 1 : 2];
  bool ok = textbuf::buf_append_text(buf, prefix);
  const uint8_t* p = doc.blob.data + n.value;
  for (uint32_t i = 0; i < n.count && ok; ++i) {
    if (i) ok = textbuf::buf_push(buf, ',');
    uint64_t raw = load_be(p + elem * i, static_cast<int>(elem));
    uint64_t shift = 64 - 8 * elem;
    // Moves the element to the top of 64 bits and shifts it back to spread its sign. For a byte FE
    // the shift is 56 and the result is -2; for 8-byte elements the shift is 0.
    ok = ok && append_fmt(buf, "%" PRId64, static_cast<int64_t>(raw << shift) >> shift);
  }
  return ok && textbuf::buf_push(buf, ']');
}

}  // namespace

bool snbt_node(const Doc& doc, uint32_t node, textbuf::Buf& buf) {
  const Node& n = doc.nodes[node];
  switch (n.tag) {
    case nbt::kByte: return append_fmt(buf, "%" PRId64 "b", n.value);
    case nbt::kShort: return append_fmt(buf, "%" PRId64 "s", n.value);
    case nbt::kInt: return append_fmt(buf, "%" PRId64, n.value);
    case nbt::kLong: return append_fmt(buf, "%" PRId64 "L", n.value);
    // Floats and doubles are dumped as hexadecimal bits, so nothing is lost to rounding: 1.5f
    // prints as f32:0x3fc00000.
    case nbt::kFloat: return append_fmt(buf, "f32:0x%08" PRIx64, static_cast<uint64_t>(n.value) & 0xFFFFFFFFu);
    case nbt::kDouble: return append_fmt(buf, "f64:0x%016" PRIx64, static_cast<uint64_t>(n.value));
    case nbt::kString: return snbt_str(buf, doc.blob.data + n.value, n.count);
    case nbt::kByteArray: case nbt::kIntArray: case nbt::kLongArray: return snbt_array(doc, n, buf);
    case nbt::kList: {
      bool ok = textbuf::buf_push(buf, '[');
      for (uint32_t c = n.first; c && ok; c = doc.nodes[c].next) {
        if (c != n.first) ok = textbuf::buf_push(buf, ',');
        ok = ok && snbt_node(doc, c, buf);
      }
      return ok && textbuf::buf_push(buf, ']');
    }
    case nbt::kCompound: {
      bool ok = textbuf::buf_push(buf, '{');
      for (uint32_t c = n.first; c && ok; c = doc.nodes[c].next) {
        if (c != n.first) ok = textbuf::buf_push(buf, ',');
        const Node& e = doc.nodes[c];
        ok = ok && snbt_str(buf, doc.blob.data + e.name_off, e.name_len) && textbuf::buf_push(buf, ':') &&
             snbt_node(doc, c, buf);
      }
      return ok && textbuf::buf_push(buf, '}');
    }
    default:
      return true;
  }
}

// Dumps the root's payload; the root's own name does not appear in the text.
bool doc_snbt(const Doc& doc, textbuf::Buf& buf) { return snbt_node(doc, doc.root, buf); }

}  // namespace mc_nbt
