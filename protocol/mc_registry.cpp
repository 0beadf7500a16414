/*
 * Reads a packed, read-only table of game blocks, states, items, entity types and biomes straight
 * from a byte blob, with no unpacking step. Opening checks the magic, copies the header's counts
 * and table offsets into a Registry and builds a hash index of block names; the accessors then
 * compute an offset from those and decode the number there on demand. Names are NUL-ended strings
 * reached by blob offset. A block state is a number inside its block's range, and the property
 * code converts between that number, one value index per property and text such as
 * name[key=value]. Indexes passed to the plain accessors must already be in range, while the
 * searches return -1 when nothing fits.
 */
#include "protocol/mc_registry.h"

#include <charconv>
#include <cstring>

namespace mc_registry {

namespace {

constexpr uint8_t kMagic[4] = {'K', 'R', 'G', '1'};
constexpr std::string_view kNamespace = "minecraft:";
constexpr uint32_t kBlockBytes = kBlockNumbers * 4;
// Positions of the numbers inside one property record, as passed to prop_field.
constexpr int32_t kPropName = 0, kPropType = 1, kPropValues = 2, kPropTable = 3;
constexpr int32_t kTypeBool = 0;
// Header fields (byte offsets).
constexpr uint32_t kHdrBlocks = 4, kHdrStates = 8, kHdrBlockTable = 12, kHdrItems = 16,
                   kHdrItemTable = 20, kHdrEntities = 24, kHdrEntityTable = 28,
                   kHdrBiomes = 32, kHdrBiomeTable = 36;

int32_t as_i32(uint32_t v) { return static_cast<int32_t>(v); }

// FNV-1a 32 of a name's bytes.
uint32_t name_hash(const char* p, size_t len) {
  // Must match between index_names and reg_block_by_name, since both derive the starting slot from
  // it. The cast to uint8_t keeps bytes above 0x7f from being sign-extended where char is signed.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<uint8_t>(p[i])) * 16777619u;
  return h;
}

// True when the pool name at p (NUL-ended) is exactly the text.
bool pool_equals(const char* p, std::string_view text) {
  // The NUL test stops the scan at the end of the pool name, so a longer text never reads past it
  // and a text with an embedded NUL is refused.
  for (size_t i = 0; i < text.size(); ++i)
    if (p[i] != text[i] || p[i] == '\0') return false;
  return p[text.size()] == '\0';
}

// Enters every block by its name's hash; leaves the index off when the
// blocks would fill it past half.
void index_names(Registry& r) {
  // Stays 0 until the table is complete, and reg_block_by_name falls back to a linear scan while
  // it is 0.
  r.names_indexed = 0;
  for (uint16_t& slot : r.block_by_name) slot = 0;
  // At most half the slots are ever used, so a probe always meets an empty slot. Both the
  // insertion loop below and a failed lookup rely on that to end.
  if (r.block_count < 0 || static_cast<uint32_t>(r.block_count) > kNameSlots / 2) return;
  for (int32_t b = 0; b < r.block_count; ++b) {
    size_t len = 0;
    const char* name = reg_block_name(r, b, len);
    // The mask replaces a modulo, which needs kNameSlots to be a power of two. Collisions step to
    // the next slot and wrap at the end.
    uint32_t at = name_hash(name, len) & (kNameSlots - 1);
    while (r.block_by_name[at] != 0) at = (at + 1) & (kNameSlots - 1);
    // Stores the block number plus one because 0 marks a free slot. Blocks go in by rising number,
    // so of two equal names the lower number is found first, as in the linear scan.
    r.block_by_name[at] = static_cast<uint16_t>(b + 1);
  }
  r.names_indexed = 1;
}

// The view points into the blob and lives only as long as it does.
std::string_view pool_view(const Registry& r, uint32_t off) {
  size_t len = 0;
  const char* p = pool_str(r, off, len);
  return {p, len};
}

bool append_decimal(textbuf::Buf& out, int32_t v) {
  char digits[12];
  int n = 0;
  // Negating in unsigned arithmetic keeps the lowest int32_t defined: its magnitude 2147483648
  // fits in uint32_t but not in int32_t. The longest result, a sign and ten digits, takes 11 of
  // the 12 chars.
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  // Digits were collected lowest first, so the sign goes last and the copy below reverses the lot.
  if (v < 0) digits[n++] = '-';
  char text[12];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  return textbuf::buf_append(out, text, static_cast<size_t>(n));
}

// Marks the states [first, min(last + 1, limit)) of every block whose flags
// have `set` and lack `clear`.
template <typename T>
void fill_states(const Registry& r, T* table, int32_t limit, uint32_t set, uint32_t clear) {
  // Clears exactly `limit` entries, so the caller's table must hold at least that many.
  for (int32_t i = 0; i < limit; ++i) table[i] = 0;
  for (int32_t b = 0; b < r.block_count; ++b) {
    const uint32_t flags = reg_block_flags(r, b);
    // One shared bit with `set` is enough to qualify, and one shared bit with `clear` is enough to
    // exclude.
    if ((flags & set) == 0 || (flags & clear) != 0) continue;
    const int32_t last = reg_block_max_state(r, b);
    for (int32_t s = reg_block_min_state(r, b); s <= last && s < limit; ++s) table[s] = 1;
  }
}

}  // namespace

// Numbers are stored as four 7-bit groups, highest first, so bytes 0, 0, 2, 5 give 2 * 128 + 5 =
// 261. Whatever the bytes, the result stays below 2^29, so as_i32 never turns it negative.
uint32_t num(const uint8_t* blob, uint32_t off) {
  const uint8_t* p = blob + off;
  return uint32_t{p[0]} << 21 | uint32_t{p[1]} << 14 | uint32_t{p[2]} << 7 | uint32_t{p[3]};
}

// The blob is borrowed, not copied, and must outlive the Registry. No length is passed, so the
// caller must supply a complete blob. A null pointer or wrong magic gives a zeroed Registry:
// registry_ok is false, the counts are 0 and the searches return -1.
Registry registry_open(const uint8_t* blob) {
  Registry r{};
  if (blob == nullptr || std::memcmp(blob, kMagic, sizeof kMagic) != 0) return r;
  r.blob = blob;
  r.block_count = as_i32(num(blob, kHdrBlocks));
  r.state_count = as_i32(num(blob, kHdrStates));
  r.block_table = num(blob, kHdrBlockTable);
  r.item_count = as_i32(num(blob, kHdrItems));
  r.item_table = num(blob, kHdrItemTable);
  r.entity_count = as_i32(num(blob, kHdrEntities));
  r.entity_table = num(blob, kHdrEntityTable);
  r.biome_count = as_i32(num(blob, kHdrBiomes));
  r.biome_table = num(blob, kHdrBiomeTable);
  // Has to come last, as it reads names through the blob pointer, block count and block table set
  // above.
  index_names(r);
  return r;
}

bool registry_ok(const Registry& r) { return r.blob != nullptr; }
int32_t reg_block_count(const Registry& r) { return r.block_count; }
int32_t reg_state_count(const Registry& r) { return r.state_count; }
int32_t reg_item_count(const Registry& r) { return r.item_count; }
int32_t reg_entity_count(const Registry& r) { return r.entity_count; }
int32_t reg_biome_count(const Registry& r) { return r.biome_count; }

// ---- blocks

uint32_t block_field(const Registry& r, int32_t block, int32_t field) {
  // Block records are fixed-width rows of kBlockNumbers four-byte numbers. Neither index is
  // checked.
  return num(r.blob, r.block_table + static_cast<uint32_t>(block) * kBlockBytes +
                         static_cast<uint32_t>(field) * 4);
}

// Offset 0 means no name. The pointer returned then is the start of the blob, not an empty C
// string, so callers must go by `len` and not look for a NUL.
const char* pool_str(const Registry& r, uint32_t off, size_t& len) {
  if (off == 0) {
    len = 0;
    return reinterpret_cast<const char*>(r.blob);
  }
  const char* p = reinterpret_cast<const char*>(r.blob + off);
  len = std::strlen(p);
  return p;
}

const char* reg_block_name(const Registry& r, int32_t block, size_t& len) {
  return pool_str(r, block_field(r, block, kBlockName), len);
}

int32_t reg_block_min_state(const Registry& r, int32_t block) {
  return as_i32(block_field(r, block, kBlockFirst));
}
int32_t reg_block_max_state(const Registry& r, int32_t block) {
  return as_i32(block_field(r, block, kBlockLast));
}
int32_t reg_block_default_state(const Registry& r, int32_t block) {
  return as_i32(block_field(r, block, kBlockDefault));
}
uint32_t reg_block_flags(const Registry& r, int32_t block) { return block_field(r, block, kBlockFlags); }
int32_t reg_block_stack_size(const Registry& r, int32_t block) {
  return as_i32(block_field(r, block, kBlockStack));
}

int32_t reg_block_hardness_milli(const Registry& r, int32_t block) {
  // The marker is compared as the raw stored number, before any conversion, and becomes -1 for
  // callers.
  const uint32_t h = block_field(r, block, kBlockHardness);
  return h == kUnbreakable ? -1 : as_i32(h);
}

// Binary search over the blocks' state ranges, which requires the block table to be sorted by
// state with no overlaps. A state that falls between two ranges gives -1, like one outside 0 to
// state_count - 1.
int32_t reg_block_of_state(const Registry& r, int32_t state) {
  if (state < 0 || static_cast<uint32_t>(state) >= static_cast<uint32_t>(r.state_count)) return -1;
  int32_t lo = 0;
  int32_t hi = r.block_count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (state < reg_block_min_state(r, mid)) {
      hi = mid - 1;
    } else if (state <= reg_block_max_state(r, mid)) {
      return mid;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

bool name_eq(const Registry& r, uint32_t off, std::string_view text) {
  return pool_view(r, off) == text;
}

int32_t reg_block_by_name(const Registry& r, std::string_view text) {
  if (r.names_indexed) {
    // Follows the same probe path as index_names. The first empty slot proves the name absent,
    // because an inserted name would have taken it.
    for (uint32_t at = name_hash(text.data(), text.size()) & (kNameSlots - 1); r.block_by_name[at] != 0;
         at = (at + 1) & (kNameSlots - 1)) {
      const int32_t b = r.block_by_name[at] - 1;
      const uint32_t off = block_field(r, b, kBlockName);
      // A block without a name can match only an empty text; offset 0 holds the magic, so it must
      // not be compared as a string.
      if (off == 0 ? text.empty() : pool_equals(reinterpret_cast<const char*>(r.blob + off), text)) return b;
    }
    return -1;
  }
  for (int32_t b = 0; b < r.block_count; ++b) {
    if (name_eq(r, block_field(r, b, kBlockName), text)) return b;
  }
  return -1;
}

// ---- properties

uint32_t props_off(const Registry& r, int32_t block) { return block_field(r, block, kBlockProps); }

int32_t reg_prop_count(const Registry& r, int32_t block) {
  // A property block is its count followed by that many records. Offset 0 means the block has no
  // properties and a single count of 0 is reported.
  const uint32_t off = props_off(r, block);
  return off == 0 ? 0 : as_i32(num(r.blob, off));
}

uint32_t prop_field(const Registry& r, int32_t block, int32_t prop, int32_t field) {
  // The 4 skips the leading count. Valid only when `prop` is below reg_prop_count, since for a
  // block without properties the offset would land in the header.
  return num(r.blob, props_off(r, block) + 4 + static_cast<uint32_t>(prop) * kPropNumbers * 4 +
                         static_cast<uint32_t>(field) * 4);
}

const char* reg_prop_name(const Registry& r, int32_t block, int32_t prop, size_t& len) {
  return pool_str(r, prop_field(r, block, prop, kPropName), len);
}

int32_t reg_prop_type(const Registry& r, int32_t block, int32_t prop) {
  return as_i32(prop_field(r, block, prop, kPropType));
}

int32_t reg_prop_values(const Registry& r, int32_t block, int32_t prop) {
  return as_i32(prop_field(r, block, prop, kPropValues));
}

bool reg_prop_value_name(const Registry& r, int32_t block, int32_t prop, int32_t value,
                         textbuf::Buf& out) {
  // A value table, when present, holds one pool offset per value and takes precedence over the
  // type. Without one, booleans use fixed words and other types print the index itself.
  const uint32_t table = prop_field(r, block, prop, kPropTable);
  if (table != 0) {
    const std::string_view name = pool_view(r, num(r.blob, table + static_cast<uint32_t>(value) * 4));
    return textbuf::buf_append_text(out, name);
  }
  if (reg_prop_type(r, block, prop) == kTypeBool) {
    // Index 0 is "true" and 1 is "false", the reverse of the usual numbering; find_value must keep
    // the same order.
    return textbuf::buf_append_text(out, value == 0 ? "true" : "false");
  }
  return append_decimal(out, value);
}

// A state's offset in its block is a mixed-radix number with the last property varying fastest.
// With value counts 2, 3, 4 and offset 17, property 1 is found by 17 / 4 = 4, then 4 % 3 = 1.
// Value counts must not be 0, as they are divisors.
int32_t reg_state_prop_value(const Registry& r, int32_t state, int32_t prop) {
  const int32_t block = reg_block_of_state(r, state);
  if (block < 0) return -1;
  const int32_t count = reg_prop_count(r, block);
  if (prop < 0 || prop >= count) return -1;
  int32_t rest = state - reg_block_min_state(r, block);
  for (int32_t k = count - 1; k > prop; --k) rest /= reg_prop_values(r, block, k);
  return rest % reg_prop_values(r, block, prop);
}

bool reg_state_text(const Registry& r, int32_t state, textbuf::Buf& out) {
  const int32_t block = reg_block_of_state(r, state);
  if (block < 0) return false;
  // Remembers the length so that a failed append part-way leaves no partial text behind.
  const size_t mark = out.len;
  bool ok = textbuf::buf_append_text(out, pool_view(r, block_field(r, block, kBlockName)));
  const int32_t count = reg_prop_count(r, block);
  for (int32_t k = 0; ok && k < count; ++k) {
    ok = textbuf::buf_push(out, k == 0 ? '[' : ',') &&
         textbuf::buf_append_text(out, pool_view(r, prop_field(r, block, k, kPropName))) &&
         textbuf::buf_push(out, '=') &&
         reg_prop_value_name(r, block, k, reg_state_prop_value(r, state, k), out);
  }
  if (ok && count > 0) ok = textbuf::buf_push(out, ']');
  if (!ok) out.len = mark;
  return ok;
}

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool is_prefixed(std::string_view text) { return text.substr(0, kNamespace.size()) == kNamespace; }

int32_t find_prop(const Registry& r, int32_t block, std::string_view key) {
  const int32_t count = reg_prop_count(r, block);
  for (int32_t k = 0; k < count; ++k) {
    if (name_eq(r, prop_field(r, block, k, kPropName), key)) return k;
  }
  return -1;
}

int32_t find_value(const Registry& r, int32_t block, int32_t prop, std::string_view value) {
  // The names reg_prop_value_name would append, compared in place.
  const uint32_t table = prop_field(r, block, prop, kPropTable);
  const bool boolean = reg_prop_type(r, block, prop) == kTypeBool;
  const int32_t count = reg_prop_values(r, block, prop);
  for (int32_t v = 0; v < count; ++v) {
    if (table != 0) {
      if (pool_view(r, num(r.blob, table + static_cast<uint32_t>(v) * 4)) == value) return v;
    } else if (boolean) {
      if (value == (v == 0 ? "true" : "false")) return v;
    } else {
      char digits[12];
      // Formats each index and compares strings, so only the exact form matches: "3" does, "03"
      // and "+3" do not.
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
      if (ec == std::errc{} && value == std::string_view(digits, static_cast<size_t>(end - digits))) return v;
    }
  }
  return -1;
}

// Overwrites entries of `idx` from the key=value list that starts just after '['. Unknown keys and
// values are skipped, leaving the index already there, and a repeated key takes its last valid
// value. Nothing is trimmed, so spaces count as part of a key or value, and the closing ']' may be
// missing.
void apply_props(const Registry& r, int32_t block, const char* text, size_t text_len, size_t start,
                 int32_t idx[kMaxProps]) {
  const std::string_view all(text, text_len);
  size_t p = start;
  while (p < text_len && all[p] != ']') {
    size_t eq = all.find('=', p);
    // Without a further '=' the rest of the text becomes the key with an empty value, and the loop
    // ends after this round.
    if (eq == std::string_view::npos) eq = text_len;
    const std::string_view key = all.substr(p, eq - p);
    const size_t vstart = eq < text_len ? eq + 1 : text_len;
    size_t vend = all.find_first_of(",]", vstart);
    if (vend == std::string_view::npos) vend = text_len;
    const std::string_view value = all.substr(vstart, vend - vstart);
    const int32_t prop = find_prop(r, block, key);
    if (prop >= 0 && prop < kMaxProps) {
      const int32_t v = find_value(r, block, prop, value);
      if (v >= 0) idx[prop] = v;
    }
    if (vend >= text_len || all[vend] == ']') return;
    p = vend + 1;
  }
}

// Finds the block, splits its default state into value indices, lets the text override some and
// joins them again. Properties not mentioned therefore keep their defaults. An unknown block gives
// -1, but an unknown property or value does not.
int32_t reg_state_by_text(const Registry& r, std::string_view text) {
  if (is_prefixed(text)) text.remove_prefix(kNamespace.size());
  const size_t open = text.find('[');
  // With no '[' the position is npos and substr yields the whole text as the name.
  const int32_t block = reg_block_by_name(r, text.substr(0, open));
  if (block < 0) return -1;
  const int32_t count = reg_prop_count(r, block);
  const int32_t def = reg_block_default_state(r, block);
  // A block with more than kMaxProps properties also gets its default state, because `idx` could
  // not hold them.
  if (count == 0 || count > kMaxProps || open == std::string_view::npos) return def;
  // The default state's value indices, the last property varying fastest.
  int32_t idx[kMaxProps] = {};
  int32_t rest = def - reg_block_min_state(r, block);
  for (int32_t k = count - 1; k >= 0; --k) {
    const int32_t values = reg_prop_values(r, block, k);
    // Peels off indices from the last property. With value counts 2 and 3 and a default offset of
    // 4, idx[1] = 4 % 3 = 1 and idx[0] = 1 % 2 = 1.
    idx[k] = rest % values;
    rest /= values;
  }
  apply_props(r, block, text.data(), text.size(), open + 1, idx);
  int32_t s = 0;
  // The inverse of the loop above. Continuing the example, overriding the last property with index
  // 2 gives 1 * 3 + 2 = 5.
  for (int32_t k = 0; k < count; ++k) s = s * reg_prop_values(r, block, k) + idx[k];
  return reg_block_min_state(r, block) + s;
}

// ---- items, entity types, biomes

uint32_t rec(const Registry& r, uint32_t table, int32_t index, uint32_t width, uint32_t field) {
  // Shared row access for the item, entity and biome tables: `width` is the count of numbers per
  // row and `field` the position within it. `index` is not checked.
  return num(r.blob, table + static_cast<uint32_t>(index) * width * 4 + field * 4);
}

const char* reg_item_name(const Registry& r, int32_t item, size_t& len) {
  return pool_str(r, rec(r, r.item_table, item, kItemNumbers, 0), len);
}

int32_t reg_item_stack(const Registry& r, int32_t item) {
  return as_i32(rec(r, r.item_table, item, kItemNumbers, 1));
}

int32_t reg_item_by_name(const Registry& r, std::string_view text) {
  for (int32_t i = 0; i < r.item_count; ++i) {
    const uint32_t name = rec(r, r.item_table, i, kItemNumbers, 0);
    // Unnamed items are passed over, so an empty text does not pick one. The text is compared as
    // given; a "minecraft:" prefix is not removed here as it is in reg_state_by_text.
    if (name != 0 && name_eq(r, name, text)) return i;
  }
  return -1;
}

const char* reg_entity_name(const Registry& r, int32_t type, size_t& len) {
  return pool_str(r, rec(r, r.entity_table, type, kEntityNumbers, 0), len);
}
const char* reg_entity_kind(const Registry& r, int32_t type, size_t& len) {
  return pool_str(r, rec(r, r.entity_table, type, kEntityNumbers, 3), len);
}
int32_t reg_entity_width_milli(const Registry& r, int32_t type) {
  return as_i32(rec(r, r.entity_table, type, kEntityNumbers, 1));
}
int32_t reg_entity_height_milli(const Registry& r, int32_t type) {
  return as_i32(rec(r, r.entity_table, type, kEntityNumbers, 2));
}
int32_t reg_entity_id(const Registry& r, int32_t type) {
  return as_i32(rec(r, r.entity_table, type, kEntityNumbers, 4));
}

// Turns a stored id into the row index the other entity accessors take. The two need not be equal,
// and the first row with the id wins.
int32_t reg_entity_find(const Registry& r, int32_t id) {
  for (int32_t t = 0; t < r.entity_count; ++t) {
    if (reg_entity_id(r, t) == id) return t;
  }
  return -1;
}

const char* reg_biome_name(const Registry& r, int32_t biome, size_t& len) {
  return pool_str(r, rec(r, r.biome_table, biome, kBiomeNumbers, 0), len);
}
const char* reg_biome_category(const Registry& r, int32_t biome, size_t& len) {
  return pool_str(r, rec(r, r.biome_table, biome, kBiomeNumbers, 1), len);
}
uint32_t reg_biome_color(const Registry& r, int32_t biome) {
  return rec(r, r.biome_table, biome, kBiomeNumbers, 2);
}
int32_t reg_biome_id(const Registry& r, int32_t biome) {
  return as_i32(rec(r, r.biome_table, biome, kBiomeNumbers, 3));
}

// Same mapping for biomes, from stored id to row index, again by linear scan.
int32_t reg_biome_find(const Registry& r, int32_t id) {
  for (int32_t b = 0; b < r.biome_count; ++b) {
    if (reg_biome_id(r, b) == id) return b;
  }
  return -1;
}

// ---- per-state tables

void reg_fill_opaque(const Registry& r, uint8_t* table) {
  // A state is marked when its block is solid and not see-through. The table must hold state_count
  // entries.
  fill_states(r, table, r.state_count, kFlagSolid, kFlagSeeThrough);
}

void reg_fill_solid(const Registry& r, uint16_t* table, int32_t n) {
  // The caller sets the table size here: states from `n` upward are left out, and entries that
  // belong to no solid block are 0.
  fill_states(r, table, n, kFlagSolid, 0);
}

}  // namespace mc_registry
