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

}  // namespace textbuf
