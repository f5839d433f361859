// Text and paths through the flat API onto real surfaces: the masks land where
// they should with the brush's colour, nothing else of the frame changes, and
// the failure switch reaches every text call.
#include <cmath>
#include <cstring>
#include <vector>

#include "gdiplus/gdiplus_testing.h"
#include "win32/dib_layout.h"
#include "text_test_util.h"

namespace {

using gp::MaskA8;
using textest::At;

// A bottom-up 24-bit frame over our own memory, as the filter's frames are.
class Frame {
 public:
  // Fills the pixels with a known pattern, then wraps them in a bitmap and takes a graphics for
  // it. The bitmap draws straight into `bytes_`, so the vector must not be resized once it exists.
  Frame(int width, int height)
      : width_(width), height_(height), stride_(static_cast<int>(qv::DibLayout::PaddedStride(width, 3))) {
    bytes_.resize(static_cast<size_t>(stride_) * height);
    // The pattern runs 13, 20, 27 and so on, modulo 256. As 7 is odd, 256 bytes in a row all
    // differ, so a blend meets many backgrounds and a shifted row or pixel shows.
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(i * 7 + 13);
    std::memset(&info_, 0, sizeof(info_));
    info_.bmiHeader = qv::DibLayout::Make(width, height, 3, true).value().Header();
    EXPECT_EQ(GdipCreateBitmapFromGdiDib(&info_, bytes_.data(), &bitmap_), Ok);
    EXPECT_EQ(GdipGetImageGraphicsContext(bitmap_, &graphics_), Ok);
  }
  // The graphics goes before the bitmap it draws on. `bytes_` is destroyed after this body, so the
  // memory outlives both.
  ~Frame() {
    GdipDeleteGraphics(graphics_);
    GdipDisposeImage(bitmap_);
  }
  GpGraphics* graphics() const { return graphics_; }
  // Channel c (0 blue, 1 green, 2 red) of picture pixel (x, y).
  uint8_t& At(int x, int y, int c) {
    // Rows are stored bottom first, so picture row 0 is the last one in memory. In a 160 x 60
    // frame with a stride of 480, green of (2, 0) is byte 59 * 480 + 2 * 3 + 1 = 28327.
    return bytes_[static_cast<size_t>(height_ - 1 - y) * stride_ + static_cast<size_t>(x) * 3 + c];
  }
  // A snapshot to compare with later, whereas `bytes()` refers to the live pixels and changes with
  // each drawing.
  std::vector<uint8_t> Copy() const { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_, stride_;
  std::vector<uint8_t> bytes_;
  BITMAPINFO info_;
  GpBitmap* bitmap_ = nullptr;
  GpGraphics* graphics_ = nullptr;
};

// What a source-over blend of colour (a, r, g, b) through coverage c makes of
// the frame that was there: exact integer rounding, as the compositor does.
void ExpectBlended(Frame& frame, const std::vector<uint8_t>& before, const MaskA8& mask, ARGB color) {
  // The stride must equal the frame's own, as it indexes `before`, a plain copy of the frame's
  // bytes.
  const int stride = static_cast<int>(qv::DibLayout::PaddedStride(frame.width(), 3));
  int changed = 0;
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      // Coverage scales the colour's alpha: alpha 192 through coverage 128 gives 96.4, rounded to
      // 96. Outside the mask `At` returns 0, so the pixel is expected to keep its old value.
      const int a = static_cast<int>(std::lround(((color >> 24) & 0xFF) * At(mask, x, y) / 255.0));
      for (int c = 0; c < 3; ++c) {
        const int s = (color >> (8 * c)) & 0xFF;
        const int d = before[static_cast<size_t>(frame.height() - 1 - y) * stride + static_cast<size_t>(x) * 3 + c];
        // With a = 96, a red of 255 over 13 gives (255 * 96 + 13 * 159) / 255 = 104.1, so 104.
        const int want = static_cast<int>(std::lround((s * a + d * (255 - a)) / 255.0));
        // One step of difference is allowed. A failure here ends this helper, not the test that
        // called it.
        ASSERT_NEAR(frame.At(x, y, c), want, 1) << x << "," << y << " channel " << c;
        changed += frame.At(x, y, c) != d;
      }
    }
  // Counts channel bytes, not pixels. Without it an empty mask and an untouched frame would agree
  // and pass.
  EXPECT_GT(changed, 100);
}

TEST(DrawString, BlendsTheBrushThroughTheMaskOntoTheFrame) {
  Frame frame(160, 60);
  const std::vector<uint8_t> before = frame.Copy();
  textest::Font font(u"Liberation Sans", 22, FontStyleBold);
  GpSolidFill* brush = nullptr;
  const ARGB color = 0xC0FF8020u;
  ASSERT_EQ(GdipCreateSolidFill(color, &brush), Ok);
  const RectF rect{10, 8, 120, 0};
  const char16_t* text = u"Frame text wraps here";
  ASSERT_EQ(GdipDrawString(frame.graphics(), text, -1, &font.get(), &rect, nullptr, brush), Ok);
  // The mask is made apart from the drawing but with the same font, text, rectangle and surface
  // size, so its coordinates are those of the frame.
  const MaskA8 mask = textest::StringMask(font, text, rect, frame.width(), frame.height());
  ExpectBlended(frame, before, mask, color);
  GdipDeleteBrush(brush);
}

TEST(DrawString, NullsAndRefusalsLeaveTheFrameAlone) {
  Frame frame(64, 48);
  const std::vector<uint8_t> before = frame.Copy();
  textest::Font font(u"DejaVu Sans", 16);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFFFFFFFFu, &brush), Ok);
  // The two odd rectangles end differently: a NaN coordinate is refused, while a negative width is
  // accepted and draws nothing.
  const RectF rect{2, 2, 0, 0}, negative{2, 2, -1, 0}, bad{NAN, 2, 0, 0};
  GpGraphics* g = frame.graphics();
  const GpFont* f = &font.get();
  EXPECT_EQ(GdipDrawString(nullptr, u"x", -1, f, &rect, nullptr, brush), InvalidParameter);
  EXPECT_EQ(GdipDrawString(g, nullptr, -1, f, &rect, nullptr, brush), InvalidParameter);
  EXPECT_EQ(GdipDrawString(g, u"x", -1, nullptr, &rect, nullptr, brush), InvalidParameter);
  EXPECT_EQ(GdipDrawString(g, u"x", -1, f, nullptr, nullptr, brush), InvalidParameter);
  EXPECT_EQ(GdipDrawString(g, u"x", -1, f, &rect, nullptr, nullptr), InvalidParameter);
  // A length of -1 means text ended by a null; other negative lengths such as this one are
  // refused.
  EXPECT_EQ(GdipDrawString(g, u"x", -3, f, &rect, nullptr, brush), InvalidParameter);
  EXPECT_EQ(GdipDrawString(g, u"x", -1, f, &bad, nullptr, brush), InvalidParameter);
  EXPECT_EQ(GdipDrawString(g, u"x", -1, f, &negative, nullptr, brush), Ok);
  EXPECT_EQ(GdipDrawString(g, u"x", 0, f, &rect, nullptr, brush), Ok);
  // One comparison covers all nine calls above, the seven refused and the two that return Ok
  // without drawing.
  EXPECT_EQ(frame.bytes(), before);
  GdipDeleteBrush(brush);
}

TEST(DrawPath, FillsAndStrokesGlyphOutlinesOntoTheFrame) {
  Frame frame(200, 70);
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"Arial", nullptr, &family), Ok);
  GpPath* path = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
  const RectF rect{6, 4, 1024, 70};
  ASSERT_EQ(GdipAddPathString(path, u"Outlined", -1, family, FontStyleBold, 40, &rect, nullptr), Ok);
  GpSolidFill* fill = nullptr;
  GpPen* pen = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0x8000FF00u, &fill), Ok);
  ASSERT_EQ(GdipCreatePen1(0xFFFF0000u, 1.0f, UnitWorld, &pen), Ok);

  std::vector<uint8_t> before = frame.Copy();
  ASSERT_EQ(GdipFillPath(frame.graphics(), fill, path), Ok);
  MaskA8 mask;
  ASSERT_EQ(gp::text::PathFillMask(*path, frame.width(), frame.height(), &mask), Ok);
  ExpectBlended(frame, before, mask, 0x8000FF00u);

  // The stroke lands on the frame already filled, so the background is taken again; the first copy
  // would give wrong expected values wherever the fill had drawn.
  before = frame.Copy();
  ASSERT_EQ(GdipDrawPath(frame.graphics(), pen, path), Ok);
  // The stroke width repeats the pen's 1.0, and the two must change together.
  ASSERT_EQ(gp::text::PathStrokeMask(*path, 1.0, frame.width(), frame.height(), &mask), Ok);
  ExpectBlended(frame, before, mask, 0xFFFF0000u);

  GdipDeletePen(pen);
  GdipDeleteBrush(fill);
  GdipDeletePath(path);
  GdipDeleteFontFamily(family);
}

// Arms one call at a time and checks that the next use fails with GenericError and leaves nothing
// behind: no pixels, no outline, no handle.
TEST(TextFailureSwitch, MakesEachTextCallFailWithoutEffect) {
  Frame frame(64, 48);
  const std::vector<uint8_t> before = frame.Copy();
  textest::Font font(u"DejaVu Sans", 16);
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&family), Ok);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFFFFFFFFu, &brush), Ok);
  GpPath* path = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
  const RectF rect{2, 2, 0, 0};

  ASSERT_EQ(GdipQvTestFailCall("GdipDrawString", 0), Ok);
  EXPECT_EQ(GdipDrawString(frame.graphics(), u"x", -1, &font.get(), &rect, nullptr, brush), GenericError);
  ASSERT_EQ(GdipQvTestFailCall("GdipAddPathString", 0), Ok);
  EXPECT_EQ(GdipAddPathString(path, u"x", -1, family, 0, 16, &rect, nullptr), GenericError);
  EXPECT_TRUE(path->outline.data.empty());
  // The second family lookup from now fails, the others do not.
  ASSERT_EQ(GdipQvTestFailCall("GdipCreateFontFamilyFromName", 2), Ok);
  // All null at the start, so the check in the loop ties a handle to success: the second lookup
  // must fail and leave its slot null.
  GpFontFamily* made[3] = {};
  const GpStatus expected[3] = {Ok, GenericError, Ok};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GdipCreateFontFamilyFromName(u"Arial", nullptr, &made[i]), expected[i]) << i;
    EXPECT_EQ(made[i] != nullptr, expected[i] == Ok);
    if (made[i]) GdipDeleteFontFamily(made[i]);
  }
  ASSERT_EQ(GdipQvTestFailCall("GdipCreateFont", 0), Ok);
  // A pointer that is not null and is never followed: finding null afterwards proves that the
  // failing call itself cleared the output.
  GpFont* f = reinterpret_cast<GpFont*>(0x1);
  EXPECT_EQ(GdipCreateFont(family, 16, 0, UnitPixel, &f), GenericError);
  EXPECT_EQ(f, nullptr);
  // Disarms the switch so that no failure is left waiting for the tests that run later.
  ASSERT_EQ(GdipQvTestClearFailures(), Ok);
  EXPECT_EQ(frame.bytes(), before);
  GdipDeletePath(path);
  GdipDeleteBrush(brush);
}

}  // namespace
