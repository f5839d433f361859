// Frames as the host handles them: packed BGR24 rows.
//
// A FrameView is where one frame's pixels are, in whatever buffer holds them (a media
// sample as a rule: sources write into the sample the filter reads, sinks read the sample
// the filter wrote); a Frame owns its pixels, rows top to bottom without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

struct FrameView {
  int width = 0;
  int height = 0;
  uint8_t* data = nullptr;  // picture row 0 (the top row)
  ptrdiff_t stride = 0;     // from a row to the one below it; negative for rows stored bottom-up
  int64_t index = 0;        // counting from 0 in output order
  int64_t number = 0;       // frame number on the input's own timeline (@N)
  int64_t pts = 0;          // output time stamp, in VideoFormat::timeBase
  double time = 0.0;        // the input's own time in seconds (@Ts, the stamp clock)
  // Keeps the buffer (a media sample) alive while a copy of the view is held.
  std::shared_ptr<const void> keep;

  size_t rowBytes() const { return static_cast<size_t>(width) * 3; }
  uint8_t* row(int y) const { return data + static_cast<ptrdiff_t>(y) * stride; }
  // Rows lie one after another, top first, without padding: one block of memory.
  bool packed() const { return stride == static_cast<ptrdiff_t>(rowBytes()) || height == 1; }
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
  // A view of this frame's pixels and times; valid while the frame is neither resized nor gone.
  FrameView view() {
    FrameView v;
    v.width = width;
    v.height = height;
    v.data = data.data();
    v.stride = static_cast<ptrdiff_t>(stride());
    v.index = index;
    v.number = number;
    v.pts = pts;
    v.time = time;
    return v;
  }
};

// Copies the pixels of `from` into `to` (the same size), row by row in picture order.
void CopyPixels(const FrameView& from, const FrameView& to);

}  // namespace qv::cli
