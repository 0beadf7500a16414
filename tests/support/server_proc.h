// Runs the real rozede-server binary for end-to-end tests.
//
// A ServerProc owns a fresh temporary folder (removed on destruction unless
// ROZEDE_KEEP_TEST_DIRS is set), starts the binary with its standard input,
// output and error on pipes, collects everything the process prints, and
// lets a test type console lines, wait for output, signal and reap it. The
// destructor kills a process that is still running.
//
// Its waits (for the server to listen or end, for a text, for the exit)
// follow the rule of tests/support/bounded.h: they last while the test's
// work, the server's included, goes on, and give up only once it has sat
// idle for test_support::kWaitBound; a server that is slow to start under a
// sanitizer on a busy machine is waited for.
//
// Its port is picked free but not held: any program on the machine may take
// it before the server listens. start() and start_listening() survive that:
// a start that ends because its port is in use is undone (its folders put
// back as they were) and made again on another port, so a test never fails
// because another program took its port.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ports.h"

namespace test_support {

// A new empty folder under the system's temporary folder.
std::string make_temp_dir();
void remove_tree(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

class ServerProc {
 public:
  // Starts made in all when each finds its port taken.
  static constexpr int kStartTries = 8;

  // pick_port gives the port of each start (free_port; a test of this
  // harness gives taken ones).
  explicit ServerProc(std::function<int()> pick_port = free_port);
  ~ServerProc();
  ServerProc(const ServerProc&) = delete;
  ServerProc& operator=(const ServerProc&) = delete;

  const std::string& dir() const { return dir_; }
  // The port of the last start (picked at construction, again at each start
  // made again).
  int port() const { return port_; }
  // The running process (-1 before the start).
  pid_t pid() const { return pid_; }
  // Starts made again because the port was taken.
  int restarts() const { return restarts_; }

  // Starts the binary with exactly these arguments, once (no --dir/--port
  // added): for a start that must end before it listens, or on a port the
  // test holds on purpose.
  bool start_raw(const std::vector<std::string>& args);
  // Starts the binary with these arguments and "--port <port()>", and waits
  // until it listens ("Done (" printed) or ends (or the wait's bound). When it
  // ends with exit code 1 after "Could not listen on ADDRESS:<port()>:
  // Address already in use", the folders it was given (its working folder
  // dir(), --dir and --world) are put back as they were before the start and
  // it starts again with the same arguments on another port, up to
  // kStartTries starts. Any other end is left to the test, which reads it as
  // after start_raw. out() and err() hold the last start's output. False
  // when the binary could not be run, the folders could not be put back, or
  // every start found its port taken. Costs a read of every file in those
  // folders before the first start (tree_snapshot.h).
  bool start_listening(const std::vector<std::string>& args);
  // start_listening("nogui --dir <dir>" plus the extra arguments).
  bool start(const std::vector<std::string>& extra = {});

  void send_line(const std::string& line);
  void close_stdin();

  // Waits until standard output (or error) holds the text; false when the
  // process ended without printing it, or the wait reached its bound.
  bool wait_stdout(const std::string& text);
  bool wait_stderr(const std::string& text);

  // Exit code, or 128 + signal number, once the process has ended; nullopt
  // when the wait reached its bound.
  std::optional<int> wait_exit();
  void signal(int sig);

  std::string out() const;
  std::string err() const;

 private:
  bool wait_text(const std::string* buf, const std::string& text);
  void pump(int fd, std::string* buf);
  // Reaps the process if it has ended and then drains its output; true once
  // it has ended.
  bool ended();
  // Whether the start ended because its port was in use (after waiting for
  // it to listen or end).
  bool port_was_taken();
  // Forgets an ended process before the next start.
  void forget_process();

  std::function<int()> pick_port_;
  std::string dir_;
  int port_ = 0;
  int restarts_ = 0;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> exit_code_;
  mutable std::mutex mu_;
  std::string out_, err_;
  std::thread out_thread_, err_thread_;
};

}  // namespace test_support
