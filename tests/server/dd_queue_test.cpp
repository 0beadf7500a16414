// The console line queue: bounds, order and one-producer/one-consumer use.
#include "server/dd_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

// Checks the console line queue through its public calls, first on one thread and then with a
// producer and a consumer on two. Each test makes its own heap queue and holds it in a smart
// pointer that deletes it. Most checks pop through a helper that copies the line into a string and
// frees the buffer, so a test only compares text.
struct QueueFree {
  void operator()(dd_queue::Queue* q) const { delete q; }
};
using QueuePtr = std::unique_ptr<dd_queue::Queue, QueueFree>;

// An empty queue also yields an empty string, so a caller that must tell it from an empty line
// passes ok.
std::string pop(dd_queue::Queue& q, bool* ok = nullptr) {
  textbuf::Buf b;
  bool got = dd_queue::queue_pop(q, b);
  if (ok) *ok = got;
  std::string s(textbuf::buf_view(b));
  textbuf::buf_free(b);
  return s;
}

TEST(DdQueue, FreshQueueIsEmptyAndNotStopped) {
  QueuePtr q(dd_queue::queue_new());
  ASSERT_TRUE(q);
  bool ok = true;
  pop(*q, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(dd_queue::stop_requested(*q));
  dd_queue::stop_request(*q);
  EXPECT_TRUE(dd_queue::stop_requested(*q));
  EXPECT_EQ(dd_queue::word(*q, 2)->load(), 1u);
}

TEST(DdQueue, LongLinesAreCutTo504Bytes) {
  QueuePtr q(dd_queue::queue_new());
  std::string line(600, 'x');
  // Index 503 is the 504th byte, so finding 'y' last proves the cut falls exactly there.
  line[503] = 'y';
  ASSERT_TRUE(dd_queue::queue_push(*q, line));
  std::string got = pop(*q);
  EXPECT_EQ(got.size(), 504u);
  EXPECT_EQ(got.back(), 'y');
}

TEST(DdQueue, The65thLineIsDroppedUntilOneIsPopped) {
  QueuePtr q(dd_queue::queue_new());
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(dd_queue::queue_push(*q, "line " + std::to_string(i)));
  EXPECT_FALSE(dd_queue::queue_push(*q, "dropped"));
  EXPECT_EQ(pop(*q), "line 0");
  EXPECT_TRUE(dd_queue::queue_push(*q, "line 64"));  // reuses the freed slot
  for (int i = 1; i <= 64; ++i) EXPECT_EQ(pop(*q), "line " + std::to_string(i));
  bool ok = true;
  pop(*q, &ok);
  EXPECT_FALSE(ok);
}

TEST(DdQueue, PopReplacesTheOutBuffer) {
  QueuePtr q(dd_queue::queue_new());
  dd_queue::queue_push(*q, "ab");
  textbuf::Buf b;
  textbuf::buf_append_text(b, "old content");
  ASSERT_TRUE(dd_queue::queue_pop(*q, b));
  EXPECT_EQ(textbuf::buf_view(b), "ab");
  textbuf::buf_free(b);
}

// One producer and one consumer on two threads: every line arrives once, in
// order, and none is torn (run under ThreadSanitizer too).
TEST(DdQueue, ProducerAndConsumerThreadsKeepOrder) {
  QueuePtr q(dd_queue::queue_new());
  constexpr int kLines = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kLines;) {
      // The filler runs from 0 to 299 bytes, so with at most five digits a line stays under the
      // 504-byte cut. For i = 27 it is "27" and 27 times 'b'.
      std::string line = std::to_string(i) + std::string(static_cast<size_t>(i % 300), 'a' + i % 26);
      // i advances only on an accepted push, so a line refused by a full queue is built and tried
      // again.
      if (dd_queue::queue_push(*q, line)) ++i; else std::this_thread::yield();
    }
  });
  textbuf::Buf b;
  int next = 0;
  while (next < kLines) {
    if (!dd_queue::queue_pop(*q, b)) { std::this_thread::yield(); continue; }
    std::string want = std::to_string(next) + std::string(static_cast<size_t>(next % 300), 'a' + next % 26);
    ASSERT_EQ(textbuf::buf_view(b), want);
    ++next;
  }
  producer.join();
  textbuf::buf_free(b);
}

}  // namespace
