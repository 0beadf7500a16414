/*
 * Encodes values into a byte buffer and decodes them again, checking the exact wire bytes, the
 * result codes and where the read position ends up. Writers append at len and readers advance pos,
 * so one buffer can be written and then read back without a rewind. Buffers filled by the put
 * functions own their memory and end in bytes_free, while malformed or cut input comes through
 * view(), which borrows a vector and is not freed. Where a failed read leaves pos differs between
 * readers, so most failure cases pin it down along with the code.
 */
#include "protocol/bytes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bytes::Bytes;

// Digits are paired across skipped spaces, so "80 01" gives {0x80, 0x01}. An odd digit at the end
// is dropped without notice, and a character that is not hex makes std::stoi throw.
std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  unsigned v = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ' ') continue;
    v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, c), nullptr, 16));
    if (++digits == 2) {
      out.push_back(static_cast<uint8_t>(v));
      v = 0;
      digits = 0;
    }
  }
  return out;
}

// Takes everything from 0 to len whatever pos is, so it gives the same bytes before and after
// reads.
std::vector<uint8_t> contents(const Bytes& b) { return {b.data, b.data + b.len}; }

// A read view over caller memory, as protocol code builds them.
Bytes view(std::vector<uint8_t>& v) {
  Bytes b;
  b.data = v.data();
  // The vector stays the owner: it has to outlive the view and must not be resized while the view
  // is in use.
  b.cap = b.len = v.size();
  return b;
}

TEST(BytesVarInt, WritesKnownEncodings) {
  struct Case {
    int32_t value;
    const char* wire;
  };
  // Seven bits go into each byte, lowest group first, with the high bit set while more follow: 300
  // is 2 * 128 + 44, so 44 | 0x80 = ac, then 02. Negative values are encoded as their 32-bit
  // pattern, so -1 takes all five bytes, the last holding only the top four bits (0f).
  const Case cases[] = {
      {0, "00"},           {127, "7f"},
      {128, "80 01"},      {300, "ac 02"},
      {25565, "dd c7 01"}, {2097151, "ff ff 7f"},
      {INT32_MAX, "ff ff ff ff 07"},
      {-1, "ff ff ff ff 0f"},
      {INT32_MIN, "80 80 80 80 08"},
  };
  for (const auto& c : cases) {
    Bytes b;
    bytes::put_varint(b, c.value);
    EXPECT_EQ(contents(b), hex(c.wire)) << c.value;
    EXPECT_EQ(static_cast<uint64_t>(bytes::varint_size(c.value)), b.len) << c.value;
    const auto r = bytes::get_varint(b);
    EXPECT_EQ(r.code, bytes::kOk);
    EXPECT_EQ(r.value, c.value);
    // The read must take exactly what was written, or the next field would start at the wrong
    // byte.
    EXPECT_EQ(b.pos, b.len);
    bytes::bytes_free(b);
  }
}

TEST(BytesVarInt, ReadsMalformedAndNonMinimalForms) {
  struct Case {
    const char* wire;
    int32_t code;
    int32_t value;
    uint64_t pos_after;
  };
  // A fifth byte that still has its high bit set ends the read as too long, and a sixth byte is
  // left where it is. Input that runs out earlier is short, with the bytes seen so far consumed.
  const Case cases[] = {
      {"ff ff ff ff 0f", bytes::kOk, -1, 5},
      {"ff ff ff ff 7f", bytes::kOk, -1, 5},  // high bits of byte 5 dropped
      {"81 80 80 00", bytes::kOk, 1, 4},      // non-minimal accepted
      {"80 80 80 80 80", bytes::kVarTooLong, 0, 5},
      {"80 80 80 80 80 01", bytes::kVarTooLong, 0, 5},
      {"80 80", bytes::kShort, 0, 2},
      {"", bytes::kShort, 0, 0},
  };
  for (const auto& c : cases) {
    auto data = hex(c.wire);
    Bytes b = view(data);
    const auto r = bytes::get_varint(b);
    EXPECT_EQ(r.code, c.code) << c.wire;
    // For failures the value column is only a filler, so it is not compared.
    if (c.code == bytes::kOk) {
      EXPECT_EQ(r.value, c.value) << c.wire;
    }
    EXPECT_EQ(b.pos, c.pos_after) << c.wire;
  }
}

TEST(BytesVarLong, EncodingsAndLimits) {
  struct Case {
    int64_t value;
    const char* wire;
  };
  // Nine bytes carry 63 bits, enough for INT64_MAX; a negative value has bit 63 set and needs a
  // tenth byte holding just 01.
  const Case cases[] = {
      {0, "00"},
      {300, "ac 02"},
      {INT64_MAX, "ff ff ff ff ff ff ff ff 7f"},
      {-1, "ff ff ff ff ff ff ff ff ff 01"},
      {INT64_MIN, "80 80 80 80 80 80 80 80 80 01"},
  };
  for (const auto& c : cases) {
    Bytes b;
    bytes::put_varlong(b, c.value);
    EXPECT_EQ(contents(b), hex(c.wire)) << c.value;
    EXPECT_EQ(static_cast<uint64_t>(bytes::varlong_size(c.value)), b.len);
    const auto r = bytes::get_varlong(b);
    EXPECT_EQ(r.code, bytes::kOk);
    EXPECT_EQ(r.value, c.value);
    bytes::bytes_free(b);
  }
  // Eleven bytes: the reader gives up at the tenth, which still announces another, and does not
  // touch the last.
  auto too_long = hex("ff ff ff ff ff ff ff ff ff ff 01");
  Bytes b = view(too_long);
  EXPECT_EQ(bytes::get_varlong(b).code, bytes::kVarTooLong);
  EXPECT_EQ(b.pos, 10u);
  auto dropped = hex("ff ff ff ff ff ff ff ff ff 7f");  // bits past 63 dropped
  b = view(dropped);
  const auto r = bytes::get_varlong(b);
  EXPECT_EQ(r.code, bytes::kOk);
  EXPECT_EQ(r.value, -1);
}

TEST(BytesFixed, BigEndianLayoutAndSignedReads) {
  Bytes b;
  bytes::put_u8(b, 0xC8);
  bytes::put_bool(b, true);
  bytes::put_i16(b, -2);
  bytes::put_u32(b, 0x01020304u);
  bytes::put_i64(b, -3);
  bytes::put_f32(b, 1.0f);
  bytes::put_f64(b, -2.5);
  bytes::put_uuid(b, 0x0011223344556677ull, 0x8899aabbccddeeffull);
  // The fields lie back to back with no padding or type marks, so the reads below must follow the
  // order of the writes. For instance -2 as 16 bits is ff fe, and -2.5 is c0 04 followed by six
  // zero bytes.
  EXPECT_EQ(contents(b), hex("c8 01 ff fe 01 02 03 04 ff ff ff ff ff ff ff fd 3f 80 00 00"
                             " c0 04 00 00 00 00 00 00"
                             " 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"));
  // The same byte read as signed: 0xC8 is 200, and 200 - 256 = -56.
  EXPECT_EQ(bytes::get_i8(b).value, -56);
  EXPECT_TRUE(bytes::get_bool(b).value);
  EXPECT_EQ(bytes::get_i16(b).value, -2);
  EXPECT_EQ(bytes::get_u32(b).value, 0x01020304u);
  EXPECT_EQ(bytes::get_i64(b).value, -3);
  EXPECT_EQ(bytes::get_f32(b).value, 1.0f);
  EXPECT_EQ(bytes::get_f64(b).value, -2.5);
  uint64_t hi = 0, lo = 0;
  EXPECT_EQ(bytes::get_uuid(b, hi, lo).code, bytes::kOk);
  EXPECT_EQ(hi, 0x0011223344556677ull);
  EXPECT_EQ(lo, 0x8899aabbccddeeffull);
  EXPECT_EQ(bytes::bytes_remaining(b), 0u);
  bytes::bytes_free(b);

  auto two = hex("02");
  Bytes v = view(two);
  EXPECT_TRUE(bytes::get_bool(v).value);  // any non-zero byte is true
}

TEST(BytesFixed, TruncatedReadsConsumeToTheEnd) {
  // Each reader gets one byte less than it needs.
  using Reader = int32_t (*)(Bytes&);
  // Lambdas without captures convert to plain function pointers; each reduces its reader's typed
  // result to the code, so one table can hold them all.
  struct Case {
    const char* name;
    Reader read;
    uint64_t width;
  };
  const Case cases[] = {
      {"u8", [](Bytes& b) { return bytes::get_u8(b).code; }, 1},
      {"i16", [](Bytes& b) { return bytes::get_i16(b).code; }, 2},
      {"u32", [](Bytes& b) { return bytes::get_u32(b).code; }, 4},
      {"f32", [](Bytes& b) { return bytes::get_f32(b).code; }, 4},
      {"i64", [](Bytes& b) { return bytes::get_i64(b).code; }, 8},
      {"f64", [](Bytes& b) { return bytes::get_f64(b).code; }, 8},
  };
  for (const auto& c : cases) {
    // For i64 this makes 9 bytes with 7 left after pos 2. The whole length would be enough for the
    // read, so a bound that ignored pos would be caught.
    std::vector<uint8_t> data(c.width + 1, 0xAB);
    Bytes b = view(data);
    b.pos = 2;  // start inside the data: width - 1 bytes remain
    EXPECT_EQ(c.read(b), bytes::kShort) << c.name;
    // With pos at the end, a following read is short as well instead of decoding the leftover
    // bytes as another field.
    EXPECT_EQ(b.pos, b.len) << c.name;
  }
}

TEST(BytesString, PrefixedStringsAndTheirFailures) {
  struct Case {
    const char* wire;
    int32_t code;
    std::string text;
    uint64_t pos_after;
  };
  // The length prefix is a VarInt and is consumed even when the text behind it is missing: with 05
  // and three bytes left, pos stays at 1. The prefix ff ff ff ff 0f decodes to -1 and is refused
  // as a length.
  const Case cases[] = {
      {"03 61 62 63 ff", bytes::kOk, "abc", 4},
      {"00", bytes::kOk, "", 1},
      {"05 61 62 63", bytes::kShort, "", 1},  // prefix stays consumed
      {"ff ff ff ff 0f 61", bytes::kNegativeLength, "", 5},
      {"80 80 80 80 80", bytes::kVarTooLong, "", 5},
      {"", bytes::kShort, "", 0},
  };
  for (const auto& c : cases) {
    auto data = hex(c.wire);
    Bytes b = view(data);
    // Starting from 99 shows that a failed read sets the length to 0; otherwise the string built
    // below would run over 99 bytes.
    uint64_t len = 99;
    const auto r = bytes::get_string(b, len);
    EXPECT_EQ(r.code, c.code) << c.wire;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.value), len), c.text) << c.wire;
    EXPECT_EQ(b.pos, c.pos_after) << c.wire;
  }

  Bytes b;
  bytes::put_string(b, "hi");
  bytes::put_string_c(b, "yo");
  bytes::put_string_c(b, nullptr);
  bytes::put_c(b, "z");
  bytes::put_c(b, nullptr);
  // A null string with a prefix is written as the empty string, a single 00, while put_c writes no
  // prefix and nothing at all for null.
  EXPECT_EQ(contents(b), hex("02 68 69 02 79 6f 00 7a"));
  bytes::bytes_free(b);
}

TEST(BytesSpan, SpanAndSkipDoNotMoveWhenShort) {
  auto data = hex("01 02 03");
  Bytes b = view(data);
  // Unlike the fixed-width readers, a short span or skip leaves pos alone, so the caller can still
  // read the three bytes that are there.
  EXPECT_EQ(bytes::get_span(b, 4).code, bytes::kShort);
  EXPECT_EQ(bytes::bytes_skip(b, 4).code, bytes::kShort);
  EXPECT_EQ(b.pos, 0u);
  const auto s = bytes::get_span(b, 2);
  ASSERT_EQ(s.code, bytes::kOk);
  // The span points into the buffer itself, so it is valid only as long as that memory is.
  EXPECT_EQ(s.value, data.data());
  const auto k = bytes::bytes_skip(b, 1);
  EXPECT_EQ(k.code, bytes::kOk);
  // A skip returns the new position, here 2 + 1, not the number of bytes skipped.
  EXPECT_EQ(k.value, 3u);
}

TEST(BytesPosition, PacksAndSignExtends) {
  struct Case {
    int32_t x, y, z;
    const char* wire;
  };
  // One big-endian 64-bit word holds x in the top 26 bits, z in the next 26 and y in the low 12.
  // For {1, 2, 3} that is 1 << 38, 3 << 12 and 2 added together. The last two rows are the limits:
  // x and z from -33554432 to 33554431, y from -2048 to 2047.
  const Case cases[] = {
      {1, 2, 3, "00 00 00 40 00 00 30 02"},
      {-1, -64, -1, "ff ff ff ff ff ff ff c0"},
      {33554431, 2047, -33554432, "7f ff ff e0 00 00 07 ff"},
      {-33554432, -2048, 33554431, "80 00 00 1f ff ff f8 00"},
  };
  for (const auto& c : cases) {
    Bytes b;
    bytes::put_position(b, c.x, c.y, c.z);
    EXPECT_EQ(contents(b), hex(c.wire)) << c.x;
    int32_t x = 0, y = 0, z = 0;
    const auto r = bytes::get_position(b, x, y, z);
    EXPECT_EQ(r.code, bytes::kOk);
    EXPECT_TRUE(r.value);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(z, c.z);
    bytes::bytes_free(b);
  }
  // One byte short of a position: the outputs keep their values, but the seven bytes are consumed.
  auto seven = hex("00 00 00 40 00 00 30");
  Bytes b = view(seven);
  int32_t x = 7, y = 7, z = 7;
  EXPECT_EQ(bytes::get_position(b, x, y, z).code, bytes::kShort);
  EXPECT_EQ(x + y + z, 21);  // untouched
  EXPECT_EQ(b.pos, 7u);
}

TEST(BytesUuid, ShortLowHalfLeavesOnlyHighWritten) {
  // The halves are read one after the other: eight bytes give 0x2a = 42, then only four remain for
  // the low half. A caller must check the code before using the high half.
  auto data = hex("00 00 00 00 00 00 00 2a 01 02 03 04");
  Bytes b = view(data);
  uint64_t hi = 0, lo = 5;
  EXPECT_EQ(bytes::get_uuid(b, hi, lo).code, bytes::kShort);
  EXPECT_EQ(hi, 42u);
  EXPECT_EQ(lo, 5u);
  EXPECT_EQ(b.pos, b.len);
}

TEST(BytesGrowth, CapacityStartsAt256AndDoubles) {
  struct Case {
    uint64_t reserve;
    uint64_t cap;
  };
  // Capacity doubles from 256 until the request fits, so 1025 passes 512 and 1024 to reach 2048.
  // Reserving nothing allocates nothing.
  const Case cases[] = {{0, 0}, {1, 256}, {256, 256}, {300, 512}, {1025, 2048}};
  for (const auto& c : cases) {
    Bytes b = bytes::bytes_with_capacity(c.reserve);
    EXPECT_EQ(b.cap, c.cap) << c.reserve;
    EXPECT_EQ(b.data == nullptr, c.cap == 0);
    bytes::bytes_free(b);
  }
  Bytes b;
  for (int i = 0; i < 256; ++i) bytes::put_u8(b, static_cast<uint8_t>(i));
  EXPECT_EQ(b.cap, 256u);
  // The 257th byte forces the first doubling, and the 256 already written must survive the move.
  bytes::put_u8(b, 0x5A);
  EXPECT_EQ(b.cap, 512u);
  ASSERT_EQ(b.len, 257u);
  for (uint64_t i = 0; i < 256; ++i) ASSERT_EQ(b.data[i], static_cast<uint8_t>(i));
  EXPECT_EQ(b.data[256], 0x5A);
  bytes::bytes_free(b);
}

TEST(BytesGrowth, FailedGrowthIsStickyUntilCleared) {
  Bytes b;
  bytes::put_u16(b, 0xBEEF);
  bytes::bytes_reserve(b, UINT64_MAX / 2);  // cannot be allocated
  EXPECT_FALSE(bytes::bytes_ok(b));
  EXPECT_EQ(b.cap, 256u);
  // There is room for these writes, yet they are dropped: after a failed growth nothing more is
  // appended, so a message cannot continue past a gap, and one bytes_ok after a run of writes is
  // enough.
  bytes::put_u8(b, 1);
  bytes::put_varint(b, 300);
  bytes::put_string(b, "abc");
  EXPECT_EQ(contents(b), hex("be ef"));
  // Clearing drops the contents together with the failure, so the next byte lands at offset 0.
  bytes::bytes_clear(b);
  EXPECT_TRUE(bytes::bytes_ok(b));
  EXPECT_EQ(b.len, 0u);
  bytes::put_u8(b, 7);
  EXPECT_EQ(contents(b), hex("07"));
  bytes::bytes_free(b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.cap, 0u);
}

TEST(BytesGrowth, AppendingFromItselfSurvivesReallocation) {
  Bytes b;
  bytes::put_zero(b, 200);
  bytes::put_u8(b, 9);
  // 201 + 201 bytes exceed the 256 allocated, so the buffer grows while the source pointer still
  // refers to its old block. The 9 at offset 200 must turn up again at 201 + 200 = 401.
  bytes::put_raw(b, b.data, b.len);  // 402 bytes: the source block moves
  ASSERT_TRUE(bytes::bytes_ok(b));
  ASSERT_EQ(b.len, 402u);
  EXPECT_EQ(b.data[200], 9);
  EXPECT_EQ(b.data[401], 9);
  // Source and target are the same object, so the amount copied has to be the length before the
  // append: 402 more bytes, not a moving target.
  bytes::put_bytes(b, b);
  EXPECT_EQ(b.len, 804u);
  EXPECT_EQ(b.data[803], 9);
  bytes::bytes_free(b);
}

TEST(BytesState, PositionLengthAndPatchBounds) {
  Bytes b;
  bytes::put_u32(b, 0);
  // A position past the end is held to len, here 4.
  bytes::bytes_set_pos(b, 9);
  EXPECT_EQ(b.pos, 4u);
  EXPECT_EQ(bytes::bytes_remaining(b), 0u);
  EXPECT_EQ(bytes::get_u8(b).code, bytes::kShort);
  // A length beyond the capacity is ignored and leaves both len and pos as they were.
  bytes::bytes_set_len(b, b.cap + 1);
  EXPECT_EQ(b.len, 4u);
  EXPECT_EQ(b.pos, 4u);
  // Shrinking below pos sends it back to the start, not to the new end.
  bytes::bytes_set_len(b, 3);
  EXPECT_EQ(b.len, 3u);
  EXPECT_EQ(b.pos, 0u);
  bytes::bytes_set_len(b, 4);

  bytes::bytes_patch_u32(b, 1, 0xFFFFFFFFu);  // 1 + 4 > 4: nothing
  // 2 + 2 = 4 just fits, so the last two bytes are overwritten.
  bytes::bytes_patch_u16(b, 2, 0x1234);
  bytes::bytes_patch_u8(b, 0, 0xAA);
  bytes::bytes_patch_u8(b, 4, 0xBB);  // past the end: nothing
  EXPECT_EQ(contents(b), hex("aa 00 12 34"));
  EXPECT_EQ(bytes::bytes_at(b, 3), 0x34);
  // Reading past the end gives 0, which cannot be told from a stored zero byte.
  EXPECT_EQ(bytes::bytes_at(b, 4), 0);
  bytes::bytes_patch_u32(b, 0, 0x01020304u);
  EXPECT_EQ(contents(b), hex("01 02 03 04"));
  bytes::bytes_free(b);

  EXPECT_TRUE(bytes::bytes_span_eq("ab", 2, "ab", 2));
  EXPECT_FALSE(bytes::bytes_span_eq("ab", 2, "abc", 3));
  EXPECT_FALSE(bytes::bytes_span_eq("ab", 2, "ac", 2));
  EXPECT_TRUE(bytes::bytes_span_eq(nullptr, 0, "", 0));

  // The zero prefix stops at the first non-zero byte, within a word or
  // after the last whole one, and never reads past n.
  uint8_t z[20] = {};
  EXPECT_EQ(bytes::bytes_zero_prefix(z, 20), 20u);
  EXPECT_EQ(bytes::bytes_zero_prefix(z, 13), 13u);
  EXPECT_EQ(bytes::bytes_zero_prefix(z, 0), 0u);
  z[13] = 1;
  EXPECT_EQ(bytes::bytes_zero_prefix(z, 20), 13u);
  // An earlier non-zero byte now decides the result, and 0x80 has only its top bit set. With n = 2
  // the byte at 3 is out of range and must not count.
  z[3] = 0x80;
  EXPECT_EQ(bytes::bytes_zero_prefix(z, 20), 3u);
  EXPECT_EQ(bytes::bytes_zero_prefix(z, 2), 2u);
}

TEST(BytesConvert, ZigzagAndTwosComplementBits) {
  const int32_t signed_values[] = {0, -1, 1, -2, 2, INT32_MAX, INT32_MIN};
  // Non-negative n maps to 2n and negative n to -2n - 1, so small values of either sign stay
  // small: -2 becomes 3, and INT32_MIN becomes the largest 32-bit value.
  const uint32_t zigzagged[] = {0, 1, 2, 3, 4, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (size_t i = 0; i < std::size(signed_values); ++i) {
    EXPECT_EQ(bytes::zigzag_encode(signed_values[i]), zigzagged[i]);
    EXPECT_EQ(bytes::zigzag_decode(zigzagged[i]), signed_values[i]);
    EXPECT_EQ(bytes::zigzag_decode64(bytes::zigzag_encode64(signed_values[i])), signed_values[i]);
  }
  EXPECT_EQ(bytes::zigzag_encode64(INT64_MIN), UINT64_MAX);
  EXPECT_EQ(bytes::zigzag_decode64(UINT64_MAX), INT64_MIN);

  // Only the low bits of the target width are kept and then reinterpreted: 0x18000 loses its top
  // bit, and the remaining 0x8000 is INT16_MIN.
  EXPECT_EQ(bytes::bits_i8(200), -56);
  EXPECT_EQ(bytes::bits_i16(0x18000), INT16_MIN);
  EXPECT_EQ(bytes::bits_i32(0xFFFFFFFFull), -1);
  EXPECT_EQ(bytes::bits_u8(0x1FF), 0xFF);
  EXPECT_EQ(bytes::bits_u16(0x12345), 0x2345);
}

}  // namespace
