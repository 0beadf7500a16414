// The end-to-end harness: a free port, temporary folders and the real
// binary run as a child on pipes, started again when its port was taken.
#include "tests/support/server_proc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/bounded.h"
#include "tests/support/ports.h"
#include "tests/support/tree_snapshot.h"

namespace test_support {

namespace {

// The folders a start may write: its working folder, --dir and --world (a
// relative one taken from the working folder).
std::vector<std::string> folders_of(const std::string& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> out = {cwd};
  // Stopping one short of the end means a final --dir or --world without a value is ignored.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--dir" && args[i] != "--world") continue;
    const std::filesystem::path p(args[i + 1]);
    // Normalising removes the dots: with cwd /tmp/a, "--world ../b" gives /tmp/b.
    out.push_back((p.is_absolute() ? p : std::filesystem::path(cwd) / p).lexically_normal().string());
  }
  return out;
}

}  // namespace

std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "rozede-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; a failure
  // gives an empty path.
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

void remove_tree(const std::string& path) {
  // With an error code remove_all does not throw, which matters because the destructor calls this.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened reads as empty, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// The port is picked through the member, since the parameter has been moved from by then; this
// relies on pick_port_ being declared before port_.
ServerProc::ServerProc(std::function<int()> pick_port)
    : pick_port_(std::move(pick_port)), dir_(make_temp_dir()), port_(pick_port_()) {}

// The order matters: the process is killed and reaped first so that its pipes end, then the
// readers are joined while the buffers they fill still exist, and the folder goes last, when the
// server no longer writes in it.
ServerProc::~ServerProc() {
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    wait_exit();
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  if (!getenv("ROZEDE_KEEP_TEST_DIRS")) remove_tree(dir_);
}

bool ServerProc::start(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"nogui", "--dir", dir_};
  args.insert(args.end(), extra.begin(), extra.end());
  return start_listening(args);
}

bool ServerProc::start_listening(const std::vector<std::string>& args) {
  // Taken once, before the first start, so that every retry begins from the same state and not
  // from what a failed start left.
  const TreeSnapshot before = snapshot_take(folders_of(dir_, args));
  for (int tries = 1;; ++tries) {
    std::vector<std::string> with_port = args;
    with_port.insert(with_port.end(), {"--port", std::to_string(port_)});
    if (!start_raw(with_port)) return false;
    if (!port_was_taken()) return true;
    const int taken = port_;
    // Checked before forget_process, so after the eighth failed start out() and err() still hold
    // its output. Eight starts mean at most seven restarts.
    if (tries == kStartTries) {
      std::fprintf(stderr, "ServerProc: %d starts each found the port taken, the last %d\n", tries, taken);
      return false;
    }
    // port_was_taken() returns true only after ended() has joined both readers, so the buffers can
    // be cleared and start_raw can assign new threads; assigning over a joinable std::thread would
    // terminate the test.
    forget_process();
    if (const std::string why = snapshot_restore(before); !why.empty()) {
      std::fprintf(stderr, "ServerProc: cannot undo the start on the taken port %d: %s\n", taken, why.c_str());
      return false;
    }
    port_ = pick_port_();
    ++restarts_;
    std::fprintf(stderr, "ServerProc: port %d was taken before the server listened; starting again on port %d\n",
                 taken, port_);
  }
}

bool ServerProc::port_was_taken() {
  bool listening = false;
  comes_within([&] {
    {
      // The lock must be released before ended() is called: that joins the readers, which need mu_
      // to append their last output.
      std::lock_guard<std::mutex> lock(mu_);
      listening = out_.find("]: Done (") != std::string::npos;
    }
    return listening || ended();
  });
  // A wait that reached its bound also ends here, with no exit code, and counts as a port not
  // taken.
  if (listening || !exit_code_) return false;
  if (exit_code_ != 1) return false;
  // The leading colon keeps port 8080 from matching a line about 18080.
  const std::string cause = ":" + std::to_string(port_) + ": Address already in use";
  std::lock_guard<std::mutex> lock(mu_);
  std::istringstream lines(out_);
  for (std::string line; std::getline(lines, line);) {
    // The message is matched by its start and its end only, so the address between them may be
    // any.
    const size_t at = line.find("ERROR]: Could not listen on ");
    if (at != std::string::npos && line.size() >= cause.size() &&
        line.compare(line.size() - cause.size(), cause.size(), cause) == 0) {
      return true;
    }
  }
  return false;
}

// Expects a process that has ended and whose readers are joined. The folder and the port are kept;
// start_listening() picks the new port itself.
void ServerProc::forget_process() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
  pid_ = -1;
  exit_code_.reset();
  std::lock_guard<std::mutex> lock(mu_);
  out_.clear();
  err_.clear();
}

bool ServerProc::start_raw(const std::vector<std::string>& args) {
  // Close-on-exec: another process this one starts meanwhile holds none of
  // these ends, so the readers see the end of the output when this server
  // ends, and closing its input reaches it. dup2 clears the flag on the
  // child's own copies.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // Relative arguments resolve from dir_, as folders_of() assumes when it chooses what to
    // snapshot.
    if (chdir(dir_.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string bin = ROZEDE_SERVER_BIN;
    argv.push_back(bin.data());
    // execv wants writable char pointers; argv points into bin and copy, so neither may change
    // before the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    // A failed chdir or exec is not seen by start_raw, which has returned true in the parent; it
    // shows later as exit code 127.
    _exit(127);
  }
  // If the parent kept the write ends of out and err, its readers would never see the end of the
  // output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdin_fd_ = in[1];
  ::signal(SIGPIPE, SIG_IGN);
  // Each reader thread owns its descriptor, taken by value, and closes it when pump() ends.
  out_thread_ = std::thread([this, fd = out[0]] { pump(fd, &out_); });
  err_thread_ = std::thread([this, fd = err[0]] { pump(fd, &err_); });
  return true;
}

void ServerProc::pump(int fd, std::string* buf) {
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Locked only for the append, never during the blocking read, so out(), err() and the waits
    // are not held up by a silent server.
    std::lock_guard<std::mutex> lock(mu_);
    buf->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
}

void ServerProc::send_line(const std::string& line) {
  if (stdin_fd_ < 0) return;
  std::string l = line + "\n";
  const char* p = l.data();
  size_t left = l.size();
  while (left > 0) {
    ssize_t n = write(stdin_fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    // start_raw ignores SIGPIPE, so writing to a server that has gone fails here and the rest of
    // the line is dropped instead of the signal killing the test.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void ServerProc::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  // With -1, later send_line calls do nothing and the destructor does not close the descriptor
  // twice.
  stdin_fd_ = -1;
}

// Must be called without mu_ held, because it joins threads that take it. Repeated calls are fine:
// the exit code is kept, as a process can be reaped only once.
bool ServerProc::ended() {
  if (!exit_code_ && pid_ > 0) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A server killed by SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  if (!exit_code_) return false;
  // The process is gone: the readers end once they have drained the pipes.
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  return true;
}

bool ServerProc::wait_text(const std::string* buf, const std::string& text) {
  const auto holds = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    return buf->find(text) != std::string::npos;
  };
  // Once the process has ended, its output is all there: ended() drains it.
  comes_within([&] { return holds() || ended(); });
  // Looked up again because the text may have arrived after the last holds(), while ended()
  // drained the pipes.
  return holds();
}

bool ServerProc::wait_stdout(const std::string& text) { return wait_text(&out_, text); }

bool ServerProc::wait_stderr(const std::string& text) { return wait_text(&err_, text); }

std::optional<int> ServerProc::wait_exit() {
  // Without a started process this returns at once, with no exit code.
  if (!comes_within([&] { return pid_ <= 0 || ended(); })) return std::nullopt;
  return exit_code_;
}

void ServerProc::signal(int sig) {
  // Once the process is reaped its id may belong to another one, so nothing is sent after that.
  if (pid_ > 0 && !exit_code_) kill(pid_, sig);
}

// Returns a copy made under the lock, since a reader may append at any moment.
std::string ServerProc::out() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::string ServerProc::err() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

}  // namespace test_support
