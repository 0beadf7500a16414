/*
 * Builds each log line in a private buffer and sends the same bytes to standard output and, while
 * the flag is on, to the log file. The level helpers are thin fronts for emit, which turns the
 * wall clock into local seconds of the day, formats and writes. The path and the flag are plain
 * globals, so log_open has to run before other threads log.
 */
#include "server/dd_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "server/file_io.h"

namespace dd_log {

namespace {

// The log's two process-wide values: set by log_open, read by every line.
std::string g_log_path;
bool g_log_enabled = false;

constexpr int64_t kSecondsPerDay = 86400;

int64_t wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A result of 0 ends the loop like an error, because retrying without progress could spin
    // forever.
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

void log_open(std::string_view base_dir) {
  std::string dir(base_dir);
  // An empty base must stay relative: adding the slash anyway would name "/logs" at the file
  // system's root.
  if (!dir.empty()) dir += '/';
  dir += "logs";
  file_io::make_dirs(dir);
  g_log_path = dir + "/latest.log";
  file_io::write_atomic(g_log_path, "");
  g_log_enabled = true;
}

void log_close() { g_log_enabled = false; }

void two(textbuf::Buf& b, uint32_t value) {
  textbuf::buf_push(b, uint8_t('0' + value / 10 % 10));
  textbuf::buf_push(b, uint8_t('0' + value % 10));
}

bool format_line(textbuf::Buf& b, uint32_t seconds_of_day, std::string_view level, std::string_view message) {
  size_t need = b.len + 12 + level.size() + message.size();
  if (!textbuf::buf_reserve(b, need)) return false;
  textbuf::buf_push(b, '[');
  // For 45296 this gives 45296 / 3600 = 12, then 754 % 60 = 34, then 45296 % 60 = 56: "12:34:56".
  two(b, seconds_of_day / 3600);
  textbuf::buf_push(b, ':');
  two(b, seconds_of_day / 60 % 60);
  textbuf::buf_push(b, ':');
  two(b, seconds_of_day % 60);
  textbuf::buf_push(b, ' ');
  textbuf::buf_append_text(b, level);
  textbuf::buf_append_text(b, "]: ");
  textbuf::buf_append_text(b, message);
  textbuf::buf_push(b, '\n');
  return true;
}

uint32_t civil_seconds_of_day(int64_t unix_ms) {
  time_t secs = time_t(unix_ms / 1000);
  int64_t offset = 0;
  tm local{};
  if (localtime_r(&secs, &local) != nullptr) offset = local.tm_gmtoff;
  int64_t civil = int64_t(secs) + offset;
  int64_t day = civil % kSecondsPerDay;
  // The remainder is negative just after 1970 in a zone west of UTC: 3600 s with an offset of
  // -18000 gives -14400, which becomes 72000, or 20:00 of the day before.
  if (day < 0) day += kSecondsPerDay;
  return uint32_t(day);
}

void emit(std::string_view level, std::string_view message) {
  textbuf::Buf line;
  if (!format_line(line, civil_seconds_of_day(wall_ms()), level, message)) {
    textbuf::buf_free(line);
    return;
  }
  write_all(STDOUT_FILENO, line.data, line.len);
  if (g_log_enabled) {
    // Opened without blocking and written only when it is a regular file:
    // a FIFO (or a file on a hung mount) there must not hold the thread
    // that logs, which is often the server thread.
    int fd = ::open(g_log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    // O_CREAT brings the file back when it was deleted while the server runs. A failed open loses
    // only the file's copy of the line.
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) write_all(fd, line.data, line.len);
      ::close(fd);
    }
  }
  textbuf::buf_free(line);
}

void log_info(std::string_view message) { emit(kInfo, message); }
void log_warn(std::string_view message) { emit(kWarn, message); }
void log_error(std::string_view message) { emit(kError, message); }

}  // namespace dd_log
