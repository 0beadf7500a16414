// Chunk patching: stored entries are copied through the parsed document
// byte for byte; only edited sections' block states are written anew. The
// palette of an edited section is built in one pass with direct tables
// indexed by stored entry and by state id.
#include "world/save_patch.h"

#include <cstring>
#include <new>
#include <string_view>

#include "world/nbt.h"

namespace save_patch {

namespace {

// Marks a free table slot. Filling a table with 0xFF bytes sets each 16-bit slot to this value,
// and output indices stay below 4096, so they never equal it.
constexpr uint16_t kNone = 0xFFFF;
// Also the number of blocks in a section. Each block adds at most one output entry, so a rebuilt
// palette cannot outgrow the arrays of this size.
constexpr uint32_t kMaxPalette = 4096;
constexpr std::string_view kPrefix = "minecraft:";

struct Entry {
  uint8_t stored;  // 1: stored entry `id`; 0: registry state `id`
  uint16_t id;
};

// Working state of one patch_chunk call. The tables take more than 300 KB, so it lives on the
// heap, and they are reused from section to section.
struct Ctx {
  const save_chunk::ChunkDoc* c;
  const mc_registry::Registry* reg;
  int32_t cx, cz;
  uint64_t mask;
  Edited edited;
  bytes::Bytes* out;
  uint16_t out_of_state[65536];    // output index of an edited state
  uint16_t exact_of_state[65536];  // stored entry whose text is the state's own
  // Output index given to each stored entry, kNone until a block first uses it.
  uint16_t out_of_stored[kMaxPalette];
  uint32_t stored_node[kMaxPalette];
  uint16_t stored_idx[kMaxPalette];
  uint16_t indices[kMaxPalette];
  Entry entries[kMaxPalette];
  textbuf::Buf text, canon;
};

const mc_nbt::Doc& doc(const Ctx& x) { return x.c->doc; }

bool name_is(const mc_nbt::Doc& d, uint32_t node, std::string_view name) {
  uint32_t len;
  const uint8_t* p = mc_nbt::nbt_name(d, node, len);
  return len == name.size() && std::memcmp(p, name.data(), len) == 0;
}

// Writes tag, name and payload, the form an entry has inside a compound. List elements have no tag
// or name and go through write_payload alone.
void copy_entry(const mc_nbt::Doc& d, uint32_t node, bytes::Bytes& out) {
  uint32_t len;
  const uint8_t* name = mc_nbt::nbt_name(d, node, len);
  bytes::put_u8(out, mc_nbt::nbt_kind(d, node));
  mc_nbt::put_name(out, name, len);
  mc_nbt::write_payload(d, node, out);
}

bool section_masked(uint64_t mask, int32_t y) {
  // Bit 0 stands for section kLowY. The range is tested first because shifting by a negative count
  // is undefined.
  return y >= kLowY && y <= kHighY && (mask >> (y - kLowY)) & 1;
}

std::string_view unprefixed(std::string_view s) {
  // Both "minecraft:stone" and "stone" come out as "stone".
  return s.substr(0, kPrefix.size()) == kPrefix ? s.substr(kPrefix.size()) : s;
}

bool edited_at(const Ctx& x, int32_t ex, int32_t ey, int32_t ez, int32_t& state) {
  return x.edited.fn != nullptr && x.edited.fn(x.edited.env, ex, ey, ez, state);
}

// Drops the block entities at edited positions and copies the others. The list header holds the
// count, so one pass counts and a second writes; the edit callback must give the same answers in
// both.
void write_block_entities(Ctx& x, uint32_t list) {
  const mc_nbt::Doc& d = doc(x);
  if (mc_nbt::nbt_kind(d, list) != nbt::kList) return copy_entry(d, list, *x.out);
  int32_t kept = 0, state;
  for (uint32_t e = mc_nbt::nbt_first(d, list); e; e = mc_nbt::nbt_next(d, e))
    if (!edited_at(x, save_chunk::int_field(d, e, "x", 0), save_chunk::int_field(d, e, "y", 0),
                   save_chunk::int_field(d, e, "z", 0), state))
      ++kept;
  // A list left empty is written with the End element kind.
  nbt::nbt_list_open(*x.out, "block_entities", 14, kept ? mc_nbt::nbt_elem_kind(d, list) : uint8_t{nbt::kEnd}, kept);
  for (uint32_t e = mc_nbt::nbt_first(d, list); e; e = mc_nbt::nbt_next(d, e))
    if (!edited_at(x, save_chunk::int_field(d, e, "x", 0), save_chunk::int_field(d, e, "y", 0),
                   save_chunk::int_field(d, e, "z", 0), state))
      mc_nbt::write_payload(d, e, *x.out);
}

// A palette entry for a registry state: "Name" up to the first "[" and the
// bracketed pairs as a "Properties" compound of strings.
void write_state_entry(Ctx& x, uint16_t state) {
  textbuf::Buf& t = x.canon;
  t.len = 0;
  textbuf::buf_append_text(t, kPrefix);
  // The registry's text has no namespace, so it is appended after the prefix. If it fails, the
  // partial text is thrown away and the entry becomes air.
  if (!mc_registry::reg_state_text(*x.reg, state, t)) {
    t.len = 0;
    textbuf::buf_append_text(t, "minecraft:air");
  }
  const std::string_view text = textbuf::buf_view(t);
  // "minecraft:oak_log[axis=y]" splits into the name "minecraft:oak_log" and one property, axis
  // with value "y". Without a bracket the whole text is the name.
  const size_t open = text.find('[', kPrefix.size());
  const std::string_view name = text.substr(0, open);
  nbt::nbt_string(*x.out, "Name", 4, name.data(), name.size());
  if (open != std::string_view::npos) {
    std::string_view body = text.substr(open + 1);
    if (!body.empty() && body.back() == ']') body.remove_suffix(1);
    nbt::nbt_compound_begin(*x.out, "Properties", 10);
    while (!body.empty()) {
      const size_t comma = body.find(',');
      const std::string_view pair = body.substr(0, comma);
      const size_t eq = pair.find('=');
      const std::string_view key = pair.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
      nbt::nbt_string(*x.out, key.data(), key.size(), value.data(), value.size());
      // The last pair has no comma after it, which empties body and ends the loop.
      body = comma == std::string_view::npos ? std::string_view{} : body.substr(comma + 1);
    }
    nbt::nbt_end(*x.out);
  }
  // Closes the entry itself. As a list element it had no opening tag, so only the end byte is
  // written.
  nbt::nbt_end(*x.out);
}

// Reads the stored palette of `section` (none when it has no
// "block_states"); false when it is there but unusable.
bool load_stored(Ctx& x, uint32_t section, uint32_t& n) {
  const mc_nbt::Doc& d = doc(x);
  n = 0;
  // Cleared before the early return, so a section without stored blocks cannot see the matches of
  // the section before it.
  std::memset(x.exact_of_state, 0xFF, sizeof x.exact_of_state);
  if (!section || !save_chunk::key(*x.c, section, "block_states")) return true;
  const uint32_t palette = save_chunk::block_palette(*x.c, section);
  if (mc_nbt::nbt_kind(d, palette) != nbt::kList || mc_nbt::nbt_elem_kind(d, palette) != nbt::kCompound) return false;
  n = mc_nbt::nbt_count(d, palette);
  if (n > kMaxPalette) return false;
  // A successful decode means each index is below n, so stored_idx can index the entry tables
  // directly. It also refuses an empty palette, which leaves n == 0 to mean that there are no
  // stored blocks.
  if (!save_chunk::section_blocks(*x.c, section, x.stored_idx).ok) return false;
  uint32_t i = 0;
  for (uint32_t e = mc_nbt::nbt_first(d, palette); e && i < n; e = mc_nbt::nbt_next(d, e), ++i) {
    x.stored_node[i] = e;
    save_chunk::entry_text_node(d, e, x.text);
    const int32_t state = mc_registry::reg_state_by_text(*x.reg, textbuf::buf_view(x.text));
    // When several stored entries resolve to one state, the first exact match keeps the slot.
    if (state < 0 || state > 0xFFFF || x.exact_of_state[state] != kNone) continue;
    x.canon.len = 0;
    // Finding a state by text is not enough: the stored text must equal the registry's own, prefix
    // aside, before an edit may reuse the entry.
    if (mc_registry::reg_state_text(*x.reg, state, x.canon) &&
        unprefixed(textbuf::buf_view(x.text)) == textbuf::buf_view(x.canon))
      x.exact_of_state[state] = static_cast<uint16_t>(i);
  }
  return true;
}

// Numbers stored entries in order of first use, so those no block uses any more drop out of the
// new palette.
uint16_t index_of_stored(Ctx& x, uint16_t i, uint32_t& m) {
  if (x.out_of_stored[i] == kNone) {
    x.entries[m] = {1, i};
    x.out_of_stored[i] = static_cast<uint16_t>(m++);
  }
  return x.out_of_stored[i];
}

uint16_t index_of_state(Ctx& x, int32_t state, uint32_t& m) {
  // A state the registry cannot name is air ("minecraft:air").
  const uint16_t s = state < 0 || state > 0xFFFF || state >= x.reg->state_count ? 0 : static_cast<uint16_t>(state);
  // An exact stored entry is preferred, so an edit to a block already in the palette shares its
  // entry instead of adding a second one.
  if (x.exact_of_state[s] != kNone) return index_of_stored(x, x.exact_of_state[s], m);
  if (x.out_of_state[s] == kNone) {
    x.entries[m] = {0, s};
    x.out_of_state[s] = static_cast<uint16_t>(m++);
  }
  return x.out_of_state[s];
}

bool write_section_blocks(Ctx& x, int32_t y, uint32_t section) {
  uint32_t n;
  if (!load_stored(x, section, n)) return false;
  std::memset(x.out_of_state, 0xFF, sizeof x.out_of_state);
  std::memset(x.out_of_stored, 0xFF, sizeof x.out_of_stored);
  uint32_t m = 0;
  const int32_t bx = x.cx * 16, by = y * 16, bz = x.cz * 16;
  // k counts x fastest, then z, then y: k = 291 (0x123) is x 3, z 2, y 1 within the section.
  for (uint32_t k = 0; k < 4096; ++k) {
    int32_t state = 0;
    const bool edit = edited_at(x, bx + static_cast<int32_t>(k & 15), by + static_cast<int32_t>(k >> 8),
                                bz + static_cast<int32_t>((k >> 4) & 15), state);
    // With stored palette [stone, dirt], an edit of block 0 to dirt and stone elsewhere, dirt gets
    // output index 0 and stone 1. Where nothing is stored, unedited blocks take state 0.
    x.indices[k] = edit || n == 0 ? index_of_state(x, edit ? state : 0, m) : index_of_stored(x, x.stored_idx[k], m);
  }
  bytes::Bytes& out = *x.out;
  nbt::nbt_compound_begin(out, "block_states", 12);
  // The palette length comes first in the list, so the index pass above has to finish before
  // anything is written.
  nbt::nbt_list_open(out, "palette", 7, nbt::kCompound, static_cast<int32_t>(m));
  for (uint32_t i = 0; i < m; ++i) {
    if (x.entries[i].stored) mc_nbt::write_payload(doc(x), x.stored_node[x.entries[i].id], out);
    else write_state_entry(x, x.entries[i].id);
  }
  // Uses at least four bits per index; 17 entries need five. With a single entry no data is
  // written.
  save_chunk::write_palette_data(out, x.indices, 4096, m, 4, "data");
  nbt::nbt_end(out);
  return true;
}

void write_plains(bytes::Bytes& out) {
  const uint16_t none[64] = {};
  save_chunk::write_biomes(out, "minecraft:plains", 1, none);
}

bool write_existing_section(Ctx& x, int32_t y, uint32_t section) {
  const mc_nbt::Doc& d = doc(x);
  // A section outside the mask is copied whole, its light and packed data included.
  if (!section_masked(x.mask, y)) {
    mc_nbt::write_payload(d, section, *x.out);
    return true;
  }
  // The stored light is left out because it was computed for the old blocks; block_states is left
  // out because it is rebuilt below.
  for (uint32_t e = mc_nbt::nbt_first(d, section); e; e = mc_nbt::nbt_next(d, e))
    if (!name_is(d, e, "block_states") && !name_is(d, e, "SkyLight") && !name_is(d, e, "BlockLight"))
      copy_entry(d, e, *x.out);
  if (!write_section_blocks(x, y, section)) return false;
  if (!save_chunk::key(*x.c, section, "biomes")) write_plains(*x.out);
  nbt::nbt_end(*x.out);
  return true;
}

void write_new_section(Ctx& x, int32_t y) {
  nbt::nbt_byte(*x.out, "Y", 1, static_cast<int8_t>(y));
  // Section 0 means nothing stored, a case load_stored cannot refuse, so the result needs no
  // check.
  write_section_blocks(x, y, 0);
  write_plains(*x.out);
  nbt::nbt_end(*x.out);
}

uint32_t find_section(const Ctx& x, uint32_t list, int32_t y) {
  // The first section with this Y wins.
  for (uint32_t s = mc_nbt::nbt_first(doc(x), list); s; s = mc_nbt::nbt_next(doc(x), s))
    if (save_chunk::chunk_section_y(*x.c, s) == y) return s;
  return 0;
}

// Writes sections in ascending Y from kLowY to kHighY, then those outside that range in stored
// order. The number written must equal count, so the counting loops use the same conditions as the
// writing loops.
uint32_t write_sections(Ctx& x) {
  const mc_nbt::Doc& d = doc(x);
  const uint32_t list = save_chunk::sections_node(*x.c);
  // The element kind matters only when the list has elements.
  if (list && (mc_nbt::nbt_kind(d, list) != nbt::kList ||
               (mc_nbt::nbt_count(d, list) > 0 && mc_nbt::nbt_elem_kind(d, list) != nbt::kCompound)))
    return kBadSections;
  uint32_t found[kHighY - kLowY + 1];
  int32_t count = 0;
  for (int32_t y = kLowY; y <= kHighY; ++y) {
    found[y - kLowY] = find_section(x, list, y);
    if (found[y - kLowY] || section_masked(x.mask, y)) ++count;
  }
  for (uint32_t s = mc_nbt::nbt_first(d, list); s; s = mc_nbt::nbt_next(d, s)) {
    const int32_t y = save_chunk::chunk_section_y(*x.c, s);
    if (y < kLowY || y > kHighY) ++count;
  }
  nbt::nbt_list_open(*x.out, "sections", 8, nbt::kCompound, count);
  for (int32_t y = kLowY; y <= kHighY; ++y) {
    if (found[y - kLowY]) {
      if (!write_existing_section(x, y, found[y - kLowY])) return kBadSection;
    } else if (section_masked(x.mask, y)) {
      write_new_section(x, y);
    }
  }
  for (uint32_t s = mc_nbt::nbt_first(d, list); s; s = mc_nbt::nbt_next(d, s)) {
    const int32_t y = save_chunk::chunk_section_y(*x.c, s);
    if (y < kLowY || y > kHighY) mc_nbt::write_payload(d, s, *x.out);
  }
  return kOk;
}

uint32_t patch_into(Ctx& x) {
  const mc_nbt::Doc& d = doc(x);
  bytes::Bytes& out = *x.out;
  bytes::put_u8(out, nbt::kCompound);
  // The root compound gets an empty name, written as a two-byte length of 0.
  bytes::put_u16(out, 0);
  const uint32_t root = mc_nbt::doc_root(d);
  for (uint32_t e = mc_nbt::nbt_first(d, root); e; e = mc_nbt::nbt_next(d, e)) {
    // sections and isLightOn are written anew after this loop. Heightmaps is left out of the
    // result, as edits can change the column heights.
    if (name_is(d, e, "sections") || name_is(d, e, "Heightmaps") || name_is(d, e, "isLightOn")) continue;
    if (name_is(d, e, "block_entities")) write_block_entities(x, e);
    else copy_entry(d, e, out);
  }
  const uint32_t st = write_sections(x);
  if (st != kOk) return st;
  // Cleared because patched sections no longer carry light arrays.
  nbt::nbt_byte(out, "isLightOn", 9, 0);
  bytes::put_u8(out, nbt::kEnd);
  return kOk;
}

}  // namespace

// Appends the patched chunk to out, leaving the bytes already there untouched. Only the layout
// with fields in the root is handled. The tables start unfilled; each rebuilt section sets the
// slots it reads.
uint32_t patch_chunk(const save_chunk::ChunkDoc& chunk, const mc_registry::Registry& registry, int32_t cx,
                     int32_t cz, uint64_t mask, Edited edited, bytes::Bytes& out) {
  if (chunk.legacy) return kLegacyLayout;
  Ctx* x = new (std::nothrow) Ctx;
  if (x == nullptr) return kNoMemory;
  x->c = &chunk;
  x->reg = &registry;
  x->cx = cx;
  x->cz = cz;
  x->mask = mask;
  x->edited = edited;
  x->out = &out;
  x->text = textbuf::Buf{};
  x->canon = textbuf::Buf{};
  const uint64_t start = out.len;
  const uint32_t st = patch_into(*x);
  // A section can be refused after much has been written, so the length is cut back to hide the
  // partial chunk. Every status then passes through the same cleanup.
  if (st != kOk) out.len = start;
  textbuf::buf_free(x->text);
  textbuf::buf_free(x->canon);
  delete x;
  return st;
}

}  // namespace save_patch
