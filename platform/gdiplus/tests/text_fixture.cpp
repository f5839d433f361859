// Pinned fonts and a session for every text test, and the mask helpers.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "text_test_util.h"

namespace fs = std::filesystem;

namespace {

// The environment variable names the root of the source tree, so the tests' directory is appended
// to it; `__FILE__` already lies in that directory and only loses its file name.
fs::path SourceDir() {
  if (const char* dir = std::getenv("QV_SOURCE_DIR")) return fs::path(dir) / "platform/gdiplus/tests";
  return fs::path(__FILE__).parent_path();
}

// Before main, so fontconfig never sees the machine's configuration. A child
// run of this program may be handed another configuration to try.
const bool g_fontsPinned = [] {
  const char* child = std::getenv("QV_TEXT_CHILD_FONTCONFIG");
  const fs::path conf = child ? fs::path(child) : SourceDir() / "fonts/fonts.conf";
  // The last argument makes setenv replace a value already in the environment, so a setting on the
  // machine does not win over the pinned one.
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  return true;
}();

// The token of the session now open, shared by `Start`, the teardown and the close and reopen pair
// below.
ULONG_PTR g_token = 0;

// Returns void because ASSERT needs it; a failure is recorded in whichever caller is running, the
// environment or a test.
void Start() {
  GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
  ASSERT_EQ(GdiplusStartup(&g_token, &input, nullptr), Ok);
}

// gtest runs SetUp before the first test and TearDown after the last, so the tests share one
// session unless they close and reopen it.
class Session : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(g_fontsPinned);
    Start();
  }
  void TearDown() override { GdiplusShutdown(g_token); }
};

// Registered during static initialization, before the tests run. gtest owns and deletes the
// object; the pointer is kept only so that the call has a variable to initialize.
const auto* const g_session = ::testing::AddGlobalTestEnvironment(new Session);

}  // namespace

namespace textest {

// Gives the pinned file even in a child run that was handed another configuration.
std::string PinnedFontConfig() { return (SourceDir() / "fonts/fonts.conf").string(); }

// A test that closes the session must reopen it before it ends: the token is not reset here, and
// the teardown would otherwise shut down the same one twice.
void CloseEnvironmentSession() { GdiplusShutdown(g_token); }
void ReopenEnvironmentSession() { Start(); }

// Adds up the pixels alone; bytes between a row's width and the stride are skipped.
uint64_t Sum(const gp::MaskA8& m) {
  uint64_t s = 0;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) s += m.data[static_cast<size_t>(y) * m.stride + x];
  return s;
}

// Takes surface coordinates, not mask ones, and gives 0 outside the box. A mask with x = 10 and
// width 5 answers for columns 10 to 14.
int At(const gp::MaskA8& m, int x, int y) {
  if (x < m.x || y < m.y || x >= m.x + m.width || y >= m.y + m.height) return 0;
  return m.data[static_cast<size_t>(y - m.y) * m.stride + (x - m.x)];
}

namespace {
gp::text::PixelBox Union(const gp::MaskA8& a, const gp::MaskA8& b) {
  gp::text::PixelBox r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x + a.width, b.x + b.width),
                       std::max(a.y + a.height, b.y + b.height)};
  // An empty mask must not stretch the box towards its own position, so the other's box is used
  // alone. If both are empty the result has no area.
  if (a.width == 0 || a.height == 0) r = {b.x, b.y, b.x + b.width, b.y + b.height};
  if (b.width == 0 || b.height == 0) r = {a.x, a.y, a.x + a.width, a.y + a.height};
  return r;
}
}  // namespace

// Compares by surface position over both boxes, so masks of different size with the same ink give
// 0, although `Hash` tells them apart.
int MaxDiff(const gp::MaskA8& a, const gp::MaskA8& b) {
  const gp::text::PixelBox u = Union(a, b);
  int worst = 0;
  for (int64_t y = u.y0; y < u.y1; ++y)
    for (int64_t x = u.x0; x < u.x1; ++x)
      worst = std::max(worst, std::abs(At(a, static_cast<int>(x), static_cast<int>(y)) -
                                       At(b, static_cast<int>(x), static_cast<int>(y))));
  return worst;
}

bool SameCoverage(const gp::MaskA8& a, const gp::MaskA8& b) { return MaxDiff(a, b) == 0; }

gp::text::PixelBox InkBounds(const gp::MaskA8& m) {
  // Starts inside out, so the first inked pixel sets all four sides. The far sides are exclusive:
  // ink only in column 3 of a mask at x = 10 gives 13 to 14.
  gp::text::PixelBox r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.data[static_cast<size_t>(y) * m.stride + x]) {
        r.x0 = std::min<int64_t>(r.x0, m.x + x);
        r.y0 = std::min<int64_t>(r.y0, m.y + y);
        r.x1 = std::max<int64_t>(r.x1, m.x + x + 1);
        r.y1 = std::max<int64_t>(r.y1, m.y + y + 1);
      }
  if (r.Empty()) return {};
  return r;
}

// Depends on order as well as values, since each step multiplies what came before. Position and
// size go in ahead of the coverage, and a negative position simply wraps to a large unsigned
// number.
uint64_t Hash(const gp::MaskA8& m) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  mix(static_cast<uint64_t>(m.x));
  mix(static_cast<uint64_t>(m.y));
  mix(static_cast<uint64_t>(m.width));
  mix(static_cast<uint64_t>(m.height));
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) mix(m.data[static_cast<size_t>(y) * m.stride + x]);
  return h;
}

std::string WritePng(const gp::MaskA8& m, const std::string& name) {
  const char* bin = std::getenv("QV_BINARY_DIR");
  const fs::path dir = fs::path(bin ? bin : fs::temp_directory_path().c_str()) / "test-output/text";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path file = dir / (name + ".png");
  // An empty mask still yields an image, of one black pixel.
  const int w = std::max(m.width, 1), h = std::max(m.height, 1);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* px = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // Cairo wants a flush before its pixels are written directly and a mark_dirty after, or it may
  // work from stale contents.
  cairo_surface_flush(s);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      const uint32_t v = m.data[static_cast<size_t>(y) * m.stride + x];
      // The stride counts bytes, so the row is found before the cast to 32-bit pixels. Coverage
      // 0x80 becomes the grey 0x808080.
      reinterpret_cast<uint32_t*>(px + static_cast<size_t>(y) * stride)[x] = (v << 16) | (v << 8) | v;
    }
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, file.c_str());
  cairo_surface_destroy(s);
  return file.string();
}

// A constructor cannot report a status, so a failed step just leaves no font; `StringMask` checks
// `ok()` before using it. The family is released at once, as the font is used without it.
Font::Font(const char16_t* family, float size, int style) {
  GpFontFamily* f = nullptr;
  if (GdipCreateFontFamilyFromName(family, nullptr, &f) != Ok) return;
  GdipCreateFont(f, size, style, UnitPixel, &font_);
  GdipDeleteFontFamily(f);
}

Font::~Font() {
  if (font_) GdipDeleteFont(font_);
}

gp::MaskA8 StringMask(const Font& font, const char16_t* text, RectF rect, int surfaceWidth, int surfaceHeight,
                      GpStatus* status) {
  gp::MaskA8 m;
  EXPECT_TRUE(font.ok());
  if (!font.ok()) return m;
  const GpStatus s = gp::text::DrawStringMask(text, -1, font.get(), rect, surfaceWidth, surfaceHeight, &m);
  // A caller that passes `status` judges the result itself, which lets a test expect a refusal;
  // otherwise anything but Ok is a failure.
  if (status)
    *status = s;
  else
    EXPECT_EQ(s, Ok);
  return m;
}

gp::MaskA8 PathMask(const char16_t* family, int style, float size, const char16_t* text, RectF rect,
                    int surfaceWidth, int surfaceHeight) {
  gp::MaskA8 m;
  GpFontFamily* f = nullptr;
  EXPECT_EQ(GdipCreateFontFamilyFromName(family, nullptr, &f), Ok);
  GpPath* path = nullptr;
  EXPECT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
  // The checks above do not stop the function, so null handles are kept out of the calls here, and
  // whatever was created is freed below.
  if (f && path) {
    EXPECT_EQ(GdipAddPathString(path, text, -1, f, style, size, &rect, nullptr), Ok);
    EXPECT_EQ(gp::text::PathFillMask(*path, surfaceWidth, surfaceHeight, &m), Ok);
  }
  if (path) GdipDeletePath(path);
  if (f) GdipDeleteFontFamily(f);
  return m;
}

}  // namespace textest
