// lz4: the LZ4 block format in both directions, and the LZ4 frame format
// (frames, legacy frames and skippable frames) built on it.
//
// A block is a series of sequences (token, literals, 16-bit offset, match
// length); it carries no size, so every decoder is told the most bytes the
// block may produce and never writes past it. Every operation appends to a
// caller-owned textbuf::Buf after the bytes already there, which are never
// read and never serve as match history. On a failure the bytes appended so
// far may sit in the buffer's spare room, but its length is only advanced on
// success. Results are {status, value} with the Status codes below; they are
// not the DEFLATE codes and have their own type so the two cannot be mixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/common.h"
#include "codecs/textbuf.h"

namespace lz4 {

enum Status : uint32_t {
  kOk = 0,
  kBadData = 1,        // a malformed block
  kBadHeader = 2,      // frame format only
  kChecksum = 3,       // frame format only
  kInputEnds = 4,      // the input ends early
  kOverLimit = 5,      // the caller's output limit would be passed
  kNoMemory = 6,       // the output buffer cannot grow
  kNeedDict = 8,       // frame format only
  kReadError = 9,      // the byte source failed (frame format only)
};

struct Result {
  uint32_t status;
  uint64_t value;  // bytes appended (or a position, for block_decode); valid when status is 0
};

// Spare bytes every decoder keeps after the output end for word-wide copies.
constexpr size_t kSpare = 32;

// Decodes one block that may produce at most raw_size bytes, appending them.
// Matches may reach the bytes of this call and, before them, the end of the
// dictionary (null and 0: none). Producing fewer than raw_size bytes is not
// an error here: callers compare value with what they expect. A block that
// would produce more is status 1.
Result lz4_block_decompress_dict(const uint8_t* src, size_t n, size_t raw_size, const uint8_t* dict,
                                 size_t dict_len, textbuf::Buf& out);
Result lz4_block_decompress(const uint8_t* src, size_t n, size_t raw_size, textbuf::Buf& out);

// The decoding core. base[op .. oend + kSpare) must be writable; matches reach
// back to hist and then into the dictionary. With limit set, running past
// oend is status 5 rather than 1. value is the new output position.
Result block_decode(const uint8_t* src, size_t n, uint8_t* base, size_t op, size_t hist, size_t oend, bool limit,
                    const uint8_t* dict, size_t dict_len);

// Compresses n bytes into one block and returns the bytes appended (at least
// 1: an empty input gives the block 00). Returns 0, with the buffer's length
// unchanged, when the buffer cannot grow to the room it needs. Output is the
// same for the same input on every run. acceleration >= 1 trades ratio for
// speed; callers pass 1.
uint64_t block_compress_accel(const uint8_t* src, size_t n, textbuf::Buf& out, uint64_t acceleration);
uint64_t lz4_block_compress(const uint8_t* src, size_t n, textbuf::Buf& out);
// The largest block n input bytes can give.
uint64_t lz4_block_bound(uint64_t n);
uint32_t hash4(uint32_t v, uint32_t bits);
// Appends one sequence: the literals src[lit_start, lit_start + lit_count) and,
// when has_match, the offset and match length (>= 4). False when the buffer
// cannot grow (nothing appended).
bool emit_seq(textbuf::Buf& out, const uint8_t* src, size_t n, size_t lit_start, size_t lit_count, uint32_t offset,
              size_t match_len, bool has_match);
// True when the bytes begin with an LZ4, legacy or skippable frame magic.
bool lz4_is_frame(const uint8_t* p, size_t n);

}  // namespace lz4
