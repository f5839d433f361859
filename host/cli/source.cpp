/*
 * Picks the frame source by the input's name: "testsrc" is the built-in pattern, "-" raw frames on
 * standard input, anything else a media file. The first two get a constant-rate format built here.
 */
#include <unistd.h>

#include <cmath>

#include "host/cli/source_internal.h"

namespace qv::cli {
namespace {

constexpr int kTestWidth = 1280, kTestHeight = 720;
constexpr int64_t kTestFrames = 300;
constexpr AVRational kDefaultFps{30, 1};

VideoFormat ConstantRate(int width, int height, AVRational fps) {
  VideoFormat f;
  f.width = width;
  f.height = height;
  f.frameRate = fps;
  // One tick is one frame: 30/1 fps gives a time base of 1/30.
  f.timeBase = av_inv_q(fps);
  return f;
}

// Rounds to the nearest frame: 1.5 s at 30 fps is 45, 0.99 s is 29.7 and so 30.
int64_t FramesIn(double seconds, AVRational fps) { return std::llround(seconds * av_q2d(fps)); }

}  // namespace

Status OpenSource(const SourceOptions& o, std::unique_ptr<FrameSource>* source) {
  if (o.input == "testsrc") {
    AVRational fps = o.fps.value_or(kDefaultFps);
    VideoFormat f = ConstantRate(o.width.value_or(kTestWidth), o.height.value_or(kTestHeight), fps);
    *source = MakeTestSource(f, o.frames.value_or(kTestFrames), FramesIn(o.start, fps));
    return Status::Ok();
  }
  if (o.input == "-") {
    // Raw pixels carry no header, so size and rate must come from the options.
    if (!o.width || !o.height) return Status::Error("standard input: raw BGR24 input needs --size WxH");
    if (!o.fps) return Status::Error("standard input: raw BGR24 input needs --fps N");
    if (isatty(STDIN_FILENO))
      return Status::Error("standard input: is a terminal; pipe raw BGR24 frames into it (or give -i FILE)");
    VideoFormat f = ConstantRate(*o.width, *o.height, *o.fps);
    *source = MakeRawSource(f, STDIN_FILENO, o.frames, FramesIn(o.start, *o.fps));
    return Status::Ok();
  }
  return OpenMediaSource(o, source);
}

}  // namespace qv::cli
