/*
 * Runs the schema interpreter over programs assembled in memory and small hand-written bodies, and
 * checks what it accepts, where it leaves the read position, which field ranges it reports and
 * what text it renders. A body goes through Reader into lookup, decodes or render, which wrap the
 * mc_schema calls and return plain values to compare. NBT gets a second check: NbtOracle walks the
 * same bytes by plain recursion, and its answer must equal the decoder's on chosen shapes and on
 * seeded random values. Limits are tested in pairs, the last accepted value beside the first
 * refused one.
 */
#include "protocol/mc_schema.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/protocol/mc_schema_asm.h"
#include "tests/protocol/mc_schema_fixtures.h"
#include "tests/support/exact_bytes.h"

using namespace schema_asm;

namespace {

// A reader over a copy of `body` in a heap block of its exact size: a read
// past the body is a heap overflow in the sanitizer build.
struct Reader {
  // Must stay declared before b: members are initialised in declaration order, and b is bound to
  // the view that held provides.
  test_support::ExactBytes held;
  bytes::Bytes& b;
  explicit Reader(const Prog& body) : held(body), b(held.view()) {}
};

// Outcome of one lookup. start and len keep their zeros unless the run writes them, and they can
// be set even when ok is false; pos is the read position after the run.
struct Found {
  bool ok = false;
  uint64_t start = 0, len = 0;
  uint64_t pos = 0;
};

// Decodes the entire body while looking for target. pos is taken after the run, so a caller can
// tell a completed decode (end of body) from a failed one (position put back).
Found lookup(const Prog& prog, const Prog& body, std::string_view target) {
  Reader r(body);
  Found f;
  f.ok = mc_schema::run(prog.data(), r.b, nullptr, target, true, &f.start, &f.len, false);
  f.pos = bytes::bytes_pos(r.b);
  return f;
}

// Decodes with no target and no output. With whole set, bytes left over after the program ends
// make the result false, which many cases below use to prove that a field did or did not consume a
// byte.
bool decodes(const Prog& prog, const Prog& body, bool whole = true, bool lax = false) {
  Reader r(body);
  return mc_schema::run(prog.data(), r.b, nullptr, {}, whole, nullptr, nullptr, false, lax);
}

// Copies the text out before the buffer is freed, and frees it on failure too. A failed walk gives
// the word FAILED instead of partial output, so it shows up as a plain mismatch in the comparison.
std::string render(const Prog& prog, const Prog& body, bool values) {
  Reader r(body);
  textbuf::Buf out;
  bool ok = values ? mc_schema::walk_values(prog.data(), r.b, out) : mc_schema::walk(prog.data(), r.b, out);
  std::string s(textbuf::buf_view(out));
  textbuf::buf_free(out);
  return ok ? s : "FAILED";
}

using schema_fixtures::set_protocol;

using schema_fixtures::item_stack;

// Fifteen bytes: 763 takes two VarInt bytes, then come the length byte, nine letters, a two-byte
// big-endian port and one byte for the state.
Prog handshake_body() {
  return cat({varint(763), varint(9), text("localhost"), be(25565, 2), varint(2)});
}

// Pins the encoding itself, so that a change in the assembler cannot pass unnoticed by altering
// programs and expectations together. The struct body is 68 bytes, written as 0x44 0x01 (4 + 1 *
// 64), and with the opcode that makes 71; the item stack has 67 + 3 = 70.
TEST(SchemaFormat, AssembledProgramsMatchTheStoredBytes) {
  Prog sp = set_protocol();
  ASSERT_EQ(sp.size(), 71u);
  EXPECT_EQ(Prog(sp.begin(), sp.begin() + 3), (Prog{0x04, 0x44, 0x01}));
  // The first field starts right after the three header bytes: marker 0x01, name length 15, the
  // name, slot 0, then the three bytes of scalar(11).
  Prog want_first = cat({{0x01, 0x0f}, text("protocolVersion"), {0x00, 0x02, 0x0b, 0x00}});
  EXPECT_EQ(Prog(sp.begin() + 3, sp.begin() + 3 + want_first.size()), want_first);
  Prog item = item_stack();
  ASSERT_EQ(item.size(), 70u);
  EXPECT_EQ(Prog(item.begin(), item.begin() + 3), (Prog{0x04, 0x43, 0x01}));
}

TEST(SchemaFormat, ProgramNumbersAndCodeOffsets) {
  Prog p = {0x44, 0x01, 0x0b};
  const uint8_t* q = p.data();
  EXPECT_EQ(mc_schema::read_number(&q), 68u);
  EXPECT_EQ(mc_schema::read_number(&q), 11u);
  // The reader has to give up after twelve bytes even though the last still says more, so a
  // damaged program cannot drag it on without end.
  Prog twelve(13, 0x40);  // 12 bytes that all say "more", then one extra
  q = twelve.data();
  mc_schema::read_number(&q);
  EXPECT_EQ(q - twelve.data(), 12);

  uint8_t code[64] = {};
  // Offsets count from the end of the four-byte operand, which here starts at code + 8. An even
  // value v goes forward v / 2 bytes and an odd one goes back (v + 1) / 2: 2 is +1, 3 is -2, and
  // the bytes 0, 1 make 64, which is +32.
  const uint8_t* a = code + 8 + 4;
  struct { uint8_t b0, b1; const uint8_t* want; } cases[] = {
      {0, 0, a}, {2, 0, a + 1}, {1, 0, a - 1}, {0, 1, a + 32}, {3, 0, a - 2}};
  for (const auto& c : cases) {
    code[8] = c.b0;
    code[9] = c.b1;
    EXPECT_EQ(mc_schema::code_target(code + 8), c.want) << int(c.b0) << "," << int(c.b1);
  }
  // The same hash is the case value that the string switch in RegistersFeedSwitches selects by, so
  // the two constants must change together.
  EXPECT_EQ(mc_schema::fnv1a(mc_schema::kFnvBasis, reinterpret_cast<const uint8_t*>("minecraft:block"), 15),
            0xba870ccbec7005c3ull);
  EXPECT_TRUE(mc_schema::format_ok(2));
  EXPECT_FALSE(mc_schema::format_ok(1));
}

TEST(SchemaFormat, EntryTablesYieldNamesAndPrograms) {
  // Header, one program, two names, then a handshake table of 3 entries and a
  // status table of 2 (ids 0 and 1 empty / damaged).
  Prog blob = cat({text("KSC1"), {2, 0, 0, 0}});
  size_t prog_off = blob.size();
  blob = cat({blob, struct_({field("a", 0, scalar(0))})});
  size_t name_off = blob.size();
  blob = cat({blob, text("ping"), {0}});
  size_t table = blob.size();
  // Table offsets take three bytes of seven bits, high part first: the program's offset 8 is
  // stored as 0, 0, 8. 0x1fffff is the largest value that fits, far past the end of this small
  // blob.
  auto off3 = [](size_t o) { return Prog{uint8_t(o >> 14), uint8_t((o >> 7) & 0x7f), uint8_t(o & 0x7f)}; };
  // An entry is six bytes, a name offset and then a program offset; six zeros mark an id with no
  // packet. The first three entries fill 18 bytes, hence the second table at table + 18, and all
  // five end at table + 30.
  blob = cat({blob, off3(name_off), off3(prog_off), Prog(6, 0), off3(name_off), off3(prog_off),
              Prog(6, 0), off3(name_off), off3(0x1fffff)});
  mc_schema::Blob b;
  b.data = blob.data();
  b.len = blob.size();
  // The tables are indexed by 2 * state + dir, so state 1 with dir 0 reads tables[2] and with dir
  // 1 reads tables[3].
  b.tables[0] = {uint32_t(table), 3};
  b.tables[2] = {uint32_t(table + 18), 2};
  b.tables[3] = {uint32_t(table + 30), 1};  // runs past the blob's end
  // Besides the empty entry, the false rows ask for an id equal to the count, a negative id, a
  // state without a table, and a state or direction out of range. Each must give null for both the
  // program and the name.
  struct { int state, dir, id; bool has; } cases[] = {
      {0, 0, 0, true},  {0, 0, 1, false}, {0, 0, 2, true}, {0, 0, 3, false}, {0, 0, -1, false},
      {1, 0, 0, false}, {5, 0, 0, false}, {0, 2, 0, false}, {-1, 0, 0, false},
      {1, 1, 0, false}};
  for (const auto& c : cases) {
    const uint8_t* p = mc_schema::packet_program(b, c.state, c.dir, c.id);
    const char* n = mc_schema::packet_name(b, c.state, c.dir, c.id);
    EXPECT_EQ(p != nullptr, c.has) << c.state << "/" << c.dir << "/" << c.id;
    EXPECT_EQ(n != nullptr, c.has) << c.state << "/" << c.dir << "/" << c.id;
    if (c.has) {
      EXPECT_EQ(p, blob.data() + prog_off);
      EXPECT_STREQ(n, "ping");
    }
  }
  // Status id 1 holds a name but a program offset past the blob.
  EXPECT_EQ(mc_schema::packet_program(b, 1, 0, 1), nullptr);
  EXPECT_STREQ(mc_schema::packet_name(b, 1, 0, 1), "ping");
}

// For this packet the two renderings differ only in the string, which the values form puts in
// quotes.
TEST(SchemaDecode, HandshakeFieldsAndRenderings) {
  Prog sp = set_protocol();
  Prog body = handshake_body();
  EXPECT_EQ(render(sp, body, false),
            "protocolVersion=763\nserverHost=localhost\nserverPort=25565\nnextState=2\n");
  EXPECT_EQ(render(sp, body, true),
            "protocolVersion=763\nserverHost=\"localhost\"\nserverPort=25565\nnextState=2\n");
  Found f = lookup(sp, body, "serverHost");
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.start, 3u);  // after the 2-byte VarInt 763 and the length byte
  EXPECT_EQ(f.len, 9u);
  EXPECT_EQ(f.pos, body.size());
}

TEST(SchemaDecode, WholeBodyVersusPrefix) {
  Prog sp = set_protocol();
  // One byte more than the program describes: walk must refuse it and rewind to 0, while
  // walk_prefix succeeds and stops just before the extra byte.
  Prog body = cat({handshake_body(), {0x99}});
  {
    Reader r(body);
    textbuf::Buf out;
    EXPECT_FALSE(mc_schema::walk(sp.data(), r.b, out));
    EXPECT_EQ(bytes::bytes_pos(r.b), 0u);
    textbuf::buf_free(out);
  }
  {
    Reader r(body);
    textbuf::Buf out;
    EXPECT_TRUE(mc_schema::walk_prefix(sp.data(), r.b, out));
    EXPECT_EQ(bytes::bytes_pos(r.b), body.size() - 1);
    textbuf::buf_free(out);
  }
  {
    // A decode from a read position in the middle; a failure puts it back.
    Reader r(cat({{0xaa, 0xbb}, handshake_body()}));
    bytes::bytes_set_pos(r.b, 2);
    EXPECT_TRUE(mc_schema::run(sp.data(), r.b, nullptr, {}, true, nullptr, nullptr, false));
    EXPECT_EQ(bytes::bytes_pos(r.b), r.b.len);
    uint64_t last = bytes::bytes_len(r.b) - 1;  // only nextState left
    // The lone byte 2 reads as protocolVersion, and then serverHost finds no length byte. The
    // failure must restore the position the run began at, not 0.
    bytes::bytes_set_pos(r.b, last);
    EXPECT_FALSE(mc_schema::run(sp.data(), r.b, nullptr, {}, true, nullptr, nullptr, false));
    EXPECT_EQ(bytes::bytes_pos(r.b), last);
  }
  Reader r(body);
  // A null program has to come back as an ordinary failure.
  EXPECT_FALSE(mc_schema::run(nullptr, r.b, nullptr, {}, true, nullptr, nullptr, false));
}

// Decoder limits, each at its boundary and one past it.
TEST(SchemaDecode, LimitsAtTheBoundary) {
  // Builds a program with a chosen number of type steps. The void elements read nothing, and the
  // closing rest swallows the padding so that the whole-body check still passes.
  auto steps = [](uint64_t voids, size_t pad) {
    // struct + array + voids + rest = voids + 3 type steps.
    Prog p = struct_({field("a", 0, array(0x20, voids, 0, void_())), field("r", 0, rest())});
    return decodes(p, Prog(pad, 0));
  };
  // With an empty body the last accepted total is 4093 + 3 = 4096 steps. Ten body bytes raise it
  // by 640, that is 64 steps a byte.
  EXPECT_TRUE(steps(4093, 0));
  EXPECT_FALSE(steps(4094, 0));
  EXPECT_TRUE(steps(4093 + 640, 10));
  EXPECT_FALSE(steps(4094 + 640, 10));

  // Sixty-four nested refs run and the sixty-fifth is refused. The run starts at the last link,
  // since the links point backwards to the scalar at the front of the buffer.
  for (size_t depth : {64, 65}) {
    auto [buf, entry] = ref_chain(depth);
    Reader r(Prog{7});
    bool ok = mc_schema::run(buf.data() + entry, r.b, nullptr, {}, true, nullptr, nullptr, false);
    EXPECT_EQ(ok, depth == 64) << depth;
  }

  // Each further level appends element type 9 and a count of 1, and the innermost list is empty.
  // The deepest node is therefore the list at depth `levels`, with nothing below it.
  auto nested_lists = [](size_t levels) {
    Prog body = {9};  // nameless root: a list
    for (size_t i = 1; i < levels; i++) body = cat({body, {9}, be(1, 4)});
    return cat({body, {0}, be(0, 4)});
  };
  EXPECT_TRUE(decodes(nbt(1), nested_lists(512)));
  EXPECT_FALSE(decodes(nbt(1), nested_lists(513)));

  // Void elements with minimum size 0 leave the count unchecked against the bytes left, so only
  // the cap of 65536 can refuse it. The 1024 padding bytes are needed to pay for the steps: 4096 +
  // 1024 * 64 = 69632, enough for both counts.
  Prog counted = struct_({field("a", 0, varray(void_(), 0)), field("pad", 0, rest())});
  EXPECT_TRUE(decodes(counted, cat({varint(65536), Prog(1024, 0)})));
  EXPECT_FALSE(decodes(counted, cat({varint(65537), Prog(1024, 0)})));

  // Minimum element size 3: a count is checked against the bytes left first.
  Prog sized3 = struct_({field("a", 0, array(0x0b, 0, 3, buffer(0x20, 3))), field("r", 0, rest())});
  // Three elements need 9 of the ten bytes left; four would need 12.
  EXPECT_TRUE(decodes(sized3, cat({{3}, Prog(10, 1)})));
  EXPECT_FALSE(decodes(sized3, cat({{4}, Prog(10, 1)})));
  // The bound holds even when the elements themselves would read nothing.
  Prog claims3 = struct_({field("a", 0, array(0x0b, 0, 3, void_())), field("r", 0, rest())});
  EXPECT_TRUE(decodes(claims3, cat({{3}, Prog(10, 1)})));
  EXPECT_FALSE(decodes(claims3, cat({{4}, Prog(10, 1)})));
}

// Lengths, counts and ids read from the body that are negative or malformed.
// The NBT rules of the decoder spelt out node by node, as an oracle for its
// walk: each payload one call, a node more than 512 levels down refused,
// counts and lengths checked against the bytes left. Returns the bytes the
// value takes, or -1 when it is refused.
struct NbtOracle {
  // Held by reference, so the body must outlive the oracle. The calls below use a temporary oracle
  // on a named body.
  const Prog& b;
  size_t pos = 0;
  // Goes from true to false and never back, so a failure deep in the recursion stops the loops
  // above it.
  bool ok = true;

  // Compares by subtraction: pos never passes the end, so the difference cannot wrap, whereas pos
  // + n might. It also answers false after an earlier failure, even when the bytes are there.
  bool need(size_t n) {
    if (n > b.size() - pos) ok = false;
    return ok;
  }
  // Big-endian read without a bounds check of its own; callers must have passed need(n) first.
  // Inside this struct it hides the assembler's function of the same name.
  uint64_t be(size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) v = v << 8 | b[pos + i];
    pos += n;
    return v;
  }
  // A 16-bit length and that many bytes.
  void text() {
    // The first need guards the two length bytes that the second one reads. On failure pos stays
    // put, but ok is already false.
    if (need(2) && need(2 + (b[pos] << 8 | b[pos + 1]))) pos += 2 + (b[pos] << 8 | b[pos + 1]);
  }
  // Reads the payload of a node whose tag the caller has consumed. The root has depth 1 and each
  // element or entry adds one, and the depth test comes before the tag is looked at, so even a
  // single byte at depth 513 is refused.
  void payload(uint8_t tag, int depth) {
    // Payload sizes indexed by tag, for tags 1 to 6; index 0 only fills the gap.
    static constexpr size_t kFixed[] = {0, 1, 2, 4, 8, 4, 8};
    if (!ok) return;
    if (depth > 512) {
      ok = false;
      return;
    }
    if (tag >= 1 && tag <= 6) {
      if (need(kFixed[tag])) pos += kFixed[tag];
    } else if (tag == 7 || tag == 11 || tag == 12) {
      const size_t e = tag == 7 ? 1 : tag == 11 ? 4 : 8;
      if (!need(4)) return;
      const uint64_t n = be(4);
      // The top bit marks a count that is negative as a signed 32-bit number. Dividing the bytes
      // left avoids multiplying an unchecked count: two 4-byte elements with 4 bytes left give 2 >
      // 1 and are refused.
      if (n & 0x80000000u || n > (b.size() - pos) / e) ok = false;
      else pos += n * e;
    } else if (tag == 8) {
      text();
    } else if (tag == 9) {
      if (!need(5)) return;
      const uint8_t et = b[pos++];
      const uint64_t n = be(4);
      // An element takes at least one byte, an empty compound being just its closing 0, so a count
      // above the bytes left cannot be met. Element type 0 takes none and is accepted only with a
      // count of 0.
      if (n & 0x80000000u || et > 12 || (et == 0 && n != 0) || n > b.size() - pos) ok = false;
      for (uint64_t i = 0; i < n && ok; i++) payload(et, depth + 1);
    } else if (tag == 10) {
      // When the closing 0 is missing, need fails at the end of the body and clears ok, so an
      // unterminated compound is refused rather than taken as complete.
      while (ok && need(1)) {
        const uint8_t t = b[pos++];
        if (t == 0) return;
        // No return is needed after a bad tag or a cut name: the payload call that follows leaves
        // at once when ok is false.
        if (t > 12) ok = false;
        else text();
        payload(t, depth + 1);
      }
    } else {
      ok = false;
    }
  }
  // The body: a tag byte and its payload (nameless).
  int64_t take() {
    if (!need(1)) return -1;
    const uint8_t tag = b[pos++];
    if (tag > 12) return -1;
    if (tag != 0) payload(tag, 1);
    return ok ? static_cast<int64_t>(pos) : -1;
  }
};

// What the decoder takes of the body as one nameless NBT value: its length,
// or -1 when it refuses it.
int64_t decoder_takes(const Prog& body) {
  Reader r(body);
  // whole is false, so the read position after success is the length of the value. The temporary
  // program lives until the end of the full expression, long enough for the run that reads it.
  if (!mc_schema::run(nbt(1).data(), r.b, nullptr, {}, false, nullptr, nullptr, false)) return -1;
  return static_cast<int64_t>(bytes::bytes_pos(r.b));
}

// Random NBT payloads leaning to what makes a walk busy: lists of compounds
// with runs of empty ones among others, lists of numbers, deep chains.
struct NbtMaker {
  // Seeded per value, so a seed printed by a failing assertion rebuilds the same bytes.
  std::mt19937 rng;
  Prog out;
  explicit NbtMaker(uint32_t seed) : rng(seed) {}
  // A number from 0 to n - 1; n must not be 0. The plain remainder keeps the sequence equal across
  // standard libraries, which a standard distribution does not promise.
  uint32_t pick(uint32_t n) { return rng() % n; }
  // A 16-bit length of 0 to 2 and that many letters. Tag 8 payloads have the same layout, so
  // payload uses it for string values too.
  void name() {
    const uint32_t n = pick(3);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(n));
    for (uint32_t i = 0; i < n; i++) out.push_back('a' + static_cast<uint8_t>(i));
  }
  void count(uint32_t n) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
  }
  // Appends a payload only; the caller has already written the tag or element type. budget falls
  // by one per level, and at 0 lists hold only fixed-size numbers and compounds hold no entries,
  // which ends the recursion.
  void payload(uint8_t tag, int budget) {
    static constexpr size_t kFixed[] = {0, 1, 2, 4, 8, 4, 8};
    if (tag >= 1 && tag <= 6) {
      for (size_t i = 0; i < kFixed[tag]; i++) out.push_back(static_cast<uint8_t>(rng()));
    } else if (tag == 7 || tag == 11 || tag == 12) {
      const uint32_t n = pick(4);
      count(n);
      out.insert(out.end(), n * (tag == 7 ? 1 : tag == 11 ? 4 : 8), 7);
    } else if (tag == 8) {
      name();
    } else if (tag == 9) {
      const uint8_t et = budget > 0 ? static_cast<uint8_t>(pick(13)) : static_cast<uint8_t>(1 + pick(6));
      // A list of type 0 must claim no elements, or the decoder would refuse the value as a whole.
      const uint32_t n = et == 0 ? 0 : pick(40);
      out.push_back(et);
      count(n);
      for (uint32_t i = 0; i < n; i++) {
        // Three in four compounds in a list are a single 0 byte, which produces long runs of empty
        // ones broken by an occasional full one.
        if (et == 10 && pick(4) != 0) out.push_back(0);  // an empty compound
        else payload(et, budget - 1);
      }
    } else if (tag == 10) {
      for (uint32_t n = budget > 0 ? pick(4) : 0; n > 0; n--) {
        const uint8_t t = static_cast<uint8_t>(1 + pick(12));
        out.push_back(t);
        name();
        payload(t, budget - 1);
      }
      out.push_back(0);
    }
  }
};

TEST(SchemaNbt, TheWalkTakesAndRefusesWhatANodeByNodeWalkDoes) {
  // Lists of one list each, `levels` deep, the innermost holding three
  // empty compounds or three bytes one level further down.
  auto chain = [](size_t levels, bool ends_in_empty_compounds) {
    // The innermost elements lie at depth levels + 1, so 511 levels are the most that can be taken
    // and 512 must be refused. The three zero bytes serve both endings: as compounds each is an
    // immediate end, as numbers each is the value 0.
    Prog body = {9};
    for (size_t i = 1; i < levels; i++) body = cat({body, {9}, be(1, 4)});
    return cat({body, ends_in_empty_compounds ? Prog{10} : Prog{1}, be(3, 4), Prog(3, 0)});
  };
  auto compounds = [](std::initializer_list<Prog> elements) {
    Prog body = cat({{9, 10}, be(static_cast<uint32_t>(elements.size()), 4)});
    for (const Prog& e : elements) body = cat({body, e});
    return body;
  };
  const Prog one_entry = {1, 0, 1, 'k', 5, 0};  // {k: 5b}
  const std::vector<Prog> shapes = {
      compounds({{0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}}),
      compounds({{0}, one_entry, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, one_entry, {0}}),
      compounds({one_entry, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}}),
      cat({{9, 10}, be(12, 4), Prog(11, 0)}),           // one compound short
      cat({{9, 10}, be(9, 4), Prog(12, 0)}),            // three bytes after the list
      cat({{9, 3}, be(4, 4), Prog(16, 1)}),             // ints
      cat({{9, 3}, be(4, 4), Prog(15, 1)}),             // ints, one byte short
      cat({{9, 9}, be(2, 4), {1}, be(2, 4), {1, 2}, {10}, be(1, 4), {0}}),
      cat({{9, 0}, be(0, 4)}),
      cat({{9, 0}, be(1, 4), {0}}),                     // an End element claimed, then a byte that ends a compound
      cat({{10, 1, 0, 1, 'k', 5}, {8, 0}}),             // a second entry cut in its name's length
      chain(510, true), chain(511, true), chain(512, true), chain(511, false), chain(512, false),
      chain(513, false),
  };
  for (size_t i = 0; i < shapes.size(); i++) {
    // Short shapes are cut at every length from empty to full. The deep chains run to thousands of
    // bytes and are cut every 97, which can step over the full length, so the whole shape is
    // compared separately afterwards.
    for (size_t cut = 0; cut <= shapes[i].size(); cut += shapes[i].size() > 64 ? 97 : 1) {
      const Prog body(shapes[i].begin(), shapes[i].begin() + cut);
      // What is tested is agreement: a refusal counts as a match when both sides return -1.
      ASSERT_EQ(decoder_takes(body), NbtOracle{body}.take()) << "shape " << i << " cut at " << cut;
    }
    const Prog& whole = shapes[i];
    ASSERT_EQ(decoder_takes(whole), NbtOracle{whole}.take()) << "shape " << i;
  }
  for (uint32_t seed = 1; seed <= 400; seed++) {
    NbtMaker make(seed);
    // Odd seeds start from a compound and even seeds from a list.
    make.out.push_back(seed % 2 ? 10 : 9);
    make.payload(make.out[0], 4);
    Prog body = make.out;
    ASSERT_EQ(decoder_takes(body), NbtOracle{body}.take()) << "seed " << seed;
    // The same value cut short, and with one byte changed.
    const Prog cut(body.begin(), body.begin() + make.pick(static_cast<uint32_t>(body.size())));
    ASSERT_EQ(decoder_takes(cut), NbtOracle{cut}.take()) << "seed " << seed << " cut";
    // New values from 0 to 15 cover the valid tags 0 to 12 and three invalid ones, and also make
    // small lengths and counts.
    body[make.pick(static_cast<uint32_t>(body.size()))] = static_cast<uint8_t>(make.pick(16));
    ASSERT_EQ(decoder_takes(body), NbtOracle{body}.take()) << "seed " << seed << " changed";
  }
}

// Slots are register numbers plus one, with 0 for no register, so the row with slot 129 names
// register 128 just as the switch and count rows do.
TEST(SchemaDecode, MalformedBodiesFail) {
  Prog neg = varint(0xffffffffu);  // -1
  // lax: the result of a lax run where it differs from a strict one (-1:
  // the same). Only over-long VarInt and VarLong fields differ.
  struct Case {
    // Printed when a row fails. Holder and idset rows read a leading number where 0 means an
    // inline value; otherwise an idset holds one element fewer than the number, so 3, 1, 2 is the
    // two elements 1 and 2.
    const char* what;
    Prog prog, body;
    bool ok;
    int lax = -1;
  } cases[] = {
      {"string length -1", string_(), cat({neg, {'a'}}), false},
      {"array count -1", varray(scalar(0), 0), neg, false},
      {"register length -1",
       struct_({field("n", 1, scalar(5)), field("b", 0, buffer(0x21, 0))}), be(0xffffffff, 4), false},
      {"holder -1", holder("id", "inline", scalar(0)), neg, false},
      {"idset -1", idset("inline", "list", 1, scalar(0), scalar(0)), neg, false},
      {"holder id 5", holder("id", "inline", scalar(0)), {5}, true},
      {"holder inline", holder("id", "inline", scalar(0)), {0, 7}, true},
      {"idset of 2", idset("inline", "list", 1, scalar(0), scalar(0)), {3, 1, 2}, true},
      {"varint of 5 bytes, continuation", scalar(11), {0xff, 0xff, 0xff, 0xff, 0x8f}, false},
      {"varint -1", scalar(11), {0xff, 0xff, 0xff, 0xff, 0x0f}, true},
      {"varlong of 10 bytes, continuation", scalar(12), Prog(10, 0xff), false},
      {"varint of 7 bytes", struct_({field("a", 0, scalar(11)), field("b", 0, scalar(0))}),
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 9}, false, 1},
      {"varlong of 11 bytes", scalar(12), cat({Prog(10, 0x80), {0x01}}), false, 1},
      {"string length of 6 bytes", string_(), {0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 'a'}, false},
      {"array count of 6 bytes", varray(scalar(0), 0), {0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 1}, false},
      {"presence 2", option(scalar(0)), {2}, false},
      {"presence 2 with a value", option(scalar(0)), {2, 0}, false},
      {"presence 1", option(scalar(0)), {1, 0}, true},
      {"short int", scalar(5), {1, 2, 3}, false},
      {"string past the end", string_(), {5, 'a', 'b'}, false},
      {"bitfield past the end", position(), Prog(7, 0), false},
      {"lpvec3 zero", lpvec3(), {0}, true},
      {"lpvec3 short tail", lpvec3(), {1, 2, 3}, false},
      {"lpvec3 with varint", lpvec3(), {4, 1, 1, 1, 1, 1, 0x81, 0x01}, true},
      {"nbt tag 13", nbt(0), {13, 0, 0}, false},
      {"nbt list of tag 0 with elements", nbt(1), cat({{9, 0}, be(1, 4)}), false},
      {"nbt negative array", nbt(1), cat({{7}, be(0x80000000u, 4)}), false},
      {"nbt array past the end", nbt(1), cat({{11}, be(2, 4), be(1, 4)}), false},
      {"nbt compound", nbt(0), cat({{10, 0, 1, 'r', 8, 0, 1, 'k', 0, 2, 'h', 'i', 0}}), true},
      {"nbt unterminated compound", nbt(0), {10, 0, 0, 1, 0, 1, 'k', 5}, false},
      {"nbt optional absent", nbt(2), {0}, true},
      {"nbt required tag 0", nbt(0), {0, 0, 0}, true},
      {"terminated, empty", terminated(0xff, scalar(0)), {0xff}, true},
      {"terminated, no terminator", terminated(0xff, scalar(0)), {1, 2}, false},
      {"topbit of three", topbit(scalar(0)), {0x81, 0x82, 0x03}, true},
      {"topbit never ends", topbit(scalar(0)), {0x81, 0x82}, false},
      {"bad opcode", Prog{0x15}, {}, false},
      {"field without marker", Prog{0x04, 0x03, 0x02, 0x00, 0x00}, {0}, false},
      {"switch register 128", switch_(128, {}, void_()), {}, false},
      {"slot 129", struct_({field("a", 129, scalar(0))}), {1}, false},
      {"count register 128", array(0x21, 128, 0, scalar(0)), {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodes(c.prog, c.body), c.ok) << c.what;
    EXPECT_EQ(decodes(c.prog, c.body, true, true), c.lax < 0 ? c.ok : c.lax == 1) << c.what << " (lax)";
  }
}

TEST(SchemaDecode, RegistersFeedSwitches) {
  // An absent option stores 0 in its field's register, overwriting 5.
  Prog p = struct_({field("a", 1, scalar(0)), field("o", 1, option(scalar(0))),
                    field("s", 0, switch_(0, {{0, scalar(0)}, {5, void_()}}, void_()))});
  // The absent option leaves 0 in the register, so case 0 reads the 9. Had the 5 survived, its
  // void case would leave the 9 unread and the whole-body check would fail.
  EXPECT_TRUE(decodes(p, {5, 0, 9}));
  EXPECT_FALSE(decodes(p, {5, 0}));
  // A string switch selects by the FNV-1a hash; an unlisted text takes the default.
  Prog s = struct_({field("t", 1, string_()),
                    field("v", 0, switch_(0, {{0xba870ccbec7005c3ull, scalar(5)}}, void_()))});
  // The match must read the four bytes of the int, and the other text must read nothing more, so
  // choosing the wrong branch fails either line.
  EXPECT_TRUE(decodes(s, cat({{15}, text("minecraft:block"), be(1, 4)})));
  EXPECT_TRUE(decodes(s, cat({{15}, text("minecraft:other")})));
  // rcall undoes the callee's register writes; ref keeps them.
  Prog shared = struct_({field("x", 1, scalar(0))});
  for (bool restore : {false, true}) {
    auto [buf, at] = with_shared(shared, [&](size_t base) {
      Prog call_field_prefix = cat({{0x01}, name("c"), num(0)});
      // struct { c: call shared; s: switch r0 {7: ubyte; default: void} }
      Prog sw = field("s", 0, switch_(0, {{7, scalar(0)}}, void_()));
      // The call is always five bytes, an opcode and four offset bytes. Its length is therefore
      // known before it is assembled, and it has to be, because the header's size decides where
      // the call sits.
      size_t body_len = call_field_prefix.size() + 5 + sw.size();
      Prog hdr = cat({{0x04}, num(body_len)});
      size_t call_at = base + hdr.size() + call_field_prefix.size();
      Prog call = restore ? rcall_at(call_at, 0) : ref_at(call_at, 0);
      return cat({hdr, call_field_prefix, call, sw});
    });
    // The shared struct stores 7. After ref the switch sees 7 and consumes the 1; after rcall the
    // register is back to its earlier value, the void default is taken and the 1 is left over.
    Reader with_extra(Prog{7, 1});
    bool ok = mc_schema::run(buf.data() + at, with_extra.b, nullptr, {}, true, nullptr, nullptr, false);
    EXPECT_EQ(ok, !restore) << restore;
  }
}

TEST(SchemaDecode, BitfieldsAndFlags) {
  Prog p = struct_({field("w", 0, bitfield(8, {{64, false, 0, "all"}})),
                    field("b", 0, bitfield(1, {{3, false, 0, "u"}, {5, true, 0, "s"}})),
                    field("f", 0, bitflags(0, {{0, 0, "lo"}, {7, 0, "hi"}}))});
  // Bitfields fill from the top bit: 0xb0 is 101 10000, giving 5 unsigned and -16 as a signed
  // five-bit number. Flags number from the lowest bit, so 0x81 sets 0 and 7.
  Prog body = cat({be(0xfedcba9876543210ull, 8), {0xb0}, {0x81}});
  EXPECT_EQ(render(p, body, true),
            "w.all=18364758544493064720\nb.u=5\nb.s=-16\nf.lo=true\nf.hi=true\n");
  Prog pos = struct_({field("location", 0, position())});
  // x takes the top 26 bits, z the next 26 and y the low 12, so x is shifted by 38 and z by 12.
  Prog pbody = be((uint64_t(1) << 38) | (uint64_t(3) << 12) | 2, 8);
  EXPECT_EQ(render(pos, pbody, false), "location.x=1\nlocation.z=3\nlocation.y=2\n");
}

TEST(SchemaLookup, FieldRanges) {
  Prog death = struct_({field("name", 0, string_()),
                        field("death", 0, option(struct_({field("dim", 0, string_()),
                                                          field("location", 0, position())}))),
                        field("item", 0, item_stack()),
                        field("list", 0, varray(struct_({field("k", 0, scalar(0)), field("v", 0, string_())}))),
                        field("tail", 0, struct_({field("n", 0, scalar(0)), field("s", 0, string_())})),
                        field("opt", 0, option(string_())),
                        field("tag", 0, nbt(2))});
  Prog body = cat({{2}, text("hi"),            // name: payload at 1..3
                   {1, 1}, text("d"), be(7, 8),  // death present: dim at 5, location at 6..14
                   {1, 3, 4, 0},               // item: present, id 3, count 4, no nbt (14..18)
                   {2, 9, 1}, text("a"), {8, 1}, text("b"),  // list (18..25)
                   {6, 1}, text("z"),          // tail (25..28)
                   {0},                        // opt absent at 28
                   {0}});                      // tag absent at 29
  ASSERT_EQ(body.size(), 30u);
  struct Case {
    // A string's range leaves out its length prefix, while an option's includes its presence byte:
    // death starts at 3, not 4. A path through a list gives its first element. For tail the
    // expected range is the payload of its closing string at 27, not the struct's first byte at
    // 25.
    const char* target;
    bool ok;
    uint64_t start, len;
  } cases[] = {
      {"name", true, 1, 2},          {"death.dim", true, 5, 1},   {"death.location", true, 6, 8},
      {"death", true, 3, 11},         {"death.location.x", false, 0, 0},
      {"item", true, 14, 4},         {"item.present", true, 14, 1}, {"item.itemId", false, 0, 0},
      {"list.v", true, 21, 1},       {"list.k", true, 19, 1},     {"tail", true, 27, 1},
      {"opt", true, 28, 1},          {"tag", true, 29, 1},        {"nothere", false, 0, 0},
      {"name.x", false, 0, 0},       {"death.", false, 0, 0},
  };
  for (const Case& c : cases) {
    Found f = lookup(death, body, c.target);
    EXPECT_EQ(f.ok, c.ok) << c.target;
    if (c.ok && f.ok) {
      EXPECT_EQ(f.start, c.start) << c.target;
      EXPECT_EQ(f.len, c.len) << c.target;
    }
    // A target that is not found makes the run fail even on a valid body, and the position returns
    // to 0.
    EXPECT_EQ(f.pos, c.ok ? body.size() : 0u) << c.target;
  }
  // A match does not excuse an invalid rest: the range is still reported.
  Prog broken = body;
  broken.push_back(0);
  Found f = lookup(death, broken, "name");
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.start, 1u);
  // field_range puts the read position back even on success.
  Reader r(body);
  uint64_t s = 0, n = 0;
  EXPECT_TRUE(mc_schema::field_range(death.data(), "tail", r.b, &s, &n));
  EXPECT_EQ(bytes::bytes_pos(r.b), 0u);
  EXPECT_EQ(s, 27u);
}

TEST(SchemaRender, ValuesAndTextModes) {
  std::string long_text(200, 'a');
  long_text[3] = '\n';
  struct Case {
    const char* what;
    Prog prog, body;
    // The text form is lossy: a uuid shows only its first eight bytes, blobs only their size, and
    // control characters become dots.
    const char* text_mode;
    // The values form keeps the content: blobs in hex, quotes and backslashes escaped as \x22 and
    // \x5c. It also undoes the plus-one of holder ids, so the byte 6 gives g=6 as text but g.id=5
    // here.
    const char* values_mode;
  } cases[] = {
      {"scalars",
       struct_({field("a", 0, scalar(0)), field("b", 0, scalar(1)), field("c", 0, scalar(7)),
                field("d", 0, scalar(10)), field("e", 0, scalar(8)), field("f", 0, scalar(9))}),
       cat({{200, 200}, be(0xffffffffffffffffull, 8), {2}, be(0x3f800000, 4), be(0x8000000000000000ull, 8)}),
       "a=200\nb=-56\nc=-1\nd=true\ne=0x3f800000\nf=0x8000000000000000\n",
       "a=200\nb=-56\nc=-1\nd=true\ne=0x3f800000\nf=0x8000000000000000\n"},
      {"uuid", struct_({field("u", 0, scalar(13))}), cat({be(0x0123456789abcdefull, 8), be(0xfedcba9876543210ull, 8)}),
       "u=0x0123456789abcdef\n", "u=uuid:0123456789abcdeffedcba9876543210\n"},
      {"escapes", struct_({field("s", 0, string_())}), cat({{5}, text("a\"\\\x01\x7f")}),
       "s=a\"\\..\n", "s=\"a\\x22\\x5c\\x01\\x7f\"\n"},
      {"blobs", struct_({field("b", 0, buffer(0x0b, 0)), field("n", 0, nbt(2)), field("r", 0, rest())}),
       {2, 0xab, 0xcd, 0, 1, 2}, "b=#2\nn=#1\nr=#2\n", "b=hex:abcd\nn=hex:00\nr=hex:0102\n"},
      {"arrays and options",
       struct_({field("a", 0, varray(struct_({field("x", 0, scalar(0))}))), field("o", 0, option(scalar(0))),
                field("p", 0, option(scalar(0)))}),
       {2, 1, 2, 1, 9, 0}, "a=#2\na[0].x=1\na[1].x=2\no=true\no=9\np=false\n",
       "a=#2\na[0].x=1\na[1].x=2\no?=1\no=9\np?=0\n"},
      {"holder and idset",
       struct_({field("h", 0, holder("id", "data", struct_({field("n", 0, string_())}))),
                field("g", 0, holder("id", "data", scalar(0))),
                field("s", 0, idset("tag", "ids", 1, string_(), scalar(11))),
                field("t", 0, idset("tag", "ids", 1, string_(), scalar(11)))}),
       cat({{0, 1}, text("x"), {6}, {3, 4, 5}, {0, 1}, text("q")}),
       "h=0\nh.n=x\ng=6\ns=3\ns[0]=4\ns[1]=5\nt=0\nt=q\n",
       "h.data.n=\"x\"\ng.id=5\ns.ids=#2\ns.ids[0]=4\ns.ids[1]=5\nt.tag=\"q\"\n"},
      {"topbit and terminated",
       struct_({field("t", 0, topbit(scalar(0))), field("m", 0, terminated(0xff, scalar(0)))}),
       {0x81, 0x02, 7, 0xff}, "t[0]=129\nt[1]=2\nm[0]=7\n", "t[0]=129\nt[1]=2\nm[0]=7\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render(c.prog, c.body, false), c.text_mode) << c.what;
    EXPECT_EQ(render(c.prog, c.body, true), c.values_mode) << c.what;
  }
  Prog s = struct_({field("s", 0, string_())});
  std::string shown = render(s, cat({varint(200), text(long_text)}), false);
  // Text strings are cut at 160 characters: three letters, the dot that replaces the newline, and
  // 156 more letters.
  EXPECT_EQ(shown, "s=aaa." + std::string(156, 'a') + "\n");
}

}  // namespace
