// Frames as the host handles them: packed BGR24, rows top to bottom, no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace qv::cli {

// Every frame dimension the host accepts lies in 1..kMaxFrameDimension.
inline constexpr int kMaxFrameDimension = 16384;

struct VideoFormat {
  int width = 0;
  int height = 0;
  AVRational timeBase{1, 30};   // unit of Frame::pts
  AVRational frameRate{30, 1};  // nominal; for encoders and progress
  AVRational sampleAspect{1, 1};  // of the frames as handed over (upright, at this size)
  // How the input's colours were read (its tags, or what players assume without them);
  // unspecified for RGB inputs.
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;  // width * 3 bytes per row
  int64_t index = 0;          // counting from 0 in output order
  int64_t number = 0;         // frame number on the input's own timeline (@N)
  int64_t pts = 0;            // output time stamp, in VideoFormat::timeBase
  double time = 0.0;          // the input's own time in seconds (@Ts, the stamp clock)

  size_t stride() const { return static_cast<size_t>(width) * 3; }
  uint8_t* row(int y) { return data.data() + static_cast<size_t>(y) * stride(); }
  const uint8_t* row(int y) const { return data.data() + static_cast<size_t>(y) * stride(); }
  void Allocate(int w, int h) {
    width = w;
    height = h;
    data.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
  }
};

}  // namespace qv::cli
