// The number text of teleport replies and the teleport bounds.
#include "commands/sv_cmd_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(CmdUtil, FixedSixDecimals) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},           {-0.0, "0"},      {12.0, "12"},          {0.5, "0.5"},
      {2.000001, "2.000001"}, {0.9999996, "1"}, {-0.0000001, "-0"},   {1.05, "1.05"},
      {-3.25, "-3.25"},     {0.0000015, "0.000002"}, {100.0, "100"}, {29999999.5, "29999999.5"},
      {0.000010, "0.00001"}};
  for (const auto& [v, want] : cases) {
    textbuf::Buf b;
    sv_cmd_util::push_fixed6(b, v);
    EXPECT_EQ(textbuf::buf_view(b), want) << v;
    textbuf::buf_free(b);
  }
}

TEST(CmdUtil, TeleportBounds) {
  struct Case {
    double x, y, z;
    bool ok;
  };
  // The limits themselves are out: x and z must lie strictly within 30000000 of zero, y within
  // 20000000. A NaN in one coordinate is enough to refuse the position.
  const Case cases[] = {
      {29999999.9, 0, 0, true},  {30000000, 0, 0, false},   {-30000000, 0, 0, false},
      {0, -19999999, 0, true},   {0, -20000000, 0, false},  {0, 20000000, 0, false},
      {0, 0, -29999999.9, true}, {0, 0, 30000000, false},   {NAN, 0, 0, false},
      {0, NAN, 0, false},        {0, 0, NAN, false},        {INFINITY, 0, 0, false},
      {0, -INFINITY, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(sv_cmd_util::in_bounds(c.x, c.y, c.z), c.ok) << c.x << " " << c.y << " " << c.z;
}

}  // namespace
