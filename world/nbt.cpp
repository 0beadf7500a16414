/*
 * Writes NBT tags to a byte buffer, reads their parts back with a status, and steps over whole
 * payloads without building a tree. The named writers pass through head, which checks the name
 * before a byte goes out; refusals set the buffer's error flag, so callers can write a run of tags
 * and check once. The readers return a Result and compare announced lengths with the bytes left
 * before a caller acts on them. The skip and walk functions share walk_at, which recurses through
 * lists and compounds under the level and entry limits held in a Walk.
 */
#include "world/nbt.h"

#include <cstring>

namespace nbt {

namespace {

// A null string counts as empty, so the nbt_c_ functions accept a null name.
uint64_t c_len(const char* s) { return s ? std::strlen(s) : 0; }

// Refuses texts whose length does not fit the 16-bit prefix.
bool text_fits(bytes::Bytes& out, uint64_t len) {
  if (len <= kMaxTextLen) return true;
  out.error = true;
  return false;
}

// Callers must run text_fits first: the cast keeps 16 bits, so a length of 65,536 would be stored
// as 0 and its bytes taken for the next tags.
void put_text16(bytes::Bytes& out, const void* p, uint64_t len) {
  bytes::put_u16(out, static_cast<uint16_t>(len));
  bytes::put_raw(out, p, len);
}

// Tag byte and name; false (nothing written) when the name cannot be stored.
bool head(bytes::Bytes& out, uint8_t tag, const char* name, uint64_t name_len) {
  if (!text_fits(out, name_len)) return false;
  bytes::put_u8(out, tag);
  put_text16(out, name, name_len);
  return true;
}

// Nothing is left behind when the count is negative: such a tag is unwritable.
bool array_head(bytes::Bytes& out, uint8_t tag, const char* name, uint64_t name_len, int32_t count) {
  if (count < 0) {
    out.error = true;
    return false;
  }
  if (!head(out, tag, name, name_len)) return false;
  bytes::put_i32(out, count);
  return true;
}

// Indexed by tag number in nbt_type_name, so the order must follow the tag values.
constexpr const char* kTypeNames[] = {
    "TAG_End",    "TAG_Byte",   "TAG_Short",    "TAG_Int",       "TAG_Long",
    "TAG_Float",  "TAG_Double", "TAG_Byte_Array", "TAG_String",  "TAG_List",
    "TAG_Compound", "TAG_Int_Array", "TAG_Long_Array",
};

// Pairs an error status with an empty value, which is null for the pointer results.
template <typename T>
Result<T> fail(uint32_t status) {
  return Result<T>{status, T{}};
}

}  // namespace

// Like the other scalar writers below, adds the value only when head accepted the name, so a
// refused tag leaves no stray payload.
void nbt_byte(bytes::Bytes& out, const char* name, uint64_t name_len, int8_t v) {
  if (head(out, kByte, name, name_len)) bytes::put_i8(out, v);
}
void nbt_short(bytes::Bytes& out, const char* name, uint64_t name_len, int16_t v) {
  if (head(out, kShort, name, name_len)) bytes::put_i16(out, v);
}
void nbt_int(bytes::Bytes& out, const char* name, uint64_t name_len, int32_t v) {
  if (head(out, kInt, name, name_len)) bytes::put_i32(out, v);
}
void nbt_long(bytes::Bytes& out, const char* name, uint64_t name_len, int64_t v) {
  if (head(out, kLong, name, name_len)) bytes::put_i64(out, v);
}
void nbt_float(bytes::Bytes& out, const char* name, uint64_t name_len, float v) {
  if (head(out, kFloat, name, name_len)) bytes::put_f32(out, v);
}
void nbt_double(bytes::Bytes& out, const char* name, uint64_t name_len, double v) {
  if (head(out, kDouble, name, name_len)) bytes::put_f64(out, v);
}
void nbt_string(bytes::Bytes& out, const char* name, uint64_t name_len, const char* text, uint64_t text_len) {
  // The text is checked before head writes anything; otherwise an oversized text would leave a tag
  // and name without a payload.
  if (!text_fits(out, text_len)) return;
  if (head(out, kString, name, name_len)) put_text16(out, text, text_len);
}
void nbt_byte_array(bytes::Bytes& out, const char* name, uint64_t name_len, const uint8_t* data, int32_t count) {
  if (array_head(out, kByteArray, name, name_len, count)) bytes::put_raw(out, data, static_cast<uint64_t>(count));
}
void nbt_int_array(bytes::Bytes& out, const char* name, uint64_t name_len, const int32_t* values, int32_t count) {
  if (!array_head(out, kIntArray, name, name_len, count)) return;
  // Values go out one at a time through put_i32 because the host's byte order may differ from
  // NBT's; the byte array above can be copied whole.
  for (int32_t i = 0; i < count; ++i) bytes::put_i32(out, values[i]);
}
void nbt_long_array(bytes::Bytes& out, const char* name, uint64_t name_len, const int64_t* values, int32_t count) {
  if (!array_head(out, kLongArray, name, name_len, count)) return;
  for (int32_t i = 0; i < count; ++i) bytes::put_i64(out, values[i]);
}
// Opens a compound: the caller writes its entries next and must close it with nbt_end.
void nbt_compound_begin(bytes::Bytes& out, const char* name, uint64_t name_len) {
  head(out, kCompound, name, name_len);
}
void nbt_root_begin(bytes::Bytes& out, const char* name, uint64_t name_len) { head(out, kCompound, name, name_len); }
// Writes the tag alone, with no name length, the form nbt_read_root_anon expects.
void nbt_root_begin_anon(bytes::Bytes& out) { bytes::put_u8(out, kCompound); }
void nbt_end(bytes::Bytes& out) { bytes::put_u8(out, kEnd); }

// After this the caller writes exactly count bare payloads of element_type, without tags or names.
// A list has no end marker, so a wrong count would make a reader misjudge where it stops.
void nbt_list_open(bytes::Bytes& out, const char* name, uint64_t name_len, uint8_t element_type, int32_t count) {
  if (!head(out, kList, name, name_len)) return;
  bytes::put_u8(out, element_type);
  bytes::put_i32(out, count);
}

// For lists whose size is not known yet: writes a count of 0 and returns where those 4 bytes
// start. With the name "ab" in an empty buffer the header takes 1 + 2 + 2 + 1 + 4 = 10 bytes and
// the result is 6.
uint64_t nbt_list_begin(bytes::Bytes& out, const char* name, uint64_t name_len, uint8_t element_type) {
  nbt_list_open(out, name, name_len, element_type, 0);
  return out.len >= 4 ? out.len - 4 : 0;
}

// Call it once the elements are written, with the position from nbt_list_begin and the real count.
// The position is an offset, so it still holds if the buffer has grown.
void nbt_list_patch(bytes::Bytes& out, uint64_t position, int32_t count) {
  bytes::bytes_patch_u32(out, position, static_cast<uint32_t>(count));
}

// Writes just the length and bytes, without a tag, as needed for string elements in a list or for
// names whose tag is already out.
void nbt_name(bytes::Bytes& out, const char* name, uint64_t name_len) {
  if (text_fits(out, name_len)) put_text16(out, name, name_len);
}
void nbt_raw_string(bytes::Bytes& out, const char* text, uint64_t len) { nbt_name(out, text, len); }

// The nbt_c_ functions measure their strings up to the first zero byte; a text that contains one
// needs the version with a length.
void nbt_c_root_begin(bytes::Bytes& out, const char* name) { nbt_root_begin(out, name, c_len(name)); }
void nbt_c_byte(bytes::Bytes& out, const char* name, int8_t v) { nbt_byte(out, name, c_len(name), v); }
void nbt_c_short(bytes::Bytes& out, const char* name, int16_t v) { nbt_short(out, name, c_len(name), v); }
void nbt_c_int(bytes::Bytes& out, const char* name, int32_t v) { nbt_int(out, name, c_len(name), v); }
void nbt_c_long(bytes::Bytes& out, const char* name, int64_t v) { nbt_long(out, name, c_len(name), v); }
void nbt_c_float(bytes::Bytes& out, const char* name, float v) { nbt_float(out, name, c_len(name), v); }
void nbt_c_double(bytes::Bytes& out, const char* name, double v) { nbt_double(out, name, c_len(name), v); }
void nbt_c_string(bytes::Bytes& out, const char* name, const char* text) {
  nbt_string(out, name, c_len(name), text, c_len(text));
}
void nbt_c_compound_begin(bytes::Bytes& out, const char* name) { nbt_compound_begin(out, name, c_len(name)); }
void nbt_c_list_open(bytes::Bytes& out, const char* name, uint8_t element_type, int32_t count) {
  nbt_list_open(out, name, c_len(name), element_type, count);
}
uint64_t nbt_c_list_begin(bytes::Bytes& out, const char* name, uint8_t element_type) {
  return nbt_list_begin(out, name, c_len(name), element_type);
}
void nbt_c_byte_array(bytes::Bytes& out, const char* name, const uint8_t* data, int32_t count) {
  nbt_byte_array(out, name, c_len(name), data, count);
}
void nbt_c_int_array(bytes::Bytes& out, const char* name, const int32_t* values, int32_t count) {
  nbt_int_array(out, name, c_len(name), values, count);
}
void nbt_c_long_array(bytes::Bytes& out, const char* name, const int64_t* values, int32_t count) {
  nbt_long_array(out, name, c_len(name), values, count);
}

// Copies as much as fits, adds a terminator and returns the full length, so a result of cap or
// more means the text was cut. With cap 4, "hello" is stored as "hel" and 5 is returned. With cap
// 0 buf is not touched.
uint64_t nbt_name_out(char* buf, uint64_t cap, const char* text, uint64_t len) {
  if (cap == 0) return len;
  uint64_t n = len < cap - 1 ? len : cap - 1;
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  return len;
}

uint64_t nbt_type_name(uint32_t tag, char* buf, uint64_t cap) {
  const char* name = tag <= kMaxTag ? kTypeNames[tag] : "TAG_???";
  return nbt_name_out(buf, cap, name, std::strlen(name));
}

Result<uint8_t> nbt_read_type(bytes::Bytes& in) {
  auto r = bytes::get_u8(in);
  if (r.code != bytes::kOk) return fail<uint8_t>(kShortInput);
  if (r.value > kMaxTag) return fail<uint8_t>(kBadType);
  return {kOk, r.value};
}

// Reads a 16-bit length and that many bytes. On failure len is left unchanged, so it may be used
// only after kOk.
Result<const uint8_t*> nbt_read_name(bytes::Bytes& in, uint64_t& len) {
  uint64_t start = in.pos;
  auto n = bytes::get_u16(in);
  if (n.code != bytes::kOk) {
    bytes::bytes_set_pos(in, start);
    return fail<const uint8_t*>(kShortInput);
  }
  auto span = bytes::get_span(in, n.value);
  if (span.code != bytes::kOk) {
    // The length has already been consumed here, so the position goes back to its start; the
    // caller then finds the text unread.
    bytes::bytes_set_pos(in, start);
    return fail<const uint8_t*>(kShortInput);
  }
  len = n.value;
  return {kOk, span.value};
}

Result<const uint8_t*> nbt_read_string(bytes::Bytes& in, uint64_t& len) { return nbt_read_name(in, len); }

namespace {

// Reads `width` bytes big-endian without consuming anything on shortage.
Result<uint64_t> read_be(bytes::Bytes& in, uint64_t width) {
  auto span = bytes::get_span(in, width);
  if (span.code != bytes::kOk) return fail<uint64_t>(kShortInput);
  uint64_t v = 0;
  for (uint64_t i = 0; i < width; ++i) v = (v << 8) | span.value[i];
  return {kOk, v};
}

Result<int64_t> read_signed(bytes::Bytes& in, uint64_t width) {
  auto r = read_be(in, width);
  if (r.status != kOk) return fail<int64_t>(r.status);
  uint64_t shift = 64 - 8 * width;
  // Sign-extends by shifting up and back: the two bytes FF FE are shifted by 48 and come out as
  // -2. For 8 bytes the shift is 0.
  return {kOk, static_cast<int64_t>(r.value << shift) >> shift};
}

}  // namespace

Result<int64_t> nbt_read_i8(bytes::Bytes& in) { return read_signed(in, 1); }
Result<int64_t> nbt_read_i16(bytes::Bytes& in) { return read_signed(in, 2); }
Result<int64_t> nbt_read_i32(bytes::Bytes& in) { return read_signed(in, 4); }
Result<int64_t> nbt_read_i64(bytes::Bytes& in) { return read_signed(in, 8); }
// Yields the bits as an unsigned integer; turning them into a float is left to the caller.
Result<uint64_t> nbt_read_f32(bytes::Bytes& in) { return read_be(in, 4); }
Result<uint64_t> nbt_read_f64(bytes::Bytes& in) { return read_be(in, 8); }

// Returns the element count once the input is known to hold them all: a count of 3 with 4-byte
// elements needs 12 bytes after the count. Callers can then size or skip the payload by it.
Result<int64_t> nbt_read_array_len(bytes::Bytes& in, uint64_t element_size) {
  auto n = nbt_read_i32(in);
  if (n.status != kOk) return n;
  if (n.value < 0) return fail<int64_t>(kNegativeLength);
  if (static_cast<uint64_t>(n.value) * element_size > bytes::bytes_remaining(in)) return fail<int64_t>(kShortInput);
  return n;
}

Result<bool> nbt_read_list_header(bytes::Bytes& in, uint8_t& element_type, int32_t& count) {
  // Both outputs are cleared first and filled in only on success, so after an error they describe
  // an empty list.
  element_type = 0;
  count = 0;
  auto t = nbt_read_type(in);
  if (t.status != kOk) return fail<bool>(t.status);
  auto n = nbt_read_i32(in);
  if (n.status != kOk) return fail<bool>(n.status);
  if (n.value < 0) return fail<bool>(kNegativeLength);
  if (n.value > 0) {
    // End has no payload, so it is accepted only for empty lists. This test must come before the
    // division below, where End's minimum size of 0 would be the divisor.
    if (t.value == kEnd) return fail<bool>(kBadType);
    // Bounds the count by the smallest size an element can have: 5 ints with 19 bytes left are
    // refused, as 19 / 4 = 4. A caller thus never makes more nodes than the input could fill.
    if (static_cast<uint64_t>(n.value) > bytes::bytes_remaining(in) / nbt_min_payload(t.value)) {
      return fail<bool>(kShortInput);
    }
  }
  element_type = t.value;
  count = static_cast<int32_t>(n.value);
  return {kOk, true};
}

// The fewest bytes a payload of each tag can take, in tag order: a number's width, 2 for a
// string's length, 5 for a list's type and count, 1 for the End byte of a compound, 4 for an
// array's count.
uint64_t nbt_min_payload(uint8_t tag) {
  static constexpr uint64_t kMin[] = {0, 1, 2, 4, 8, 4, 8, 4, 2, 5, 1, 4, 4};
  return tag <= kMaxTag ? kMin[tag] : 0;
}

Result<const uint8_t*> nbt_read_root(bytes::Bytes& in, uint64_t& len) {
  auto t = nbt_read_type(in);
  if (t.status != kOk) return fail<const uint8_t*>(t.status);
  if (t.value != kCompound) return fail<const uint8_t*>(kBadType);
  return nbt_read_name(in, len);
}

Result<bool> nbt_read_root_anon(bytes::Bytes& in) {
  auto t = nbt_read_type(in);
  if (t.status != kOk) return fail<bool>(t.status);
  if (t.value != kCompound) return fail<bool>(kBadType);
  return {kOk, true};
}

namespace {

// A text at the read position, handed to visit (when there is one) once it
// is read whole.
Result<bool> pass_text(bytes::Bytes& in, TextVisit visit, void* ctx) {
  // Taken before the read, so the visitor receives the position of the length prefix and not of
  // the first character.
  const uint64_t at = in.pos;
  uint64_t len = 0;
  auto r = nbt_read_name(in, len);
  if (r.status != kOk) return fail<bool>(r.status);
  if (visit != nullptr && !visit(ctx, at, r.value, len)) return fail<bool>(kRefused);
  return {kOk, true};
}

// How many of the next bytes, at most `max` and at most those left, are
// zero: where a list of compounds goes on, each is an empty compound.
uint64_t zero_run(const bytes::Bytes& in, uint64_t max) {
  const uint64_t left = bytes::bytes_remaining(in);
  return bytes::bytes_zero_prefix(in.data + in.pos, max < left ? max : left);
}

// Passes over one payload of the given tag and reports names and string texts to visit in input
// order. The Walk is shared by the whole recursion: entries is what remains to be spent on list
// elements and compound entries, and deepest records the greatest level reached. On failure the
// read position may be left inside the payload.
Result<bool> walk_at(bytes::Bytes& in, uint8_t tag, uint32_t depth, Walk& w, TextVisit visit, void* ctx) {
  static constexpr uint64_t kScalarWidth[] = {0, 1, 2, 4, 8, 4, 8};
  static constexpr uint64_t kArrayElem[] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 8};
  if (depth > w.levels) return fail<bool>(kTooDeep);
  if (depth > w.deepest) w.deepest = depth;
  switch (tag) {
    case kEnd:
      // An End payload has no bytes. Compounds stop at End themselves and the list header refuses
      // End elements, so this is reached only when a caller passes that tag.
      return {kOk, true};
    case kByte: case kShort: case kInt: case kLong: case kFloat: case kDouble: {
      auto r = read_be(in, kScalarWidth[tag]);
      return r.status == kOk ? Result<bool>{kOk, true} : fail<bool>(r.status);
    }
    case kString:
      return pass_text(in, visit, ctx);
    case kByteArray: case kIntArray: case kLongArray: {
      auto n = nbt_read_array_len(in, kArrayElem[tag]);
      if (n.status != kOk) return fail<bool>(n.status);
      // The length check above has already confirmed that these bytes are present.
      bytes::bytes_skip(in, static_cast<uint64_t>(n.value) * kArrayElem[tag]);
      return {kOk, true};
    }
    case kList: {
      uint8_t et;
      int32_t count;
      auto h = nbt_read_list_header(in, et, count);
      if (h.status != kOk) return h;
      // Compared before subtracting because entries is unsigned and would wrap. The whole list is
      // charged at once, before any element is visited.
      if (static_cast<uint64_t>(count) > w.entries) return fail<bool>(kTooMany);
      w.entries -= static_cast<uint64_t>(count);
      // Returns before the level check, so an empty list may stand at the last permitted level and
      // does not raise deepest.
      if (count == 0) return {kOk, true};
      // Numbers, and runs of empty compounds, are passed without a call
      // each: the header guarantees a number's bytes, and an element's
      // level is checked here as its own walk would check it.
      if (depth + 1 > w.levels) return fail<bool>(kTooDeep);
      if (depth + 1 > w.deepest) w.deepest = depth + 1;
      if (et >= kByte && et <= kDouble) {
        bytes::bytes_skip(in, static_cast<uint64_t>(count) * kScalarWidth[et]);
        return {kOk, true};
      }
      // Alternates between skipping zero bytes and walking one element that is not empty. With 5
      // compounds starting 00 00 and then a filled one, the run moves i to 2, the call below
      // handles the third, and the scan resumes at i = 3.
      for (uint64_t i = 0; i < static_cast<uint64_t>(count);) {
        if (et == kCompound) {
          const uint64_t n = zero_run(in, static_cast<uint64_t>(count) - i);
          bytes::bytes_skip(in, n);
          i += n;
          // The run may have finished the list; walking on would take the bytes after it for
          // another element.
          if (i == static_cast<uint64_t>(count)) break;
        }
        auto r = walk_at(in, et, depth + 1, w, visit, ctx);
        if (r.status != kOk) return r;
        ++i;
      }
      return {kOk, true};
    }
    case kCompound:
      for (;;) {
        auto t = nbt_read_type(in);
        if (t.status != kOk) return fail<bool>(t.status);
        if (t.value == kEnd) return {kOk, true};
        // Tested before the decrement for the same reason as in lists. The closing End tag is not
        // charged.
        if (w.entries == 0) return fail<bool>(kTooMany);
        --w.entries;
        auto name = pass_text(in, visit, ctx);
        if (name.status != kOk) return name;
        auto r = walk_at(in, t.value, depth + 1, w, visit, ctx);
        if (r.status != kOk) return r;
      }
    default:
      return fail<bool>(kBadType);
  }
}

}  // namespace

// Starts at level 0 with a fresh Walk, so its default limits apply to this payload alone.
Result<bool> nbt_skip_payload(bytes::Bytes& in, uint8_t tag) {
  Walk w;
  return walk_at(in, tag, 0, w, nullptr, nullptr);
}

// For a payload that already lies inside a structure the caller is reading: starting at depth
// makes the caller's own levels count toward the limit.
Result<bool> nbt_skip_at(bytes::Bytes& in, uint8_t tag, uint32_t depth) {
  Walk w;
  return walk_at(in, tag, depth, w, nullptr, nullptr);
}

Result<bool> nbt_walk_payload(bytes::Bytes& in, uint8_t tag, TextVisit visit, void* ctx) {
  Walk w;
  return walk_at(in, tag, 0, w, visit, ctx);
}

Result<bool> nbt_walk_within(bytes::Bytes& in, uint8_t tag, Walk& w, TextVisit visit, void* ctx) {
  // Only deepest is reset, so it describes this walk alone. entries is left as it is, which makes
  // several walks with the same Walk draw on one budget.
  w.deepest = 0;
  return walk_at(in, tag, 0, w, visit, ctx);
}

}  // namespace nbt
