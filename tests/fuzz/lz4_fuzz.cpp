// Fuzzes the LZ4 decoders with arbitrary bytes against liblz4: block
// decoding with and without a dictionary and under the limit flag, and frame
// decoding with an output limit. Whatever decodes must round-trip through
// the compressor. The input itself, or copies of it past one 64 KiB block,
// is compressed as a block and as a frame (the options taken from the
// third byte), and liblz4 must decode both to the same bytes.
//
// liblz4 also refuses blocks that break the compressor's end-of-block rules
// (the last five bytes literals, no match in the last twelve), which ours
// accepts, so the checks run one way: a block liblz4 decodes must decode
// here to the same bytes, and so must the frames liblz4 decodes (every frame
// of the input in turn; legacy frames are not its format). liblz4 decodes a
// match with offset 0, which the format calls corrupt and ours refuses:
// such blocks, and frames holding one, are left out.
#include <lz4.h>
#include <lz4frame.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/common.h"
#include "codecs/lz4.h"

namespace {

constexpr size_t kMaxRaw = 1 << 16;

void check(bool ok) {
  if (!ok) abort();
}

void check_round_trip(const uint8_t* data, size_t n) {
  textbuf::Buf packed{}, back{};
  uint64_t c = lz4::lz4_block_compress(data, n, packed);
  check(c != 0);
  lz4::Result r = lz4::lz4_block_decompress(packed.data, packed.len, n, back);
  check(r.status == lz4::kOk && r.value == n && (n == 0 || std::memcmp(back.data, data, n) == 0));
  textbuf::buf_free(packed);
  textbuf::buf_free(back);
}

// True when a sequence of the block has a match offset of 0.
bool zero_offset(const uint8_t* src, size_t n) {
  size_t i = 0;
  const auto length = [&](size_t v) {
    if (v != 15) return v;
    while (i < n) {
      const uint8_t b = src[i++];
      v += b;
      if (b != 255) break;
    }
    return v;
  };
  while (i < n) {
    const uint8_t token = src[i++];
    i += length(token >> 4);
    if (i + 2 > n) return false;  // the last sequence: literals only
    if ((src[i] | src[i + 1] << 8) == 0) return true;
    i += 2;
    length(token & 15);
  }
  return false;
}

// True when a compressed block of some frame in in[0, n) has a zero offset.
// Walks the frames as far as their headers and block sizes parse.
bool frames_zero_offset(const uint8_t* in, size_t n) {
  size_t at = 0;
  while (at <= n && n - at >= 4) {  // a content checksum may claim bytes past the end
    const uint32_t magic = common::ld32le(in + at, 0);
    if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {  // skippable frame
      if (n - at < 8) return false;
      const uint64_t skip = common::ld32le(in + at, 4);
      if (skip > n - at - 8) return false;
      at += 8 + skip;
      continue;
    }
    if (magic != 0x184D2204u || n - at < 7) return false;
    const uint8_t flg = in[at + 4];
    at += 6 + (flg & 0x08 ? 8 : 0) + (flg & 0x01 ? 4 : 0) + 1;
    for (;;) {
      if (at > n || n - at < 4) return false;
      const uint32_t word = common::ld32le(in + at, 0);
      at += 4;
      if (word == 0) break;
      const size_t len = word & 0x7FFFFFFFu;
      if (len > n - at) return false;
      if (!(word & 0x80000000u) && zero_offset(in + at, len)) return true;
      at += len + (flg & 0x10 ? 4 : 0);
    }
    at += flg & 0x04 ? 4 : 0;
  }
  return false;
}

void same_block(const uint8_t* src, size_t n, size_t raw, const uint8_t* dict, size_t dict_len,
                const lz4::Result& r, const uint8_t* ours) {
  const char* d = reinterpret_cast<const char*>(dict);
  std::vector<char> ref(raw + 1);
  int got = LZ4_decompress_safe_usingDict(reinterpret_cast<const char*>(src), ref.data(), static_cast<int>(n),
                                          static_cast<int>(raw), d, static_cast<int>(dict_len));
  if (got >= 0 && !zero_offset(src, n)) {
    check(r.status == lz4::kOk && r.value == static_cast<uint64_t>(got));
    check(got == 0 || std::memcmp(ours, ref.data(), static_cast<size_t>(got)) == 0);
  }
}

// Every frame of in[0, n) with liblz4; false on no frame at all, any error,
// a truncated frame or more than cap bytes. Legacy frames are not liblz4's frame format:
// `known` is false when one is met.
bool lz4f_decode(const uint8_t* in, size_t n, size_t cap, std::vector<uint8_t>& out, bool& known) {
  known = true;
  if (n == 0) return false;
  LZ4F_dctx* ctx = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) abort();
  bool ok = true;
  size_t at = 0;
  size_t hint = 0;
  uint8_t chunk[65536];
  while (at < n && ok) {
    if (hint == 0 && n - at >= 4 && common::ld32le(in + at, 0) == 0x184C2102u) {
      known = false;
      ok = false;
      break;
    }
    size_t src_size = n - at, dst_size = sizeof chunk;
    hint = LZ4F_decompress(ctx, chunk, &dst_size, in + at, &src_size, nullptr);
    if (LZ4F_isError(hint)) ok = false;
    at += src_size;
    out.insert(out.end(), chunk, chunk + dst_size);
    if (out.size() > cap) ok = false;
    if (ok && src_size == 0 && dst_size == 0) break;  // no progress: the input ends inside a frame
  }
  // Output still held inside the context.
  while (ok && hint != 0) {
    size_t src_size = 0, dst_size = sizeof chunk;
    hint = LZ4F_decompress(ctx, chunk, &dst_size, in + at, &src_size, nullptr);
    if (LZ4F_isError(hint) || dst_size == 0) break;
    out.insert(out.end(), chunk, chunk + dst_size);
    if (out.size() > cap) ok = false;
  }
  LZ4F_freeDecompressionContext(ctx);
  return ok && hint == 0;
}

// Our block and frame encodings of data[0, n), decoded by liblz4. Frame
// options from `opts`: block size id 4 + (opts & 3), checksums and the
// declared size from the next three bits.
void liblz4_reads(const uint8_t* data, size_t n, uint8_t opts) {
  textbuf::Buf block{}, frame{};
  check(lz4::lz4_block_compress(data, n, block) != 0);
  std::vector<char> back(n + 1);
  const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data), back.data(),
                                      static_cast<int>(block.len), static_cast<int>(n));
  check(got == static_cast<int>(n) && (n == 0 || std::memcmp(back.data(), data, n) == 0));

  check(lz4::lz4_frame_compress_opts(data, n, 4 + (opts & 3), opts & 4, opts & 8, opts & 16, frame).status ==
        lz4::kOk);
  std::vector<uint8_t> ref;
  bool known = true;
  check(lz4f_decode(frame.data, frame.len, n, ref, known) && ref.size() == n);
  check(n == 0 || std::memcmp(ref.data(), data, n) == 0);
  textbuf::buf_free(block);
  textbuf::buf_free(frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first two bytes choose the raw size and the dictionary length.
  size_t raw = (size_t{data[0]} << 8 | data[1]) % kMaxRaw;
  size_t dict_len = data[2] % 2 ? data[2] * 64u : 0;
  const uint8_t* body = data + 3;
  size_t n = size - 3;
  uint8_t* dict = dict_len ? static_cast<uint8_t*>(malloc(dict_len)) : nullptr;
  for (size_t i = 0; i < dict_len; i++) dict[i] = static_cast<uint8_t>(i * 31);

  textbuf::Buf out{};
  textbuf::buf_append_text(out, "keep");
  lz4::Result r = lz4::lz4_block_decompress_dict(body, n, raw, dict, dict_len, out);
  check(r.status != lz4::kOk || (r.value <= raw && out.len == 4 + r.value));
  same_block(body, n, raw, dict, dict_len, r, out.data + 4);
  if (r.status == lz4::kOk) check_round_trip(out.data + 4, r.value);
  textbuf::buf_free(out);

  uint8_t* area = static_cast<uint8_t*>(malloc(raw + lz4::kSpare));
  lz4::block_decode(body, n, area, 0, 0, raw, true, dict, dict_len);
  free(area);

  lz4::lz4_frame_decompress_dict(body, n, kMaxRaw, dict, dict_len, out);
  textbuf::buf_free(out);

  lz4::Result f = lz4::lz4_frame_decompress_limited(body, n, kMaxRaw, out);
  std::vector<uint8_t> ref;
  bool known = true;
  if (lz4f_decode(body, n, kMaxRaw, ref, known) && !frames_zero_offset(body, n)) {
    check(f.status == lz4::kOk && out.len == ref.size());
    check(ref.empty() || std::memcmp(out.data, ref.data(), ref.size()) == 0);
  } else if (known && ref.size() > kMaxRaw) {
    check(f.status != lz4::kOk);
  }
  textbuf::buf_free(out);
  free(dict);

  // With the third byte's top bit set: copies of the input (each copy's
  // first byte changed) just past one 64 KiB block.
  if ((data[2] & 0x80) == 0 || n == 0) {
    liblz4_reads(body, n, data[2]);
    return 0;
  }
  std::vector<uint8_t> grown;
  for (size_t copy = 0; grown.size() < 70000; ++copy) {
    grown.insert(grown.end(), body, body + n);
    grown[grown.size() - n] ^= static_cast<uint8_t>(copy);
  }
  liblz4_reads(grown.data(), grown.size(), data[2]);
  return 0;
}
