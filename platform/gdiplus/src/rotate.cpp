// Rotation and mirroring: one pass from the current pixels into a new turned copy
// that the image owns from then on (a caller's buffer is never written). A turn of
// caller memory waits until it is drawn: drawn unscaled onto a 24-bit surface, only
// the destination rectangle is turned, straight from the caller's pixels.
#include <cstring>
#include <optional>
#include <utility>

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

bool IsQuarterTurn(RotateFlipType type) {
  return type == Rotate90FlipNone || type == Rotate270FlipNone || type == Rotate90FlipX || type == Rotate270FlipX;
}

// The quarter turns: a destination row walks down or up a source column.
void TurnQuarter(const raster::Kernels& k, const PixelView& src, uint8_t* dst, ptrdiff_t dstStride, int dw, int dh,
                 const Mapping& m, bool negate = false) {
  const ptrdiff_t stepX = m.yX * src.stride;  // quarter turns: xX == 0, yY == 0
  const ptrdiff_t stepY = m.xY * src.bpp;
  const raster::Format format = raster::FormatOfBpp(src.bpp);
  const raster::TurnFn turn = negate ? k.quarterTurnNegated[format] : k.quarterTurn[format];
  turn(dst, dstStride, src.At(m.x0, m.y0), stepX, stepY, dw, dh);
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

// The image's own turned copy of `src`, its current pixels of the unturned size
// w x h; false when out of memory, the image as it was.
bool TurnIntoOwnCopy(GpImage* image, const PixelView& src, int w, int h, RotateFlipType type) {
  const bool quarter = IsQuarterTurn(type);
  const int dw = quarter ? h : w;
  const int dh = quarter ? w : h;
  const std::optional<qv::DibLayout> layout = qv::DibLayout::Make(dw, dh, BytesPerPixel(image->format), false);
  if (!layout) return false;
  const ptrdiff_t dstStride = static_cast<ptrdiff_t>(layout->stride);
  const int64_t rowBytes = layout->rowBytes;
  auto turned = NewStore(static_cast<size_t>(layout->totalBytes), dstStride);
  if (!turned) return false;
  // Row padding is never read as pixels, but stays deterministic.
  if (dstStride != rowBytes) {
    for (int y = 0; y < dh; ++y) std::memset(turned->data + y * dstStride + rowBytes, 0, dstStride - rowBytes);
  }
  const raster::Kernels& k = raster::Active();
  if (quarter) {
    TurnQuarter(k, src, turned->data, dstStride, dw, dh, MappingFor(type, w, h));
  } else {
    TurnRows(k, src, turned->data, dstStride, type);
  }
  image->external = nullptr;
  image->externalStride = 0;
  image->store = std::move(turned);
  image->ownStride = dstStride;
  image->width = dw;
  image->height = dh;
  return true;
}

// The caller's pixels under a pending turn.
PixelView PendingView(const GpImage* image) {
  PixelView v;
  v.scan0 = image->external;
  v.stride = image->externalStride;
  v.width = image->pendingWidth;
  v.height = image->pendingHeight;
  v.bpp = BytesPerPixel(image->format);
  return v;
}

}  // namespace

bool SettleTurn(GpImage* image) {
  if (image->pendingTurn == RotateNoneFlipNone) return true;
  if (!TurnIntoOwnCopy(image, PendingView(image), image->pendingWidth, image->pendingHeight, image->pendingTurn)) {
    return false;
  }
  image->pendingTurn = RotateNoneFlipNone;
  return true;
}

void DrawTurned(const PixelView& dst, const GpImage* image, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
                int64_t offX, int64_t offY, bool negate) {
  const PixelView src = PendingView(image);
  const RotateFlipType type = image->pendingTurn;
  const raster::Kernels& k = raster::Active();
  const int w = static_cast<int>(x1 - x0);
  const int h = static_cast<int>(y1 - y0);
  // The turned pixel that the rectangle's first one shows.
  const int firstX = static_cast<int>(x0 + offX);
  const int firstY = static_cast<int>(y0 + offY);
  uint8_t* d = dst.At(static_cast<int>(x0), static_cast<int>(y0));
  if (IsQuarterTurn(type)) {
    Mapping m = MappingFor(type, src.width, src.height);
    m.x0 += firstX * m.xX + firstY * m.xY;
    m.y0 += firstX * m.yX + firstY * m.yY;
    TurnQuarter(k, src, d, dst.stride, w, h, m, negate);
    return;
  }
  const bool mirror = type == Rotate180FlipNone || type == RotateNoneFlipX;
  const bool upsideDown = type == Rotate180FlipNone || type == Rotate180FlipX;
  // Turned pixels firstX .. firstX + w - 1 of a mirrored row are the source pixels
  // width - firstX - w .. width - firstX - 1, reversed.
  const int sourceX = mirror ? src.width - firstX - w : firstX;
  const raster::RowFn negateRow = k.negate[raster::kRgb24];
  for (int y = 0; y < h; ++y, d += dst.stride) {
    const int turnedY = firstY + y;
    const uint8_t* s = src.At(sourceX, upsideDown ? src.height - 1 - turnedY : turnedY);
    if (mirror) {
      k.reverse[raster::kRgb24](d, s, w);
      if (negate) negateRow(d, d, w);  // while the row is in the cache
    } else if (negate) {
      negateRow(d, s, w);
    } else {
      std::memcpy(d, s, static_cast<size_t>(w) * 3);
    }
  }
}

}  // namespace gp

extern "C" GpStatus GdipImageRotateFlip(GpImage* image, RotateFlipType type) {
  if (GpStatus s = gp::Enter("GdipImageRotateFlip"); s != Ok) return s;
  if (!image || type < RotateNoneFlipNone || type > Rotate270FlipX) return InvalidParameter;
  if (image->locked) return WrongState;
  if (type == RotateNoneFlipNone) return Ok;
  if (!gp::SettleTurn(image)) return OutOfMemory;
  const bool quarter = gp::IsQuarterTurn(type);
  if (image->external && image->format == PixelFormat24bppRGB) {
    // Caller memory: turned when first drawn, only where it is drawn.
    image->pendingTurn = type;
    image->pendingWidth = image->width;
    image->pendingHeight = image->height;
    if (quarter) std::swap(image->width, image->height);
    return Ok;
  }

  gp::PixelView src;
  if (!gp::ReadView(image, &src)) {
    // Never drawn into: all zero, which every turn leaves all zero.
    const int dw = quarter ? image->height : image->width;
    const int dh = quarter ? image->width : image->height;
    const std::optional<qv::DibLayout> layout = qv::DibLayout::Make(dw, dh, gp::BytesPerPixel(image->format), false);
    if (!layout) return OutOfMemory;
    image->width = dw;
    image->height = dh;
    image->ownStride = static_cast<ptrdiff_t>(layout->stride);
    image->store->stride = image->ownStride;
    return Ok;
  }
  return gp::TurnIntoOwnCopy(image, src, image->width, image->height, type) ? Ok : OutOfMemory;
}
