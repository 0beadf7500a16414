// dd_heap: the process's heap settings, made once at entry.
//
// glibc's malloc serves a block of 128 KiB or more with a mapping of its own
// and unmaps it when it is freed. But the first time such a block is freed,
// glibc raises that threshold to the block's size (up to 32 MiB) and the
// trim threshold to twice as much: from then on blocks up to that size come
// from the heap of the thread that asks, and each heap keeps up to twice
// that size of free memory at its top. A save reads each region file whole
// (a 16 MiB buffer for a 12 MiB file) on a thread of its own, so from the
// second save on the region buffers came from the save thread's heap and
// stayed resident between saves (12 to 15 MiB for nothing). malloc_trim
// does not give back the top of a thread's heap, so the threshold itself
// has to stay put.
//
// heap_pin_thresholds fixes both thresholds, which turns the raising off:
// a block of kMapThreshold or more is mapped when asked for and unmapped
// when freed, every time, and no heap keeps more than kTrimThreshold of
// free memory at its top. The map threshold lies above every block that is
// asked for over and over (the tick's buffers; per chunk a save writes, its
// compressor's tables and the chunk's bytes, up to 512 KiB), which the heap
// serves and reuses, and below what a save or a large packet asks for once
// (a region file's image, a client's 2 MiB frame or 8 MiB packet), which
// goes back to the system as soon as it is freed. With glibc's own 128 KiB
// a save mapped and unmapped a dozen blocks per chunk it wrote (7% more CPU
// in a soak with a save a minute). The trim threshold is twice the map
// threshold, the ratio glibc keeps when it raises them.
//
// Who may call: main, once, before any other thread starts. With another C
// library, or where a sanitizer replaces malloc, it does nothing and says
// false; the server runs the same, with that library's own behaviour.
#pragma once

#include <cstdint>

namespace dd_heap {

constexpr int32_t kMapThreshold = 1 << 20;
constexpr int32_t kTrimThreshold = 2 * kMapThreshold;

// Fixes the map and trim thresholds as above. True when both were set.
bool heap_pin_thresholds();

}  // namespace dd_heap
