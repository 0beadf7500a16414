// dd_console: the console thread, which cuts standard input into lines and
// pushes them into the console queue.
//
// The thread only reads and pushes; it never logs and touches no other
// state. It ends at the end of input or at a read error, discarding a
// partial line; the server goes on without console input. It is never
// joined. Lines are bounded: only the first 504 bytes of a line are kept
// (the queue's limit), so a long line costs no more memory than a short one.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "server/dd_queue.h"

namespace dd_console {

// Collects one line's bytes; at most the queue's line length is kept.
struct LineBuf {
  uint8_t kept[dd_queue::kLineMax];
  uint64_t total = 0;  // bytes of the line so far, kept or not
  uint8_t last = 0;    // the line's last byte so far
};

// Feeds one input byte. At a line feed the line (without one trailing
// carriage return, cut to 504 bytes) is pushed when it is not empty, and
// the buffer starts a new line.
void feed(LineBuf& line, dd_queue::Queue& q, uint8_t byte);

// Reads standard input (`fd`) byte by byte until the end or an error;
// interrupted reads are retried. Returns 0.
int64_t console_read(int fd, dd_queue::Queue& q);

// The console thread's body: console_read on standard input; the argument
// is the queue.
void* console_main(void* queue);

// Starts the console thread ("cloc"). False when it could not be started.
bool console_start(dd_queue::Queue& q);

}  // namespace dd_console
