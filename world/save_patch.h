// save_patch: the new NBT of a stored chunk with its edited sections
// rebuilt, everything else kept.
//
// Only the 1.18+ layout is patched (a "Level" chunk is refused). The root's
// entries are copied in stored order except "sections" (written after them),
// "Heightmaps" (dropped: the game recomputes them), "isLightOn" (written as
// 0 at the end, so the game relights the chunk) and "block_entities" (kept
// without the entities standing at edited positions).
//
// Sections: Y -8..27 in ascending order, the first stored section of each Y
// (later ones with the same Y are dropped), a new section for an edited Y
// the chunk does not store; then every stored section outside -8..27, in
// stored order and unchanged. An unedited section is copied as it is. An
// edited one keeps every entry but "block_states", "SkyLight" and
// "BlockLight" and gets block states rebuilt from its own stored palette
// and data: each position keeps its stored palette entry, byte for byte,
// unless an edit is recorded there, so blocks and properties the registry
// does not know survive. An edited state whose text equals a stored entry's
// reuses that entry; other edited states get a new entry from the registry
// ("minecraft:air" for a state it cannot name). Palette order is order of
// first appearance; indices packed at max(4, bits for the palette).
//
// A stored edited section whose block data cannot be decoded refuses the
// whole chunk: it is never written as air. Work is bounded by the stored
// document and 4096 positions per edited section.
#pragma once

#include <cstdint>

#include "protocol/bytes.h"
#include "protocol/mc_registry.h"
#include "world/save_chunk.h"

namespace save_patch {

constexpr int32_t kLowY = -8;
constexpr int32_t kHighY = 27;

// True and the state when an edit is recorded at the world position.
using EditedHook = bool (*)(const void* env, int32_t x, int32_t y, int32_t z, int32_t& state);

struct Edited {
  EditedHook fn;
  const void* env;
};

enum Status : uint32_t { kOk = 0, kLegacyLayout = 1, kBadSection = 2, kBadSections = 3, kNoMemory = 4 };

// Appends the patched chunk (cx, cz), a root compound with an empty name, to
// out. `mask` holds bit (Y + 8) for each edited section Y.
// Anything but kOk leaves out's length as it was; write failures show as
// out's error flag (kOk is still returned), which the caller checks.
uint32_t patch_chunk(const save_chunk::ChunkDoc& chunk, const mc_registry::Registry& registry, int32_t cx,
                     int32_t cz, uint64_t mask, Edited edited, bytes::Bytes& out);

}  // namespace save_patch
