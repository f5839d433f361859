// The seam inside the drawing services between the raster core (images, surfaces,
// brushes, compositing, decoders) and the text side (families, fonts, string
// formats, layout, glyph paths, pens). Each side implements its half; neither
// reaches into the other's objects except through these calls.
#pragma once

#include <cstdint>
#include <vector>

#include "gdiplus/gdiplus_flat.h"

namespace gp {

// Coverage in surface pixel coordinates (picture coordinates: origin top-left,
// y down), already clipped to the surface. Empty when width or height is 0.
struct MaskA8 {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes between rows of data
  std::vector<uint8_t> data;
};

// Pixels of glyph images that bear their own colours (colour emoji), in surface pixel
// coordinates: straight (not premultiplied) ARGB, bytes B, G, R, A. Empty when width
// or height is 0.
struct ColourLayer {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes between rows of data
  std::vector<uint8_t> data;
  bool Empty() const { return width <= 0 || height <= 0; }
};

// ---- provided by the raster core ----

// True while at least one session is open.
bool SessionActive();

// Test failure switch: true when this call of the named API function is to fail.
// Every API entry point asks it first, with its own name ("GdipCreateFont").
bool ShouldFail(const char* function);

// Size of the surface in pixels (after any rotation of the image under it).
void SurfaceSize(const GpGraphics* graphics, int* width, int* height);

// Blend source-over through the mask with the brush (solid, hatch or texture;
// hatch and texture anchored at the surface origin). Touches only the mask's box.
GpStatus CompositeMask(GpGraphics* graphics, const MaskA8& mask, const GpBrush* brush);
// The same with a solid non-premultiplied ARGB colour (pens).
GpStatus CompositeMaskSolid(GpGraphics* graphics, const MaskA8& mask, ARGB color);
// A string's coverage with its colour glyphs' pixels. A solid brush draws its colour
// through the coverage the colour pixels leave, then the colour pixels over it in their
// own colours, their alpha times the brush's; any other brush fills the whole coverage
// (colour glyphs by their shape). Without colour pixels: CompositeMask.
GpStatus CompositeText(GpGraphics* graphics, const MaskA8& mask, const ColourLayer& colour, const GpBrush* brush);

}  // namespace gp
