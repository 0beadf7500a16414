// mc_registry: read-only views of a version's registry blob ("KRG1") and
// the queries over them: blocks with their state ranges, properties and
// flags, items, entity types and biomes.
//
// Every number in a blob is 4 bytes holding a 28-bit value as four 7-bit
// groups, most significant first; nothing is aligned. Offsets count from the
// blob's first byte, 0 meaning absent. The header (10 numbers from byte 4)
// gives the counts and table offsets; names are NUL-ended texts of the
// string pool that starts at byte 40. Record layouts (other code reads
// fields with `num` at these offsets):
//   block  32 bytes: name, first state, last state, default state,
//          property table, flags (bit 0 solid, bit 1 see-through),
//          hardness in thousandths (0xFFFFFFF unbreakable), stack size
//   property table: count n, then n x {name, type (0 bool, 1 enum, 2 int),
//          value count, value-name table (0 none)}
//   item   8 bytes: name (0 for a missing id), stack size
//   entity 20 bytes: name, width and height in thousandths, kind, protocol id
//   biome  16 bytes: name, category, colour 0xRRGGBB, protocol id
// State numbering: a block owns first..last; state = first + the mixed-radix
// number of its property value indices, the last property fastest.
//
// A Registry is a value that owns nothing: the blobs are constant program
// data, so a view stays valid for the life of the process. It carries an
// index of block names (8 KiB, built in one pass over the block table when
// the view is opened) so that a lookup by name hashes the text and compares
// one or two names instead of scanning a thousand. Index
// arguments (block, property, item, entity type, biome) are not range
// checked: callers pass indices below the counts. Lookups report absence as
// -1, false or an empty text; nothing fails loudly. Returned names point
// into the blob and are not NUL-ended as far as the length goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"

namespace mc_registry {

// Record widths in numbers and the header fields, part of the interface.
constexpr uint32_t kBlockNumbers = 8;
constexpr uint32_t kItemNumbers = 2;
constexpr uint32_t kEntityNumbers = 5;
constexpr uint32_t kBiomeNumbers = 4;
constexpr uint32_t kPropNumbers = 4;
constexpr uint32_t kUnbreakable = 0xFFFFFFF;
constexpr int32_t kMaxProps = 32;

// Block record fields (index for block_field).
enum BlockField : int32_t {
  kBlockName = 0, kBlockFirst, kBlockLast, kBlockDefault, kBlockProps,
  kBlockFlags, kBlockHardness, kBlockStack
};
constexpr uint32_t kFlagSolid = 0x1;
constexpr uint32_t kFlagSeeThrough = 0x2;

// Slots of the block-name index: a power of two above twice the most blocks
// any carried registry has, so probe chains stay short.
constexpr uint32_t kNameSlots = 4096;

struct Registry {
  const uint8_t* blob;  // null: invalid view
  int32_t block_count;
  int32_t state_count;
  uint32_t block_table;
  int32_t item_count;
  uint32_t item_table;
  int32_t entity_count;
  uint32_t entity_table;
  int32_t biome_count;
  uint32_t biome_table;
  // Block names by hash, built by registry_open: slot (hash + k) of the k-th
  // probe holds block index + 1, 0 ending the chain; blocks are entered in
  // index order, so the first of equal names is met first. Without it
  // (names_indexed 0: a view not made by registry_open, or more blocks than
  // the index holds) lookups by name scan the block table.
  uint8_t names_indexed;
  uint16_t block_by_name[kNameSlots];
};

// The 28-bit number at byte offset `off` of the blob.
uint32_t num(const uint8_t* blob, uint32_t off);
// A view over the blob with its block-name index; null or no "KRG1" magic
// gives the all-zero view.
Registry registry_open(const uint8_t* blob);
bool registry_ok(const Registry& r);
int32_t reg_block_count(const Registry& r);
int32_t reg_state_count(const Registry& r);
int32_t reg_item_count(const Registry& r);
int32_t reg_entity_count(const Registry& r);
int32_t reg_biome_count(const Registry& r);

// ---- blocks
uint32_t block_field(const Registry& r, int32_t block, int32_t field);
// Pool text at `off` with its length; off 0 gives the blob pointer, length 0.
const char* pool_str(const Registry& r, uint32_t off, size_t& len);
const char* reg_block_name(const Registry& r, int32_t block, size_t& len);
int32_t reg_block_min_state(const Registry& r, int32_t block);
int32_t reg_block_max_state(const Registry& r, int32_t block);
int32_t reg_block_default_state(const Registry& r, int32_t block);
uint32_t reg_block_flags(const Registry& r, int32_t block);
int32_t reg_block_stack_size(const Registry& r, int32_t block);
// Hardness in thousandths; -1 for an unbreakable block.
int32_t reg_block_hardness_milli(const Registry& r, int32_t block);
// Block whose range holds the state (binary search); -1 when the state is
// negative, not below the state count, or in a gap.
int32_t reg_block_of_state(const Registry& r, int32_t state);
// True when the pool name at `off` (empty for 0) equals the text exactly.
bool name_eq(const Registry& r, uint32_t off, std::string_view text);
// First block whose name equals the text byte for byte; -1 when none.
int32_t reg_block_by_name(const Registry& r, std::string_view text);

// ---- properties and state texts
uint32_t props_off(const Registry& r, int32_t block);
int32_t reg_prop_count(const Registry& r, int32_t block);
uint32_t prop_field(const Registry& r, int32_t block, int32_t prop, int32_t field);
const char* reg_prop_name(const Registry& r, int32_t block, int32_t prop, size_t& len);
int32_t reg_prop_type(const Registry& r, int32_t block, int32_t prop);
int32_t reg_prop_values(const Registry& r, int32_t block, int32_t prop);
// Appends the name of value `value` of the property (the table's name;
// without a table "true"/"false" for a boolean, else the decimal index).
// False only when the buffer could not grow.
bool reg_prop_value_name(const Registry& r, int32_t block, int32_t prop, int32_t value,
                         textbuf::Buf& out);
// Value index of the property in the state; -1 when the state has no block
// or the property index is out of range.
int32_t reg_state_prop_value(const Registry& r, int32_t state, int32_t prop);
// Appends "name" or "name[k=v,...]"; false (nothing appended) when the state
// has no block or the buffer could not grow.
bool reg_state_text(const Registry& r, int32_t state, textbuf::Buf& out);
// True when the text is at least 10 bytes and begins with "minecraft:".
bool is_prefixed(std::string_view text);
// First property named `key`; -1.
int32_t find_prop(const Registry& r, int32_t block, std::string_view key);
// First value index whose name equals the text; -1.
int32_t find_value(const Registry& r, int32_t block, int32_t prop, std::string_view value);
// Applies the key=value list starting at `start` of the text to `idx`
// (value indices by property); unknown keys or values are ignored.
void apply_props(const Registry& r, int32_t block, const char* text, size_t text_len, size_t start,
                 int32_t idx[kMaxProps]);
// The state a "[minecraft:]name[k=v,...]" text names; -1 when no block has
// that name. Missing or unknown properties keep the default state's values.
int32_t reg_state_by_text(const Registry& r, std::string_view text);

// ---- items, entity types, biomes
// Number `field` of record `index` of `width` numbers in the table at `table`.
uint32_t rec(const Registry& r, uint32_t table, int32_t index, uint32_t width, uint32_t field);
const char* reg_item_name(const Registry& r, int32_t item, size_t& len);
int32_t reg_item_stack(const Registry& r, int32_t item);
// First named item equal to the text; unnamed entries never match; -1.
int32_t reg_item_by_name(const Registry& r, std::string_view text);
const char* reg_entity_name(const Registry& r, int32_t type, size_t& len);
const char* reg_entity_kind(const Registry& r, int32_t type, size_t& len);
int32_t reg_entity_width_milli(const Registry& r, int32_t type);
int32_t reg_entity_height_milli(const Registry& r, int32_t type);
int32_t reg_entity_id(const Registry& r, int32_t type);
// First entity type with that protocol id; -1.
int32_t reg_entity_find(const Registry& r, int32_t id);
const char* reg_biome_name(const Registry& r, int32_t biome, size_t& len);
const char* reg_biome_category(const Registry& r, int32_t biome, size_t& len);
uint32_t reg_biome_color(const Registry& r, int32_t biome);
int32_t reg_biome_id(const Registry& r, int32_t biome);
// First biome with that protocol id; -1.
int32_t reg_biome_find(const Registry& r, int32_t id);

// ---- per-state tables
// table has state-count entries: 1 for states of blocks that are solid and
// not see-through, else 0.
void reg_fill_opaque(const Registry& r, uint8_t* table);
// table has n entries: 1 for states below n of solid blocks, else 0.
void reg_fill_solid(const Registry& r, uint16_t* table, int32_t n);

}  // namespace mc_registry
