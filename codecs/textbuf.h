// textbuf: the growable byte buffer every codec and text builder appends to.
//
// A Buf is {data, len, cap}, owned by whoever declared it and released with
// buf_free. Growth takes the capacity to 64 when it was 0, otherwise doubles
// it until the needed length fits. A failed allocation (or a size that would
// overflow) leaves the buffer unchanged and is reported as false; nothing
// here throws or aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace textbuf {

// Not copyable (two copies would free one block twice); a move hands the
// block over and leaves the source empty.
struct Buf {
  uint8_t* data = nullptr;
  size_t len = 0;
  size_t cap = 0;

  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  Buf(Buf&& o) noexcept : data(o.data), len(o.len), cap(o.cap) { o.data = nullptr, o.len = 0, o.cap = 0; }
  // The target must hold no block of its own (free it first).
  Buf& operator=(Buf&& o) noexcept {
    data = o.data, len = o.len, cap = o.cap;
    o.data = nullptr, o.len = 0, o.cap = 0;
    return *this;
  }
};

// Makes room for at least `need` bytes in total. False: unchanged.
bool buf_reserve(Buf& b, size_t need);
// Appends n bytes (n may be 0; p may be null then). False: unchanged.
bool buf_append(Buf& b, const void* p, size_t n);
bool buf_push(Buf& b, uint8_t byte);
bool buf_append_text(Buf& b, std::string_view text);
// Frees the storage and empties the record.
void buf_free(Buf& b);

// Length (1 to 4) of the well-formed UTF-8 sequence the n bytes at p start
// with, or 0 when they start with none: a stray continuation byte, a cut
// sequence, an overlong form, a surrogate or a value past U+10FFFF.
uint32_t utf8_seq_len(const uint8_t* p, size_t n);

inline std::string_view buf_view(const Buf& b) {
  return {reinterpret_cast<const char*>(b.data), b.len};
}

}  // namespace textbuf
