// Frames as a media sample carries them: a 24-bit DIB, rows padded to 4 bytes, top row
// first when handed over top-down (negative biHeight), else bottom row first.
#pragma once

#include <cstdint>

#include "host/embed/frame.h"
#include "win32/dib_layout.h"

namespace qv::cli {

// The sample layout of a frame of the host's size (each side 1..kMaxFrameDimension).
inline DibLayout DibLayoutOf(int width, int height, bool topDown) {
  return DibLayout::Make(width, height, 3, !topDown).value();
}

// The frame in a sample's buffer of `layout`, for writing or reading in place.
FrameView DibView(const DibLayout& layout, uint8_t* buffer);

// Sample times in 100 ns units: the frame's stream time and the start of the next frame.
struct SampleTimes {
  int64_t start = 0;
  int64_t stop = 0;
};
SampleTimes SampleTimesOf(double time, const VideoFormat& format);

}  // namespace qv::cli
