/*
 * Checks the video file sinks from outside, through OpenSink and the files they leave. One test
 * writes a numbered pattern, decodes the file again and compares each picture byte for byte with a
 * freshly drawn one. The other drops a sink without calling Finish and looks for the output's
 * name. Sinks may hold views instead of copies, so the pixel buffers must outlive them in both.
 */
#include "host/cli/sink.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/cli/sink_test_support.h"
#include "host/embed/dib.h"
#include "host/cli/source.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace qv::cli {
namespace {

using sink_testing::Dir;

// Every picture of a lossless file, decoded back to BGR24.
std::vector<std::vector<uint8_t>> Decode(const std::string& path) {
  std::vector<std::vector<uint8_t>> out;
  AVFormatContext* ic = nullptr;
  // A file that cannot be opened gives an empty list, which the caller's check of the frame count
  // turns into a failure.
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(ic, nullptr);
  const AVCodecParameters* par = ic->streams[0]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  AvCodec dec(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(dec.get(), par);
  avcodec_open2(dec.get(), codec, nullptr);
  AvPacket pkt(av_packet_alloc());
  AvFrame frame(av_frame_alloc());
  auto drain = [&] {
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      Sws sws(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                             frame->height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr));
      // Rows are packed without padding, 33 * 3 = 99 bytes for the test's width, so that the whole
      // vector can be compared with the expected frame's data.
      std::vector<uint8_t> bgr(static_cast<size_t>(frame->width) * frame->height * 3);
      uint8_t* dst[4] = {bgr.data()};
      int stride[4] = {frame->width * 3};
      sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
      out.push_back(std::move(bgr));
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(ic, pkt.get()) >= 0) {
    avcodec_send_packet(dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    drain();
  }
  // The null packet makes the decoder hand out pictures it still holds; without it the last frames
  // could be missing.
  avcodec_send_packet(dec.get(), nullptr);
  drain();
  avformat_close_input(&ic);
  return out;
}

// The lossless output holds every frame exactly and in order, whether the frames wait in
// the encoder's queue as views of their buffers (bottom-up ones included) or are encoded
// on the caller's thread.
TEST(EncodedSink, QueuedOrNotEveryFrameArrivesExactAndInOrder) {
  constexpr int W = 33, H = 20, kFrames = 40;
  for (int keep : {0, 1, 3}) {
    for (bool topDown : {true, false}) {
      Dir dir;
      SinkOptions o;
      o.output = dir.path + "/out.mkv";
      o.format.width = W;
      o.format.height = H;
      o.format.frameRate = {25, 1};
      o.format.timeBase = {1, 25};
      o.framesToKeep = keep;
      sink_testing::WritePattern(o, topDown, kFrames);
      // An ASSERT inside WritePattern returns only from that helper, so the test has to stop here
      // itself.
      if (::testing::Test::HasFatalFailure()) return;
      const auto frames = Decode(o.output);
      // Must be an ASSERT: the loop below indexes `frames` up to kFrames - 1.
      ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames)) << "keep " << keep;
      for (int i = 0; i < kFrames; ++i) {
        Frame expected;
        expected.Allocate(W, H);
        DrawTestPattern(i, &expected);
        EXPECT_EQ(frames[i], expected.data) << "frame " << i << " keep " << keep << " topDown " << topDown;
      }
    }
  }
}

// A sink dropped before it finished, with frames still queued, ends its threads and leaves
// nothing under the output's name.
TEST(EncodedSink, DroppedUnfinishedLeavesNothing) {
  Dir dir;
  SinkOptions o;
  o.output = dir.path + "/out.mp4";
  o.format.width = 64;
  o.format.height = 48;
  o.framesToKeep = 3;
  // Declared outside the inner block so that it outlives the sink, whose queued frames may still
  // point into it.
  std::vector<uint8_t> buffer(64 * 48 * 3);
  {
    std::unique_ptr<FrameSink> sink;
    std::vector<std::string> notes;
    ASSERT_TRUE(OpenSink(o, &sink, &notes).ok());
    FrameView v = DibView(DibLayoutOf(64, 48, true), buffer.data());
    for (int i = 0; i < 10; ++i) {
      v.index = v.pts = i;
      ASSERT_TRUE(sink->Write(v).ok());
    }
  }
  EXPECT_NE(access(o.output.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace qv::cli
