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

// Sizes of the first allocation. grow doubles from here, so the 65th node moves the node array
// from 64 to 128 slots.
constexpr uint64_t kFirstNodes = 64;
constexpr uint64_t kFirstBlob = 256;
constexpr uint32_t kReplacement = 0xFFFD;

// Indexed directly by error code through err_text, so the order of the entries has to follow the
// numeric order of the codes. Entry 0 doubles as the text for codes past the end.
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

// The cast folds both bounds into one test: -1, the mark for no node, becomes 4294967295 and lies
// above any count, since node_new keeps counts within INT32_MAX.
bool in_range(const Doc& d, int32_t node) { return static_cast<uint32_t>(node) < d.nodes.count; }

// The checked lookup behind the const queries: a bad index gives null, which each caller turns
// into its own neutral answer. The pointer goes stale once the node array grows.
const Node* find(const Doc& d, int32_t node) { return in_range(d, node) ? &d.nodes.data[node] : nullptr; }

bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Grows a malloc'd array to hold at least need elements of elem bytes,
// starting at first and doubling: allocate, copy, release.
bool grow(void*& data, uint64_t& cap, uint64_t used, uint64_t need, uint64_t first, uint64_t elem) {
  // used, need and cap count elements, not bytes. On failure data and cap keep their old values,
  // so the caller still owns a valid, smaller array.
  if (need <= cap) return true;
  uint64_t n = cap == 0 ? first : cap;
  while (n < need) {
    // Tests before doubling that 2 * n * elem still fits in size_t, so neither the doubling nor
    // the malloc size can wrap.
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
  // Expects text that parse_number has already checked: digits after the optional sign, with no
  // other byte.
  bool neg = n > 0 && p[0] == '-';
  // The negative side reaches one further: 2^63 is a valid magnitude for INT64_MIN, while positive
  // values stop at 2^63 - 1.
  uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (size_t i = neg ? 1 : 0; i < n; i++) {
    uint64_t digit = p[i] - '0';
    // Equivalent to v * 10 + digit > limit, but without the overflow. For 9223372036854775808 the
    // last step has v = 922337203685477580 and digit 8; (limit - 8) / 10 is 922337203685477579, so
    // the value is refused.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // Negation happens in unsigned arithmetic, because 2^63 has no positive int64_t form that could
  // be negated.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// Correctly rounded decimal to double; magnitudes past the double range
// become infinity, those below it zero (both keep their sign).
bool parse_f64(const uint8_t* p, size_t n, double& out) {
  const char* b = reinterpret_cast<const char*>(p);
  auto r = std::from_chars(b, b + n, out);
  if (r.ec == std::errc() && r.ptr == b + n) return true;
  // Only an out-of-range result over the whole text goes on to strtod; a syntax error or unread
  // bytes mean the text is not a number.
  if (r.ec != std::errc::result_out_of_range || r.ptr != b + n) return false;
  // from_chars leaves out unmodified when the value is out of range, so strtod supplies the
  // infinity or zero. It needs a terminated string, which a slice of the input is not.
  std::string copy(b, n);
  out = std::strtod(copy.c_str(), nullptr);
  return true;
}

}  // namespace

// Links use -1 for none because 0 is a valid index, that of the first node made. The other fields
// start at zero, so a node that is not a number reads as 0.
Node empty_node(uint8_t kind) {
  Node n{};
  n.kind = kind;
  n.first_child = n.last_child = n.next_sibling = -1;
  return n;
}

uint64_t node_size() { return sizeof(Node); }

// Does no range check, so the index must be known good. The reference is valid until the next
// node_new, which may move the array; parsing code therefore holds indices across calls and
// fetches the node again.
Node& node_at(Doc& d, int32_t index) { return d.nodes.data[index]; }

// Releases nothing, so a document that already holds arrays must go through json_free first.
Doc& json_new(Doc& d) {
  d = Doc{};
  d.nodes.size = sizeof(Node);
  d.root = -1;
  d.line = 1;
  d.col = 1;
  d.cache = {-1, 0, -1};
  return d;
}

// Leaves the document empty rather than unusable: with count 0 every index is out of range for the
// checked queries, and a later json_parse allocates again from cap 0.
void json_free(Doc& d) {
  std::free(d.nodes.data);
  std::free(d.blob.data);
  d.nodes.data = nullptr;
  d.nodes.count = d.nodes.cap = 0;
  d.blob = textbuf::Buf{};
  d.root = -1;
}

// Keeps the first error and its position. Callers may therefore report again while unwinding, as
// node_new does after nodes_reserve has failed, without hiding the cause.
void fail(Doc& d, uint64_t code) {
  if (d.err != kNoError) return;
  d.err = code;
  d.err_line = d.line;
  d.err_col = d.col;
}

// Makes room for one more node without counting it; node_new raises the count once the slot is
// filled.
bool nodes_reserve(Doc& d) {
  // grow works on a void*, so the typed pointer passes through a local and is written back even on
  // failure, when it is unchanged.
  void* p = d.nodes.data;
  bool ok = grow(p, d.nodes.cap, d.nodes.count, d.nodes.count + 1, kFirstNodes, sizeof(Node));
  d.nodes.data = static_cast<Node*>(p);
  if (!ok) fail(d, kNoMemory);
  return ok;
}

bool blob_reserve(Doc& d, uint64_t n) {
  // Guards the sum len + n passed to grow below, which could otherwise wrap to a small number and
  // pass as already reserved.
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

// Appends a code point as UTF-8 in one to four bytes. For U+20AC the three-byte branch gives E2 82
// AC.
bool blob_push_cp(Doc& d, uint32_t cp) {
  // UTF-8 has no form for surrogates, so a half that unicode_escape could not pair becomes U+FFFD
  // here.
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
  // Indices are int32_t with negative values meaning none, so the count has to stay within
  // INT32_MAX.
  if (d.nodes.count >= INT32_MAX || !nodes_reserve(d)) {
    fail(d, kNoMemory);
    return -1;
  }
  d.nodes.data[d.nodes.count] = empty_node(kind);
  return static_cast<int32_t>(d.nodes.count++);
}

// Returning int keeps the end of input (-1) distinct from every byte value, 0xFF included.
int peek(const Doc& d) { return d.pos < d.input_len ? d.input[d.pos] : -1; }

// Moves over one byte and keeps line and col in step with pos. Columns count bytes, so a two-byte
// UTF-8 character advances col by 2.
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

// Reads exactly four hex digits, the first being the highest: 20AC gives 0x20AC. The end of input
// arrives as -1, matches no range and is reported as a bad escape like any other wrong byte. out
// is written only on success.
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

// Moves only on a match, so a misspelt literal is reported at its first letter. col may jump by
// len because the literals hold no newline. What follows is not looked at: in "truex" the x is
// left for the caller to reject.
bool literal_is(Doc& d, const char* lit, size_t len) {
  if (d.input_len - d.pos < len || std::memcmp(d.input + d.pos, lit, len) != 0) return false;
  d.pos += len;
  d.col += len;
  return true;
}

// Adds at the end in constant time through last_child, which keeps children in document order. The
// reference p stays valid because nothing here allocates. The child must not be linked anywhere
// yet, since it has a single next_sibling.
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
  // A value outside the high surrogates is complete by itself. That includes a lone low surrogate,
  // which blob_push_cp later replaces.
  if (cp < 0xD800 || cp > 0xDBFF) return true;
  if (d.input_len - d.pos < 2 || d.input[d.pos] != '\\' || d.input[d.pos + 1] != 'u') return true;
  // Saved so that a second escape which is not a low surrogate can be read again by
  // parse_string_raw as its own character; line and col go back too, to keep later error positions
  // right.
  uint64_t pos = d.pos, line = d.line, col = d.col;
  advance(d);
  advance(d);
  uint32_t low;
  if (!hex4(d, low)) return false;
  if (low >= 0xDC00 && low <= 0xDFFF) {
    // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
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

// Starts just after the opening quote and consumes the closing one. The result is an offset and
// length in the blob, not a pointer, because the blob may move as it grows. On failure the bytes
// decoded so far stay in the blob, but the recorded error keeps the document from becoming valid.
bool parse_string_raw(Doc& d, uint64_t& off, uint64_t& len) {
  off = d.blob.len;
  for (;;) {
    uint64_t run = d.pos;
    while (run < d.input_len) {
      uint8_t c = d.input[run];
      // Stops at the bytes that need attention; the rest, including bytes of 0x80 and above, is
      // copied as it stands without a UTF-8 check.
      if (c < 0x20 || c == '"' || c == '\\') break;
      run++;
    }
    uint64_t n = run - d.pos;
    if (n > 0) {
      if (!blob_reserve(d, n)) return false;
      std::memcpy(d.blob.data + d.blob.len, d.input + d.pos, n);
      d.blob.len += n;
      d.pos += n;
      // Adding the whole run to col is correct because a newline is below 0x20 and cannot be part
      // of a run.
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
    // Input that ends right after the backslash makes e -1, which is neither a simple escape nor
    // 'u' and so ends as kBadEscape.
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

// Checks the JSON grammar while advancing, then converts the accepted text in one go. It fills a
// node that already exists and reports problems through fail, so the caller learns of them from
// d.err.
void parse_number(Doc& d, int32_t node) {
  const uint64_t start = d.pos;
  if (peek(d) == '-') advance(d);
  if (peek(d) == '0') {
    advance(d);
    // A leading zero must stand alone: 0 and 0.5 pass, 01 is refused.
    if (is_digit(peek(d))) return fail(d, kBadNumber);
  } else if (peek(d) >= '1' && peek(d) <= '9') {
    consume_digits(d);
  } else {
    return fail(d, kBadNumber);
  }
  // Stays true for text without fraction or exponent. Such text becomes an integer if it fits, so
  // 1 is an integer while 1.0 and 1e0 are doubles.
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
  // Holding a reference is fine here because no node is created before the function returns.
  Node& nd = node_at(d, node);
  int64_t iv;
  // An integer too large for int64_t is not an error: it falls through and is stored as the
  // nearest double with is_int 0.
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

// Runs after the '{' is consumed. It returns nothing: a failure is left in d.err, which
// parse_value checks once the call has unwound.
void parse_object(Doc& d, int32_t obj) {
  skip_ws(d);
  if (peek(d) == '}') {
    advance(d);
    return;
  }
  for (;;) {
    skip_ws(d);
    // Also reached after a comma, so a trailing comma as in {"a":1,} fails here with kKeyQuote.
    if (peek(d) != '"') return fail(d, kKeyQuote);
    advance(d);
    // The key is decoded before its value's node exists, so its place in the blob waits in locals
    // until the child can take it.
    uint64_t key_off, key_len;
    if (!parse_string_raw(d, key_off, key_len)) return;
    skip_ws(d);
    if (peek(d) != ':') return fail(d, kColon);
    advance(d);
    int32_t child = parse_value(d);
    if (child < 0) return;
    // Fetched only after parse_value, whose new nodes may have moved the array. A repeated key is
    // not rejected; both members are kept in order.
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

// Works like parse_object without keys. After a comma parse_value must find a value, so [1,] fails
// there with kValueExpected.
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
// The first letter alone selects the entry, so any value starting with t, f or n is judged as a
// literal and reported as kLiteral if it differs.
constexpr Literal kLiterals[] = {{'t', "true", 4, kTrue}, {'f', "false", 5, kFalse}, {'n', "null", 4, kNull}};

int32_t parse_literal(Doc& d, const Literal& lit) {
  if (!literal_is(d, lit.text, lit.len)) {
    fail(d, kLiteral);
    return -1;
  }
  return node_new(d, lit.kind);
}

// Expects whitespace to be skipped and input to remain, both seen to by parse_value. It may return
// a node index although an error was recorded inside a container or number; parse_value turns that
// into -1.
int32_t dispatch_value(Doc& d) {
  int c = peek(d);
  int32_t node = -1;
  if (c == '{' || c == '[') {
    advance(d);
    // The container's node is made before its children, so a parent has a lower index than its
    // descendants and the root is node 0.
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
    // The node is looked up by index after the string has been read; only offsets into the blob
    // are stored.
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

// The single entry for each value, at the root or nested. It bounds the recursion through
// parse_object and parse_array, and returns a node only when no error is recorded. Each path
// lowers depth again, so siblings do not add up.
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

// Resets the parse state but keeps the capacity of both arrays, so one Doc can parse many texts
// with few allocations. Indices and views from the previous parse no longer hold afterwards.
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
  // The cached child belongs to the previous tree; kept, it could send json_child_at into
  // unrelated nodes.
  d.cache = {-1, 0, -1};
  int32_t v = parse_value(d);
  if (d.err == kNoError) {
    skip_ws(d);
    if (d.pos != d.input_len) fail(d, kTrailing);
  }
  // Keys and strings were copied into the blob, so the caller may release the text once this
  // returns.
  d.input = nullptr;
  d.input_len = 0;
  // The status groups the errors: 3 for memory, 2 for depth, 1 for all others. json_err_code has
  // the exact one.
  if (d.err == kNoMemory) return {3, false};
  if (d.err == kTooDeep) return {2, false};
  if (d.err != kNoError) return {1, false};
  // Set only on success, so after a failed parse the root stays -1 although nodes may have been
  // made.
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

// A bad index reads as kNull, so json_is_null is also true for a member that json_get did not
// find. Code that must tell the two apart has to test the index.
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

// Remembers the last child found, so a loop over rising n takes one step per call instead of
// starting again from the first child.
int32_t json_child_at(Doc& d, int32_t node, uint64_t n) {
  if (!in_range(d, node)) return -1;
  uint64_t at = 0;
  int32_t c = node_at(d, node).first_child;
  // The cache helps only forwards, because siblings link one way: after n = 5, asking for 7 takes
  // two steps, while asking for 3 starts again from the first child.
  if (d.cache.parent == node && d.cache.child != -1 && n >= d.cache.pos) {
    at = d.cache.pos;
    c = d.cache.child;
  }
  for (; c != -1 && at < n; at++) c = node_at(d, c).next_sibling;
  if (c != -1) d.cache = {node, n, c};
  return c;
}

// Scans the members in document order, comparing lengths before bytes. With a repeated key the
// first member wins.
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

// The view points into the blob and holds until the next parse or json_free. It is not terminated
// and may contain zero bytes, so use its length.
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

// ---- writers ---------------------------------------------------------------
//
// Numbers take the shortest digits that read back as the same double
// (std::to_chars), laid out in the ECMAScript Number-to-String form by the
// plain and streaming writers and in Python's float form by the options
// writer. Every append is checked; the first failure ends the write.

namespace {

constexpr char kHex[] = "0123456789abcdef";

struct Digits {
  char d[32];
  int count;  // significant digits, no trailing zeros
  int point;  // value = 0.d1d2... x 10^point
};

// Shortest round-trip digits of a finite, nonzero magnitude.
Digits shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  Digits g{};
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; p++)
    if (*p != '.') g.d[g.count++] = *p;
  int exp = 0;
  // from_chars takes a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp);
  while (g.count > 1 && g.d[g.count - 1] == '0') g.count--;
  g.point = exp + 1;
  return g;
}

bool put(textbuf::Buf& out, char c) { return textbuf::buf_push(out, static_cast<uint8_t>(c)); }
bool put(textbuf::Buf& out, std::string_view s) { return textbuf::buf_append_text(out, s); }
bool zeros(textbuf::Buf& out, int n) {
  for (int i = 0; i < n; i++)
    if (!put(out, '0')) return false;
  return true;
}

// Writes the sign in both directions and pads to min_digits: -5 with two digits gives -05, 21 with
// one digit gives +21.
bool put_exponent(textbuf::Buf& out, int e, int min_digits) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%c%0*d", e < 0 ? '-' : '+', min_digits, e < 0 ? -e : e);
  return put(out, std::string_view(buf, static_cast<size_t>(n)));
}

bool put_int(textbuf::Buf& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return put(out, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// Decodes one UTF-8 character at text[i]; returns its length (0: invalid).
size_t utf8_char(const uint8_t* t, size_t len, size_t i, uint32_t& cp) {
  uint8_t b = t[i];
  size_t need;
  uint32_t min;
  // C0 and C1 are left out because they could only begin an overlong form of an ASCII character;
  // F5 and above would pass U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1, cp = b & 0x1Fu, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2, cp = b & 0x0Fu, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3, cp = b & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  // The lead byte needs that many more bytes inside the text, so a character cut off at the end
  // counts as invalid.
  if (len - i <= need) return 0;
  for (size_t k = 1; k <= need; k++) {
    if (!is_cont(t, i + k)) return 0;
    cp = (cp << 6) | (t[i + k] & 0x3Fu);
  }
  // Rejects overlong forms the lead byte does not reveal, such as E0 80 80, as well as surrogates.
  // cp may hold a partial value by now, so callers must ignore it when 0 is returned.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need + 1;
}

const char* short_escape(uint8_t c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case 0x08: return "\\b";
    case 0x0C: return "\\f";
    case 0x0A: return "\\n";
    case 0x0D: return "\\r";
    case 0x09: return "\\t";
    default: return nullptr;
  }
}

bool put_quoted(textbuf::Buf& out, std::string_view s, bool ascii) {
  return put(out, '"') && write_escaped(out, reinterpret_cast<const uint8_t*>(s.data()), s.size(), ascii) &&
         put(out, '"');
}

}  // namespace

bool is_cont(const uint8_t* text, size_t i) { return (text[i] & 0xC0) == 0x80; }

// unit is one 16-bit UTF-16 code unit; characters above U+FFFF take two calls.
bool write_u_escape(textbuf::Buf& out, uint32_t unit) {
  char e[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
  return put(out, std::string_view(e, 6));
}

bool write_escaped(textbuf::Buf& out, const uint8_t* text, size_t len, bool ascii) {
  size_t i = 0;
  while (i < len) {
    // Bytes that are copied unchanged go out in one run.
    size_t run = i;
    // Without ascii, DEL and all bytes from 0x80 up are part of the run and go out unchecked. With
    // it, both stop the run and are escaped below.
    while (run < len && text[run] >= 0x20 && text[run] != '"' && text[run] != '\\' &&
           (!ascii || text[run] < 0x7F))
      run++;
    if (run > i && !textbuf::buf_append(out, text + i, run - i)) return false;
    i = run;
    if (i >= len) break;
    uint8_t c = text[i];
    if (const char* e = short_escape(c)) {
      if (!put(out, e)) return false;
      i++;
    } else if (c < 0x20 || c == 0x7F) {
      if (!write_u_escape(out, c)) return false;
      i++;
    } else {
      uint32_t cp = 0xFFFD;
      size_t n = utf8_char(text, len, i, cp);
      if (n == 0) cp = 0xFFFD, n = 1;
      // Characters past U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
      // 0x3D give d83d and lower bits 0x200 give de00.
      bool ok = cp < 0x10000 ? write_u_escape(out, cp)
                             : write_u_escape(out, 0xD800 + ((cp - 0x10000) >> 10)) &&
                                   write_u_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      if (!ok) return false;
      i += n;
    }
  }
  return true;
}

bool write_indent(textbuf::Buf& out, uint64_t n) {
  for (uint64_t i = 0; i < n; i++)
    if (!put(out, ' ')) return false;
  return true;
}

bool push_text(textbuf::Buf& out, const char* text, size_t len) { return textbuf::buf_append(out, text, len); }

// point_zero adds ".0" to whole numbers so that they still read as floating point. Expects a
// finite value. Negative zero loses its sign.
bool write_ecma_number(textbuf::Buf& out, double v, bool point_zero) {
  if (v == 0) return put(out, point_zero ? "0.0" : "0");
  if (v < 0 && !put(out, '-')) return false;
  Digits g = shortest(v);
  const int k = g.count, n = g.point;
  std::string_view digits(g.d, static_cast<size_t>(k));
  bool ok;
  // Whole numbers up to 21 digits are padded with zeros: 1e20 has n = 21 and is written out in
  // full, while 1e21 has n = 22 and becomes 1e+21.
  if (k <= n && n <= 21) {
    ok = put(out, digits) && zeros(out, n - k) && (!point_zero || put(out, ".0"));
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 12.5 has digits 125 and n = 2.
    ok = put(out, digits.substr(0, static_cast<size_t>(n))) && put(out, '.') && put(out, digits.substr(static_cast<size_t>(n)));
  } else if (-6 < n && n <= 0) {
    // Small values keep plain form down to 0.000001 (n = -5); 1e-7 has n = -6 and takes the
    // exponent form.
    ok = put(out, "0.") && zeros(out, -n) && put(out, digits);
  } else {
    ok = put(out, digits.substr(0, 1)) && (k == 1 || (put(out, '.') && put(out, digits.substr(1)))) &&
         put(out, 'e') && put_exponent(out, n - 1, 1);
  }
  return ok;
}

bool write_py_float(textbuf::Buf& out, double v) {
  if (v == 0) return put(out, std::signbit(v) ? "-0.0" : "0.0");
  if (v < 0 && !put(out, '-')) return false;
  Digits g = shortest(v);
  const int k = g.count, p = g.point;
  std::string_view digits(g.d, static_cast<size_t>(k));
  // 1e15 has p = 16 and stays plain as 1000000000000000.0; 1e16 becomes 1e+16. At the small end
  // 0.0001 has p = -3 and stays plain, while 0.00001 becomes 1e-05.
  if (p < -3 || p > 16)
    return put(out, digits.substr(0, 1)) && (k == 1 || (put(out, '.') && put(out, digits.substr(1)))) &&
           put(out, 'e') && put_exponent(out, p - 1, 2);
  if (0 < p && p < k)
    return put(out, digits.substr(0, static_cast<size_t>(p))) && put(out, '.') &&
           put(out, digits.substr(static_cast<size_t>(p)));
  if (p >= k) return put(out, digits) && zeros(out, p - k) && put(out, ".0");
  return put(out, "0.") && zeros(out, -p) && put(out, digits);
}

bool write_number(textbuf::Buf& out, const Node& n) {
  if (n.is_int) return put_int(out, n.integer);
  // Infinity can come from input such as 1e400. JSON has no word for it, so null is written.
  if (!std::isfinite(n.number)) return put(out, "null");
  return write_ecma_number(out, n.number, true);
}

bool write_number_opts(textbuf::Buf& out, const Node& n, uint32_t flags) {
  if (n.is_int) return put_int(out, n.integer);
  const bool words = (flags & kNonFiniteWords) != 0;
  if (std::isnan(n.number)) return put(out, words ? "NaN" : "null");
  if (std::isinf(n.number)) return put(out, !words ? "null" : n.number < 0 ? "-Infinity" : "Infinity");
  return write_py_float(out, n.number);
}

namespace {

// The parts both document writers share: scalars and empty containers.
// Returns true with *done set when the node was written.
bool write_leaf(const Doc& d, int32_t node, textbuf::Buf& out, bool ascii, bool& done) {
  done = true;
  if (!in_range(d, node)) return put(out, "null");
  const Node& n = d.nodes.data[node];
  switch (n.kind) {
    case kTrue: return put(out, "true");
    case kFalse: return put(out, "false");
    case kString: return put_quoted(out, json_string(d, node), ascii);
    case kArray:
    case kObject:
      if (n.child_count == 0) return put(out, n.kind == kArray ? "[]" : "{}");
      done = false;
      return true;
    // Left to the caller, because the two document writers lay out numbers differently.
    case kNumber: done = false; return true;
    default: return put(out, "null");
  }
}

}  // namespace

// Recurses once per nesting level. An indent of 0 gives the compact form with no space after the
// colon; otherwise children sit at (depth + 1) * indent spaces and the closing bracket at depth *
// indent.
bool write_node(const Doc& d, int32_t node, textbuf::Buf& out, uint32_t indent, uint64_t depth, bool ascii) {
  bool done;
  if (!write_leaf(d, node, out, ascii, done)) return false;
  if (done) return true;
  const Node& n = d.nodes.data[node];
  if (n.kind == kNumber) return write_number(out, n);
  const bool obj = n.kind == kObject;
  if (!put(out, obj ? '{' : '[')) return false;
  for (int32_t c = n.first_child; c != -1; c = d.nodes.data[c].next_sibling) {
    if (c != n.first_child && !put(out, ',')) return false;
    if (indent && !(put(out, '\n') && write_indent(out, (depth + 1) * indent))) return false;
    if (obj && !(put_quoted(out, json_key(d, c), ascii) && put(out, indent ? ": " : ":"))) return false;
    if (!write_node(d, c, out, indent, depth + 1, ascii)) return false;
  }
  if (indent && !(put(out, '\n') && write_indent(out, depth * indent))) return false;
  return put(out, obj ? '}' : ']');
}

bool json_write(const Doc& d, int32_t node, textbuf::Buf& out, bool ascii) {
  return write_node(d, node, out, 0, 0, ascii);
}

bool json_write_pretty(const Doc& d, int32_t node, textbuf::Buf& out, uint32_t indent, bool ascii) {
  return write_node(d, node, out, indent, 0, ascii);
}

// ---- options writer ----

namespace {

// Does not check len against the destination; the setters that take caller text compare it with
// kMaxSepText first.
void set_text(uint8_t* dst, uint64_t& dst_len, const char* text, size_t len) {
  if (len) std::memcpy(dst, text, len);
  dst_len = len;
}

}  // namespace

Opts json_opts_new() {
  Opts o{};
  o.flags = kAsciiOnly;
  // A negative indent keeps everything on one line. Zero is different: it breaks lines but indents
  // by nothing.
  o.indent = -1;
  set_text(o.indent_text, o.indent_len, " ", 1);
  set_text(o.item_sep, o.item_sep_len, ", ", 2);
  set_text(o.key_sep, o.key_sep_len, ": ", 2);
  return o;
}

Opts json_opts_compact() {
  Opts o = json_opts_new();
  set_text(o.item_sep, o.item_sep_len, ",", 1);
  set_text(o.key_sep, o.key_sep_len, ":", 1);
  return o;
}

Opts json_opts_indent(int32_t n) {
  Opts o = json_opts_new();
  // The item separator loses its trailing space because a line break follows it, and the space
  // would end up at the end of the line.
  set_text(o.item_sep, o.item_sep_len, ",", 1);
  o.indent = n;
  return o;
}

// Also puts the unit back to one space, undoing an earlier json_opts_set_indent_text; n then
// counts spaces per level.
void json_opts_set_indent(Opts& o, int32_t n) {
  o.indent = n;
  set_text(o.indent_text, o.indent_len, " ", 1);
}

bool json_opts_set_indent_text(Opts& o, const char* text, size_t len) {
  if (len > kMaxSepText) return false;
  set_text(o.indent_text, o.indent_len, text, len);
  // The text is a whole level's indentation, so one copy per level is written.
  o.indent = 1;
  return true;
}

// Checks both lengths before writing either, so a refused call leaves the options as they were.
bool json_opts_set_separators(Opts& o, const char* item, size_t item_len, const char* key, size_t key_len) {
  if (item_len > kMaxSepText || key_len > kMaxSepText) return false;
  set_text(o.item_sep, o.item_sep_len, item, item_len);
  set_text(o.key_sep, o.key_sep_len, key, key_len);
  return true;
}

bool opts_put_item(textbuf::Buf& out, const Opts& o) { return textbuf::buf_append(out, o.item_sep, o.item_sep_len); }

bool opts_put_key(const Doc& d, int32_t member, textbuf::Buf& out, const Opts& o) {
  return put_quoted(out, json_key(d, member), (o.flags & kAsciiOnly) != 0) &&
         textbuf::buf_append(out, o.key_sep, o.key_sep_len);
}

bool opts_newline(textbuf::Buf& out, const Opts& o, uint64_t depth) {
  if (!put(out, '\n')) return false;
  // Called only with indent >= 0, as a negative value would turn into a huge count. With indent 2
  // at depth 3 the unit is written six times.
  uint64_t copies = depth * static_cast<uint64_t>(o.indent);
  for (uint64_t i = 0; i < copies; i++)
    if (!textbuf::buf_append(out, o.indent_text, o.indent_len)) return false;
  return true;
}

// Compares bytes as unsigned values, which for UTF-8 equals code point order. When one key is a
// prefix of the other, the shorter comes first.
int key_cmp(const Doc& d, int32_t a, int32_t b) {
  std::string_view ka = json_key(d, a), kb = json_key(d, b);
  size_t n = ka.size() < kb.size() ? ka.size() : kb.size();
  int c = n ? std::memcmp(ka.data(), kb.data(), n) : 0;
  if (c != 0) return c;
  return ka.size() < kb.size() ? -1 : ka.size() > kb.size() ? 1 : 0;
}

// Bottom-up merge sort over child indices; the tree itself is not relinked, so the document stays
// const. order and tmp each need room for count entries.
void sort_children(const Doc& d, int32_t obj, int32_t* order, int32_t* tmp, uint32_t count) {
  uint32_t i = 0;
  for (int32_t c = d.nodes.data[obj].first_child; c != -1 && i < count; c = d.nodes.data[c].next_sibling)
    order[i++] = c;
  int32_t* src = order;
  int32_t* dst = tmp;
  for (uint64_t width = 1; width < count; width *= 2) {
    for (uint64_t lo = 0; lo < count; lo += 2 * width) {
      uint64_t mid = lo + width < count ? lo + width : count;
      uint64_t hi = lo + 2 * width < count ? lo + 2 * width : count;
      // The right run gives way unless its key is strictly smaller, so members with equal keys
      // keep their document order.
      uint64_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) dst[k++] = key_cmp(d, src[b], src[a]) < 0 ? src[b++] : src[a++];
      while (a < mid) dst[k++] = src[a++];
      while (b < hi) dst[k++] = src[b++];
    }
    int32_t* t = src;
    src = dst;
    dst = t;
  }
  // The runs swap arrays on each pass, so after an odd number of passes the result lies in tmp and
  // is copied back.
  if (src != order) std::memcpy(order, src, count * sizeof(int32_t));
}

bool write_node_opts(const Doc& d, int32_t node, textbuf::Buf& out, const Opts& o, uint64_t depth, bool* unsorted) {
  bool done;
  if (!write_leaf(d, node, out, (o.flags & kAsciiOnly) != 0, done)) return false;
  if (done) return true;
  const Node& n = d.nodes.data[node];
  if (n.kind == kNumber) return write_number_opts(out, n, o.flags);
  const bool obj = n.kind == kObject;
  int32_t* order = nullptr;
  if (obj && (o.flags & kSortKeys) && n.child_count >= 2) {
    // One block holds both the order and the merge space. If it cannot be had, the members are
    // written in document order and unsorted is raised, which makes json_write_opts return false.
    order = static_cast<int32_t*>(std::malloc(2 * sizeof(int32_t) * n.child_count));
    if (order)
      sort_children(d, node, order, order + n.child_count, n.child_count);
    else
      *unsorted = true;
  }
  bool ok = put(out, obj ? '{' : '[');
  int32_t c = n.first_child;
  for (uint32_t i = 0; ok && i < n.child_count && c != -1; i++) {
    int32_t child = order ? order[i] : c;
    ok = (i == 0 || opts_put_item(out, o)) && (o.indent < 0 || opts_newline(out, o, depth + 1)) &&
         (!obj || opts_put_key(d, child, out, o)) && write_node_opts(d, child, out, o, depth + 1, unsorted);
    // Follows the sibling chain even when order decides the child, since c also serves as a loop
    // bound; the chain holds child_count nodes, so it does not end early.
    c = d.nodes.data[c].next_sibling;
  }
  std::free(order);
  return ok && (o.indent < 0 || opts_newline(out, o, depth)) && put(out, obj ? '}' : ']');
}

bool json_write_opts(const Doc& d, int32_t node, textbuf::Buf& out, const Opts& o) {
  bool unsorted = false;
  return write_node_opts(d, node, out, o, 0, &unsorted) && !unsorted;
}

// ---- streaming writer ----

namespace {

// Failure is sticky: later calls may still append, but jw_ok stays false, so callers can test once
// at the end.
void check(Writer& w, bool ok) {
  if (!ok) w.failed = 1;
}

bool level_bit(uint64_t mask, uint64_t level) { return (mask >> level) & 1u; }

void begin(Writer& w, bool is_object) {
  jw_sep(w);
  check(w, put(*w.out, is_object ? '{' : '['));
  // The levels are bits of 64-bit masks, so nesting has a fixed bound. The bracket is already out
  // at this point, but the writer is marked failed.
  if (w.depth >= kWriterLevels) {
    w.failed = 1;
    return;
  }
  jw_push_level(w, is_object);
}

}  // namespace

Writer& jw_new(Writer& w, textbuf::Buf& out, bool ascii) {
  w = Writer{};
  w.out = &out;
  w.ascii = ascii ? 1 : 0;
  return w;
}

// Reports failed appends, too deep nesting and surplus jw_end calls; levels still open are not
// noticed.
bool jw_ok(const Writer& w) { return !w.failed; }
textbuf::Buf& jw_buf(Writer& w) { return *w.out; }

// Called before each key and value. It writes a comma if the current level already has an item,
// then marks the level as having one. At depth 0 it does nothing, so several top-level values
// follow each other without a separator.
void jw_sep(Writer& w) {
  if (w.depth == 0) return;
  uint64_t level = w.depth - 1;
  if (level_bit(w.has_items, level)) check(w, put(*w.out, ','));
  w.has_items |= uint64_t{1} << level;
}

void jw_push_level(Writer& w, bool is_object) {
  uint64_t bit = uint64_t{1} << w.depth;
  // A previous container at this depth may have left its bit set; without clearing it the new one
  // would begin with a comma.
  w.has_items &= ~bit;
  w.is_object = is_object ? (w.is_object | bit) : (w.is_object & ~bit);
  w.depth++;
}

void jw_begin_object(Writer& w) { begin(w, true); }
void jw_begin_array(Writer& w) { begin(w, false); }

void jw_end(Writer& w) {
  if (w.depth == 0) {
    w.failed = 1;
    return;
  }
  // Lowered first, because depth then is the bit number of the level being closed.
  w.depth--;
  check(w, put(*w.out, level_bit(w.is_object, w.depth) ? '}' : ']'));
}

void jw_key(Writer& w, const char* text, size_t len) {
  jw_sep(w);
  check(w, put_quoted(*w.out, std::string_view(text ? text : "", text ? len : 0), w.ascii) && put(*w.out, ':'));
  // Clears the mark set by jw_sep so that the value after the colon gets no comma; writing that
  // value sets it again. In {"a":1,"b":2} the comma thus comes from the second key.
  if (w.depth > 0) w.has_items &= ~(uint64_t{1} << (w.depth - 1));
}

void jw_key_c(Writer& w, const char* text) { jw_key(w, text, text ? std::strlen(text) : 0); }

void jw_string(Writer& w, const char* text, size_t len) {
  jw_sep(w);
  check(w, put_quoted(*w.out, std::string_view(text ? text : "", text ? len : 0), w.ascii));
}

void jw_string_c(Writer& w, const char* text) { jw_string(w, text, text ? std::strlen(text) : 0); }

void jw_int(Writer& w, int64_t v) {
  jw_sep(w);
  check(w, put_int(*w.out, v));
}

// Unlike write_number, it writes whole doubles without ".0" and non-finite ones as words, which
// strict JSON parsers, json_parse among them, reject.
void jw_number(Writer& w, double v) {
  jw_sep(w);
  if (std::isnan(v))
    check(w, put(*w.out, "NaN"));
  else if (std::isinf(v))
    check(w, put(*w.out, v < 0 ? "-Infinity" : "Infinity"));
  else
    check(w, write_ecma_number(*w.out, v, false));
}

void jw_bool(Writer& w, bool v) {
  jw_sep(w);
  check(w, put(*w.out, v ? "true" : "false"));
}

void jw_null(Writer& w) {
  jw_sep(w);
  check(w, put(*w.out, "null"));
}

// Releases the scratch buffer but not the output, which belongs to the caller. It also clears the
// failure mark, so jw_ok has to be read before.
void jw_free(Writer& w) {
  textbuf::buf_free(w.scratch);
  w.failed = 0;
}

}  // namespace json
