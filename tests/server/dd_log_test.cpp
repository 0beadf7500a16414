// Log line format, local time and the log file.
#include "server/dd_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>

#include "tests/support/bounded.h"
#include "tests/support/server_proc.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string line(uint32_t secs, std::string_view level, std::string_view msg) {
  textbuf::Buf b;
  EXPECT_TRUE(dd_log::format_line(b, secs, level, msg));
  std::string s(textbuf::buf_view(b));
  textbuf::buf_free(b);
  return s;
}

TEST(DdLog, LineFormat) {
  EXPECT_EQ(line(9 * 3600 + 5 * 60 + 7, dd_log::kWarn, "hi"), "[09:05:07 WARN]: hi\n");
  EXPECT_EQ(line(0, dd_log::kInfo, ""), "[00:00:00 INFO]: \n");
  EXPECT_EQ(line(86399, dd_log::kError, "a\nb"), "[23:59:59 ERROR]: a\nb\n");
  textbuf::Buf b;
  dd_log::two(b, 7);
  dd_log::two(b, 42);
  EXPECT_EQ(textbuf::buf_view(b), "0742");
  textbuf::buf_free(b);
}

// Runs f with the TZ variable set, then restores it.
template <typename F>
void with_tz(const char* tz, F f) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", tz, 1);
  tzset();
  f();
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(DdLog, CivilTimeUsesTheLocalOffset) {
  const int64_t noon_utc_ms = int64_t(1700000000 / 86400 * 86400 + 12 * 3600) * 1000 + 999;
  with_tz("UTC0", [&] { EXPECT_EQ(dd_log::civil_seconds_of_day(noon_utc_ms), 12u * 3600); });
  with_tz("XXX-5:30", [&] { EXPECT_EQ(dd_log::civil_seconds_of_day(noon_utc_ms), 17u * 3600 + 30 * 60); });
  // Crossing midnight backwards.
  with_tz("YYY+13", [&] { EXPECT_EQ(dd_log::civil_seconds_of_day(noon_utc_ms - 12 * 3600 * 1000), 11u * 3600); });
}

TEST(DdLog, FileGetsExactlyTheLinesSinceOpen) {
  std::string dir = test_support::make_temp_dir();
  std::string base = dir + "/srv";
  std::string path = base + "/logs/latest.log";
  CaptureStdout();
  dd_log::log_open(base);
  dd_log::emit(dd_log::kInfo, "first");
  GetCapturedStdout();
  CaptureStdout();
  dd_log::log_open(base);  // a new start empties the file
  dd_log::emit(dd_log::kWarn, "second");
  dd_log::log_error("third");
  dd_log::log_close();
  dd_log::log_info("screen only");
  std::string out = GetCapturedStdout();
  std::string file = test_support::read_file(path);
  EXPECT_EQ(file.size(), out.size() - std::string("[00:00:00 INFO]: screen only\n").size());
  EXPECT_EQ(out.substr(0, file.size()), file);
  EXPECT_NE(file.find(" WARN]: second\n["), std::string::npos);
  EXPECT_EQ(file.find("first"), std::string::npos);
  EXPECT_NE(out.find(" INFO]: screen only\n"), std::string::npos);
  test_support::remove_tree(dir);
}

// A FIFO at the log file's path (a stand-in for a file on a hung mount)
// gets no lines and holds nobody: opening it for writing would wait for a
// reader. The lines still reach standard output. Should a call wait (the
// test's work sits idle for the bound of a wait, test_support::comes_within),
// the test opens the FIFO for reading to let it go, and fails.
TEST(DdLog, AFifoAtTheLogFileHoldsNobody) {
  std::string dir = test_support::make_temp_dir();
  std::string base = dir + "/srv";
  std::string fifo = base + "/logs/latest.log";
  ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/logs").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  CaptureStdout();
  auto logged = std::async(std::launch::async, [&] {
    dd_log::log_open(base);
    dd_log::log_warn("through a fifo");
    dd_log::log_close();
  });
  const bool prompt =
      test_support::comes_within([&] { return logged.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  while (logged.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    const int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (r >= 0) ::close(r);
  }
  logged.get();
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(prompt) << "a log line waited on the FIFO";
  EXPECT_NE(out.find(" WARN]: through a fifo\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  test_support::remove_tree(dir);
}

}  // namespace
