// Heap settings of the process: two mallopt calls where the C library is
// glibc, so that large blocks go back to the system when freed (see the
// header for why the thresholds must not slide).
#include "server/dd_heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dd_heap {

bool heap_pin_thresholds() {
#if defined(__GLIBC__)
  // Setting either one stops glibc from raising both; both are set so
  // that neither depends on the other's default.
  const bool map = ::mallopt(M_MMAP_THRESHOLD, kMapThreshold) == 1;
  const bool trim = ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1;
  return map && trim;
#else
  return false;
#endif
}

}  // namespace dd_heap
