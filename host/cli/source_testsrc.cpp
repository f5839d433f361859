/*
 * Draws a numbered test picture (colour bars, a gradient band, a sweeping square and a frame
 * counter) and serves it as a frame source. What is drawn depends only on the frame's size and the
 * frame number, so any frame can be drawn again for comparison. The picture is split into a still
 * part and a moving part: the source draws the still part once, then copies it into each frame and
 * draws the moving part on top. DrawTestPattern draws both directly, in the same order, without
 * the cache.
 */
#include <algorithm>
#include <cstring>

#include "host/cli/source_internal.h"

namespace qv::cli {
namespace {

// 5x7 digits, one row per byte, bit 4 = leftmost column.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// BGR byte order, as the frames are stored.
constexpr uint8_t kBars[8][3] = {
    {255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
    {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0},
};

// The right and bottom ends are worked out before x0 and y0 are clamped, so a rectangle hanging
// over the left or top edge loses its hidden part and is not shifted. One wholly outside the frame
// leaves the loops empty.
void FillRect(const FrameView* f, int x0, int y0, int w, int h, const uint8_t bgr[3]) {
  int x1 = std::min(f->width, x0 + w), y1 = std::min(f->height, y0 + h);
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  for (int y = y0; y < y1; ++y) {
    uint8_t* p = f->row(y) + static_cast<size_t>(x0) * 3;
    for (int x = x0; x < x1; ++x, p += 3) std::memcpy(p, bgr, 3);
  }
}

int BarsHeight(int h);
void DrawBackground(const FrameView* f);
void DrawMoving(int64_t frameNumber, const FrameView* f);

class TestSource final : public FrameSource {
 public:
  TestSource(VideoFormat format, int64_t frames, int64_t firstPatternFrame)
      : m_format(format), m_frames(frames), m_first(firstPatternFrame) {}

  const VideoFormat& format() const override { return m_format; }
  int64_t expectedFrames() const override { return m_frames; }

  Status Read(FrameView* frame, bool* got) override {
    *got = false;
    // The end of the source and an interruption look alike to the caller: an Ok status with `got`
    // false.
    if (m_next >= m_frames || Interrupted()) return Status::Ok();
    if (m_background.data.empty()) {
      m_background.Allocate(m_format.width, m_format.height);
      FrameView background = m_background.view();
      DrawBackground(&background);
    }
    // The still part is copied from where it was drawn once, the moving part drawn over it.
    CopyPixels(m_background.view(), *frame);
    DrawMoving(m_first + m_next, frame);
    // Timing gets two counts: the index from 0, and the pattern number that the counter shows.
    // With a first pattern frame of 30, the third read has index 2 and number 32.
    SetFrameTiming(m_format, m_next, m_first + m_next, frame);
    ++m_next;
    *got = true;
    return Status::Ok();
  }

 private:
  VideoFormat m_format;
  int64_t m_frames;
  int64_t m_first;
  int64_t m_next = 0;
  Frame m_background;  // the still part, drawn once
};

// Two thirds of the height, at least one row: 180 rows give 120 of bars and leave 60 for the
// gradient. With no rows it still answers 1, which is why callers also check against the height.
int BarsHeight(int h) { return std::max(1, h * 2 / 3); }

void DrawBackground(const FrameView* f) {
  const int w = f->width, h = f->height;
  const int barsHeight = BarsHeight(h);
  for (int y = 0; y < barsHeight && y < h; ++y) {
    uint8_t* p = f->row(y);
    // Scaling x by 8 / w spreads the bars evenly when the width is not a multiple of 8. At 320
    // wide, x = 39 gives bar 0, x = 40 bar 1 and x = 319 bar 7.
    for (int x = 0; x < w; ++x, p += 3) std::memcpy(p, kBars[static_cast<int64_t>(x) * 8 / w], 3);
  }
  // Red grows to the right, green downwards: any mirror or turn shows in the band.
  const int band = h - barsHeight;
  for (int y = barsHeight; y < h; ++y) {
    uint8_t* p = f->row(y);
    // Runs from 0 on the band's first row to 255 on its last; a band of one row takes 0, as the
    // divisor would be zero.
    uint8_t green = static_cast<uint8_t>(band > 1 ? (y - barsHeight) * 255 / (band - 1) : 0);
    for (int x = 0; x < w; ++x, p += 3) {
      p[0] = 64;
      p[1] = green;
      p[2] = static_cast<uint8_t>(w > 1 ? static_cast<int64_t>(x) * 255 / (w - 1) : 0);
    }
  }

}

void DrawMoving(int64_t frameNumber, const FrameView* f) {
  const int w = f->width, h = f->height;
  const int barsHeight = BarsHeight(h);
  const int band = h - barsHeight;
  // A square sweeping to and fro across the gradient, one eighth of the height a side.
  const int side = std::max(1, h / 8);
  // Kept at 1 or more, since the modulo below divides by twice this.
  const int travel = std::max(1, w - side);
  // The phase runs over a there-and-back trip and its second half is mirrored. At 320x180 the side
  // is 22, the travel 298 and the step 2, so frame 150 has phase 300 and the square stands at 596
  // - 300 = 296, on its way back.
  const int64_t phase = (frameNumber * std::max(1, w / 120)) % (2 * travel);
  const int sx = static_cast<int>(phase < travel ? phase : 2 * travel - phase);
  const int sy = barsHeight + std::max(0, (band - side) / 2);
  static constexpr uint8_t kWhite[3] = {255, 255, 255}, kBlack[3] = {0, 0, 0}, kOrange[3] = {0, 128, 255};
  FillRect(f, sx, sy, side, side, kWhite);
  FillRect(f, sx + side / 4, sy + side / 4, side / 2, side / 2, kOrange);

  // The frame counter in the top-left corner, on a black plate.
  std::string digits = std::to_string(frameNumber < 0 ? 0 : frameNumber);
  const int scale = std::max(1, h / 90);
  const int margin = std::max(1, h / 30);
  // Five glyph columns and one blank. At 180 rows the scale is 2, so digits start 12 pixels apart,
  // and the plate reaches one scaled dot beyond the digits on each side.
  const int advance = 6 * scale;
  FillRect(f, margin - scale, margin - scale, static_cast<int>(digits.size()) * advance + scale, 9 * scale, kBlack);
  for (size_t d = 0; d < digits.size(); ++d) {
    const uint8_t* glyph = kDigits[digits[d] - '0'];
    int gx = margin + static_cast<int>(d) * advance;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (glyph[row] & (0x10 >> col)) FillRect(f, gx + col * scale, margin + row * scale, scale, scale, kWhite);
  }
}

}  // namespace

void DrawTestPattern(int64_t frameNumber, const FrameView& frame) {
  DrawBackground(&frame);
  DrawMoving(frameNumber, &frame);
}

void DrawTestPattern(int64_t frameNumber, Frame* frame) { DrawTestPattern(frameNumber, frame->view()); }

std::unique_ptr<FrameSource> MakeTestSource(const VideoFormat& format, int64_t frames, int64_t firstPatternFrame) {
  return std::make_unique<TestSource>(format, frames, firstPatternFrame);
}

}  // namespace qv::cli
