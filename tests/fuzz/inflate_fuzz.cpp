// Decoder fuzz target. The first input byte picks the entry point and an
// output limit; the rest is the stream. Every raw decode is checked against
// the bit-serial decoder (same status, same bytes), and every success of a
// wrapper against a fresh encode/decode round trip of its output.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/deflate.h"
#include "codecs/textbuf.h"

namespace {

struct Owned {
  textbuf::Buf b{};
  ~Owned() { textbuf::buf_free(b); }
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint8_t* in = data + 1;
  const uint64_t len = size - 1;
  // Limits from none up to 1 MiB; small ones hit the limit paths often.
  static const uint64_t kLimits[8] = {0, 1, 7, 100, 1000, 65536, 1 << 20, 300};
  const uint64_t limit = kLimits[(mode >> 2) & 7];
  Owned out, ref;
  switch (mode & 3) {
    case 0: {
      deflate::Result a = deflate::inflate_limited(in, len, limit, out.b);
      deflate::Result b = deflate::inflate_serial(in, len, limit, ref.b);
      check(a.status == b.status);
      check(out.b.len == ref.b.len);
      check(out.b.len == 0 || std::memcmp(out.b.data, ref.b.data, out.b.len) == 0);
      check(a.status != 0 || a.value == out.b.len);
      check(limit == 0 || out.b.len <= limit);
      break;
    }
    case 1:
    case 2: {
      bool gzip = (mode & 3) == 2;
      uint64_t cap = limit == 0 ? deflate::kStorageLimit : limit;
      deflate::Result r = gzip ? deflate::gzip_decompress_limited(in, len, cap, out.b)
                               : deflate::zlib_decompress_limited(in, len, cap, out.b);
      check(out.b.len <= cap);
      if (r.status != 0) break;
      // Whatever decoded must survive our own encoder and decoder.
      Owned again, back;
      check(deflate::zlib_compress(out.b.data, out.b.len, 6, again.b).status == 0);
      check(deflate::zlib_decompress(again.b.data, again.b.len, back.b).status == 0);
      check(back.b.len == out.b.len && (out.b.len == 0 || std::memcmp(back.b.data, out.b.data, out.b.len) == 0));
      break;
    }
    default: {
      // Encoder on arbitrary bytes at a level from the mode byte.
      uint64_t level = (mode >> 2) % 10;
      check(deflate::deflate(in, len, level, out.b).status == 0);
      deflate::Result r = deflate::inflate(out.b.data, out.b.len, ref.b);
      check(r.status == 0 && r.value == len && (len == 0 || std::memcmp(ref.b.data, in, len) == 0));
      break;
    }
  }
  return 0;
}
