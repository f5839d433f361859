#include "host/cli/source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "host/embed/dib.h"
#include "host/cli/source_internal.h"

namespace qv::cli {
namespace {

const uint8_t* Pixel(const Frame& f, int x, int y) { return f.row(y) + static_cast<size_t>(x) * 3; }

TEST(TestPattern, BarsGradientCounterAndMotion) {
  Frame a, b;
  a.Allocate(320, 180);
  b.Allocate(320, 180);
  DrawTestPattern(0, &a);
  DrawTestPattern(7, &b);
  // Bars in BGR order, left to right: white, yellow, cyan, green, magenta, red, blue, black.
  const uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                              {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, std::memcmp(Pixel(a, i * 40 + 20, 60), bars[i], 3)) << "bar " << i;
  // Below the bars red grows to the right and green downwards.
  EXPECT_LT(Pixel(a, 10, 125)[2], Pixel(a, 300, 125)[2]);
  EXPECT_LT(Pixel(a, 300, 121)[1], Pixel(a, 300, 178)[1]);
  // Only the counter and the moving square change between frames.
  size_t changed = 0;
  bool counterChanged = false, squareMoved = false;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x)
      if (std::memcmp(Pixel(a, x, y), Pixel(b, x, y), 3) != 0) {
        ++changed;
        counterChanged |= y < 30 && x < 60;
        squareMoved |= y >= 120;
      }
  EXPECT_TRUE(counterChanged);
  EXPECT_TRUE(squareMoved);
  EXPECT_LT(changed, 320u * 180u / 10);
}

TEST(TestSource, DefaultsTimingAndStart) {
  SourceOptions o;
  o.width = 32;
  o.height = 24;
  o.frames = 3;
  o.start = 1.0;
  std::unique_ptr<FrameSource> src;
  ASSERT_TRUE(OpenSource(o, &src).ok());
  EXPECT_EQ(src->format().frameRate.num, 30);
  EXPECT_EQ(src->expectedFrames(), 3);
  Frame f;
  f.Allocate(32, 24);
  FrameView v = f.view();
  bool got = false;
  std::vector<double> times;
  std::vector<int64_t> numbers, pts;
  while (src->Read(&v, &got).ok() && got) {
    times.push_back(v.time);
    numbers.push_back(v.number);
    pts.push_back(v.pts);
  }
  // On the input's own timeline, written from 0.
  EXPECT_EQ(times, (std::vector<double>{30 * (1.0 / 30), 31 * (1.0 / 30), 32 * (1.0 / 30)}));
  EXPECT_EQ(numbers, (std::vector<int64_t>{30, 31, 32}));
  EXPECT_EQ(pts, (std::vector<int64_t>{0, 1, 2}));
  Frame expected;
  expected.Allocate(32, 24);
  DrawTestPattern(32, &expected);  // --start 1 at 30 fps: the pattern of frame 30 + 2
  EXPECT_EQ(f.data, expected.data);

  SourceOptions d;
  std::unique_ptr<FrameSource> def;
  ASSERT_TRUE(OpenSource(d, &def).ok());
  EXPECT_EQ(def->format().width, 1280);
  EXPECT_EQ(def->format().height, 720);
  EXPECT_EQ(def->expectedFrames(), 300);
}

TEST(RawSource, NeedsSizeAndRate) {
  SourceOptions o;
  o.input = "-";
  std::unique_ptr<FrameSource> src;
  EXPECT_EQ(OpenSource(o, &src).message(), "standard input: raw BGR24 input needs --size WxH");
  o.width = 4;
  o.height = 4;
  EXPECT_EQ(OpenSource(o, &src).message(), "standard input: raw BGR24 input needs --fps N");
}

// Raw frames are read straight into the sample's rows, whatever their order and padding,
// however the bytes arrive; a stream that stops inside a frame is refused.
TEST(RawSource, ReadsIntoRowsOfEitherOrderAndPadding) {
  for (int w : {4, 5}) {  // 5: rows of 15 bytes padded to 16
    for (bool topDown : {false, true}) {
      constexpr int h = 6, kFrames = 3;
      std::string bytes;
      for (int i = 0; i < kFrames; ++i) {
        Frame f;
        f.Allocate(w, h);
        DrawTestPattern(i, &f);
        bytes.append(reinterpret_cast<const char*>(f.data.data()), f.data.size());
      }
      bytes.append(7, 'x');  // the start of a fourth frame
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      std::thread writer([&] {
        // In small pieces, so frames and rows arrive split across reads.
        for (size_t at = 0; at < bytes.size(); at += 11)
          ASSERT_GT(write(fds[1], bytes.data() + at, std::min<size_t>(11, bytes.size() - at)), 0);
        close(fds[1]);
      });
      VideoFormat format;
      format.width = w;
      format.height = h;
      auto src = MakeRawSource(format, fds[0], std::nullopt, 1);  // the first frame skipped
      const DibLayout layout = DibLayoutOf(w, h, topDown);
      std::vector<uint8_t> sample(static_cast<size_t>(layout.totalBytes), 0);
      for (int i = 1; i < kFrames; ++i) {
        FrameView v = DibView(layout, sample.data());
        bool got = false;
        ASSERT_TRUE(src->Read(&v, &got).ok());
        ASSERT_TRUE(got);
        EXPECT_EQ(v.index, i - 1);
        Frame expected, back;
        expected.Allocate(w, h);
        back.Allocate(w, h);
        DrawTestPattern(i, &expected);
        CopyPixels(v, back.view());
        EXPECT_EQ(back.data, expected.data) << "w=" << w << " topDown=" << topDown << " frame " << i;
      }
      FrameView v = DibView(layout, sample.data());
      bool got = true;
      Status s = src->Read(&v, &got);
      EXPECT_EQ(s.message(), "standard input: raw stream ends in the middle of frame 3 (7 of " +
                                 std::to_string(w * h * 3) + " bytes)");
      writer.join();
      close(fds[0]);
    }
  }
}

}  // namespace
}  // namespace qv::cli
