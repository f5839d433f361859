// Brushes and mask compositing: solid colours with alpha, the 53 hatch patterns,
// texture tiling, and the box a mask may touch.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "gp_contract.h"
#include "gp_test_support.h"

namespace {

using gptest::Ch;
using gptest::Frame24;
using gptest::FrameArgb;
using gptest::SessionTest;

// Builds a box of uniform coverage with one byte per pixel and no row padding (stride equals
// width). x and y may be negative, which the clipping test relies on; tests that need padding or a
// broken mask change the fields afterwards.
gp::MaskA8 FullMask(int x, int y, int w, int h, uint8_t value) {
  gp::MaskA8 m;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.stride = w;
  m.data.assign(static_cast<size_t>(w) * h, value);
  return m;
}

// Reference for one 8-bit channel, rounded once at the end because the tests compare for equality.
// Blend(255, 64, 100) is (16320 + 19100) / 255 = 138.9, so 139.
uint8_t Blend(uint8_t s, uint32_t a, uint8_t d) {
  return static_cast<uint8_t>(std::lround((s * a + d * (255.0 - a)) / 255.0));
}

class Brushes : public SessionTest {};

TEST_F(Brushes, SolidColourThroughCoverageOnto24BitTouchesOnlyTheBox) {
  std::mt19937 rng(21);
  Frame24 frame(64, 48);
  for (auto& b : frame.bytes) b = static_cast<uint8_t>(rng());
  // A full copy taken before the fill serves as the backdrop for the expected blend and as the
  // reference outside the box.
  const Frame24 before = frame;
  GpBitmap* image = frame.Image();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(image, &g), Ok);
  // The box spans x 10 to 30 and y 7 to 19, well inside the 64 x 48 frame, so clipping plays no
  // part in this test.
  gp::MaskA8 mask = FullMask(10, 7, 21, 13, 0);
  mask.stride = 24;  // rows of the mask padded too
  // The buffer must grow with the stride: 24 * 13 = 312 bytes, where the unpadded mask held 21 *
  // 13 = 273. The random values also land in the three padding bytes of a mask row, so reading
  // those as coverage would show.
  mask.data.assign(static_cast<size_t>(mask.stride) * mask.height, 0);
  for (auto& m : mask.data) m = static_cast<uint8_t>(rng());
  const ARGB colour = 0xB4204080;  // alpha 180
  GpBrush* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(colour, &brush), Ok);
  ASSERT_EQ(gp::CompositeMask(g, mask, brush), Ok);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool inBox = x >= 10 && x < 31 && y >= 7 && y < 20;
      if (!inBox) {
        ASSERT_EQ(frame.Get(x, y), before.Get(x, y)) << x << "," << y;
        continue;
      }
      // Mask rows are stepped by stride, not width. Pixel (12, 9) reads byte 2 * 24 + 2 = 50.
      const uint32_t m = mask.data[(y - 7) * mask.stride + (x - 10)];
      // Coverage and brush alpha are first joined into one integer alpha, and the blend then uses
      // that rounded value. Coverage 100 gives 180 * 100 / 255 = 70.6, so 71. Carrying the
      // fraction into the blend could differ by one.
      const uint32_t a = static_cast<uint32_t>(std::lround(180.0 * m / 255.0));
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(Ch(frame.Get(x, y), c), Blend(Ch(colour, c), a, Ch(before.Get(x, y), c))) << x << "," << y;
      }
    }
  }
  // The pen form with a colour, and a fully transparent colour changes nothing.
  const auto afterBrush = frame.bytes;
  // Full coverage over the whole frame with alpha 0: the white in the colour bits must not leak
  // into the pixels.
  ASSERT_EQ(gp::CompositeMaskSolid(g, FullMask(0, 0, 64, 48, 255), 0x00FFFFFF), Ok);
  EXPECT_EQ(frame.bytes, afterBrush);
  // Full coverage and alpha 255 replace the pixel outright, whatever random value was there
  // before.
  ASSERT_EQ(gp::CompositeMaskSolid(g, FullMask(2, 3, 1, 1, 255), 0xFF010203), Ok);
  EXPECT_EQ(frame.Get(2, 3), 0x010203u);
  GdipDeleteBrush(brush);
  GdipDeleteGraphics(g);
  GdipDisposeImage(image);
}

TEST_F(Brushes, SolidOntoArgbUsesTheOverFormula) {
  FrameArgb canvas(4, 1);
  canvas.Set(0, 0, 0x00000000);
  canvas.Set(1, 0, 0x80FF0000);
  canvas.Set(2, 0, 0xFF00FF00);
  canvas.Set(3, 0, 0x40102030);
  GpBitmap* image = canvas.Image();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(image, &g), Ok);
  ASSERT_EQ(gp::CompositeMaskSolid(g, FullMask(0, 0, 4, 1, 255), 0x800000FF), Ok);
  EXPECT_EQ(canvas.Get(0, 0), 0x800000FFu);  // onto transparent black: the colour itself
  // a = 128 + 128 * 127 / 255 = 191.75; red = 255 * 128 * 127 / 255 / 191.75 = 84.8; blue = 255 * 128 / 191.75
  EXPECT_EQ(canvas.Get(1, 0), 0xC05500AAu);
  // An opaque destination stays opaque under a half-transparent colour: 128 + 255 * 127 / 255 =
  // 255.
  EXPECT_EQ(canvas.Get(2, 0) >> 24, 0xFFu);
  GdipDeleteGraphics(g);
  GdipDisposeImage(image);
}

// The pattern of a style as 64 bits, read back from a fill of a 64 x 48 surface
// (foreground white, background black), checking on the way that it tiles every
// 8 pixels from the surface origin.
uint64_t PatternOf(int style, bool* periodic, bool* anchored) {
  Frame24 frame(64, 48);
  GpBitmap* image = frame.Image();
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(image, &g);
  GpBrush* brush = nullptr;
  // Opaque white and black at full coverage leave no trace of the backdrop, so a pixel can be read
  // back as a single bit.
  if (GdipCreateHatchBrush(static_cast<GpHatchStyle>(style), 0xFFFFFFFF, 0xFF000000, &brush) != Ok) {
    ADD_FAILURE() << "no brush for style " << style;
    // Returns before either flag is written, so both keep the false that the caller put there and
    // its checks fail too.
    return 0;
  }
  gp::CompositeMask(g, FullMask(0, 0, 64, 48, 255), brush);
  uint64_t bits = 0;
  *periodic = true;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const uint32_t v = frame.Get(x, y);
      if (v != 0xFFFFFF && v != 0) *periodic = false;
      // Cell (x, y) is bit y * 8 + x: row y is byte y counted from the low end, and the leftmost
      // cell is the lowest bit of its byte.
      if (y < 8 && x < 8 && v) bits |= uint64_t{1} << (y * 8 + x);
      // Compares with the matching cell of the top left tile; 64 x 48 holds 8 x 6 whole tiles.
      if (v != frame.Get(x % 8, y % 8)) *periodic = false;
    }
  }
  // A fill starting elsewhere shows the same pattern where it lands.
  Frame24 part(64, 48);
  GpBitmap* partImage = part.Image();
  GpGraphics* pg = nullptr;
  GdipGetImageGraphicsContext(partImage, &pg);
  // 13 and 5 are not multiples of 8, so a pattern counted from the mask's corner would land
  // shifted by five pixels both ways instead of lining up with the first fill.
  gp::CompositeMask(pg, FullMask(13, 5, 30, 20, 255), brush);
  *anchored = true;
  for (int y = 5; y < 25; ++y) {
    for (int x = 13; x < 43; ++x) *anchored = *anchored && part.Get(x, y) == frame.Get(x, y);
  }
  GdipDeleteGraphics(pg);
  GdipDisposeImage(partImage);
  // The same brush serves both fills, so it is released after the second one.
  GdipDeleteBrush(brush);
  GdipDeleteGraphics(g);
  GdipDisposeImage(image);
  return bits;
}

// Swaps rows and columns by moving bit y * 8 + x to x * 8 + y. A filled top row, 0xFF, becomes a
// filled left column, 0x0101010101010101.
uint64_t Transpose(uint64_t p) {
  uint64_t t = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (p >> (y * 8 + x) & 1) t |= uint64_t{1} << (x * 8 + y);
    }
  }
  return t;
}

// Reverses the cells inside a row: column x goes to 7 - x, so a row byte of 0x0F becomes 0xF0.
// Rows keep their place.
uint64_t MirrorX(uint64_t p) {
  uint64_t m = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (p >> (y * 8 + x) & 1) m |= uint64_t{1} << (y * 8 + 7 - x);
    }
  }
  return m;
}

TEST_F(Brushes, AllFiftyThreeHatchStylesAreDistinctPeriodicAndAnchored) {
  // Filled completely by the loop before the shape checks below compare one style with another.
  std::array<uint64_t, HatchStyleTotal> patterns{};
  std::set<uint64_t> seen;
  for (int style = 0; style < HatchStyleTotal; ++style) {
    SCOPED_TRACE("style " + std::to_string(style));
    bool periodic = false, anchored = false;
    patterns[style] = PatternOf(style, &periodic, &anchored);
    EXPECT_TRUE(periodic);
    EXPECT_TRUE(anchored);
    EXPECT_NE(patterns[style], 0u) << "no foreground";
    EXPECT_NE(patterns[style], ~uint64_t{0}) << "no background";
    // insert reports false in second when the value is already in the set, which is how a repeated
    // pattern is caught.
    EXPECT_TRUE(seen.insert(patterns[style]).second) << "same pattern as an earlier style";
  }
  // Shapes that the names promise.
  EXPECT_EQ(patterns[HatchStyleHorizontal], 0xFFu);
  // The lowest bit of a row byte is column 0, so this is a one-pixel line down the left edge of
  // the tile.
  EXPECT_EQ(patterns[HatchStyleVertical], 0x0101010101010101u);
  EXPECT_EQ(patterns[HatchStyleCross], patterns[HatchStyleHorizontal] | patterns[HatchStyleVertical]);
  EXPECT_EQ(patterns[HatchStyleDiagonalCross],
            patterns[HatchStyleForwardDiagonal] | patterns[HatchStyleBackwardDiagonal]);
  const std::pair<int, int> transposes[] = {
      {HatchStyleHorizontal, HatchStyleVertical},
      {HatchStyleLightHorizontal, HatchStyleLightVertical},
      {HatchStyleNarrowHorizontal, HatchStyleNarrowVertical},
      {HatchStyleDarkHorizontal, HatchStyleDarkVertical},
      {HatchStyleDashedHorizontal, HatchStyleDashedVertical},
  };
  // Comparing all 64 bits pins the position and thickness of the lines as well as their direction.
  for (auto [a, b] : transposes) EXPECT_EQ(Transpose(patterns[a]), patterns[b]) << a << " / " << b;
  const std::pair<int, int> mirrors[] = {
      {HatchStyleForwardDiagonal, HatchStyleBackwardDiagonal},
      {HatchStyleLightDownwardDiagonal, HatchStyleLightUpwardDiagonal},
      {HatchStyleDarkDownwardDiagonal, HatchStyleDarkUpwardDiagonal},
      {HatchStyleWideDownwardDiagonal, HatchStyleWideUpwardDiagonal},
      {HatchStyleDashedDownwardDiagonal, HatchStyleDashedUpwardDiagonal},
  };
  // The mirror is taken about the middle of the tile, so the two diagonals must also agree in
  // where they start, not just in slope.
  for (auto [a, b] : mirrors) EXPECT_EQ(MirrorX(patterns[a]), patterns[b]) << a << " / " << b;
  // The percent styles cover round(percent * 64 / 100) of the 64 cells.
  const int percents[] = {5, 10, 20, 25, 30, 40, 50, 60, 70, 75, 80, 90};
  for (int i = 0; i < 12; ++i) {
    // Relies on the twelve percent styles having consecutive values from HatchStyle05Percent on,
    // in the order of the table. 5% gives 3.2, so 3 cells; 30% gives 19.2, so 19.
    EXPECT_EQ(std::popcount(patterns[HatchStyle05Percent + i]), std::lround(percents[i] * 64 / 100.0))
        << percents[i] << "%";
  }
  // The even rows are 0x55 (columns 0, 2, 4, 6) and the odd rows 0xAA, so the top left cell is
  // foreground.
  EXPECT_EQ(patterns[HatchStyle50Percent], 0xAA55AA55AA55AA55u);
  // Rows 0 to 3 fill columns 0 to 3 and rows 4 to 7 fill columns 4 to 7: two 4 x 4 squares
  // touching at a corner.
  EXPECT_EQ(patterns[HatchStyleLargeCheckerBoard], 0xF0F0F0F00F0F0F0Fu);
}

TEST_F(Brushes, HatchColoursKeepTheirOwnAlpha) {
  Frame24 frame(8, 1);
  for (auto& b : frame.bytes) b = 100;
  GpBitmap* image = frame.Image();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(image, &g), Ok);
  GpBrush* brush = nullptr;
  ASSERT_EQ(GdipCreateHatchBrush(HatchStyleVertical, 0xFFFF0000, 0x400000FF, &brush), Ok);
  ASSERT_EQ(gp::CompositeMask(g, FullMask(0, 0, 8, 1, 255), brush), Ok);
  EXPECT_EQ(frame.Get(0, 0), 0xFF0000u);  // foreground, opaque
  // Column 1 is background with alpha 64. Red and green become 100 * 191 / 255 = 74.9, so 75, and
  // blue becomes 139.
  EXPECT_EQ(frame.Get(1, 0), (uint32_t{Blend(0, 64, 100)} << 16) | (uint32_t{Blend(0, 64, 100)} << 8) |
                                 Blend(255, 64, 100));
  GpBrush* none = nullptr;
  // HatchStyleTotal is one past the last style the loop above accepts, so it probes the upper
  // bound; the output pointer must stay null on failure.
  EXPECT_EQ(GdipCreateHatchBrush(static_cast<GpHatchStyle>(HatchStyleTotal), 0, 0, &none), InvalidParameter);
  EXPECT_EQ(none, nullptr);
  GdipDeleteBrush(brush);
  GdipDeleteGraphics(g);
  GdipDisposeImage(image);
}

TEST_F(Brushes, TextureTilesAtItsOwnSizeFromTheSurfaceOriginWithItsAlpha) {
  FrameArgb tile(3, 2);
  const uint32_t px[6] = {0xFFFF0000, 0xFF00FF00, 0x00FFFFFF, 0x800000FF, 0xFF101010, 0xFF202020};
  for (int i = 0; i < 6; ++i) tile.Set(i % 3, i / 3, px[i]);
  GpBitmap* tileImage = tile.Image();
  GpBrush* brush = nullptr;
  ASSERT_EQ(GdipCreateTexture(tileImage, WrapModeTile, &brush), Ok);
  // The brush keeps its own copy: later changes of the caller's memory do not show.
  tile.Set(0, 0, 0xFF999999);

  Frame24 frame(64, 48);
  for (auto& b : frame.bytes) b = 50;
  const Frame24 before = frame;
  GpBitmap* image = frame.Image();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(image, &g), Ok);
  ASSERT_EQ(gp::CompositeMask(g, FullMask(5, 4, 40, 30, 255), brush), Ok);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (x < 5 || x >= 45 || y < 4 || y >= 34) {
        ASSERT_EQ(frame.Get(x, y), before.Get(x, y));
        continue;
      }
      // The tile index comes from surface coordinates, not from the mask's corner: the first
      // covered pixel (5, 4) takes px[2]. Reading px rather than the tile also proves the copy,
      // since px[0] is still red there.
      const uint32_t t = px[(y % 2) * 3 + x % 3];
      uint32_t want = 0;
      // Texture alpha weighs the blend: 0x800000FF over 50 gives blue 152.9, so 153, and 24.9, so
      // 25, for the other two channels.
      for (int c = 0; c < 3; ++c) want |= uint32_t{Blend(Ch(t, c), Ch(t, 3), 50)} << (8 * c);
      ASSERT_EQ(frame.Get(x, y), want) << x << "," << y;
    }
  }
  GdipDeleteBrush(brush);

  // Mirrored tiling and the clamp mode, on a texture from a 24-bit image.
  Frame24 small(2, 1);
  small.Set(0, 0, 0x0000AA);
  small.Set(1, 0, 0x0000BB);
  GpBitmap* smallImage = small.Image();
  for (GpWrapMode mode : {WrapModeTileFlipX, WrapModeClamp}) {
    ASSERT_EQ(GdipCreateTexture(smallImage, mode, &brush), Ok);
    Frame24 row(6, 1);
    GpBitmap* rowImage = row.Image();
    GpGraphics* rg = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(rowImage, &rg), Ok);
    ASSERT_EQ(gp::CompositeMask(rg, FullMask(0, 0, 6, 1, 255), brush), Ok);
    // The second tile runs backwards and the third forwards again, so equal values meet at the
    // tile borders.
    const uint32_t flip[6] = {0xAA, 0xBB, 0xBB, 0xAA, 0xAA, 0xBB};
    // Past the two texture pixels the row keeps its black; the edge value 0xBB is not repeated.
    const uint32_t clamp[6] = {0xAA, 0xBB, 0, 0, 0, 0};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(row.Get(x, 0), mode == WrapModeClamp ? clamp[x] : flip[x]) << x;
    GdipDeleteGraphics(rg);
    GdipDisposeImage(rowImage);
    GdipDeleteBrush(brush);
  }
  GdipDisposeImage(smallImage);
  GdipDeleteGraphics(g);
  GdipDisposeImage(image);
  GdipDisposeImage(tileImage);
}

TEST_F(Brushes, TextureOfAnOwnImageIsNotChangedByLaterDrawing) {
  GpBitmap* own = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppARGB, nullptr, &own), Ok);
  GpGraphics* og = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(own, &og), Ok);
  ASSERT_EQ(gp::CompositeMaskSolid(og, FullMask(0, 0, 2, 2, 255), 0xFF00FF00), Ok);
  GpBrush* brush = nullptr;
  ASSERT_EQ(GdipCreateTexture(own, WrapModeTile, &brush), Ok);
  ASSERT_EQ(gp::CompositeMaskSolid(og, FullMask(0, 0, 2, 2, 255), 0xFFFF0000), Ok);
  Frame24 frame(4, 4);
  GpBitmap* image = frame.Image();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(image, &g), Ok);
  ASSERT_EQ(gp::CompositeMask(g, FullMask(0, 0, 4, 4, 255), brush), Ok);
  EXPECT_EQ(frame.Get(3, 3), 0x00FF00u);
  // Shows that the red fill did reach the image, so the green seen through the brush can come only
  // from pixels taken when the brush was made.
  EXPECT_EQ(gptest::ReadArgb(own)[0], 0xFFFF0000u);
  GdipDeleteBrush(brush);
  GdipDeleteGraphics(g);
  GdipDeleteGraphics(og);
  GdipDisposeImage(image);
  GdipDisposeImage(own);
}

TEST_F(Brushes, MasksOutsideTheSurfaceOrMalformedWriteNothing) {
  Frame24 frame(15, 8);  // rows of 45 bytes, padded to 48
  for (auto& b : frame.bytes) b = 3;
  const auto before = frame.bytes;
  GpBitmap* image = frame.Image();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(image, &g), Ok);
  EXPECT_EQ(gp::CompositeMaskSolid(g, FullMask(-40, 0, 20, 8, 255), 0xFFFFFFFF), Ok);
  // The corner (15, 8) is the first column and row past the frame, which checks the bounds for an
  // error of one.
  EXPECT_EQ(gp::CompositeMaskSolid(g, FullMask(15, 8, 4, 4, 255), 0xFFFFFFFF), Ok);
  EXPECT_EQ(gp::CompositeMaskSolid(g, gp::MaskA8{}, 0xFFFFFFFF), Ok);
  // Eight rows of stride 8 need 64 bytes and 20 are left, so the mask must be refused before a
  // pixel is written.
  gp::MaskA8 shortData = FullMask(0, 0, 8, 8, 255);
  shortData.data.resize(20);
  EXPECT_EQ(gp::CompositeMaskSolid(g, shortData, 0xFFFFFFFF), InvalidParameter);
  // A stride shorter than the width would make mask rows overlap.
  gp::MaskA8 badStride = FullMask(0, 0, 8, 2, 255);
  badStride.stride = 4;
  EXPECT_EQ(gp::CompositeMaskSolid(g, badStride, 0xFFFFFFFF), InvalidParameter);
  EXPECT_EQ(frame.bytes, before);
  // Partly outside: clipped to the surface, the row padding untouched.
  ASSERT_EQ(gp::CompositeMaskSolid(g, FullMask(12, -2, 10, 4, 255), 0xFFFFFFFF), Ok);
  // The mask covers x 12 to 21 and y -2 to 1, so x 12 to 14 and y 0 to 1 remain. (14, 1) is the
  // inner corner; the next two checks sit just left of and just below that part.
  EXPECT_EQ(frame.Get(14, 1), 0xFFFFFFu);
  EXPECT_EQ(frame.Get(11, 1), 0x030303u);
  EXPECT_EQ(frame.Get(14, 2), 0x030303u);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(frame.At(0, y)[45], 3);
  GdipDeleteGraphics(g);
  GdipDisposeImage(image);
}

}  // namespace
