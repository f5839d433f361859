/*
 * Copies pixels between the host's packed rows and a sample's padded ones, with the layout placing
 * each row, and derives sample times from frame times.
 */
#include "host/cli/dib.h"

#include <cmath>
#include <cstring>

namespace qv::cli {

void PackDib(const Frame& frame, bool topDown, uint8_t* buffer) {
  const DibLayout layout = DibLayoutOf(frame.width, frame.height, topDown);
  const size_t row = frame.stride(), padding = static_cast<size_t>(layout.stride) - row;
  for (int y = 0; y < frame.height; ++y) {
    uint8_t* dst = layout.Row(buffer, y);
    std::memcpy(dst, frame.row(y), row);
    std::memset(dst + row, 0, padding);
  }
}

void UnpackDib(const uint8_t* buffer, bool topDown, Frame* frame) {
  const DibLayout layout = DibLayoutOf(frame->width, frame->height, topDown);
  for (int y = 0; y < frame->height; ++y) std::memcpy(frame->row(y), layout.Row(buffer, y), frame->stride());
}

SampleTimes SampleTimesOf(const Frame& frame, const VideoFormat& format) {
  SampleTimes t;
  t.start = std::llround(frame.time * 1e7);
  // The length is rounded by itself and is at least 1, so stop stays after start; 25 fps gives
  // 400000 units.
  t.stop = t.start + std::max<int64_t>(1, std::llround(1e7 / av_q2d(format.frameRate)));
  return t;
}

}  // namespace qv::cli
