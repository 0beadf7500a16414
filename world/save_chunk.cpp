// Chunk documents: field lookup under both layouts, palette decoding, the
// 1.18 palette writers and the section inspection built on them. Every
// lookup is by exact name; a second name is tried only when the first is
// absent. The hashes are the FNV-1a 64 of save_digest, so one function
// fingerprints both whole documents and single sections.
#include "world/save_chunk.h"

#include <cstring>

#include "world/nbt.h"
#include "world/save_bits.h"
#include "world/save_digest.h"

namespace save_chunk {

namespace {

uint32_t get(const mc_nbt::Doc& doc, uint32_t node, std::string_view name) {
  return mc_nbt::nbt_get(doc, node, name.data(), name.size());
}

// Node 0 means absent. A first name that is present with an unexpected tag still wins, and the
// second name is then not looked up.
uint32_t get2(const mc_nbt::Doc& doc, uint32_t node, std::string_view first, std::string_view second) {
  uint32_t n = get(doc, node, first);
  return n ? n : get(doc, node, second);
}

// Relies on the tag values running kByte = 1 to kLong = 4 without a gap; float and double (5 and
// 6) fall outside.
bool is_int(uint8_t tag) { return tag >= nbt::kByte && tag <= nbt::kLong; }

// When outer is absent its node is 0, and the inner lookup runs on node 0, so callers need no
// check between the two steps.
uint32_t nested(const ChunkDoc& c, uint32_t section, std::string_view outer, std::string_view inner) {
  return get(c.doc, get(c.doc, section, outer), inner);
}

// Element count of a List node; 0 for anything else.
uint32_t list_count(const mc_nbt::Doc& doc, uint32_t node) {
  return mc_nbt::nbt_kind(doc, node) == nbt::kList ? mc_nbt::nbt_count(doc, node) : 0;
}

// Section geometry: block and biome index counts with their minimum widths.
constexpr uint64_t kBlocks = 4096, kBiomes = 64;
// Minimum widths, applied even when the palette needs fewer bits. Block palettes of 2 to 16
// entries all take 4 bits, and 17 entries take 5. Biome palettes start at 1 bit, so two biomes fit
// their 64 indices in a single long.
constexpr uint32_t kBlockBits = 4, kBiomeBits = 1;

}  // namespace

// The fallback is returned only for an absent field. A field that is present but not an integer
// tag gives 0, whatever the fallback.
int32_t int_field(const mc_nbt::Doc& doc, uint32_t compound, std::string_view name, int32_t fallback) {
  uint32_t e = get(doc, compound, name);
  if (!e) return fallback;
  if (!is_int(mc_nbt::nbt_kind(doc, e))) return 0;
  // Keeps the low 32 bits of a long and reinterprets them as signed, so a stored 2^32 + 5 reads as
  // 5. The steps through unsigned types make the truncation explicit.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(mc_nbt::nbt_i64(doc, e))));
}

// Parses the document and settles which node the later lookups start from. The two fields are
// reset before parsing, so a failed open leaves them at 0 along with the freed document and not at
// the values of an earlier chunk.
Result chunk_open(ChunkDoc& chunk, const uint8_t* data, uint64_t n) {
  bytes::Bytes in{};
  // Bytes holds a mutable pointer, so the const is cast away to build a view over the caller's
  // input. The view is never freed here, so the input stays the caller's.
  in.data = const_cast<uint8_t*>(data);
  in.cap = in.len = n;
  chunk.data_root = 0;
  chunk.legacy = 0;
  if (mc_nbt::doc_parse(chunk.doc, in, false, false).status != mc_nbt::kParseOk) {
    mc_nbt::doc_free(chunk.doc);
    return {kParseFailed, 0};
  }
  const uint32_t root = mc_nbt::doc_root(chunk.doc);
  const uint32_t level = get(chunk.doc, root, "Level");
  // The mere presence of "Level" selects the old layout. The flag later decides where block
  // palettes are looked up and whether the spanning form is possible.
  chunk.legacy = level ? 1 : 0;
  chunk.data_root = level ? level : root;  // a "Level" of another tag answers every lookup with 0
  return {kOk, 1};
}

void chunk_close(ChunkDoc& chunk) {
  mc_nbt::doc_free(chunk.doc);
  chunk.data_root = 0;
  chunk.legacy = 0;
}

// Read from the document root and not from data_root, because this field stays outside "Level" in
// the old layout. A missing version reads as 0.
int32_t chunk_data_version(const ChunkDoc& c) {
  return int_field(c.doc, mc_nbt::doc_root(c.doc), "DataVersion", 0);
}

void chunk_pos(const ChunkDoc& c, int32_t& x, int32_t& z) {
  x = int_field(c.doc, c.data_root, "xPos", 0);
  z = int_field(c.doc, c.data_root, "zPos", 0);
}

// Returns a pointer and length without a terminating NUL. An absent status and one that is not a
// string both give null with len 0.
const uint8_t* chunk_status(const ChunkDoc& c, uint64_t& len) {
  uint32_t s = get2(c.doc, c.data_root, "Status", "status");
  len = 0;
  if (!s || mc_nbt::nbt_kind(c.doc, s) != nbt::kString) return nullptr;
  uint32_t n;
  const uint8_t* p = mc_nbt::nbt_str(c.doc, s, n);
  len = n;
  return p;
}

bool chunk_is_full(const ChunkDoc& c) {
  uint64_t len;
  const uint8_t* p = chunk_status(c, len);
  // A null status becomes an empty view, which matches neither accepted spelling, so a chunk
  // without a status is not full.
  std::string_view s(reinterpret_cast<const char*>(p), p ? len : 0);
  return s == "full" || s == "minecraft:full";
}

uint32_t sections_node(const ChunkDoc& c) { return get2(c.doc, c.data_root, "sections", "Sections"); }

// Tests which spelling exists before reading, so a "Y" of a non-integer tag gives 0 and does not
// fall through to "y". The result is signed, as sections may lie below zero.
int32_t chunk_section_y(const ChunkDoc& c, uint32_t section) {
  return int_field(c.doc, section, get(c.doc, section, "Y") ? "Y" : "y", 0);
}

uint32_t chunk_block_entity_list(const ChunkDoc& c) {
  return get2(c.doc, c.data_root, "block_entities", "TileEntities");
}

uint32_t chunk_block_entity_count(const ChunkDoc& c) { return list_count(c.doc, chunk_block_entity_list(c)); }

bool chunk_light_on(const ChunkDoc& c) {
  uint32_t e = get(c.doc, c.data_root, "isLightOn");
  return e && is_int(mc_nbt::nbt_kind(c.doc, e)) && mc_nbt::nbt_i64(c.doc, e) == 1;
}

// Any byte array is returned, whatever its length; a caller that expects 2048 bytes has to compare
// len itself, as section_light_sum does.
const uint8_t* section_light_array(const ChunkDoc& c, uint32_t section, std::string_view key, uint64_t& len) {
  uint32_t e = get(c.doc, section, key);
  len = 0;
  if (!e || mc_nbt::nbt_kind(c.doc, e) != nbt::kByteArray) return nullptr;
  len = mc_nbt::nbt_count(c.doc, e);
  return mc_nbt::nbt_arr_ptr(c.doc, e);
}

// The old layout keeps the palette and its data directly in the section, the new one inside
// "block_states". block_data must follow the same choice, or indices would be paired with the
// wrong palette.
uint32_t block_palette(const ChunkDoc& c, uint32_t section) {
  return c.legacy ? get(c.doc, section, "Palette") : nested(c, section, "block_states", "palette");
}

uint32_t block_data(const ChunkDoc& c, uint32_t section) {
  return c.legacy ? get(c.doc, section, "BlockStates") : nested(c, section, "block_states", "data");
}

uint32_t biome_palette(const ChunkDoc& c, uint32_t section) { return nested(c, section, "biomes", "palette"); }
uint32_t biome_data(const ChunkDoc& c, uint32_t section) { return nested(c, section, "biomes", "data"); }

namespace {

// A palette with its packed data, as far as it can be judged before
// unpacking: refused, uniform (one entry or no data: every index 0), or
// packed at b bits in one of the two forms.
struct Packed {
  Result verdict{kOk, 1};
  uint64_t n = 0;  // palette entries
  bool uniform = false;
  uint32_t b = 0;
  const uint8_t* longs = nullptr;
  uint64_t long_count = 0;
  bool spanning = false;
};

// Collects what both decoders need, so that they agree on refusals, width and form. The order
// matters: bits and array are worked out only for a palette of 2 to 65,535 entries that has a data
// node.
Packed packed_of(const ChunkDoc& c, uint32_t palette, uint32_t data, uint32_t min_bits) {
  Packed p;
  if (!palette || mc_nbt::nbt_kind(c.doc, palette) != nbt::kList) {
    p.verdict = {kNoPalette, 0};
    return p;
  }
  p.n = mc_nbt::nbt_count(c.doc, palette);
  // The upper limit keeps 0xFFFF free as a marker. The unpackers saturate oversized values to
  // 0xFFFF, and with n at most 65,535 such an index always fails the range check.
  if (p.n == 0 || p.n > 0xFFFF) {
    p.verdict = {kBadIndex, 0};
    return p;
  }
  p.uniform = p.n == 1 || !data;
  if (p.uniform) return p;
  p.b = save_bits::bits_for_palette(p.n);
  if (p.b < min_bits) p.b = min_bits;
  const bool is_array = mc_nbt::nbt_kind(c.doc, data) == nbt::kLongArray;
  // Data of another tag is kept as null with 0 longs. Both decoders compare the long count with
  // the required one before reading, so it ends as kBadData and the null pointer is not followed.
  p.longs = is_array ? mc_nbt::nbt_arr_ptr(c.doc, data) : nullptr;
  p.long_count = is_array ? mc_nbt::nbt_count(c.doc, data) : 0;
  // The two forms differ as soon as the width does not divide 64. For 4096 blocks at 5 bits the
  // aligned form puts 12 values in a long and needs 342 longs, while the spanning form needs 4096
  // * 5 / 64 = 320.
  p.spanning = c.legacy && chunk_data_version(c) < kAlignedSince;
  return p;
}

// The largest index decides: one pass without an early exit, which the
// compiler turns into wide compares.
bool below(const uint16_t* v, uint64_t count, uint64_t n) {
  uint16_t top = 0;
  for (uint64_t k = 0; k < count; ++k) top = v[k] > top ? v[k] : top;
  return top < n;
}

// count copies of v: zero by memset, others four to a 64-bit store.
void fill16(uint16_t* out, uint64_t count, uint16_t v) {
  if (v == 0) {
    std::memset(out, 0, count * sizeof(uint16_t));
    return;
  }
  // Copies v into all four 16-bit lanes, so 0x1234 becomes 0x1234123412341234. With equal lanes
  // the byte order of the machine makes no difference.
  const uint64_t four = v * 0x0001000100010001ull;
  const uint64_t whole = count & ~uint64_t{3};  // the stores of four end here
  uint64_t k = 0;
  for (; k < whole; k += 4) std::memcpy(out + k, &four, sizeof four);
  for (; k < count; ++k) out[k] = v;
}

}  // namespace

// Writes count palette indices to out, each below the palette size on success. After a failure out
// may already hold partly or wholly unpacked values and must not be used.
Result decode(const ChunkDoc& c, uint32_t palette, uint32_t data, uint64_t count, uint32_t min_bits,
              uint16_t* out) {
  const Packed p = packed_of(c, palette, data, min_bits);
  if (!p.verdict.ok) return p.verdict;
  if (p.uniform) {
    std::memset(out, 0, count * sizeof(uint16_t));
    return {kOk, 1};
  }
  const bool ok = p.spanning ? save_bits::bits_unpack_spanning(p.longs, p.long_count, p.b, count, out)
                             : save_bits::bits_unpack(p.longs, p.long_count, p.b, count, out);
  if (!ok) return {kBadData, 0};
  if (!below(out, count, p.n)) return {kBadIndex, 0};
  return {kOk, 1};
}

// Like decode, but out receives map[index]. The map needs one element for each palette entry, and
// for a uniform section map[0] is read.
Result decode_mapped(const ChunkDoc& c, uint32_t palette, uint32_t data, uint64_t count, uint32_t min_bits,
                     const uint16_t* map, uint16_t* out) {
  const Packed p = packed_of(c, palette, data, min_bits);
  if (!p.verdict.ok) return p.verdict;
  if (p.uniform) {
    fill16(out, count, map[0]);
    return {kOk, 1};
  }
  if (p.spanning) {
    if (!save_bits::bits_unpack_spanning(p.longs, p.long_count, p.b, count, out)) return {kBadData, 0};
    // The range check must come before the mapping loop, since that loop reads map without a
    // bound. The loop then replaces the indices in place.
    if (!below(out, count, p.n)) return {kBadIndex, 0};
    for (uint64_t k = 0; k < count; ++k) out[k] = map[out[k]];
    return {kOk, 1};
  }
  // Checked separately because bits_unpack_mapped returns one false for both faults. With the long
  // count known to be right, a false from it means an index past the palette, which is reported as
  // kBadIndex.
  if (p.long_count != save_bits::bits_long_count(count, p.b)) return {kBadData, 0};
  if (!save_bits::bits_unpack_mapped(p.longs, p.long_count, p.b, count, map, p.n, out)) return {kBadIndex, 0};
  return {kOk, 1};
}

// Builds the canonical text of a palette entry: a string as it stands, a compound as its name with
// the properties in brackets, such as minecraft:oak_log[axis=y]. Properties keep their stored
// order, so the same set in another order gives another text and another hash. The old content of
// text is dropped.
void entry_text_node(const mc_nbt::Doc& doc, uint32_t entry, textbuf::Buf& text) {
  text.len = 0;
  uint32_t len;
  if (mc_nbt::nbt_kind(doc, entry) == nbt::kString) {
    const uint8_t* p = mc_nbt::nbt_str(doc, entry, len);
    textbuf::buf_append(text, p, len);
    return;
  }
  uint32_t name = get(doc, entry, "Name");
  if (mc_nbt::nbt_kind(doc, name) == nbt::kString) {
    const uint8_t* p = mc_nbt::nbt_str(doc, name, len);
    textbuf::buf_append(text, p, len);
  }
  uint32_t props = get(doc, entry, "Properties");
  if (mc_nbt::nbt_kind(doc, props) != nbt::kCompound) return;
  bool first = true;
  for (uint32_t p = mc_nbt::nbt_first(doc, props); p; p = mc_nbt::nbt_next(doc, p)) {
    textbuf::buf_push(text, first ? '[' : ',');
    first = false;
    const uint8_t* key = mc_nbt::nbt_name(doc, p, len);
    textbuf::buf_append(text, key, len);
    textbuf::buf_push(text, '=');
    // A property whose value is not a string still contributes its key and the equals sign.
    if (mc_nbt::nbt_kind(doc, p) == nbt::kString) {
      const uint8_t* v = mc_nbt::nbt_str(doc, p, len);
      textbuf::buf_append(text, v, len);
    }
  }
  // Closes the bracket only if one was opened; an empty "Properties" adds nothing.
  if (!first) textbuf::buf_push(text, ']');
}

void entry_text(const ChunkDoc& c, uint32_t list, uint32_t i, textbuf::Buf& text) {
  entry_text_node(c.doc, mc_nbt::nbt_at(c.doc, list, i), text);
}

// Appends a named long array, always in the aligned form. The indices must be below n, because
// bits_pack does not mask them and a larger one would spill into its neighbours.
void write_palette_data(bytes::Bytes& out, const uint16_t* indices, uint64_t count, uint64_t n, uint32_t min_bits,
                        std::string_view name) {
  // With a single entry every index is 0, so the tag is left out altogether; packed_of reads its
  // absence as uniform.
  if (n <= 1) return;
  uint32_t b = save_bits::bits_for_palette(n);
  if (b < min_bits) b = min_bits;
  bytes::put_u8(out, nbt::kLongArray);
  nbt::nbt_name(out, name.data(), name.size());
  bytes::put_i32(out, static_cast<int32_t>(save_bits::bits_long_count(count, b)));
  save_bits::bits_pack(indices, count, b, out);
}

// Returns the start of the next line and sets line_len without the newline. In "a\nbc", start 0
// gives length 1 and returns 2, and start 2 gives length 2 and returns 4. At the end of the text
// it keeps returning the end with length 0, so asking for too many lines yields empty names.
uint64_t split_name(std::string_view text, uint64_t start, uint64_t& line_len) {
  uint64_t end = start;
  while (end < text.size() && text[end] != '\n') ++end;
  line_len = end - start;
  return end < text.size() ? end + 1 : end;
}

namespace {

// A compound `name` holding the "palette" list of the n lines of `names`
// (plain strings, or compounds holding only "Name") and the packed "data".
void write_named_palette(bytes::Bytes& out, std::string_view name, uint8_t elem, std::string_view names, uint64_t n,
                         const uint16_t* indices, uint64_t count, uint32_t min_bits) {
  nbt::nbt_compound_begin(out, name.data(), name.size());
  // The count is written before the elements, so the loop must emit exactly n of them or the rest
  // of the document would be misread.
  nbt::nbt_list_open(out, "palette", 7, elem, static_cast<int32_t>(n));
  uint64_t at = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t len;
    const uint64_t next = split_name(names, at, len);
    if (elem == nbt::kString) {
      // List elements carry neither tag byte nor name: a string is just its length and bytes, and
      // a compound is just its entries followed by an End tag.
      nbt::nbt_raw_string(out, names.data() + at, len);
    } else {
      nbt::nbt_string(out, "Name", 4, names.data() + at, len);
      nbt::nbt_end(out);
    }
    at = next;
  }
  write_palette_data(out, indices, count, n, min_bits, "data");
  nbt::nbt_end(out);
}

}  // namespace

void write_biomes(bytes::Bytes& out, std::string_view names, uint64_t n, const uint16_t* indices) {
  write_named_palette(out, "biomes", nbt::kString, names, n, indices, kBiomes, kBiomeBits);
}

void write_block_states(bytes::Bytes& out, std::string_view names, uint64_t n, const uint16_t* indices) {
  write_named_palette(out, "block_states", nbt::kCompound, names, n, indices, kBlocks, kBlockBits);
}

uint32_t key(const ChunkDoc& c, uint32_t node, std::string_view name) { return get(c.doc, node, name); }

uint32_t chunk_section_count(const ChunkDoc& c) { return list_count(c.doc, sections_node(c)); }

uint32_t chunk_section(const ChunkDoc& c, uint32_t i) { return mc_nbt::nbt_at(c.doc, sections_node(c), i); }

uint32_t chunk_block_entity(const ChunkDoc& c, uint32_t i) {
  return mc_nbt::nbt_at(c.doc, chunk_block_entity_list(c), i);
}

uint32_t section_block_palette_size(const ChunkDoc& c, uint32_t section) {
  return list_count(c.doc, block_palette(c, section));
}

uint32_t section_biome_palette_size(const ChunkDoc& c, uint32_t section) {
  return list_count(c.doc, biome_palette(c, section));
}

Result section_blocks(const ChunkDoc& c, uint32_t section, uint16_t* out) {
  return decode(c, block_palette(c, section), block_data(c, section), kBlocks, kBlockBits, out);
}

Result section_biomes(const ChunkDoc& c, uint32_t section, uint16_t* out) {
  return decode(c, biome_palette(c, section), biome_data(c, section), kBiomes, kBiomeBits, out);
}

Result section_blocks_mapped(const ChunkDoc& c, uint32_t section, const uint16_t* map, uint16_t* out) {
  return decode_mapped(c, block_palette(c, section), block_data(c, section), kBlocks, kBlockBits, map, out);
}

Result section_biomes_mapped(const ChunkDoc& c, uint32_t section, const uint16_t* map, uint16_t* out) {
  return decode_mapped(c, biome_palette(c, section), biome_data(c, section), kBiomes, kBiomeBits, map, out);
}

void section_block_text(const ChunkDoc& c, uint32_t section, uint32_t i, textbuf::Buf& text) {
  entry_text(c, block_palette(c, section), i, text);
}

void section_biome_text(const ChunkDoc& c, uint32_t section, uint32_t i, textbuf::Buf& text) {
  entry_text(c, biome_palette(c, section), i, text);
}

// The view points at the document's text and owns nothing, so it must not outlive that text. An
// entry without a string "Name" gives an empty view.
std::string_view section_block_name(const ChunkDoc& c, uint32_t section, uint32_t i) {
  const uint32_t name = get(c.doc, mc_nbt::nbt_at(c.doc, block_palette(c, section), i), "Name");
  if (mc_nbt::nbt_kind(c.doc, name) != nbt::kString) return {};
  uint32_t len;
  const uint8_t* p = mc_nbt::nbt_str(c.doc, name, len);
  return {reinterpret_cast<const char*>(p), len};
}

// The text buffer is scratch space: each call overwrites it, and passing the same one again avoids
// a fresh buffer per entry.
uint64_t entry_hash(const ChunkDoc& c, uint32_t list, uint32_t i, textbuf::Buf& text) {
  entry_text(c, list, i, text);
  return save_digest::fnv64(text.data, text.len);
}

uint64_t section_block_entry_hash(const ChunkDoc& c, uint32_t section, uint32_t i, textbuf::Buf& text) {
  return entry_hash(c, block_palette(c, section), i, text);
}

uint64_t section_biome_entry_hash(const ChunkDoc& c, uint32_t section, uint32_t i, textbuf::Buf& text) {
  return entry_hash(c, biome_palette(c, section), i, text);
}

// Folds the hash of each position's entry text, not the index, so two sections with the same
// content hash alike even if their palettes are ordered differently. The indices must have been
// decoded from this same palette.
uint64_t index_hash(const uint16_t* indices, uint64_t count, const ChunkDoc& c, uint32_t palette,
                    textbuf::Buf& text) {
  uint64_t h = save_digest::kFnvBasis, entry = 0;
  for (uint64_t k = 0; k < count; ++k) {
    // The entry hash is recomputed only when the index changes from the previous position. Indices
    // 0, 0, 3 build two texts but still fold three values.
    if (k == 0 || indices[k] != indices[k - 1]) entry = entry_hash(c, palette, indices[k], text);
    h = (h ^ entry) * save_digest::kFnvPrime;
  }
  return h;
}

uint64_t section_block_hash(const uint16_t* indices, const ChunkDoc& c, uint32_t section, textbuf::Buf& text) {
  return index_hash(indices, kBlocks, c, block_palette(c, section), text);
}

uint64_t section_biome_hash(const uint16_t* indices, const ChunkDoc& c, uint32_t section, textbuf::Buf& text) {
  return index_hash(indices, kBiomes, c, biome_palette(c, section), text);
}

// Each byte holds two 4-bit light levels, so 2048 bytes cover 4096 blocks and the sum is at most
// 61,440. A missing or wrongly sized array gives 0, the same as complete darkness.
uint64_t section_light_sum(const ChunkDoc& c, uint32_t section, std::string_view key) {
  uint64_t len;
  const uint8_t* p = section_light_array(c, section, key, len);
  if (p == nullptr || len != kBlocks / 2) return 0;
  uint64_t sum = 0;
  for (uint64_t i = 0; i < len; ++i) sum += (p[i] & 15u) + (p[i] >> 4);
  return sum;
}

// Returns 0 when the heightmap is not a long array and 1 when its length fits no width; otherwise
// the hash covers the 256 unpacked heights, low byte first.
uint64_t chunk_heightmap_hash(const ChunkDoc& c, std::string_view name) {
  constexpr uint64_t kColumns = 256;
  const uint32_t map = nested(c, c.data_root, "Heightmaps", name);
  if (mc_nbt::nbt_kind(c.doc, map) != nbt::kLongArray) return 0;
  const uint64_t longs = mc_nbt::nbt_count(c.doc, map);
  // The width is not stored, so it is inferred from the array length. For 37 longs the search
  // stops at 9 bits: 7 values per long, and 256 / 7 rounds up to 37.
  uint32_t b = 1;
  while (b <= 32 && save_bits::bits_long_count(kColumns, b) != longs) ++b;
  uint16_t values[kColumns];
  if (b > 32 || !save_bits::bits_unpack(mc_nbt::nbt_arr_ptr(c.doc, map), longs, b, kColumns, values)) return 1;
  uint64_t h = save_digest::kFnvBasis;
  for (uint16_t v : values) h = save_digest::fnv_step(save_digest::fnv_step(h, v & 0xFF), v >> 8);
  return h;
}

// Packs the decoded indices again and compares the result with the stored longs byte for byte.
// Only the aligned form is produced, so spanning data matches only where both forms coincide, as
// at 4 bits.
bool repack_equal(const ChunkDoc& c, uint32_t palette, uint32_t data, uint64_t count, uint32_t min_bits,
                  const uint16_t* indices) {
  const uint64_t n = list_count(c.doc, palette);
  const bool is_array = mc_nbt::nbt_kind(c.doc, data) == nbt::kLongArray;
  // Mirrors write_palette_data: below two entries no array is written, so the stored section must
  // have none either.
  if (n < 2) return !is_array;
  if (!is_array) return false;
  uint32_t b = save_bits::bits_for_palette(n);
  if (b < min_bits) b = min_bits;
  bytes::Bytes packed{};
  const uint64_t longs = save_bits::bits_pack(indices, count, b, packed);
  // The buffer's error flag is tested first, since after a failed growth its content cannot be
  // compared. The long counts must agree before memcmp, which keeps the comparison inside both
  // arrays.
  const bool equal = bytes::bytes_ok(packed) && longs == mc_nbt::nbt_count(c.doc, data) &&
                     (longs == 0 || std::memcmp(packed.data, mc_nbt::nbt_arr_ptr(c.doc, data), longs * 8) == 0);
  bytes::bytes_free(packed);
  return equal;
}

bool section_blocks_repack_equal(const ChunkDoc& c, uint32_t section, const uint16_t* indices) {
  return repack_equal(c, block_palette(c, section), block_data(c, section), kBlocks, kBlockBits, indices);
}

bool section_biomes_repack_equal(const ChunkDoc& c, uint32_t section, const uint16_t* indices) {
  return repack_equal(c, biome_palette(c, section), biome_data(c, section), kBiomes, kBiomeBits, indices);
}

}  // namespace save_chunk
