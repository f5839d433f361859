#include <algorithm>
#include <cstdint>
#include <cstring>

#include "compose/compose.h"

namespace {

// Opaque alpha, each colour byte b becomes 255 - b.
inline uint32_t Negate(uint32_t v) { return (v | 0xFF000000u) ^ 0x00FFFFFFu; }

// Four words per step (the same operation on a vector), the rest one by one.
void NegateWords(uint32_t* p, size_t count) {
  typedef uint32_t Words __attribute__((vector_size(16)));
  const Words alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
  const Words colours = {0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Words v;
    memcpy(&v, p + i, sizeof v);
    v = (v | alpha) ^ colours;
    memcpy(p + i, &v, sizeof v);
  }
  for (; i < count; ++i) p[i] = Negate(p[i]);
}

}  // namespace

void ApplyNegative(GpImage* source, GpBitmap* scratch) {
  UINT width = 0;
  UINT height = 0;
  GdipGetImageWidth(source, &width);
  GdipGetImageHeight(source, &height);
  // After a quarter turn of a frame whose sides differ the picture is not the
  // scratch image's shape: negate only what it covers, the rest stays black.
  UINT scratchWidth = 0;
  UINT scratchHeight = 0;
  GdipGetImageWidth(scratch, &scratchWidth);
  GdipGetImageHeight(scratch, &scratchHeight);
  NegateTopLeft(scratch, std::min(width, scratchWidth), std::min(height, scratchHeight));
}

void NegateTopLeft(GpBitmap* scratch, UINT width, UINT height) {
  BitmapData data{};
  const GpRect rect{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
  GdipBitmapLockBits(scratch, &rect, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &data);
  if (data.Stride == 0 || data.Scan0 == nullptr) {
    GdipBitmapUnlockBits(scratch, &data);
    return;
  }
  width = std::min(width, data.Width);
  height = std::min(height, data.Height);
  if (width > 0 && height > 0) {
    auto* base = static_cast<uint8_t*>(data.Scan0);
    if (data.Stride == static_cast<INT>(4 * width)) {
      // Rows back to back: one flat run over every pixel.
      NegateWords(reinterpret_cast<uint32_t*>(base), size_t{width} * height);
    } else {
      for (UINT y = 0; y < height; ++y) {
        NegateWords(reinterpret_cast<uint32_t*>(base + static_cast<ptrdiff_t>(y) * data.Stride), width);
      }
    }
  }
  GdipBitmapUnlockBits(scratch, &data);
}
