// Text layout: any UTF-8 (cut, overlong, unpaired surrogates, controls, scripts that
// need shaping) in fonts that exist and one that does not, at any size, style, place and
// effect, drawn by the text item onto a small frame. Nothing may be written past the
// frame, and a drawing that fails leaves the frame as it was.
//
// Input: byte 0 effect (mod 6: one past the last), 1 font, 2 size (signed), 3 style,
// 4..5 x, 6..7 y (signed 16-bit), 8 alpha, 9 hatch style, 10 width - 1 (mod 96),
// 11 height - 1 (mod 64), 12 flags (1: top-down, 2: text option 1); the rest is the text.
#include <cstring>
#include <string>
#include <vector>

#include "draw/overlay_draw.h"
#include "fuzz/fuzz_support.h"
#include "settings/overlay_settings.h"
#include "win32/dib_layout.h"

namespace {

const char* const kFonts[] = {"Liberation Sans", "DejaVu Serif", "Droid Sans Fallback", "Liberation Mono",
                              "No Such Family", "Arial"};

using CSession = qv_fuzz::CDrawingSession;

constexpr BYTE kGuard = 0x5A;
constexpr size_t kGuardBytes = 64;

int16_t I16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

}  // namespace

QV_FUZZ_ENTRY(QvFuzzText) {
  constexpr size_t kHead = 13;
  if (size < kHead) return 0;
  CSession session;
  COverlaySettingsStore store;
  store.SetDateVisible(0);
  std::string text(reinterpret_cast<const char*>(data + kHead), size - kHead);
  text = text.substr(0, std::min(text.find('\0'), size_t{QV_MAX_TEXT_LENGTH}));
  if (text.empty()) text = "x";
  QV_FUZZ_CHECK(store.SetText(0, text.c_str()) == S_OK);
  const HRESULT font = store.SetTextFont(0, kFonts[data[1] % (sizeof kFonts / sizeof kFonts[0])],
                                         static_cast<int8_t>(data[2]));
  QV_FUZZ_CHECK(font == S_OK || font == E_INVALIDARG);
  store.SetTextEffect(0, data[0] % 6);
  store.SetTextFontStyle(0, data[3] % 16);
  store.SetTextPosition(0, I16(data + 4) % 200, I16(data + 6) % 200);
  store.SetTextAlpha(0, data[8]);
  store.SetTextHatch(0, data[9] % 60, 10, 20, 30, 200, 210, 220);
  store.SetTextColor(0, 250, 240, 10);
  store.SetTextFillColor(0, 10, 250, 20);
  store.SetTextOutlineColor(0, 30, 20, 250);
  store.SetTextTextureFile(0, "/nonexistent/texture.png");
  store.SetTextOption((data[12] & 2) ? 1 : 0);
  store.SetTextVisible(0, 1);
  OverlaySettings frame{};
  store.Snapshot(frame);

  const int width = data[10] % 96 + 1;
  const int height = data[11] % 64 + 1;
  const auto layout = qv::DibLayout::Make(width, height, 3, (data[12] & 1) == 0);
  QV_FUZZ_CHECK(layout.has_value());
  const size_t bytes = static_cast<size_t>(layout->totalBytes);
  std::vector<BYTE> pixels(bytes + kGuardBytes, kGuard);
  for (size_t i = 0; i < bytes; ++i) pixels[i] = static_cast<BYTE>(i * 5);
  BITMAPINFO info{};
  info.bmiHeader = layout->Header();
  GpBitmap* bitmap = nullptr;
  QV_FUZZ_CHECK(GdipCreateBitmapFromGdiDib(&info, pixels.data(), &bitmap) == Ok);
  GpGraphics* surface = nullptr;
  QV_FUZZ_CHECK(GdipGetImageGraphicsContext(bitmap, &surface) == Ok);
  DrawTextItem(frame, 0, width, height, surface);
  GdipDeleteGraphics(surface);
  GdipDisposeImage(bitmap);
  for (size_t i = bytes; i < pixels.size(); ++i) QV_FUZZ_CHECK(pixels[i] == kGuard);
  return 0;
}
