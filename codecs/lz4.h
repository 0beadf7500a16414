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

// ---- frames ----------------------------------------------------------------
//
// Decoding reads every frame of the input in turn: LZ4 frames (descriptor,
// blocks, end mark, optional checksums), legacy frames and skippable frames.
// Encoding writes one LZ4 frame with independent blocks. Encoders return
// status 6 when the output cannot grow; the bytes appended before that are
// left for the caller to discard.

constexpr uint32_t kLegacyBlockMax = 8388608;
constexpr uint32_t kLegacyMaxCompressed = 0x808090;  // block bound of 8 MiB

struct Decoder {
  common::Source src;
  textbuf::Buf out;   // output of the streaming read
  uint64_t read_off;  // next byte of out to hand to the reader
  uint32_t state;     // 0 between frames, 1 in a frame, 3 in a legacy frame, 9 finished
  uint32_t frames;    // frames started
  uint8_t linked;
  uint8_t block_sums;
  uint8_t content_sum;
  uint64_t block_max;
  common::Xxh32 hash;    // of the frame's decoded bytes
  uint64_t hist_start;   // linked blocks may not reach before this output position
  uint64_t limit;        // 0: none
  uint64_t produced;
  const uint8_t* dict;
  uint64_t dict_len;
  uint8_t has_pending_magic;
  uint32_t pending_magic;
};

struct Encoder {
  uint32_t block_id;  // 4..7
  uint8_t content_sum;
  uint8_t block_sums;
  textbuf::Buf pending;  // input not yet written as a block
  common::Xxh32 hash;    // over all input
  uint8_t header_written;
  uint64_t content_size;  // 0: not declared
  uint64_t acceleration;
};

// One-shot decoding of every frame in the input; value = bytes appended.
Result lz4_frame_decompress(const uint8_t* in, size_t n, textbuf::Buf& out);
// The same, status 5 rather than producing more than limit bytes.
Result lz4_frame_decompress_limited(const uint8_t* in, size_t n, uint64_t limit, textbuf::Buf& out);
// limit 0: none. The dictionary must outlive the call.
Result lz4_frame_decompress_dict(const uint8_t* in, size_t n, uint64_t limit, const uint8_t* dict, size_t dict_len,
                                 textbuf::Buf& out);

// Streaming decoders. The source record moves in; lz4_dec_close frees
// what the decoder owns (a descriptor is not closed).
void dec_new(Decoder& d, common::Source&& src);
void lz4_dec_open_mem(Decoder& d, const uint8_t* p, size_t n);
void lz4_dec_open_fd(Decoder& d, int fd);
void lz4_dec_open_source(Decoder& d, common::Source&& src);
// The dictionary must stay valid while the decoder uses it.
void lz4_dec_set_dict(Decoder& d, const uint8_t* dict, size_t len);
// Copies up to n decoded bytes; value 0 at the end of the stream.
Result lz4_dec_read(Decoder& d, uint8_t* dst, size_t n);
void lz4_dec_close(Decoder& d);
uint64_t lz4_dec_size();

// Decoding steps. lz4_step advances by one unit (header, block, end mark,
// skipped frame); value 0 means the stream is finished.
Result lz4_step(Decoder& d, textbuf::Buf& out);
uint32_t read_descriptor(Decoder& d);
uint32_t decode_into(Decoder& d, const uint8_t* data, size_t len, bool stored, textbuf::Buf& out);
uint32_t rd32(Decoder& d, uint32_t& v);
// Like rd32, but at the exhausted input sets end and returns 0.
uint32_t rd32_or_end(Decoder& d, uint32_t& v, bool& end);
// Block maximum size of an id; 0 for ids the format refuses.
uint64_t bmax_of(uint32_t id);

// One frame: 4 MiB blocks, content checksum, size declared when n > 0.
Result lz4_frame_compress(const uint8_t* in, size_t n, textbuf::Buf& out);
// block_id is clamped to 4..7; the size is declared when asked and n > 0.
Result lz4_frame_compress_opts(const uint8_t* in, size_t n, uint32_t block_id, bool content_sum, bool block_sums,
                               bool declare_size, textbuf::Buf& out);
void lz4_enc_new(Encoder& e, uint32_t block_id, bool content_sum, bool block_sums, uint64_t content_size);
// Writes the header on first use and every block the input completes.
Result lz4_enc_write(Encoder& e, const uint8_t* p, size_t n, textbuf::Buf& out);
// Writes what is pending, the end mark and the content checksum.
Result lz4_enc_finish(Encoder& e, textbuf::Buf& out);
void lz4_enc_free(Encoder& e);
bool enc_header(Encoder& e, textbuf::Buf& out);
bool enc_block(Encoder& e, const uint8_t* p, size_t n, textbuf::Buf& out);
bool put32(textbuf::Buf& out, uint32_t v);

}  // namespace lz4
