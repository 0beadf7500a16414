/*
 * Turns a byte stream into queue entries: a detached thread loops in console_read, and feed
 * decides when a line is complete. The line buffer lives on that thread's stack, so the queue is
 * the only state it shares.
 */
#include "server/dd_console.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace dd_console {

namespace {
constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kReturn = '\r';
}  // namespace

void feed(LineBuf& line, dd_queue::Queue& q, uint8_t byte) {
  if (byte != kLineFeed) {
    if (line.total < dd_queue::kLineMax) line.kept[line.total] = byte;
    line.total += 1;
    line.last = byte;
    return;
  }
  // The carriage return is dropped before the cut: "list" plus a return has total 5 and pushes 4
  // bytes.
  uint64_t len = line.total;
  if (len != 0 && line.last == kReturn) len -= 1;
  if (len > dd_queue::kLineMax) len = dd_queue::kLineMax;
  if (len != 0) dd_queue::queue_push(q, std::string_view(reinterpret_cast<const char*>(line.kept), len));
  line.total = 0;
  line.last = 0;
}

int64_t console_read(int fd, dd_queue::Queue& q) {
  LineBuf line;
  for (;;) {
    uint8_t byte;
    ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return 0;
    feed(line, q, byte);
  }
}

void* console_main(void* queue) {
  ::pthread_setname_np(::pthread_self(), "cloc");
  console_read(STDIN_FILENO, *static_cast<dd_queue::Queue*>(queue));
  return nullptr;
}

bool console_start(dd_queue::Queue& q) {
  pthread_t thread;
  // The thread keeps this pointer and is never joined, so the queue must outlive it.
  if (::pthread_create(&thread, nullptr, console_main, &q) != 0) return false;
  ::pthread_detach(thread);
  return true;
}

}  // namespace dd_console
