// Fuzzes the LZ4 decoders with arbitrary bytes: block decoding with and
// without a dictionary and under the limit flag, and frame decoding with an
// output limit. Whatever decodes must round-trip through the compressor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/lz4.h"

namespace {

constexpr size_t kMaxRaw = 1 << 16;

void check_round_trip(const uint8_t* data, size_t n) {
  textbuf::Buf packed{}, back{};
  uint64_t c = lz4::lz4_block_compress(data, n, packed);
  if (c == 0) abort();
  lz4::Result r = lz4::lz4_block_decompress(packed.data, packed.len, n, back);
  if (r.status != lz4::kOk || r.value != n || (n && std::memcmp(back.data, data, n) != 0)) abort();
  textbuf::buf_free(packed);
  textbuf::buf_free(back);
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
  if (r.status == lz4::kOk && (r.value > raw || out.len != 4 + r.value)) abort();
  if (r.status == lz4::kOk) check_round_trip(out.data + 4, r.value);
  textbuf::buf_free(out);

  uint8_t* area = static_cast<uint8_t*>(malloc(raw + lz4::kSpare));
  lz4::block_decode(body, n, area, 0, 0, raw, true, dict, dict_len);
  free(area);

  lz4::lz4_frame_decompress_dict(body, n, kMaxRaw, dict, dict_len, out);
  textbuf::buf_free(out);
  free(dict);
  return 0;
}
