// The block query's column cache: columns filled once through the world
// source, packed section by section (one state, a byte palette, or raw
// states) and kept in a bounded least-recently-used table keyed by chunk.
//
// Packed column: one 32-bit word per section, then the sections' data.
// A word with the top bit set holds the section's only state in its low 16
// bits; otherwise it is the byte offset of the section's data: a 16-bit
// palette size n (0: no palette), 16 bits of padding, then either n states
// and 4096 one-byte palette slots, or 4096 states. Numbers are stored in the
// machine's order and read with memcpy (the table's copies are byte blocks).
#include "play/sv_peek.h"

#include <cstdlib>
#include <cstring>

#include "play/sv_edits.h"

namespace sv_peek {

namespace {

constexpr uint32_t kUniform = 0x80000000u;
constexpr uint16_t kNoSlot = 0xFFFF;
constexpr uint64_t kStates = sv_world::kStatesPerSection;
constexpr uint64_t kSectionHead = 4;  // palette size and padding

uint16_t load16(const uint8_t* p) {
  uint16_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t load32(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The palette of one section in `palette` (slots set in p.slot_of); 0 when
// it has more than kPaletteMax states. p.slot_of is left as it was found.
uint32_t palette_of(Peek& p, const uint16_t* states, uint16_t* palette, uint8_t* slots) {
  uint32_t n = 0;
  bool over = false;
  for (uint64_t i = 0; i < kStates; ++i) {
    uint16_t& slot = p.slot_of[states[i]];
    if (slot == kNoSlot) {
      if (n == kPaletteMax) {
        over = true;
        break;
      }
      slot = static_cast<uint16_t>(n);
      palette[n++] = states[i];
    }
    slots[i] = static_cast<uint8_t>(slot);
  }
  for (uint32_t k = 0; k < n; ++k) p.slot_of[palette[k]] = kNoSlot;
  return over ? 0 : n;
}

bool put16(textbuf::Buf& b, uint16_t v) { return textbuf::buf_append(b, &v, sizeof v); }

// Packs the filled column into p.packed; false when memory runs out.
bool pack(Peek& p) {
  const uint64_t sections = p.fill.sections;
  textbuf::Buf& out = p.packed;
  out.len = 0;
  if (!textbuf::buf_reserve(out, sections * 4)) return false;
  out.len = sections * 4;
  uint16_t palette[kPaletteMax];
  uint8_t slots[kStates];
  for (uint64_t s = 0; s < sections; ++s) {
    const uint16_t* states = p.fill.states + s * kStates;
    const uint32_t n = palette_of(p, states, palette, slots);
    uint32_t word = 0;
    if (n == 1) {
      word = kUniform | palette[0];
    } else {
      word = static_cast<uint32_t>(out.len);
      bool ok = put16(out, static_cast<uint16_t>(n)) && put16(out, 0);
      if (n != 0) {
        ok = ok && textbuf::buf_append(out, palette, n * sizeof(uint16_t)) && textbuf::buf_append(out, slots, kStates);
      } else {
        ok = ok && textbuf::buf_append(out, states, kStates * sizeof(uint16_t));
      }
      if (!ok) return false;
    }
    std::memcpy(out.data + s * 4, &word, sizeof word);
  }
  return true;
}

// The state at `local` (0..4095) of section s of a packed column.
int64_t packed_state(const uint8_t* column, uint64_t s, uint64_t local) {
  const uint32_t word = load32(column + s * 4);
  if ((word & kUniform) != 0) return word & 0xFFFF;
  const uint8_t* data = column + word;
  const uint16_t n = load16(data);
  const uint8_t* body = data + kSectionHead;
  if (n == 0) return load16(body + local * 2);
  return load16(body + static_cast<uint64_t>(body[n * 2 + local]) * 2);
}

}  // namespace

bool peek_new(Peek& p, uint64_t sections) {
  p.columns.byte_cap = kByteCap;
  p.columns.entry_cap = kColumnCap;
  p.slot_of = static_cast<uint16_t*>(std::malloc(65536 * sizeof(uint16_t)));
  if (p.slot_of != nullptr) std::memset(p.slot_of, 0xFF, 65536 * sizeof(uint16_t));
  const bool column = sv_world::column_new(p.fill, sections);
  return column && p.slot_of != nullptr;
}

void peek_free(Peek& p) {
  sv_frames::cache_free(p.columns);
  sv_world::column_free(p.fill);
  std::free(p.slot_of);
  p.slot_of = nullptr;
  textbuf::buf_free(p.packed);
  p.memo_key = 0;
  p.memo = nullptr;
}

int64_t peek_state(Peek& p, sv_world::World& world, int32_t x, int32_t y, int32_t z) {
  if (p.fill.states == nullptr || p.slot_of == nullptr || world.fill == nullptr) return -1;
  if (world.height < 0 || static_cast<uint64_t>(world.height) > p.fill.sections * 16) return -1;
  const int64_t row = static_cast<int64_t>(y) - world.min_y;
  if (row < 0 || row >= world.height) return -1;
  const uint64_t s = static_cast<uint64_t>(row) >> 4;
  const uint64_t local = (static_cast<uint64_t>(row) & 15) * 256 + static_cast<uint64_t>(z & 15) * 16 +
                         static_cast<uint64_t>(x & 15);
  const int32_t cx = x >> 4, cz = z >> 4;
  const uint64_t key = sv_edits::chunk_key(cx, cz);
  if (key != p.memo_key) {
    const sv_frames::Entry* e = sv_frames::cache_get(p.columns, key, 0, 0);
    if (e == nullptr) {
      p.fills++;
      p.memo_key = 0;  // storing may move or drop any kept column
      p.memo = nullptr;
      if (!sv_world::world_fill(world, cx, cz, p.fill)) return -1;
      e = pack(p) ? sv_frames::cache_put(p.columns, key, 0, 0, p.packed.data, p.packed.len) : nullptr;
      if (e == nullptr) return p.fill.states[s * kStates + local];  // not kept: the filled buffer answers
    }
    p.memo_key = key;
    p.memo = e->data;
  }
  return packed_state(p.memo, s, local);
}

uint64_t peek_columns(const Peek& p) { return p.columns.count; }

}  // namespace sv_peek
