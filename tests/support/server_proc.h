// Runs the real rozede-server binary for end-to-end tests.
//
// A ServerProc owns a fresh temporary folder (removed on destruction unless
// ROZEDE_KEEP_TEST_DIRS is set), starts the binary with its standard input,
// output and error on pipes, collects everything the process prints, and
// lets a test type console lines, wait for output, signal and reap it. The
// destructor kills a process that is still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// A new empty folder under the system's temporary folder.
std::string make_temp_dir();
void remove_tree(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

class ServerProc {
 public:
  ServerProc();
  ~ServerProc();
  ServerProc(const ServerProc&) = delete;
  ServerProc& operator=(const ServerProc&) = delete;

  const std::string& dir() const { return dir_; }
  int port() const { return port_; }
  // The running process (-1 before the start).
  pid_t pid() const { return pid_; }

  // Starts the binary with exactly these arguments (no --dir/--port added).
  bool start_raw(const std::vector<std::string>& args);
  // Starts "nogui --dir <dir> --port <free port>" plus the extra arguments.
  bool start(const std::vector<std::string>& extra = {});

  void send_line(const std::string& line);
  void close_stdin();

  // Waits until standard output (or error) holds the text; false on time-out
  // or when the process ended without printing it.
  bool wait_stdout(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool wait_stderr(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Exit code, or 128 + signal number; nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void signal(int sig);

  std::string out() const;
  std::string err() const;

 private:
  bool wait_text(const std::string* buf, const std::string& text, std::chrono::milliseconds timeout);
  void pump(int fd, std::string* buf);

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> exit_code_;
  mutable std::mutex mu_;
  std::string out_, err_;
  std::thread out_thread_, err_thread_;
};

}  // namespace test_support
