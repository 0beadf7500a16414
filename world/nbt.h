// nbt: single-tag NBT writing and reading over bytes::Bytes.
//
// The writer appends named tags straight into a buffer without building a
// tree: a tag byte, the name (unsigned 16-bit big-endian length, then the
// bytes) and the payload, all big-endian. Writers report nothing; they go
// through the buffer's growth step, so a failed growth shows as the buffer's
// sticky error flag, which the caller checks. A name or string longer than
// 65,535 bytes cannot be represented: the writer then sets the error flag and
// writes nothing, rather than storing a wrapped length.
//
// The readers take one type byte, name, number, array length or list header
// from a read view and never read past its end. Results are {status, value}:
// 0 ok, 1 input ends early, 2 bad tag type, 3 nesting too deep, 4 negative
// length, 5 a walk's visitor refused a text, 6 a walk would pass more entries
// than its caller allows. The read position advances only over what was read
// successfully.
//
// The codec takes names and strings as raw bytes, whatever their encoding:
// chunks and level.dat go through it unjudged. A caller with a rule for
// texts (item tags the server takes: item_tag) walks a payload with
// nbt_walk_payload and judges each text itself.
#pragma once

#include <cstdint>

#include "protocol/bytes.h"

namespace nbt {

enum Tag : uint8_t {
  kEnd = 0, kByte = 1, kShort = 2, kInt = 3, kLong = 4, kFloat = 5, kDouble = 6,
  kByteArray = 7, kString = 8, kList = 9, kCompound = 10, kIntArray = 11, kLongArray = 12,
};
constexpr uint8_t kMaxTag = 12;
constexpr uint64_t kMaxTextLen = 0xFFFF;

enum Status : uint32_t {
  kOk = 0, kShortInput = 1, kBadType = 2, kTooDeep = 3, kNegativeLength = 4, kRefused = 5, kTooMany = 6,
};

template <typename T>
struct Result {
  uint32_t status = kOk;
  T value{};
};

// ---- writer ----
void nbt_byte(bytes::Bytes& out, const char* name, uint64_t name_len, int8_t v);
void nbt_short(bytes::Bytes& out, const char* name, uint64_t name_len, int16_t v);
void nbt_int(bytes::Bytes& out, const char* name, uint64_t name_len, int32_t v);
void nbt_long(bytes::Bytes& out, const char* name, uint64_t name_len, int64_t v);
void nbt_float(bytes::Bytes& out, const char* name, uint64_t name_len, float v);
void nbt_double(bytes::Bytes& out, const char* name, uint64_t name_len, double v);
void nbt_string(bytes::Bytes& out, const char* name, uint64_t name_len, const char* text, uint64_t text_len);
void nbt_byte_array(bytes::Bytes& out, const char* name, uint64_t name_len, const uint8_t* data, int32_t count);
void nbt_int_array(bytes::Bytes& out, const char* name, uint64_t name_len, const int32_t* values, int32_t count);
void nbt_long_array(bytes::Bytes& out, const char* name, uint64_t name_len, const int64_t* values, int32_t count);
void nbt_compound_begin(bytes::Bytes& out, const char* name, uint64_t name_len);
void nbt_root_begin(bytes::Bytes& out, const char* name, uint64_t name_len);
void nbt_root_begin_anon(bytes::Bytes& out);
void nbt_end(bytes::Bytes& out);
void nbt_list_open(bytes::Bytes& out, const char* name, uint64_t name_len, uint8_t element_type, int32_t count);
// Writes a list header with count 0 and returns the byte position of the
// count, to be filled in with nbt_list_patch once the elements are written.
uint64_t nbt_list_begin(bytes::Bytes& out, const char* name, uint64_t name_len, uint8_t element_type);
void nbt_list_patch(bytes::Bytes& out, uint64_t position, int32_t count);
// The length-prefixed text alone, without a tag byte.
void nbt_name(bytes::Bytes& out, const char* name, uint64_t name_len);
void nbt_raw_string(bytes::Bytes& out, const char* text, uint64_t len);

// The same with NUL-terminated names (null: the empty name).
void nbt_c_root_begin(bytes::Bytes& out, const char* name);
void nbt_c_byte(bytes::Bytes& out, const char* name, int8_t v);
void nbt_c_short(bytes::Bytes& out, const char* name, int16_t v);
void nbt_c_int(bytes::Bytes& out, const char* name, int32_t v);
void nbt_c_long(bytes::Bytes& out, const char* name, int64_t v);
void nbt_c_float(bytes::Bytes& out, const char* name, float v);
void nbt_c_double(bytes::Bytes& out, const char* name, double v);
void nbt_c_string(bytes::Bytes& out, const char* name, const char* text);
void nbt_c_compound_begin(bytes::Bytes& out, const char* name);
void nbt_c_list_open(bytes::Bytes& out, const char* name, uint8_t element_type, int32_t count);
uint64_t nbt_c_list_begin(bytes::Bytes& out, const char* name, uint8_t element_type);
void nbt_c_byte_array(bytes::Bytes& out, const char* name, const uint8_t* data, int32_t count);
void nbt_c_int_array(bytes::Bytes& out, const char* name, const int32_t* values, int32_t count);
void nbt_c_long_array(bytes::Bytes& out, const char* name, const int64_t* values, int32_t count);

// Writes the tag's name ("TAG_Compound", "TAG_???" for unknown values) as a
// NUL-terminated text of at most cap - 1 bytes; returns the name's full length.
uint64_t nbt_type_name(uint32_t tag, char* buf, uint64_t cap);
uint64_t nbt_name_out(char* buf, uint64_t cap, const char* text, uint64_t len);

// ---- readers ----
Result<uint8_t> nbt_read_type(bytes::Bytes& in);
// A 16-bit length and that many bytes, returned as a view into the input.
Result<const uint8_t*> nbt_read_name(bytes::Bytes& in, uint64_t& len);
Result<const uint8_t*> nbt_read_string(bytes::Bytes& in, uint64_t& len);
Result<int64_t> nbt_read_i8(bytes::Bytes& in);
Result<int64_t> nbt_read_i16(bytes::Bytes& in);
Result<int64_t> nbt_read_i32(bytes::Bytes& in);
Result<int64_t> nbt_read_i64(bytes::Bytes& in);
Result<uint64_t> nbt_read_f32(bytes::Bytes& in);
Result<uint64_t> nbt_read_f64(bytes::Bytes& in);
// A signed 32-bit element count; 4 when negative, 1 when fewer than
// count x element_size bytes follow it.
Result<int64_t> nbt_read_array_len(bytes::Bytes& in, uint64_t element_size);
// Element type and count; the out-values are 0 unless the whole header read.
// A count the rest of the input cannot hold (more than the bytes left over
// the element type's smallest payload) is kShortInput, and a list of End
// elements must be empty (kBadType), so no reader walking the elements does
// more work than the input has bytes.
Result<bool> nbt_read_list_header(bytes::Bytes& in, uint8_t& element_type, int32_t& count);
// The fewest payload bytes a tag can take: 0 for End, 5 for a list (type and
// count), 1 for a compound (its End), 2 for a string, 4 for an array.
uint64_t nbt_min_payload(uint8_t tag);
Result<const uint8_t*> nbt_read_root(bytes::Bytes& in, uint64_t& len);
Result<bool> nbt_read_root_anon(bytes::Bytes& in);
// Skips one payload of the tag, allowing 256 levels of nesting.
Result<bool> nbt_skip_payload(bytes::Bytes& in, uint8_t tag);
Result<bool> nbt_skip_at(bytes::Bytes& in, uint8_t tag, uint32_t depth);
// Sees one text of a walk: a compound entry's name or a string payload, at
// any level, lists included, in the order of the input. `at` is the input
// position of its 16-bit length; the len bytes of the text follow it.
// False refuses the text and stops the walk (kRefused).
using TextVisit = bool (*)(void* ctx, uint64_t at, const uint8_t* text, uint64_t len);
// nbt_skip_payload that hands every text it passes to visit(ctx, ...): one
// pass over the payload, each text seen once.
Result<bool> nbt_walk_payload(bytes::Bytes& in, uint8_t tag, TextVisit visit, void* ctx);

// The bounds of a walk over one value of a larger document, which the
// document's reader sets from its own limits, and what the walk met.
struct Walk {
  uint32_t levels = 256;          // nesting allowed below the payload walked
  uint64_t entries = UINT64_MAX;  // entries (compound entries, list elements) still allowed; each one passed lowers it
  uint32_t deepest = 0;           // set by each walk: the deepest level below its payload it reached
};
// nbt_walk_payload within w's bounds (visit may be null): kTooDeep past
// w.levels, kTooMany for a compound entry or a list's elements past
// w.entries. Each payload costs the same as in nbt_skip_payload.
Result<bool> nbt_walk_within(bytes::Bytes& in, uint8_t tag, Walk& w, TextVisit visit, void* ctx);

}  // namespace nbt
