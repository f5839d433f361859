// Picture conversions through libswscale (on its slice threads, or on the calling thread
// alone where several pictures are converted at once), straight between the buffers that
// hold the pictures (a decoded frame, a media sample, an encoder's frame).
//
// Every conversion uses SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT; its output is
// the same byte for byte at any thread count, so colours never change for speed.
#pragma once

#include <string>

#include "host/cli/av_util.h"
#include "host/embed/frame.h"
#include "host/embed/status.h"

namespace qv::cli {

inline constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

struct ScaleSpec {
  int srcWidth = 0, srcHeight = 0;
  AVPixelFormat srcFormat = AV_PIX_FMT_NONE;
  int dstWidth = 0, dstHeight = 0;
  AVPixelFormat dstFormat = AV_PIX_FMT_NONE;
  int threads = 0;  // 0: as many as the machine has processors; 1: the calling thread only
};

// A conversion as `wanted` describes it, or null when libswscale cannot make it.
Sws MakeScaler(const ScaleSpec& wanted);

// An AVFrame that describes a BGR24 frame's pixels where they are (its buffer is not
// owned: the frame must not outlive `view`'s memory), as sws_scale_frame takes them.
AvFrame WrapBgr(const FrameView& view);

// Converts `src` into `dst` (both the sizes and formats the scaler was made for); an
// error names `what`.
Status Scale(SwsContext* sws, const AVFrame* src, AVFrame* dst, const std::string& what);

}  // namespace qv::cli
