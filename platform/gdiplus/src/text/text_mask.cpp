// Pixel boxes, clip coverage and cairo canvases over coverage masks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "text_internal.h"

namespace gp::text {

// Limits the value to ±kFar before the cast, because converting an out-of-range double to int64_t
// is undefined; infinities therefore end up at ±kFar. NaN would pass through clamp unchanged, so
// it is caught first and becomes 0. Rounds toward minus infinity, so -0.25 gives -1, not 0.
int64_t FloorPx(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::floor(std::clamp(v, -static_cast<double>(kFar), static_cast<double>(kFar))));
}

// Counterpart of FloorPx for right and bottom edges, which are exclusive: 10.2 gives 11, so the
// partly touched pixel 10 stays in the box.
int64_t CeilPx(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::ceil(std::clamp(v, -static_cast<double>(kFar), static_cast<double>(kFar))));
}

PixelBox Intersect(const PixelBox& a, const PixelBox& b) {
  PixelBox r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  // Boxes that don't meet would leave x1 below x0 and so a negative width; they all collapse to
  // the default box instead.
  if (r.Empty()) return {};
  return r;
}

// Rounds outward: a clip from 2.3 to 5.1 spans pixels 2 up to, but not including, 6. Partly
// covered edge pixels stay in, and ApplyClip can weight them.
PixelBox ClipBounds(const ClipRect& clip) {
  return {FloorPx(clip.x0), FloorPx(clip.y0), CeilPx(clip.x1), CeilPx(clip.y1)};
}

namespace {

// Share of the pixel [p, p + 1) inside [lo, hi].
double Overlap(int64_t p, double lo, double hi) {
  // With lo = 2.25 and hi = 5, pixel 2 gets 3 - 2.25 = 0.75. For a pixel outside the range b - a
  // is negative and clamps to 0.
  const double a = std::max(static_cast<double>(p), lo);
  const double b = std::min(static_cast<double>(p + 1), hi);
  return std::clamp(b - a, 0.0, 1.0);
}

// Multiplies the byte at `offset` of every pixel (its coverage or alpha) by the clip's
// coverage there.
template <class Plane>
void ClipPlane(Plane* plane, int bytesPerPixel, int offset, const ClipRect& clip) {
  if (clip.Unbounded() || plane->width <= 0 || plane->height <= 0) return;
  // Sums are formed in double so that position plus width cannot overflow int.
  if (clip.x0 <= plane->x && clip.y0 <= plane->y && clip.x1 >= static_cast<double>(plane->x) + plane->width &&
      clip.y1 >= static_cast<double>(plane->y) + plane->height)
    return;  // all inside
  // A rectangle's share of a pixel is its horizontal share times its vertical share, so one factor
  // per column and one per row are enough.
  std::vector<double> cx(static_cast<size_t>(plane->width)), cy(static_cast<size_t>(plane->height));
  bool whole = true;
  // The assignment has to stand left of "&& whole": the other way round, evaluation would stop
  // after the first partial column and leave the remaining factors at 0.
  for (int x = 0; x < plane->width; ++x) whole = (cx[x] = Overlap(plane->x + x, clip.x0, clip.x1)) == 1.0 && whole;
  for (int y = 0; y < plane->height; ++y) whole = (cy[y] = Overlap(plane->y + y, clip.y0, clip.y1)) == 1.0 && whole;
  if (whole) return;
  for (int y = 0; y < plane->height; ++y) {
    uint8_t* row = plane->data.data() + static_cast<size_t>(y) * plane->stride + offset;
    for (int x = 0; x < plane->width; ++x) {
      uint8_t& v = row[static_cast<size_t>(x) * bytesPerPixel];
      // A coverage of 200 at a clip corner with shares 0.5 and 0.5 becomes 50.
      if (v) v = static_cast<uint8_t>(std::lround(v * cx[x] * cy[y]));
    }
  }
}

// Copies the part of source, moved by (dx, dy), that box names into tightly packed rows. The box
// must lie inside the moved source, since nothing here checks it, and out must be a different
// plane because it is resized before the copy.
template <class Plane>
void CropPlane(const Plane& source, int bytesPerPixel, int64_t dx, int64_t dy, const PixelBox& box, Plane* out) {
  out->x = static_cast<int>(box.x0);
  out->y = static_cast<int>(box.y0);
  out->width = static_cast<int>(box.x1 - box.x0);
  out->height = static_cast<int>(box.y1 - box.y0);
  out->stride = out->width * bytesPerPixel;
  out->data.resize(static_cast<size_t>(out->stride) * static_cast<size_t>(out->height));
  // Position of the box within the source: a source at x = -2 moved by 10 starts at 8, so a box
  // starting at 9 skips 1 column.
  const int64_t left = box.x0 - (source.x + dx), top = box.y0 - (source.y + dy);
  for (int y = 0; y < out->height; ++y)
    std::memcpy(out->data.data() + static_cast<size_t>(y) * out->stride,
                source.data.data() + static_cast<size_t>(top + y) * source.stride +
                    static_cast<size_t>(left) * bytesPerPixel,
                static_cast<size_t>(out->stride));
}

}  // namespace

void ApplyClip(MaskA8* mask, const ClipRect& clip) { ClipPlane(mask, 1, 0, clip); }
// Scales only the byte at offset 3 of each pixel; the other three keep their values.
void ApplyClip(ColourLayer* layer, const ClipRect& clip) { ClipPlane(layer, 4, 3, clip); }

void CropMask(const MaskA8& source, int64_t dx, int64_t dy, const PixelBox& box, MaskA8* out) {
  CropPlane(source, 1, dx, dy, box, out);
}

void CropColour(const ColourLayer& source, int64_t dx, int64_t dy, const PixelBox& box, ColourLayer* out) {
  CropPlane(source, 4, dx, dy, box, out);
}

namespace {

// Shrinks the plane to the pixels whose byte at `offset` is not 0.
template <class Plane>
void TightenPlane(Plane* plane, int bytesPerPixel, int offset) {
  // The bounds start inverted, so a plane without any nonzero byte still has x0 >= x1 after the
  // loop.
  int x0 = plane->width, x1 = 0, y0 = plane->height, y1 = 0;
  for (int y = 0; y < plane->height; ++y) {
    const uint8_t* row = plane->data.data() + static_cast<size_t>(y) * plane->stride + offset;
    auto at = [&](int x) { return row[static_cast<size_t>(x) * bytesPerPixel]; };
    int first = 0, last = plane->width;
    while (first < last && at(first) == 0) ++first;
    // The backward scan below has no lower limit of its own; it relies on this row holding a
    // nonzero byte.
    if (first == last) continue;
    while (at(last - 1) == 0) --last;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    y0 = std::min(y0, y);
    y1 = y + 1;
  }
  if (x0 >= x1) {
    *plane = Plane{};
    return;
  }
  if (x0 == 0 && y0 == 0 && x1 == plane->width && y1 == plane->height) return;
  Plane tight;
  CropPlane(*plane, bytesPerPixel, 0, 0,
            PixelBox{plane->x + int64_t{x0}, plane->y + int64_t{y0}, plane->x + int64_t{x1}, plane->y + int64_t{y1}},
            &tight);
  *plane = std::move(tight);
}

}  // namespace

void Tighten(MaskA8* mask) { TightenPlane(mask, 1, 0); }
void Tighten(ColourLayer* layer) { TightenPlane(layer, 4, 3); }

// The pixels belong to the mask passed to Open, not to the surface, so they outlive the canvas.
MaskCanvas::~MaskCanvas() {
  if (cr) cairo_destroy(cr);
  if (surface) cairo_surface_destroy(surface);
}

// Cairo draws straight into mask->data. The vector must not be resized or replaced between Open
// and Finish, or the surface would point at freed memory.
GpStatus MaskCanvas::Open(const PixelBox& box, MaskA8* mask) {
  *mask = MaskA8{};
  if (box.Empty()) return InvalidParameter;
  const int64_t w = box.x1 - box.x0, h = box.y1 - box.y0;
  if (w > INT32_MAX / 4 || h > INT32_MAX) return OutOfMemory;
  // Cairo aligns its rows, so the stride can exceed the width: 5 pixels take 8 bytes. Readers must
  // step by stride, not width.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, static_cast<int>(w));
  if (stride <= 0) return OutOfMemory;
  try {
    mask->data.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  mask->x = static_cast<int>(box.x0);
  mask->y = static_cast<int>(box.y0);
  mask->width = static_cast<int>(w);
  mask->height = static_cast<int>(h);
  mask->stride = stride;
  surface = cairo_image_surface_create_for_data(mask->data.data(), CAIRO_FORMAT_A8, mask->width, mask->height,
                                                stride);
  cr = cairo_create(surface);
  // cairo_create takes over an error from the surface it is given, so this one check covers both
  // calls.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    *mask = MaskA8{};
    return OutOfMemory;
  }
  return Ok;
}

// Call after the last drawing step and before reading the mask: the flush completes pending
// drawing into its bytes. A cairo context keeps its first error, so one status check covers all
// the drawing before it.
GpStatus MaskCanvas::Finish() {
  const cairo_status_t status = cairo_status(cr);
  cairo_surface_flush(surface);
  if (status == CAIRO_STATUS_SUCCESS) return Ok;
  return status == CAIRO_STATUS_NO_MEMORY ? OutOfMemory : GenericError;
}

}  // namespace gp::text
