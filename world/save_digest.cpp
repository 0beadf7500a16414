/*
 * Walks a parsed NBT tree depth first and folds one text line per node into a running hash.
 * digest_tree resets the state, walk visits a node and then its children, and emit builds the
 * node's line in d.line and feeds it to d.hash. The current node's path sits in d.path, which walk
 * lengthens before each child and cuts back after it. A false return means a text buffer could not
 * grow, and it ends the whole walk.
 */
#include "world/save_digest.h"

#include <string>

#include "world/nbt.h"

namespace save_digest {

namespace {

bool append_num(textbuf::Buf& b, const std::string& s) { return textbuf::buf_append_text(b, s); }

bool value_text(textbuf::Buf& line, const mc_nbt::Doc& doc, const mc_nbt::Node& n) {
  switch (n.tag) {
    case nbt::kByte: case nbt::kShort: case nbt::kInt: case nbt::kLong:
      return append_num(line, std::to_string(n.value));
    case nbt::kFloat:
      // Prints the bit pattern, not a decimal fraction, so no rounding enters the text; the mask
      // drops whatever lies above the 32 bits of the float.
      return append_num(line, std::to_string(static_cast<uint64_t>(n.value) & 0xFFFFFFFFu));
    case nbt::kDouble:
      return append_num(line, std::to_string(static_cast<uint64_t>(n.value)));
    case nbt::kString:
      return push_hex(line, doc.blob.data + n.value, n.count);
    case nbt::kByteArray: case nbt::kIntArray: case nbt::kLongArray:
      // An array enters its line as element count and payload hash, which keeps the line short
      // however long the array is.
      return append_num(line, std::to_string(n.count) + ":" +
                                  std::to_string(fnv64(doc.blob.data + n.value, payload_bytes(n.tag, n.count))));
    case nbt::kList:
      return textbuf::buf_push(line, 'L') && append_num(line, std::to_string(n.list_type) + ":" + std::to_string(n.count));
    default:
      return textbuf::buf_push(line, 'C');
  }
}

}  // namespace

Digest digest_new() { return Digest{}; }

void digest_free(Digest& d) {
  textbuf::buf_free(d.path);
  textbuf::buf_free(d.line);
  d = Digest{};
}

uint64_t fnv_step(uint64_t hash, uint8_t byte) { return (hash ^ byte) * kFnvPrime; }

uint64_t fnv64(const uint8_t* p, uint64_t n) {
  uint64_t h = kFnvBasis;
  for (uint64_t i = 0; i < n; ++i) h = fnv_step(h, p[i]);
  return h;
}

void feed(Digest& d, const uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) d.hash = fnv_step(d.hash, p[i]);
}

void feed_buf(Digest& d, const textbuf::Buf& b) { feed(d, b.data, b.len); }

// High nibble first, so 0x4F becomes "4f". In hex, a line feed or "=" inside a string value cannot
// pass for the line's own punctuation.
bool push_hex(textbuf::Buf& b, const uint8_t* p, uint64_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (uint64_t i = 0; i < n; ++i) {
    if (!textbuf::buf_push(b, kHex[p[i] >> 4]) || !textbuf::buf_push(b, kHex[p[i] & 15])) return false;
  }
  return true;
}

uint64_t payload_bytes(uint8_t tag, uint64_t count) {
  // Three ints give 12 bytes and three longs 24.
  return tag == nbt::kByteArray ? count : tag == nbt::kIntArray ? count * 4 : count * 8;
}

bool emit(Digest& d, const mc_nbt::Doc& doc, uint32_t node) {
  const mc_nbt::Node& n = doc.nodes[node];
  // Only the length is reset, so the buffer is reused from node to node. Nothing is hashed until
  // the line is complete.
  d.line.len = 0;
  bool ok = textbuf::buf_append(d.line, d.path.data, d.path.len) && textbuf::buf_push(d.line, '=') &&
            append_num(d.line, std::to_string(n.tag)) && textbuf::buf_push(d.line, ':') &&
            value_text(d.line, doc, n) && textbuf::buf_push(d.line, '\n');
  if (!ok) return false;
  feed_buf(d, d.line);
  d.lines++;
  return true;
}

bool walk(Digest& d, const mc_nbt::Doc& doc, uint32_t node) {
  if (!emit(d, doc, node)) return false;
  const mc_nbt::Node& n = doc.nodes[node];
  if (n.tag != nbt::kCompound && n.tag != nbt::kList) return true;
  uint64_t i = 0;
  for (uint32_t c = n.first; c; c = doc.nodes[c].next, ++i) {
    // A child's path is the parent's plus a suffix: under "/a", a compound entry "b" gives "/a/b"
    // and list element 2 gives "/a[2]". Restoring the length, also after a failure, removes the
    // suffix before the next sibling.
    size_t keep = d.path.len;
    const mc_nbt::Node& e = doc.nodes[c];
    bool ok = n.tag == nbt::kCompound
                  ? textbuf::buf_push(d.path, '/') && textbuf::buf_append(d.path, doc.blob.data + e.name_off, e.name_len)
                  : textbuf::buf_push(d.path, '[') && append_num(d.path, std::to_string(i) + "]");
    ok = ok && walk(d, doc, c);
    d.path.len = keep;
    if (!ok) return false;
  }
  return true;
}

bool digest_tree(Digest& d, const mc_nbt::Doc& doc) {
  d.hash = kFnvBasis;
  d.lines = 0;
  // The root has an empty path, so a root compound hashes as "=10:C" and a line feed.
  d.path.len = 0;
  return walk(d, doc, doc.root);
}

}  // namespace save_digest
