// The command line and the start-up texts.
#include "server/dd_start.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs the command-line parser on tables of accepted and refused argument lists, then checks how
// milliseconds and elapsed time are written as seconds. A helper puts a program name in front of
// each list and returns the parser's verdict together with the arguments it filled in. Accepted
// rows compare the folder, port and world; refused rows look at the verdict alone.
struct Parsed {
  bool ok;
  dd_start::Args args;
};

Parsed parse(std::vector<const char*> argv) {
  argv.insert(argv.begin(), "rozede-server");
  Parsed p{};
  p.ok = dd_start::parse_args(int(argv.size()), argv.data(), p.args);
  return p;
}

TEST(DdStart, CommandLineAccepts) {
  struct Case {
    std::vector<const char*> argv;
    std::string dir;
    int64_t port;
    std::string world;
  };
  // A port of -1 means no override. Text that is no number, or a negative one, also gives -1 and
  // even undoes an earlier valid port, as the row with 80 and then x shows.
  const Case cases[] = {
      {{}, "", -1, ""},
      {{"nogui", "--nogui"}, "", -1, ""},
      {{"--dir", "srv", "--port", "25570", "--world", "w"}, "srv", 25570, "w"},
      {{"--port", "1", "--port", "2"}, "", 2, ""},  // the last one wins
      {{"--dir", "a", "--dir", ""}, "", -1, ""},     // empty counts as absent
      {{"--port", "0"}, "", 0, ""},
      {{"--port", "65535"}, "", 65535, ""},
      {{"--port", "abc"}, "", -1, ""},  // ignored
      {{"--port", "-5"}, "", -1, ""},
      {{"--port", "-99999999999999999999"}, "", -1, ""},
      {{"--port", "80", "--port", "x"}, "", -1, ""},
      {{"--dir", "--port"}, "--port", -1, ""},  // a value may look like an option
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.argv);
    ASSERT_TRUE(p.ok) << c.argv.size();
    EXPECT_EQ(p.args.base_dir, c.dir);
    EXPECT_EQ(p.args.port_override, c.port);
    EXPECT_EQ(p.args.world, c.world);
  }
}

TEST(DdStart, CommandLineRefuses) {
  // A number above 65535 refuses the whole command line, unlike the non-numeric port text accepted
  // above.
  const std::vector<const char*> cases[] = {
      {"--port"},         {"--dir"},           {"--world"},   {"nogui", "--dir"}, {"NOGUI"},
      {"-nogui"},         {"extra"},           {""},          {"--port", "65536"}, {"--port", "70000"},
      {"--port", "99999999999999999999"},      {"--dir=x"},
  };
  for (const auto& argv : cases) EXPECT_FALSE(parse(argv).ok) << (argv.empty() ? "" : argv[0]);
  EXPECT_EQ(dd_start::kUsage.size(), 66u);
}

TEST(DdStart, SecondsText) {
  // The fraction keeps three digits with leading zeros: 61007 ms is 61 s and 7 ms, so "61.007".
  const std::pair<uint64_t, std::string_view> cases[] = {
      {1234, "1.234"}, {5, "0.005"}, {61007, "61.007"}, {0, "0.000"}, {1000, "1.000"}, {99, "0.099"}};
  for (const auto& [ms, want] : cases) {
    textbuf::Buf b;
    dd_start::push_seconds(b, ms);
    EXPECT_EQ(textbuf::buf_view(b), want);
    textbuf::buf_free(b);
  }
  textbuf::Buf b;
  // The start time is taken right here, so the elapsed text must still be below one second.
  dd_start::elapsed_text(dd_start::monotonic_ns(), b);
  EXPECT_EQ(textbuf::buf_view(b).substr(0, 2), "0.");
  textbuf::buf_free(b);
}

}  // namespace
