// Text drawing costs on a 1920x1080 24-bit frame: one 20 px line, cold (no
// layout or glyph mask caches) and cached, the whole per-frame round of a text
// item (family, font, format and brush made and released around the draw), and
// the outline effect (path filled and stroked).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gdiplus/gdiplus_flat.h"
#include "gdiplus/gdiplus_text_ext.h"
#include "win32/dib_layout.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
const char16_t* const kText = u"Overlay text number 7";

// Starts GDI+ and holds a 24-bit bitmap with a graphics and a white brush on it, so each benchmark
// must construct its Frame before it makes any other GDI+ object. The implicit copy would hold the
// same handles and release them twice, so keep it a local.
class Frame {
 public:
  Frame() : bytes_(static_cast<size_t>(qv::DibLayout::PaddedStride(kWidth, 3)) * kHeight, 0x20) {
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    GdiplusStartup(&token_, &input, nullptr);
    BITMAPINFO info;
    std::memset(&info, 0, sizeof(info));
    info.bmiHeader = qv::DibLayout::Make(kWidth, kHeight, 3, true).value().Header();
    // The bitmap draws into bytes_ itself, 5760 * 1080 = 6220800 bytes, so the vector must not be
    // resized while bitmap_ lives.
    GdipCreateBitmapFromGdiDib(&info, bytes_.data(), &bitmap_);
    GdipGetImageGraphicsContext(bitmap_, &graphics_);
    GdipCreateSolidFill(0xFFFFFFFFu, &brush_);
  }
  ~Frame() {
    // Objects go before the session that made them, and the graphics before the bitmap it draws
    // on. The pixel vector outlasts them all, since members are destroyed after this body.
    GdipDeleteBrush(brush_);
    GdipDeleteGraphics(graphics_);
    GdipDisposeImage(bitmap_);
    GdiplusShutdown(token_);
  }
  GpGraphics* graphics() const { return graphics_; }
  GpBrush* brush() const { return brush_; }

 private:
  std::vector<uint8_t> bytes_;
  ULONG_PTR token_ = 0;
  GpBitmap* bitmap_ = nullptr;
  GpGraphics* graphics_ = nullptr;
  GpBrush* brush_ = nullptr;
};

// Gives null when the family is missing or the font cannot be made. The family can go at once
// because the font does not depend on the handle; the caller deletes the font.
GpFont* MakeFont() {
  GpFontFamily* family = nullptr;
  GpFont* font = nullptr;
  if (GdipCreateFontFamilyFromName(u"Liberation Sans", nullptr, &family) != Ok) return nullptr;
  GdipCreateFont(family, 20, FontStyleRegular, UnitPixel, &font);
  GdipDeleteFontFamily(family);
  return font;
}

void DrawLine(benchmark::State& state, bool cached) {
  Frame frame;
  GpFont* font = MakeFont();
  if (!font) {
    state.SkipWithError("Liberation Sans is not installed");
    return;
  }
  // The switch takes no handle, so it is not tied to this frame and would carry over into the next
  // benchmark unless set back after the loop.
  GdipQvSetTextCachesEnabled(cached ? TRUE : FALSE);
  const RectF rect{100, 100, kWidth, kHeight};
  for (auto _ : state) {
    // The length -1 means the text runs to its terminating zero.
    if (GdipDrawString(frame.graphics(), kText, -1, font, &rect, nullptr, frame.brush()) != Ok) {
      state.SkipWithError("GdipDrawString failed");
      break;
    }
  }
  GdipQvSetTextCachesEnabled(TRUE);
  GdipDeleteFont(font);
}

void BM_TextLine20pxCold(benchmark::State& state) { DrawLine(state, false); }
void BM_TextLine20pxCached(benchmark::State& state) { DrawLine(state, true); }

// What a visible effect-0 text item costs per frame: everything made and released.
void BM_TextItemRound20px(benchmark::State& state) {
  // The frame is made outside the loop, so its setup is not in the per-item figure.
  Frame frame;
  const RectF rect{100, 100, kWidth, kHeight};
  for (auto _ : state) {
    GpFontFamily* family = nullptr;
    GpFont* font = nullptr;
    GpStringFormat* format = nullptr;
    GpSolidFill* brush = nullptr;
    GdipCreateStringFormat(0, 0, &format);
    // Alpha 0xC0 is 192 of 255, so the yellow is blended with the frame and not simply stored.
    GdipCreateSolidFill(0xC0FFFF00u, &brush);
    GdipCreateFontFamilyFromName(u"Arial", nullptr, &family);
    GdipCreateFont(family, 20, FontStyleBold, UnitPixel, &font);
    GdipDrawString(frame.graphics(), kText, -1, font, &rect, format, brush);
    GdipDeleteFont(font);
    GdipDeleteFontFamily(family);
    GdipDeleteBrush(brush);
    GdipDeleteStringFormat(format);
  }
}

// Effect 2: the glyph outlines as a path, filled, then stroked with a one-pixel pen.
void BM_TextOutlineFilled20px(benchmark::State& state) {
  Frame frame;
  GpFontFamily* family = nullptr;
  if (GdipCreateFontFamilyFromName(u"Liberation Sans", nullptr, &family) != Ok) {
    state.SkipWithError("Liberation Sans is not installed");
    return;
  }
  GpPen* pen = nullptr;
  GdipCreatePen1(0xFF000000u, 1.0f, UnitWorld, &pen);
  const RectF rect{100, 100, 1024, kHeight};
  for (auto _ : state) {
    GpPath* path = nullptr;
    // A new path each time, because adding a string appends: a reused path would grow with every
    // iteration.
    GdipCreatePath(FillModeAlternate, &path);
    GdipAddPathString(path, kText, -1, family, FontStyleRegular, 20, &rect, nullptr);
    GdipFillPath(frame.graphics(), frame.brush(), path);
    // The stroke comes after the fill so that the black outline lies over the edge of the white.
    GdipDrawPath(frame.graphics(), pen, path);
    GdipDeletePath(path);
  }
  GdipDeletePen(pen);
  GdipDeleteFontFamily(family);
}

BENCHMARK(BM_TextLine20pxCold);
BENCHMARK(BM_TextLine20pxCached);
BENCHMARK(BM_TextItemRound20px);
BENCHMARK(BM_TextOutlineFilled20px);

}  // namespace

BENCHMARK_MAIN();
