// The frame threads' scheduling: they run below the thread that starts them
// (the server thread), whatever niceness that thread itself was given.
#include "world/sv_framer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bounded.h"

namespace {

int nice_of(pid_t tid) {
  errno = 0;
  const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 ? n : -100;
}

// The niceness of every thread of this process named rozede-frames.
std::vector<int> frame_thread_nices() {
  std::vector<int> out;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "rozede-frames") out.push_back(nice_of(static_cast<pid_t>(std::atoi(e->d_name))));
  }
  closedir(d);
  return out;
}

}  // namespace

TEST(Framer, WorkersRunFiveNicerThanTheThreadThatStartsThem) {
  // The starting thread's niceness (never below this process's: raising it
  // needs no privilege, lowering it does), and the workers' as expected:
  // five above, at most 19.
  const int own = nice_of(gettid());
  ASSERT_NE(own, -100);
  for (int wanted : {0, 12, 17}) {
    const int base = std::max(own, wanted);
    const int expect = std::min(base + 5, 19);
    SCOPED_TRACE(testing::Message() << "started at niceness " << base);
    std::vector<int> seen;
    // A thread of its own: a thread's niceness cannot be lowered again.
    std::thread starter([&] {
      ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), base), 0);
      sv_framer::Framer* f = sv_framer::framer_new(sv_framer::kWorkers);
      ASSERT_NE(f, nullptr);
      // Each worker sets its niceness as it starts: wait for both (a
      // worker that keeps another niceness fails the wait at its bound).
      test_support::comes_within([&] {
        seen = frame_thread_nices();
        return seen.size() == static_cast<size_t>(sv_framer::framer_workers(*f)) &&
               std::all_of(seen.begin(), seen.end(), [expect](int n) { return n == expect; });
      });
      sv_framer::framer_free(f);
    });
    starter.join();
    EXPECT_EQ(seen, std::vector<int>(static_cast<size_t>(sv_framer::kWorkers), expect));
  }
}
