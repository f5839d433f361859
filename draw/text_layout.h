// The layout of a text item under IOverlaySettings2: where its anchor puts the box of its
// lines, the background box with its rounded corners, and the blurred coverage of its
// shadow. Pure geometry and pixel arithmetic; text_item.cpp draws with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv_draw {

// A rectangle of pixels, [x0, x1) x [y0, y1), in 64 bits: positions may lie far outside.
struct PixelRect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  int64_t Width() const { return Empty() ? 0 : x1 - x0; }
  int64_t Height() const { return Empty() ? 0 : y1 - y0; }
  PixelRect Moved(int64_t dx, int64_t dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
  PixelRect Grown(int64_t by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
  bool operator==(const PixelRect&) const = default;
};
PixelRect Intersect(const PixelRect& a, const PixelRect& b);
// The smallest rectangle holding both; an empty one adds nothing.
PixelRect Union(const PixelRect& a, const PixelRect& b);

// Where an anchored box of width x height goes: anchor 0..8 row by row from the top-left
// (QV_TEXT_ANCHOR_*) names the point of the box that sits at (x, y); a centre falls on
// the pixel left of or above the middle of an even side.
PixelRect AnchoredBox(int64_t x, int64_t y, int64_t width, int64_t height, int anchor);

// An 8-bit coverage mask over `rect` (surface pixels), rows of rect.Width() bytes.
struct Coverage {
  PixelRect rect;
  std::vector<uint8_t> data;
  uint8_t At(int64_t x, int64_t y) const {
    return data[static_cast<size_t>((y - rect.y0) * rect.Width() + (x - rect.x0))];
  }
};

// Coverage of `box` with its corners rounded by `radius` (at most half the shorter
// side), over the part `within`: 255 inside, 0 outside, each corner pixel by how far its
// centre lies inside the arc (antialiased over one pixel).
Coverage RoundedBoxCoverage(const PixelRect& box, int radius, const PixelRect& within);

// A blur of `radius` pixels as two box passes per axis (radii (r+1)/2 and r/2), rounded
// to the nearest level at the end: it reaches `radius` pixels past the source on every
// side (its rect grows by radius), and a radius of 0 copies it.
Coverage BlurCoverage(const Coverage& source, int radius);
// The same with a division per pixel, down one column at a time: the reference
// BlurCoverage is tested against byte for byte.
Coverage BlurCoveragePlain(const Coverage& source, int radius);

// The rectangle of the pixels whose coverage times `opacity` (0..255, rounded) is not
// zero; empty when there are none.
PixelRect InkedRect(const Coverage& c, int opacity = 255);

}  // namespace qv_draw
