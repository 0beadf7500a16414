// save_chunk: a stored chunk's NBT opened as a chunk document.
//
// Two layouts occur: since 1.18 the chunk's fields sit in the root compound;
// before, inside a "Level" compound, whose block data may use the spanning
// packed form (data version below 2529, or none). The accessors find each
// field under either layout and answer an empty value (node 0, 0, an empty
// text) when it is missing or of another tag, so callers chain them without
// checks. decode turns a palette and its packed data into indices, refusing
// a section whose array has the wrong length or whose indices exceed the
// palette. The writers emit palettes and packed data in the 1.18 form.
//
// The inspection operations look at one section at a time the way a test or
// a tool does: counts, decoded indices, entry texts, FNV-1a 64 hashes of
// what a section holds (equal hashes: the same texts at the same indices,
// however the palette is ordered or packed), light sums, heightmaps, and
// whether stored data is exactly what the aligned packer would write. The
// server itself only reads sections through decode and entry_text.
//
// Pure functions over an mc_nbt document and byte buffers; the document is
// owned by the ChunkDoc until chunk_close. Node results live as long as the
// document; text buffers are the caller's, emptied and reused.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "protocol/bytes.h"
#include "world/mc_nbt.h"

namespace save_chunk {

// The first data version whose legacy chunks use the aligned packed form.
constexpr int32_t kAlignedSince = 2529;

struct ChunkDoc {
  mc_nbt::Doc doc;
  uint32_t data_root = 0;  // the "Level" compound, or the root
  uint8_t legacy = 0;      // 1 when the root has a "Level" entry
  ChunkDoc() = default;
  ChunkDoc(const ChunkDoc&) = delete;
  ChunkDoc& operator=(const ChunkDoc&) = delete;
};

enum Status : uint32_t { kOk = 0, kParseFailed = 1, kNoPalette = 2, kBadIndex = 3, kBadData = 4 };

struct Result {
  uint32_t status;
  uint8_t ok;
};

// Parses the bytes (named root, trailing bytes allowed). On failure the
// document is freed and the status is kParseFailed. The bytes may be freed
// after the call.
Result chunk_open(ChunkDoc& chunk, const uint8_t* data, uint64_t n);
void chunk_close(ChunkDoc& chunk);

// ---- fields ----
int32_t chunk_data_version(const ChunkDoc& chunk);
void chunk_pos(const ChunkDoc& chunk, int32_t& x, int32_t& z);
// The "Status" (else "status") string; null and 0 when absent or no String.
const uint8_t* chunk_status(const ChunkDoc& chunk, uint64_t& len);
// Status "full", alone or after "minecraft:".
bool chunk_is_full(const ChunkDoc& chunk);
uint32_t sections_node(const ChunkDoc& chunk);
int32_t chunk_section_y(const ChunkDoc& chunk, uint32_t section);
uint32_t chunk_block_entity_list(const ChunkDoc& chunk);
uint32_t chunk_block_entity_count(const ChunkDoc& chunk);
// True only for an integer "isLightOn" equal to 1.
bool chunk_light_on(const ChunkDoc& chunk);
// The bytes of a Byte_Array entry of the section; null and 0 otherwise.
const uint8_t* section_light_array(const ChunkDoc& chunk, uint32_t section, std::string_view key, uint64_t& len);
uint32_t block_palette(const ChunkDoc& chunk, uint32_t section);
uint32_t block_data(const ChunkDoc& chunk, uint32_t section);
uint32_t biome_palette(const ChunkDoc& chunk, uint32_t section);
uint32_t biome_data(const ChunkDoc& chunk, uint32_t section);
// Byte, Short, Int or Long entry (a Long by its low half); else `fallback`
// when absent and 0 when of another tag.
int32_t int_field(const mc_nbt::Doc& doc, uint32_t compound, std::string_view name, int32_t fallback);

// ---- decoding ----
// Indices of a palette (list) and its packed data (long array) into
// out[count], with at least min_bits bits per value. kNoPalette without a
// palette list; kBadIndex for an empty palette, one of more than 65,535
// entries, or an index not below its length; kBadData for a data array of
// the wrong long count. One entry, or no data: every index 0.
Result decode(const ChunkDoc& chunk, uint32_t palette, uint32_t data, uint64_t count, uint32_t min_bits,
              uint16_t* out);
// decode with every index i written as map[i] (map holds one entry per
// palette entry), in one pass over the packed data for the aligned form.
// The same statuses as decode; on a refusal out is partly written.
Result decode_mapped(const ChunkDoc& chunk, uint32_t palette, uint32_t data, uint64_t count, uint32_t min_bits,
                     const uint16_t* map, uint16_t* out);

// The text of a palette entry: a String as it is (biomes), or the compound's
// "Name" followed by "[k=v,...]" from its "Properties" in stored order (no
// brackets when there are none). The text buffer is emptied first.
void entry_text_node(const mc_nbt::Doc& doc, uint32_t entry, textbuf::Buf& text);
void entry_text(const ChunkDoc& chunk, uint32_t list, uint32_t i, textbuf::Buf& text);

// ---- writing (1.18 form; check out's error flag afterwards) ----
// A Long_Array entry `name` with the aligned packing of `count` indices at
// max(min_bits, bits for n) bits; nothing when n <= 1.
void write_palette_data(bytes::Bytes& out, const uint16_t* indices, uint64_t count, uint64_t n, uint32_t min_bits,
                        std::string_view name);
// A "biomes" compound: a String list "palette" of the n lines of `names`
// (newline-separated; a trailing newline is allowed) and, when n >= 2, the
// "data" of the 64 indices at one bit or more.
void write_biomes(bytes::Bytes& out, std::string_view names, uint64_t n, const uint16_t* indices);
// A "block_states" compound: a "palette" list of compounds that hold only
// the "Name" of each of the n lines of `names` and, when n >= 2, the "data"
// of the 4096 indices at four bits or more.
void write_block_states(bytes::Bytes& out, std::string_view names, uint64_t n, const uint16_t* indices);
// Length of the line starting at `start` and the position after it.
uint64_t split_name(std::string_view text, uint64_t start, uint64_t& line_len);

// ---- inspection ----
// Nodes are 0 when absent or out of range; counts and sums are 0 then;
// texts come out empty. chunk_section and chunk_block_entity walk the list
// from its start (i steps).
uint32_t key(const ChunkDoc& chunk, uint32_t node, std::string_view name);  // mc_nbt::nbt_get
uint32_t chunk_section_count(const ChunkDoc& chunk);
uint32_t chunk_section(const ChunkDoc& chunk, uint32_t i);
uint32_t chunk_block_entity(const ChunkDoc& chunk, uint32_t i);
uint32_t section_block_palette_size(const ChunkDoc& chunk, uint32_t section);
uint32_t section_biome_palette_size(const ChunkDoc& chunk, uint32_t section);
// decode of the section's 4096 block indices (at least 4 bits) or 64 biome
// indices (at least 1 bit) into out.
Result section_blocks(const ChunkDoc& chunk, uint32_t section, uint16_t* out);
Result section_biomes(const ChunkDoc& chunk, uint32_t section, uint16_t* out);
// decode_mapped of the section's 4096 block or 64 biome indices.
Result section_blocks_mapped(const ChunkDoc& chunk, uint32_t section, const uint16_t* map, uint16_t* out);
Result section_biomes_mapped(const ChunkDoc& chunk, uint32_t section, const uint16_t* map, uint16_t* out);
// entry_text of block or biome palette entry i.
void section_block_text(const ChunkDoc& chunk, uint32_t section, uint32_t i, textbuf::Buf& text);
void section_biome_text(const ChunkDoc& chunk, uint32_t section, uint32_t i, textbuf::Buf& text);
// The "Name" string of block palette entry i, pointing into the document.
std::string_view section_block_name(const ChunkDoc& chunk, uint32_t section, uint32_t i);

// FNV-1a 64 of the entry text of entry i of a palette list (the offset basis
// for an entry that is not there); `text` is scratch.
uint64_t entry_hash(const ChunkDoc& chunk, uint32_t list, uint32_t i, textbuf::Buf& text);
uint64_t section_block_entry_hash(const ChunkDoc& chunk, uint32_t section, uint32_t i, textbuf::Buf& text);
uint64_t section_biome_entry_hash(const ChunkDoc& chunk, uint32_t section, uint32_t i, textbuf::Buf& text);
// h = offset basis; for each index in order h = (h ^ entry_hash of that
// index) * FNV prime, modulo 2^64. One entry text per run of equal indices.
uint64_t index_hash(const uint16_t* indices, uint64_t count, const ChunkDoc& chunk, uint32_t palette,
                    textbuf::Buf& text);
// index_hash of 4096 block or 64 biome indices over the section's palette.
uint64_t section_block_hash(const uint16_t* indices, const ChunkDoc& chunk, uint32_t section, textbuf::Buf& text);
uint64_t section_biome_hash(const uint16_t* indices, const ChunkDoc& chunk, uint32_t section, textbuf::Buf& text);
// Sum of the 4096 four-bit values of the section's light array `key`; 0
// unless it is a Byte_Array of exactly 2048 bytes (the only form the world
// source reads).
uint64_t section_light_sum(const ChunkDoc& chunk, uint32_t section, std::string_view key);
// The data root's "Heightmaps" entry `name` as a Long_Array: b is the first
// of 1..32 whose aligned form holds 256 values in exactly its long count,
// and the 256 values are hashed with FNV-1a 64, low byte then high byte of
// each. 0 when there is no such array; 1 when no b fits its length.
uint64_t chunk_heightmap_hash(const ChunkDoc& chunk, std::string_view name);

// True when the stored data is exactly what the aligned packer writes for
// `indices`: for a palette shorter than 2, when there is no Long_Array data;
// otherwise when bits_pack at max(min_bits, bits for the palette) gives the
// stored long count and bytes. False when memory for the packed copy runs
// out.
bool repack_equal(const ChunkDoc& chunk, uint32_t palette, uint32_t data, uint64_t count, uint32_t min_bits,
                  const uint16_t* indices);
// repack_equal of 4096 block indices (4 bits or more) or 64 biome indices
// (1 bit or more) against the section's own palette and data.
bool section_blocks_repack_equal(const ChunkDoc& chunk, uint32_t section, const uint16_t* indices);
bool section_biomes_repack_equal(const ChunkDoc& chunk, uint32_t section, const uint16_t* indices);

}  // namespace save_chunk
