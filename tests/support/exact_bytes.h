// Test helpers: input bytes held in a heap block of exactly their size.
//
// A reader under test is handed a read view (bytes.h) over the block and
// nothing lies after it: a read one byte past the input is a heap overflow
// that the AddressSanitizer build reports at once, where a buffer with spare
// capacity (a Bytes that grew, a vector) would hide it. Header-only, so that
// the fuzz targets use it as the tests do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/bytes.h"

namespace test_support {

class ExactBytes {
 public:
  ExactBytes(const void* data, size_t size) : block_(new uint8_t[size]) {
    if (size > 0) std::memcpy(block_.get(), data, size);
    view_.data = block_.get();
    view_.cap = view_.len = size;
  }
  explicit ExactBytes(const std::vector<uint8_t>& b) : ExactBytes(b.data(), b.size()) {}
  ExactBytes(const ExactBytes&) = delete;
  ExactBytes& operator=(const ExactBytes&) = delete;

  // The read view over the block (position 0 at first); valid while this
  // lives. Readers only: it is never written, grown or freed.
  bytes::Bytes& view() { return view_; }

 private:
  std::unique_ptr<uint8_t[]> block_;
  bytes::Bytes view_;
};

}  // namespace test_support
