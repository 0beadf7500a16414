// dd_log: the shell's log.
//
// Every message goes through emit, which writes one line
// "[HH:MM:SS LEVEL]: message\n" in local time to standard output and, while
// file logging is on, appends the same line to logs/latest.log under the base
// directory. The file is emptied once by log_open and then opened, appended
// to and closed again for every line, so it is complete after each line.
// Only a regular file (or a link to one) is written: anything else at that
// path (a FIFO, a device) gets no lines, and opening it never waits.
// Nothing here reports an error: a line that cannot be written is dropped.
// There is no lock; each line is built privately and written with its own
// calls, so lines of two threads may appear in either order.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/textbuf.h"

namespace dd_log {

constexpr std::string_view kInfo = "INFO";
constexpr std::string_view kWarn = "WARN";
constexpr std::string_view kError = "ERROR";

// Creates <base>/logs (or logs when base is empty), empties latest.log in it
// and turns file logging on, also when the folder or file could not be made.
void log_open(std::string_view base_dir);
// Turns file logging off; later lines go to standard output only.
void log_close();

void emit(std::string_view level, std::string_view message);

// Writes all n bytes to fd, retrying partial and interrupted writes; stops
// silently at the first failure.
void write_all(int fd, const uint8_t* p, size_t n);
void log_info(std::string_view message);
void log_warn(std::string_view message);
void log_error(std::string_view message);

// Appends the value's tens digit and ones digit.
void two(textbuf::Buf& b, uint32_t value);

// Appends "[HH:MM:SS LEVEL]: message\n" for the given civil seconds of day.
// False when memory ran out (b then holds a partial line).
bool format_line(textbuf::Buf& b, uint32_t seconds_of_day, std::string_view level, std::string_view message);

// Seconds since local midnight of a wall-clock instant in milliseconds since
// 1970 UTC; UTC when the local offset cannot be found.
uint32_t civil_seconds_of_day(int64_t unix_ms);

}  // namespace dd_log
