/*
 * Grows byte buffers and measures UTF-8 sequences. The append functions all go through buf_append,
 * which asks buf_reserve for room before it copies, so len moves only after the bytes are in
 * place.
 */
#include "codecs/textbuf.h"

#include <cstdlib>
#include <cstring>

namespace textbuf {

bool buf_reserve(Buf& b, size_t need) {
  if (need <= b.cap) return true;
  size_t cap = b.cap == 0 ? 64 : b.cap;
  while (cap < need) {
    if (cap > SIZE_MAX / 2) return false;
    cap *= 2;
  }
  void* p = std::realloc(b.data, cap);
  // A failed realloc keeps the old block, so data and cap are still valid and must not be touched.
  if (!p) return false;
  b.data = static_cast<uint8_t*>(p);
  b.cap = cap;
  return true;
}

bool buf_append(Buf& b, const void* p, size_t n) {
  if (n == 0) return true;
  if (n > SIZE_MAX - b.len || !buf_reserve(b, b.len + n)) return false;
  std::memcpy(b.data + b.len, p, n);
  b.len += n;
  return true;
}

bool buf_push(Buf& b, uint8_t byte) { return buf_append(b, &byte, 1); }

bool buf_append_text(Buf& b, std::string_view text) { return buf_append(b, text.data(), text.size()); }

void buf_free(Buf& b) {
  std::free(b.data);
  b = Buf{};
}

uint32_t utf8_seq_len(const uint8_t* p, size_t n) {
  if (n == 0) return 0;
  uint8_t lead = p[0];
  if (lead < 0x80) return 1;
  // The allowed range of the second byte depends on the lead; later bytes
  // are plain continuation bytes.
  uint32_t len = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only lead overlong forms below U+0080.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;  // overlong below U+10000
    if (lead == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // n is tested first so that p[1] is read only when it exists.
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (uint32_t i = 2; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace textbuf
