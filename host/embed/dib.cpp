/*
 * Views a sample buffer as a frame, copies pixels between frames and turns stream seconds into
 * sample times.
 */
#include "host/embed/dib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::cli {

FrameView DibView(const DibLayout& layout, uint8_t* buffer) {
  FrameView v;
  v.width = layout.width;
  v.height = layout.height;
  v.data = layout.Row(buffer, 0);
  v.stride = static_cast<ptrdiff_t>(layout.PictureStride());
  return v;
}

void CopyPixels(const FrameView& from, const FrameView& to) {
  // One block only when neither side has padding; otherwise row by row, leaving the target's
  // padding bytes untouched.
  if (from.packed() && to.packed()) {
    std::memcpy(to.data, from.data, from.rowBytes() * static_cast<size_t>(from.height));
    return;
  }
  for (int y = 0; y < from.height; ++y) std::memcpy(to.row(y), from.row(y), from.rowBytes());
}

SampleTimes SampleTimesOf(double time, const VideoFormat& format) {
  SampleTimes t;
  t.start = std::llround(time * 1e7);
  // At 30000/1001 a frame lasts 333667 units; the minimum of 1 keeps stop after start.
  t.stop = t.start + std::max<int64_t>(1, std::llround(1e7 / av_q2d(format.frameRate)));
  return t;
}

}  // namespace qv::cli
