#include "tests/support/server_proc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test_support {

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "rozede-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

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

ServerProc::ServerProc() : dir_(make_temp_dir()), port_(free_port()) {}

ServerProc::~ServerProc() {
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(5));
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  if (!getenv("ROZEDE_KEEP_TEST_DIRS")) remove_tree(dir_);
}

bool ServerProc::start(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"nogui", "--dir", dir_, "--port", std::to_string(port_)};
  args.insert(args.end(), extra.begin(), extra.end());
  return start_raw(args);
}

bool ServerProc::start_raw(const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(dir_.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string bin = ROZEDE_SERVER_BIN;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdin_fd_ = in[1];
  ::signal(SIGPIPE, SIG_IGN);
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
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void ServerProc::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

bool ServerProc::wait_text(const std::string* buf, const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (buf->find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    if (exit_code_) {
      // The process is gone: the readers end once they have drained the pipes.
      if (out_thread_.joinable()) out_thread_.join();
      if (err_thread_.joinable()) err_thread_.join();
      std::lock_guard<std::mutex> lock(mu_);
      return buf->find(text) != std::string::npos;
    }
    int status;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_)
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ServerProc::wait_stdout(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_text(&out_, text, timeout);
}

bool ServerProc::wait_stderr(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_text(&err_, text, timeout);
}

std::optional<int> ServerProc::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (exit_code_) {
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
  }
  return exit_code_;
}

void ServerProc::signal(int sig) {
  if (pid_ > 0 && !exit_code_) kill(pid_, sig);
}

std::string ServerProc::out() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::string ServerProc::err() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

}  // namespace test_support
