// Shared fixtures of the DEFLATE tests: sample inputs, a bit writer for
// hand-made streams, and the system zlib as an independent codec.
#pragma once

// zlib's function `deflate` would clash with this system's namespace of the
// same name, so its header is read inside a namespace of its own; the
// functions keep their C linkage. The headers zlib pulls in are included
// first so that they stay global.
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstddef>
namespace zlib_oracle {
#include <zlib.h>
}  // namespace zlib_oracle

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codecs/deflate.h"
#include "codecs/textbuf.h"

namespace deflate_fixtures {

using Bytes = std::vector<uint8_t>;
using namespace zlib_oracle;

// A chunk-section-like array: mostly zero 16-bit block states with a few
// runs of repeating palette entries.
inline Bytes chunk_like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n, 0);
  const uint8_t palette[] = {1, 2, 3, 9, 17, 33, 0x40, 0x81};
  size_t i = n / 3;
  while (i < n) {
    size_t run = 1 + rng() % 300;
    uint8_t v = palette[rng() % 8];
    for (size_t k = 0; k < run && i < n; ++k, ++i) b[i] = (k & 1) ? v : uint8_t(v ^ (k % 5));
    i += rng() % 800;
  }
  return b;
}

inline Bytes text_like(size_t n, uint32_t seed) {
  static const char* words[] = {"the ",    "server ", "chunk ", "player ", "block ", "tick ", "of ",
                                "packet ", "and ",    "world ", "\n",      "minecraft:stone ",
                                "{\"text\":", "42, ",  "to "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 15];
    for (const char* p = w; *p && b.size() < n; ++p) b.push_back(uint8_t(*p));
  }
  return b;
}

inline Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Mixture: runs, repeats at all distances, text and noise.
inline Bytes mixed(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    switch (rng() % 4) {
      case 0: b.insert(b.end(), 1 + rng() % 400, uint8_t(rng())); break;
      case 1: {
        if (b.empty()) break;
        size_t d = 1 + rng() % std::min<size_t>(b.size(), 40000);
        size_t len = 3 + rng() % 300;
        for (size_t k = 0; k < len; ++k) b.push_back(b[b.size() - d]);
        break;
      }
      case 2: { Bytes t = text_like(1 + rng() % 500, rng()); b.insert(b.end(), t.begin(), t.end()); break; }
      default: { Bytes t = random_bytes(1 + rng() % 200, rng()); b.insert(b.end(), t.begin(), t.end()); break; }
    }
  }
  b.resize(n);
  return b;
}

// Owns a textbuf::Buf for one test.
struct Out {
  textbuf::Buf buf;
  Out() = default;
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { textbuf::buf_free(buf); }
  Bytes bytes(size_t from = 0) const { return Bytes(buf.data + from, buf.data + buf.len); }
};

// zlib's deflate with full control of its parameters; windowBits < 0 gives
// raw DEFLATE, +16 gzip.
inline Bytes zlib_encode(const Bytes& in, int level, int window_bits, int mem_level, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, mem_level, strategy) != Z_OK) return {};
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytes::value_type*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int rc = zlib_oracle::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : Bytes{};
}

// zlib's inflate; window_bits as above (47: zlib or gzip by header).
inline bool zlib_decode(const Bytes& in, int window_bits, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return false;
  out.assign(in.size() * 4 + 1024, 0);
  z.next_in = const_cast<Bytes::value_type*>(in.data());
  z.avail_in = uInt(in.size());
  int rc;
  for (;;) {
    z.next_out = out.data() + z.total_out;
    z.avail_out = uInt(out.size() - z.total_out);
    rc = zlib_oracle::inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK || z.avail_out != 0) break;
    out.resize(out.size() * 2);
  }
  out.resize(z.total_out);
  bool ok = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ok;
}

// LSB-first bit writer for hand-made streams.
struct BitWriter {
  Bytes bytes;
  uint32_t nbits = 0;
  void bits(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++nbits) {
      if (nbits % 8 == 0) bytes.push_back(0);
      bytes.back() |= uint8_t(((value >> i) & 1) << (nbits % 8));
    }
  }
  // A Huffman code, most significant bit first.
  void code(uint32_t code, uint32_t len) {
    for (uint32_t i = len; i-- > 0;) bits((code >> i) & 1, 1);
  }
};

}  // namespace deflate_fixtures
