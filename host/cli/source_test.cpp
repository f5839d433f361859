#include "host/cli/source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "host/embed/dib.h"
#include "host/cli/mapped_input.h"
#include "host/cli/sink_test_support.h"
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

// A file the command reads from, with `bytes` in it, open for reading.
int OpenWith(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// A mapped file reads as the file from the offset it was at; a read past the end of a file
// that shrank gives zeros and marks the mapping, never the process's end; other mappings
// are untouched; pipes and empty files are not mapped.
TEST(MappedInput, ReadsTheFileAndSurvivesItsShrinking) {
  sink_testing::Dir dir;
  std::string bytes(3 * 4096 + 100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  const int fd = OpenWith(dir.path + "/a", bytes), other = OpenWith(dir.path + "/b", bytes);
  ASSERT_GE(fd, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
  auto map = MappedInput::Map(fd), kept = MappedInput::Map(other);
  ASSERT_TRUE(map && kept);
  EXPECT_EQ(map->size(), bytes.size() - 100);
  EXPECT_EQ(0, std::memcmp(map->at(0), bytes.data() + 100, map->size()));
  map->ReleaseBefore(2 * 4096);  // given back, read again from the file
  EXPECT_EQ(0, std::memcmp(map->at(0), bytes.data() + 100, map->size()));
  EXPECT_TRUE(map->intact());

  ASSERT_EQ(truncate((dir.path + "/a").c_str(), 4096), 0);
  EXPECT_EQ(*map->at(0), static_cast<uint8_t>(bytes[100]));
  EXPECT_TRUE(map->intact()) << "what is left of the file reads as before";
  std::vector<uint8_t> tail(map->at(3 * 4096 - 100), map->at(map->size()));
  EXPECT_EQ(tail, std::vector<uint8_t>(tail.size(), 0));
  EXPECT_FALSE(map->intact());
  EXPECT_TRUE(kept->intact());
  EXPECT_EQ(0, std::memcmp(kept->at(0), bytes.data(), bytes.size()));

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(MappedInput::Map(fds[0]), nullptr);
  const int empty = OpenWith(dir.path + "/empty", "");
  EXPECT_EQ(MappedInput::Map(empty), nullptr);
  for (int f : {fd, other, fds[0], fds[1], empty}) close(f);
}

// Frames of a raw file are handed over where they lie in its mapping when the layout is
// the file's, else read into the buffer given, alike for frames skipped and limited; the
// descriptor ends where a read would have left it; a stream that stops inside a frame is
// refused as from a pipe.
TEST(RawSource, FramesOfAFileAreHandedOverWhereTheyLie) {
  struct Case {
    int width;
    bool topDown;
    int64_t skip;
    std::optional<int64_t> frames;
    bool inPlace;  // the layout is the file's
  } cases[] = {
      {4, true, 0, std::nullopt, true}, {4, true, 1, 2, true},  {4, false, 1, std::nullopt, false},
      {5, true, 0, std::nullopt, false},  // rows padded to 16 bytes
  };
  constexpr int h = 6, kFrames = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << (c.topDown ? " top-down" : " bottom-up") << " skip " << c.skip);
    std::string bytes;
    for (int i = 0; i < kFrames; ++i) {
      Frame f;
      f.Allocate(c.width, h);
      DrawTestPattern(i, &f);
      bytes.append(reinterpret_cast<const char*>(f.data.data()), f.data.size());
    }
    bytes.append(7, 'x');  // the start of a fifth frame
    sink_testing::Dir dir;
    const int fd = OpenWith(dir.path + "/in.bgr", bytes);
    ASSERT_GE(fd, 0);
    VideoFormat format;
    format.width = c.width;
    format.height = h;
    format.frameRate = {30, 1};
    format.timeBase = {1, 30};
    auto src = MakeRawSource(format, fd, c.frames, c.skip);
    const DibLayout layout = DibLayoutOf(c.width, h, c.topDown);
    std::vector<uint8_t> sample(static_cast<size_t>(layout.totalBytes), 0);
    const int64_t last = c.frames ? c.skip + *c.frames : kFrames;
    for (int64_t i = c.skip; i < last; ++i) {
      uint8_t* at = src->NextFrameInPlace(layout);
      EXPECT_EQ(at != nullptr, c.inPlace) << "frame " << i;
      // Every other frame as if the graph could not hand memory over.
      FrameView v = DibView(layout, at && i % 2 == 0 ? at : sample.data());
      bool got = false;
      ASSERT_TRUE(src->Read(&v, &got).ok());
      ASSERT_TRUE(got);
      EXPECT_EQ(v.index, i - c.skip);
      EXPECT_EQ(v.number, i);
      Frame expected, back;
      expected.Allocate(c.width, h);
      back.Allocate(c.width, h);
      DrawTestPattern(static_cast<int>(i), &expected);
      CopyPixels(v, back.view());
      EXPECT_EQ(back.data, expected.data) << "frame " << i;
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), (i + 1) * c.width * 3 * h);
    }
    FrameView v = DibView(layout, sample.data());
    bool got = true;
    Status s = src->Read(&v, &got);
    if (c.frames) {
      EXPECT_TRUE(s.ok());
    } else {
      EXPECT_EQ(src->NextFrameInPlace(layout), nullptr) << "the partial frame is not handed over";
      EXPECT_EQ(s.message(), "standard input: raw stream ends in the middle of frame 4 (7 of " +
                                 std::to_string(c.width * h * 3) + " bytes)");
    }
    EXPECT_FALSE(got);
    EXPECT_TRUE(src->CheckInPlace().ok());
    close(fd);
  }
}

}  // namespace
}  // namespace qv::cli
