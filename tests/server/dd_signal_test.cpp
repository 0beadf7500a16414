// Signals of the real binary: a write past the file-size limit fails with an
// error that save-all reports, and the server keeps running.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/deflate.h"
#include "protocol/bytes.h"
#include "tests/support/server_proc.h"
#include "world/nbt.h"

namespace {

constexpr rlim_t kLimit = 32 * 1024;

// A gzip level.dat whose "Data" holds a block of noise, so that any rewrite
// of it is larger than kLimit.
std::string big_level_dat() {
  std::vector<uint8_t> noise(3 * kLimit);
  std::mt19937 rng(5);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  bytes::Bytes b{};
  nbt::nbt_c_root_begin(b, "");
  nbt::nbt_c_compound_begin(b, "Data");
  nbt::nbt_c_long(b, "Time", 1000);
  nbt::nbt_c_long(b, "DayTime", 1000);
  nbt::nbt_c_byte_array(b, "Noise", noise.data(), static_cast<int32_t>(noise.size()));
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  textbuf::Buf gz;
  deflate::gzip_compress(b.data, b.len, 6, gz);
  std::string s(reinterpret_cast<const char*>(gz.data), gz.len);
  textbuf::buf_free(gz);
  bytes::bytes_free(b);
  return s;
}

// Runs `start` with the file-size limit lowered, so only the child has it.
template <typename F>
bool with_file_limit(rlim_t bytes, F start) {
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit low{bytes, old.rlim_max};
  if (setrlimit(RLIMIT_FSIZE, &low) != 0) return false;
  bool ok = start();
  setrlimit(RLIMIT_FSIZE, &old);
  return ok;
}

}  // namespace

TEST(Signals, SaveAllPastTheFileSizeLimitReportsAndKeepsRunning) {
  test_support::ServerProc proc;
  const std::string world = proc.dir() + "/world";
  const std::string level = big_level_dat();
  ASSERT_GT(level.size(), kLimit);
  test_support::write_file(world + "/level.dat", level);
  ASSERT_TRUE(with_file_limit(kLimit, [&] { return proc.start({"--world", world}); }));
  ASSERT_TRUE(proc.wait_stdout("Done (")) << proc.out();
  proc.send_line("save-all");
  ASSERT_TRUE(proc.wait_stdout("Could not save the game completely")) << proc.out();
  EXPECT_NE(proc.out().find("Could not save " + world + "/level.dat"), std::string::npos) << proc.out();
  proc.send_line("list");
  EXPECT_TRUE(proc.wait_stdout("players online")) << proc.out();
  EXPECT_EQ(test_support::read_file(world + "/level.dat"), level);  // the old file stays whole
  proc.send_line("stop");
  auto code = proc.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_LT(*code, 128) << "ended by a signal";
}
