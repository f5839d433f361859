/*
 * Pins down the text that ProgressMeter and ProgressStream produce and how often they emit it. A
 * fake clock and a collecting callback stand in for real time and the terminal, so each test moves
 * `now` by hand, calls Update, and then looks at the strings it gathered.
 */
#include "host/cli/progress.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

TEST(Progress, FormatsCountRateSpeedAndEta) {
  // 120 frames in 2 s is 60 fps, twice the 30 fps of the video; the 180 frames left take 3 s at
  // that rate.
  EXPECT_EQ(ProgressMeter::Format(120, 300, 2.0, 30.0), "frame 120/300  60.0 fps  2.00x  ETA 0:03");
  // A total of -1 means unknown, which drops both the "/total" and the ETA.
  EXPECT_EQ(ProgressMeter::Format(10, -1, 1.0, 25.0), "frame 10  10.0 fps  0.40x");
  // With no time elapsed the rate prints as zero instead of dividing by it, and no ETA can be
  // given.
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
  // Ten redraws a second over 2 s makes 20; one either way allows for rounding in the summed clock
  // steps.
  EXPECT_GE(drawn.size(), 19u);
  EXPECT_LE(drawn.size(), 21u);
  for (const std::string& s : drawn) EXPECT_EQ(s.front(), '\r');
  meter.Finish(1000);
  // Finish emits the final line and the newline as separate strings, so the counts are in the last
  // but one.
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
  // The rate falls from 100000.0 to 100.0 fps, so the second text is shorter and must be padded,
  // or the tail of the first would stay on screen.
  EXPECT_GE(drawn[1].size(), drawn[0].size());
}

TEST(Progress, LineIsCutToTheTerminalWidth) {
  double now = 0;
  int columns = 24;
  std::vector<std::string> drawn;
  ProgressMeter meter(300, 30.0, [&] { return now; }, [&](const std::string& s) { drawn.push_back(s); },
                      [&] { return columns; });
  now = 2;
  meter.Update(120);
  now = 3;
  columns = 0;  // not a terminal, or one that does not say: the whole line
  meter.Update(130);
  ASSERT_EQ(drawn.size(), 2u);
  // The kept text is 23 characters in a 24-column terminal; the speed and ETA are gone. Width is
  // asked for again at the next draw.
  EXPECT_EQ(drawn[0], "\rframe 120/300  60.0 fps");
  EXPECT_EQ(drawn[1], "\r" + ProgressMeter::Format(130, 300, 3.0, 30.0));
}

TEST(ProgressStream, BlocksAtMostTwiceASecondAndAnEndBlock) {
  EXPECT_EQ(ProgressStream::Block(120, 2.0, 4.0, false),
            "frame=120\nfps=60.00\nout_time_us=4000000\nout_time=00:00:04.000000\nspeed=2x\nprogress=continue\n");
  EXPECT_EQ(ProgressStream::Block(0, 0.0, 0.0, true),
            "frame=0\nfps=0.00\nout_time_us=0\nout_time=00:00:00.000000\nspeed=N/A\nprogress=end\n");
  // 3723.5 s is 1 h 2 min 3.5 s; the speed keeps three significant digits, hence the exponent.
  EXPECT_NE(ProgressStream::Block(1, 1.0, 3723.5, true).find("\nout_time=01:02:03.500000\nspeed=3.72e+03x\n"),
            std::string::npos);

  double now = 10;
  std::vector<std::string> blocks;
  ProgressStream stream(-1, [&] { return now; }, [&](const std::string& b) { blocks.push_back(b); });
  for (int i = 1; i <= 300; ++i) {  // 3 s
    now += 0.01;
    stream.Update(i, i / 30.0);
  }
  stream.Finish(300, 10.0);
  // Two blocks a second over 3 s gives about six, the end block included or on top.
  ASSERT_GE(blocks.size(), 6u);
  EXPECT_LE(blocks.size(), 7u);
  for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_TRUE(blocks[i].ends_with("progress=continue\n")) << i;
  // Elapsed time counts from construction (10 to 13 on the fake clock), not from zero.
  EXPECT_EQ(blocks.back(), ProgressStream::Block(300, 3.0, 10.0, true));
}

}  // namespace
}  // namespace qv::cli
