// The console thread's line cutting: carriage returns, empty lines, long
// lines and the end of input.
#include "server/dd_console.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct QueueFree {
  void operator()(dd_queue::Queue* q) const { delete q; }
};

// Empties the queue in the order of arrival. One buffer serves all the pops, so each text is
// copied out before the next pop, and the buffer is freed once at the end.
std::vector<std::string> drain(dd_queue::Queue& q) {
  std::vector<std::string> lines;
  textbuf::Buf b;
  while (dd_queue::queue_pop(q, b)) lines.emplace_back(textbuf::buf_view(b));
  textbuf::buf_free(b);
  return lines;
}

TEST(DdConsole, LinesAsTheyReachTheQueue) {
  const std::string long_line(600, 'x');
  // With 503 letters the carriage return is byte 504, the last one kept. The cut therefore ends in
  // a carriage return, which must stay because "zz" followed it in the input.
  std::string cr_inside(503, 'y');
  cr_inside += "\rzz";  // the carriage return is not the line's last byte
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"help\nlist\n", {"help", "list"}},
      {"say hi\r\n", {"say hi"}},
      {"\r\n\n\n", {}},
      {"a\r\r\n", {"a\r"}},  // only one carriage return is dropped
      {long_line + "\n", {std::string(504, 'x')}},
      {std::string(504, 'q') + "\r\n", {std::string(504, 'q')}},
      {cr_inside + "\n", {cr_inside.substr(0, 504)}},
      {"one\ntwo", {"one"}},  // the unfinished line waits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    std::unique_ptr<dd_queue::Queue, QueueFree> q(dd_queue::queue_new());
    // A new queue and a new line buffer for each case keep the unfinished "two" out of other
    // cases.
    dd_console::LineBuf line;
    for (char ch : c.input) dd_console::feed(line, *q, static_cast<uint8_t>(ch));
    EXPECT_EQ(drain(*q), c.lines);
  }
}

TEST(DdConsole, EndOfInputDropsThePartialLineAndEndsTheThread) {
  std::unique_ptr<dd_queue::Queue, QueueFree> q(dd_queue::queue_new());
  char path[] = "/tmp/console_input_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file alive, and it vanishes on close even if a check fails.
  unlink(path);
  // The overlong line yields one entry of 504 bytes. Its remainder is skipped up to the newline,
  // so "list" arrives intact.
  std::string input = "help\n" + std::string(100000, 'z') + "\nlist\npartial";
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Writing left the offset at the end, where the reader would see no input.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(dd_console::console_read(fd, *q), 0);
  close(fd);
  EXPECT_EQ(drain(*q), (std::vector<std::string>{"help", std::string(504, 'z'), "list"}));
}

}  // namespace
