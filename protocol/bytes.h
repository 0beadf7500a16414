// bytes: the big-endian byte buffer and the wire primitives of the protocol
// and the storage formats.
//
// A Bytes record is three things at once:
//  - an owning writer: data comes from the heap, grows on demand (256 bytes
//    at first, then doubling) and is released by bytes_free; bytes_clear
//    empties it but keeps the allocation for reuse;
//  - a reader with its own read position over the first `len` bytes;
//  - filled in by hand (data, cap = len = size, pos 0, error false), a read
//    view over memory owned elsewhere. A view is never written, reserved or
//    freed, and lives only as long as the memory under it.
//
// Writers never report: when growth fails they set the sticky `error` flag,
// and while it is set every writer does nothing (test bytes_ok after
// building). Readers never abort: each returns a ReadResult whose code says
// whether the value is there. All multi-byte values are big-endian; VarInt and
// VarLong are the protocol's little-endian base-128 groups (at most 5 and 10
// bytes). Nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <string_view>

namespace bytes {

// Not copyable (two owning copies would free one block twice); a move hands
// the block (or the view) over and leaves the source empty.
struct Bytes {
  uint8_t* data = nullptr;  // null while nothing is allocated
  uint64_t cap = 0;         // bytes allocated at data (a view: its size)
  uint64_t len = 0;         // bytes written, which are the bytes readable
  uint64_t pos = 0;         // next byte a reader takes
  bool error = false;       // sticky: growth failed, writers are disabled

  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&& o) noexcept : data(o.data), cap(o.cap), len(o.len), pos(o.pos), error(o.error) { o.forget(); }
  // The target must own no block (free it first).
  Bytes& operator=(Bytes&& o) noexcept {
    data = o.data, cap = o.cap, len = o.len, pos = o.pos, error = o.error;
    o.forget();
    return *this;
  }

 private:
  void forget() { data = nullptr, cap = 0, len = 0, pos = 0, error = false; }
};

// Reader result codes.
constexpr int32_t kOk = 0;
constexpr int32_t kShort = 1;           // the data ended before the value did
constexpr int32_t kVarTooLong = 2;      // continuation bit set in the 5th/10th byte
constexpr int32_t kNegativeLength = 4;  // a string's length prefix was negative

// Result of every reader: `value` is meaningful only when code is kOk.
template <typename T>
struct ReadResult {
  int32_t code = kOk;
  T value{};
};

constexpr int kVarIntMaxBytes = 5;
constexpr int kVarLongMaxBytes = 10;

// ---- lifecycle and state ----

// An empty record; nothing allocated.
Bytes bytes_new();
// An empty record with room for n bytes; n = 0 allocates nothing. A failed
// allocation gives a record with the error flag set.
Bytes bytes_with_capacity(uint64_t n);
// Releases an owning buffer's data and zeroes every field.
void bytes_free(Bytes& b);
// Length and read position 0, error flag cleared; the allocation is kept.
void bytes_clear(Bytes& b);
// Read position 0.
void bytes_reset(Bytes& b);
// Makes room for n more bytes after len. On allocation failure (or a size
// that cannot be represented) sets the error flag and changes nothing else.
void bytes_reserve(Bytes& b, uint64_t n);

uint64_t bytes_len(const Bytes& b);
uint64_t bytes_pos(const Bytes& b);
uint64_t bytes_capacity(const Bytes& b);
uint8_t* bytes_ptr(const Bytes& b);
uint8_t* bytes_data(const Bytes& b);
bool bytes_ok(const Bytes& b);
// len - pos, or 0 when the position is at or past the length.
uint64_t bytes_remaining(const Bytes& b);
// Read position := p, clamped to the length.
void bytes_set_pos(Bytes& b, uint64_t p);
// When n <= cap: len := n and pos := 0; otherwise nothing changes.
void bytes_set_len(Bytes& b, uint64_t n);
// The byte at i when i < len, else 0.
uint8_t bytes_at(const Bytes& b, uint64_t i);
// Overwrite bytes already written (big-endian); nothing happens when the
// value would not lie wholly below len. Length and position are unchanged.
void bytes_patch_u8(Bytes& b, uint64_t index, uint8_t v);
void bytes_patch_u16(Bytes& b, uint64_t index, uint16_t v);
void bytes_patch_u32(Bytes& b, uint64_t index, uint32_t v);
// True when both spans have the same length and the same bytes.
bool bytes_span_eq(const void* a, uint64_t alen, const void* b, uint64_t blen);
// How many of the n bytes at p are zero before the first one that is not,
// eight at a time while they last.
uint64_t bytes_zero_prefix(const uint8_t* p, uint64_t n);

// ---- writers: append at len; do nothing while the error flag is set ----

void put_u8(Bytes& b, uint8_t v);
void put_i8(Bytes& b, int8_t v);
void put_bool(Bytes& b, bool v);
void put_u16(Bytes& b, uint16_t v);
void put_i16(Bytes& b, int16_t v);
void put_u32(Bytes& b, uint32_t v);
void put_i32(Bytes& b, int32_t v);
void put_u64(Bytes& b, uint64_t v);
void put_i64(Bytes& b, int64_t v);
void put_f32(Bytes& b, float v);
void put_f64(Bytes& b, double v);
void put_varint(Bytes& b, int32_t v);
void put_varlong(Bytes& b, int64_t v);
// The n bytes at p, no prefix. p may point into b itself.
void put_raw(Bytes& b, const void* p, uint64_t n);
void put_text(Bytes& b, const char* p, uint64_t n);
void put_text(Bytes& b, std::string_view s);
// All of src's bytes from index 0 to its length (its position is ignored).
void put_bytes(Bytes& b, const Bytes& src);
void put_zero(Bytes& b, uint64_t n);
// A NUL-terminated text without its NUL; null appends nothing.
void put_c(Bytes& b, const char* s);
// VarInt length, then the bytes. A length above INT32_MAX sets the error
// flag instead.
void put_string(Bytes& b, const void* p, uint64_t n);
void put_string(Bytes& b, std::string_view s);
// VarInt length and bytes of a NUL-terminated text; null writes length 0.
void put_string_c(Bytes& b, const char* s);
// Packed block position: x 26 bits, z 26 bits, y 12 bits, as one u64.
void put_position(Bytes& b, int32_t x, int32_t y, int32_t z);
void put_uuid(Bytes& b, uint64_t high, uint64_t low);

// ---- readers: take bytes at pos. A read that runs short consumes what it
// took, which leaves the position at the length. ----

ReadResult<uint8_t> get_u8(Bytes& b);
ReadResult<int8_t> get_i8(Bytes& b);
ReadResult<bool> get_bool(Bytes& b);
ReadResult<uint16_t> get_u16(Bytes& b);
ReadResult<int16_t> get_i16(Bytes& b);
ReadResult<uint32_t> get_u32(Bytes& b);
ReadResult<int32_t> get_i32(Bytes& b);
ReadResult<uint64_t> get_u64(Bytes& b);
ReadResult<int64_t> get_i64(Bytes& b);
ReadResult<float> get_f32(Bytes& b);
ReadResult<double> get_f64(Bytes& b);
// Non-minimal encodings are accepted; bits beyond 32 (64) are dropped.
ReadResult<int32_t> get_varint(Bytes& b);
ReadResult<int64_t> get_varlong(Bytes& b);
// A VarInt-prefixed string: a pointer into b (no copy, no terminator) and
// its length in out_len (0 unless the code is kOk). When the bytes are
// short the prefix stays consumed.
ReadResult<const uint8_t*> get_string(Bytes& b, uint64_t& out_len);
// The next n bytes, or kShort without moving.
ReadResult<const uint8_t*> get_span(Bytes& b, uint64_t n);
// Skips n bytes (the new position), or kShort without moving.
ReadResult<uint64_t> bytes_skip(Bytes& b, uint64_t n);
// Out-values are written only when all 8 bytes were there.
ReadResult<bool> get_position(Bytes& b, int32_t& x, int32_t& y, int32_t& z);
// `high` is written as soon as its 8 bytes are read, `low` with the rest.
ReadResult<bool> get_uuid(Bytes& b, uint64_t& high, uint64_t& low);

// ---- conversions and sizes ----

uint8_t bits_u8(uint64_t v);
uint16_t bits_u16(uint64_t v);
uint32_t bits_u32(uint64_t v);
uint64_t bits_u64(uint64_t v);
// The low bits read as two's complement: bits_i8(200) == -56.
int8_t bits_i8(uint64_t v);
int16_t bits_i16(uint64_t v);
int32_t bits_i32(uint64_t v);
int64_t bits_i64(uint64_t v);
// Bytes put_varint / put_varlong write for v.
int varint_size(int32_t v);
int varlong_size(int64_t v);
// 0, -1, 1, -2, 2 <-> 0, 1, 2, 3, 4.
uint32_t zigzag_encode(int32_t n);
int32_t zigzag_decode(uint32_t u);
uint64_t zigzag_encode64(int64_t n);
int64_t zigzag_decode64(uint64_t u);

}  // namespace bytes
