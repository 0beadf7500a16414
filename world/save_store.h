// save_store: storing one chunk into a region image, or beside it.
//
// A chunk whose compressed form does not fit the region (more than 255
// sectors) is written alone to region/c.X.Z.mcc through the crash-safe file
// writer, and the region gets a one-sector stub pointing there. The region
// image itself is not saved here. store_chunk says what went wrong, so a
// caller can name the chunk and the cause in its log line.
#pragma once

#include <cstdint>

#include "world/mc_anvil.h"

namespace save_store {

// Stores chunk (lx, lz) of region (rx, rz) with compression `type`:
//  {kOk, 0}: in the region image; {kOk, 1}: in c.X.Z.mcc, with a stub in
//  the image; {kBadCompression, 0}: unknown type or the data cannot be
//  compressed; {kNoMemory, 0}: the image cannot grow; {kWriteFailed, errno}:
//  the external file cannot be written (the image is then unchanged). The
//  WARN lines of the attributes a replaced external file could not keep
//  are appended to *warnings when given.
mc_anvil::Result store_chunk(const char* region_dir, uint64_t region_dir_len, int32_t rx, int32_t rz,
                             mc_anvil::Region& region, int32_t lx, int32_t lz, const uint8_t* data, uint64_t n,
                             uint8_t type, uint32_t timestamp, std::vector<std::string>* warnings = nullptr);
// store_chunk's status is kOk.
bool store_put_chunk(const char* region_dir, uint64_t region_dir_len, int32_t rx, int32_t rz,
                     mc_anvil::Region& region, int32_t lx, int32_t lz, const uint8_t* data, uint64_t n, uint8_t type,
                     uint32_t timestamp);

}  // namespace save_store
