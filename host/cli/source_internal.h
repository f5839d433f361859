// Between OpenSource and the source kinds.
#pragma once

#include <memory>

#include "host/cli/interrupt.h"
#include "host/cli/source.h"

namespace qv::cli {

std::unique_ptr<FrameSource> MakeTestSource(const VideoFormat& format, int64_t frames, int64_t firstPatternFrame);
std::unique_ptr<FrameSource> MakeRawSource(const VideoFormat& format, int fd, std::optional<int64_t> frames,
                                           int64_t skipFrames);
Status OpenMediaSource(const SourceOptions& options, std::unique_ptr<FrameSource>* source);

// Output frame `index` of a constant-rate source whose time base is one frame, frame
// `number` of its input (they differ by the frames --start skipped).
inline void SetFrameTiming(const VideoFormat& format, int64_t index, int64_t number, FrameView* frame) {
  frame->index = index;
  frame->number = number;
  frame->pts = index;
  frame->time = static_cast<double>(number) * av_q2d(format.timeBase);
}

}  // namespace qv::cli
