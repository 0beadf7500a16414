// sv_peek: the block query's cache of world columns, so that digging,
// placing and item physics read the world source once per column rather
// than once per request or per item.
//
// A column filled through the world source is packed and kept under its
// chunk key: a section holding one state keeps only that state; another
// keeps a palette of up to 256 states and one byte per block, or its 4096
// states as they are when it has more. Generated terrain packs to about a
// fifth of the filled column (some 36 KiB instead of 192 KiB of states).
// The packed columns live in an sv_frames table capped at 4096 columns and
// 32 MiB: past either cap the least recently used ones are dropped, so a
// column is filled again only when more columns are in use at once than
// the caps hold. A column whose packed form cannot be kept (no memory) is
// answered from the filled buffer and filled again next time.
//
// Entries are never invalidated: world sources do not change, and the
// edit record is looked up before this cache. A fill that fails is not
// kept: the same column is asked again next time (the saved-world source
// remembers missing region files itself).
//
// Cost: a hit is one hash probe (none when the column is the one asked
// last) and two array reads; a miss is one world-source fill plus one pass
// over its states. Server thread only.
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"
#include "world/sv_frames.h"
#include "world/sv_world.h"

namespace sv_peek {

constexpr uint64_t kByteCap = 32ull << 20;
constexpr uint64_t kColumnCap = 4096;
constexpr uint32_t kPaletteMax = 256;

struct Peek {
  Peek() = default;
  Peek(const Peek&) = delete;
  Peek& operator=(const Peek&) = delete;
  Peek(Peek&&) = default;
  Peek& operator=(Peek&&) = default;

  sv_frames::Cache columns;        // chunk key -> packed column
  sv_world::Column fill;           // the world source writes here, then it is packed
  uint16_t* slot_of = nullptr;     // 65536 entries: a state's palette slot while packing, owned
  textbuf::Buf packed;             // the packer's output before it is stored
  uint64_t memo_key = 0;           // the column asked last, and its packed bytes in `columns`
  const uint8_t* memo = nullptr;
  uint64_t fills = 0;              // world-source fills asked for, failed ones included
};

// Buffers for columns of `sections` sections; false when memory runs out
// (the cache then answers -1 until freed and built again).
bool peek_new(Peek& p, uint64_t sections);
void peek_free(Peek& p);

// The world source's state at (x, y, z), y inside the world's height; -1
// when the column cannot be filled or the world is taller than the buffers.
int64_t peek_state(Peek& p, sv_world::World& world, int32_t x, int32_t y, int32_t z);
// Number of columns kept.
uint64_t peek_columns(const Peek& p);

}  // namespace sv_peek
