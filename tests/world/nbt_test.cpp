// NBT documents and the single-tag writer and readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "world/mc_nbt.h"
#include "world/nbt.h"
#include "tests/support/exact_bytes.h"
#include "tests/support/server_proc.h"

namespace {

using Bin = std::vector<uint8_t>;

Bin operator+(Bin a, const Bin& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Test bytes are read from a heap block of their exact size
// (test_support::ExactBytes): a read past them is a heap overflow in the
// sanitizer build.
using test_support::ExactBytes;

Bin bin_of(const bytes::Bytes& b) { return Bin(b.data, b.data + b.len); }

// Builds test inputs with the streaming writer.
struct Writer {
  bytes::Bytes b;
  ~Writer() { bytes::bytes_free(b); }
  Bin take() const { return bin_of(b); }
};

uint32_t parse(mc_nbt::Doc& doc, const Bin& in, bool require_end = false) {
  ExactBytes held_v(in);
  bytes::Bytes& v = held_v.view();
  return mc_nbt::doc_parse(doc, v, false, require_end).status;
}

Bin nested_compounds(int levels) {
  Writer w;
  nbt::nbt_root_begin(w.b, "", 0);
  for (int i = 1; i < levels; ++i) nbt::nbt_compound_begin(w.b, "c", 1);
  for (int i = 0; i < levels; ++i) nbt::nbt_end(w.b);
  return w.take();
}

Bin sample_document() {
  Writer w;
  nbt::nbt_root_begin(w.b, "Level", 5);
  nbt::nbt_byte(w.b, "b", 1, -2);
  nbt::nbt_short(w.b, "s", 1, -300);
  nbt::nbt_int(w.b, "i", 1, 123456789);
  nbt::nbt_long(w.b, "l", 1, -5000000000LL);
  nbt::nbt_float(w.b, "f", 1, 1.5f);
  nbt::nbt_double(w.b, "d", 1, -0.25);
  nbt::nbt_string(w.b, "str", 3, "a\"b\\c", 5);
  const uint8_t raw[] = {1, 0xFF, 3};
  nbt::nbt_byte_array(w.b, "ba", 2, raw, 3);
  const int32_t ints[] = {-1, 7};
  nbt::nbt_int_array(w.b, "ia", 2, ints, 2);
  const int64_t longs[] = {1LL << 40};
  nbt::nbt_long_array(w.b, "la", 2, longs, 1);
  uint64_t at = nbt::nbt_list_begin(w.b, "list", 4, nbt::kCompound);
  for (int i = 0; i < 3; ++i) {
    nbt::nbt_int(w.b, "n", 1, i);
    nbt::nbt_end(w.b);
  }
  nbt::nbt_list_patch(w.b, at, 3);
  nbt::nbt_list_open(w.b, "empty", 5, nbt::kEnd, 0);
  nbt::nbt_int(w.b, "i", 1, 99);  // a duplicate name: lookups find the first
  nbt::nbt_end(w.b);
  return w.take();
}

}  // namespace

TEST(NbtWriter, ByteTagBytes) {
  Writer w;
  nbt::nbt_byte(w.b, "a", 1, -1);
  EXPECT_EQ(w.take(), (Bin{0x01, 0x00, 0x01, 0x61, 0xFF}));
}

TEST(NbtWriter, OverlongTextIsRefusedNotWrapped) {
  std::string big(70000, 'x');
  Writer w;
  nbt::nbt_int(w.b, "ok", 2, 1);
  uint64_t before = w.b.len;
  nbt::nbt_string(w.b, "s", 1, big.data(), big.size());
  EXPECT_FALSE(bytes::bytes_ok(w.b));
  EXPECT_EQ(w.b.len, before);
  Writer w2;
  nbt::nbt_int(w2.b, big.data(), big.size(), 5);
  EXPECT_FALSE(bytes::bytes_ok(w2.b));
  EXPECT_EQ(w2.b.len, 0u);
  Writer w3;  // exactly 65,535 bytes still fits
  nbt::nbt_string(w3.b, "s", 1, big.data(), 65535);
  EXPECT_TRUE(bytes::bytes_ok(w3.b));
}

TEST(NbtWriter, TypeNames) {
  char buf[32];
  EXPECT_EQ(nbt::nbt_type_name(10, buf, sizeof buf), 12u);
  EXPECT_STREQ(buf, "TAG_Compound");
  EXPECT_EQ(nbt::nbt_type_name(10, buf, 5), 12u);
  EXPECT_STREQ(buf, "TAG_");
  EXPECT_EQ(nbt::nbt_type_name(13, buf, sizeof buf), 7u);
  EXPECT_STREQ(buf, "TAG_???");
}

TEST(NbtReaders, StatusTable) {
  struct Case {
    Bin in;
    int what;  // 0 type, 1 array_len(8), 2 list header
    uint32_t status;
  } cases[] = {
      {{}, 0, nbt::kShortInput},
      {{0x0D}, 0, nbt::kBadType},
      {{0xFF}, 0, nbt::kBadType},
      {{0x0A}, 0, nbt::kOk},
      {Bin{0, 0, 0, 3} + Bin(23, 0) , 1, nbt::kShortInput},
      {Bin{0, 0, 0, 3} + Bin(24, 0), 1, nbt::kOk},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 1, nbt::kNegativeLength},
      {{0, 0, 0}, 1, nbt::kShortInput},
      {{0x0A, 0xFF, 0xFF, 0xFF, 0xFF}, 2, nbt::kNegativeLength},
      {{0x0E, 0, 0, 0, 1}, 2, nbt::kBadType},
      {{0x03, 0, 0}, 2, nbt::kShortInput},
      // A count the bytes left cannot hold, counted in the element's
      // smallest payload; End elements only in an empty list.
      {{0x00, 0, 0, 0, 0}, 2, nbt::kOk},
      {{0x00, 0, 0, 0, 1}, 2, nbt::kBadType},
      {{0x00, 0x7F, 0xFF, 0xFF, 0xFF}, 2, nbt::kBadType},
      {Bin{0x09, 0, 0, 0, 2} + Bin(9, 0), 2, nbt::kShortInput},  // two empty lists need 10 bytes
      {Bin{0x09, 0, 0, 0, 2} + Bin(10, 0), 2, nbt::kOk},
      {Bin{0x0A, 0x7F, 0xFF, 0xFF, 0xFF} + Bin(100, 0), 2, nbt::kShortInput},
      {Bin{0x04, 0, 0, 0, 3} + Bin(24, 0), 2, nbt::kOk},
      {Bin{0x04, 0, 0, 0, 3} + Bin(23, 0), 2, nbt::kShortInput},
  };
  for (const auto& c : cases) {
    ExactBytes held_v(c.in);
    bytes::Bytes& v = held_v.view();
    uint32_t st;
    if (c.what == 0) st = nbt::nbt_read_type(v).status;
    else if (c.what == 1) st = nbt::nbt_read_array_len(v, 8).status;
    else {
      uint8_t et = 9;
      int32_t n = 9;
      st = nbt::nbt_read_list_header(v, et, n).status;
      if (st) {
        EXPECT_EQ(et + n, 0);
      }
    }
    EXPECT_EQ(st, c.status) << "case with " << c.in.size() << " bytes, reader " << c.what;
  }
}

// Inputs of a few hundred bytes that once made the skipper loop billions of
// times (lists of End elements or of empty lists, nested): both readers now
// refuse them after a walk bounded by their size.
TEST(NbtReaders, StallingInputsAreRefused) {
  for (const char* name : {"nbt-skip-1.bin", "nbt-skip-2.bin"}) {
    std::string text = test_support::read_file(std::string(ROZEDE_SOURCE_DIR) + "/tests/fuzz/corpus/nbt_fuzz/" + name);
    Bin in(text.begin(), text.end());
    ASSERT_FALSE(in.empty()) << name;
    ExactBytes held_v(in);
    bytes::Bytes& v = held_v.view();
    EXPECT_NE(nbt::nbt_skip_payload(v, nbt::kCompound).status, nbt::kOk) << name;
    mc_nbt::Doc doc{};
    EXPECT_NE(parse(doc, in), mc_nbt::kParseOk) << name;
    mc_nbt::doc_free(doc);
  }
  // A list of 2^31 - 1 empty lists inside a list of as many: refused at the
  // first header.
  Bin nested = {0x0A, 0, 0, 0x09, 0, 1, 'l', 0x09, 0x7F, 0xFF, 0xFF, 0xFF, 0x09, 0x7F, 0xFF, 0xFF, 0xFF, 0};
  ExactBytes held_v(nested);
  bytes::Bytes& v = held_v.view();
  EXPECT_EQ(nbt::nbt_skip_payload(v, nbt::kCompound).status, nbt::kShortInput);
}

TEST(NbtReaders, SkipAllowsTwoHundredFiftySevenLevels) {
  for (int levels : {257, 258}) {
    Bin doc = nested_compounds(levels);
    ExactBytes held_v(doc);
    bytes::Bytes& v = held_v.view();
    ASSERT_EQ(nbt::nbt_read_type(v).value, nbt::kCompound);
    uint64_t len;
    ASSERT_EQ(nbt::nbt_read_name(v, len).status, nbt::kOk);
    EXPECT_EQ(nbt::nbt_skip_payload(v, nbt::kCompound).status, levels == 257 ? nbt::kOk : nbt::kTooDeep);
  }
  // A list of End elements must be empty, as for the document parser: its
  // elements would take no bytes, so no reader ever walks them.
  Bin list_of_end = {0, 0, 0, 0, 5};
  ExactBytes held_v(list_of_end);
  bytes::Bytes& v = held_v.view();
  EXPECT_EQ(nbt::nbt_skip_payload(v, nbt::kList).status, nbt::kBadType);
}

namespace {

// The deepest payload at or below `node`, which sits at `level`.
uint32_t deepest_of(const mc_nbt::Doc& doc, uint32_t node, uint32_t level) {
  uint32_t most = level;
  for (uint32_t c = mc_nbt::nbt_first(doc, node); c != 0; c = mc_nbt::nbt_next(doc, c))
    most = std::max(most, deepest_of(doc, c, level + 1));
  return most;
}

// Texts a walk hands its visitor, in order.
bool note_text(void* ctx, uint64_t, const uint8_t* text, uint64_t len) {
  static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(text), len).push_back('|');
  return true;
}

// A root {l: [...]} whose list of compounds holds `elements` as they stand.
Bin compound_list(const std::vector<Bin>& elements) {
  Bin doc = {0x0A, 0, 0, 0x09, 0, 1, 'l', 0x0A, 0, 0, 0, static_cast<uint8_t>(elements.size())};
  for (const Bin& e : elements) doc = doc + e;
  return doc + Bin{0};
}

Bin cut_short(Bin b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

// A root whose one entry is a list holding one list ... `levels` lists
// deep, the innermost holding three elements of type `inner`, each of the
// three bytes of `element`.
Bin nested_list_chain(int levels, uint8_t inner, const Bin& element) {
  Bin doc = {0x0A, 0, 0, 0x09, 0, 1, 'l'};
  for (int i = 1; i < levels; ++i) doc = doc + Bin{0x09, 0, 0, 0, 1};
  doc = doc + Bin{inner, 0, 0, 0, 3} + element + element + element;
  return doc + Bin{0};
}

}  // namespace

// Lists of numbers and runs of empty compounds are passed without a walk of
// each element: the bounded walk still takes what the tree parser takes,
// ends where it ends, reports the depth it reports, refuses past its level
// and entry bounds, and hands over every text of the compounds among them.
TEST(NbtReaders, ListsPassedAtOnceKeepTheWalksVerdicts) {
  const Bin named_byte = {0x01, 0, 1, 'k', 5, 0};  // {k: 5b}
  const Bin empty = {0};
  struct Case {
    const char* name;
    Bin doc;
    const char* texts;  // what the visitor sees where the walk takes the document
  };
  const std::vector<Case> cases = {
      {"empties", compound_list(std::vector<Bin>(20, empty)), "l|"},
      {"empties around entries", compound_list({empty, named_byte, empty, empty, named_byte, empty}), "l|k|k|"},
      {"entries first", compound_list({named_byte, empty, empty, empty, empty, empty, empty, empty, empty}), "l|k|"},
      {"an empty one short", cut_short(compound_list(std::vector<Bin>(12, empty)), 2), ""},
      {"compounds 255 lists down", nested_list_chain(255, 0x0A, {0}), "l|"},
      {"compounds 256 lists down", nested_list_chain(256, 0x0A, {0}), "l|"},
      {"ints 255 lists down", nested_list_chain(255, 0x03, {0, 0, 0, 1}), "l|"},
      {"ints 256 lists down", nested_list_chain(256, 0x03, {0, 0, 0, 1}), "l|"},
      {"shorts one byte short", Bin{0x0A, 0, 0, 0x09, 0, 1, 'l', 0x02, 0, 0, 0, 3, 0, 1, 0, 2, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mc_nbt::Doc doc{};
    ExactBytes held_in(c.doc);
    bytes::Bytes& in = held_in.view();
    const mc_nbt::ParseResult parsed = mc_nbt::doc_parse(doc, in, false, false);
    for (uint32_t levels : {256u, 257u}) {
      ExactBytes held_v(c.doc);
      bytes::Bytes& v = held_v.view();
      uint64_t len = 0;
      ASSERT_EQ(nbt::nbt_read_root(v, len).status, nbt::kOk);
      nbt::Walk w;
      w.levels = levels;
      std::string texts;
      const uint32_t walked = nbt::nbt_walk_within(v, nbt::kCompound, w, note_text, &texts).status;
      const uint32_t most = parsed.ok ? deepest_of(doc, mc_nbt::doc_root(doc), 0) : 0;
      const bool fits = parsed.ok && most <= levels;
      EXPECT_EQ(walked == nbt::kOk, fits) << levels;
      if (!fits) {
        if (parsed.ok) {
          EXPECT_EQ(walked, nbt::kTooDeep) << levels;
        }
        continue;
      }
      EXPECT_EQ(v.pos, in.pos);
      EXPECT_EQ(w.deepest, most);
      EXPECT_EQ(texts, c.texts);
    }
    mc_nbt::doc_free(doc);
  }
  // Each document cut short at every byte, in a block of exactly the bytes
  // kept: refused, and nothing read past the cut (an entry's type with its
  // name's length cut, a run of empty compounds or a list of numbers cut).
  for (const Case& c : cases) {
    for (size_t n = 0; n < c.doc.size(); ++n) {
      ExactBytes cut(c.doc.data(), n);
      bytes::Bytes& v = cut.view();
      uint64_t len = 0;
      uint32_t status = nbt::nbt_read_root(v, len).status;
      nbt::Walk w;
      std::string texts;
      if (status == nbt::kOk) status = nbt::nbt_walk_within(v, nbt::kCompound, w, note_text, &texts).status;
      ASSERT_NE(status, nbt::kOk) << c.name << " cut to " << n << " bytes";
    }
  }
  // Every element counts as an entry, passed at once or not.
  const Bin twenty = compound_list(std::vector<Bin>(20, empty));
  for (uint64_t entries : {20u, 21u}) {
    ExactBytes held_v(twenty);
    bytes::Bytes& v = held_v.view();
    uint64_t len = 0;
    ASSERT_EQ(nbt::nbt_read_root(v, len).status, nbt::kOk);
    nbt::Walk w;
    w.entries = entries;
    EXPECT_EQ(nbt::nbt_walk_within(v, nbt::kCompound, w, nullptr, nullptr).status,
              entries == 21 ? nbt::kOk : nbt::kTooMany);
  }
}

// Bounded walks one after another with the same bounds, as a reader that
// walks one value of a document after another: each walk tells how deep it
// went itself and is held to the nesting allowed below its own payload,
// while the entries left are the document's, spent by every walk.
TEST(NbtReaders, BoundedWalksEachTellTheirOwnDepthAndShareTheEntries) {
  struct Step {
    int levels;  // of nested_compounds: the walk's payload holds levels - 1 entries
    uint32_t status;
    uint32_t deepest;  // checked when the walk succeeds
  };
  const Step steps[] = {
      {300, nbt::kOk, 299}, {2, nbt::kOk, 1}, {302, nbt::kTooDeep, 0}, {1, nbt::kOk, 0}, {3, nbt::kTooMany, 0},
  };
  nbt::Walk w;
  w.levels = 300;
  // The third walk spends 301 entries (the payload of its last is the one
  // too deep); the last finds one of the two it needs.
  w.entries = 299 + 1 + 301 + 1;
  uint64_t left = w.entries;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.levels);
    Bin doc = nested_compounds(s.levels);
    ExactBytes held_v(doc);
    bytes::Bytes& v = held_v.view();
    ASSERT_EQ(nbt::nbt_read_type(v).value, nbt::kCompound);
    uint64_t len;
    ASSERT_EQ(nbt::nbt_read_name(v, len).status, nbt::kOk);
    EXPECT_EQ(nbt::nbt_walk_within(v, nbt::kCompound, w, nullptr, nullptr).status, s.status);
    if (s.status == nbt::kOk) {
      EXPECT_EQ(w.deepest, s.deepest);
      EXPECT_EQ(v.pos, v.len);
      left -= static_cast<uint64_t>(s.levels - 1);
      EXPECT_EQ(w.entries, left);
    }
    left = w.entries;
  }
  EXPECT_EQ(w.entries, 0u);
}

TEST(NbtDoc, ParsesEveryTagAndWritesBackByteForByte) {
  Bin in = sample_document();
  mc_nbt::Doc doc{};
  ASSERT_EQ(parse(doc, in, true), mc_nbt::kParseOk);
  uint32_t root = mc_nbt::doc_root(doc);
  EXPECT_EQ(root, 1u);
  uint32_t len;
  const uint8_t* rn = mc_nbt::doc_root_name(doc, len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rn), len), "Level");

  EXPECT_EQ(mc_nbt::nbt_i64(doc, mc_nbt::nbt_get(doc, root, "b", 1)), -2);
  EXPECT_EQ(mc_nbt::nbt_i64(doc, mc_nbt::nbt_get(doc, root, "s", 1)), -300);
  EXPECT_EQ(mc_nbt::nbt_i64(doc, mc_nbt::nbt_get(doc, root, "i", 1)), 123456789);  // first of two
  EXPECT_EQ(mc_nbt::nbt_i64(doc, mc_nbt::nbt_get(doc, root, "l", 1)), -5000000000LL);
  EXPECT_EQ(mc_nbt::nbt_f32(doc, mc_nbt::nbt_get(doc, root, "f", 1)), 0x3FC00000u);
  EXPECT_EQ(mc_nbt::nbt_f64(doc, mc_nbt::nbt_get(doc, root, "d", 1)), 0xBFD0000000000000ull);
  uint32_t ia = mc_nbt::nbt_get(doc, root, "ia", 2);
  EXPECT_EQ(mc_nbt::nbt_count(doc, ia), 2u);
  EXPECT_EQ(mc_nbt::nbt_arr_i32(doc, ia, 0), -1);
  EXPECT_EQ(mc_nbt::nbt_arr_i64(doc, mc_nbt::nbt_get(doc, root, "la", 2), 0), 1LL << 40);
  uint32_t list = mc_nbt::nbt_get(doc, root, "list", 4);
  EXPECT_EQ(mc_nbt::nbt_elem_kind(doc, list), nbt::kCompound);
  EXPECT_EQ(mc_nbt::nbt_i64(doc, mc_nbt::nbt_get(doc, mc_nbt::nbt_at(doc, list, 2), "n", 1)), 2);
  EXPECT_EQ(mc_nbt::nbt_at(doc, list, 3), 0u);
  EXPECT_EQ(mc_nbt::nbt_at(doc, root, 0), 0u);  // compounds are not indexable
  uint32_t empty = mc_nbt::nbt_get(doc, root, "empty", 5);
  EXPECT_EQ(mc_nbt::nbt_kind(doc, empty), nbt::kList);
  EXPECT_EQ(mc_nbt::nbt_count(doc, empty), 0u);
  // A missing path ends harmlessly in node 0.
  uint32_t missing = mc_nbt::nbt_get(doc, mc_nbt::nbt_get(doc, root, "nope", 4), "x", 1);
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(mc_nbt::nbt_i64(doc, missing), 0);
  mc_nbt::nbt_str(doc, missing, len);
  EXPECT_EQ(len, 0u);

  bytes::Bytes out{};
  mc_nbt::doc_write(doc, out);
  EXPECT_EQ(bin_of(out), in);
  bytes::bytes_free(out);

  textbuf::Buf text;
  ASSERT_TRUE(mc_nbt::doc_snbt(doc, text));
  EXPECT_EQ(std::string(textbuf::buf_view(text)),
            "{\"b\":-2b,\"s\":-300s,\"i\":123456789,\"l\":-5000000000L,\"f\":f32:0x3fc00000,"
            "\"d\":f64:0xbfd0000000000000,\"str\":\"a\\\"b\\\\c\",\"ba\":[B;1,-1,3],\"ia\":[I;-1,7],"
            "\"la\":[L;1099511627776],\"list\":[{\"n\":0},{\"n\":1},{\"n\":2}],\"empty\":[],\"i\":99}");
  textbuf::buf_free(text);

  EXPECT_TRUE(mc_nbt::nbt_set_i64(doc, mc_nbt::nbt_get(doc, root, "s", 1), 70000));
  EXPECT_FALSE(mc_nbt::nbt_set_i64(doc, list, 1));
  mc_nbt::doc_free(doc);
  EXPECT_EQ(doc.nodes, nullptr);
}

TEST(NbtDoc, ParseStatusTable) {
  Bin list_of_end_1 = {0x0A, 0, 0, 0x09, 0, 1, 'x', 0, 0, 0, 0, 1, 0};
  Bin list_of_end_0 = {0x0A, 0, 0, 0x09, 0, 1, 'x', 0, 0, 0, 0, 0, 0};
  Bin negative_list = {0x0A, 0, 0, 0x09, 0, 1, 'x', 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  Bin long_array_short = Bin{0x0A, 0, 0, 0x0C, 0, 1, 'x', 0, 0, 0, 10} + Bin(79, 0);
  Bin string_short = Bin{0x0A, 0, 0, 0x08, 0, 1, 'x', 0, 10} + Bin(9, 'a');
  Bin huge_list = Bin{0x0A, 0, 0, 0x09, 0, 1, 'x', 0x0A, 0x00, 0x0F, 0x42, 0x40} + Bin(88, 0);
  Bin bad_entry_type = {0x0A, 0, 0, 0x0D};
  Bin trailing = {0x0A, 0, 0, 0, 0x55};
  struct Case {
    const char* name;
    Bin in;
    bool require_end;
    uint32_t status;
  } cases[] = {
      {"empty input", {}, false, mc_nbt::kEndsEarly},
      {"root not compound", {0x08, 0, 0, 0, 0}, false, mc_nbt::kRootNotCompound},
      {"root name cut", {0x0A, 0, 5, 'a'}, false, mc_nbt::kEndsEarly},
      {"unclosed root", {0x0A, 0, 0}, false, mc_nbt::kEndsEarly},
      {"list of End, count 1", list_of_end_1, false, mc_nbt::kBadTagType},
      {"list of End, count 0", list_of_end_0, false, mc_nbt::kParseOk},
      {"negative list count", negative_list, false, mc_nbt::kBadLength},
      {"long array too short", long_array_short, false, mc_nbt::kBadLength},
      {"string too short", string_short, false, mc_nbt::kEndsEarly},
      {"million compounds in 100 bytes", huge_list, false, mc_nbt::kEndsEarly},
      {"entry type above 12", bad_entry_type, false, mc_nbt::kEndsEarly},
      {"trailing ignored", trailing, false, mc_nbt::kParseOk},
      {"trailing refused", trailing, true, mc_nbt::kTrailing},
      {"512 levels", nested_compounds(512), false, mc_nbt::kParseOk},
      {"513 levels", nested_compounds(513), false, mc_nbt::kTooDeep},
  };
  for (const auto& c : cases) {
    mc_nbt::Doc doc{};
    EXPECT_EQ(parse(doc, c.in, c.require_end), c.status) << c.name;
    if (std::string(c.name) == "million compounds in 100 bytes") {
      EXPECT_EQ(doc.node_count, 3u);  // node 0, root, the list: no element made
    }
    mc_nbt::doc_free(doc);
  }
}

TEST(NbtDoc, ScalarInsideDeepestCompoundIsTooDeep) {
  Writer w;
  nbt::nbt_root_begin(w.b, "", 0);
  for (int i = 1; i < 512; ++i) nbt::nbt_compound_begin(w.b, "c", 1);
  nbt::nbt_byte(w.b, "x", 1, 1);
  for (int i = 0; i < 512; ++i) nbt::nbt_end(w.b);
  mc_nbt::Doc doc{};
  EXPECT_EQ(parse(doc, w.take()), mc_nbt::kTooDeep);
  mc_nbt::doc_free(doc);
}

TEST(NbtDoc, EmptyRootHasTwoNodesAndReparseReplaces) {
  mc_nbt::Doc doc{};
  ASSERT_EQ(parse(doc, sample_document()), mc_nbt::kParseOk);
  ASSERT_EQ(parse(doc, {0x0A, 0, 0, 0}), mc_nbt::kParseOk);
  EXPECT_EQ(mc_nbt::doc_node_count(doc), 2u);
  EXPECT_EQ(mc_nbt::nbt_get(doc, mc_nbt::doc_root(doc), "b", 1), 0u);
  mc_nbt::doc_free(doc);
}
