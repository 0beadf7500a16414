// The test harness itself: the built binary can be started and reaped.
#include <gtest/gtest.h>

#include "tests/support/server_proc.h"

TEST(Binary, StartsAndExits) {
  test_support::ServerProc proc;
  ASSERT_TRUE(proc.start_raw({"--no-such-option"}));
  auto code = proc.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
}
