// mc_encode: values texts and the packet encoder.
//
// A values text describes one packet as named field values, one line per
// field: `path=value`. Paths come from the schema's field names (a.b[2].c;
// unnamed struct fields, options, switches and references add nothing).
// Values are integers (decimal or 0x hex, optional minus), booleans ("true",
// "false", "1", "0"), float bits in hex, "uuid:" and 32 hex digits, quoted
// bytes ("..." with \xHH, \\ and \" escapes), "hex:" bytes, "bin:" bytes and
// "#n" element counts. An option may be given a presence line `path?=1` or
// `path?=0`.
//
// "bin:" bytes carry their count: "bin:", the count n in decimal (1 to 10
// digits, below 2^30), ":" and then exactly n bytes of any value, line feeds
// included, copied as they are. Such a line (its key is what stands before
// the first "=") ends right after its bytes, where a line feed or the end of
// the text must follow; nothing in it is trimmed. A "bin:" header that is
// not well formed, or whose bytes are not followed by a line feed or the end
// of the text, makes an ordinary line ending at its first line feed, whose
// value is then refused. Every byte field, one-line byte arrays included,
// takes "bin:" where it takes "hex:"; large byte fields (chunk data, light)
// are written this way so that nothing converts them to text and back.
//
// `encode` runs a packet's schema program over such a text, looking up each
// field's line by its path (the line after the last one used is tried first,
// so a text in schema order is read in one pass), writes the body into a
// scratch buffer, decodes the result again with the schema decoder and only
// then appends it to the caller's buffer. The first error is reported as
// "message: path". Work is bounded by a step budget proportional to the text
// and by a cap on array counts.
//
// The builders append one whole line each, or nothing when the text buffer
// cannot grow.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"
#include "protocol/bytes.h"

namespace mc_encode {

// A values text is built in a text buffer owned by the caller.
using Vals = textbuf::Buf;

constexpr uint64_t kMaxElements = 1048576;     // elements of one array
constexpr uint64_t kMaxHolderId = 2147483646;  // highest holder registry id
constexpr uint64_t kStepsPerTextByte = 64;
constexpr uint64_t kStepsBase = 4194304;
constexpr uint64_t kMaxCallDepth = 64;
constexpr uint64_t kPathCap = 1024;
constexpr uint64_t kIndexPathLimit = 1000;
constexpr uint64_t kMaxValueBytes = uint64_t{1} << 30;  // a byte value holds fewer

// ---- builders: each appends key, "=", the value and "\n" ----

// Key and "=" only, no value and no line feed.
void vals_key(Vals& v, std::string_view key);
// Decimal; a negative number as "-" and its magnitude.
void vals_i64(Vals& v, std::string_view key, int64_t x);
void vals_u64(Vals& v, std::string_view key, uint64_t x);
// "true" or "false".
void vals_bool(Vals& v, std::string_view key, bool x);
// "0x" and the 16 (8) lower-case hex digits of the IEEE-754 bits.
void vals_f64(Vals& v, std::string_view key, double x);
void vals_f32(Vals& v, std::string_view key, float x);
// Quoted bytes; bytes below 0x20, 0x7f, '"' and '\' written as \xHH.
void vals_text(Vals& v, std::string_view key, std::string_view text);
// "hex:" and two lower-case hex digits per byte (n may be 0).
void vals_hex(Vals& v, std::string_view key, const uint8_t* p, size_t n);
// "bin:", n in decimal, ":" and the n bytes unchanged (n may be 0).
void vals_bin(Vals& v, std::string_view key, const uint8_t* p, size_t n);
// "uuid:" and the 32 lower-case hex digits of high then low.
void vals_uuid(Vals& v, std::string_view key, uint64_t high, uint64_t low);
// The value text unchanged (counts such as "#0", prepared values).
void vals_raw(Vals& v, std::string_view key, std::string_view value);

// ---- encoder ----

// Encodes the values text `text` with the type `program` (borrowed from a
// schema blob) and appends the packet body to `out`. True when the body was
// built, accepted by the schema decoder as a whole packet and appended. On
// false `out` is untouched (a null program, any encoding error, a result the
// decoder refuses, or `out` whose error flag is set or cannot grow). When
// `err` is given, the first error is appended to it as "message: path"
// (malformed programs fail without a message); it is never cleared.
bool encode(const uint8_t* program, std::string_view text, bytes::Bytes& out,
            textbuf::Buf* err);
// The same with the text taken from a values text buffer.
bool encode_buf(const uint8_t* program, const Vals& text, bytes::Bytes& out,
                textbuf::Buf* err);

}  // namespace mc_encode
