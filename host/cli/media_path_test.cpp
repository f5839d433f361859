// A video through the host's own ends: written by the encoded sink, read back by the media
// source. The conversions that run several at once (the source's into the samples, the
// sink's into the encoder's pictures) give the bytes of the same conversions one at a time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "host/cli/convert.h"
#include "host/embed/dib.h"
#include "host/cli/sink.h"
#include "host/cli/sink_test_support.h"
#include "host/cli/source.h"
#include "host/cli/work_pool.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace qv::cli {
namespace {

constexpr int kW = 65, kH = 37, kFrames = 24;  // odd sides: the encoder pads to 66x38

using sink_testing::Dir;

// An H.264 output of the test's size at 25 fps; `keep` 0 converts each frame on the writing
// thread, more converts them on the sink's pool.
SinkOptions H264Output(const std::string& path, int keep) {
  SinkOptions o;
  o.output = path;
  o.format.width = kW;
  o.format.height = kH;
  o.format.frameRate = {25, 1};
  o.format.timeBase = {1, 25};
  o.encoder.codec = VideoCodec::H264;
  o.framesToKeep = keep;
  return o;
}

// The test pattern as H.264 in yuv420p.
void WriteVideo(const std::string& path, int keep) {
  sink_testing::WritePattern(H264Output(path, keep), /*topDown=*/true, kFrames);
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

// The encoder's pictures of a lossless H.264 file, as decoded, and the matrix it is tagged with.
struct Decoded {
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> pictures;  // planes one after another, rows unpadded
};

Decoded DecodePictures(const std::string& path, AVPixelFormat format) {
  Decoded d;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return d;
  AvCodec dec;
  AvFrame frame(av_frame_alloc());
  AvPacket packet(av_packet_alloc());
  if (avformat_find_stream_info(in, nullptr) >= 0) {
    const AVCodecParameters* par = in->streams[0]->codecpar;
    d.matrix = par->color_space;
    d.width = par->width;
    d.height = par->height;
    dec.reset(avcodec_alloc_context3(avcodec_find_decoder(par->codec_id)));
    avcodec_parameters_to_context(dec.get(), par);
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), nullptr, nullptr) >= 0) {
      auto drain = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
          EXPECT_EQ(frame->format, format);
          std::vector<uint8_t> bytes(av_image_get_buffer_size(format, d.width, d.height, 1));
          av_image_copy_to_buffer(bytes.data(), static_cast<int>(bytes.size()), frame->data, frame->linesize, format,
                                  d.width, d.height, 1);
          d.pictures.push_back(std::move(bytes));
        }
      };
      while (av_read_frame(in, packet.get()) >= 0) {
        if (packet->stream_index == 0) avcodec_send_packet(dec.get(), packet.get());
        av_packet_unref(packet.get());
        drain();
      }
      avcodec_send_packet(dec.get(), nullptr);
      drain();
    }
  }
  avformat_close_input(&in);
  return d;
}

// What the encoder gets is libswscale's conversion of the frames (the last column and row
// repeated to the padded size), byte for byte, whichever converter the sink runs: checked
// through a lossless file, in 4:2:0 (odd size: padded) and 4:4:4, on the writing thread
// and on the pool.
TEST(MediaPath, EncodedPicturesAreLibswscalesConversionOfTheFrames) {
  Dir dir;
  for (const char* pixFmt : {"yuv420p", "yuv444p"})
    for (int keep : {0, 3}) {
      const std::string path = dir.path + "/" + pixFmt + std::to_string(keep) + ".mp4";
      SinkOptions o = H264Output(path, keep);
      o.encoder.crf = 0;  // lossless: the decoded pictures are the encoder's input
      o.encoder.preset = "ultrafast";
      o.encoder.pixelFormat = pixFmt;
      constexpr int kWritten = 6;
      sink_testing::WritePattern(o, /*topDown=*/keep == 0, kWritten);

      const AVPixelFormat format = std::string(pixFmt) == "yuv420p" ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
      const Decoded d = DecodePictures(path, format);
      ASSERT_EQ(d.pictures.size(), static_cast<size_t>(kWritten)) << pixFmt;
      Sws sws = MakeScaler({d.width, d.height, AV_PIX_FMT_BGR24, d.width, d.height, format, /*threads=*/1});
      ASSERT_TRUE(sws);
      const int* coefficients = sws_getCoefficients(d.matrix);
      sws_setColorspaceDetails(sws.get(), coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
      for (int i = 0; i < kWritten; ++i) {
        Frame frame;
        frame.Allocate(kW, kH);
        DrawTestPattern(i, &frame);
        std::vector<uint8_t> padded(static_cast<size_t>(d.width) * d.height * 3);
        for (int y = 0; y < d.height; ++y)
          for (int x = 0; x < d.width; ++x)
            std::memcpy(&padded[(static_cast<size_t>(y) * d.width + x) * 3], frame.row(std::min(y, kH - 1)) + 3 * std::min(x, kW - 1), 3);
        uint8_t* planes[4] = {};
        int strides[4] = {};
        ASSERT_GE(av_image_alloc(planes, strides, d.width, d.height, format, 1), 0);
        const uint8_t* src[4] = {padded.data()};
        const int srcStride[4] = {d.width * 3};
        sws_scale(sws.get(), src, srcStride, 0, d.height, planes, strides);
        const std::vector<uint8_t> want(planes[0], planes[0] + d.pictures[i].size());
        av_freep(&planes[0]);
        EXPECT_TRUE(want == d.pictures[i]) << pixFmt << " keep " << keep << " frame " << i;
      }
    }
}

}  // namespace
}  // namespace qv::cli
