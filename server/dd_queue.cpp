/*
 * Passes console lines between two threads through a ring of fixed slots. Push and pop each read
 * both counters, copy one line and raise their own counter last, which hands the slot to the other
 * side. The stop counter stands apart from the lines, so a full ring does not hold up a stop.
 */
#include "server/dd_queue.h"

#include <cstring>
#include <new>

namespace dd_queue {

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the stop counter is raised from signal handlers");

Queue* queue_new() {
  Queue* q = new (std::nothrow) Queue;
  if (q == nullptr) return nullptr;
  q->pushed.store(0);
  q->popped.store(0);
  q->stop.store(0);
  std::memset(q->slots, 0, sizeof q->slots);
  return q;
}

std::atomic<uint64_t>* word(Queue& q, int index) {
  std::atomic<uint64_t>* words[] = {&q.pushed, &q.popped, &q.stop};
  return words[index];
}

Slot* slot_ptr(Queue& q, uint64_t count) { return &q.slots[count % kSlots]; }

bool queue_push(Queue& q, std::string_view line) {
  uint64_t pushed = q.pushed.fetch_add(0);
  uint64_t popped = q.popped.fetch_add(0);
  // With pushed 70 and popped 6, 64 lines wait and 70 % 64 is slot 6, the oldest unread line, so
  // writing would destroy it.
  if (pushed - popped >= kSlots) return false;
  size_t n = line.size() < kLineMax ? line.size() : kLineMax;
  Slot* s = slot_ptr(q, pushed);
  s->len = n;
  if (n != 0) std::memcpy(s->text, line.data(), n);
  q.pushed.fetch_add(1);
  return true;
}

bool queue_pop(Queue& q, textbuf::Buf& out) {
  uint64_t pushed = q.pushed.fetch_add(0);
  uint64_t popped = q.popped.fetch_add(0);
  if (pushed == popped) return false;
  const Slot* s = slot_ptr(q, popped);
  if (!textbuf::buf_reserve(out, s->len)) return false;
  out.len = 0;
  textbuf::buf_append(out, s->text, s->len);
  q.popped.fetch_add(1);
  return true;
}

void stop_request(Queue& q) { q.stop.fetch_add(1); }

bool stop_requested(Queue& q) { return q.stop.fetch_add(0) != 0; }

}  // namespace dd_queue
