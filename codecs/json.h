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

// ---- writers ---------------------------------------------------------------
//
// Three ways to produce JSON text, sharing one string escaper: the plain
// writer (compact or indented by spaces) and the options writer serialise a
// node of a parsed document; the streaming Writer builds text from calls.
// Every one appends to a caller's buffer and reports false (the Writer: its
// failed flag) when the buffer cannot grow; such output is incomplete.

struct Opts {
  uint32_t flags;  // kSortKeys | kAsciiOnly | kNonFiniteWords
  int32_t indent;  // -1: one line; n >= 0: a line break per item, depth x n indent texts
  uint8_t indent_text[16];
  uint64_t indent_len;
  uint8_t item_sep[16];
  uint64_t item_sep_len;
  uint8_t key_sep[16];
  uint64_t key_sep_len;
};

constexpr uint32_t kSortKeys = 1u << 0;
constexpr uint32_t kAsciiOnly = 1u << 1;
constexpr uint32_t kNonFiniteWords = 1u << 2;
constexpr size_t kMaxSepText = 16;
constexpr uint64_t kWriterLevels = 64;

// Plain writer. An indent of 0 is the compact form.
bool json_write(const Doc& d, int32_t node, textbuf::Buf& out, bool ascii);
bool json_write_pretty(const Doc& d, int32_t node, textbuf::Buf& out, uint32_t indent, bool ascii);

// Options: ASCII-only, one line, ", " and ": ".
Opts json_opts_new();
// As json_opts_new with "," and ":".
Opts json_opts_compact();
// As json_opts_new with "," and the given indent.
Opts json_opts_indent(int32_t n);
void json_opts_set_indent(Opts& o, int32_t n);
// False (unchanged) when a text is longer than 16 bytes.
bool json_opts_set_indent_text(Opts& o, const char* text, size_t len);
bool json_opts_set_separators(Opts& o, const char* item, size_t item_len, const char* key, size_t key_len);
// False when the buffer cannot grow (incomplete output) or when an object's
// members could not be sorted for want of memory (that object is then
// written in document order and the output is complete).
bool json_write_opts(const Doc& d, int32_t node, textbuf::Buf& out, const Opts& o);

struct Writer {
  textbuf::Buf* out;     // not owned
  uint64_t depth;        // containers open
  uint64_t has_items;    // bit per level: the next item needs a comma
  uint64_t is_object;    // bit per level
  uint8_t ascii;
  uint8_t failed;        // misuse or an output that could not grow
  textbuf::Buf scratch;  // number text
};

Writer& jw_new(Writer& w, textbuf::Buf& out, bool ascii);
bool jw_ok(const Writer& w);
textbuf::Buf& jw_buf(Writer& w);
void jw_begin_object(Writer& w);
void jw_begin_array(Writer& w);
void jw_end(Writer& w);
void jw_key(Writer& w, const char* text, size_t len);
void jw_key_c(Writer& w, const char* text);
void jw_string(Writer& w, const char* text, size_t len);
void jw_string_c(Writer& w, const char* text);
void jw_int(Writer& w, int64_t v);
void jw_number(Writer& w, double v);
void jw_bool(Writer& w, bool v);
void jw_null(Writer& w);
void jw_free(Writer& w);
void jw_sep(Writer& w);
void jw_push_level(Writer& w, bool is_object);

// Writer steps.
bool write_escaped(textbuf::Buf& out, const uint8_t* text, size_t len, bool ascii);
bool write_u_escape(textbuf::Buf& out, uint32_t unit);
bool is_cont(const uint8_t* text, size_t i);
bool write_indent(textbuf::Buf& out, uint64_t n);
bool push_text(textbuf::Buf& out, const char* text, size_t len);
// ECMAScript Number::toString of a finite value; with point_zero, ".0" is
// added to a text without '.', 'e' or 'E'.
bool write_ecma_number(textbuf::Buf& out, double v, bool point_zero);
bool write_number(textbuf::Buf& out, const Node& n);
bool write_number_opts(textbuf::Buf& out, const Node& n, uint32_t flags);
bool write_py_float(textbuf::Buf& out, double v);
bool write_node(const Doc& d, int32_t node, textbuf::Buf& out, uint32_t indent, uint64_t depth, bool ascii);
// Sets *unsorted when an object could not be sorted.
bool write_node_opts(const Doc& d, int32_t node, textbuf::Buf& out, const Opts& o, uint64_t depth, bool* unsorted);
bool opts_put_item(textbuf::Buf& out, const Opts& o);
bool opts_put_key(const Doc& d, int32_t member, textbuf::Buf& out, const Opts& o);
bool opts_newline(textbuf::Buf& out, const Opts& o, uint64_t depth);
// Unsigned byte order, a prefix first.
int key_cmp(const Doc& d, int32_t a, int32_t b);
// Fills order[0, count) with obj's members in key order (stable merge sort
// through tmp, both count entries long).
void sort_children(const Doc& d, int32_t obj, int32_t* order, int32_t* tmp, uint32_t count);

}  // namespace json
