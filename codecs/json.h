// json: a JSON (RFC 8259) document parser with index-linked nodes, queries
// by node index, and three writers.
//
// A parse fills two growable arrays owned by the document: the nodes, in
// document order (a container before its children), linked by 32-bit index
// (-1 = none), and the blob holding every decoded key and string without
// terminators. Nodes refer to the blob by offset, so growing either array
// never breaks a link, and the input text need not outlive the parse. Both
// arrays come from malloc; a caller may release them with free() instead of
// json_free. The first error is kept with its code, line and column (from 1,
// columns in bytes); nesting is limited to 200 values, so no input can
// exhaust the stack. Queries never fail: an index out of range reads as a
// null node without children.
//
// Writers append to a caller's textbuf::Buf and report false when it cannot
// grow; the text is then incomplete and must be discarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"

namespace json {

enum Kind : uint8_t { kNull = 0, kFalse = 1, kTrue = 2, kNumber = 3, kString = 4, kArray = 5, kObject = 6 };

enum Error : uint64_t {
  kNoError = 0,
  kValueExpected = 1,
  kTrailing = 2,
  kStringEnds = 3,
  kBadEscape = 4,
  kBadNumber = 5,
  kTooDeep = 6,
  kNoMemory = 7,
  kInputEnds = 8,
  kCommaOrBracket = 9,
  kColon = 10,
  kKeyQuote = 11,
  kControlChar = 12,
  kLiteral = 13,
};

constexpr uint64_t kMaxDepth = 200;

struct Node {
  uint8_t kind;
  uint8_t is_int;        // number holds an exact signed 64-bit integer
  uint32_t key_len;      // member name length (0 for elements and the root)
  uint32_t str_len;      // decoded string length (string nodes)
  uint32_t child_count;  // arrays and objects
  int32_t first_child;
  int32_t last_child;
  int32_t next_sibling;
  uint64_t key_off;  // member name in the blob
  uint64_t str_off;  // string text in the blob
  double number;     // every number node
  int64_t integer;   // when is_int
};

struct NodeArray {
  Node* data;
  uint64_t size;  // bytes per node record
  uint64_t count;
  uint64_t cap;
};

struct ChildCache {
  int32_t parent;  // -1: empty
  uint64_t pos;
  int32_t child;
};

struct Doc {
  NodeArray nodes;
  textbuf::Buf blob;
  int32_t root;
  const uint8_t* input;  // only during json_parse
  uint64_t input_len;
  uint64_t pos;
  uint64_t line;
  uint64_t col;
  uint64_t err;
  uint64_t err_line;
  uint64_t err_col;
  uint64_t depth;
  ChildCache cache;
};

struct ParseResult {
  int32_t status;  // 0 ok, 1 syntax, 2 nested too deeply, 3 out of memory
  bool ok;
};

// Life cycle.
Doc& json_new(Doc& d);
// Parses the whole text, replacing the document's content and reusing its
// storage. The text is not kept.
ParseResult json_parse(Doc& d, const uint8_t* text, size_t len);
ParseResult json_parse_span(Doc& d, std::string_view text);
void json_free(Doc& d);

// Document queries.
bool json_valid(const Doc& d);
int32_t json_root(const Doc& d);
uint64_t json_err_code(const Doc& d);
uint64_t json_err_line(const Doc& d);
uint64_t json_err_col(const Doc& d);
// Appends the text of the document's error code. False when out can't grow.
bool json_err_text(const Doc& d, textbuf::Buf& out);
std::string_view err_text(uint64_t code);

// Node queries. Views point into the blob until the next parse or free.
uint8_t json_kind(const Doc& d, int32_t node);
uint32_t json_count(const Doc& d, int32_t node);
int32_t json_child(const Doc& d, int32_t node);
int32_t json_next(const Doc& d, int32_t node);
// Child at position n; remembers its answer so ascending walks are linear.
int32_t json_child_at(Doc& d, int32_t node, uint64_t n);
int32_t json_get(const Doc& d, int32_t node, const uint8_t* key, size_t key_len);
int32_t json_get_c(const Doc& d, int32_t node, const char* key);
std::string_view json_key(const Doc& d, int32_t node);
std::string_view json_string(const Doc& d, int32_t node);
double json_number(const Doc& d, int32_t node);
int64_t json_int(const Doc& d, int32_t node);
bool json_is_int(const Doc& d, int32_t node);
bool json_bool(const Doc& d, int32_t node);
bool json_is_null(const Doc& d, int32_t node);

// Parser steps.
Node empty_node(uint8_t kind);
uint64_t node_size();
Node& node_at(Doc& d, int32_t index);
int32_t node_new(Doc& d, uint8_t kind);
bool nodes_reserve(Doc& d);
bool blob_reserve(Doc& d, uint64_t n);
bool blob_push(Doc& d, uint8_t byte);
bool blob_push_cp(Doc& d, uint32_t cp);
int peek(const Doc& d);
int advance(Doc& d);
void skip_ws(Doc& d);
void fail(Doc& d, uint64_t code);
bool hex4(Doc& d, uint32_t& out);
bool literal_is(Doc& d, const char* lit, size_t len);
// Reads a string body after its opening quote; false on error.
bool parse_string_raw(Doc& d, uint64_t& off, uint64_t& len);
void parse_number(Doc& d, int32_t node);
void append_child(Doc& d, int32_t parent, int32_t child);
int32_t parse_value(Doc& d);

}  // namespace json
