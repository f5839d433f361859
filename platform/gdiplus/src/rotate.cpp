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

// A quarter turn. Eight neighbouring destination rows come from eight neighbouring
// pixels of one source row, so each source read brings eight pixels (one 24- or
// 32-byte load) and the destination is written as eight sequential streams; a band
// of destination columns keeps the source lines of the band in cache between the
// groups of rows. 24-bit pixels are stored as whole words whose fourth byte the
// next pixel of the row rewrites (a row's last pixel is stored as three bytes).
template <int kBpp>
void Turn(const PixelView& src, uint8_t* dst, ptrdiff_t dstStride, int dw, int dh, const Mapping& m) {
  const ptrdiff_t stepX = m.xX * kBpp + m.yX * src.stride;  // source bytes per destination column
  const ptrdiff_t stepY = m.xY * kBpp + m.yY * src.stride;  // source bytes per destination row: +-kBpp
  const uint8_t* origin = src.At(m.x0, m.y0);
  constexpr int kBand = 256;
  constexpr int kGroup = 8;  // destination rows per source read
  auto put = [&](uint8_t* d, uint32_t v, bool lastInRow) {
    if (kBpp == 4 || !lastInRow) {
      std::memcpy(d, &v, 4);
    } else {
      d[0] = static_cast<uint8_t>(v);
      d[1] = static_cast<uint8_t>(v >> 8);
      d[2] = static_cast<uint8_t>(v >> 16);
    }
  };
  for (int bx = 0; bx < dw; bx += kBand) {
    const int xEnd = bx + kBand < dw ? bx + kBand : dw;
    int y = 0;
    for (; y + kGroup <= dh; y += kGroup) {
      const uint8_t* s = origin + y * stepY + bx * stepX;
      // The group's pixels in memory order start at the lowest address.
      const ptrdiff_t low = stepY > 0 ? 0 : (kGroup - 1) * stepY;
      uint8_t* d0 = dst + y * dstStride + bx * kBpp;
      for (int x = bx; x < xEnd; ++x, s += stepX, d0 += kBpp) {
        uint32_t px[kGroup];
        if constexpr (kBpp == 4) {
          std::memcpy(px, s + low, 4 * kGroup);
        } else {
          uint32_t w[3 * kGroup / 4];
          std::memcpy(w, s + low, 3 * kGroup);
          for (int q = 0; q < kGroup / 4; ++q) {
            const uint32_t* v = w + 3 * q;
            px[4 * q] = v[0] & 0xFFFFFF;
            px[4 * q + 1] = (v[0] >> 24) | ((v[1] & 0xFFFF) << 8);
            px[4 * q + 2] = (v[1] >> 16) | ((v[2] & 0xFF) << 16);
            px[4 * q + 3] = v[2] >> 8;
          }
        }
        const bool last = x == dw - 1;
        for (int k = 0; k < kGroup; ++k) put(d0 + k * dstStride, px[stepY > 0 ? k : kGroup - 1 - k], last);
      }
    }
    for (; y < dh; ++y) {
      const uint8_t* s = origin + y * stepY + bx * stepX;
      uint8_t* d = dst + y * dstStride + bx * kBpp;
      for (int x = bx; x < xEnd; ++x, s += stepX, d += kBpp) CopyPixel<kBpp>(d, s);
    }
  }
}

// A row of 24-bit pixels in reverse order: four pixels (three words) at a time.
void ReverseRow24(uint8_t* d, const uint8_t* s, int n) {
  const uint8_t* end = s + 3 * static_cast<ptrdiff_t>(n);
  int i = 0;
  for (; i + 4 <= n; i += 4, d += 12) {
    end -= 12;
    uint32_t w0, w1, w2;  // source pixels p0..p3 as B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3
    std::memcpy(&w0, end, 4);
    std::memcpy(&w1, end + 4, 4);
    std::memcpy(&w2, end + 8, 4);
    // Written as p3 p2 p1 p0.
    const uint32_t p0 = w0 & 0xFFFFFF, p1 = (w0 >> 24) | ((w1 & 0xFFFF) << 8);
    const uint32_t p2 = (w1 >> 16) | ((w2 & 0xFF) << 16), p3 = w2 >> 8;
    const uint32_t o0 = p3 | (p2 << 24), o1 = (p2 >> 8) | (p1 << 16), o2 = (p1 >> 16) | (p0 << 8);
    std::memcpy(d, &o0, 4);
    std::memcpy(d + 4, &o1, 4);
    std::memcpy(d + 8, &o2, 4);
  }
  for (; i < n; ++i, d += 3) {
    end -= 3;
    d[0] = end[0];
    d[1] = end[1];
    d[2] = end[2];
  }
}

void ReverseRow32(uint8_t* d, const uint8_t* s, int n) {
  for (int i = 0; i < n; ++i) std::memcpy(d + 4 * i, s + 4 * (n - 1 - i), 4);
}

// The turns that keep rows as rows: whole-row copies, forwards or reversed.
void TurnRows(const PixelView& src, uint8_t* dst, ptrdiff_t dstStride, RotateFlipType type) {
  const bool mirror = type == Rotate180FlipNone || type == RotateNoneFlipX;
  const bool upsideDown = type == Rotate180FlipNone || type == Rotate180FlipX;
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* s = src.Row(upsideDown ? src.height - 1 - y : y);
    uint8_t* d = dst + y * dstStride;
    if (!mirror) {
      std::memcpy(d, s, static_cast<size_t>(src.width) * src.bpp);
    } else if (src.bpp == 3) {
      ReverseRow24(d, s, src.width);
    } else {
      ReverseRow32(d, s, src.width);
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
  if (!quarter) {
    gp::TurnRows(src, turned->data, dstStride, type);
  } else if (bpp == 4) {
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
