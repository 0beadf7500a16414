// A hotbar stack's tag compound held as the bytes a set_slot packet carries,
// so sending it is a copy and saving it is a copy behind a name: nothing
// here parses a tag into a tree. The one walk over a payload happens when it
// is taken, bounded by kMaxPayload before it starts; it judges every text on
// the way, and only a payload holding a 4-byte sequence is walked once more,
// to write its converted copy straight into the tag's block. A tag inside a
// larger document (a player file) is judged by the very walk that finds its
// end there (tag_find), and taken later without another (tag_hold).
#include "play/item_tag.h"

#include <cstring>
#include <utility>

#include "codecs/mutf8.h"
#include "protocol/bytes.h"
#include "world/nbt.h"

namespace item_tag {

namespace {

constexpr uint8_t kWireHeader[kHeader] = {nbt::kCompound, 0, 0};

// A read view over bytes the caller owns; nothing is written through it.
bytes::Bytes view_of(const uint8_t* payload, uint64_t len) {
  bytes::Bytes view;
  view.data = const_cast<uint8_t*>(payload);
  view.cap = view.len = len;
  return view;
}

// What a walk's texts made of a payload: the conversions counted, and
// whether one text was refused. Texts starting past kMaxPayload bytes into
// the payload are not judged: such a payload is too large for a slot
// whatever they hold, and a caller walking a larger document over it (a
// player file's tag) pays only the walk for them.
struct Judge {
  uint64_t start;  // the input position of the payload's first byte
  uint64_t pairs = 0;
  bool refused = false;
};

// A text the game reads, as it is or converted, that stays within the
// 16-bit length once converted. The walk goes on after a refusal, so that
// it still finds where the payload ends.
bool judge_text(void* ctx, uint64_t at, const uint8_t* text, uint64_t len) {
  Judge& j = *static_cast<Judge*>(ctx);
  if (j.refused || at - j.start > kMaxPayload) return true;
  const mutf8::Scan s = mutf8::mutf8_scan(text, len);
  if (!s.ok || len + 2 * s.pairs > nbt::kMaxTextLen) j.refused = true;
  else j.pairs += s.pairs;
  return true;
}

struct Checked {
  Status status;
  uint64_t held;  // the payload's length once converted
  uint64_t nodes = 0;  // the entries the walk passed
};

// What a whole walk of a payload of len bytes, whose deepest level below
// the compound was `deepest`, makes of it. 256 levels are allowed below the
// compound.
Checked verdict(uint64_t len, const Judge& j, uint32_t deepest) {
  if (len > kMaxPayload) return {kTooLarge, 0};
  if (j.refused || deepest > kMaxLevels) return {kMalformed, 0};
  const uint64_t held = len + 2 * j.pairs;
  return held > kMaxPayload ? Checked{kTooLarge, 0} : Checked{kOk, held};
}

Checked check(const uint8_t* payload, uint64_t len) {
  if (len > kMaxPayload) return {kTooLarge, 0};
  if (len == 0) return {kMalformed, 0};
  bytes::Bytes view = view_of(payload, len);
  Judge j{0};
  nbt::Walk w;
  w.levels = kMaxLevels;
  // Bytes after the compound's end would be written into the file behind it.
  const nbt::Result<bool> r = nbt::nbt_walk_within(view, nbt::kCompound, w, judge_text, &j);
  const uint64_t nodes = nbt::Walk{}.entries - w.entries;
  Checked c = r.status != nbt::kOk || view.pos != len ? Checked{kMalformed, 0} : verdict(len, j, w.deepest);
  c.nodes = nodes;
  return c;
}

// The converted copy being written: the payload's bytes before `done` are
// out, the next ones go to `out`.
struct Copy {
  const uint8_t* payload;
  uint64_t done;
  uint8_t* out;
};

// Everything since the last text as it is, then this text converted behind
// its new length.
bool convert_text(void* ctx, uint64_t at, const uint8_t* text, uint64_t len) {
  Copy& c = *static_cast<Copy*>(ctx);
  std::memcpy(c.out, c.payload + c.done, at - c.done);
  c.out += at - c.done;
  const uint64_t n = mutf8::mutf8_convert(text, len, c.out + 2);
  c.out[0] = static_cast<uint8_t>(n >> 8);
  c.out[1] = static_cast<uint8_t>(n);
  c.out += 2 + n;
  c.done = at + 2 + len;
  return true;
}

// Writes the converted payload to out, which has room for it; the payload
// passed check, so the walk cannot fail.
void convert(const uint8_t* payload, uint64_t len, uint8_t* out) {
  bytes::Bytes view = view_of(payload, len);
  Copy c{payload, 0, out};
  nbt::nbt_walk_payload(view, nbt::kCompound, convert_text, &c);
  std::memcpy(c.out, payload + c.done, len - c.done);
}

// Holds the payload, which passed check with `held` bytes once converted
// and `nodes` entries.
Status hold(Tag& t, const uint8_t* payload, uint64_t len, uint64_t held, uint64_t nodes) {
  if (!textbuf::buf_reserve(t.bytes, kHeader + held)) return kNoMemory;
  std::memcpy(t.bytes.data, kWireHeader, kHeader);  // the room is there
  if (held == len) {
    std::memcpy(t.bytes.data + kHeader, payload, len);
  } else {
    convert(payload, len, t.bytes.data + kHeader);
  }
  t.bytes.len = kHeader + held;
  t.nodes = nodes;
  return kOk;
}

}  // namespace

Status tag_check(const uint8_t* payload, uint64_t len) { return check(payload, len).status; }

Status tag_set(Tag& t, const uint8_t* payload, uint64_t len, uint64_t* walked) {
  const Checked checked = check(payload, len);
  if (walked != nullptr) *walked = checked.nodes;
  if (checked.status != kOk) return checked.status;
  return hold(t, payload, len, checked.held, checked.nodes);
}

nbt::Result<bool> tag_find(bytes::Bytes& in, nbt::Walk& w, Found& found) {
  Judge j{in.pos};
  const uint64_t entries = w.entries;
  const nbt::Result<bool> r = nbt::nbt_walk_within(in, nbt::kCompound, w, judge_text, &j);
  if (r.status != nbt::kOk) return r;
  found.at = j.start;
  found.len = in.pos - j.start;
  const Checked checked = verdict(found.len, j, w.deepest);
  found.status = checked.status;
  found.held = checked.held;
  found.nodes = entries - w.entries;
  return r;
}

Status tag_hold(Tag& t, const uint8_t* document, const Found& found) {
  if (found.status != kOk) return found.status;
  return hold(t, document + found.at, found.len, found.held, found.nodes);
}

Status tag_set_wire(Tag& t, const uint8_t* nbt, uint64_t len, uint64_t* walked) {
  if (walked != nullptr) *walked = 0;
  if (len == 0 || (len == 1 && nbt[0] == nbt::kEnd)) {
    tag_clear(t);
    return kOk;
  }
  if (nbt[0] != nbt::kCompound || len < kHeader) return kMalformed;
  const uint64_t name_len = static_cast<uint64_t>(nbt[1]) << 8 | nbt[2];
  if (name_len > len - kHeader) return kMalformed;
  return tag_set(t, nbt + kHeader + name_len, len - kHeader - name_len, walked);
}

void tag_take(Tag& to, Tag& from) {
  if (&to == &from) return;
  textbuf::buf_free(to.bytes);
  to.bytes = std::move(from.bytes);
  to.nodes = from.nodes;
  from.nodes = 0;
}

void tag_clear(Tag& t) {
  textbuf::buf_free(t.bytes);
  t.nodes = 0;
}

bool tag_empty(const Tag& t) { return t.bytes.len == 0; }

const uint8_t* tag_wire(const Tag& t, uint64_t& len) {
  len = t.bytes.len;
  return len != 0 ? t.bytes.data : nullptr;
}

const uint8_t* tag_payload(const Tag& t, uint64_t& len) {
  len = t.bytes.len > kHeader ? t.bytes.len - kHeader : 0;
  return len != 0 ? t.bytes.data + kHeader : nullptr;
}

uint64_t tag_nodes(const Tag& t) { return t.bytes.len != 0 ? t.nodes : 0; }

bool tag_is(const Tag& t, const uint8_t* payload, uint64_t len) {
  uint64_t have = 0;
  const uint8_t* p = tag_payload(t, have);
  return have == len && (len == 0 || std::memcmp(p, payload, len) == 0);
}

}  // namespace item_tag
