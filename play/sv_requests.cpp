// The waiting typed requests of one player: payloads copied into fixed slots
// found through a one-byte mask, their order kept as a short array of slot
// indices, so that dropping a superseded completion from the middle moves a
// few bytes instead of whole texts.
#include "play/sv_requests.h"

#include <bit>
#include <cstring>

namespace sv_requests {

static_assert(kQueueSlots <= 8, "the busy mask has one bit a slot");

namespace {

// Removes the request at position `at` of the order; its slot becomes free.
void remove_at(Queue& q, int at) {
  q.busy = static_cast<uint8_t>(q.busy & ~(1u << q.order[at]));
  for (int i = at + 1; i < q.count; ++i) q.order[i - 1] = q.order[i];
  q.count = static_cast<uint8_t>(q.count - 1);
}

// Position of the waiting completion in the order; -1 when none waits.
int waiting_completion(const Queue& q) {
  for (int i = 0; i < q.count; ++i) {
    if (q.slots[q.order[i]].kind == kCompletion) return i;
  }
  return -1;
}

}  // namespace

int queue_size(const Queue& q) { return q.count; }

bool queue_room(const Queue& q, Kind kind) {
  return q.count < kQueueSlots || (kind == kCompletion && waiting_completion(q) >= 0);
}

bool queue_push(Queue& q, Kind kind, bool spoiled, std::string_view payload) {
  if (!queue_room(q, kind)) return false;
  if (kind == kCompletion) {
    const int old = waiting_completion(q);
    if (old >= 0) remove_at(q, old);
  }
  const int slot = std::countr_one(static_cast<unsigned>(q.busy));
  Request& r = q.slots[slot];
  r.kind = kind;
  r.spoiled = spoiled || payload.size() > kPayloadMax ? 1 : 0;
  r.len = r.spoiled ? 0 : static_cast<uint16_t>(payload.size());
  if (r.len != 0) std::memcpy(r.payload, payload.data(), r.len);
  q.busy = static_cast<uint8_t>(q.busy | (1u << slot));
  q.order[q.count] = static_cast<uint8_t>(slot);
  q.count = static_cast<uint8_t>(q.count + 1);
  return true;
}

Request* queue_front(Queue& q) { return q.count == 0 ? nullptr : &q.slots[q.order[0]]; }

void queue_pop(Queue& q) {
  if (q.count != 0) remove_at(q, 0);
}

std::string_view request_payload(const Request& r) {
  return {reinterpret_cast<const char*>(r.payload), r.len};
}

}  // namespace sv_requests
