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

// Chunk-packet-like bytes: 16x16x16 sections of 4-bit palette indices
// (stone with scattered ores below a wavy surface, air above) packed into
// big-endian 64-bit words, each followed by a 2048-byte light array.
inline Bytes chunk_like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  int section = 0;
  while (b.size() < n) {
    int surface = 24 + int(rng() % 16) - 16 * section;
    uint64_t word = 0;
    int in_word = 0;
    for (int i = 0; i < 4096; ++i) {
      int x = i & 15, z = (i >> 4) & 15, y = i >> 8;
      int h = surface + ((x * 3 + z * 5 + int(seed)) % 7) / 2;
      uint64_t v = y > h ? 0 : y == h ? 3 : y > h - 3 ? 2 : (rng() % 20 == 0 ? 4 + rng() % 4 : 1);
      word |= v << (4 * in_word);
      if (++in_word == 16) {
        for (int k = 7; k >= 0; --k) b.push_back(uint8_t(word >> (8 * k)));
        word = 0;
        in_word = 0;
      }
    }
    for (int i = 0; i < 2048; ++i) b.push_back(surface < 0 ? 0xFF : uint8_t(rng() % 3 == 0 ? 0xEF : 0xFF));
    ++section;
  }
  b.resize(n);
  return b;
}

// Text-like bytes: pseudo-words of a 3000-word vocabulary, the common ones
// far more often (a product of three uniform draws), with spaces, punctuation and line breaks.
inline Bytes text_like(size_t n, uint32_t seed) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sta", "ve", "qui", "dor", "an", "el",
                                    "ti", "pra", "ho", "gu", "bel", "or", "ic", "um", "za"};
  std::mt19937 rng(seed);
  std::vector<std::string> vocab;
  std::mt19937 vrng(12345);
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int k = 0, m = 1 + int(vrng() % 4); k < m; ++k) w += syllables[vrng() % 20];
    vocab.push_back(w);
  }
  Bytes b;
  while (b.size() < n) {
    size_t idx = size_t(rng() % 3000) * (rng() % 3000) * (rng() % 3000) / 9000000;
    for (char c : vocab[idx]) b.push_back(uint8_t(c));
    uint32_t r = rng() % 40;
    b.push_back(uint8_t(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' '));
  }
  b.resize(n);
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
    // One draw per statement: argument evaluation order is unspecified.
    uint32_t kind = rng() % 4, r1 = rng(), r2 = rng();
    switch (kind) {
      case 0: b.insert(b.end(), 1 + r1 % 400, uint8_t(r2)); break;
      case 1: {
        if (b.empty()) break;
        size_t d = 1 + r1 % std::min<size_t>(b.size(), 40000);
        size_t len = 3 + r2 % 300;
        for (size_t k = 0; k < len; ++k) b.push_back(b[b.size() - d]);
        break;
      }
      case 2: { Bytes t = text_like(1 + r1 % 500, r2); b.insert(b.end(), t.begin(), t.end()); break; }
      default: { Bytes t = random_bytes(1 + r1 % 200, r2); b.insert(b.end(), t.begin(), t.end()); break; }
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
