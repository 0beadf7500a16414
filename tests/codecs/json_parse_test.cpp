// JSON parser: document shape, queries, first-error code and position, and a
// differential check against Python's json module on valid and broken texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/json.h"
#include "tests/codecs/codec_fixtures.h"

namespace {

// Feeds JSON texts to the parser and checks the resulting tree, the error reports and the decoded
// values. OwnedDoc ties json_new and json_free to a scope, so a document is released even when an
// ASSERT leaves the test early, and the same object can be parsed into again. Queries take node
// indices and answer -1 where there is no node. The last part works in bulk: corpus builds the
// texts, a Python script prints one line per text, canon renders the parsed document in the same
// notation, and the two are compared line by line.
struct OwnedDoc {
  json::Doc d;
  OwnedDoc() { json::json_new(d); }
  ~OwnedDoc() { json::json_free(d); }
  json::ParseResult parse(const std::string& s) { return json::json_parse_span(d, s); }
};

// Nodes are numbered in the order their text begins: the array is node 0 and its elements are 1
// and 2. A chain of siblings ends with -1.
TEST(JsonParse, ShapeOfADocument) {
  OwnedDoc doc;
  ASSERT_TRUE(doc.parse(" [ 1 , 2.5 ] ").ok);
  // The reference stays valid across the second parse below, because OwnedDoc holds the document
  // by value and parse refills it in place.
  json::Doc& d = doc.d;
  EXPECT_EQ(json::json_root(d), 0);
  EXPECT_TRUE(json::json_valid(d));
  EXPECT_EQ(json::json_kind(d, 0), json::kArray);
  EXPECT_EQ(json::json_count(d, 0), 2u);
  EXPECT_EQ(json::json_child(d, 0), 1);
  EXPECT_EQ(json::json_next(d, 1), 2);
  EXPECT_EQ(json::json_next(d, 2), -1);
  EXPECT_EQ(json::json_number(d, 2), 2.5);
  // This size is not the number of nodes in use: the text has three nodes, yet 64 is expected. The
  // round trip in the writer tests loops over nodes.count instead.
  EXPECT_EQ(d.nodes.size, 64u);

  ASSERT_TRUE(doc.parse(R"({"k":"v","n":{"a":[true,false,null]},"k":"second"})").ok);
  int32_t root = json::json_root(d);
  // Duplicate keys stay as separate children, so k, n and k count as three. Lookup by key finds
  // the first one; the later one is reached by position.
  EXPECT_EQ(json::json_count(d, root), 3u);
  int32_t k = json::json_get_c(d, root, "k");
  EXPECT_EQ(json::json_string(d, k), "v");  // the first of the duplicates
  EXPECT_EQ(json::json_key(d, json::json_child_at(d, root, 2)), "k");
  EXPECT_EQ(json::json_string(d, json::json_child_at(d, root, 2)), "second");
  int32_t a = json::json_get_c(d, json::json_get_c(d, root, "n"), "a");
  EXPECT_EQ(json::json_kind(d, a), json::kArray);
  EXPECT_TRUE(json::json_bool(d, json::json_child_at(d, a, 0)));
  EXPECT_FALSE(json::json_bool(d, json::json_child_at(d, a, 1)));
  EXPECT_TRUE(json::json_is_null(d, json::json_child_at(d, a, 2)));
  EXPECT_EQ(json::json_child_at(d, a, 3), -1);
  // Access by position and walking the sibling chain must arrive at the same node.
  EXPECT_EQ(json::json_child_at(d, a, 1), json::json_next(d, json::json_child(d, a)));
  // An array answers the empty key with its first element; scalars find nothing.
  EXPECT_EQ(json::json_get(d, a, nullptr, 0), json::json_child(d, a));
  EXPECT_EQ(json::json_get_c(d, k, "x"), -1);
  // A null C string as key finds nothing in an object, whereas the null pointer with length 0
  // above selects the first element of an array.
  EXPECT_EQ(json::json_get_c(d, root, nullptr), -1);
  // Key bytes precede the strings of their value in the blob.
  EXPECT_EQ(std::string(json::json_key(d, k).data(), 5), "kvnak");
  EXPECT_EQ(json::json_key(d, root).size(), 0u);
}

// Element i holds the value i, so the number read back shows which child the lookup really
// reached.
TEST(JsonParse, ChildAtWalksWithItsCache) {
  std::string text = "[";
  for (int i = 0; i < 1000; i++) {
    // The comma goes before every element but the first, since the parser rejects a trailing
    // comma.
    if (i) text += ',';
    text += std::to_string(i);
  }
  text += "]";
  OwnedDoc doc;
  ASSERT_TRUE(doc.parse(text).ok);
  for (uint64_t i = 0; i < 1000; i++) ASSERT_EQ(json::json_int(doc.d, json::json_child_at(doc.d, 0, i)), (int64_t)i);
  EXPECT_EQ(json::json_int(doc.d, json::json_child_at(doc.d, 0, 10)), 10);  // backwards: from the start again
  // One past the last element gives -1, and the lookup after it shows that a miss does not spoil
  // later ones.
  EXPECT_EQ(json::json_child_at(doc.d, 0, 1000), -1);
  EXPECT_EQ(json::json_int(doc.d, json::json_child_at(doc.d, 0, 999)), 999);
}

// The text makes nodes 0 and 1, so 2 is the first index past the end. Since failed lookups return
// -1, a chain such as a get inside a get can pass the result on unchecked and still end in a
// neutral value.
TEST(JsonParse, OutOfRangeIndicesReadAsNull) {
  OwnedDoc doc;
  ASSERT_TRUE(doc.parse("[1]").ok);
  for (int32_t bad : {-1, 2, 1000, INT32_MIN}) {
    EXPECT_EQ(json::json_kind(doc.d, bad), json::kNull);
    EXPECT_EQ(json::json_count(doc.d, bad), 0u);
    EXPECT_EQ(json::json_child(doc.d, bad), -1);
    EXPECT_EQ(json::json_next(doc.d, bad), -1);
    EXPECT_EQ(json::json_child_at(doc.d, bad, 0), -1);
    EXPECT_EQ(json::json_get(doc.d, bad, nullptr, 0), -1);
    // Comparing the pointer asks for a null view, which is stricter than asking for an empty one.
    EXPECT_EQ(json::json_key(doc.d, bad).data(), nullptr);
    EXPECT_EQ(json::json_string(doc.d, bad).data(), nullptr);
    EXPECT_EQ(json::json_number(doc.d, bad), 0.0);
    EXPECT_EQ(json::json_int(doc.d, bad), 0);
    EXPECT_FALSE(json::json_is_int(doc.d, bad));
    EXPECT_FALSE(json::json_bool(doc.d, bad));
    EXPECT_TRUE(json::json_is_null(doc.d, bad));
  }
  EXPECT_EQ(json::json_string(doc.d, 1).data(), nullptr);  // not a string
}

// The position depends on the kind of error. An unexpected character is reported where it stands,
// so the bracket in [1,] is at column 4. A misspelt literal is reported at its first letter, so
// [truE] gives column 2. Bad escapes and control characters are reported after the offending
// character has been read: in "\q" the q is at column 3 and the report says 4.
TEST(JsonParse, FirstErrorCodeAndPosition) {
  struct Case {
    std::string text;
    uint64_t code, line, col;
  } cases[] = {
      {"", json::kInputEnds, 1, 1},
      {"  \n ", json::kInputEnds, 2, 2},
      {"[1,]", json::kValueExpected, 1, 4},
      {"{\"a\":1,}", json::kKeyQuote, 1, 8},
      {"[1 2]", json::kCommaOrBracket, 1, 4},
      {"[1}", json::kCommaOrBracket, 1, 3},
      {"{\"a\":1", json::kCommaOrBracket, 1, 7},
      {"[", json::kInputEnds, 1, 2},
      {"01", json::kBadNumber, 1, 2},
      {"-01", json::kBadNumber, 1, 3},
      {"-", json::kBadNumber, 1, 2},
      {"1.", json::kBadNumber, 1, 3},
      {"1e", json::kBadNumber, 1, 3},
      {"1e+", json::kBadNumber, 1, 4},
      {"+1", json::kValueExpected, 1, 1},
      {".5", json::kValueExpected, 1, 1},
      {"\"a\nb\"", json::kControlChar, 2, 1},
      {"\"a\tb\"", json::kControlChar, 1, 4},
      {"\"abc", json::kStringEnds, 1, 5},
      {"\"a\\", json::kBadEscape, 1, 4},
      {"\"\\q\"", json::kBadEscape, 1, 4},
      {"\"\\u12G4\"", json::kBadEscape, 1, 7},
      {"\"\\ud83d\\u12\"", json::kBadEscape, 1, 13},
      {"{\"a\" 1}", json::kColon, 1, 6},
      {"{1:2}", json::kKeyQuote, 1, 2},
      {"nul", json::kLiteral, 1, 1},
      {"[truE]", json::kLiteral, 1, 2},
      {"nan", json::kLiteral, 1, 1},
      {"NaN", json::kValueExpected, 1, 1},
      {"nullx", json::kTrailing, 1, 5},
      {"1 2", json::kTrailing, 1, 3},
      {"\xEF\xBB\xBF" "1", json::kValueExpected, 1, 1},
      {"{\n  \"a\": x}", json::kValueExpected, 2, 8},
      {"// c\n1", json::kValueExpected, 1, 1},
      {"[\r\n\r\n]]", json::kTrailing, 3, 2},
  };
  for (const Case& c : cases) {
    OwnedDoc doc;
    json::ParseResult r = doc.parse(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    // Status 1 stands for a syntax error; the nesting test below expects 2 for input that is too
    // deep.
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_EQ(json::json_err_code(doc.d), c.code) << "[" << c.text << "]";
    EXPECT_EQ(json::json_err_line(doc.d), c.line) << c.text;
    EXPECT_EQ(json::json_err_col(doc.d), c.col) << c.text;
    // A failed parse leaves no root, so whatever was built before the error, such as the 1 in
    // [1,], cannot be reached from there.
    EXPECT_EQ(json::json_root(doc.d), -1);
    EXPECT_FALSE(json::json_valid(doc.d));
  }
}

// Scalars count as a level too. 200 arrays fit when the innermost is empty, and 199 arrays fit
// around a number, but a number inside 200 arrays would be level 201.
TEST(JsonParse, NestingLimit) {
  OwnedDoc doc;
  EXPECT_TRUE(doc.parse(std::string(200, '[') + std::string(200, ']')).ok);
  EXPECT_TRUE(doc.parse(std::string(199, '[') + "1" + std::string(199, ']')).ok);
  // The brackets fill columns 1 to 200 and the blank is column 201, which puts the refused number
  // at column 202.
  json::ParseResult r = doc.parse(std::string(200, '[') + " 1" + std::string(200, ']'));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(json::json_err_code(doc.d), json::kTooDeep);
  EXPECT_EQ(json::json_err_col(doc.d), 202u);  // the array skipped the blank before its element
  // Far deeper input stops at the limit without exhausting the stack.
  EXPECT_EQ(doc.parse(std::string(1000000, '[')).status, 2);
  // An object must continue with a quoted key, so the second brace is already a syntax error and
  // the depth never builds up.
  EXPECT_EQ(doc.parse(std::string(100000, '{')).status, 1);  // needs a key at once
}

// A number is an integer when it has neither fraction nor exponent and fits in int64_t.
// 9223372036854775807 just fits; one more turns it into a double and leaves the integer field at
// 0.
TEST(JsonParse, Numbers) {
  struct Case {
    std::string text;
    bool is_int;
    int64_t integer;
    double number;
  } cases[] = {
      {"9223372036854775807", true, INT64_MAX, 9223372036854775807.0},
      {"-9223372036854775808", true, INT64_MIN, -9223372036854775808.0},
      {"9223372036854775808", false, 0, 9223372036854775808.0},
      {"-9223372036854775809", false, 0, -9223372036854775808.0},
      {"1.0", false, 0, 1.0},
      {"-0", true, 0, 0.0},
      {"2.50", false, 0, 2.5},
      {"1E+2", false, 0, 100.0},
      {"0.1", false, 0, 0.1},
      {"2.2250738585072011e-308", false, 0, 2.2250738585072011e-308},
      {"1e400", false, 0, HUGE_VAL},
      {"-1e400", false, 0, -HUGE_VAL},
      {"1e-400", false, 0, 0.0},
  };
  for (const Case& c : cases) {
    OwnedDoc doc;
    ASSERT_TRUE(doc.parse(c.text).ok) << c.text;
    EXPECT_EQ(json::json_is_int(doc.d, 0), c.is_int) << c.text;
    // The field is read directly because json_int converts doubles: for 1.0 it would return 1,
    // while the field holds 0.
    EXPECT_EQ(doc.d.nodes.data[0].integer, c.integer) << c.text;
    EXPECT_EQ(json::json_number(doc.d, 0), c.number) << c.text;
    // The comparison above cannot tell the two zeros apart, as -0.0 == 0.0 is true, so the sign
    // bit is looked at separately.
    EXPECT_FALSE(std::signbit(json::json_number(doc.d, 0)) && c.text == "-0") << "minus zero integer is +0.0";
  }
  OwnedDoc doc;
  // The elements are nodes 1 to 4. Reading a double as an integer cuts towards zero, so -2.9 gives
  // -2; 1e300 is beyond the range and gives INT64_MIN, and a string gives 0.
  ASSERT_TRUE(doc.parse("[1.0, -2.9, 1e300, \"s\"]").ok);
  EXPECT_EQ(json::json_int(doc.d, 1), 1);
  EXPECT_EQ(json::json_int(doc.d, 2), -2);
  EXPECT_EQ(json::json_int(doc.d, 3), INT64_MIN);
  EXPECT_EQ(json::json_int(doc.d, 4), 0);
}

// The raw literals pass the backslashes to the parser untouched. D83D followed by DE00 combines to
// 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate without its partner becomes U+FFFD, and
// what follows it is still read normally: in D83D D83D DE00 the first is replaced and the other
// two pair up. Raw bytes that are not UTF-8 are kept as they are.
TEST(JsonParse, StringsAndEscapes) {
  struct Case {
    std::string text, decoded;
  } cases[] = {
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83Dx")", "\xEF\xBF\xBDx"},
      {R"("\uD83D\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\uDC00")", "\xEF\xBF\xBD"},
      {R"("\uD83D\uD83D\uDE00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"\xFF\xFE raw\x7F\"", "\xFF\xFE raw\x7F"},
  };
  for (const Case& c : cases) {
    OwnedDoc doc;
    ASSERT_TRUE(doc.parse(c.text).ok) << c.text;
    // Building the string from the view keeps its length, so the zero byte in the middle of a\0b
    // is compared too.
    EXPECT_EQ(std::string(json::json_string(doc.d, 0)), c.decoded) << c.text;
  }
}

// Walks one document through failure, success, release and another success. A good parse clears
// the earlier error code, and parsing after json_free works without a new json_new.
TEST(JsonParse, DocumentIsReusableAndReportsItsError) {
  OwnedDoc doc;
  ASSERT_FALSE(doc.parse("[1,").ok);
  // The message is written into a buffer of the caller, who has to free it.
  textbuf::Buf t{};
  ASSERT_TRUE(json::json_err_text(doc.d, t));
  EXPECT_EQ(textbuf::buf_view(t), "the input ends too early");
  textbuf::buf_free(t);
  EXPECT_EQ(json::err_text(99), "no error");
  ASSERT_TRUE(doc.parse("{\"x\":[\"y\"]}").ok);
  EXPECT_EQ(json::json_err_code(doc.d), 0u);
  EXPECT_EQ(json::json_string(doc.d, json::json_child(doc.d, json::json_get_c(doc.d, 0, "x"))), "y");
  // OwnedDoc frees the document once more at the end of the scope, after the last parse has filled
  // it again.
  json::json_free(doc.d);
  EXPECT_EQ(json::json_root(doc.d), -1);
  ASSERT_TRUE(doc.parse("true").ok);
}

// ---- differential check against Python's json module ----

// The canonical form both sides print: i<int>, f<%.17g>, s<hex>, n, t, F,
// [..] and {hexkey:value,...}.
void canon(const json::Doc& d, int32_t n, std::string& out) {
  // Shared by the numbers and the hex digits. The longest integer form, i-9223372036854775808,
  // takes 21 characters with its terminator.
  char buf[64];
  // Hex keeps quotes, commas and newlines from strings out of the output, so a document always
  // fills exactly one line.
  auto hex = [&](std::string_view s) {
    for (unsigned char c : s) {
      std::snprintf(buf, sizeof buf, "%02x", c);
      out += buf;
    }
  };
  switch (json::json_kind(d, n)) {
    case json::kNull: out += "n"; return;
    case json::kTrue: out += "t"; return;
    case json::kFalse: out += "F"; return;
    case json::kNumber:
      // Integers and doubles get different prefixes, so 1 and 1.0 come out as i1 and f1 and a
      // wrong classification shows up as a mismatch.
      if (json::json_is_int(d, n))
        std::snprintf(buf, sizeof buf, "i%lld", static_cast<long long>(json::json_int(d, n)));
      else
        std::snprintf(buf, sizeof buf, "f%.17g", json::json_number(d, n));
      out += buf;
      return;
    case json::kString: out += "s"; hex(json::json_string(d, n)); return;
    default: break;
  }
  bool obj = json::json_kind(d, n) == json::kObject;
  out += obj ? "{" : "[";
  // Children are visited in document order with duplicates included, which is why the Python side
  // keeps pairs and not a dict.
  for (int32_t c = json::json_child(d, n); c != -1; c = json::json_next(d, c)) {
    if (c != json::json_child(d, n)) out += ",";
    if (obj) {
      out += "k";
      hex(json::json_key(d, c));
      out += ":";
    }
    // The recursion is bounded, because the parser refuses texts nested deeper than its limit.
    canon(d, c, out);
  }
  out += obj ? "}" : "]";
}

// True and False are tested before int because bool is a subclass of int, and Obj before list for
// the same reason. Integers outside the int64_t range are printed as doubles and lone surrogates
// become U+FFFD, matching the parser. json.loads accepts NaN and Infinity by default, so
// parse_constant raises an error for them. Sorting by number puts file 10 after file 9, in step
// with the indices of the corpus.
const char* kPythonCanon = R"PY(
import json, sys, os
def fix(s):
    return ''.join('\ufffd' if 0xD800 <= ord(c) <= 0xDFFF else c for c in s).encode('utf-8').hex()
def canon(v):
    if v is None: return 'n'
    if v is True: return 't'
    if v is False: return 'F'
    if isinstance(v, int):
        if -2**63 <= v < 2**63: return 'i%d' % v
        try: return 'f%.17g' % float(v)
        except OverflowError: return 'finf' if v > 0 else 'f-inf'
    if isinstance(v, float): return 'f%.17g' % v
    if isinstance(v, str): return 's' + fix(v)
    if isinstance(v, Obj): return '{' + ','.join('k' + fix(k) + ':' + canon(x) for k, x in v) + '}'
    if isinstance(v, list): return '[' + ','.join(canon(x) for x in v) + ']'
    raise TypeError(v)
def reject(name): raise ValueError(name)
class Obj(list): pass
d = sys.argv[1]
for name in sorted(os.listdir(d), key=int):
    text = open(os.path.join(d, name), 'rb').read().decode('utf-8')
    try:
        v = json.loads(text, object_pairs_hook=Obj, parse_constant=reject)
        print('OK ' + canon(v))
    except (ValueError, RecursionError):
        print('ERR')
)PY";

// Returns handwritten texts first, valid ones ahead of edge cases and broken ones, followed by the
// mutations.
std::vector<std::string> corpus() {
  std::vector<std::string> docs = {
      R"({"description":{"text":"A Minecraft Server"},"players":{"max":20,"online":0},"version":{"name":"1.20.1","protocol":763}})",
      R"([{"uuid":"069a79f4-44e9-4726-a5be-fca90e38aaf5","name":"Notch","level":4,"bypassesPlayerLimit":false}])",
      R"({"type":"root","children":{"tp":{"type":"literal","executable":true,"children":{"targets":{"type":"argument","parser":"minecraft:entity","properties":{"amount":"multiple","type":"entities"}}}}}})",
      R"([0,-0,0.0,-0.0,1e5,1E-5,123456789012345678901234567890,-12.5e+3,0.1,1.7976931348623157e308,5e-324])",
      R"(["\u00e9\ud83d\ude00","\ud800","\udc00\ud800x","\\\"\/\b\f\n\r\t","é€😀","\u0000"])",
      R"({"":1,"a":{"":[]},"a":2,"b":[[],{}],"c":[null,true,false]})",
      " \t\r\n[ 1 , 2 ] \n",
      "[1,2,]", "{\"a\":1,}", "[01]", "[1.]", "[.5]", "[+1]", "[-]", "[1e]", "\"\\x\"", "\"\x01\"",
      "[NaN]", "[Infinity]", "[nul]", "[tru]", "{\"a\" 1}", "{a:1}", "[1 2]", "", " ", "1 2", "\"abc",
      "[\"\\ud83d\\u12\"]", "[1e400]", "{}", "[]", "\"\"", "0", "-0", "[1}", "{]",
  };
  // Mutations of the valid documents: structural and number characters
  // substituted, inserted and removed, and truncations.
  const char alphabet[] = "{}[],:\"\\ 0123456789.eE+-tfnulrasx\n\t";
  // The fixed seed gives the same texts in each run, so a mismatch can be reproduced. Adding or
  // reordering draws changes the texts that follow.
  std::mt19937 rng(1234);
  // Has to equal the number of valid documents at the head of the list. Mutations are appended
  // behind them and so are never mutated again.
  size_t base_count = 7;
  for (int i = 0; i < 3000; i++) {
    std::string s = docs[rng() % base_count];
    int edits = 1 + static_cast<int>(rng() % 3);
    // A truncation at 0 or the removal of the last character empties the text, and the remainder
    // by s.size() would then divide by zero.
    for (int e = 0; e < edits && !s.empty(); e++) {
      size_t at = rng() % s.size();
      // The subtraction leaves out the terminating zero of the array.
      char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 4) {
        case 0: s[at] = c; break;
        case 1: s.insert(s.begin() + static_cast<long>(at), c); break;
        case 2: s.erase(at, 1); break;
        default: s.resize(at); break;
      }
    }
    // Keep the text valid UTF-8 so that both sides read the same characters.
    bool ascii_cut = false;
    // Any byte from 0x80 up drops the whole mutation, even if it is still valid UTF-8. An edit
    // could split é, C3 A9, and the script decodes outside its try block, so a single such file
    // would end it early.
    for (size_t k = 0; k < s.size(); k++) ascii_cut |= (static_cast<unsigned char>(s[k]) >= 0x80);
    if (ascii_cut) continue;
    docs.push_back(s);
  }
  return docs;
}

TEST(JsonParse, AgreesWithPythonOnValidityAndContent) {
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
  std::vector<std::string> docs = corpus();
  namespace fs = std::filesystem;
  // The process id keeps test runs that happen at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("json_oracle_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before Python
  // starts. Its name is its index in docs.
  for (size_t i = 0; i < docs.size(); i++) std::ofstream(dir / std::to_string(i), std::ios::binary) << docs[i];
  // The script sits beside the folder, which holds only the numbered documents.
  fs::path script = dir.parent_path() / ("json_oracle_" + std::to_string(::getpid()) + ".py");
  std::ofstream(script) << kPythonCanon;
  // Error output is merged in, so that a Python traceback shows up in the message of the count
  // check below.
  std::string cmd = "python3 " + script.string() + " " + dir.string() + " 2>&1";
  std::string out = codec_fixtures::run_command(cmd);
  // Cleaning up before the comparison leaves no files behind, whatever the checks find.
  fs::remove_all(dir);
  fs::remove(script);
  std::istringstream lines(out);
  std::string line;
  size_t i = 0, valid = 0;
  // The loop ends with the shorter of the two sides; the check on i afterwards catches missing
  // lines.
  for (; std::getline(lines, line) && i < docs.size(); i++) {
    OwnedDoc doc;
    bool ok = doc.parse(docs[i]).ok;
    std::string ours = "ERR";
    if (ok) {
      ours = "OK ";
      canon(doc.d, json::json_root(doc.d), ours);
      valid++;
    }
    EXPECT_EQ(ours, line) << "document: " << docs[i];
  }
  EXPECT_EQ(i, docs.size()) << out.substr(0, 500);
  // Guards against an empty agreement in which both sides answer ERR to nearly everything.
  EXPECT_GT(valid, 40u);
}

}  // namespace
