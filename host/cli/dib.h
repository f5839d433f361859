// Frames as a media sample carries them: a 24-bit DIB, rows padded to 4 bytes, bottom row
// first unless the frame is handed over top-down (negative biHeight).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/cli/frame.h"
#include "win32/dib_layout.h"

namespace qv::cli {

// The sample layout of a frame of the host's size (each side 1..kMaxFrameDimension).
inline DibLayout DibLayoutOf(int width, int height, bool topDown) {
  return DibLayout::Make(width, height, 3, !topDown).value();
}

// `buffer` must hold DibLayoutOf(...).totalBytes bytes; padding bytes are written as zero.
void PackDib(const Frame& frame, bool topDown, uint8_t* buffer);
// `frame` must be allocated at the DIB's size already.
void UnpackDib(const uint8_t* buffer, bool topDown, Frame* frame);

// Sample times in 100 ns units: the frame's stream time and the start of the next frame.
struct SampleTimes {
  int64_t start = 0;
  int64_t stop = 0;
};
SampleTimes SampleTimesOf(const Frame& frame, const VideoFormat& format);

}  // namespace qv::cli
