// rozede-world-samples: writes a small saved world with our storage writers,
// for independent readers to check.
//
// Usage: rozede-world-samples DIR (DIR must exist). Written there:
//  - chunk.nbt: a chunk document with every tag type and the edge values of
//    each, uncompressed, straight from the streaming tag writer;
//  - level.dat: a level record, rewritten through the parsed document (new
//    Time and DayTime) and stored as one gzip member;
//  - region/r.-1.-2.mca: chunks stored with gzip, zlib, none and LZ4Block,
//    some rewritten so that they shrink in place, move, and reuse freed
//    sectors; chunks too large for a region go to region/c.X.Z.mcc;
//  - manifest.json: what was written where, with the expected values of every
//    document: {"chunk": {"path", "nbt"}, "level": {"path", "nbt"}, "region":
//    {"path", "rx", "rz", "chunks": [{"x", "z", "compression", "external",
//    "timestamp", "nbt"}], "stale": [mcc names no longer referenced]}}.
// Expected documents use prismarine-nbt's typed JSON shape ({type, value};
// lists {type, value: [payloads]}), except that longs are decimal texts and a
// byte array of more than 4,096 bytes is {"length", "sha256"}.
// Exit code 0 when everything was written, 1 otherwise (with a message).
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/deflate.h"
#include "codecs/sha256.h"
#include "protocol/bytes.h"
#include "server/file_io.h"
#include "world/mc_anvil.h"
#include "world/mc_nbt.h"
#include "world/nbt.h"
#include "world/save_digest.h"
#include "world/save_store.h"
#include "world/save_world.h"

namespace {

// ---- a small typed tree: written as NBT and described as JSON ----

struct Val {
  uint8_t type = nbt::kEnd;
  std::string name;            // entries of a compound
  int64_t num = 0;             // Byte, Short, Int, Long
  double real = 0;             // Float (a float's value), Double
  std::string text;            // String, Byte_Array bytes
  std::vector<int64_t> nums;   // Int_Array, Long_Array
  // Has to agree with the type of each element in kids. write_payload emits elem once and then
  // each element according to its own type, so a mismatch would make a reader take the bytes for
  // something else.
  uint8_t elem = nbt::kEnd;    // List element type
  std::vector<Val> kids;       // Compound entries, List elements
};

// The value is not range-checked. The writers narrow it to the tag's width while the JSON prints
// it as given, so 200 in a Byte would be stored as -56 but described as 200. Keep v within the
// type.
Val num(uint8_t type, const char* name, int64_t v) {
  Val x;
  x.type = type;
  x.name = name;
  x.num = v;
  return x;
}
Val real(uint8_t type, const char* name, double v) {
  Val x;
  x.type = type;
  x.name = name;
  // Rounding to float here makes the JSON describe what the file can hold. 1.0 / 3.0 becomes
  // 0.3333333432674408, which is what a reader gets after widening the stored float.
  x.real = type == nbt::kFloat ? static_cast<double>(static_cast<float>(v)) : v;
  return x;
}
Val str(const char* name, std::string v) {
  Val x;
  x.type = nbt::kString;
  x.name = name;
  x.text = std::move(v);
  return x;
}
// The bytes travel in text, as for a String, and only the tag differs. Content with a zero byte
// must come as a std::string with an explicit length, because a plain literal would end at the
// zero.
Val bytes_of(const char* name, std::string v) {
  Val x = str(name, std::move(v));
  x.type = nbt::kByteArray;
  return x;
}
Val arr(uint8_t type, const char* name, std::vector<int64_t> v) {
  Val x;
  x.type = type;
  x.name = name;
  x.nums = std::move(v);
  return x;
}
Val comp(const char* name, std::vector<Val> kids) {
  Val x;
  x.type = nbt::kCompound;
  x.name = name;
  x.kids = std::move(kids);
  return x;
}
Val list(const char* name, uint8_t elem, std::vector<Val> kids) {
  Val x;
  x.type = nbt::kList;
  x.name = name;
  x.elem = elem;
  x.kids = std::move(kids);
  return x;
}

// Looks only at direct children and returns the first match, or null if there is none. The pointer
// leads into the kids vector, so adding entries to the compound can invalidate it.
Val* entry(Val& compound, const char* name) {
  for (Val& k : compound.kids)
    if (k.name == name) return &k;
  return nullptr;
}

// ---- NBT through our writers ----

void write_named(bytes::Bytes& out, const Val& v);

// A list element: the payload alone, for which the tag writer has no call.
void write_payload(bytes::Bytes& out, const Val& v) {
  // Names are ignored here, which is why list elements are built with an empty one. An element of
  // type kEnd, or of an unknown type, writes nothing.
  switch (v.type) {
    case nbt::kByte: bytes::put_i8(out, static_cast<int8_t>(v.num)); break;
    case nbt::kShort: bytes::put_i16(out, static_cast<int16_t>(v.num)); break;
    case nbt::kInt: bytes::put_i32(out, static_cast<int32_t>(v.num)); break;
    case nbt::kLong: bytes::put_i64(out, v.num); break;
    case nbt::kFloat: bytes::put_f32(out, static_cast<float>(v.real)); break;
    case nbt::kDouble: bytes::put_f64(out, v.real); break;
    case nbt::kString: nbt::nbt_raw_string(out, v.text.data(), v.text.size()); break;
    case nbt::kByteArray:
      bytes::put_i32(out, static_cast<int32_t>(v.text.size()));
      bytes::put_raw(out, v.text.data(), v.text.size());
      break;
    case nbt::kIntArray:
      bytes::put_i32(out, static_cast<int32_t>(v.nums.size()));
      for (int64_t n : v.nums) bytes::put_i32(out, static_cast<int32_t>(n));
      break;
    case nbt::kLongArray:
      bytes::put_i32(out, static_cast<int32_t>(v.nums.size()));
      for (int64_t n : v.nums) bytes::put_i64(out, n);
      break;
    case nbt::kList:
      // A list inside a list has no name or tag of its own, just element type, count and elements.
      // The empty kEnd list in list_lists is therefore the kEnd type followed by a count of 0.
      bytes::put_u8(out, v.elem);
      bytes::put_i32(out, static_cast<int32_t>(v.kids.size()));
      for (const Val& k : v.kids) write_payload(out, k);
      break;
    case nbt::kCompound:
      // Entries of a compound do carry tag and name, so the recursion switches back to
      // write_named. The end tag is written here for the root, for named compounds and for list
      // elements alike.
      for (const Val& k : v.kids) write_named(out, k);
      nbt::nbt_end(out);
      break;
    default: break;
  }
}

void write_named(bytes::Bytes& out, const Val& v) {
  const char* n = v.name.data();
  const uint64_t nl = v.name.size();
  const auto count = [](size_t c) { return static_cast<int32_t>(c); };
  // The tree keeps array values as 64-bit numbers, but the int array writer takes 32-bit ones, so
  // it needs a narrowed copy. Long arrays use v.nums directly and ignore this copy.
  std::vector<int32_t> ints(v.nums.begin(), v.nums.end());
  switch (v.type) {
    case nbt::kByte: nbt::nbt_byte(out, n, nl, static_cast<int8_t>(v.num)); break;
    case nbt::kShort: nbt::nbt_short(out, n, nl, static_cast<int16_t>(v.num)); break;
    case nbt::kInt: nbt::nbt_int(out, n, nl, static_cast<int32_t>(v.num)); break;
    case nbt::kLong: nbt::nbt_long(out, n, nl, v.num); break;
    case nbt::kFloat: nbt::nbt_float(out, n, nl, static_cast<float>(v.real)); break;
    case nbt::kDouble: nbt::nbt_double(out, n, nl, v.real); break;
    case nbt::kString: nbt::nbt_string(out, n, nl, v.text.data(), v.text.size()); break;
    case nbt::kByteArray:
      nbt::nbt_byte_array(out, n, nl, reinterpret_cast<const uint8_t*>(v.text.data()), count(v.text.size()));
      break;
    case nbt::kIntArray: nbt::nbt_int_array(out, n, nl, ints.data(), count(ints.size())); break;
    case nbt::kLongArray: nbt::nbt_long_array(out, n, nl, v.nums.data(), count(v.nums.size())); break;
    case nbt::kList: {
      // Lists of compounds are counted afterwards, the others up front.
      if (v.elem == nbt::kCompound) {
        // The returned position belongs to this list alone. Lists nested in the elements can open
        // and patch their own counts before this one is patched.
        uint64_t at = nbt::nbt_list_begin(out, n, nl, v.elem);
        for (const Val& k : v.kids) write_payload(out, k);
        nbt::nbt_list_patch(out, at, count(v.kids.size()));
      } else {
        nbt::nbt_list_open(out, n, nl, v.elem, count(v.kids.size()));
        for (const Val& k : v.kids) write_payload(out, k);
      }
      break;
    }
    case nbt::kCompound:
      nbt::nbt_compound_begin(out, n, nl);
      // Writes the entries and also the closing end tag. A further nbt_end here would close the
      // enclosing compound too early.
      write_payload(out, v);
      break;
    default: break;
  }
}

// The root compound with its name.
std::string nbt_bytes(const Val& root) {
  bytes::Bytes out{};
  nbt::nbt_root_begin(out, root.name.data(), root.name.size());
  write_payload(out, root);
  // A failed buffer becomes an empty string, which callers test as the error. The bytes are copied
  // out before the buffer is freed.
  std::string s = bytes::bytes_ok(out) ? std::string(reinterpret_cast<char*>(out.data), out.len) : std::string();
  bytes::bytes_free(out);
  return s;
}

// ---- expected values as JSON ----

const char* const kTypeNames[] = {"end",    "byte",   "short",     "int",  "long",     "float",    "double",
                                  "byteArray", "string", "list", "compound", "intArray", "longArray"};
// The limit is exclusive: an array of exactly 4,096 bytes is still listed number by number, as is
// the 2,048-byte SkyLight. The noise and text extras that the stores use with 12,000 bytes or more
// are shown by length and digest.
constexpr size_t kBigArray = 4096;

void json_text(std::string& out, const std::string& s) {
  out += '"';
  // The loop variable must be unsigned. With a signed char, the bytes of UTF-8 text from 0x80 up
  // would be negative, pass the test for control characters and be escaped instead of copied.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Quoted because many JSON readers hold numbers as doubles, which are exact for integers only up
// to 2^53. The largest long, 9223372036854775807, would come back as a different number.
std::string decimal(int64_t v) { return "\"" + std::to_string(v) + "\""; }

std::string exact(double v) {
  char buf[40];
  // Seventeen significant digits are enough to read back the same double, and negative zero keeps
  // its sign as -0. Infinities and NaN would print as words that JSON does not allow, so the
  // samples must stay finite.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

void json_payload(std::string& out, const Val& v);

void json_tagged(std::string& out, uint8_t type, const Val& v) {
  out += "{\"type\":\"";
  // The tag number is used directly as the index, so the order of kTypeNames has to follow nbt's
  // type constants.
  out += kTypeNames[type];
  out += "\",\"value\":";
  json_payload(out, v);
  out += '}';
}

// Gives the value without its tag type. Compound entries get theirs from json_tagged, while list
// elements rely on the single type that the list states for all of them.
void json_payload(std::string& out, const Val& v) {
  switch (v.type) {
    case nbt::kByte:
    case nbt::kShort:
    case nbt::kInt: out += std::to_string(v.num); break;
    case nbt::kLong: out += decimal(v.num); break;
    case nbt::kFloat:
    case nbt::kDouble: out += exact(v.real); break;
    case nbt::kString: json_text(out, v.text); break;
    case nbt::kByteArray:
      if (v.text.size() > kBigArray) {
        // Hashes the raw array bytes, without the length prefix of the tag, so a reader has to
        // digest only the decoded content.
        uint8_t digest[32];
        sha256::sha256(reinterpret_cast<const uint8_t*>(v.text.data()), v.text.size(), digest);
        textbuf::Buf hex;
        save_digest::push_hex(hex, digest, sizeof digest);
        out += "{\"length\":" + std::to_string(v.text.size()) + ",\"sha256\":\"" +
               std::string(textbuf::buf_view(hex)) + "\"}";
        textbuf::buf_free(hex);
        break;
      }
      out += '[';
      for (size_t i = 0; i < v.text.size(); ++i)
        out += (i ? "," : "") + std::to_string(static_cast<int8_t>(v.text[i]));
      out += ']';
      break;
    case nbt::kIntArray:
    case nbt::kLongArray:
      out += '[';
      for (size_t i = 0; i < v.nums.size(); ++i)
        out += (i ? "," : "") + (v.type == nbt::kLongArray ? decimal(v.nums[i]) : std::to_string(v.nums[i]));
      out += ']';
      break;
    case nbt::kList:
      // A list's value is itself an object with a type. A tagged list of the ints 1 and 2 becomes
      // {"type":"list","value":{"type":"int","value":[1,2]}}.
      out += "{\"type\":\"";
      out += kTypeNames[v.elem];
      out += "\",\"value\":[";
      for (size_t i = 0; i < v.kids.size(); ++i) {
        if (i) out += ',';
        json_payload(out, v.kids[i]);
      }
      out += "]}";
      break;
    case nbt::kCompound:
      out += '{';
      // Entries keep the order in which they are written to NBT. Names within one compound must be
      // unique, since they become the keys of a JSON object.
      for (size_t i = 0; i < v.kids.size(); ++i) {
        if (i) out += ',';
        json_text(out, v.kids[i].name);
        out += ':';
        json_tagged(out, v.kids[i].type, v.kids[i]);
      }
      out += '}';
      break;
    default: out += "null"; break;
  }
}

// The whole document as prismarine-nbt shows it: {type, name, value}.
std::string json_doc(const Val& root) {
  std::string out = "{\"type\":\"compound\",\"name\":";
  json_text(out, root.name);
  out += ",\"value\":";
  json_payload(out, root);
  out += '}';
  return out;
}

// ---- sample documents ----

constexpr int64_t kI64Min = INT64_MIN;
constexpr int64_t kI64Max = INT64_MAX;

// Deterministic bytes: noise (xorshift) does not compress, text does.
std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  // The seed must not be zero, because xorshift would then stay at zero and yield only zero bytes.
  // The same seed gives the same bytes on each run.
  uint32_t x = seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}
std::string words(size_t n) {
  static const char kText[] = "stone dirt grass_block oak_log water lava sand gravel ";
  std::string s;
  // Each round appends the sentence from another offset: 0, 7, 14, then 21 % 20 = 1, and so on.
  // The offset stays below 20 and the sentence is longer than that, so each round adds text and
  // the loop ends; resize then cuts to exactly n.
  for (size_t i = 0; s.size() < n; ++i) s += kText + (i * 7) % 20;
  s.resize(n);
  return s;
}

std::vector<Val> nested(int depth) {
  // Counts down to the innermost compound: nested(24) yields 24 levels of "inner", the last
  // holding "bottom". A negative depth would not terminate.
  if (depth == 0) return {str("bottom", "reached")};
  return {num(nbt::kInt, "depth", depth), comp("inner", nested(depth - 1))};
}

// Every tag type and its edge values.
Val extremes() {
  std::vector<Val> shorts = {num(nbt::kShort, "", 0), num(nbt::kShort, "", -32768), num(nbt::kShort, "", 32767)};
  // The 40,000-byte string and the 33,000-byte name lie above 32,767 but below 65,535, so a reader
  // that takes the 16-bit length as signed fails on them. bytes_signed passes its length of 5
  // explicitly because its first byte is zero.
  return comp("extremes", {
      num(nbt::kByte, "byte_min", -128), num(nbt::kByte, "byte_max", 127),
      num(nbt::kShort, "short_min", -32768), num(nbt::kShort, "short_max", 32767),
      num(nbt::kInt, "int_min", INT32_MIN), num(nbt::kInt, "int_max", INT32_MAX),
      num(nbt::kLong, "long_min", kI64Min), num(nbt::kLong, "long_max", kI64Max),
      num(nbt::kLong, "long_minus_one", -1), num(nbt::kLong, "long_2_32", int64_t(1) << 32),
      real(nbt::kFloat, "float_half", 1.5), real(nbt::kFloat, "float_neg_zero", -0.0),
      real(nbt::kFloat, "float_max", 3.4028234663852886e38), real(nbt::kFloat, "float_denormal", 1.401298464324817e-45),
      real(nbt::kFloat, "float_third", 1.0 / 3.0),
      real(nbt::kDouble, "double_pi", 3.141592653589793), real(nbt::kDouble, "double_neg_zero", -0.0),
      real(nbt::kDouble, "double_max", 1.7976931348623157e308), real(nbt::kDouble, "double_denormal", 5e-324),
      str("string_empty", ""), str("string_unicode", "Grüße, 日本語, Ω ≠ ∞"),
      str("string_long", words(40000)),
      str("", "the empty name"), str("näme ü 名前", "a unicode name"),
      num(nbt::kByte, words(33000).c_str(), 1),
      bytes_of("bytes_empty", ""), bytes_of("bytes_signed", std::string("\x00\x01\x7f\x80\xff", 5)),
      arr(nbt::kIntArray, "ints_empty", {}), arr(nbt::kIntArray, "ints", {INT32_MIN, -1, 0, 1, INT32_MAX}),
      arr(nbt::kLongArray, "longs_empty", {}), arr(nbt::kLongArray, "longs", {kI64Min, -1, 0, 1, kI64Max}),
      list("list_end_empty", nbt::kEnd, {}), list("list_compound_empty", nbt::kCompound, {}),
      list("list_bytes", nbt::kByte, {num(nbt::kByte, "", -1), num(nbt::kByte, "", 7)}),
      list("list_shorts", nbt::kShort, shorts),
      list("list_longs", nbt::kLong, {num(nbt::kLong, "", kI64Min), num(nbt::kLong, "", 42)}),
      list("list_floats", nbt::kFloat, {real(nbt::kFloat, "", 0.25), real(nbt::kFloat, "", -2.5)}),
      list("list_doubles", nbt::kDouble, {real(nbt::kDouble, "", 0.1), real(nbt::kDouble, "", -1e300)}),
      list("list_strings", nbt::kString, {str("", ""), str("", "zwölf")}),
      list("list_byte_arrays", nbt::kByteArray, {bytes_of("", "\x01\x02"), bytes_of("", "")}),
      list("list_int_arrays", nbt::kIntArray, {arr(nbt::kIntArray, "", {3, -3}), arr(nbt::kIntArray, "", {})}),
      list("list_long_arrays", nbt::kLongArray, {arr(nbt::kLongArray, "", {kI64Max})}),
      list("list_lists", nbt::kList, {list("", nbt::kInt, {num(nbt::kInt, "", 1), num(nbt::kInt, "", 2)}),
                                      list("", nbt::kEnd, {}), list("", nbt::kShort, shorts)}),
      list("list_compounds", nbt::kCompound, {comp("", {}), comp("", {str("k", "v"), num(nbt::kByte, "b", 1)})}),
      comp("compound_empty", {}),
      comp("nested", nested(24)),
  });
}

Val palette_entry(const char* name, std::vector<Val> props) {
  std::vector<Val> kids = {str("Name", name)};
  // A block without properties leaves the compound out altogether rather than storing an empty
  // one.
  if (!props.empty()) kids.push_back(comp("Properties", std::move(props)));
  return comp("", std::move(kids));
}

// A 1.18+ layout chunk at (0, 0) with two sections, a sign and heightmaps;
// `extra` entries are appended to the root.
Val chunk(std::vector<Val> extra) {
  // A section has 4,096 blocks; at 4 bits each, 16 fit in a long, which makes 256 longs. The first
  // 16 longs hold index 1 in each nibble, so the lowest layer of 256 blocks is stone. The other
  // longs all differ, so swapping two of them changes the document.
  std::vector<int64_t> states(256);
  for (size_t i = 0; i < states.size(); ++i) states[i] = i < 16 ? 0x1111111111111111LL : int64_t(i) * 0x0102030405LL;
  // Section -4 starts at block y -64. Its 64 biome cells need one bit each for two palette entries
  // and so fill one long, where 0x55... alternates desert and plains from the lowest bit. SkyLight
  // packs 4,096 half-byte values into 2,048 bytes, all at level 15.
  Val lower = comp("", {
      num(nbt::kByte, "Y", -4),
      comp("block_states", {list("palette", nbt::kCompound,
                                 {palette_entry("minecraft:air", {}), palette_entry("minecraft:stone", {}),
                                  palette_entry("minecraft:oak_log", {str("axis", "y")})}),
                            arr(nbt::kLongArray, "data", states)}),
      comp("biomes", {list("palette", nbt::kString, {str("", "minecraft:plains"), str("", "minecraft:desert")}),
                      arr(nbt::kLongArray, "data", {0x5555555555555555LL})}),
      bytes_of("SkyLight", std::string(2048, '\xff')),
  });
  // With a single palette entry there is nothing to index, so neither block_states nor biomes has
  // a data array. Readers have to accept that.
  Val upper = comp("", {
      num(nbt::kByte, "Y", -3),
      comp("block_states", {list("palette", nbt::kCompound, {palette_entry("minecraft:air", {})})}),
      comp("biomes", {list("palette", nbt::kString, {str("", "minecraft:plains")})}),
  });
  // The messages are JSON texts stored in strings. A blank line is therefore the two quote
  // characters, not an empty string.
  Val sign = comp("", {
      str("id", "minecraft:sign"), num(nbt::kInt, "x", 1), num(nbt::kInt, "y", -60), num(nbt::kInt, "z", 2),
      num(nbt::kByte, "keepPacked", 0),
      comp("front_text", {list("messages", nbt::kString,
                               {str("", "{\"text\":\"Grüße\"}"), str("", "\"\""), str("", "\"\""), str("", "\"\"")}),
                          str("color", "black"), num(nbt::kByte, "has_glowing_text", 0)}),
  });
  // Each of the 256 columns takes 9 bits, enough for heights 0 to 384. Seven values fit in a long
  // without crossing into the next, so 37 longs are needed.
  std::vector<int64_t> heights(37, 0x0F03C0F03C0F03CLL);
  std::vector<Val> post;
  // One list for each of the 24 sections of a world 384 blocks high. Only the fourth has an entry;
  // the empty ones still declare Short as their element type.
  for (int i = 0; i < 24; ++i) post.push_back(list("", nbt::kShort, i == 3 ? std::vector<Val>{num(nbt::kShort, "", 17)}
                                                                          : std::vector<Val>{}));
  Val root = comp("", {
      num(nbt::kInt, "DataVersion", 3465), num(nbt::kInt, "xPos", 0), num(nbt::kInt, "yPos", -4),
      num(nbt::kInt, "zPos", 0), str("Status", "minecraft:full"), num(nbt::kLong, "LastUpdate", 1234567890123LL),
      num(nbt::kLong, "InhabitedTime", 0), list("sections", nbt::kCompound, {lower, upper}),
      list("block_entities", nbt::kCompound, {sign}),
      comp("Heightmaps", {arr(nbt::kLongArray, "MOTION_BLOCKING", heights),
                          arr(nbt::kLongArray, "WORLD_SURFACE", heights)}),
      list("fluid_ticks", nbt::kEnd, {}), list("block_ticks", nbt::kEnd, {}),
      list("PostProcessing", nbt::kList, post),
      comp("structures", {comp("References", {}), comp("starts", {})}),
  });
  for (Val& v : extra) root.kids.push_back(std::move(v));
  return root;
}

// ---- the files ----

struct Writer {
  std::string dir;
  std::string region_dir;
  std::string manifest_chunks;
  bool ok = true;

  // Only the first failure is printed, as later ones often follow from it. Work goes on after it,
  // and ok stays false until main turns it into the exit code.
  void fail(const std::string& what) {
    if (ok) std::fprintf(stderr, "rozede-world-samples: %s\n", what.c_str());
    ok = false;
  }
};

struct IntSet {
  const char* name;
  int64_t value;
};

// Streams the document, parses it back, sets the named integer entries of the
// root (or of root/`inner`) through the parsed document and writes it again.
// `v` receives the same changes. Empty (and a failure noted) when the parsed
// document does not give back exactly the streamed bytes.
std::string rewritten(Writer& w, Val& v, const char* inner, const std::vector<IntSet>& sets) {
  std::string first = nbt_bytes(v);
  bytes::Bytes in{};
  // Borrows the storage of first instead of copying it. first must stay alive and unchanged while
  // in is used, and in must not be passed to bytes_free.
  in.data = reinterpret_cast<uint8_t*>(first.data());
  in.cap = in.len = first.size();
  mc_nbt::Doc doc = mc_nbt::doc_new();
  std::string out;
  if (first.empty() || mc_nbt::doc_parse(doc, in, false, true).status != mc_nbt::kParseOk) {
    w.fail("a sample document does not parse back");
    mc_nbt::doc_free(doc);
    return out;
  }
  uint32_t node = mc_nbt::doc_root(doc);
  // Follows node through the tree, so that both sides of the later comparison get the same edits.
  // With inner set to "Data", node and target both move to that compound.
  Val* target = &v;
  if (inner != nullptr) {
    node = mc_nbt::nbt_get(doc, node, inner, std::strlen(inner));
    target = entry(v, inner);
  }
  for (const IntSet& s : sets) {
    if (!mc_nbt::nbt_set_i64(doc, mc_nbt::nbt_get(doc, node, s.name, std::strlen(s.name)), s.value))
      w.fail(std::string("cannot set ") + s.name);
    // The named entry must exist in the tree, because the result of entry is used directly.
    // Changing num here also puts the new value into the JSON that callers make from v.
    entry(*target, s.name)->num = s.value;
  }
  bytes::Bytes b{};
  mc_nbt::doc_write(doc, b);
  if (bytes::bytes_ok(b)) out.assign(reinterpret_cast<char*>(b.data), b.len);
  // Streaming the edited tree afresh gives the reference. The comparison covers the new values and
  // also that untouched entries kept their order and bytes. A failed write leaves out empty, which
  // counts as a difference as well.
  if (out != nbt_bytes(v)) w.fail("the rewritten document differs from the streamed one");
  bytes::bytes_free(b);
  mc_nbt::doc_free(doc);
  return out;
}

void put_file(Writer& w, const std::string& name, const std::string& bytes) {
  if (!file_io::write_atomic(w.dir + "/" + name, bytes)) w.fail("cannot write " + name);
}

void write_chunk_file(Writer& w, std::string& manifest) {
  Val v = chunk({extremes()});
  // The root name is set before both the bytes and the JSON are made, so the two agree. It also
  // gives this file a named root, unlike the level and region documents, whose root name is empty.
  v.name = "Wurzel ü";
  std::string b = nbt_bytes(v);
  if (b.empty()) w.fail("the chunk document cannot be written");
  put_file(w, "chunk.nbt", b);
  manifest += "\"chunk\":{\"path\":\"chunk.nbt\",\"nbt\":" + json_doc(v) + "}";
}

void write_level(Writer& w, std::string& manifest) {
  Val level = comp("", {comp("Data", {
      str("LevelName", "Welt Ω"), num(nbt::kLong, "Time", 1), num(nbt::kLong, "DayTime", 2),
      num(nbt::kInt, "SpawnX", -8), num(nbt::kInt, "SpawnY", -60), num(nbt::kInt, "SpawnZ", 8),
      num(nbt::kInt, "version", 19133), num(nbt::kInt, "DataVersion", 3465),
      num(nbt::kByte, "allowCommands", 0), num(nbt::kByte, "hardcore", 0),
      comp("GameRules", {str("doDaylightCycle", "true"), str("keepInventory", "false")}),
      comp("Version", {str("Name", "1.20.1"), num(nbt::kInt, "Id", 3465), num(nbt::kByte, "Snapshot", 0)}),
  })});
  // Time gets a value above the 32-bit range, which shows whether the full long survives. The call
  // also updates level, so json_doc below describes the new times rather than the initial 1 and 2.
  std::string raw = rewritten(w, level, "Data", {{"Time", 98765432101LL}, {"DayTime", 6000}});
  textbuf::Buf gz;
  deflate::Result r = deflate::gzip_compress(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(),
                                             deflate::deflate_level_default(), gz);
  if (raw.empty() || r.status != deflate::kOk) w.fail("level.dat cannot be compressed");
  put_file(w, "level.dat", std::string(textbuf::buf_view(gz)));
  textbuf::buf_free(gz);
  manifest += "\"level\":{\"path\":\"level.dat\",\"nbt\":" + json_doc(level) + "}";
}

// One store into the region: position inside it, compression, the size of
// the extra noise and text arrays that make the chunk larger.
struct Store {
  // Local coordinates, 0 to 31 within the region; write_region derives the absolute ones.
  int32_t lx, lz;
  uint8_t type;
  // Noise hardly compresses and so sets the stored size, while text enlarges the document but
  // shrinks again when compressed. Zero leaves the array out.
  size_t noise_bytes, text_bytes;
};

// Region (-1, -2) covers chunks x -32 to -1 and z -64 to -33, so the samples exercise negative
// coordinates.
constexpr int32_t kRx = -1;
constexpr int32_t kRz = -2;
constexpr uint32_t kTime0 = 1700000000;

// In order: one chunk of each compression; a chunk that grows and moves, and
// one that takes the single sector it left; a chunk that shrinks in place; a
// multi-block LZ4Block chunk; chunks too large for the region with each
// compressor; an external chunk that later fits again.
const Store kStores[] = {
    {0, 0, mc_anvil::kGzip, 0, 0},
    {1, 0, mc_anvil::kZlib, 0, 0},
    {2, 0, mc_anvil::kNone, 0, 0},
    {3, 0, mc_anvil::kLz4Block, 0, 0},
    {5, 7, mc_anvil::kZlib, 20000, 0},
    {4, 0, mc_anvil::kZlib, 0, 0},
    {1, 0, mc_anvil::kZlib, 12000, 0},
    {7, 7, mc_anvil::kZlib, 0, 0},
    {5, 7, mc_anvil::kGzip, 0, 0},
    {31, 31, mc_anvil::kLz4Block, 100000, 150000},
    {10, 10, mc_anvil::kZlib, 1100000, 0},
    {11, 10, mc_anvil::kGzip, 1100000, 0},
    {12, 10, mc_anvil::kLz4Block, 1100000, 0},
    {13, 10, mc_anvil::kZlib, 1100000, 0},
    {13, 10, mc_anvil::kZlib, 0, 3000},
};

// What the manifest says about one position, taken from the latest store made there.
struct Stored {
  Store store;
  uint32_t timestamp;
  std::string json;
};

void write_region(Writer& w, std::string& manifest) {
  w.region_dir = w.dir + "/region";
  if (!file_io::make_dirs(w.region_dir)) w.fail("cannot make the region folder");
  mc_anvil::Region region = mc_anvil::region_new();
  std::vector<Stored> last;
  // Counts the stores and feeds both the noise seed and the timestamp. No two stores share either,
  // so a reader can tell an old version of a chunk from the one that replaced it.
  uint32_t step = 0;
  for (const Store& s : kStores) {
    std::vector<Val> extra;
    if (s.noise_bytes > 0) extra.push_back(bytes_of("noise", noise(s.noise_bytes, 0x9E3779B9u + step)));
    if (s.text_bytes > 0) extra.push_back(bytes_of("text", words(s.text_bytes)));
    Val v = chunk(std::move(extra));
    // Region times 32 plus the local position also works for negative regions: local (13, 10)
    // becomes -32 + 13 = -19 and -64 + 10 = -54.
    const int32_t cx = kRx * 32 + s.lx;
    const int32_t cz = kRz * 32 + s.lz;
    std::string raw = rewritten(w, v, nullptr, {{"xPos", cx}, {"zPos", cz}});
    const uint32_t ts = kTime0 + step++;
    // The test for an empty document comes first, so one that could not be made is not handed to
    // the store.
    if (raw.empty() ||
        !save_store::store_put_chunk(w.region_dir.c_str(), w.region_dir.size(), kRx, kRz, region, s.lx, s.lz,
                                     reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), s.type, ts))
      w.fail("cannot store chunk " + std::to_string(cx) + "," + std::to_string(cz));
    Stored rec{s, ts, json_doc(v)};
    bool replaced = false;
    // A later store replaces the record of the same position, so the 15 stores leave 12 entries.
    // Position (1, 0), stored second and seventh, ends with timestamp 1700000006.
    for (Stored& old : last)
      if (old.store.lx == s.lx && old.store.lz == s.lz) {
        old = rec;
        replaced = true;
      }
    if (!replaced) last.push_back(rec);
  }
  textbuf::Buf path;
  std::string name = "r." + std::to_string(kRx) + "." + std::to_string(kRz) + ".mca";
  save_world::path_c(path, w.region_dir.c_str(), w.region_dir.size(), name.c_str(), name.size());
  if (!mc_anvil::region_save(region, reinterpret_cast<const char*>(path.data))) w.fail("cannot save the region");
  textbuf::buf_free(path);
  mc_anvil::region_free(region);

  manifest += "\"region\":{\"path\":\"region/" + name + "\",\"rx\":" + std::to_string(kRx) +
              ",\"rz\":" + std::to_string(kRz) + ",\"chunks\":[";
  for (size_t i = 0; i < last.size(); ++i) {
    const Stored& r = last[i];
    // Derived from the table, not read back from the region. A sector count of one byte limits a
    // chunk to 255 * 4,096 = 1,044,480 bytes, which 1,100,000 bytes of noise exceed; the next
    // largest noise is 100,000. A new store with noise near the limit would need another test.
    const bool external = r.store.noise_bytes > 1000000;
    // The x and z given here are local to the region, while xPos and zPos inside the nbt value are
    // absolute.
    manifest += std::string(i ? "," : "") + "{\"x\":" + std::to_string(r.store.lx) +
                ",\"z\":" + std::to_string(r.store.lz) + ",\"compression\":" + std::to_string(r.store.type) +
                ",\"external\":" + (external ? "true" : "false") + ",\"timestamp\":" + std::to_string(r.timestamp) +
                ",\"nbt\":" + r.json + "}";
  }
  // Local chunk (13, 10) is first stored too large for the region and then small enough to fit, so
  // c.-19.-54.mcc loses its reference. The name is fixed here and has to follow any change to
  // those rows of kStores.
  manifest += "],\"stale\":[\"c." + std::to_string(kRx * 32 + 13) + "." + std::to_string(kRz * 32 + 10) + ".mcc\"]}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rozede-world-samples DIR\n");
    // Wrong usage has its own exit code, distinct from the 1 for a failed sample.
    return 2;
  }
  Writer w;
  w.dir = argv[1];
  // Each writer appends one key with its value and no separator. The commas and outer braces are
  // added here, so a further section needs its own comma.
  std::string manifest = "{";
  write_chunk_file(w, manifest);
  manifest += ",";
  write_level(w, manifest);
  manifest += ",";
  write_region(w, manifest);
  manifest += "}\n";
  // Comes last because it describes the files written before it. It is written even after an
  // earlier failure, so the exit code, not the presence of the manifest, tells whether the samples
  // are complete.
  put_file(w, "manifest.json", manifest);
  return w.ok ? 0 : 1;
}
