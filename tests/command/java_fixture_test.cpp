// Re-runs the Java fixture writers when a JDK 24 or later is installed and
// checks that the committed fixture files are exactly what Java prints.
// Skips (with a message) when no such JDK is found: the committed files are
// then the only oracle.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// Feature release of a java launcher ("25.0.3" -> 25), 0 when unknown.
int java_release(const std::string& java) {
  std::string v = run("'" + java + "' -XshowSettings:properties -version 2>&1 | grep -E 'java[.]spec[a-z]*[.]version'");
  size_t eq = v.find('=');
  return eq == std::string::npos ? 0 : std::atoi(v.c_str() + eq + 1);
}

std::string find_java() {
  std::vector<std::string> candidates;
  if (const char* home = std::getenv("JAVA_HOME")) candidates.push_back(std::string(home) + "/bin/java");
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/jvm", ec)) candidates.push_back(e.path().string() + "/bin/java");
  for (const auto& c : candidates) {
    if (fs::exists(c) && java_release(c) >= 24) return c;
  }
  return "";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(JavaFixtures, CommittedFilesMatchALiveJdk) {
  std::string java = find_java();
  if (java.empty()) GTEST_SKIP() << "no JDK 24 or later installed: checking against the committed fixtures only";
  const std::string dir = std::string(ROZEDE_SOURCE_DIR) + "/tests/command/data/";
  const std::pair<const char*, const char*> writers[] = {{"JavaNumbers.java", "javanum_fixtures.txt"},
                                                         {"JavaText.java", "javatext_fixtures.txt"}};
  for (const auto& [source, fixture] : writers) {
    std::string fresh = run("cd '" + dir + "' && '" + java + "' " + source + " 2>/dev/null");
    EXPECT_EQ(fresh, slurp(dir + fixture)) << source;
  }
}

}  // namespace
