// Test helpers: the server's log lines in captured output.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// The log lines of a text as "LEVEL]: message", without their time stamps
// ("[hh:mm:ss "); other lines are left out.
inline std::vector<std::string> log_messages(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.size() > 10 && line[0] == '[') out.push_back(line.substr(10));
    at = end + 1;
  }
  return out;
}

}  // namespace test_support
