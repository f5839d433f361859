#include "host/cli/progress.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

TEST(Progress, FormatsCountRateSpeedAndEta) {
  EXPECT_EQ(ProgressMeter::Format(120, 300, 2.0, 30.0), "frame 120/300  60.0 fps  2.00x  ETA 0:03");
  EXPECT_EQ(ProgressMeter::Format(10, -1, 1.0, 25.0), "frame 10  10.0 fps  0.40x");
  EXPECT_EQ(ProgressMeter::Format(0, 300, 0.0, 30.0), "frame 0/300  0.0 fps  0.00x");
  EXPECT_EQ(ProgressMeter::Format(1, 7201, 1.0, 30.0), "frame 1/7201  1.0 fps  0.03x  ETA 2:00:00");
}

TEST(Progress, RedrawsAtMostTenTimesASecond) {
  double now = 100.0;
  std::vector<std::string> drawn;
  ProgressMeter meter(1000, 30.0, [&] { return now; }, [&](const std::string& s) { drawn.push_back(s); });
  // 1000 frames over 2 s: a frame every 2 ms.
  for (int i = 1; i <= 1000; ++i) {
    now += 0.002;
    meter.Update(i);
  }
  EXPECT_GE(drawn.size(), 19u);
  EXPECT_LE(drawn.size(), 21u);
  for (const std::string& s : drawn) EXPECT_EQ(s.front(), '\r');
  meter.Finish(1000);
  EXPECT_EQ(drawn.back(), "\n");
  EXPECT_NE(drawn[drawn.size() - 2].find("frame 1000/1000"), std::string::npos);
}

TEST(Progress, ShorterLineBlanksTheRestOfTheLongerOne) {
  double now = 0;
  std::vector<std::string> drawn;
  ProgressMeter meter(-1, 30.0, [&] { return now; }, [&](const std::string& s) { drawn.push_back(s); });
  now = 1;
  meter.Update(100000);
  now = 1000;
  meter.Update(100001);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_GE(drawn[1].size(), drawn[0].size());
}

}  // namespace
}  // namespace qv::cli
