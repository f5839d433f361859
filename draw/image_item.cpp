#include <cstddef>
#include <cstdint>

#include "draw/draw_util.h"
#include "draw/overlay_draw.h"

namespace {

using namespace qv_draw;

// Empties the item's working slot, releasing the copy it holds.
void ReleaseSlot(OverlaySettings& s, int i) {
  if (s.m_imageBitmap[i] != nullptr) {
    GdipDisposeImage(s.m_imageBitmap[i]);
    s.m_imageBitmap[i] = nullptr;
  }
}

}  // namespace

void DrawImageItem(OverlaySettings& s, int i, int W, int H, GpGraphics* surface) {
  if (i < 0 || i >= kMaxOverlayItems) {
    return;
  }
  WCHAR path[kWideNameUnits];
  ToWide(s.m_imageFile[i], path);

  ReleaseSlot(s, i);

  GpBitmap* rawLoaded = nullptr;
  GdipCreateBitmapFromFile(path, &rawLoaded);
  const ImagePtr loaded(rawLoaded);

  UINT w = 0;
  UINT h = 0;
  GdipGetImageWidth(loaded.get(), &w);
  GdipGetImageHeight(loaded.get(), &h);
  // Sizes beyond INT cannot be described to the drawing calls.
  if (w > INT32_MAX || h > INT32_MAX) {
    w = 0;
    h = 0;
  }
  const INT iw = static_cast<INT>(w);
  const INT ih = static_cast<INT>(h);

  GpBitmap* copy = nullptr;
  if (GdipCreateBitmapFromScan0(iw, ih, 0, PixelFormat32bppARGB, nullptr, &copy) != Ok || copy == nullptr) {
    return;
  }
  s.m_imageBitmap[i] = copy;

  {
    GpGraphics* rawCopySurface = nullptr;
    GdipGetImageGraphicsContext(copy, &rawCopySurface);
    const GraphicsPtr copySurface(rawCopySurface);
    if (!copySurface) {
      return;  // the copy stays in the slot until the next drawing of the item
    }
    GdipDrawImageRectRectI(copySurface.get(), loaded.get(), 0, 0, iw, ih, 0, 0, iw, ih, UnitPixel, nullptr,
                           nullptr, nullptr);
  }

  const GpRect whole{0, 0, iw, ih};
  BitmapData locked{};
  GdipBitmapLockBits(copy, &whole, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &locked);
  if (locked.Stride == 0 || locked.Scan0 == nullptr) {
    GdipBitmapUnlockBits(copy, &locked);
    return;  // nothing drawn; the copy stays in the slot
  }
  // The lock describes what it handed out; never walk past it.
  const UINT walkW = locked.Width < w ? locked.Width : w;
  const UINT walkH = locked.Height < h ? locked.Height : h;
  const DWORD key = (static_cast<DWORD>(s.m_imageKeyR[i]) << 16) | (static_cast<DWORD>(s.m_imageKeyG[i]) << 8) |
                    static_cast<DWORD>(s.m_imageKeyB[i]);
  ApplyKeyAndAlpha(static_cast<DWORD*>(locked.Scan0), locked.Stride / 4, walkW, walkH, key, s.m_imageAlpha[i]);
  GdipBitmapUnlockBits(copy, &locked);

  const bool stretch = s.m_imageStretch[i] != 0;
  GdipDrawImageRectRect(surface, copy, static_cast<REAL>(s.m_imageX[i]), static_cast<REAL>(s.m_imageY[i]),
                        static_cast<REAL>(stretch ? W : iw), static_cast<REAL>(stretch ? H : ih), 0.0f, 0.0f,
                        static_cast<REAL>(iw), static_cast<REAL>(ih), UnitPixel, nullptr, nullptr, nullptr);

  ReleaseSlot(s, i);
}
