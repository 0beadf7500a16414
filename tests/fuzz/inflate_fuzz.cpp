// Decoder and encoder fuzz target. The first input byte picks the entry
// point and an output limit or a level; the rest is the stream or the data.
// Every decode is checked against zlib, every raw decode also against the
// bit-serial decoder (same status, same bytes), and every success of a
// wrapper against a fresh encode/decode round trip of its output. Every
// encode (raw, zlib and gzip framing, at the level picked, of the data or of
// a longer input made from copies of it) must decode through zlib to the
// data, and an encoder kept for the whole run must write the same bytes as a
// fresh one. The stream bytes' CRC-32 is checked on every path against
// zlib's too.
#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// zlib's function `deflate` would clash with the namespace of that name.
namespace zlib_oracle {
#include <zlib.h>
}  // namespace zlib_oracle

#include "codecs/common.h"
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

// zlib's decode of in[0, len): window_bits -15 raw, 15 zlib, 31 gzip. True
// when the stream ended properly; `out` holds what zlib produced, stopped
// once past cap bytes, and `rest` counts the input bytes after the stream.
bool zlib_decode(const uint8_t* in, uint64_t len, int window_bits, uint64_t cap, std::vector<uint8_t>& out,
                 uint64_t& rest, bool& code_set) {
  using namespace zlib_oracle;
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(len);
  out.clear();
  uint8_t chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK && out.size() <= cap) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = zlib_oracle::inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // the input ends inside the stream
  }
  rest = z.avail_in;
  // zlib also refuses incomplete Huffman code sets (the code-length code's
  // too), which this decoder takes (a stream that then uses a missing code
  // fails here too).
  code_set = z.msg != nullptr && (std::strcmp(z.msg, "invalid literal/lengths set") == 0 ||
                                  std::strcmp(z.msg, "invalid distances set") == 0 ||
                                  std::strcmp(z.msg, "invalid code lengths set") == 0);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// Our result against zlib's for the same input and output cap: a stream
// zlib decodes within the cap must decode to the same bytes. For raw data
// the converse holds too: one zlib refuses, or that passes the cap, must
// fail. The wrappers take their trailer from the input's end and do not
// look at bytes between the data's end and the trailer, which zlib refuses,
// so for them only the first direction holds (with `whole`: zlib must have
// used the whole input).
void same_as_zlib(uint32_t status, const textbuf::Buf& ours, const uint8_t* in, uint64_t len, int window_bits,
                  uint64_t cap, bool whole) {
  std::vector<uint8_t> ref;
  uint64_t rest = 0;
  bool code_set = false;
  bool ok = zlib_decode(in, len, window_bits, cap, ref, rest, code_set) && ref.size() <= cap && (!whole || rest == 0);
  if (!whole && !code_set) check((status == 0) == ok);
  if (ok) {
    check(status == 0);
    check(ours.len == ref.size() && (ref.empty() || std::memcmp(ours.data, ref.data(), ref.size()) == 0));
  }
}

// CRC-32 of in[0, len) continued from a crc taken from the mode byte: the
// default path split at a point taken from it too, and the tables alone.
void crc_paths(const uint8_t* in, uint64_t len, uint8_t mode) {
  static const common::Crc32Tables tables_only = [] {
    common::Crc32Tables t = common::crc32_tables();
    t.use_clmul = 0;
    return t;
  }();
  const uint32_t start = mode * 0x01010101u;
  const uint32_t want = static_cast<uint32_t>(zlib_oracle::crc32(start, in, static_cast<zlib_oracle::uInt>(len)));
  const uint64_t split = (mode * 131u) % (len + 1);
  const common::Crc32Tables& t = common::crc32_tables();
  check(common::crc32_more(t, common::crc32_more(t, start, in, split), in + split, len - split) == want);
  check(common::crc32_more(tables_only, start, in, len) == want);
}

// zlib's decode of our encoding of data[0, n) must be exactly data[0, n),
// with no input left over.
void zlib_reads(const textbuf::Buf& packed, int window_bits, const uint8_t* data, uint64_t n) {
  std::vector<uint8_t> ref;
  uint64_t rest = 0;
  bool code_set = false;
  check(zlib_decode(packed.data, packed.len, window_bits, n, ref, rest, code_set) && rest == 0);
  check(ref.size() == n && (n == 0 || std::memcmp(ref.data(), data, n) == 0));
}

// Our encoders on data[0, n) at a level, checked by zlib and by our decoder.
void encoders(const uint8_t* data, uint64_t n, uint64_t level) {
  static deflate::Encoder kept{};  // used for every input of the run
  Owned fresh, again, back;
  check(deflate::deflate(data, n, level, fresh.b).status == 0);
  check(deflate::deflate_with(kept, data, n, level, again.b).status == 0);
  check(again.b.len == fresh.b.len && std::memcmp(again.b.data, fresh.b.data, fresh.b.len) == 0);
  zlib_reads(fresh.b, -15, data, n);
  deflate::Result r = deflate::inflate(fresh.b.data, fresh.b.len, back.b);
  check(r.status == 0 && r.value == n && (n == 0 || std::memcmp(back.b.data, data, n) == 0));

  Owned zlib_framed, gzip_framed;
  check(deflate::zlib_compress_with(kept, data, n, level, zlib_framed.b).status == 0);
  zlib_reads(zlib_framed.b, 15, data, n);
  check(deflate::gzip_compress(data, n, level, gzip_framed.b).status == 0);
  zlib_reads(gzip_framed.b, 31, data, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint8_t* in = data + 1;
  const uint64_t len = size - 1;
  crc_paths(in, len, mode);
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
      same_as_zlib(a.status, out.b, in, len, -15, limit == 0 ? UINT64_MAX - 1 : limit, false);
      break;
    }
    case 1:
    case 2: {
      bool gzip = (mode & 3) == 2;
      uint64_t cap = limit == 0 ? deflate::kStorageLimit : limit;
      deflate::Result r = gzip ? deflate::gzip_decompress_limited(in, len, cap, out.b)
                               : deflate::zlib_decompress_limited(in, len, cap, out.b);
      check(out.b.len <= cap);
      same_as_zlib(r.status, out.b, in, len, gzip ? 31 : 15, cap, true);
      if (r.status != 0) break;
      // Whatever decoded must survive our own encoder and decoder.
      Owned again, back;
      check(deflate::zlib_compress(out.b.data, out.b.len, 6, again.b).status == 0);
      check(deflate::zlib_decompress(again.b.data, again.b.len, back.b).status == 0);
      check(back.b.len == out.b.len && (out.b.len == 0 || std::memcmp(back.b.data, out.b.data, out.b.len) == 0));
      break;
    }
    default: {
      // Encoders on arbitrary bytes at a level from the mode byte; from mode
      // 0xC0 on, on copies of the bytes (each copy's first byte changed) to
      // just past two windows and the grouped search's 64 KiB.
      const uint64_t level = (mode >> 2) % 10;
      if (mode < 0xC0 || len == 0) {
        encoders(in, len, level);
        break;
      }
      std::vector<uint8_t> grown;
      for (uint64_t copy = 0; grown.size() < 70000; ++copy) {
        grown.insert(grown.end(), in, in + len);
        grown[grown.size() - len] ^= static_cast<uint8_t>(copy);
      }
      encoders(grown.data(), grown.size(), level);
      break;
    }
  }
  return 0;
}
