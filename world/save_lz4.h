// save_lz4: the "LZ4Block" chunk stream of region files.
//
// A stream is a run of independent blocks, each a 21-byte header ("LZ4Block",
// a token with the method in its high nibble (0x10 raw, 0x20 LZ4), the
// compressed and raw lengths and a 28-bit XXH32 checksum, little-endian)
// followed by its body, closed by an empty end block. The reader checks every
// declared size against the input and the caller's limit before decoding, so
// a hostile header cannot make it allocate more than the limit plus a block.
#pragma once

#include <cstdint>

#include "codecs/textbuf.h"

namespace save_lz4 {

constexpr uint64_t kHeaderSize = 21;
constexpr uint64_t kMaxWriteBlock = 65536;
constexpr uint64_t kMaxReadBlock = 33554432;
constexpr uint32_t kSeed = 0x9747B28C;

struct BlockHeader {
  uint8_t token;
  uint32_t compressed;
  uint32_t raw;
  uint32_t checksum;
};

enum Status : uint32_t { kOk = 0, kBadBlock = 1, kBadHeader = 2, kChecksum = 3, kOutOfBounds = 5, kNoMemory = 8 };

struct Result {
  uint32_t status;
  uint64_t value;  // bytes appended; valid when status is 0
};

// Decodes a whole stream, appending at most `limit` raw bytes to out. On any
// failure out is cut back to its length before the call.
Result lz4s_decompress(const uint8_t* data, uint64_t n, uint64_t limit, textbuf::Buf& out);
// Appends a whole stream (end block included). Status kNoMemory, with out cut
// back, when the buffer cannot grow.
Result lz4s_compress(const uint8_t* data, uint64_t n, textbuf::Buf& out);
// Appends one block of n <= 65,536 bytes, compressing through scratch.
bool put_block(textbuf::Buf& out, const uint8_t* src, uint64_t n, textbuf::Buf& scratch);
bool has_magic(const uint8_t* data, uint64_t n);
uint32_t ld32le(const uint8_t* p, uint64_t index);
bool push32le(textbuf::Buf& out, uint32_t v);

}  // namespace save_lz4
