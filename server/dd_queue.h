// dd_queue: the console's lock-free line queue and the process stop counter.
//
// One producer (the console thread) pushes lines, one consumer (the server
// thread) pops them; 64 fixed slots of 504 bytes, so pushing never
// allocates. pushed and popped only grow; pushed - popped lines wait. The
// producer writes a slot before it raises pushed and the consumer copies a
// slot out before it raises popped, so no slot is read while being written
// or overwritten before it was copied. The counters are changed only by
// atomic additions (sequentially consistent).
//
// The same record carries the stop counter: the console command "stop" and
// the signal handlers raise it, the main thread polls it every 20 ms.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"

namespace dd_queue {

constexpr uint64_t kSlots = 64;
constexpr uint64_t kLineMax = 504;

struct Slot {
  uint64_t len;
  uint8_t text[kLineMax];
};

struct Queue {
  std::atomic<uint64_t> pushed;
  std::atomic<uint64_t> popped;
  std::atomic<uint64_t> stop;
  Slot slots[kSlots];
};

// A new zero-filled queue on the heap, owned by the caller (the process
// keeps it to the end and never frees it); null when memory runs out.
Queue* queue_new();

// The index-th counter (0 pushed, 1 popped, 2 stop).
std::atomic<uint64_t>* word(Queue& q, int index);
// The slot of the count-th line (count modulo 64).
Slot* slot_ptr(Queue& q, uint64_t count);

// Console thread only. Queues the line cut to its first 504 bytes; false
// (the line is dropped) when 64 lines already wait.
bool queue_push(Queue& q, std::string_view line);

// Server thread only. False when empty; otherwise `out` is replaced by the
// oldest line (false too when `out` cannot grow: the line stays queued).
bool queue_pop(Queue& q, textbuf::Buf& out);

// Raises the stop counter; safe from any thread and from a signal handler.
void stop_request(Queue& q);
bool stop_requested(Queue& q);

}  // namespace dd_queue
