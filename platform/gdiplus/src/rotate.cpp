// Rotation and mirroring: one pass from the current pixels into a new turned copy
// that the image owns from then on (a caller's buffer is never written).
#include <cstring>

#include "gp_internal.h"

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

template <int kBpp>
void CopyPixel(uint8_t* d, const uint8_t* s) {
  if constexpr (kBpp == 4) {
    std::memcpy(d, s, 4);
  } else {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

// Walks the destination in tiles so that the column reads of a quarter turn stay
// in cache.
template <int kBpp>
void Turn(const PixelView& src, uint8_t* dst, ptrdiff_t dstStride, int dw, int dh, const Mapping& m) {
  const ptrdiff_t stepX = m.xX * kBpp + m.yX * src.stride;  // source bytes per destination column
  const ptrdiff_t stepY = m.xY * kBpp + m.yY * src.stride;  // source bytes per destination row
  const uint8_t* origin = src.At(m.x0, m.y0);
  constexpr int kTile = 32;
  for (int ty = 0; ty < dh; ty += kTile) {
    const int yEnd = ty + kTile < dh ? ty + kTile : dh;
    for (int tx = 0; tx < dw; tx += kTile) {
      const int xEnd = tx + kTile < dw ? tx + kTile : dw;
      for (int y = ty; y < yEnd; ++y) {
        const uint8_t* s = origin + y * stepY + tx * stepX;
        uint8_t* d = dst + y * dstStride + tx * kBpp;
        for (int x = tx; x < xEnd; ++x, s += stepX, d += kBpp) CopyPixel<kBpp>(d, s);
      }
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
  const ptrdiff_t dstStride = (static_cast<ptrdiff_t>(dw) * bpp + 3) / 4 * 4;

  gp::PixelView src;
  if (!gp::ReadView(image, &src)) {
    // Never drawn into: all zero, which every turn leaves all zero.
    image->width = dw;
    image->height = dh;
    image->ownStride = dstStride;
    image->store->stride = dstStride;
    return Ok;
  }
  auto turned = gp::NewStore(static_cast<size_t>(dstStride) * static_cast<size_t>(dh), dstStride);
  if (!turned) return OutOfMemory;
  // Row padding is never read as pixels, but stays deterministic.
  if (dstStride != static_cast<ptrdiff_t>(dw) * bpp) {
    for (int y = 0; y < dh; ++y) std::memset(turned->data + y * dstStride + dw * bpp, 0, dstStride - dw * bpp);
  }
  const gp::Mapping m = gp::MappingFor(type, image->width, image->height);
  if (bpp == 4) {
    gp::Turn<4>(src, turned->data, dstStride, dw, dh, m);
  } else {
    gp::Turn<3>(src, turned->data, dstStride, dw, dh, m);
  }
  image->external = nullptr;
  image->externalStride = 0;
  image->store = std::move(turned);
  image->ownStride = dstStride;
  image->width = dw;
  image->height = dh;
  return Ok;
}
