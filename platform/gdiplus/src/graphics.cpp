// Drawing surfaces and image drawing: source rectangle onto destination rectangle,
// clipped to the surface, blended source-over. Unscaled draws at whole-pixel
// offsets are exact row loops; everything else is resampled bilinearly from
// premultiplied pixels, then blended by the same exact loops.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "gp_internal.h"
#include "raster/kernels.h"

namespace gp {

void SurfaceSize(const GpGraphics* graphics, int* width, int* height) {
  *width = graphics && graphics->image ? graphics->image->width : 0;
  *height = graphics && graphics->image ? graphics->image->height : 0;
}

namespace {

// Whole destination pixels [lo, hi) whose centres lie inside [a, a + len) (len may
// be negative: the rectangle then extends to the left of a).
void CenterSpan(double a, double len, int64_t limit, int64_t* lo, int64_t* hi) {
  const double from = len < 0 ? a + len : a;
  const double to = len < 0 ? a : a + len;
  const double l = std::ceil(from - 0.5);
  const double h = std::ceil(to - 0.5);
  *lo = static_cast<int64_t>(std::clamp(l, 0.0, static_cast<double>(limit)));
  *hi = static_cast<int64_t>(std::clamp(h, 0.0, static_cast<double>(limit)));
}

// One axis of the mapping from destination pixels to source coordinates:
// u(i) = base + (i + 0.5) * scale.
struct Axis {
  double base = 0;
  double scale = 1;
  double At(int64_t i) const { return base + (static_cast<double>(i) + 0.5) * scale; }
};

// Narrows [lo, hi) to the pixels whose sample point lies inside [0, size): the
// part of the source rectangle outside the image contributes nothing.
void InsideImage(const Axis& axis, int size, int64_t* lo, int64_t* hi) {
  auto inside = [&](int64_t i) {
    const double u = axis.At(i);
    return u >= 0.0 && u < static_cast<double>(size);
  };
  // Solve for the ends first (u is linear in i), then settle them exactly by the
  // same formula the drawing uses.
  const double a = (0.0 - axis.base) / axis.scale - 0.5;
  const double b = (static_cast<double>(size) - axis.base) / axis.scale - 0.5;
  const double first = std::floor(std::min(a, b)) - 1, last = std::ceil(std::max(a, b)) + 1;
  if (first >= static_cast<double>(*hi)) {
    *lo = *hi;
  } else if (first > static_cast<double>(*lo)) {
    *lo = static_cast<int64_t>(first);
  }
  if (last <= static_cast<double>(*lo)) {
    *hi = *lo;
  } else if (last < static_cast<double>(*hi)) {
    *hi = static_cast<int64_t>(last);
  }
  while (*lo < *hi && !inside(*lo)) ++*lo;
  while (*hi > *lo && !inside(*hi - 1)) --*hi;
}

GpStatus DrawExact(const PixelView& dst, const PixelView& src, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
                   int64_t offX, int64_t offY, bool negate) {
  const int n = static_cast<int>(x1 - x0);
  const raster::Kernels& k = raster::Active();
  // Whole unpadded rows, laid out alike: one copy of the block, as fast as a memcpy
  // of the frame can be.
  const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(dst.width) * 3;
  if (src.bpp == 3 && dst.bpp == 3 && x0 == 0 && x1 == dst.width && offX == 0 && src.width == dst.width &&
      src.stride == dst.stride && (dst.stride == rowBytes || dst.stride == -rowBytes)) {
    const int64_t first = dst.stride > 0 ? y0 : y1 - 1;
    const size_t bytes = static_cast<size_t>(y1 - y0) * static_cast<size_t>(rowBytes);
    uint8_t* d = dst.Row(static_cast<int>(first));
    const uint8_t* s = src.Row(static_cast<int>(first + offY));
    if (!negate) {
      std::memcpy(d, s, bytes);
      return Ok;
    }
    // One run of whole pixels (the block's bytes are a multiple of three), in pieces
    // that keep the pixel count in range.
    for (size_t done = 0; done < bytes;) {
      const size_t piece = std::min<size_t>(bytes - done, size_t{3} << 20);
      k.negate[raster::kRgb24](d + done, s + done, static_cast<int>(piece / 3));
      done += piece;
    }
    return Ok;
  }
  const raster::Format from = raster::FormatOfBpp(src.bpp), to = raster::FormatOfBpp(dst.bpp);
  const raster::RowFn row = k.blend[from][to];
  // A negated ARGB source row goes through a row of its own first; a 24-bit one is
  // opaque, so it is negated where it lands.
  std::unique_ptr<uint8_t[]> negated;
  if (negate && from == raster::kArgb32) {
    negated.reset(new (std::nothrow) uint8_t[static_cast<size_t>(n) * 4]);
    if (!negated) return OutOfMemory;
  }
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* d = dst.At(static_cast<int>(x0), static_cast<int>(y));
    const uint8_t* s = src.At(static_cast<int>(x0 + offX), static_cast<int>(y + offY));
    if (!negate) {
      row(d, s, n);
    } else if (from == raster::kArgb32) {
      k.negate[raster::kArgb32](negated.get(), s, n);
      row(d, negated.get(), n);
    } else if (to == raster::kRgb24) {
      k.negate[raster::kRgb24](d, s, n);
    } else {
      row(d, s, n);
      k.negate[raster::kArgb32](d, d, n);
    }
  }
  return Ok;
}

constexpr uint32_t kWeightOne = raster::kLerpWeightOne;

// A source axis sampled bilinearly: taps i0 and i1 (clamped to the image) and the
// weight of i1 in 1/kWeightOne.
struct Taps {
  std::vector<int> i0, i1;
  std::vector<uint16_t> w;
  int lo = 0, hi = 0;  // smallest and largest tap
};

bool MakeTaps(const Axis& axis, int64_t from, int64_t to, int size, Taps* taps) {
  const size_t n = static_cast<size_t>(to - from);
  try {
    taps->i0.resize(n);
    taps->i1.resize(n);
    taps->w.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  taps->lo = size - 1;
  taps->hi = 0;
  for (size_t k = 0; k < n; ++k) {
    const double u = axis.At(from + static_cast<int64_t>(k)) - 0.5;  // pixel centres at +0.5
    double f = std::floor(u);
    int w = static_cast<int>(std::lround((u - f) * kWeightOne));
    if (w == static_cast<int>(kWeightOne)) {
      f += 1;
      w = 0;
    }
    const int a = static_cast<int>(std::clamp(f, 0.0, size - 1.0));
    const int b = static_cast<int>(std::clamp(f + 1, 0.0, size - 1.0));
    taps->i0[k] = a;
    taps->i1[k] = b;
    taps->w[k] = static_cast<uint16_t>(a == b ? 0 : w);
    taps->lo = std::min(taps->lo, a);
    taps->hi = std::max(taps->hi, b);
  }
  return true;
}

// Bilinear resampling of premultiplied pixels, separable: each source row that is
// needed is premultiplied and interpolated across once, then pairs of those rows
// are interpolated down. Exact tap positions in double precision.
GpStatus DrawResampled(const PixelView& dst, const PixelView& src, const Axis& ax, const Axis& ay, int64_t x0,
                       int64_t x1, int64_t y0, int64_t y1) {
  Taps tx, ty;
  if (!MakeTaps(ax, x0, x1, src.width, &tx) || !MakeTaps(ay, y0, y1, src.height, &ty)) return OutOfMemory;
  const int boxW = static_cast<int>(x1 - x0);
  const int rw = tx.hi - tx.lo + 1;
  // Across, the taps index the premultiplied copy of the needed part of a row.
  for (size_t t = 0; t < tx.i0.size(); ++t) {
    tx.i0[t] -= tx.lo;
    tx.i1[t] -= tx.lo;
  }
  const raster::Kernels& k = raster::Active();
  const raster::ToPremulFn toPremul = k.toPremul16[raster::FormatOfBpp(src.bpp)];
  const raster::PremulBlendFn blend = k.premul16Onto[raster::FormatOfBpp(dst.bpp)];
  std::vector<uint16_t> premul;
  std::vector<uint32_t> across[2];
  std::vector<uint16_t> out;
  try {
    premul.resize(static_cast<size_t>(rw) * 4);
    across[0].resize(static_cast<size_t>(boxW) * 4);
    across[1].resize(static_cast<size_t>(boxW) * 4);
    out.resize(static_cast<size_t>(boxW) * 4);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  int cached[2] = {-1, -1};
  int next = 0;
  auto rowAcross = [&](int row, int keep) -> const uint32_t* {
    for (int k = 0; k < 2; ++k) {
      if (cached[k] == row) return across[k].data();
    }
    int slot = next;
    if (cached[slot] == keep) slot ^= 1;
    next = slot ^ 1;
    cached[slot] = row;
    toPremul(premul.data(), src.At(tx.lo, row), rw);
    uint32_t* h = across[slot].data();
    k.lerpAcross(h, premul.data(), tx.i0.data(), tx.i1.data(), tx.w.data(), boxW);
    return h;
  };

  for (int64_t j = 0; j < y1 - y0; ++j) {
    const int r0 = ty.i0[j], r1 = ty.i1[j];
    const uint32_t wb = ty.w[j], wa = kWeightOne - wb;
    const uint32_t* h0 = rowAcross(r0, -1);
    const uint32_t* h1 = wb ? rowAcross(r1, r0) : h0;
    // Kept with 8 fraction bits: un-premultiplying onto ARGB needs them.
    k.lerpDown(out.data(), h0, h1, wa, wb, boxW * 4);
    blend(dst.At(static_cast<int>(x0), static_cast<int>(y0 + j)), out.data(), boxW);
  }
  return Ok;
}

// A private copy of an image's pixels, for drawing an image onto its own surface.
struct Snapshot {
  std::unique_ptr<uint8_t[]> bytes;
  PixelView view;
};

bool TakeSnapshot(const PixelView& v, Snapshot* out) {
  const size_t row = static_cast<size_t>(v.width) * v.bpp;
  out->bytes.reset(new (std::nothrow) uint8_t[row * v.height]);
  if (!out->bytes) return false;
  for (int y = 0; y < v.height; ++y) std::memcpy(out->bytes.get() + row * y, v.Row(y), row);
  out->view = v;
  out->view.scan0 = out->bytes.get();
  out->view.stride = static_cast<ptrdiff_t>(row);
  return true;
}

GpStatus DrawImage(GpGraphics* graphics, GpImage* image, double dx, double dy, double dw, double dh, double sx,
                   double sy, double sw, double sh, GpUnit unit, const GpImageAttributes* attributes,
                   DrawImageAbort callback, void* callbackData) {
  if (!graphics || !image || !graphics->image) return InvalidParameter;
  if (unit != UnitPixel) return NotImplemented;
  const bool negate = attributes && attributes->negate;
  for (double v : {dx, dy, dw, dh, sx, sy, sw, sh}) {
    if (!std::isfinite(v)) return InvalidParameter;
  }
  if (graphics->image->locked || image->locked) return WrongState;
  if (callback && callback(callbackData)) return Aborted;
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return Ok;

  GpImage* target = graphics->image;
  int64_t x0, x1, y0, y1;
  CenterSpan(dx, dw, target->width, &x0, &x1);
  CenterSpan(dy, dh, target->height, &y0, &y1);
  // Destination centre X = i + 0.5 maps to u = sx + (X - dx) * sw / dw.
  Axis ax{sx - dx * (sw / dw), sw / dw};
  Axis ay{sy - dy * (sh / dh), sh / dh};
  // A scale beyond double range maps everything onto at most one pixel centre.
  if (!std::isfinite(ax.scale) || !std::isfinite(ay.scale) || !std::isfinite(ax.base) || !std::isfinite(ay.base) ||
      ax.scale == 0 || ay.scale == 0) {
    return Ok;
  }
  InsideImage(ax, image->width, &x0, &x1);
  InsideImage(ay, image->height, &y0, &y1);
  if (x0 >= x1 || y0 >= y1) return Ok;

  const bool exact = sw == dw && sh == dh && std::floor(sx - dx) == sx - dx && std::floor(sy - dy) == sy - dy;
  const bool coversAll = exact && image->format == PixelFormat24bppRGB && x0 == 0 && y0 == 0 &&
                         x1 == target->width && y1 == target->height;
  if (image->pendingTurn != RotateNoneFlipNone) {
    // Only the destination rectangle is turned, straight from the caller's pixels.
    if (exact && image != target && image->format == PixelFormat24bppRGB && target->format == PixelFormat24bppRGB) {
      PixelView dst;
      if (!WriteView(target, &dst, coversAll)) return OutOfMemory;
      DrawTurned(dst, image, x0, x1, y0, y1, static_cast<int64_t>(sx - dx), static_cast<int64_t>(sy - dy), negate);
      return Ok;
    }
    if (!SettleTurn(image)) return OutOfMemory;
  }

  PixelView src;
  if (!ReadView(image, &src)) return Ok;  // never drawn into: all transparent

  Snapshot snapshot;
  if ((image == target || (negate && !exact)) && !TakeSnapshot(src, &snapshot)) return OutOfMemory;
  PixelView dst;
  if (!WriteView(target, &dst, coversAll)) return OutOfMemory;
  if (image == target) src = snapshot.view;
  if (exact) {
    return DrawExact(dst, src, x0, x1, y0, y1, static_cast<int64_t>(sx - dx), static_cast<int64_t>(sy - dy),
                     negate);
  }
  if (negate) {
    // The resampler blends the negated colours, as it would those of any image.
    src = snapshot.view;
    const raster::RowFn negateRow = raster::Active().negate[raster::FormatOfBpp(src.bpp)];
    for (int y = 0; y < src.height; ++y) negateRow(src.Row(y), src.Row(y), src.width);
  }
  return DrawResampled(dst, src, ax, ay, x0, x1, y0, y1);
}

}  // namespace
}  // namespace gp

extern "C" {

GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (GpStatus s = gp::Enter("GdipGetImageGraphicsContext"); s != Ok) return s;
  if (!image || !graphics) return InvalidParameter;
  auto* g = new (std::nothrow) GpGraphics;
  if (!g) return OutOfMemory;
  g->image = image;
  ++image->surfaces;
  *graphics = g;
  return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
  if (GpStatus s = gp::Enter("GdipDeleteGraphics"); s != Ok) return s;
  if (!graphics) return InvalidParameter;
  GpImage* image = graphics->image;
  delete graphics;
  if (image) {
    --image->surfaces;
    gp::ReleaseImageIfUnused(image);
  }
  return Ok;
}

GpStatus GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstx, INT dsty, INT dstwidth,
                                INT dstheight, INT srcx, INT srcy, INT srcwidth, INT srcheight, GpUnit srcUnit,
                                const GpImageAttributes* imageAttributes, DrawImageAbort callback,
                                void* callbackData) {
  if (GpStatus s = gp::Enter("GdipDrawImageRectRectI"); s != Ok) return s;
  return gp::DrawImage(graphics, image, dstx, dsty, dstwidth, dstheight, srcx, srcy, srcwidth, srcheight, srcUnit,
                       imageAttributes, callback, callbackData);
}

GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstx, REAL dsty, REAL dstwidth,
                               REAL dstheight, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, GpUnit srcUnit,
                               const GpImageAttributes* imageAttributes, DrawImageAbort callback,
                               void* callbackData) {
  if (GpStatus s = gp::Enter("GdipDrawImageRectRect"); s != Ok) return s;
  return gp::DrawImage(graphics, image, dstx, dsty, dstwidth, dstheight, srcx, srcy, srcwidth, srcheight, srcUnit,
                       imageAttributes, callback, callbackData);
}

}  // extern "C"
