// JSON writers: the plain, options and streaming forms, their escaping and
// number layouts, checked against Python's json.dumps and by re-parsing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/json.h"
#include "tests/codecs/codec_fixtures.h"

namespace {

// Parses a JSON text, writes the document back and compares the exact bytes. Parsed and Out own
// the document and the output buffer for one scope; plain and with_opts join them for the two
// document writers, whose number formats and defaults differ. Writers append to the buffer they
// are given. The streaming writer needs no document: calls drive it one at a time, and its
// failures are read from jw_ok rather than from a return value.
struct Parsed {
  json::Doc d;
  explicit Parsed(const std::string& text) {
    json::json_new(d);
    // A fatal ASSERT cannot be used in a constructor, so a failed parse is recorded and the test
    // goes on with a document that has no root.
    EXPECT_TRUE(json::json_parse_span(d, text).ok) << text;
  }
  ~Parsed() { json::json_free(d); }
};

// The buffer starts zeroed and belongs to this object, even while a streaming writer is appending
// to it.
struct Out {
  textbuf::Buf b{};
  ~Out() { textbuf::buf_free(b); }
  // Copies the bytes, so the result outlives the buffer; plain and with_opts return it just before
  // their Out is destroyed.
  std::string str() const { return std::string(textbuf::buf_view(b)); }
};

// Node 0 is the root of a parsed text. An indent of 0 means compact output here, unlike in the
// options writer, where 0 still breaks lines.
std::string plain(const std::string& text, uint32_t indent = 0, bool ascii = false) {
  Parsed p(text);
  Out o;
  EXPECT_TRUE(json::json_write_pretty(p.d, 0, o.b, indent, ascii));
  return o.str();
}

std::string with_opts(const std::string& text, const json::Opts& opts) {
  Parsed p(text);
  Out o;
  EXPECT_TRUE(json::json_write_opts(p.d, 0, o.b, opts));
  return o.str();
}

TEST(JsonWrite, PlainCompactAndIndented) {
  // Already in compact form, so the text serves as its own expected output.
  const std::string doc = R"({"a":[1,2],"s":"x","e":{},"z":[]})";
  EXPECT_EQ(plain(doc), doc);
  EXPECT_EQ(plain(doc, 2),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"s\": \"x\",\n  \"e\": {},\n  \"z\": []\n}");
  // Empty containers stay closed up even when indentation is on.
  for (uint32_t indent : {0u, 4u}) {
    EXPECT_EQ(plain("{}", indent), "{}");
    EXPECT_EQ(plain("[]", indent), "[]");
  }
  Parsed p("[true,false,null]");
  Out o;
  ASSERT_TRUE(json::json_write(p.d, 0, o.b, false));
  // The second write lands directly behind the first, which shows that writing appends and does
  // not start the buffer over.
  ASSERT_TRUE(json::json_write(p.d, -1, o.b, false));  // a bad index writes null
  EXPECT_EQ(o.str(), "[true,false,null]null");
}

// With ascii set, E2 82 AC is decoded to U+20AC and written as an escape, and characters above
// U+FFFF become a surrogate pair. Invalid bytes are replaced one by one: the overlong E0 80 80
// gives three replacements, while in C3 followed by x the x survives. Without ascii, bytes from
// 0x7F up pass through unchanged.
TEST(JsonWrite, StringEscaping) {
  struct Case {
    std::string decoded;
    bool ascii;
    std::string written;
  } cases[] = {
      {"a\nb\tc\x01\x1f", false, R"("a\nb\tc\u0001\u001f")"},
      {"q\"b\\s/\b\f\r", false, R"("q\"b\\s/\b\f\r")"},
      {"\x7f\xc3\xa9\xff", false, "\"\x7f\xc3\xa9\xff\""},
      {"\x7f", true, R"("\u007f")"},
      {"\xc3\xa9", true, R"("\u00e9")"},
      {"\xe2\x82\xac", true, R"("\u20ac")"},
      {"\xf0\x9f\x98\x80", true, R"("\ud83d\ude00")"},
      {"\xff", true, R"("\ufffd")"},
      {"\xc3", true, R"("\ufffd")"},                  // text ends early
      {"\xc3x", true, R"("\ufffdx")"},                // missing continuation
      {"\xc0\x80", true, R"("\ufffd\ufffd")"},        // bad lead byte
      {"\xe0\x80\x80", true, R"("\ufffd\ufffd\ufffd")"},  // overlong
      {"\xed\xa0\x80", true, R"("\ufffd\ufffd\ufffd")"},  // a surrogate
      {"\xf4\x90\x80\x80", true, R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    Out o;
    ASSERT_TRUE(json::write_escaped(o.b, reinterpret_cast<const uint8_t*>(c.decoded.data()), c.decoded.size(),
                                    c.ascii));
    // write_escaped adds no quotes itself, but the expected texts contain them so that they can be
    // parsed below.
    std::string quoted = "\"";
    quoted += o.str() + "\"";
    EXPECT_EQ(quoted, c.written) << c.written;
    // What the writer escapes, the parser reads back (invalid UTF-8 aside).
    if (c.written.find("fffd") == std::string::npos) {
      Parsed p(c.written);
      EXPECT_EQ(std::string(json::json_string(p.d, 0)), c.decoded) << c.written;
    }
  }
}

// The plain form writes digits out up to 1e20 and uses an exponent from 1e21, and it drops the
// sign of -0.0. The options form follows Python's repr: 1e16 already has an exponent, 1e-5 has two
// exponent digits and -0.0 keeps its sign. Doubles with a whole value get .0 in both, so 3.0 is
// not read back as an integer.
TEST(JsonWrite, NumberForms) {
  struct Case {
    std::string text, plain_form, opts_form;
  } cases[] = {
      {"2.50", "2.5", "2.5"},
      {"3", "3", "3"},
      {"3.0", "3.0", "3.0"},
      {"100.0", "100.0", "100.0"},
      {"-0.0", "0.0", "-0.0"},
      {"0.0", "0.0", "0.0"},
      {"1e16", "10000000000000000.0", "1e+16"},
      {"1e21", "1e+21", "1e+21"},
      {"1e20", "100000000000000000000.0", "1e+20"},
      {"1e-5", "0.00001", "1e-05"},
      {"1e-7", "1e-7", "1e-07"},
      {"0.0001", "0.0001", "0.0001"},
      {"123.456e5", "12345600.0", "12345600.0"},
      {"1.5e300", "1.5e+300", "1.5e+300"},
      {"-2.5e-300", "-2.5e-300", "-2.5e-300"},
      {"9223372036854775808", "9223372036854776000.0", "9.223372036854776e+18"},
      {"-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
      {"0.1", "0.1", "0.1"},
      {"1e400", "null", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain(c.text), c.plain_form) << c.text;
    EXPECT_EQ(with_opts(c.text, json::json_opts_compact()), c.opts_form) << c.text;
  }
  // Infinity is written as null unless this flag is set.
  json::Opts words = json::json_opts_compact();
  words.flags |= json::kNonFiniteWords;
  EXPECT_EQ(with_opts("[1e400,-1e400]", words), "[Infinity,-Infinity]");
}

// The default puts a space after commas and colons and escapes non-ASCII characters; the compact
// form drops just the spaces.
TEST(JsonWrite, OptionsLayouts) {
  const std::string doc = R"({"b":1,"a":[1,{"c":"\u00e9"}],"b":2})";
  EXPECT_EQ(with_opts(doc, json::json_opts_new()), R"({"b": 1, "a": [1, {"c": "\u00e9"}], "b": 2})");
  EXPECT_EQ(with_opts(doc, json::json_opts_compact()), R"({"b":1,"a":[1,{"c":"\u00e9"}],"b":2})");
  EXPECT_EQ(with_opts(doc, json::json_opts_indent(2)),
            "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    {\n      \"c\": \"\\u00e9\"\n    }\n  ],\n  \"b\": 2\n}");
  json::Opts sorted = json::json_opts_compact();
  // Sorting must keep equal keys in document order, so b:1 stays ahead of b:2.
  sorted.flags |= json::kSortKeys;
  sorted.flags &= ~json::kAsciiOnly;
  EXPECT_EQ(with_opts(doc, sorted), "{\"a\":[1,{\"c\":\"\xc3\xa9\"}],\"b\":1,\"b\":2}");
  // Keys compare as unsigned bytes: the empty key comes first, B (0x42) before a (0x61), a before
  // ab, and C3 BF last.
  EXPECT_EQ(with_opts(R"({"ab":0,"a":1,"":2,"b":3,"\u00ff":4,"B":5})", sorted),
            "{\"\":2,\"B\":5,\"a\":1,\"ab\":0,\"b\":3,\"\xc3\xbf\":4}");
  // Indent 0 breaks lines without leading spaces, whereas -1 keeps everything on one line.
  json::Opts zero = json::json_opts_indent(0);
  EXPECT_EQ(with_opts("[1,[2]]", zero), "[\n1,\n[\n2\n]\n]");
  for (const json::Opts& o : {json::json_opts_new(), json::json_opts_indent(3)}) {
    EXPECT_EQ(with_opts("{}", o), "{}");
    EXPECT_EQ(with_opts("[]", o), "[]");
  }

  json::Opts t = json::json_opts_new();
  // A text of 17 bytes is refused, and the options stay as they were.
  EXPECT_FALSE(json::json_opts_set_indent_text(t, "12345678901234567", 17));
  EXPECT_EQ(t.indent, -1);
  EXPECT_TRUE(json::json_opts_set_indent_text(t, "\t", 1));
  EXPECT_EQ(with_opts("[1]", t), "[\n\t1\n]");
  EXPECT_FALSE(json::json_opts_set_separators(t, ",", 1, "12345678901234567", 17));
  EXPECT_TRUE(json::json_opts_set_separators(t, ";", 1, "=", 1));
  // Going back to one line keeps the separators just set. The result is no longer JSON, so only
  // the bytes are compared.
  json::json_opts_set_indent(t, -1);
  EXPECT_EQ(with_opts(R"({"a":1,"b":2})", t), R"({"a"=1;"b"=2})");
}

// Python's json.dumps is the reference for the options writer.
TEST(JsonWrite, OptionsWriterMatchesPython) {
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
  // Has no duplicate keys, as json.loads would collapse them into one and the outputs would
  // differ.
  const std::string doc =
      R"({"zeta":[1.5,-0.0,1e-7,123456789.125,1e22,5e-324,2.5e-5,0.001],"alpha":{"s":"tab\t\u00e9\ud83d\ude00\u0001","n":null,"t":true},"mid":[[],{}],"int":-42})";
  struct Variant {
    const char* python_args;
    json::Opts opts;
  };
  json::Opts sorted_indent = json::json_opts_indent(2);
  sorted_indent.flags |= json::kSortKeys;
  json::Opts utf8 = json::json_opts_compact();
  utf8.flags &= ~json::kAsciiOnly;
  const Variant variants[] = {
      {"", json::json_opts_new()},
      {"separators=(',', ':')", json::json_opts_compact()},
      {"indent=2, sort_keys=True", sorted_indent},
      {"separators=(',', ':'), ensure_ascii=False", utf8},
  };
  for (const Variant& v : variants) {
    // The quoted EOF stops the shell from interpreting the backslashes in the document. Writing
    // encoded bytes to stdout.buffer makes the result independent of the locale. An empty argument
    // string leaves a trailing comma in the call, which Python allows.
    std::string cmd = "python3 -c \"import json,sys; sys.stdout.buffer.write(json.dumps(json.loads(sys.stdin.read()), " +
                      std::string(v.python_args) + ").encode('utf-8'))\" <<'EOF'\n" + doc + "\nEOF\n";
    std::string want = codec_fixtures::run_command(cmd);
    EXPECT_EQ(with_opts(doc, v.opts), want) << v.python_args;
  }
}

// The length equals the capacity and sits just below SIZE_MAX, so the next append would have to
// grow the buffer and cannot.
TEST(JsonWrite, OutputThatCannotGrowIsReported) {
  Parsed p(R"({"a":[1,2.5,"x"]})");
  uint8_t cell = 0;
  // A bare Buf and not an Out, whose destructor would pass the address of a local variable to
  // buf_free.
  textbuf::Buf full;
  full.data = &cell, full.len = SIZE_MAX - 1, full.cap = SIZE_MAX - 1;
  EXPECT_FALSE(json::json_write(p.d, 0, full, false));
  EXPECT_FALSE(json::json_write_pretty(p.d, 0, full, 2, true));
  EXPECT_FALSE(json::json_write_opts(p.d, 0, full, json::json_opts_new()));
  // An unchanged length shows that no partial output was counted.
  EXPECT_EQ(full.len, SIZE_MAX - 1);
  json::Writer w;
  json::jw_new(w, full, false);
  json::jw_int(w, 1);
  // The call that failed gives no sign of it; the writer remembers the failure until it is asked.
  EXPECT_FALSE(json::jw_ok(w));
  json::jw_free(w);
}

// The writer places commas and colons itself and jw_end closes whichever container is innermost.
// Its numbers differ from the document writers: 100.0 becomes 100, and NaN and Infinity appear as
// words.
TEST(JsonWrite, StreamingWriter) {
  Out o;
  json::Writer w;
  json::jw_new(w, o.b, true);
  json::jw_begin_object(w);
  json::jw_key_c(w, "list");
  json::jw_begin_array(w);
  json::jw_int(w, 1);
  json::jw_int(w, INT64_MIN);
  json::jw_number(w, 2.5);
  json::jw_number(w, 100.0);
  json::jw_number(w, -0.0);
  json::jw_number(w, NAN);
  json::jw_number(w, -INFINITY);
  json::jw_bool(w, true);
  json::jw_null(w);
  // A null C string is written as an empty string, not as null.
  json::jw_string_c(w, nullptr);
  json::jw_end(w);
  json::jw_key(w, "\xc3\xa9", 2);
  json::jw_string(w, "q\"", 2);
  json::jw_end(w);
  json::jw_int(w, 7);  // depth 0: no separator
  EXPECT_TRUE(json::jw_ok(w));
  EXPECT_EQ(o.str(),
            R"({"list":[1,-9223372036854775808,2.5,100,0,NaN,-Infinity,true,null,""],"\u00e9":"q\""}7)");
  // The writer borrows the caller's buffer, so the output remains with Out after jw_free.
  EXPECT_EQ(&json::jw_buf(w), &o.b);
  json::jw_end(w);
  EXPECT_FALSE(json::jw_ok(w)) << "an end with nothing open";
  json::jw_free(w);
  // jw_free also clears the error, and the same writer is then started again on another buffer.
  EXPECT_TRUE(json::jw_ok(w));

  Out deep;
  json::jw_new(w, deep.b, false);
  for (int i = 0; i < 64; i++) json::jw_begin_array(w);
  EXPECT_TRUE(json::jw_ok(w));
  json::jw_begin_array(w);
  EXPECT_FALSE(json::jw_ok(w)) << "a 65th level";
  // The bracket of the refused level is still written, so the output alone does not reveal the
  // error; jw_ok has to be checked.
  EXPECT_EQ(deep.str(), std::string(65, '['));
  json::jw_free(w);
}

// Writing, parsing and writing again must give the same bytes. The list holds numbers that lose
// their value if digits are dropped, such as 0.30000000000000004.
TEST(JsonWrite, RoundTripThroughTheParser) {
  const std::string docs[] = {
      R"({"description":{"text":"A Minecraft Server"},"players":{"max":20,"online":0,"sample":[]},"version":{"name":"1.20.1","protocol":763}})",
      R"([0.1,0.2,0.30000000000000004,1.7976931348623157e308,5e-324,-1e-300,123456789012345680000])",
  };
  for (const std::string& text : docs) {
    Parsed p(text);
    for (uint32_t indent : {0u, 3u}) {
      Out o;
      ASSERT_TRUE(json::json_write_pretty(p.d, 0, o.b, indent, true));
      Parsed again(o.str());
      Out o2;
      ASSERT_TRUE(json::json_write_pretty(again.d, 0, o2.b, indent, true));
      EXPECT_EQ(o.str(), o2.str());
      // Both documents have the same structure, so equal indices mean the same node. Doubles must
      // match exactly, without a tolerance.
      for (uint32_t i = 0; i < p.d.nodes.count; i++) {
        EXPECT_EQ(json::json_number(p.d, static_cast<int32_t>(i)), json::json_number(again.d, static_cast<int32_t>(i)));
      }
    }
  }
}

}  // namespace
