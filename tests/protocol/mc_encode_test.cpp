/*
 * Checks the encoder that turns "key=value" text into packet bytes as a schema program directs,
 * and the builders that write such lines. Programs are assembled in memory from pieces such as
 * struct_, field and scalar, and the keys in the text are the paths those programs spell, like
 * "a[1].id". The common path is enc, which runs one encode into a fresh output and hands back
 * plain values. Tests that reuse an output, or start a program inside a larger buffer, call
 * mc_encode::encode directly and free their buffers themselves. The last test adds the decoder's
 * values rendering, so that encoding, rendering and encoding again must give the same bytes.
 */
#include "protocol/mc_encode.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/mc_schema.h"
#include "tests/protocol/mc_schema_asm.h"
#include "tests/protocol/mc_schema_fixtures.h"

using namespace schema_asm;

namespace {

// Owned copies of what one encode left behind, so a test can compare them after the encoder's
// buffers are gone. When ok is false, err holds the message, or stays empty if the program itself
// was malformed.
struct Result {
  bool ok = false;
  Prog body;
  std::string err;
};

Result enc(const Prog& prog, std::string_view text) {
  Result r;
  bytes::Bytes out = bytes::bytes_new();
  textbuf::Buf err;
  r.ok = mc_encode::encode(prog.data(), text, out, &err);
  // Both copies have to be taken before the frees below, because bytes_ptr and buf_view refer to
  // memory that the two buffers own.
  r.body.assign(bytes::bytes_ptr(out), bytes::bytes_ptr(out) + bytes::bytes_len(out));
  r.err = std::string(textbuf::buf_view(err));
  bytes::bytes_free(out);
  textbuf::buf_free(err);
  return r;
}

// A plain function pointer accepts only lambdas without captures, so each fill must work from
// constants or its own locals. The text is copied out before v is freed.
std::string built(void (*fill)(mc_encode::Vals&)) {
  mc_encode::Vals v;
  fill(v);
  std::string s(textbuf::buf_view(v));
  textbuf::buf_free(v);
  return s;
}

// Floats are written as their bit patterns, which keeps the sign of -0.0 as 0x8000000000000000. A
// uuid is given as two 64-bit halves, high half first. vals_key stops after "=" without a line
// feed, so the caller has to append the value and end the line.
TEST(ValsBuilders, OneLineEach) {
  struct Case {
    void (*fill)(mc_encode::Vals&);
    // Compared as a C string, so it would end at a zero byte. That does no harm here: vals_text
    // writes byte 0 as the four characters \x00, while bytes from 0x80 up, such as 0xc3 0xa9, pass
    // through unescaped.
    const char* want;
  } cases[] = {
      {[](mc_encode::Vals& v) { mc_encode::vals_f32(v, "k", 1.0f); }, "k=0x3f800000\n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_f64(v, "k", -0.0); }, "k=0x8000000000000000\n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_text(v, "k", "\"\\\t\x7f\xc3\xa9"); },
       "k=\"\\x22\\x5c\\x09\\x7f\xc3\xa9\"\n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_text(v, "k", std::string_view("a\0b\n", 4)); },
       "k=\"a\\x00b\\x0a\"\n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_hex(v, "k", nullptr, 0); }, "k=hex:\n"},
      {[](mc_encode::Vals& v) {
         const uint8_t b[] = {0x00, 0xab, 0xff};
         mc_encode::vals_hex(v, "k", b, 3);
       },
       "k=hex:00abff\n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_bin(v, "k", nullptr, 0); }, "k=bin:0:\n"},
      {[](mc_encode::Vals& v) {
         // The count in "bin:4:" is what lets a line feed, "=", 0xff and a space stand raw in the
         // line. The line feed that ends the line is the one after the fourth byte.
         const uint8_t b[] = {0x0a, '=', 0xff, ' '};
         mc_encode::vals_bin(v, "k", b, 4);
       },
       "k=bin:4:\n=\xff \n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_i64(v, "k", INT64_MIN); }, "k=-9223372036854775808\n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_i64(v, "k", 0); }, "k=0\n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_u64(v, "k", UINT64_MAX); }, "k=18446744073709551615\n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_bool(v, "k", true); }, "k=true\n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_uuid(v, "k", 1, 0xabcdefull << 40); },
       "k=uuid:0000000000000001abcdef0000000000\n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_raw(v, "a[0].b", "#0"); }, "a[0].b=#0\n"},
      {[](mc_encode::Vals& v) { mc_encode::vals_key(v, "k"); }, "k="},
  };
  for (const Case& c : cases) EXPECT_EQ(built(c.fill), c.want);
}

// One field of each kind, value forms accepted and refused.
TEST(EncodeValues, FormsByKind) {
  // Integer cases sit on both sides of a limit: 255 passes and 256 fails for scalar(0), -128
  // passes and 128 fails for scalar(1). Hex is limited by digits as well as by value, so 17 digits
  // are refused even when the number is 1.
  struct Case {
    Prog type;
    const char* value;
    bool ok;
    // Compared only when ok is true. VarInts carry seven bits per byte, low group first: 300 is
    // 0x2c plus 2 * 128, giving 0xac 0x02. For scalar(11), 4294967295 and -1 are the same 32 bits
    // and so give the same five bytes; for scalar(12), -1 takes ten.
    Prog bytes;
  } cases[] = {
      {scalar(0), "255", true, {0xff}},
      {scalar(0), "256", false, {}},
      {scalar(0), "-0", true, {0x00}},
      {scalar(0), "-1", false, {}},
      {scalar(0), "0xFf", true, {0xff}},
      {scalar(1), "-128", true, {0x80}},
      {scalar(1), "128", false, {}},
      {scalar(1), "-0x80", true, {0x80}},
      {scalar(3), "-32769", false, {}},
      {scalar(5), "-2147483648", true, {0x80, 0, 0, 0}},
      {scalar(6), "18446744073709551615", true, Prog(8, 0xff)},
      {scalar(6), "18446744073709551616", false, {}},
      {scalar(6), "0x00000000000000001", false, {}},  // 17 digits
      {scalar(6), "0x", false, {}},
      {scalar(6), "+1", false, {}},
      {scalar(6), " 1", false, {}},
      {scalar(6), "1 2", false, {}},
      {scalar(6), "-", false, {}},
      {scalar(6), "", false, {}},
      {scalar(7), "-9223372036854775808", true, cat({{0x80}, Prog(7, 0)})},
      {scalar(7), "9223372036854775808", false, {}},
      {scalar(11), "4294967295", true, {0xff, 0xff, 0xff, 0xff, 0x0f}},
      {scalar(11), "-1", true, {0xff, 0xff, 0xff, 0xff, 0x0f}},
      {scalar(11), "4294967296", false, {}},
      {scalar(11), "-2147483649", false, {}},
      {scalar(11), "300", true, {0xac, 0x02}},
      {scalar(12), "-1", true, cat({Prog(9, 0xff), {0x01}})},
      {scalar(8), "0x3f800000", true, {0x3f, 0x80, 0, 0}},
      {scalar(8), "0x100000000", false, {}},
      {scalar(8), "-0", false, {}},
      {scalar(8), "1.5", false, {}},
      {scalar(9), "0xffffffffffffffff", true, Prog(8, 0xff)},
      {scalar(10), "true", true, {1}},
      {scalar(10), "1", true, {1}},
      {scalar(10), "0", true, {0}},
      {scalar(10), "TRUE", false, {}},
      {scalar(13), "uuid:01234567-89ab-cdef-0123-456789ABCDEF", true,
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
      {scalar(13), "uuid:0123456789abcdef0123456789abcde", false, {}},
      {scalar(13), "uuid:0123456789abcdef0123456789abcdef0", false, {}},
      {scalar(13), "0123456789abcdef0123456789abcdef", false, {}},
      {scalar(13), "uuid:0123456789abcdef0123456789abcdeg", false, {}},
      {string_(), "\"a\\x41\\\\\\\"b\"", true, {5, 'a', 'A', '\\', '"', 'b'}},
      {string_(), "\"a\"b\"", true, {3, 'a', '"', 'b'}},
      {string_(), "\"ab\\\"", false, {}},
      {string_(), "\"ab\\x4\"", false, {}},
      {string_(), "\"a\\nb\"", false, {}},
      {string_(), "\"", false, {}},
      {string_(), "abc", false, {}},
      {string_(), "hex:6162", true, {2, 'a', 'b'}},
      {string_(), "hex:616", false, {}},
      {string_(), "hex:", true, {0}},
      {buffer(0x20, 2), "hex:0102", true, {1, 2}},
      {buffer(0x20, 2), "hex:01", false, {}},
      {buffer(0x0b, 0), "\"xy\"", true, {2, 'x', 'y'}},
      {string_kind(0), "hex:00", true, {1, 0}},
      // Counted bytes: the count must match what follows up to the line's end.
      {string_(), "bin:2:ab", true, {2, 'a', 'b'}},
      {string_(), "bin:0:", true, {0}},
      {string_(), "bin:03:a\nb", true, {3, 'a', '\n', 'b'}},
      {string_(), "bin:2:a ", true, {2, 'a', ' '}},
      {string_(), "bin:3:ab", false, {}},
      {string_(), "bin:1:ab", false, {}},
      {string_(), "bin:2:a\nb", false, {}},
      {string_(), "bin::", false, {}},
      {string_(), "bin:2ab", false, {}},
      {string_(), "bin:-1:", false, {}},
      {string_(), "bin:00000000001:a", false, {}},  // 11 digits
      {string_(), "bin:1073741824:", false, {}},    // 2^30
      {buffer(0x20, 2), "bin:2:\x01\x02", true, {1, 2}},
      {buffer(0x20, 2), "bin:1:\x01", false, {}},
      {nbt(0), "bin:1:\x0d", false, {}},  // a blob the decoder refuses
  };
  for (const Case& c : cases) {
    Prog p = struct_({field("f", 0, c.type)});
    // No line feed follows the value, so these cases also cover a last line that ends with the
    // text. Appending a C string stops at a zero byte, so a value in the table can't contain one.
    std::string text = std::string("f=") + c.value;
    Result r = enc(p, text);
    EXPECT_EQ(r.ok, c.ok) << c.value << " " << r.err;
    if (c.ok) {
      EXPECT_EQ(r.body, c.bytes) << c.value;
    }
  }
}

// The order of the output follows the schema and not the text. Lookups go on from a cursor, the
// place where the previous match left off, and return to the top when nothing is found ahead, so
// the order of lines matters only when a key is repeated.
TEST(EncodeValues, LineLookup) {
  Prog p = struct_({field("a", 0, scalar(0)), field("b", 0, scalar(0)), field("c", 0, string_())});
  Prog want = {1, 2, 1, 'x'};
  const char* texts[] = {
      "a=1\nb=2\nc=\"x\"",           // schema order, no final line feed
      "c=\"x\"\nb=2\na=1\n",         // reverse order
      "a=1 \r\nb=2\r\nc=\"x\"  \r",  // trailing spaces and carriage returns
      "junk\nab=9\na=1\nb=2\nother=3\nc=\"x\"\n",
      "a=1\na=7\nb=2\nc=\"x\"\n",   // a repeated key: the cursor's line wins
  };
  for (const char* t : texts) {
    Result r = enc(p, t);
    EXPECT_TRUE(r.ok) << t << " " << r.err;
    EXPECT_EQ(r.body, want) << t;
  }
  // Keys are exact: a space before "=" makes another key.
  EXPECT_EQ(enc(p, "a =1\nb=2\nc=\"x\"").err, "missing value: a");
  // A key or presence mark that ends the text has no "=": no line.
  Prog opt = struct_({field("o", 0, option(scalar(0)))});
  // The trailing "o?" doesn't count as a presence line, so the value line "o=4" decides: the
  // option is written as present, 1, followed by 4. With "o?" alone there is no value either, and
  // the option is absent.
  EXPECT_EQ(enc(opt, "o=4\no?").body, (Prog{1, 4}));
  EXPECT_EQ(enc(opt, "o?").body, (Prog{0}));
  // When a key stands twice and the cursor is elsewhere, the first from the top wins.
  Result r = enc(struct_({field("b", 0, scalar(0)), field("a", 0, scalar(0))}), "a=1\na=2\nb=3\n");
  // The schema asks for b first, which moves the cursor to the third line. The lookup of a then
  // has to start again from the top and meets a=1 before a=2, so the body is 3, 1.
  EXPECT_EQ(r.body, (Prog{3, 1}));
}

// The bytes of a "bin:" line are never read as lines: line feeds, "=" and
// key-like text inside them neither end the line nor answer a lookup, even
// when lookups scan from the top, and nothing in them is trimmed.
TEST(EncodeValues, BinLinesHideTheirBytesFromLookups) {
  Prog p = struct_({field("a", 0, string_()), field("b", 0, scalar(0)), field("c", 0, varray(scalar(0)))});
  // The six bytes of x are a line feed, "b=9" and two more line feeds; the seventh character ends
  // the line. If they were read as lines, b could be answered with 9. Since c stands before a in
  // the text but after it in the schema, its lookup has to pass over x again.
  const std::string text = std::string("x=bin:6:\nb=9\n\n\n") +  // an unused line whose bytes look like lines
                           "c=#3\nc=bin:3:\n \r\n" +               // line feed, space, carriage return
                           "a=bin:5:b=1\n \n" +                      // a key-like value ending in a space
                           "b=2";
  Result r = enc(p, text);
  ASSERT_TRUE(r.ok) << r.err;
  // In schema order: a as length 5 and its bytes, with the final space kept, then b as 2, then c
  // as count 3 and its bytes, with the carriage return kept.
  EXPECT_EQ(r.body, (Prog{5, 'b', '=', '1', '\n', ' ', 2, 3, '\n', ' ', '\r'}));
  // Bytes that are not followed by a line feed make an ordinary line, cut at
  // its first line feed: its value is refused and the rest is read as lines.
  Prog one = struct_({field("s", 0, string_()), field("b", 0, scalar(0))});
  // Two counted bytes would be the line feed and "b", but "=" comes next instead of a line feed.
  // The line is therefore cut right after "bin:2:", and its value holds no bytes where 2 are
  // promised.
  EXPECT_EQ(enc(one, "s=bin:2:\nb=1\n").err, "bad string: s");
  EXPECT_EQ(enc(one, "b=1\ns=bin:2:\nbX\n").err, "bad string: s");
  // Here the third counted byte is "=" and a line feed follows it, so the count holds. The text
  // "b=" inside the value isn't taken for a line, and b still comes from the first line.
  Result ok = enc(one, "b=1\ns=bin:3:\nb=\n");
  EXPECT_TRUE(ok.ok) << ok.err;
  EXPECT_EQ(ok.body, (Prog{3, '\n', 'b', '=', 1}));
}

// The path in a message names the exact place that failed: with a count of 3 and two elements
// given, it is the first field of the third, a[2].id. Bit fields are held to their width: 3
// unsigned bits end at 7, so 8 fails, and 5 signed bits end at -16, so -17 fails. A topbit list
// marks its end inside its last element, so it can't be empty and neither can an element.
TEST(EncodeErrors, MessageAndPath) {
  Prog item = struct_({field("id", 0, scalar(11)), field("n", 0, scalar(0))});
  struct Case {
    const char* what;
    Prog prog;
    // Null stands for a text built in the loop, used by the case whose value is too long to write
    // out here.
    const char* text;
    const char* err;
  } cases[] = {
      {"empty text", struct_({field("f", 0, scalar(0))}), "", "missing value: f"},
      {"presence 1, no inner line", struct_({field("o", 0, option(scalar(0)))}), "o?=1", "missing value: o"},
      {"bad presence", struct_({field("o", 0, option(scalar(0)))}), "o?=yes", "bad presence: o"},
      {"key ends the text", struct_({field("f", 0, scalar(0))}), "g=1\nf", "missing value: f"},
      {"count 3, two elements", struct_({field("a", 0, varray(item))}),
       "a=#3\na[0].id=1\na[0].n=1\na[1].id=2\na[1].n=2", "missing value: a[2].id"},
      {"fixed 4, count 5", struct_({field("a", 0, array(0x20, 4, 0, scalar(0)))}), "a=#5",
       "count differs from the register: a"},
      {"register count differs", struct_({field("n", 1, scalar(0)), field("a", 0, array(0x21, 0, 0, scalar(0)))}),
       "n=1\na=#2\na[0]=1\na[1]=1", "count differs from the register: a"},
      {"bad count", struct_({field("a", 0, varray(scalar(0)))}), "a=#-0", "bad count: a"},
      {"count over the cap", struct_({field("a", 0, varray(scalar(0)))}), "a=#1048577", "bad count: a"},
      {"fixed count too big", struct_({field("a", 0, array(0x20, 1048577, 0, void_()))}), "",
       "count too big: a"},
      {"hex bytes without count line", struct_({field("a", 0, varray(scalar(0)))}), "a=hex:0102",
       "missing count line: a"},
      {"holder id too big", struct_({field("s", 0, holder("id", "data", scalar(0)))}), "s.id=2147483647",
       "bad value: s.id"},
      {"holder id -0", struct_({field("s", 0, holder("id", "data", scalar(0)))}), "s.id=-0", "bad value: s.id"},
      {"unsigned bit field", struct_({field("b", 0, bitfield(1, {{3, false, 0, "u"}, {5, true, 0, "s"}}))}),
       "b.u=8\nb.s=0", "bit field out of range: b.u"},
      {"signed bit field", struct_({field("b", 0, bitfield(1, {{3, false, 0, "u"}, {5, true, 0, "s"}}))}),
       "b.u=7\nb.s=-17", "bit field out of range: b.s"},
      {"bit field value", struct_({field("b", 0, position())}), "b.x=1\nb.z=one\nb.y=0", "bad value: b.z"},
      {"flag value", struct_({field("f", 0, bitflags(0, {{0, 0, "a"}}))}), "f.a=yes", "bad value: f.a"},
      {"fixed buffer", struct_({field("s", 0, buffer(0x20, 3))}), "s=hex:0102", "buffer length: s"},
      {"register buffer", struct_({field("n", 1, scalar(0)), field("s", 0, buffer(0x21, 0))}), "n=2\ns=hex:01",
       "buffer length: s"},
      {"length of a byte", struct_({field("s", 0, string_kind(0))}), nullptr, "length out of range: s"},
      {"bad string", struct_({field("s", 0, string_())}), "s=x", "bad string: s"},
      {"bad buffer", struct_({field("s", 0, rest())}), "s=\"a", "bad buffer: s"},
      {"bad blob", struct_({field("t", 0, nbt(0))}), "t=00", "bad blob: t"},
      {"missing nbt", struct_({field("t", 0, nbt(0))}), "", "missing value: t"},
      {"missing lpvec3", struct_({field("v", 0, lpvec3())}), "", "missing value: v"},
      {"empty topbit", struct_({field("t", 0, topbit(scalar(0)))}), "", "needs at least one element: t"},
      {"empty topbit element", struct_({field("t", 0, topbit(rest()))}), "t[0]=hex:", "empty element: t"},
      {"decoder refuses", struct_({field("t", 0, nbt(0))}), "t=hex:0d0000", "result does not follow the schema"},
  };
  for (const Case& c : cases) {
    // 512 hex digits make 256 bytes, one more than a one-byte length can express.
    std::string text = c.text ? c.text : "s=hex:" + std::string(512, '0');
    Result r = enc(c.prog, text);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // Holds even for cases that fail late, such as the missing third element: a failed call must
    // not leave the part before the error in the output.
    EXPECT_TRUE(r.body.empty()) << c.what;
  }
}

// One output and one error text are reused across several calls, which shows what a call adds to
// them and what it leaves alone. The steps depend on each other, since later lengths and messages
// build on earlier ones.
TEST(EncodeErrors, FirstErrorOnlyAndAppended) {
  Prog p = struct_({field("a", 0, scalar(0)), field("b", 0, scalar(0))});
  bytes::Bytes out = bytes::bytes_new();
  textbuf::Buf err;
  textbuf::buf_append_text(err, "earlier|");
  // Both a and b are missing, but the message names a alone, because encoding stops at the first
  // error.
  EXPECT_FALSE(mc_encode::encode(p.data(), "", out, &err));
  EXPECT_EQ(textbuf::buf_view(err), "earlier|missing value: a");
  EXPECT_EQ(bytes::bytes_len(out), 0u);
  // A malformed program fails without a message; a null program too.
  Prog bad = {0x15};
  EXPECT_FALSE(mc_encode::encode(bad.data(), "", out, &err));
  EXPECT_FALSE(mc_encode::encode(nullptr, "", out, &err));
  // The text would suit a field of this kind, so the failure comes from the register number 200 in
  // the program. Like the other malformed programs, it adds nothing to the error text.
  Prog reg = struct_({field("a", 200, scalar(0))});
  EXPECT_FALSE(mc_encode::encode(reg.data(), "a=1", out, &err));
  EXPECT_EQ(textbuf::buf_view(err), "earlier|missing value: a");
  // Success appends after what the output already holds; null error text is fine.
  bytes::put_u8(out, 0xee);
  EXPECT_TRUE(mc_encode::encode(p.data(), "a=1\nb=2", out, nullptr));
  // The byte 0xee that was already there, plus one byte each for a and b.
  EXPECT_EQ(bytes::bytes_len(out), 3u);
  // An output whose error flag is set is never written and the call fails.
  out.error = true;
  EXPECT_FALSE(mc_encode::encode(p.data(), "a=1\nb=2", out, &err));
  EXPECT_EQ(bytes::bytes_len(out), 3u);
  EXPECT_EQ(textbuf::buf_view(err), "earlier|missing value: a");
  out.error = false;
  bytes::bytes_free(out);
  textbuf::buf_free(err);
}

TEST(EncodeLimits, AtTheBoundary) {
  // Path: exactly 1024 bytes is accepted, one more fails.
  std::string n1(1000, 'p');
  // The dot counts towards the limit: 1000 + 1 + 23 is exactly 1024, and a last name of 24 gives
  // 1025.
  for (size_t last : {23, 24}) {
    std::string n2(last, 'q');
    Prog p = struct_({field(n1, 0, struct_({field(n2, 0, scalar(0))}))});
    std::string key = n1 + "." + n2;
    Result r = enc(p, key + "=1");
    EXPECT_EQ(r.ok, key.size() <= 1024) << key.size();
    if (!r.ok) {
      // Only the 15 characters of the fixed prefix are compared, so the test doesn't depend on how
      // the long path itself is shown.
      EXPECT_EQ(r.err.substr(0, 15), "path too long: ");
    }
  }
  // Budget: a text of length L allows L * 64 + 4194304 type steps. The
  // programs take (extra voids) + 2 + 4 * 1048575 steps; an empty body then
  // fails the decoder's own check, which shows the encoder got past its budget.
  auto budget_case = [](int voids, const char* text) {
    // Each of the 1048575 outer elements costs four steps, one for the inner array and three for
    // its voids; the struct and the outer array add the other 2. That makes 4194302 plus the extra
    // voids, so 2 voids land exactly on the limit for an empty text and 3 go one over.
    Prog fields;
    for (int i = 0; i < voids; i++) fields = cat({fields, field("v", 0, void_())});
    fields = cat({fields, field("a", 0, array(0x20, 1048575, 0, array(0x20, 3, 0, void_())))});
    return enc(cat({{0x04}, sized(fields)}), text).err;
  };
  EXPECT_EQ(budget_case(2, ""), "result does not follow the schema");
  // The step that goes over is the very last one, hence the last inner element of the last outer
  // element in the path.
  EXPECT_EQ(budget_case(3, ""), "budget: a[1048574][2]");
  // "x" has no "=" and answers no lookup, but its length of 1 adds 64 steps, enough for the third
  // void.
  EXPECT_EQ(budget_case(3, "x"), "result does not follow the schema");
  // Holder ids: 2147483646 is written as VarInt 2147483647.
  Prog h = struct_({field("s", 0, holder("id", "data", scalar(0)))});
  // The id is stored plus one because 0 marks inline data. 2147483646 is thus the largest id whose
  // stored form fits a signed 32-bit number.
  Result r = enc(h, "s.id=2147483646");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.body, (Prog{0xff, 0xff, 0xff, 0xff, 0x07}));
  // 65537 elements pass the encoder but not the decoder.
  Prog big = struct_({field("a", 0, varray(void_(), 0)), field("r", 0, rest())});
  // Void elements take no bytes, so the two calls differ only in the count, and the message is the
  // one given when the decoder refuses the finished result.
  EXPECT_EQ(enc(big, "a=#65537\nr=hex:" + std::string(4096, '0')).err, "result does not follow the schema");
  EXPECT_TRUE(enc(big, "a=#65536\nr=hex:" + std::string(4096, '0')).ok);
  // Call depth: 64 nested refs encode, 65 fail.
  for (size_t depth : {64, 65}) {
    // The program starts at entry inside buf, which enc can't express because it begins at the
    // first byte. The chain adds no name to the path, so the value's key is empty: "=5" answers
    // it, and nothing follows "call depth: " in the message.
    auto [buf, entry] = ref_chain(depth);
    bytes::Bytes out = bytes::bytes_new();
    textbuf::Buf err;
    bool ok = mc_encode::encode(buf.data() + entry, "=5", out, &err);
    EXPECT_EQ(ok, depth == 64) << depth;
    if (!ok) {
      EXPECT_EQ(textbuf::buf_view(err), "call depth: ");
    }
    bytes::bytes_free(out);
    textbuf::buf_free(err);
  }
}

// The option, the flags, the nbt(2) field and the rest may all go without a line, whereas nbt(0)
// is an error when its line is missing.
TEST(EncodeShapes, OptionalPartsFromAnEmptyText) {
  Prog p = struct_({field("o", 0, option(scalar(0))), field("f", 0, bitflags(0, {{0, 0, "a"}, {3, 0, "b"}})),
                    field("n", 0, nbt(2)), field("r", 0, rest())});
  Result r = enc(p, "");
  ASSERT_TRUE(r.ok) << r.err;
  // One zero each for the absent option, the flags and the nbt field; the rest has no length of
  // its own and adds nothing.
  EXPECT_EQ(r.body, (Prog{0, 0, 0}));
  // An explicit "o?=0" beats the value line, so 5 is dropped. Flag b is bit 3, which gives 0x08,
  // and the quoted rest is written without a length.
  r = enc(p, "o?=0\no=5\nf.b=1\nf.a=false\nn=hex:0a000000\nr=\"zz\"");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.body, (Prog{0, 0x08, 0x0a, 0, 0, 0, 'z', 'z'}));
}

// Without a count line, elements are probed from index 0 until one is missing, so a[2] is ignored
// when a[1] isn't there. A one-line byte value is used only if its length equals the count;
// otherwise the elements are looked up one by one.
TEST(EncodeShapes, ArraysAndSequences) {
  Prog u8 = struct_({field("a", 0, varray(scalar(0))), field("z", 0, scalar(0))});
  struct Case {
    const char* what;
    Prog prog;
    const char* text;
    // In a topbit list the high bit says that another element follows, so 1, 2, 3 becomes 0x81,
    // 0x82, 0x03. An idset list stores its count plus one, because 0 announces a tag: two ids give
    // 3 and an empty list gives 1. In the position case, x and z of -1 fill 52 bits with ones and
    // y of -64 is 0xfc0 in 12 bits, hence seven 0xff bytes and 0xc0.
    Prog want;
  } cases[] = {
      {"probed count", u8, "a[0]=1\na[1]=2\nz=9", {2, 1, 2, 9}},
      {"gap ends the array", u8, "a[0]=1\na[2]=2\nz=9", {1, 1, 9}},
      {"hex count 0x10", struct_({field("a", 0, varray(void_(), 0))}), "a=#0x10",
       {16}},
      {"one-line bytes", u8, "a=#3\na=hex:010203\nz=9", {3, 1, 2, 3, 9}},
      {"one-line bytes, count mismatch falls back to elements", u8, "a=#2\na=hex:010203\na[0]=4\na[1]=5\nz=9",
       {2, 4, 5, 9}},
      {"one-line bin bytes", u8, "a=#3\na=bin:3:\x01\n\x03\nz=9", {3, 1, '\n', 3, 9}},
      {"one-line bin bytes, count mismatch falls back to elements", u8,
       "a=#2\na=bin:3:\x01\x02\x03\na[0]=4\na[1]=5\nz=9", {2, 4, 5, 9}},
      {"fixed byte array on one bin line", struct_({field("a", 0, array(0x20, 2, 0, scalar(0)))}), "a=bin:2:=\n",
       {'=', '\n'}},
      {"fixed byte array on one line", struct_({field("a", 0, array(0x20, 2, 0, scalar(0)))}), "a=hex:0102",
       {1, 2}},
      {"fixed array, count line agrees", struct_({field("a", 0, array(0x20, 2, 0, scalar(0)))}),
       "a=#2\na[0]=1\na[1]=2", {1, 2}},
      {"nested byte arrays", struct_({field("l", 0, varray(varray(scalar(0))))}),
       "l=#2\nl[0]=#1\nl[0]=hex:aa\nl[1]=#2\nl[1]=hex:bbcc", {2, 1, 0xaa, 2, 0xbb, 0xcc}},
      {"topbit 1 2 3", struct_({field("t", 0, topbit(scalar(0)))}), "t[0]=1\nt[1]=2\nt[2]=3", {0x81, 0x82, 0x03}},
      {"terminated", struct_({field("m", 0, terminated(0xff, struct_({field("k", 0, scalar(0))})))}),
       "m[0].k=4\nm[1].k=5", {4, 5, 0xff}},
      {"terminated empty", struct_({field("m", 0, terminated(0xff, scalar(0)))}), "", {0xff}},
      {"option by prefix", struct_({field("o", 0, option(struct_({field("x", 0, scalar(0))})))}), "o.x=3",
       {1, 3}},
      {"idset inline", struct_({field("s", 0, idset("tag", "ids", 1, string_(), scalar(11)))}), "s.tag=\"x\"",
       {0, 1, 'x'}},
      {"idset list", struct_({field("s", 0, idset("tag", "ids", 1, string_(), scalar(11)))}),
       "s.ids[0]=4\ns.ids[1]=5", {3, 4, 5}},
      {"idset empty list", struct_({field("s", 0, idset("tag", "ids", 1, string_(), scalar(11)))}), "", {1}},
      {"holder inline", struct_({field("s", 0, holder("id", "data", struct_({field("n", 0, string_())})))}),
       "s.data.n=\"ab\"", {0, 2, 'a', 'b'}},
      {"position", struct_({field("l", 0, position())}), "l.x=-1\nl.z=-1\nl.y=-64",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc0}},
      {"64-bit sub-field", struct_({field("w", 0, bitfield(8, {{64, true, 0, "v"}}))}), "w.v=18446744073709551615",
       Prog(8, 0xff)},
  };
  for (const Case& c : cases) {
    Result r = enc(c.prog, c.text);
    EXPECT_TRUE(r.ok) << c.what << ": " << r.err;
    EXPECT_EQ(r.body, c.want) << c.what;
  }
}

// Register numbers are shifted by one between writer and reader: field("a", 1, ...) is read by
// switch_(0, ...), since 0 in a field means that nothing is stored. The switches here default to
// void, so a wrong register value shows up as a missing byte.
TEST(EncodeShapes, RegistersMatchTheDecoder) {
  // A switch on a string field selects by hash, for quoted and hex values alike.
  Prog s = struct_({field("t", 1, string_()),
                    field("v", 0, switch_(0, {{0xba870ccbec7005c3ull, scalar(0)}}, void_()))});
  // Three spellings of the same 15 bytes. The selector has to come from the decoded string and not
  // from its text, or the three would pick different cases.
  for (const char* t : {"t=\"minecraft:block\"\nv=7", "t=hex:6d696e6563726166743a626c6f636b\nv=7",
                        "t=bin:15:minecraft:block\nv=7"}) {
    Result r = enc(s, t);
    ASSERT_TRUE(r.ok) << r.err;
    // If the hash didn't match, v would be void and the body would end with the "k" of "block".
    EXPECT_EQ(r.body.back(), 7);
  }
  // A VarInt 4294967295 stores -1; a byte 200 stores -56; an absent option 0.
  Prog regs = struct_({field("a", 1, scalar(11)), field("b", 2, scalar(1)), field("o", 3, option(scalar(0))),
                       field("x", 0, switch_(0, {{uint64_t(-1), scalar(0)}}, void_())),
                       field("y", 0, switch_(1, {{uint64_t(-56), scalar(0)}}, void_())),
                       field("z", 0, switch_(2, {{0, scalar(0)}}, void_()))});
  Result r = enc(regs, "a=4294967295\nb=200\nx=1\ny=2\nz=3");
  EXPECT_FALSE(r.ok);  // b=200 does not fit a signed byte
  r = enc(regs, "a=4294967295\nb=-56\nx=1\ny=2\nz=3");
  ASSERT_TRUE(r.ok) << r.err;
  // The five VarInt bytes of a, then -56 as 0xc8, then 0 for the absent option. The closing 1, 2,
  // 3 appear only if the registers held the sign-extended -1 and -56, and 0.
  EXPECT_EQ(r.body, (Prog{0xff, 0xff, 0xff, 0xff, 0x0f, 0xc8, 0, 1, 2, 3}));
  // rcall hides the callee's register writes, ref does not.
  Prog shared = struct_({field("k", 1, scalar(0))});
  for (bool restore : {false, true}) {
    auto [buf, at] = with_shared(shared, [&](size_t base) {
      // The field that holds the call has an empty name, so the callee's k is looked up as "k"
      // with no prefix.
      Prog prefix = cat({{0x01}, name(""), num(0)});
      Prog sw = field("s", 0, switch_(0, {{7, scalar(0)}}, void_()));
      // The size has to be known before the call is assembled, so the call is counted as 5 bytes.
      // That must be true of both ref_at and rcall_at, or the struct would end in the wrong place.
      Prog hdr = cat({{0x04}, num(prefix.size() + 5 + sw.size())});
      // The call's own offset in the whole buffer, which is why the header and prefix must be
      // complete before it is worked out.
      size_t call_at = base + hdr.size() + prefix.size();
      return cat({hdr, prefix, restore ? rcall_at(call_at, 0) : ref_at(call_at, 0), sw});
    });
    bytes::Bytes out = bytes::bytes_new();
    ASSERT_TRUE(mc_encode::encode(buf.data() + at, "k=7\ns=1", out, nullptr));
    // With ref, the switch sees k's 7 and writes s, making two bytes. With rcall, the register is
    // put back after the call, the switch falls to void and the line "s=1" goes unused, leaving
    // k's byte alone.
    EXPECT_EQ(bytes::bytes_len(out), restore ? 1u : 2u);
    bytes::bytes_free(out);
  }
}

// Encode, render the result in values mode, encode that again: same bytes.
TEST(EncodeRoundTrip, ThroughTheValuesRendering) {
  // Two texts share the every_instruction program because some parts exclude each other: the full
  // one gives the sound inline and the set as ids, the sparse one a sound id and a tag. The sparse
  // text also leaves out the parts that may be absent or empty.
  struct Case {
    const char* what;
    Prog prog;
    std::string text;
  } cases[] = {
      {"every instruction, full", schema_fixtures::every_instruction(),
       "id=uuid:0123456789abcdef0123456789abcdef\nname=\"Steve \\x22q\\x22\"\npos.x=-5\npos.z=7\npos.y=-64\n"
       "yaw=0x3f800000\nx=0x4000000000000000\nflags.a=1\nflags.b=true\n"
       "data=#2\ndata[0].u=uuid:00000000000000000000000000000001\ndata[0].g=3\ndata[0].d?=1\ndata[0].d=\"hi\"\n"
       "data[1].u=uuid:00000000000000000000000000000002\ndata[1].g=-1\ndata[1].d?=0\n"
       "items=#2\nitems[0].present=false\nitems[1].present=true\nitems[1].itemId=5\nitems[1].itemCount=-3\n"
       "items[1].nbtData=hex:00\nchunk=hex:0011223344\nlight=#1\nlight[0]=#3\nlight[0]=hex:0a0b0c\n"
       "meta[0].key=1\nmeta[0].v=hex:00\nmeta[1].key=2\nmeta[1].v=hex:0401020304058001\n"
       "sound.data.n=\"x\"\nsound.data.r?=1\nsound.data.r=0x3f800000\nset.ids=#1\nset.ids[0]=9\n"
       "tag=hex:0a00000100017a0100\ntop[0].b=1\ntop[0].s=5\ntop[1].b=200\ntop[1].s=-1\ntail=hex:ff"},
      {"every instruction, sparse", schema_fixtures::every_instruction(),
       "id=uuid:00000000000000000000000000000000\nname=\"\"\npos.x=0\npos.z=0\npos.y=0\nyaw=0\nx=0\n"
       "chunk=hex:\nsound.soundId=12\nset.tag=\"minecraft:logs\"\ntop[0].b=0\ntop[0].s=0"},
      {"map_chunk", schema_fixtures::map_chunk(), schema_fixtures::map_chunk_text(300, 3)},
  };
  for (const Case& c : cases) {
    Result first = enc(c.prog, c.text);
    ASSERT_TRUE(first.ok) << c.what << ": " << first.err;
    bytes::Bytes r = bytes::bytes_new();
    // walk_values reads from a Bytes, so the body copied out by enc is put back into one.
    bytes::put_raw(r, first.body.data(), first.body.size());
    textbuf::Buf rendered;
    ASSERT_TRUE(mc_schema::walk_values(c.prog.data(), r, rendered)) << c.what;
    // The view points into rendered, which therefore has to live until this encode and the failure
    // message below are done with it.
    Result second = enc(c.prog, textbuf::buf_view(rendered));
    EXPECT_TRUE(second.ok) << c.what << ": " << second.err;
    // Bodies are compared and not texts, because several texts can give one body: a flag may be
    // written as 1 or as true.
    EXPECT_EQ(second.body, first.body) << c.what << "\n" << textbuf::buf_view(rendered);
    bytes::bytes_free(r);
    textbuf::buf_free(rendered);
  }
}

}  // namespace
