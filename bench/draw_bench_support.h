// What the drawing benchmarks share: the drawing session (the machine's fonts pinned to the
// tests' and, unless asked otherwise, a fixed clock), a 1920x1080 output frame with its drawing surface, and
// settings that release their pictures.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gdiplus/gdiplus_flat.h"
#include "settings/overlay_settings.h"
#include "win32/clock.h"
#include "win32/dib_layout.h"
#include "win32/wingdi.h"

namespace qv_bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStride = kWidth * 3;

// A session for the whole program, and the fonts of the machine pinned to
// what the tests use when the source tree is at hand; the stamp's clock fixed unless
// `fixedClock` is false.
struct Session {
  explicit Session(bool fixedClock = true) {
    if (const char* src = std::getenv("QV_SOURCE_DIR")) {
      const std::string conf = std::string(src) + "/draw/testdata/fonts.conf";
      setenv("FONTCONFIG_FILE", conf.c_str(), 0);
    }
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    GdiplusStartup(&token, &input, nullptr);
    if (!fixedClock) return;
    QV_CLOCK clock{};
    clock.mode = QV_CLOCK_FIXED;
    clock.start.wYear = 2007;
    clock.start.wMonth = 3;
    clock.start.wDay = 9;
    clock.start.wHour = 14;
    clock.start.wMinute = 5;
    clock.start.wSecond = 7;
    QvSetProcessClock(&clock);
  }
  ~Session() { GdiplusShutdown(token); }
  ULONG_PTR token = 0;
};
inline Session& TheSession() {
  static Session session;
  return session;
}

// The output frame as the composition lays it out: bottom-up 24-bit rows.
struct Frame {
  Frame() : bytes(static_cast<size_t>(kStride) * kHeight, 0x40) {
    TheSession();
    BITMAPINFO info{};
    info.bmiHeader = qv::DibLayout::Make(kWidth, kHeight, 3, true).value().Header();
    GdipCreateBitmapFromGdiDib(&info, bytes.data(), &image);
    GdipGetImageGraphicsContext(image, &surface);
  }
  ~Frame() {
    GdipDeleteGraphics(surface);
    GdipDisposeImage(image);
  }
  std::vector<uint8_t> bytes;
  GpBitmap* image = nullptr;
  GpGraphics* surface = nullptr;
};

struct SettingsDeleter {
  void operator()(OverlaySettings* s) const {
    for (GpBitmap*& slot : s->m_imageBitmap) {
      if (slot) GdipDisposeImage(slot);
    }
    delete s;
  }
};
using Settings = std::unique_ptr<OverlaySettings, SettingsDeleter>;

}  // namespace qv_bench
