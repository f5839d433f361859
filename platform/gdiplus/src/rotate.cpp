// Rotation and mirroring: one pass from the current pixels into a new turned copy
// that the image owns from then on (a caller's buffer is never written).
#include <cstring>
#include <optional>

#include "gp_internal.h"
#include "raster/kernels.h"
#include "win32/dib_layout.h"

namespace gp {
namespace {

// Destination pixel (X, Y) of the turned picture comes from source pixel
// (x0 + X*xX + Y*xY, y0 + X*yX + Y*yY).
struct Mapping {
  int x0, y0, xX, xY, yX, yY;
};

Mapping MappingFor(RotateFlipType type, int w, int h) {
  switch (type) {
    case Rotate90FlipNone: return {0, h - 1, 0, 1, -1, 0};
    case Rotate180FlipNone: return {w - 1, h - 1, -1, 0, 0, -1};
    case Rotate270FlipNone: return {w - 1, 0, 0, -1, 1, 0};
    case RotateNoneFlipX: return {w - 1, 0, -1, 0, 0, 1};
    case Rotate90FlipX: return {0, 0, 0, 1, 1, 0};
    case Rotate180FlipX: return {0, h - 1, 1, 0, 0, -1};
    case Rotate270FlipX: return {w - 1, h - 1, 0, -1, -1, 0};
    default: return {0, 0, 1, 0, 0, 1};
  }
}

// The quarter turns: a destination row walks down or up a source column.
void TurnQuarter(const raster::Kernels& k, const PixelView& src, uint8_t* dst, ptrdiff_t dstStride, int dw, int dh,
                 const Mapping& m) {
  const ptrdiff_t stepX = m.yX * src.stride;  // quarter turns: xX == 0, yY == 0
  const ptrdiff_t stepY = m.xY * src.bpp;
  k.quarterTurn[raster::FormatOfBpp(src.bpp)](dst, dstStride, src.At(m.x0, m.y0), stepX, stepY, dw, dh);
}

// The turns that keep rows as rows: whole-row copies, forwards or reversed.
void TurnRows(const raster::Kernels& k, const PixelView& src, uint8_t* dst, ptrdiff_t dstStride,
              RotateFlipType type) {
  const bool mirror = type == Rotate180FlipNone || type == RotateNoneFlipX;
  const bool upsideDown = type == Rotate180FlipNone || type == Rotate180FlipX;
  const raster::RowFn reverse = k.reverse[raster::FormatOfBpp(src.bpp)];
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* s = src.Row(upsideDown ? src.height - 1 - y : y);
    uint8_t* d = dst + y * dstStride;
    if (!mirror) {
      std::memcpy(d, s, static_cast<size_t>(src.width) * src.bpp);
    } else {
      reverse(d, s, src.width);
    }
  }
}

}  // namespace
}  // namespace gp

extern "C" GpStatus GdipImageRotateFlip(GpImage* image, RotateFlipType type) {
  if (GpStatus s = gp::Enter("GdipImageRotateFlip"); s != Ok) return s;
  if (!image || type < RotateNoneFlipNone || type > Rotate270FlipX) return InvalidParameter;
  if (image->locked) return WrongState;
  if (type == RotateNoneFlipNone) return Ok;
  const bool quarter = type == Rotate90FlipNone || type == Rotate270FlipNone || type == Rotate90FlipX ||
                       type == Rotate270FlipX;
  const int dw = quarter ? image->height : image->width;
  const int dh = quarter ? image->width : image->height;
  const int bpp = gp::BytesPerPixel(image->format);
  const std::optional<qv::DibLayout> layout = qv::DibLayout::Make(dw, dh, bpp, false);
  if (!layout) return OutOfMemory;
  const ptrdiff_t dstStride = static_cast<ptrdiff_t>(layout->stride);
  const int64_t rowBytes = layout->rowBytes;

  gp::PixelView src;
  if (!gp::ReadView(image, &src)) {
    // Never drawn into: all zero, which every turn leaves all zero.
    image->width = dw;
    image->height = dh;
    image->ownStride = dstStride;
    image->store->stride = dstStride;
    return Ok;
  }
  auto turned = gp::NewStore(static_cast<size_t>(layout->totalBytes), dstStride);
  if (!turned) return OutOfMemory;
  // Row padding is never read as pixels, but stays deterministic.
  if (dstStride != rowBytes) {
    for (int y = 0; y < dh; ++y) std::memset(turned->data + y * dstStride + rowBytes, 0, dstStride - rowBytes);
  }
  const gp::raster::Kernels& k = gp::raster::Active();
  if (quarter) {
    gp::TurnQuarter(k, src, turned->data, dstStride, dw, dh, gp::MappingFor(type, image->width, image->height));
  } else {
    gp::TurnRows(k, src, turned->data, dstStride, type);
  }
  image->external = nullptr;
  image->externalStride = 0;
  image->store = std::move(turned);
  image->ownStride = dstStride;
  image->width = dw;
  image->height = dh;
  return Ok;
}
