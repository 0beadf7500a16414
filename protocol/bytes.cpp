// Byte buffer growth, big-endian writers and readers, VarInt/VarLong.
//
// Every writer reserves the whole value first and then stores it, so a
// growth failure appends nothing of that value; the sticky error flag then
// tells the caller the buffer as a whole is unusable. Readers check the bytes
// remaining once per value; a value that runs short consumes the bytes that
// were there, exactly as if it had been read one byte at a time.
#include "protocol/bytes.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace bytes {

namespace {

// Capacities made by bytes_reserve are 256 doubled some number of times, so they stay powers of
// two.
constexpr uint64_t kFirstCapacity = 256;
// This is 2^63. A larger need would make the doubling loop in bytes_reserve wrap its capacity to 0
// and never end, so such requests are refused first.
constexpr uint64_t kMaxCapacity = UINT64_MAX / 2 + 1;  // largest power of two

constexpr uint8_t kVarPayload = 0x7F;
constexpr uint8_t kVarMore = 0x80;

// Packed block position layout.
constexpr int kPosXShift = 38;
// From the top bit down: x in bits 38 to 63, z in bits 12 to 37, y in bits 0 to 11.
constexpr int kPosZShift = 12;
constexpr uint64_t kPosXZMask = (uint64_t{1} << 26) - 1;
constexpr uint64_t kPosYMask = (uint64_t{1} << 12) - 1;

// Reserves n bytes and reports whether they can now be stored at len.
bool room_for(Bytes& b, uint64_t n) {
  // When the error flag is already set, the reserve returns at once and the answer is false.
  // Writers need no other check to stay silent after a failure.
  bytes_reserve(b, n);
  return !b.error;
}

// Stores the low `width` bytes of v big-endian at dst.
void store_be(uint8_t* dst, uint64_t v, int width) {
  // Fills from the last byte back while v shifts down: 0x1234 at width 2 stores 0x34 in dst[1],
  // then 0x12 in dst[0].
  for (int i = width - 1; i >= 0; --i) {
    dst[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

void put_be(Bytes& b, uint64_t v, int width) {
  if (!room_for(b, static_cast<uint64_t>(width))) return;
  store_be(b.data + b.len, v, width);
  b.len += static_cast<uint64_t>(width);
}

// Takes `width` bytes big-endian. Short data: the remaining bytes are
// consumed and code kShort is returned.
ReadResult<uint64_t> get_be(Bytes& b, int width) {
  const auto n = static_cast<uint64_t>(width);
  if (bytes_remaining(b) < n) {
    // A position already past the length is left where it is; a failed read never moves it
    // backwards.
    if (b.pos < b.len) b.pos = b.len;
    return {kShort, 0};
  }
  uint64_t v = 0;
  for (uint64_t i = 0; i < n; ++i) v = (v << 8) | b.data[b.pos + i];
  b.pos += n;
  return {kOk, v};
}

template <typename T>
ReadResult<T> narrow(ReadResult<uint64_t> r, T value) {
  // Callers convert the raw value before the code is looked at, so a failed read has its value
  // replaced by zero here.
  return {r.code, r.code == kOk ? value : T{}};
}

// `size` must be var_size(v): room is reserved once and the loop then stores unchecked. For
// example, 300 takes two bytes, 0xAC (low seven bits 0x2C plus the continuation bit) and 0x02.
void put_var(Bytes& b, uint64_t v, int size) {
  if (!room_for(b, static_cast<uint64_t>(size))) return;
  while (v >= kVarMore) {
    b.data[b.len++] = static_cast<uint8_t>((v & kVarPayload) | kVarMore);
    v >>= 7;
  }
  b.data[b.len++] = static_cast<uint8_t>(v);
}

// Reads a base-128 group of at most max_bytes, keeping the low `bits` bits.
ReadResult<uint64_t> get_var(Bytes& b, int max_bytes, int bits) {
  uint64_t result = 0;
  for (int count = 0; count < max_bytes; ++count) {
    if (b.pos >= b.len) return {kShort, 0};
    const uint8_t byte = b.data[b.pos++];
    const int shift = 7 * count;
    // The tenth group lands at bit 63, so only its lowest bit survives the shift.
    if (shift < 64) result |= static_cast<uint64_t>(byte & kVarPayload) << shift;
    if (!(byte & kVarMore)) {
      // Five groups carry 35 bits, so a 32-bit read drops the top three. A 64-bit read skips the
      // mask, as shifting by 64 is undefined.
      if (bits < 64) result &= (uint64_t{1} << bits) - 1;
      return {kOk, result};
    }
  }
  return {kVarTooLong, 0};
}

// Zero still takes one byte; 127 takes one and 128 takes two.
int var_size(uint64_t v) {
  int n = 1;
  while (v >= kVarMore) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Sign-extends the low `width` bits of v.
int32_t sign_extend(uint64_t v, int width) {
  // Flipping the sign bit and then subtracting its weight maps the field to its signed value. At
  // width 12, 0xFFF becomes 0x7FF, and 2047 - 2048 is -1; 5 becomes 2053, and 2053 - 2048 is 5.
  const uint64_t sign = uint64_t{1} << (width - 1);
  // Bits above the field are masked off, so callers may pass a shifted word that still has other
  // fields on top.
  const uint64_t field = v & ((sign << 1) - 1);
  return static_cast<int32_t>(static_cast<int64_t>(field ^ sign) - static_cast<int64_t>(sign));
}

}  // namespace

// ---- lifecycle and state ----

Bytes bytes_new() { return Bytes{}; }

Bytes bytes_with_capacity(uint64_t n) {
  Bytes b;
  bytes_reserve(b, n);
  return b;
}

void bytes_free(Bytes& b) {
  // The block is released before the assignment, which overwrites the pointer without freeing it.
  // A second call finds null and does no harm.
  std::free(b.data);
  b = Bytes{};
}

void bytes_clear(Bytes& b) {
  b.len = 0;
  b.pos = 0;
  b.error = false;
}

void bytes_reset(Bytes& b) { b.pos = 0; }

void bytes_reserve(Bytes& b, uint64_t n) {
  if (b.error) return;
  // Tested before the sum below, which would otherwise wrap to a small number and pass for a
  // request that fits.
  if (n > UINT64_MAX - b.len) {
    b.error = true;
    return;
  }
  const uint64_t need = b.len + n;
  if (need <= b.cap) return;
  if (need > kMaxCapacity) {
    b.error = true;
    return;
  }
  // Doubling keeps the number of copies low as a buffer grows: an empty record asked for 300 bytes
  // goes from 256 to 512.
  uint64_t cap = b.cap == 0 ? kFirstCapacity : b.cap;
  while (cap < need) cap *= 2;
  if (cap > SIZE_MAX) {
    b.error = true;
    return;
  }
  // The new block is obtained before the old one is touched, so a failed allocation leaves the
  // written bytes intact and readable.
  auto* fresh = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(cap)));
  if (!fresh) {
    b.error = true;
    return;
  }
  if (b.len > 0) std::memcpy(fresh, b.data, static_cast<size_t>(b.len));
  // Pointers that get_string or get_span handed out, and any copy of b.data, are dead after this.
  std::free(b.data);
  b.data = fresh;
  b.cap = cap;
}

uint64_t bytes_len(const Bytes& b) { return b.len; }
uint64_t bytes_pos(const Bytes& b) { return b.pos; }
uint64_t bytes_capacity(const Bytes& b) { return b.cap; }
uint8_t* bytes_ptr(const Bytes& b) { return b.data; }
uint8_t* bytes_data(const Bytes& b) { return b.data; }
bool bytes_ok(const Bytes& b) { return !b.error; }

uint64_t bytes_zero_prefix(const uint8_t* p, uint64_t n) {
  uint64_t zeros = 0;
  for (uint64_t word = 0; zeros + 8 <= n; zeros += 8) {
    // Copying into a word lets p have any alignment. A word that isn't zero ends this loop and the
    // byte loop finds the exact spot: with 12 zeros in 20 bytes, it starts at 8 and stops at 12.
    std::memcpy(&word, p + zeros, 8);
    if (word != 0) break;
  }
  while (zeros < n && p[zeros] == 0) zeros++;
  return zeros;
}

uint64_t bytes_remaining(const Bytes& b) { return b.pos < b.len ? b.len - b.pos : 0; }

void bytes_set_pos(Bytes& b, uint64_t p) { b.pos = p < b.len ? p : b.len; }

// No byte is written here, so whoever raises the length must have filled the bytes up to n. The
// old read position is lost.
void bytes_set_len(Bytes& b, uint64_t n) {
  if (n > b.cap) return;
  b.len = n;
  b.pos = 0;
}

uint8_t bytes_at(const Bytes& b, uint64_t i) { return i < b.len ? b.data[i] : 0; }

namespace {
void patch_be(Bytes& b, uint64_t index, uint64_t v, int width) {
  const auto n = static_cast<uint64_t>(width);
  // Written as a subtraction because index + n could wrap. With 10 bytes written and a width of 4,
  // index 6 is the last one accepted.
  if (b.len < n || index > b.len - n) return;
  store_be(b.data + index, v, width);
}
}  // namespace

void bytes_patch_u8(Bytes& b, uint64_t index, uint8_t v) { patch_be(b, index, v, 1); }
void bytes_patch_u16(Bytes& b, uint64_t index, uint16_t v) { patch_be(b, index, v, 2); }
void bytes_patch_u32(Bytes& b, uint64_t index, uint32_t v) { patch_be(b, index, v, 4); }

bool bytes_span_eq(const void* a, uint64_t alen, const void* b, uint64_t blen) {
  if (alen != blen) return false;
  // The zero test keeps memcmp from being called with the null pointer an empty span may have.
  return alen == 0 || std::memcmp(a, b, static_cast<size_t>(alen)) == 0;
}

// ---- writers ----

void put_u8(Bytes& b, uint8_t v) { put_be(b, v, 1); }
void put_i8(Bytes& b, int8_t v) { put_be(b, static_cast<uint8_t>(v), 1); }
void put_bool(Bytes& b, bool v) { put_be(b, v ? 1 : 0, 1); }
void put_u16(Bytes& b, uint16_t v) { put_be(b, v, 2); }
void put_i16(Bytes& b, int16_t v) { put_be(b, static_cast<uint16_t>(v), 2); }
void put_u32(Bytes& b, uint32_t v) { put_be(b, v, 4); }
void put_i32(Bytes& b, int32_t v) { put_be(b, static_cast<uint32_t>(v), 4); }
void put_u64(Bytes& b, uint64_t v) { put_be(b, v, 8); }
void put_i64(Bytes& b, int64_t v) { put_be(b, static_cast<uint64_t>(v), 8); }
void put_f32(Bytes& b, float v) { put_be(b, std::bit_cast<uint32_t>(v), 4); }
void put_f64(Bytes& b, double v) { put_be(b, std::bit_cast<uint64_t>(v), 8); }

void put_varint(Bytes& b, int32_t v) {
  // Going through uint32_t keeps a negative value at five bytes: -1 is FF FF FF FF 0F. Widened
  // straight to 64 bits it would take ten.
  const auto u = static_cast<uint32_t>(v);
  put_var(b, u, var_size(u));
}

void put_varlong(Bytes& b, int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  put_var(b, u, var_size(u));
}

void put_raw(Bytes& b, const void* p, uint64_t n) {
  if (n == 0 || b.error) return;
  // A source inside our own allocation moves when the buffer grows.
  const auto src = reinterpret_cast<uintptr_t>(p);
  // Addresses are compared as integers, since ordering pointers into unrelated blocks is not
  // defined by the language. The offset below means something only when `inside` is true.
  const auto base = reinterpret_cast<uintptr_t>(b.data);
  const bool inside = b.data && src >= base && src < base + b.cap;
  const uintptr_t offset = src - base;
  if (!room_for(b, n)) return;
  // Growth may have replaced the block, so an inside source is found again by its offset from the
  // new base.
  const void* from = inside ? static_cast<const void*>(b.data + offset) : p;
  // memmove, because a source in the same block may overlap the destination.
  std::memmove(b.data + b.len, from, static_cast<size_t>(n));
  b.len += n;
}

void put_text(Bytes& b, const char* p, uint64_t n) { put_raw(b, p, n); }
void put_text(Bytes& b, std::string_view s) { put_raw(b, s.data(), s.size()); }

// Appending a buffer to itself doubles its contents: the length is passed by value before growth,
// and put_raw follows the moved source.
void put_bytes(Bytes& b, const Bytes& src) { put_raw(b, src.data, src.len); }

void put_zero(Bytes& b, uint64_t n) {
  if (n == 0 || !room_for(b, n)) return;
  std::memset(b.data + b.len, 0, static_cast<size_t>(n));
  b.len += n;
}

void put_c(Bytes& b, const char* s) {
  if (s) put_raw(b, s, std::strlen(s));
}

void put_string(Bytes& b, const void* p, uint64_t n) {
  // A length the VarInt prefix cannot carry makes the buffer unusable.
  if (n > static_cast<uint64_t>(INT32_MAX)) {
    b.error = true;
    return;
  }
  put_varint(b, static_cast<int32_t>(n));
  put_raw(b, p, n);
}

void put_string(Bytes& b, std::string_view s) { put_string(b, s.data(), s.size()); }

void put_string_c(Bytes& b, const char* s) {
  if (!s) {
    put_varint(b, 0);
    return;
  }
  put_string(b, s, std::strlen(s));
}

void put_position(Bytes& b, int32_t x, int32_t y, int32_t z) {
  // The masks strip the sign bits of negative coordinates, which would otherwise spill into the
  // neighbouring fields. x 1, y 2, z 3 packs to 0x4000003002. Coordinates outside their field's
  // range wrap silently; y holds -2048 to 2047.
  const uint64_t packed = ((static_cast<uint64_t>(static_cast<uint32_t>(x)) & kPosXZMask) << kPosXShift) |
                          ((static_cast<uint64_t>(static_cast<uint32_t>(z)) & kPosXZMask) << kPosZShift) |
                          (static_cast<uint64_t>(static_cast<uint32_t>(y)) & kPosYMask);
  put_u64(b, packed);
}

void put_uuid(Bytes& b, uint64_t high, uint64_t low) {
  // Reserving both halves together means a growth failure cannot leave half a UUID behind.
  if (!room_for(b, 16)) return;
  put_u64(b, high);
  put_u64(b, low);
}

// ---- readers ----

ReadResult<uint8_t> get_u8(Bytes& b) {
  const auto r = get_be(b, 1);
  return narrow(r, static_cast<uint8_t>(r.value));
}
ReadResult<int8_t> get_i8(Bytes& b) {
  const auto r = get_be(b, 1);
  return narrow(r, bits_i8(r.value));
}
ReadResult<bool> get_bool(Bytes& b) {
  const auto r = get_be(b, 1);
  // Any non-zero byte reads as true.
  return narrow(r, r.value != 0);
}
ReadResult<uint16_t> get_u16(Bytes& b) {
  const auto r = get_be(b, 2);
  return narrow(r, static_cast<uint16_t>(r.value));
}
ReadResult<int16_t> get_i16(Bytes& b) {
  const auto r = get_be(b, 2);
  return narrow(r, bits_i16(r.value));
}
ReadResult<uint32_t> get_u32(Bytes& b) {
  const auto r = get_be(b, 4);
  return narrow(r, static_cast<uint32_t>(r.value));
}
ReadResult<int32_t> get_i32(Bytes& b) {
  const auto r = get_be(b, 4);
  return narrow(r, bits_i32(r.value));
}
ReadResult<uint64_t> get_u64(Bytes& b) { return get_be(b, 8); }
ReadResult<int64_t> get_i64(Bytes& b) {
  const auto r = get_be(b, 8);
  return narrow(r, bits_i64(r.value));
}
ReadResult<float> get_f32(Bytes& b) {
  const auto r = get_be(b, 4);
  return narrow(r, std::bit_cast<float>(static_cast<uint32_t>(r.value)));
}
ReadResult<double> get_f64(Bytes& b) {
  const auto r = get_be(b, 8);
  return narrow(r, std::bit_cast<double>(r.value));
}

ReadResult<int32_t> get_varint(Bytes& b) {
  const auto r = get_var(b, kVarIntMaxBytes, 32);
  return narrow(r, bits_i32(r.value));
}

ReadResult<int64_t> get_varlong(Bytes& b) {
  const auto r = get_var(b, kVarLongMaxBytes, 64);
  return narrow(r, bits_i64(r.value));
}

ReadResult<const uint8_t*> get_string(Bytes& b, uint64_t& out_len) {
  out_len = 0;
  const auto n = get_varint(b);
  if (n.code != kOk) return {n.code, nullptr};
  // Must come before the cast below, which would turn -1 into an enormous length.
  if (n.value < 0) return {kNegativeLength, nullptr};
  const auto len = static_cast<uint64_t>(n.value);
  if (bytes_remaining(b) < len) return {kShort, nullptr};
  // The pointer refers to the buffer's own block, so it is valid only until that block grows or is
  // freed.
  const uint8_t* p = b.data + b.pos;
  b.pos += len;
  out_len = len;
  return {kOk, p};
}

ReadResult<const uint8_t*> get_span(Bytes& b, uint64_t n) {
  // Comparing with the bytes remaining avoids pos + n, which could wrap for a large n.
  if (bytes_remaining(b) < n) return {kShort, nullptr};
  // For n = 0 on an empty record this is null with code kOk, so success must be judged by the code
  // and not by the pointer.
  const uint8_t* p = b.data + b.pos;
  b.pos += n;
  return {kOk, p};
}

ReadResult<uint64_t> bytes_skip(Bytes& b, uint64_t n) {
  if (bytes_remaining(b) < n) return {kShort, 0};
  b.pos += n;
  return {kOk, b.pos};
}

ReadResult<bool> get_position(Bytes& b, int32_t& x, int32_t& y, int32_t& z) {
  const auto r = get_be(b, 8);
  if (r.code != kOk) return {r.code, false};
  x = sign_extend(r.value >> kPosXShift, 26);
  // x still sits above z after this shift; sign_extend masks it away.
  z = sign_extend(r.value >> kPosZShift, 26);
  y = sign_extend(r.value, 12);
  return {kOk, true};
}

ReadResult<bool> get_uuid(Bytes& b, uint64_t& high, uint64_t& low) {
  // With 8 to 15 bytes left, `high` is set, the rest is consumed and the result is kShort.
  const auto h = get_be(b, 8);
  if (h.code != kOk) return {h.code, false};
  high = h.value;
  const auto l = get_be(b, 8);
  if (l.code != kOk) return {l.code, false};
  low = l.value;
  return {kOk, true};
}

// ---- conversions and sizes ----

uint8_t bits_u8(uint64_t v) { return static_cast<uint8_t>(v); }
uint16_t bits_u16(uint64_t v) { return static_cast<uint16_t>(v); }
uint32_t bits_u32(uint64_t v) { return static_cast<uint32_t>(v); }
uint64_t bits_u64(uint64_t v) { return v; }
// Conversions to a narrower signed type are modular (two's complement).
int8_t bits_i8(uint64_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }
int16_t bits_i16(uint64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
int32_t bits_i32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int64_t bits_i64(uint64_t v) { return static_cast<int64_t>(v); }

int varint_size(int32_t v) { return var_size(static_cast<uint32_t>(v)); }
int varlong_size(int64_t v) { return var_size(static_cast<uint64_t>(v)); }

uint32_t zigzag_encode(int32_t n) {
  // The right shift gives all ones for a negative n and zero otherwise, so negatives become odd
  // codes: -3 shifts to 0xFFFFFFFA and flips to 5, while 3 gives 6.
  return (static_cast<uint32_t>(n) << 1) ^ static_cast<uint32_t>(n >> 31);
}
// The low bit becomes a mask of all ones or zero: 5 halves to 2, and flipping every bit gives -3.
int32_t zigzag_decode(uint32_t u) { return bits_i32((u >> 1) ^ (0u - (u & 1u))); }

uint64_t zigzag_encode64(int64_t n) {
  return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
}
int64_t zigzag_decode64(uint64_t u) { return bits_i64((u >> 1) ^ (uint64_t{0} - (u & 1u))); }

}  // namespace bytes
