// End-to-end through the real module on real media: the timeline of @N, @Ts and the
// stamp clock, geometry and colour as a player shows them, damaged and cut input, the
// streams beside the video, and the encoder choices. Inputs are made here by the ffmpeg
// program from its lavfi sources; outputs are read back by it (or by ffprobe).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli_support.h"

namespace qv::cli::e2e {
namespace {

std::string Module() { return QV_REAL_MODULE; }

RunResult Render(std::vector<std::string> args, const TempDir& dir) {
  args.insert(args.begin(), {"render", "--module", Module()});
  return Quorvane(args, dir.path());
}

void Ffmpeg(std::vector<std::string> args, const TempDir& dir) {
  args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
  RunResult r = Run(args, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The frames of a file as raw pictures of `bytes` each.
std::vector<std::string> Frames(const std::string& path, size_t bytes) {
  const std::string all = DecodeWithFfmpeg(path);
  std::vector<std::string> frames;
  for (size_t at = 0; at + bytes <= all.size(); at += bytes) frames.push_back(all.substr(at, bytes));
  EXPECT_EQ(all.size() % bytes, 0u) << path;
  return frames;
}

// A setting, a time line and the seconds of the stamp all change inside the chunks, so a
// chunk that counted from its own start would differ from the whole render there.
TEST(CliMediaTimeline, ChunksFromStartAreTheFramesOfTheWholeRender) {
  constexpr int W = 64, H = 48, kFrames = 30;
  TempDir dir;
  EncodeWithFfmpeg(PatternFrames(0, kFrames, W, H), W, H, 10, {"-c:v", "ffv1", "-g", "4", "in.mkv"}, dir.path());
  WriteFile(dir / "t.qvs",
            "SetDateFormat 4\nSetDateFont \"DejaVu Sans\" 10\n@12 SetFrameNegative 1\n"
            "@1.5s SetFrameOrientation 2\n@22 SetFrameNegative 0\n");
  const std::vector<std::string> common = {"-i", "in.mkv", "-s", "t.qvs", "--clock", "2024-06-01 12:00:58", "-q"};
  auto render = [&](std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", out});
    RunResult r = Render(args, dir);
    EXPECT_EQ(r.exitCode, 0) << out << ": " << r.err;
  };
  render({}, "whole.mkv");
  const std::vector<std::string> whole = Frames(dir / "whole.mkv", W * H * 3);
  ASSERT_EQ(whole.size(), static_cast<size_t>(kFrames));
  EXPECT_TRUE(whole[19] != whole[20]) << "the stamp's seconds should change at input time 2 s";

  struct Chunk {
    const char* start;
    int first, count;
  } chunks[] = {{"1.0", 10, 15}, {"2.1", 21, 5}, {"0", 0, 4}};
  for (const Chunk& c : chunks) {
    const std::string out = std::string("chunk") + c.start + ".mkv";
    render({"--start", c.start, "--frames", std::to_string(c.count)}, out);
    const std::vector<std::string> part = Frames(dir / out, W * H * 3);
    ASSERT_EQ(part.size(), static_cast<size_t>(c.count)) << out;
    for (int i = 0; i < c.count; ++i)
      EXPECT_TRUE(part[i] == whole[c.first + i]) << out << ": frame " << c.first + i << " differs";
  }
}

// The stamp clock runs in real seconds through the zone's rules: one second after
// 01:59:59 on the night New York springs forward is 03:00:00.
TEST(CliMediaTimeline, StampClockFollowsDaylightSavingChanges) {
  constexpr int W = 160, H = 32;
  TempDir dir;
  Ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=160x32", "-frames:v", "1", "in.png"}, dir);
  auto stamp = [&](const char* clock, const char* frames, const std::string& out) {
    RunResult r = Render({"-i", "in.png", "--fps", "1", "--frames", frames, "--clock", clock, "--set",
                          "SetDateFormat 4", "--set", "SetDatePosition 0 0", "-q", "-o", out},
                         dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Frames(dir / out, W * H * 3);
  };
  setenv("TZ", "America/New_York", 1);
  const std::vector<std::string> across = stamp("2024-03-10 01:59:59", "2", "across_%d.png");
  const std::vector<std::string> three = stamp("2024-03-10 03:00:00", "1", "three_%d.png");
  setenv("TZ", "UTC", 1);  // a zone where 02:00:00 exists that night, to show what it looks like
  const std::vector<std::string> two = stamp("2024-03-10 02:00:00", "1", "two_%d.png");
  unsetenv("TZ");
  ASSERT_EQ(across.size(), 2u);
  ASSERT_EQ(three.size(), 1u);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_TRUE(across[1] == three[0]) << "01:59:59 + 1 s should read 03:00:00";
  EXPECT_TRUE(across[1] != two[0]) << "02:00:00 does not exist that night";
  EXPECT_TRUE(across[1] != across[0]);
}

}  // namespace
}  // namespace qv::cli::e2e
