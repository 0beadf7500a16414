// tag_same: compares two compound payloads in one recursive walk. Bytes
// that are equal settle a value at once; only where they differ are a
// compound's entries listed and sorted by name, so two copies of a tag
// cost one memcmp and a reordered tag one sort per compound that differs.
// Listing a compound passes over its values, and a difference deep down
// lists (and compares) every compound above it, so the bytes passed are
// counted against a bound of kPassesPerByte times the payloads' length: a tag nested
// hundreds of levels deep with a difference at the bottom is "not the
// same" rather than a walk of its length times its depth.
#include "play/tag_same.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/bytes.h"
#include "world/nbt.h"

namespace tag_same {

namespace {

// One value of a payload: its tag type and bytes.
struct Value {
  uint8_t type = nbt::kEnd;
  const uint8_t* data = nullptr;
  uint64_t len = 0;
};

// One compound entry: its name and value.
struct Entry {
  const uint8_t* name = nullptr;
  uint64_t name_len = 0;
  Value value;
};

constexpr uint64_t kPassesPerByte = 16;

// The bytes a comparison may still pass over.
struct Budget {
  uint64_t left = 0;
};

// A read view over n bytes owned by the caller.
bytes::Bytes view(const uint8_t* data, uint64_t n) {
  bytes::Bytes in;
  in.data = const_cast<uint8_t*>(data);
  in.cap = in.len = n;
  return in;
}

// The value of type `type` at the read position of `in`, paid from the
// budget; false when it does not read or the budget cannot pay.
bool next_value(bytes::Bytes& in, uint8_t type, Value& out, Budget& budget) {
  const uint64_t at = in.pos;
  if (nbt::nbt_skip_payload(in, type).status != nbt::kOk) return false;
  out = {type, in.data + at, in.pos - at};
  if (out.len > budget.left) return false;
  budget.left -= out.len;
  return true;
}

// The entries of a compound payload, in the order written.
bool entries_of(const Value& compound, std::vector<Entry>& out, Budget& budget) {
  bytes::Bytes in = view(compound.data, compound.len);
  for (;;) {
    const nbt::Result<uint8_t> type = nbt::nbt_read_type(in);
    if (type.status != nbt::kOk) return false;
    if (type.value == nbt::kEnd) return in.pos == in.len;
    Entry e;
    const nbt::Result<const uint8_t*> name = nbt::nbt_read_name(in, e.name_len);
    if (name.status != nbt::kOk || !next_value(in, type.value, e.value, budget)) return false;
    e.name = name.value;
    out.push_back(e);
  }
}

bool name_less(const Entry& a, const Entry& b) {
  const int c = std::memcmp(a.name, b.name, std::min(a.name_len, b.name_len));
  return c != 0 ? c < 0 : a.name_len < b.name_len;
}

bool name_eq(const Entry& a, const Entry& b) {
  return a.name_len == b.name_len && std::memcmp(a.name, b.name, a.name_len) == 0;
}

bool same(const Value& a, const Value& b, Budget& budget);

// Two compounds whose bytes differ: the same entries in another order.
bool same_compound(const Value& a, const Value& b, Budget& budget) {
  std::vector<Entry> x, y;
  if (!entries_of(a, x, budget) || !entries_of(b, y, budget) || x.size() != y.size()) return false;
  std::sort(x.begin(), x.end(), name_less);
  std::sort(y.begin(), y.end(), name_less);
  for (size_t i = 0; i < x.size(); ++i) {
    if (!name_eq(x[i], y[i]) || (i > 0 && name_eq(x[i], x[i - 1]))) return false;
    if (!same(x[i].value, y[i].value, budget)) return false;
  }
  return true;
}

// Two lists whose bytes differ: the same element type and count, and
// elements (compounds or lists, the only ones that can differ in order
// alone) the same one by one.
bool same_list(const Value& a, const Value& b, Budget& budget) {
  bytes::Bytes x = view(a.data, a.len), y = view(b.data, b.len);
  uint8_t tx = 0, ty = 0;
  int32_t nx = 0, ny = 0;
  if (nbt::nbt_read_list_header(x, tx, nx).status != nbt::kOk ||
      nbt::nbt_read_list_header(y, ty, ny).status != nbt::kOk || tx != ty || nx != ny)
    return false;
  if (tx != nbt::kCompound && tx != nbt::kList) return false;
  for (int32_t i = 0; i < nx; ++i) {
    Value ex, ey;
    if (!next_value(x, tx, ex, budget) || !next_value(y, ty, ey, budget) || !same(ex, ey, budget)) return false;
  }
  return true;
}

bool same(const Value& a, const Value& b, Budget& budget) {
  if (a.type != b.type || a.len != b.len || a.len > budget.left) return false;
  budget.left -= a.len;
  if (std::memcmp(a.data, b.data, a.len) == 0) return true;
  if (a.type == nbt::kCompound) return same_compound(a, b, budget);
  if (a.type == nbt::kList) return same_list(a, b, budget);
  return false;
}

// No tag, or an empty compound.
bool nothing(const uint8_t* payload, uint64_t len) { return len == 0 || (len == 1 && payload[0] == nbt::kEnd); }

}  // namespace

bool payload_same(const uint8_t* a, uint64_t a_len, const uint8_t* b, uint64_t b_len) {
  if (nothing(a, a_len) || nothing(b, b_len)) return nothing(a, a_len) && nothing(b, b_len);
  Budget budget{kPassesPerByte * (a_len + b_len)};
  return same(Value{nbt::kCompound, a, a_len}, Value{nbt::kCompound, b, b_len}, budget);
}

bool tag_same(const item_tag::Tag& held, const uint8_t* payload, uint64_t len) {
  uint64_t held_len = 0;
  const uint8_t* held_payload = item_tag::tag_payload(held, held_len);
  return payload_same(held_payload, held_len, payload, len);
}

}  // namespace tag_same
