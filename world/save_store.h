// save_store: storing one chunk into a region image, or beside it.
//
// A chunk whose compressed form does not fit the region (more than 255
// sectors) is written alone to region/c.X.Z.mcc through the crash-safe file
// writer, and the region gets a one-sector stub pointing there. The region
// image itself is not saved here.
#pragma once

#include <cstdint>

#include "world/mc_anvil.h"

namespace save_store {

bool store_put_chunk(const char* region_dir, uint64_t region_dir_len, int32_t rx, int32_t rz,
                     mc_anvil::Region& region, int32_t lx, int32_t lz, const uint8_t* data, uint64_t n, uint8_t type,
                     uint32_t timestamp);

}  // namespace save_store
