// A video through the host's own ends: written by the encoded sink, read back by the media
// source. The conversions that run several at once (the source's into the samples, the
// sink's into the encoder's pictures) give the bytes of the same conversions one at a time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "host/embed/dib.h"
#include "host/cli/sink.h"
#include "host/cli/sink_test_support.h"
#include "host/cli/source.h"
#include "host/cli/work_pool.h"

namespace qv::cli {
namespace {

constexpr int kW = 65, kH = 37, kFrames = 24;  // odd sides: the encoder pads to 66x38

using sink_testing::Dir;

// The test pattern as H.264 in yuv420p; `keep` 0 converts each frame on the writing thread,
// more converts them on the sink's pool.
void WriteVideo(const std::string& path, int keep) {
  SinkOptions o;
  o.output = path;
  o.format.width = kW;
  o.format.height = kH;
  o.format.frameRate = {25, 1};
  o.format.timeBase = {1, 25};
  o.encoder.codec = VideoCodec::H264;
  o.framesToKeep = keep;
  sink_testing::WritePattern(o, /*topDown=*/true, kFrames);
}

std::unique_ptr<FrameSource> Open(const std::string& path) {
  SourceOptions o;
  o.input = path;
  std::unique_ptr<FrameSource> source;
  EXPECT_TRUE(OpenSource(o, &source).ok());
  return source;
}

// Every frame read one by one, each converted as it is read, rows top first.
std::vector<std::vector<uint8_t>> ReadInOrder(const std::string& path) {
  std::vector<std::vector<uint8_t>> frames;
  std::unique_ptr<FrameSource> source = Open(path);
  if (!source) return frames;
  Frame f;
  f.Allocate(kW, kH);
  FrameView v = f.view();
  bool got = false;
  while (source->Read(&v, &got).ok() && got) frames.push_back(f.data);
  return frames;
}

TEST(MediaPath, PooledEncoderConversionsGiveTheStreamOfOneConverter) {
  Dir dir;
  WriteVideo(dir.path + "/one.mp4", 0);
  WriteVideo(dir.path + "/pooled.mp4", 3);
  const auto one = ReadInOrder(dir.path + "/one.mp4");
  ASSERT_EQ(one.size(), static_cast<size_t>(kFrames));
  EXPECT_TRUE(one == ReadInOrder(dir.path + "/pooled.mp4"));
}

// Read with the writes left to the caller, the frames stay in their own samples (either row
// order), and writes run on other threads at once, the last frame's first, give the frames
// read one by one.
TEST(MediaPath, DeferredWritesOnManyThreadsGiveTheFramesReadOneByOne) {
  Dir dir;
  const std::string path = dir.path + "/in.mp4";
  WriteVideo(path, 0);
  const auto expected = ReadInOrder(path);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
  for (bool topDown : {true, false}) {
    std::unique_ptr<FrameSource> source = Open(path);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->defersWrites());
    const DibLayout layout = DibLayoutOf(kW, kH, topDown);
    std::vector<std::vector<uint8_t>> samples;
    std::vector<FrameView> views;
    std::vector<FrameSource::PixelWrite> writes;
    for (;;) {
      samples.emplace_back(static_cast<size_t>(layout.totalBytes), 0);
      FrameView v = DibView(layout, samples.back().data());
      FrameSource::PixelWrite write;
      bool got = false;
      ASSERT_TRUE(source->ReadDeferred(&v, &write, &got).ok());
      if (!got) break;
      ASSERT_TRUE(write);
      EXPECT_EQ(v.index, static_cast<int64_t>(views.size()));
      views.push_back(v);
      writes.push_back(std::move(write));
    }
    ASSERT_EQ(views.size(), expected.size());
    {
      WorkPool pool(4);
      std::vector<std::future<Status>> done;
      for (size_t i = views.size(); i-- > 0;)
        done.push_back(pool.Submit([&, i] { return writes[i](views[i]); }));
      for (auto& d : done) EXPECT_TRUE(d.get().ok());
    }
    for (size_t i = 0; i < views.size(); ++i) {
      Frame back;
      back.Allocate(kW, kH);
      CopyPixels(views[i], back.view());
      EXPECT_TRUE(back.data == expected[i]) << "frame " << i << " topDown " << topDown;
    }
  }
}

}  // namespace
}  // namespace qv::cli
