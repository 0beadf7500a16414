// mc_nbt: parsed NBT documents.
//
// A Doc is a read-only tree held as one flat node array plus one byte blob for
// names, string bytes and array payloads (arrays stay as their raw big-endian
// bytes). Node 0 is an all-zero End node that stands for "no node": every
// failed lookup returns 0 and node 0 answers every accessor harmlessly, so
// lookups chain without checks. The root compound of a fresh parse is node 1;
// nodes are numbered in input order and children are linked in input order.
//
// Limits: 4,194,304 nodes, a 256 MiB blob, payload depth 512 (the root's
// payload is depth 1). The document owns its arrays until doc_free; text
// pointers returned by the accessors point into the blob and live until the
// next doc_parse or doc_free. Accessors do not range-check node indices.
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"
#include "protocol/bytes.h"

namespace mc_nbt {

struct Node {
  uint8_t tag = 0;
  uint8_t list_type = 0;
  uint32_t name_off = 0;
  uint32_t name_len = 0;
  uint32_t count = 0;   // entries, elements, array elements, or string bytes
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t next = 0;
  int64_t value = 0;    // integers sign-extended, float/double raw bits, or a blob offset
};

// Not copyable (two copies would free the same arrays twice); moves hand
// the arrays over and leave the source empty.
struct Doc {
  Node* nodes = nullptr;
  uint32_t node_count = 0;
  uint32_t node_cap = 0;
  textbuf::Buf blob;
  uint32_t root = 0;
  uint32_t root_name_off = 0;
  uint32_t root_name_len = 0;
  uint8_t unnamed_root = 0;

  Doc() = default;
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  Doc(Doc&& o) noexcept
      : nodes(o.nodes), node_count(o.node_count), node_cap(o.node_cap), blob(static_cast<textbuf::Buf&&>(o.blob)),
        root(o.root), root_name_off(o.root_name_off), root_name_len(o.root_name_len), unnamed_root(o.unnamed_root) {
    o.nodes = nullptr, o.node_count = 0, o.node_cap = 0;
  }
  // The target must own no arrays (free it first).
  Doc& operator=(Doc&& o) noexcept {
    nodes = o.nodes, node_count = o.node_count, node_cap = o.node_cap;
    blob = static_cast<textbuf::Buf&&>(o.blob);
    root = o.root, root_name_off = o.root_name_off, root_name_len = o.root_name_len, unnamed_root = o.unnamed_root;
    o.nodes = nullptr, o.node_count = 0, o.node_cap = 0;
    return *this;
  }
};

constexpr uint32_t kMaxNodes = 0x400000;
constexpr uint64_t kMaxBlob = 268435456;
constexpr uint32_t kMaxDepth = 512;

// doc_parse statuses.
enum ParseStatus : uint32_t {
  kParseOk = 0,
  kEndsEarly = 1,
  kBadTagType = 2,
  kTooDeep = 3,
  kBadLength = 4,
  kLimit = 5,
  kRootNode = 6,
  kTrailing = 7,
  kRootNotCompound = 8,
};

struct ParseResult {
  uint32_t status = kParseOk;
  uint8_t ok = 0;
};

Doc doc_new();
// Parses binary NBT from the read position of `in`, replacing what doc held
// (its allocations are reused). On failure doc holds what was built so far
// and must still be freed.
ParseResult doc_parse(Doc& doc, bytes::Bytes& in, bool unnamed_root, bool require_end);
void doc_free(Doc& doc);

// ---- navigation ----
// First entry of a compound with exactly this name; 0 when none.
uint32_t nbt_get(const Doc& doc, uint32_t node, const char* name, uint64_t name_len);
// The i-th element of a list; 0 when not a list or out of range.
uint32_t nbt_at(const Doc& doc, uint32_t list, uint32_t i);
const uint8_t* nbt_name(const Doc& doc, uint32_t node, uint32_t& len);
const uint8_t* nbt_str(const Doc& doc, uint32_t node, uint32_t& len);
uint32_t doc_root(const Doc& doc);
uint32_t doc_node_count(const Doc& doc);
const uint8_t* doc_root_name(const Doc& doc, uint32_t& len);
const Node* nodep(const Doc& doc, uint32_t node);
uint8_t nbt_kind(const Doc& doc, uint32_t node);
uint8_t nbt_elem_kind(const Doc& doc, uint32_t node);
uint32_t nbt_count(const Doc& doc, uint32_t node);
uint32_t nbt_first(const Doc& doc, uint32_t node);
uint32_t nbt_next(const Doc& doc, uint32_t node);

// ---- typed accessors ----
int64_t nbt_i64(const Doc& doc, uint32_t node);
bool nbt_set_i64(Doc& doc, uint32_t node, int64_t v);
uint64_t nbt_f32(const Doc& doc, uint32_t node);
uint64_t nbt_f64(const Doc& doc, uint32_t node);
const uint8_t* nbt_arr_ptr(const Doc& doc, uint32_t node);
int32_t nbt_arr_i32(const Doc& doc, uint32_t node, uint32_t k);
int64_t nbt_arr_i64(const Doc& doc, uint32_t node, uint32_t k);

// ---- writing (check out's error flag afterwards) ----
void doc_write(const Doc& doc, bytes::Bytes& out);
void write_payload(const Doc& doc, uint32_t node, bytes::Bytes& out);
void doc_write_node(const Doc& doc, uint32_t node, bytes::Bytes& out);
// A 16-bit length and the bytes; a name over 65,535 bytes sets the error flag.
void put_name(bytes::Bytes& out, const uint8_t* name, uint64_t len);

// ---- text dump ----
bool doc_snbt(const Doc& doc, textbuf::Buf& buf);
bool snbt_node(const Doc& doc, uint32_t node, textbuf::Buf& buf);
bool snbt_str(textbuf::Buf& buf, const uint8_t* bytes, uint64_t len);

}  // namespace mc_nbt
