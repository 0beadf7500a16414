// JSON parser and document queries.
//
// One recursive pass: parse_value dispatches on the first byte of a value,
// containers append their children as they complete, and every step checks
// the recorded error first, so the first error stops the parse where it was
// found. Strings are scanned for runs that need no decoding and copied into
// the blob in one piece; escapes are decoded byte by byte.
#include "codecs/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace json {

namespace {

constexpr uint64_t kFirstNodes = 64;
constexpr uint64_t kFirstBlob = 256;
constexpr uint32_t kReplacement = 0xFFFD;

const char* const kErrText[] = {
    "no error",
    "a value was expected",
    "something follows the value",
    "the string does not end",
    "a bad escape",
    "a bad number",
    "nested too deeply",
    "out of memory",
    "the input ends too early",
    "a comma or a bracket",
    "a colon",
    "a key in double quotes",
    "a control character in a string",
    "true, false or null expected",
};

bool in_range(const Doc& d, int32_t node) { return static_cast<uint32_t>(node) < d.nodes.count; }

const Node* find(const Doc& d, int32_t node) { return in_range(d, node) ? &d.nodes.data[node] : nullptr; }

bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Grows a malloc'd array to hold at least need elements of elem bytes,
// starting at first and doubling: allocate, copy, release.
bool grow(void*& data, uint64_t& cap, uint64_t used, uint64_t need, uint64_t first, uint64_t elem) {
  if (need <= cap) return true;
  uint64_t n = cap == 0 ? first : cap;
  while (n < need) {
    if (n > (SIZE_MAX / elem) / 2) return false;
    n *= 2;
  }
  void* fresh = std::malloc(n * elem);
  if (!fresh) return false;
  if (used) std::memcpy(fresh, data, used * elem);
  std::free(data);
  data = fresh;
  cap = n;
  return true;
}

void consume_digits(Doc& d) {
  while (is_digit(peek(d))) advance(d);
}

// Signed 64-bit decimal of an optional '-' and digits; false when it does
// not fit.
bool parse_i64(const uint8_t* p, size_t n, int64_t& out) {
  bool neg = n > 0 && p[0] == '-';
  uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (size_t i = neg ? 1 : 0; i < n; i++) {
    uint64_t digit = p[i] - '0';
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// Correctly rounded decimal to double; magnitudes past the double range
// become infinity, those below it zero (both keep their sign).
bool parse_f64(const uint8_t* p, size_t n, double& out) {
  const char* b = reinterpret_cast<const char*>(p);
  auto r = std::from_chars(b, b + n, out);
  if (r.ec == std::errc() && r.ptr == b + n) return true;
  if (r.ec != std::errc::result_out_of_range || r.ptr != b + n) return false;
  std::string copy(b, n);
  out = std::strtod(copy.c_str(), nullptr);
  return true;
}

}  // namespace

Node empty_node(uint8_t kind) {
  Node n{};
  n.kind = kind;
  n.first_child = n.last_child = n.next_sibling = -1;
  return n;
}

uint64_t node_size() { return sizeof(Node); }

Node& node_at(Doc& d, int32_t index) { return d.nodes.data[index]; }

Doc& json_new(Doc& d) {
  d = Doc{};
  d.nodes.size = sizeof(Node);
  d.root = -1;
  d.line = 1;
  d.col = 1;
  d.cache = {-1, 0, -1};
  return d;
}

void json_free(Doc& d) {
  std::free(d.nodes.data);
  std::free(d.blob.data);
  d.nodes.data = nullptr;
  d.nodes.count = d.nodes.cap = 0;
  d.blob = textbuf::Buf{};
  d.root = -1;
}

void fail(Doc& d, uint64_t code) {
  if (d.err != kNoError) return;
  d.err = code;
  d.err_line = d.line;
  d.err_col = d.col;
}

bool nodes_reserve(Doc& d) {
  void* p = d.nodes.data;
  bool ok = grow(p, d.nodes.cap, d.nodes.count, d.nodes.count + 1, kFirstNodes, sizeof(Node));
  d.nodes.data = static_cast<Node*>(p);
  if (!ok) fail(d, kNoMemory);
  return ok;
}

bool blob_reserve(Doc& d, uint64_t n) {
  if (n > SIZE_MAX - d.blob.len) {
    fail(d, kNoMemory);
    return false;
  }
  void* p = d.blob.data;
  uint64_t cap = d.blob.cap;
  bool ok = grow(p, cap, d.blob.len, d.blob.len + n, kFirstBlob, 1);
  d.blob.data = static_cast<uint8_t*>(p);
  d.blob.cap = cap;
  if (!ok) fail(d, kNoMemory);
  return ok;
}

bool blob_push(Doc& d, uint8_t byte) {
  if (!blob_reserve(d, 1)) return false;
  d.blob.data[d.blob.len++] = byte;
  return true;
}

bool blob_push_cp(Doc& d, uint32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
  uint8_t b[4];
  size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<uint8_t>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    b[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    b[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    b[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    n = 4;
  }
  if (!blob_reserve(d, n)) return false;
  std::memcpy(d.blob.data + d.blob.len, b, n);
  d.blob.len += n;
  return true;
}

int32_t node_new(Doc& d, uint8_t kind) {
  if (d.nodes.count >= INT32_MAX || !nodes_reserve(d)) {
    fail(d, kNoMemory);
    return -1;
  }
  d.nodes.data[d.nodes.count] = empty_node(kind);
  return static_cast<int32_t>(d.nodes.count++);
}

int peek(const Doc& d) { return d.pos < d.input_len ? d.input[d.pos] : -1; }

int advance(Doc& d) {
  if (d.pos >= d.input_len) return -1;
  int c = d.input[d.pos++];
  if (c == '\n') {
    d.line++;
    d.col = 1;
  } else {
    d.col++;
  }
  return c;
}

void skip_ws(Doc& d) {
  while (is_ws(peek(d))) advance(d);
}

bool hex4(Doc& d, uint32_t& out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    int c = advance(d);
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      fail(d, kBadEscape);
      return false;
    }
    v = v * 16 + digit;
  }
  out = v;
  return true;
}

bool literal_is(Doc& d, const char* lit, size_t len) {
  if (d.input_len - d.pos < len || std::memcmp(d.input + d.pos, lit, len) != 0) return false;
  d.pos += len;
  d.col += len;
  return true;
}

void append_child(Doc& d, int32_t parent, int32_t child) {
  Node& p = node_at(d, parent);
  if (p.first_child == -1)
    p.first_child = child;
  else
    node_at(d, p.last_child).next_sibling = child;
  p.last_child = child;
  p.child_count++;
}

namespace {

// Decodes one \u escape (after the 'u'), following a high surrogate with a
// low one when the next escape is one.
bool unicode_escape(Doc& d, uint32_t& cp) {
  if (!hex4(d, cp)) return false;
  if (cp < 0xD800 || cp > 0xDBFF) return true;
  if (d.input_len - d.pos < 2 || d.input[d.pos] != '\\' || d.input[d.pos + 1] != 'u') return true;
  uint64_t pos = d.pos, line = d.line, col = d.col;
  advance(d);
  advance(d);
  uint32_t low;
  if (!hex4(d, low)) return false;
  if (low >= 0xDC00 && low <= 0xDFFF) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    return true;
  }
  d.pos = pos, d.line = line, d.col = col;  // the second escape stands alone
  return true;
}

// The byte an escape letter stands for; -1 for none.
int simple_escape(int c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return 0x08;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    default: return -1;
  }
}

}  // namespace

bool parse_string_raw(Doc& d, uint64_t& off, uint64_t& len) {
  off = d.blob.len;
  for (;;) {
    uint64_t run = d.pos;
    while (run < d.input_len) {
      uint8_t c = d.input[run];
      if (c < 0x20 || c == '"' || c == '\\') break;
      run++;
    }
    uint64_t n = run - d.pos;
    if (n > 0) {
      if (!blob_reserve(d, n)) return false;
      std::memcpy(d.blob.data + d.blob.len, d.input + d.pos, n);
      d.blob.len += n;
      d.pos += n;
      d.col += n;
    }
    if (d.pos >= d.input_len) {
      fail(d, kStringEnds);
      return false;
    }
    int c = advance(d);
    if (c == '"') {
      len = d.blob.len - off;
      return true;
    }
    if (c < 0x20) {
      fail(d, kControlChar);
      return false;
    }
    // A backslash.
    int e = advance(d);
    int simple = simple_escape(e);
    if (simple >= 0) {
      if (!blob_push(d, static_cast<uint8_t>(simple))) return false;
      continue;
    }
    uint32_t cp;
    if (e != 'u') {
      fail(d, kBadEscape);
      return false;
    }
    if (!unicode_escape(d, cp) || !blob_push_cp(d, cp)) return false;
  }
}

void parse_number(Doc& d, int32_t node) {
  const uint64_t start = d.pos;
  if (peek(d) == '-') advance(d);
  if (peek(d) == '0') {
    advance(d);
    if (is_digit(peek(d))) return fail(d, kBadNumber);
  } else if (peek(d) >= '1' && peek(d) <= '9') {
    consume_digits(d);
  } else {
    return fail(d, kBadNumber);
  }
  bool plain = true;
  if (peek(d) == '.') {
    plain = false;
    advance(d);
    if (!is_digit(peek(d))) return fail(d, kBadNumber);
    consume_digits(d);
  }
  if (peek(d) == 'e' || peek(d) == 'E') {
    plain = false;
    advance(d);
    if (peek(d) == '+' || peek(d) == '-') advance(d);
    if (!is_digit(peek(d))) return fail(d, kBadNumber);
    consume_digits(d);
  }
  const uint8_t* text = d.input + start;
  size_t n = d.pos - start;
  Node& nd = node_at(d, node);
  int64_t iv;
  if (plain && parse_i64(text, n, iv)) {
    nd.is_int = 1;
    nd.integer = iv;
    nd.number = static_cast<double>(iv);
    return;
  }
  double fv;
  if (!parse_f64(text, n, fv)) return fail(d, kBadNumber);
  nd.is_int = 0;
  nd.number = fv;
  nd.integer = 0;
}

namespace {

void parse_object(Doc& d, int32_t obj) {
  skip_ws(d);
  if (peek(d) == '}') {
    advance(d);
    return;
  }
  for (;;) {
    skip_ws(d);
    if (peek(d) != '"') return fail(d, kKeyQuote);
    advance(d);
    uint64_t key_off, key_len;
    if (!parse_string_raw(d, key_off, key_len)) return;
    skip_ws(d);
    if (peek(d) != ':') return fail(d, kColon);
    advance(d);
    int32_t child = parse_value(d);
    if (child < 0) return;
    Node& c = node_at(d, child);
    c.key_off = key_off;
    c.key_len = static_cast<uint32_t>(key_len);
    append_child(d, obj, child);
    skip_ws(d);
    int b = peek(d);
    if (b == ',') {
      advance(d);
      continue;
    }
    if (b == '}') {
      advance(d);
      return;
    }
    return fail(d, kCommaOrBracket);
  }
}

void parse_array(Doc& d, int32_t arr) {
  skip_ws(d);
  if (peek(d) == ']') {
    advance(d);
    return;
  }
  for (;;) {
    int32_t child = parse_value(d);
    if (child < 0) return;
    append_child(d, arr, child);
    skip_ws(d);
    int b = peek(d);
    if (b == ',') {
      advance(d);
      continue;
    }
    if (b == ']') {
      advance(d);
      return;
    }
    return fail(d, kCommaOrBracket);
  }
}

struct Literal {
  char first;
  const char* text;
  size_t len;
  uint8_t kind;
};
constexpr Literal kLiterals[] = {{'t', "true", 4, kTrue}, {'f', "false", 5, kFalse}, {'n', "null", 4, kNull}};

int32_t parse_literal(Doc& d, const Literal& lit) {
  if (!literal_is(d, lit.text, lit.len)) {
    fail(d, kLiteral);
    return -1;
  }
  return node_new(d, lit.kind);
}

int32_t dispatch_value(Doc& d) {
  int c = peek(d);
  int32_t node = -1;
  if (c == '{' || c == '[') {
    advance(d);
    node = node_new(d, static_cast<uint8_t>(c == '{' ? kObject : kArray));
    if (node < 0) return -1;
    if (c == '{')
      parse_object(d, node);
    else
      parse_array(d, node);
    return node;
  }
  if (c == '"') {
    advance(d);
    node = node_new(d, kString);
    uint64_t off, len;
    if (node < 0 || !parse_string_raw(d, off, len)) return -1;
    node_at(d, node).str_off = off;
    node_at(d, node).str_len = static_cast<uint32_t>(len);
    return node;
  }
  for (const Literal& lit : kLiterals)
    if (c == lit.first) return parse_literal(d, lit);
  if (c == '-' || is_digit(c)) {
    node = node_new(d, kNumber);
    if (node >= 0) parse_number(d, node);
    return node;
  }
  fail(d, kValueExpected);
  return -1;
}

}  // namespace

int32_t parse_value(Doc& d) {
  if (d.err != kNoError) return -1;
  if (++d.depth > kMaxDepth) {
    fail(d, kTooDeep);
    d.depth--;
    return -1;
  }
  skip_ws(d);
  int32_t node = -1;
  if (d.pos >= d.input_len)
    fail(d, kInputEnds);
  else
    node = dispatch_value(d);
  d.depth--;
  return d.err != kNoError ? -1 : node;
}

ParseResult json_parse(Doc& d, const uint8_t* text, size_t len) {
  d.input = text;
  d.input_len = len;
  d.pos = 0;
  d.line = 1;
  d.col = 1;
  d.err = kNoError;
  d.depth = 0;
  d.root = -1;
  d.nodes.size = sizeof(Node);
  d.nodes.count = 0;
  d.blob.len = 0;
  d.cache = {-1, 0, -1};
  int32_t v = parse_value(d);
  if (d.err == kNoError) {
    skip_ws(d);
    if (d.pos != d.input_len) fail(d, kTrailing);
  }
  d.input = nullptr;
  d.input_len = 0;
  if (d.err == kNoMemory) return {3, false};
  if (d.err == kTooDeep) return {2, false};
  if (d.err != kNoError) return {1, false};
  d.root = v;
  return {0, true};
}

ParseResult json_parse_span(Doc& d, std::string_view text) {
  return json_parse(d, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool json_valid(const Doc& d) { return d.err == kNoError && d.root != -1; }
int32_t json_root(const Doc& d) { return d.root; }
uint64_t json_err_code(const Doc& d) { return d.err; }
uint64_t json_err_line(const Doc& d) { return d.err_line; }
uint64_t json_err_col(const Doc& d) { return d.err_col; }

std::string_view err_text(uint64_t code) {
  return code < sizeof kErrText / sizeof kErrText[0] ? kErrText[code] : kErrText[0];
}

bool json_err_text(const Doc& d, textbuf::Buf& out) { return textbuf::buf_append_text(out, err_text(d.err)); }

uint8_t json_kind(const Doc& d, int32_t node) {
  const Node* n = find(d, node);
  return n ? n->kind : uint8_t{kNull};
}

uint32_t json_count(const Doc& d, int32_t node) {
  const Node* n = find(d, node);
  return n ? n->child_count : 0;
}

int32_t json_child(const Doc& d, int32_t node) {
  const Node* n = find(d, node);
  return n ? n->first_child : -1;
}

int32_t json_next(const Doc& d, int32_t node) {
  const Node* n = find(d, node);
  return n ? n->next_sibling : -1;
}

int32_t json_child_at(Doc& d, int32_t node, uint64_t n) {
  if (!in_range(d, node)) return -1;
  uint64_t at = 0;
  int32_t c = node_at(d, node).first_child;
  if (d.cache.parent == node && d.cache.child != -1 && n >= d.cache.pos) {
    at = d.cache.pos;
    c = d.cache.child;
  }
  for (; c != -1 && at < n; at++) c = node_at(d, c).next_sibling;
  if (c != -1) d.cache = {node, n, c};
  return c;
}

int32_t json_get(const Doc& d, int32_t node, const uint8_t* key, size_t key_len) {
  const Node* n = find(d, node);
  if (!n) return -1;
  for (int32_t c = n->first_child; c != -1; c = d.nodes.data[c].next_sibling) {
    const Node& child = d.nodes.data[c];
    if (child.key_len == key_len && (key_len == 0 || std::memcmp(d.blob.data + child.key_off, key, key_len) == 0))
      return c;
  }
  return -1;
}

int32_t json_get_c(const Doc& d, int32_t node, const char* key) {
  size_t len = key ? std::strlen(key) : 0;
  return json_get(d, node, reinterpret_cast<const uint8_t*>(key), len);
}

std::string_view json_key(const Doc& d, int32_t node) {
  const Node* n = find(d, node);
  if (!n) return {};
  const char* base = reinterpret_cast<const char*>(d.blob.data);
  if (n->key_len == 0) return {base, 0};
  return {base + n->key_off, n->key_len};
}

std::string_view json_string(const Doc& d, int32_t node) {
  const Node* n = find(d, node);
  if (!n || n->kind != kString) return {};
  return {reinterpret_cast<const char*>(d.blob.data) + n->str_off, n->str_len};
}

double json_number(const Doc& d, int32_t node) {
  const Node* n = find(d, node);
  return n ? n->number : 0.0;
}

int64_t json_int(const Doc& d, int32_t node) {
  const Node* n = find(d, node);
  if (!n) return 0;
  if (n->is_int) return n->integer;
  double v = n->number;
  // Outside the signed 64-bit range (and NaN): -2^63.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(v);
}

bool json_is_int(const Doc& d, int32_t node) {
  const Node* n = find(d, node);
  return n && n->is_int;
}

bool json_bool(const Doc& d, int32_t node) { return json_kind(d, node) == kTrue; }

bool json_is_null(const Doc& d, int32_t node) { return json_kind(d, node) == kNull; }

}  // namespace json
