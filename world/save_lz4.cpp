/*
 * Packs bytes into a framed LZ4 stream and unpacks such a stream. For writing, lz4s_compress cuts
 * the input into blocks, put_block stores each one compressed or raw, whichever is smaller, and a
 * header with zero lengths ends the stream. For reading, lz4s_decompress goes from header to
 * header, appends each body to out and compares its checksum. Both note the length of out at the
 * start, and fail cuts back to it, dropping blocks that had already succeeded.
 */
#include "world/save_lz4.h"

#include <cstring>

#include "codecs/common.h"
#include "codecs/lz4.h"

namespace save_lz4 {

namespace {

constexpr char kMagic[8] = {'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k'};
constexpr uint8_t kMethodRaw = 0x10;
constexpr uint8_t kMethodLz4 = 0x20;
// Fills the token's low nibble, giving 0x16 or 0x26 when writing; the reader masks it off.
constexpr uint8_t kLevel = 6;
constexpr uint32_t kChecksumMask = 0x0FFFFFFF;

// Covers the raw bytes, not the compressed body. The top four bits are cleared on both sides, so
// 0xF2345678 is stored and compared as 0x02345678.
uint32_t block_checksum(const uint8_t* p, uint64_t n) { return common::xxh32(p, n, kSeed) & kChecksumMask; }

bool put_header(textbuf::Buf& out, uint8_t token, uint32_t c, uint32_t r, uint32_t checksum) {
  return textbuf::buf_append(out, kMagic, sizeof kMagic) && textbuf::buf_push(out, token) && push32le(out, c) &&
         push32le(out, r) && push32le(out, checksum);
}

Result fail(textbuf::Buf& out, size_t start, uint32_t status) {
  out.len = start;
  return {status, 0};
}

}  // namespace

uint32_t ld32le(const uint8_t* p, uint64_t index) {
  p += index;
  // Each byte is widened before its shift, as a promoted int could not hold a byte of 0x80 or more
  // shifted by 24. The caller must have checked that four bytes are there.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool push32le(textbuf::Buf& out, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  return textbuf::buf_append(out, b, 4);
}

bool has_magic(const uint8_t* data, uint64_t n) { return n >= 8 && std::memcmp(data, kMagic, 8) == 0; }

Result lz4s_decompress(const uint8_t* data, uint64_t n, uint64_t limit, textbuf::Buf& out) {
  const size_t start = out.len;
  uint64_t p = 0, total = 0;
  while (p < n) {
    if (n - p < kHeaderSize || !has_magic(data + p, n - p)) return fail(out, start, kBadHeader);
    BlockHeader h{data[p + 8], ld32le(data, p + 9), ld32le(data, p + 13), ld32le(data, p + 17)};
    // The end block stops the loop before its token or checksum is looked at, and bytes after it
    // are ignored.
    if (h.compressed == 0 && h.raw == 0) break;
    const uint8_t* body = data + p + kHeaderSize;
    // The header check above guarantees that this subtraction cannot wrap below zero.
    if (h.compressed > n - p - kHeaderSize || h.raw > kMaxReadBlock) return fail(out, start, kOutOfBounds);
    total += h.raw;
    if (total > limit) return fail(out, start, kOutOfBounds);
    const size_t before = out.len;
    const uint8_t method = h.token & 0xF0;
    if (method == kMethodRaw) {
      if (h.compressed != h.raw) return fail(out, start, kBadBlock);
      if (!textbuf::buf_append(out, body, h.raw)) return fail(out, start, kNoMemory);
    } else if (method == kMethodLz4) {
      lz4::Result r = lz4::lz4_block_decompress_dict(body, h.compressed, h.raw, nullptr, 0, out);
      if (r.status != lz4::kOk || r.value != h.raw) return fail(out, start, kBadBlock);
    } else {
      return fail(out, start, kBadHeader);
    }
    // out.data is read again here because appending may have moved the buffer.
    if (block_checksum(out.data + before, h.raw) != h.checksum) return fail(out, start, kChecksum);
    p += kHeaderSize + h.compressed;
  }
  return {kOk, out.len - start};
}

bool put_block(textbuf::Buf& out, const uint8_t* src, uint64_t n, textbuf::Buf& scratch) {
  scratch.len = 0;
  uint64_t c = lz4::block_compress_accel(src, n, scratch, 1);
  if (c == 0) return false;
  const uint32_t sum = block_checksum(src, n);
  const uint32_t raw = static_cast<uint32_t>(n);
  // At c equal to n the block is stored raw, since compression would gain nothing.
  if (c < n) {
    return put_header(out, kMethodLz4 | kLevel, static_cast<uint32_t>(c), raw, sum) &&
           textbuf::buf_append(out, scratch.data, c);
  }
  return put_header(out, kMethodRaw | kLevel, raw, raw, sum) && textbuf::buf_append(out, src, n);
}

Result lz4s_compress(const uint8_t* data, uint64_t n, textbuf::Buf& out) {
  const size_t start = out.len;
  textbuf::Buf scratch;
  bool ok = true;
  // 150,000 bytes become blocks of 65,536, 65,536 and 18,928. Empty input skips the loop and
  // yields just the 21-byte end block.
  for (uint64_t p = 0; p < n && ok; p += kMaxWriteBlock) {
    ok = put_block(out, data + p, n - p < kMaxWriteBlock ? n - p : kMaxWriteBlock, scratch);
  }
  ok = ok && put_header(out, kMethodRaw | kLevel, 0, 0, 0);
  textbuf::buf_free(scratch);
  if (!ok) return fail(out, start, kNoMemory);
  return {kOk, out.len - start};
}

}  // namespace save_lz4
