// A hotbar stack's tag compound held as the bytes a set_slot packet carries,
// so sending it is a copy and saving it is a copy behind a name: nothing
// here parses a tag into a tree. The one walk over a payload happens when it
// is taken, bounded by kMaxPayload before it starts.
#include "play/item_tag.h"

#include <cstring>
#include <utility>

#include "protocol/bytes.h"
#include "world/nbt.h"

namespace item_tag {

namespace {

constexpr uint8_t kWireHeader[kHeader] = {nbt::kCompound, 0, 0};

}  // namespace

Status tag_check(const uint8_t* payload, uint64_t len) {
  if (len > kMaxPayload) return kTooLarge;
  if (len == 0) return kMalformed;
  bytes::Bytes view;
  view.data = const_cast<uint8_t*>(payload);
  view.cap = view.len = len;
  // The skip allows 256 levels below the compound it is handed.
  const nbt::Result<bool> r = nbt::nbt_skip_payload(view, nbt::kCompound);
  return r.status == nbt::kOk && view.pos == len ? kOk : kMalformed;
}

Status tag_set(Tag& t, const uint8_t* payload, uint64_t len) {
  const Status checked = tag_check(payload, len);
  if (checked != kOk) return checked;
  if (!textbuf::buf_reserve(t.bytes, kHeader + len)) return kNoMemory;
  t.bytes.len = 0;
  textbuf::buf_append(t.bytes, kWireHeader, kHeader);  // cannot fail: the room is there
  textbuf::buf_append(t.bytes, payload, len);
  return kOk;
}

Status tag_set_wire(Tag& t, const uint8_t* nbt, uint64_t len) {
  if (len == 0 || (len == 1 && nbt[0] == nbt::kEnd)) {
    tag_clear(t);
    return kOk;
  }
  if (nbt[0] != nbt::kCompound || len < kHeader) return kMalformed;
  const uint64_t name_len = static_cast<uint64_t>(nbt[1]) << 8 | nbt[2];
  if (name_len > len - kHeader) return kMalformed;
  return tag_set(t, nbt + kHeader + name_len, len - kHeader - name_len);
}

void tag_take(Tag& to, Tag& from) {
  if (&to == &from) return;
  textbuf::buf_free(to.bytes);
  to.bytes = std::move(from.bytes);
}

void tag_clear(Tag& t) { textbuf::buf_free(t.bytes); }

bool tag_empty(const Tag& t) { return t.bytes.len == 0; }

const uint8_t* tag_wire(const Tag& t, uint64_t& len) {
  len = t.bytes.len;
  return len != 0 ? t.bytes.data : nullptr;
}

const uint8_t* tag_payload(const Tag& t, uint64_t& len) {
  len = t.bytes.len > kHeader ? t.bytes.len - kHeader : 0;
  return len != 0 ? t.bytes.data + kHeader : nullptr;
}

bool tag_is(const Tag& t, const uint8_t* payload, uint64_t len) {
  uint64_t have = 0;
  const uint8_t* p = tag_payload(t, have);
  return have == len && (len == 0 || std::memcmp(p, payload, len) == 0);
}

}  // namespace item_tag
