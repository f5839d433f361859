// The direct turned draw of caller memory and the negating colour matrix, each
// byte for byte against the route it replaces: the image's own turned copy, and a
// picture negated by the test before it is drawn.
#include <memory>
#include <random>

#include "gp_test_support.h"

namespace {

using gptest::Frame24;
using gptest::FrameArgb;
using gptest::SessionTest;

struct AttributesDeleter {
  void operator()(GpImageAttributes* a) const { GdipDisposeImageAttributes(a); }
};
using AttributesPtr = std::unique_ptr<GpImageAttributes, AttributesDeleter>;

ColorMatrix NegativeMatrix() {
  ColorMatrix m{};
  for (int i = 0; i < 3; ++i) m.m[i][i] = -1, m.m[4][i] = 1;
  m.m[3][3] = m.m[4][4] = 1;
  return m;
}

ColorMatrix IdentityMatrix() {
  ColorMatrix m{};
  for (int i = 0; i < 5; ++i) m.m[i][i] = 1;
  return m;
}

AttributesPtr Negative() {
  GpImageAttributes* a = nullptr;
  EXPECT_EQ(GdipCreateImageAttributes(&a), Ok);
  const ColorMatrix m = NegativeMatrix();
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(a, ColorAdjustTypeDefault, TRUE, &m, nullptr, ColorMatrixFlagsDefault),
            Ok);
  return AttributesPtr(a);
}

void Fill(Frame24& f, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& b : f.bytes) b = static_cast<uint8_t>(rng());
}

// Draws `image` onto a copy of `target` with the destination rectangle (x, y, w, h)
// and the same source rectangle size (unscaled unless sw, sh say otherwise).
std::vector<uint8_t> DrawOnto(const Frame24& target, GpBitmap* image, const GpImageAttributes* attributes, int x,
                              int y, int w, int h, int sx, int sy, int sw, int sh) {
  Frame24 copy = target;
  GpBitmap* surfaceImage = copy.Image();
  GpGraphics* g = nullptr;
  EXPECT_EQ(GdipGetImageGraphicsContext(surfaceImage, &g), Ok);
  EXPECT_EQ(GdipDrawImageRectRectI(g, image, x, y, w, h, sx, sy, sw, sh, UnitPixel, attributes, nullptr, nullptr), Ok);
  GdipDeleteGraphics(g);
  GdipDisposeImage(surfaceImage);
  return copy.bytes;
}

// Makes the image's own turned copy now, as any use of its pixels but the direct
// draw does.
void Settle(GpBitmap* image) {
  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(image, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  GdipBitmapUnlockBits(image, &data);
}

struct TurnDrawCase {
  int w, h;
  bool topDown;
};

class TurnedDraw : public SessionTest, public ::testing::WithParamInterface<TurnDrawCase> {
 protected:
  void TearDown() override {
    GdipQvSetCpuTier("avx2");
    SessionTest::TearDown();
  }
};

// Every turn, with and without the negative, both row orders of source and target,
// odd widths with row padding, the whole picture and rectangles inside it or partly
// outside the target, at every processor tier.
TEST_P(TurnedDraw, SameBytesAsDrawingTheTurnedCopy) {
  const TurnDrawCase c = GetParam();
  Frame24 source(c.w, c.h, c.topDown);
  Fill(source, static_cast<uint32_t>(c.w * 31 + c.h));
  const std::vector<uint8_t> sourceBefore = source.bytes;
  const AttributesPtr negative = Negative();
  for (int type = 1; type < 8; ++type) {
    const bool quarter = type % 2 == 1;
    const int tw = quarter ? c.h : c.w, th = quarter ? c.w : c.h;
    // A target of the frame's own size (the visible part of a turned picture), and
    // one a little larger than the turned picture, the other row order.
    for (bool targetTopDown : {c.topDown, !c.topDown}) {
      Frame24 target = targetTopDown == c.topDown ? Frame24(c.w, c.h, targetTopDown) : Frame24(tw + 3, th + 2, true);
      Fill(target, static_cast<uint32_t>(type));
      struct Box {
        int x, y, w, h, sx, sy, sw, sh;
      };
      const Box boxes[] = {
          {0, 0, target.width, target.height, 0, 0, target.width, target.height},  // the frame
          {1, 2, tw - 2, th - 3, 1, 1, tw - 2, th - 3},                            // inside, shifted
          {-3, -1, tw + 5, th + 4, -2, 0, tw + 5, th + 4},                         // beyond every edge
          {2, 1, tw * 2, th * 2, 0, 0, tw, th},                                    // scaled: the turned copy is made
      };
      for (const Box& b : boxes) {
        for (const char* tier : {"avx2", "ssse3", "c"}) {
          for (const GpImageAttributes* attributes : {static_cast<const GpImageAttributes*>(nullptr),
                                                      static_cast<const GpImageAttributes*>(negative.get())}) {
            SCOPED_TRACE("type " + std::to_string(type) + " target " + std::to_string(target.width) + "x" +
                         std::to_string(target.height) + " box " + std::to_string(b.x) + "," + std::to_string(b.y) +
                         " " + std::to_string(b.w) + "x" + std::to_string(b.h) + " tier " + tier +
                         (attributes ? " negative" : ""));
            GdipQvSetCpuTier(tier);
            GpBitmap* direct = source.Image();
            GpBitmap* settled = source.Image();
            ASSERT_EQ(GdipImageRotateFlip(direct, static_cast<RotateFlipType>(type)), Ok);
            ASSERT_EQ(GdipImageRotateFlip(settled, static_cast<RotateFlipType>(type)), Ok);
            Settle(settled);
            EXPECT_EQ(DrawOnto(target, direct, attributes, b.x, b.y, b.w, b.h, b.sx, b.sy, b.sw, b.sh),
                      DrawOnto(target, settled, attributes, b.x, b.y, b.w, b.h, b.sx, b.sy, b.sw, b.sh));
            GdipDisposeImage(direct);
            GdipDisposeImage(settled);
            ASSERT_EQ(source.bytes, sourceBefore) << "the caller's buffer was written";
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TurnedDraw,
                         ::testing::Values(TurnDrawCase{64, 48, false}, TurnDrawCase{48, 64, true},
                                           TurnDrawCase{63, 17, false}, TurnDrawCase{17, 63, true},
                                           TurnDrawCase{5, 9, true}, TurnDrawCase{7, 4, false},
                                           TurnDrawCase{1, 1, false}, TurnDrawCase{270, 301, true}));

class ColourMatrix : public SessionTest {};

// The negative draws what drawing the test's own negated picture (colours 255 - c,
// alpha kept) draws: every kind of source onto every kind of target, unscaled and
// scaled.
TEST_F(ColourMatrix, DrawsTheNegatedPicture) {
  std::mt19937 rng(7);
  const AttributesPtr negative = Negative();
  for (bool sourceIs24 : {true, false}) {
    for (bool targetIs24 : {true, false}) {
      for (bool scaled : {false, true}) {
        SCOPED_TRACE(std::string(sourceIs24 ? "24" : "argb") + " onto " + (targetIs24 ? "24" : "argb") +
                     (scaled ? " scaled" : ""));
        Frame24 source24(13, 7), negated24(13, 7);
        FrameArgb sourceArgb(13, 7, 1), negatedArgb(13, 7, 1);
        for (int y = 0; y < 7; ++y) {
          for (int x = 0; x < 13; ++x) {
            const uint32_t v = rng();
            source24.Set(x, y, v & 0xFFFFFF);
            negated24.Set(x, y, ~v & 0xFFFFFF);
            sourceArgb.Set(x, y, v);
            negatedArgb.Set(x, y, v ^ 0x00FFFFFFu);
          }
        }
        GpBitmap* source = sourceIs24 ? source24.Image() : sourceArgb.Image();
        GpBitmap* reference = sourceIs24 ? negated24.Image() : negatedArgb.Image();
        auto drawn = [&](GpBitmap* image, const GpImageAttributes* attributes) {
          Frame24 t24(17, 11);
          FrameArgb tArgb(17, 11);
          for (auto& b : t24.bytes) b = static_cast<uint8_t>(rng());
          for (auto& b : tArgb.bytes) b = static_cast<uint8_t>(rng());
          GpBitmap* target = targetIs24 ? t24.Image() : tArgb.Image();
          GpGraphics* g = nullptr;
          EXPECT_EQ(GdipGetImageGraphicsContext(target, &g), Ok);
          const int w = scaled ? 21 : 13, h = scaled ? 9 : 7;
          EXPECT_EQ(GdipDrawImageRectRectI(g, image, 2, 1, w, h, 0, 0, 13, 7, UnitPixel, attributes, nullptr, nullptr),
                    Ok);
          GdipDeleteGraphics(g);
          GdipDisposeImage(target);
          return targetIs24 ? t24.bytes : tArgb.bytes;
        };
        const std::mt19937 start = rng;
        const std::vector<uint8_t> got = drawn(source, negative.get());
        rng = start;  // the same target bytes again
        EXPECT_EQ(got, drawn(reference, nullptr));
        GdipDisposeImage(source);
        GdipDisposeImage(reference);
      }
    }
  }
}

TEST_F(ColourMatrix, OnlyTheNegativeAndTheIdentityAreTaken) {
  GpImageAttributes* raw = nullptr;
  ASSERT_EQ(GdipCreateImageAttributes(&raw), Ok);
  const AttributesPtr a(raw);
  const ColorMatrix negative = NegativeMatrix(), identity = IdentityMatrix();
  ColorMatrix halfRed = identity;
  halfRed.m[0][0] = 0.5f;

  Frame24 source(2, 1);
  source.Set(0, 0, 0x102030);
  source.Set(1, 0, 0xFFFFFF);
  GpBitmap* image = source.Image();
  auto pixel = [&]() {
    Frame24 target(1, 1);
    GpBitmap* t = target.Image();
    GpGraphics* g = nullptr;
    EXPECT_EQ(GdipGetImageGraphicsContext(t, &g), Ok);
    EXPECT_EQ(GdipDrawImageRectRectI(g, image, 0, 0, 1, 1, 0, 0, 1, 1, UnitPixel, a.get(), nullptr, nullptr), Ok);
    GdipDeleteGraphics(g);
    GdipDisposeImage(t);
    return target.Get(0, 0);
  };
  EXPECT_EQ(pixel(), 0x102030u);  // no matrix yet
  ASSERT_EQ(GdipSetImageAttributesColorMatrix(a.get(), ColorAdjustTypeBitmap, TRUE, &negative, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  EXPECT_EQ(pixel(), 0xEFDFCFu);
  // Refused settings leave the negative in place.
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(a.get(), ColorAdjustTypeDefault, TRUE, &halfRed, nullptr,
                                              ColorMatrixFlagsDefault),
            NotImplemented);
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(a.get(), ColorAdjustTypeDefault, TRUE, &negative, nullptr,
                                              ColorMatrixFlagsSkipGrays),
            NotImplemented);
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(a.get(), ColorAdjustTypeDefault, TRUE, nullptr, nullptr,
                                              ColorMatrixFlagsDefault),
            InvalidParameter);
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(a.get(), ColorAdjustTypeAny, TRUE, &negative, nullptr,
                                              ColorMatrixFlagsDefault),
            InvalidParameter);
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(a.get(), ColorAdjustTypeDefault, TRUE, &negative, nullptr,
                                              static_cast<ColorMatrixFlags>(7)),
            InvalidParameter);
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(nullptr, ColorAdjustTypeDefault, TRUE, &negative, nullptr,
                                              ColorMatrixFlagsDefault),
            InvalidParameter);
  EXPECT_EQ(pixel(), 0xEFDFCFu);
  // Text and pen settings do not reach images.
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(a.get(), ColorAdjustTypeText, TRUE, &identity, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  EXPECT_EQ(pixel(), 0xEFDFCFu);
  ASSERT_EQ(GdipSetImageAttributesColorMatrix(a.get(), ColorAdjustTypeDefault, TRUE, &identity, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  EXPECT_EQ(pixel(), 0x102030u);
  ASSERT_EQ(GdipSetImageAttributesColorMatrix(a.get(), ColorAdjustTypeDefault, TRUE, &negative, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  ASSERT_EQ(GdipSetImageAttributesColorMatrix(a.get(), ColorAdjustTypeDefault, FALSE, nullptr, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  EXPECT_EQ(pixel(), 0x102030u);  // switched off
  EXPECT_EQ(GdipCreateImageAttributes(nullptr), InvalidParameter);
  EXPECT_EQ(GdipDisposeImageAttributes(nullptr), InvalidParameter);
  GdipDisposeImage(image);
}

}  // namespace
