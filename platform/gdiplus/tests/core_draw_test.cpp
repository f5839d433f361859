// Image drawing: the exact blend formulas, the full-frame fast paths against plain
// per-pixel references, clipping, source rectangles reaching outside the image,
// and resampled draws against a bilinear reference.
#include <algorithm>
#include <cmath>

#include "gp_test_support.h"

namespace {

using gptest::Ch;
using gptest::Frame24;
using gptest::FrameArgb;
using gptest::SessionTest;

// The formulas, in exact rational arithmetic (integer numerators and
// denominators; the one division is correctly rounded).
uint8_t RefOnto24(uint8_t s, uint8_t a, uint8_t d) {
  // The numerator is a whole number and 255 is odd, so the quotient can never fall exactly on a
  // half and the rounding direction for ties does not matter. For s 200, a 128, d 100: 38300 / 255
  // = 150.2, so 150.
  return static_cast<uint8_t>(std::lround((s * a + d * (255.0 - a)) / 255.0));
}

uint32_t RefOntoArgb(uint32_t src, uint32_t dst) {
  const int as = Ch(src, 3), ad = Ch(dst, 3);
  // A transparent source returns the destination bit for bit, including the colour kept under
  // alpha 0. It also keeps the divisor below from being zero; with as at least 1 it is at least
  // 255.
  if (as == 0) return dst;
  // a_out = a_s + a_d (255 - a_s) / 255;  c = (c_s a_s + c_d a_d (255 - a_s) / 255) / a_out,
  // both scaled by 255 so that every term is an integer.
  const double aOut255 = 255.0 * as + ad * (255.0 - as);
  uint32_t out = static_cast<uint32_t>(std::lround(aOut255 / 255.0)) << 24;
  for (int c = 0; c < 3; ++c) {
    // The quotient is an average of the two colours with weights 255 * as and ad * (255 - as), so
    // it stays within 0 to 255. Red 255 at alpha 128 under blue at alpha 128: 4145280 / 48896 =
    // 84.8, so 85.
    const double num = 255.0 * Ch(src, c) * as + static_cast<double>(Ch(dst, c)) * ad * (255.0 - as);
    out |= static_cast<uint32_t>(std::lround(num / aOut255)) << (8 * c);
  }
  return out;
}

uint32_t RefArgbOnto24(uint32_t src, uint32_t dst) {
  // The top byte stays zero, which matches what Frame24::Get returns for a 24-bit pixel, so the
  // two can be compared directly.
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) out |= uint32_t{RefOnto24(Ch(src, c), Ch(src, 3), Ch(dst, c))} << (8 * c);
  return out;
}

// Source pixels with every kind of alpha the fast paths branch on.
uint32_t RandomArgb(std::mt19937& rng) {
  const uint32_t colour = rng() & 0xFFFFFF;
  // A quarter of the pixels are transparent and a quarter opaque; the rest draw their alpha at
  // random. The colour kept under alpha 0 exposes code that adds colour without looking at alpha.
  switch (rng() % 4) {
    case 0: return colour;               // transparent, colour kept
    case 1: return colour | 0xFF000000;  // opaque
    // The shift leaves just the low eight bits of the random number, as the alpha byte.
    default: return colour | (rng() << 24);
  }
}

// One unscaled draw, its two surfaces included. The rectangle has the same w and h on both sides,
// and it may reach past the source as well as past the surface.
struct Geometry {
  int srcW, srcH;  // the source image
  int dstW, dstH;  // the surface
  int dx, dy;      // where the source's (sx, sy) lands
  int sx, sy, w, h;
  int pad;         // extra 32-bit words per row of ARGB memory
};

// Random sizes, odd widths, padded rows, and offsets that push the draw over every edge.
std::vector<Geometry> RandomGeometries(uint32_t seed, int count) {
  // Has its own generator, so the list depends on seed and count alone and not on how many random
  // pixels a test consumes.
  std::mt19937 rng(seed);
  std::vector<Geometry> out = {{64, 48, 64, 48, 0, 0, 0, 0, 64, 48, 0}, {63, 47, 63, 47, 0, 0, 0, 0, 63, 47, 1},
                               {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0},       {5, 3, 7, 9, -2, 4, 0, 0, 5, 3, 3},
                               // whole unpadded rows shifted up and down (one block copy)
                               {64, 48, 64, 48, 0, 5, 0, 0, 64, 48, 0}, {64, 48, 64, 48, 0, -9, 0, 3, 64, 40, 0}};
  for (int i = 0; i < count; ++i) {
    Geometry g;
    g.srcW = 1 + static_cast<int>(rng() % 70);
    g.srcH = 1 + static_cast<int>(rng() % 40);
    g.dstW = 1 + static_cast<int>(rng() % 70);
    g.dstH = 1 + static_cast<int>(rng() % 40);
    // The subtraction follows the cast to int, so the start can be as low as -3 and the rectangle
    // can begin left of the image.
    g.sx = static_cast<int>(rng() % g.srcW) - 3;
    g.sy = static_cast<int>(rng() % g.srcH) - 3;
    // Up to 80 x 50 against sources of at most 70 x 40, so the rectangle often reaches past the
    // right and bottom of the image too.
    g.w = 1 + static_cast<int>(rng() % 80);
    g.h = 1 + static_cast<int>(rng() % 50);
    // Ranges from -8 to dstW + 1, so some draws hang over the left edge and a few miss the surface
    // on the right altogether.
    g.dx = static_cast<int>(rng() % (g.dstW + 10)) - 8;
    g.dy = static_cast<int>(rng() % (g.dstH + 10)) - 8;
    g.pad = static_cast<int>(rng() % 3);
    out.push_back(g);
  }
  return out;
}

// What an unscaled draw must give at surface pixel (x, y): the source pixel it
// maps to, or nothing when that lies outside the source rectangle or the image.
bool SourceOf(const Geometry& g, int x, int y, int* sx, int* sy) {
  // Undoes the shift of the draw. With dx -2 and sx 0, surface column 0 shows source column 2.
  const int u = x - g.dx + g.sx, v = y - g.dy + g.sy;
  if (x < g.dx || x >= g.dx + g.w || y < g.dy || y >= g.dy + g.h) return false;
  // Separate from the rectangle test above, because a pixel inside the rectangle may still lie
  // outside the image and must then stay unpainted. The outputs are written only once both tests
  // pass.
  if (u < 0 || u >= g.srcW || v < 0 || v >= g.srcH) return false;
  *sx = u;
  *sy = v;
  return true;
}

// Passes the same w and h for both rectangles, which keeps the scale at 1, and gives neither image
// attributes nor an abort callback.
GpStatus DrawUnscaled(GpGraphics* gr, GpBitmap* src, const Geometry& g) {
  return GdipDrawImageRectRectI(gr, src, g.dx, g.dy, g.w, g.h, g.sx, g.sy, g.w, g.h, UnitPixel, nullptr, nullptr,
                                nullptr);
}

// Puts the whole geometry into the failure trace, so a failing random case can be rebuilt by hand
// as a Geometry.
std::string Describe(const Geometry& g) {
  return "src " + std::to_string(g.srcW) + "x" + std::to_string(g.srcH) + " dst " + std::to_string(g.dstW) + "x" +
         std::to_string(g.dstH) + " at " + std::to_string(g.dx) + "," + std::to_string(g.dy) + " rect " +
         std::to_string(g.sx) + "," + std::to_string(g.sy) + " " + std::to_string(g.w) + "x" + std::to_string(g.h) +
         " pad " + std::to_string(g.pad);
}

class Draw : public SessionTest {};

TEST_F(Draw, ArgbOnto24IsExactlyTheRoundedBlend) {
  std::mt19937 rng(11);
  for (const Geometry& g : RandomGeometries(1, 40)) {
    SCOPED_TRACE(Describe(g));
    // Runs the draw for both row orders of the destination, so a sign error in the row step cannot
    // hide.
    for (bool topDown : {false, true}) {
      FrameArgb src(g.srcW, g.srcH, g.pad);
      for (int y = 0; y < g.srcH; ++y) {
        for (int x = 0; x < g.srcW; ++x) src.Set(x, y, RandomArgb(rng));
      }
      Frame24 dst(g.dstW, g.dstH, topDown);
      for (int y = 0; y < g.dstH; ++y) {
        for (int x = 0; x < g.dstW; ++x) dst.Set(x, y, rng() & 0xFFFFFF);
      }
      // The expected blend needs the old destination, which the draw overwrites in dst itself.
      Frame24 before = dst;
      GpBitmap* s = src.Image();
      GpBitmap* d = dst.Image();
      GpGraphics* gr = nullptr;
      ASSERT_EQ(GdipGetImageGraphicsContext(d, &gr), Ok);
      ASSERT_EQ(DrawUnscaled(gr, s, g), Ok);
      int bad = 0;
      for (int y = 0; y < g.dstH; ++y) {
        for (int x = 0; x < g.dstW; ++x) {
          int u, v;
          const uint32_t expected = SourceOf(g, x, y, &u, &v) ? RefArgbOnto24(src.Get(u, v), before.Get(x, y))
                                                               : before.Get(x, y);
          // The counter rises on a mismatch only and the first three are printed; the check after
          // the loops then reports the total.
          if (dst.Get(x, y) != expected && ++bad < 4) {
            ADD_FAILURE() << x << "," << y << " got " << gptest::Hex(dst.Get(x, y)) << " want "
                          << gptest::Hex(expected);
          }
        }
        // Row padding stays as it was.
        const uint8_t* row = dst.At(0, y);
        // A loop that writes whole vectors or words could spill past the last pixel; the bytes
        // from 3 * width up to the stride would show it.
        for (int p = g.dstW * 3; p < dst.stride; ++p) ASSERT_EQ(row[p], before.At(0, y)[p]);
      }
      EXPECT_EQ(bad, 0);
      GdipDeleteGraphics(gr);
      GdipDisposeImage(s);
      GdipDisposeImage(d);
    }
  }
}

// Both with the processor's vector loops and with the plain ones.
TEST_F(Draw, ArgbOntoArgbIsExactlyTheNonPremultipliedOver) {
  std::mt19937 rng(12);
  int run = 0;
  for (const Geometry& g : RandomGeometries(2, 80)) {
    // Alternates per geometry, so the vector loops and the plain loops are held to the same exact
    // reference.
    const bool fast = run++ % 2 == 0;
    GdipQvSetCpuTier(fast ? "avx2" : "c");
    SCOPED_TRACE(Describe(g) + (fast ? "" : ", plain loops"));
    FrameArgb src(g.srcW, g.srcH, g.pad);
    // Pads of 0, 1 and 2 become 1, 2 and 0, so source and destination never share a pad and a
    // mixed-up stride shows.
    FrameArgb dst(g.dstW, g.dstH, (g.pad + 1) % 3);
    for (int y = 0; y < g.srcH; ++y) {
      for (int x = 0; x < g.srcW; ++x) src.Set(x, y, RandomArgb(rng));
    }
    for (int y = 0; y < g.dstH; ++y) {
      for (int x = 0; x < g.dstW; ++x) dst.Set(x, y, RandomArgb(rng));
    }
    const FrameArgb before = dst;
    GpBitmap* s = src.Image();
    GpBitmap* d = dst.Image();
    GpGraphics* gr = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(d, &gr), Ok);
    ASSERT_EQ(DrawUnscaled(gr, s, g), Ok);
    int bad = 0;
    for (int y = 0; y < g.dstH; ++y) {
      for (int x = 0; x < g.dstW; ++x) {
        int u, v;
        const uint32_t expected =
            SourceOf(g, x, y, &u, &v) ? RefOntoArgb(src.Get(u, v), before.Get(x, y)) : before.Get(x, y);
        if (dst.Get(x, y) != expected && ++bad < 4) {
          ADD_FAILURE() << x << "," << y << " src " << gptest::Hex(src.Get(u, v)) << " dst "
                        << gptest::Hex(before.Get(x, y)) << " got " << gptest::Hex(dst.Get(x, y)) << " want "
                        << gptest::Hex(expected);
        }
      }
    }
    EXPECT_EQ(bad, 0);
    GdipDeleteGraphics(gr);
    GdipDisposeImage(s);
    GdipDisposeImage(d);
  }
  // There are 86 geometries and the last one ran with "c", so the vector tier is selected again
  // before leaving.
  GdipQvSetCpuTier("avx2");
}

TEST_F(Draw, OntoTransparentBlackGivesTheSourcePixelOrNothing) {
  FrameArgb src(4, 1);
  // Over transparent black the formula reduces to the source itself, even at alpha 1. Going
  // through 8-bit premultiplied values would lose that colour, as 0xAB * 1 / 255 is below one.
  const uint32_t pixels[4] = {0x00123456, 0x01ABCDEF, 0x80FF0080, 0xFF000001};
  for (int x = 0; x < 4; ++x) src.Set(x, 0, pixels[x]);
  GpBitmap* s = src.Image();
  GpBitmap* scratch = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(4, 1, 0, PixelFormat32bppARGB, nullptr, &scratch), Ok);
  GpGraphics* gr = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(scratch, &gr), Ok);
  ASSERT_EQ(GdipDrawImageRectRectI(gr, s, 0, 0, 4, 1, 0, 0, 4, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
  const auto out = gptest::ReadArgb(scratch);
  // The source pixel has alpha 0, so its colour 0x123456 must not appear in the scratch image.
  EXPECT_EQ(out[0], 0u);
  for (int x = 1; x < 4; ++x) EXPECT_EQ(out[x], pixels[x]) << x;
  GdipDeleteGraphics(gr);
  GdipDisposeImage(scratch);
  GdipDisposeImage(s);
}

// The composition's two full-frame cases, on random sizes against plain loops.
TEST_F(Draw, FullFrameFastPathsMatchPlainLoops) {
  std::mt19937 rng(13);
  for (int i = 0; i < 30; ++i) {
    // Widths from 1 to 157 and heights from 1 to 23 leave varied remainders after whole vectors,
    // so the tails of the rows are exercised too.
    const int w = 1 + static_cast<int>(rng() % 157), h = 1 + static_cast<int>(rng() % 23);
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Frame24 picture(w, h, i % 2);
    for (auto& b : picture.bytes) b = static_cast<uint8_t>(rng());
    GpBitmap* input = picture.Image();

    // 24-bit picture into a fresh ARGB scratch image: every pixel, alpha 255.
    GpBitmap* scratch = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppARGB, nullptr, &scratch), Ok);
    GpGraphics* gs = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(scratch, &gs), Ok);
    ASSERT_EQ(GdipDrawImageRectRectI(gs, input, 0, 0, w, h, 0, 0, w, h, UnitPixel, nullptr, nullptr, nullptr), Ok);
    GdipDeleteGraphics(gs);
    // ReadArgb gives the pixels row after row with no padding, hence the index y * w + x.
    auto words = gptest::ReadArgb(scratch);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) ASSERT_EQ(words[y * w + x], 0xFF000000u | picture.Get(x, y)) << x << "," << y;
    }

    // The (mostly opaque) scratch back onto a 24-bit frame, a few pixels not opaque.
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(scratch, nullptr, 3, PixelFormat32bppARGB, &data), Ok);
    auto* px = static_cast<uint32_t*>(data.Scan0);
    // Replaces at most one pixel in seven, since positions may repeat; an image of fewer than
    // seven pixels stays fully opaque. Isolated changes inside opaque runs test where a fast path
    // switches.
    for (int k = 0; k < w * h / 7; ++k) px[rng() % (w * h)] = RandomArgb(rng);
    GdipBitmapUnlockBits(scratch, &data);
    // Read again after the unlock, because the reference must use the altered pixels and not the
    // opaque ones checked above.
    words = gptest::ReadArgb(scratch);
    // Row order changes with i % 3 here and with i % 2 for the picture, so the four combinations
    // come up within the first four rounds.
    Frame24 frame(w, h, i % 3 == 0);
    for (auto& b : frame.bytes) b = static_cast<uint8_t>(rng());
    for (int y = 0; y < h; ++y) {
      // The random fill above also covered the row padding. Setting it to zero gives the check
      // after the draw a known value.
      std::fill(frame.At(0, y) + 3 * w, frame.At(0, y) + frame.stride, 0);
    }
    const Frame24 before = frame;
    GpBitmap* out = frame.Image();
    GpGraphics* gf = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(out, &gf), Ok);
    ASSERT_EQ(GdipDrawImageRectRectI(gf, scratch, 0, 0, w, h, 0, 0, w, h, UnitPixel, nullptr, nullptr, nullptr), Ok);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(frame.Get(x, y), RefArgbOnto24(words[y * w + x], before.Get(x, y))) << x << "," << y;
      }
      for (int p = 3 * w; p < frame.stride; ++p) ASSERT_EQ(frame.At(0, y)[p], 0) << "row padding";
    }
    GdipDeleteGraphics(gf);
    GdipDisposeImage(out);
    GdipDisposeImage(scratch);
    GdipDisposeImage(input);
  }
}

TEST_F(Draw, TwentyFourOntoTwentyFourIsACopyOfTheCoveredPart) {
  std::mt19937 rng(14);
  for (const Geometry& g : RandomGeometries(3, 30)) {
    SCOPED_TRACE(Describe(g));
    // The pad serves here as a choice of row order: 1 makes the source top-down, 2 the
    // destination, 0 neither.
    Frame24 src(g.srcW, g.srcH, g.pad == 1);
    Frame24 dst(g.dstW, g.dstH, g.pad == 2);
    for (auto& b : src.bytes) b = static_cast<uint8_t>(rng());
    for (auto& b : dst.bytes) b = static_cast<uint8_t>(rng());
    const Frame24 before = dst;
    GpBitmap* s = src.Image();
    GpBitmap* d = dst.Image();
    GpGraphics* gr = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(d, &gr), Ok);
    ASSERT_EQ(DrawUnscaled(gr, s, g), Ok);
    // Starts from the old destination, so uncovered pixels and row padding are already as they
    // must stay, and comparing the whole buffers checks them along with the copy.
    Frame24 expected = before;
    for (int y = 0; y < g.dstH; ++y) {
      for (int x = 0; x < g.dstW; ++x) {
        int u, v;
        if (SourceOf(g, x, y, &u, &v)) expected.Set(x, y, src.Get(u, v));
      }
    }
    EXPECT_EQ(dst.bytes, expected.bytes);
    GdipDeleteGraphics(gr);
    GdipDisposeImage(s);
    GdipDisposeImage(d);
  }
}

// A turned picture (48 wide, 64 high) drawn with the frame's rectangle (64 x 48):
// the part of the source rectangle beyond the picture leaves the frame as it was.
TEST_F(Draw, SourceRectangleBeyondTheImageIsNotSmeared) {
  Frame24 input(64, 48);
  for (int y = 0; y < 48; ++y) {
    // Multiplying by 0x010101 repeats one grey level in the three channels. Levels run from 20 at
    // the top left to 130 at the bottom right.
    for (int x = 0; x < 64; ++x) input.Set(x, y, 0x010101u * static_cast<uint32_t>((x + y) % 200 + 20));
  }
  GpBitmap* in = input.Image();
  // Turns the image object to 48 x 64. The pixels read through input stay unturned, which the
  // mapping check below depends on.
  ASSERT_EQ(GdipImageRotateFlip(in, Rotate90FlipNone), Ok);
  for (bool scaled : {false, true}) {
    SCOPED_TRACE(scaled ? "drawn through the resampler" : "unscaled");
    Frame24 frame(64, 48);
    for (auto& b : frame.bytes) b = 0x55;
    GpBitmap* out = frame.Image();
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(out, &g), Ok);
    // A quarter-pixel shift sends the draw through the resampler with the same coverage.
    const float off = scaled ? 0.25f : 0.0f;
    ASSERT_EQ(GdipDrawImageRectRect(g, in, off, 0, 64, 48, 0, 0, 64, 48, UnitPixel, nullptr, nullptr, nullptr), Ok);
    for (int y = 0; y < 48; ++y) {
      // Column 48 is the first beyond the picture. Even with the shift its centre maps to 48.5 -
      // 0.25 = 48.25, past the width of 48, while column 47 maps to 47.25 and is still drawn.
      for (int x = 48; x < 64; ++x) ASSERT_EQ(frame.Get(x, y), 0x555555u) << x << "," << y;
    }
    if (!scaled) {
      // Turned: picture (x, y) of the turned image is input (y, 47 - x).
      for (int y = 0; y < 48; ++y) {
        // The top left pixel shows the bottom left input pixel (0, 47), as in a clockwise quarter
        // turn. Checked for the unscaled draw only, since the shifted one mixes neighbours.
        for (int x = 0; x < 48; ++x) ASSERT_EQ(frame.Get(x, y), input.Get(y, 47 - x)) << x << "," << y;
      }
    }
    GdipDeleteGraphics(g);
    GdipDisposeImage(out);
  }
  GdipDisposeImage(in);
}

// Bilinear sample of premultiplied pixels at (u, v), taps clamped to the image.
std::array<double, 4> Bilinear(const FrameArgb& img, double u, double v) {
  // Colour is weighted by alpha before the taps are mixed, so a nearly transparent neighbour
  // contributes little colour. Entries 0 to 2 are the colour channels and entry 3 is alpha.
  auto premul = [&](int x, int y) {
    x = std::clamp(x, 0, img.width - 1);
    y = std::clamp(y, 0, img.height - 1);
    const uint32_t p = img.Get(x, y);
    const double a = Ch(p, 3);
    return std::array<double, 4>{Ch(p, 0) * a / 255, Ch(p, 1) * a / 255, Ch(p, 2) * a / 255, a};
  };
  // Pixel centres lie at half coordinates: u = 0.5 gives fu = 0, which is pixel 0 alone with no
  // share of its neighbour.
  const double fu = u - 0.5, fv = v - 0.5;
  // floor, not a cast alone, because fu can be negative. For u = 0.25 it gives x0 = -1 and wx =
  // 0.75, and the clamp then makes both taps pixel 0.
  const int x0 = static_cast<int>(std::floor(fu)), y0 = static_cast<int>(std::floor(fv));
  const double wx = fu - x0, wy = fv - y0;
  const auto p00 = premul(x0, y0), p10 = premul(x0 + 1, y0), p01 = premul(x0, y0 + 1), p11 = premul(x0 + 1, y0 + 1);
  std::array<double, 4> out{};
  for (int c = 0; c < 4; ++c) {
    out[c] = (p00[c] * (1 - wx) + p10[c] * wx) * (1 - wy) + (p01[c] * (1 - wx) + p11[c] * wx) * wy;
  }
  return out;
}

// One scaled draw in floating-point coordinates: the destination rectangle first, then the source
// rectangle.
struct ScaleCase {
  float dx, dy, dw, dh, sx, sy, sw, sh;
};

TEST_F(Draw, ScaledDrawsAreBilinearOfPremultipliedPixelsWithinOne) {
  std::mt19937 rng(15);
  // A smooth picture with a translucent corner, so rounding of the taps shows; and
  // a faint one (alpha 8 to 40), whose colours must survive premultiplying.
  FrameArgb smooth(23, 17), faint(23, 17);
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 23; ++x) {
      // The corner's alpha climbs from 90 to 160 across eight columns and jumps to 255 at its
      // border, so taps with different alpha meet there.
      const uint32_t a = (x < 8 && y < 6) ? 90 + x * 10 : 255;
      const uint32_t colour = ((x * 11) << 16) | ((y * 15) << 8) | ((x * y) % 256);
      smooth.Set(x, y, (a << 24) | colour);
      // At alpha 8, colour 200 premultiplies to 6.3. Stored as the byte 6 it would come back as
      // 191, far outside the tolerance of one, so this image demands finer intermediate values.
      faint.Set(x, y, ((8 + (x + y) % 33) << 24) | colour);
    }
  }
  for (const FrameArgb* source : {&smooth, &faint}) {
  const FrameArgb& src = *source;
  // The cases enlarge, shrink (23 x 17 to 11 x 8) and shift at equal size. The last one takes a
  // source rectangle that hangs four pixels over each side of the image.
  const ScaleCase cases[] = {
      {0, 0, 64, 48, 0, 0, 23, 17},      {3.5f, 2.25f, 40, 30, 0, 0, 23, 17}, {-5, -7, 80, 60, 2, 1, 20, 15},
      {1, 1, 11, 8, 0, 0, 23, 17},       {0.3f, 0.7f, 23, 17, 0, 0, 23, 17},  {10, 5, 37.5f, 21.2f, 3.3f, 2.1f, 12, 9},
      {0, 0, 64, 48, -4, -4, 31, 25},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy) + " " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh));
    for (bool onto24 : {true, false}) {
      Frame24 d24(64, 48);
      FrameArgb dArgb(64, 48);
      for (auto& b : d24.bytes) b = static_cast<uint8_t>(rng());
      for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) dArgb.Set(x, y, RandomArgb(rng));
      }
      const Frame24 before24 = d24;
      const FrameArgb beforeArgb = dArgb;
      // Image() cannot be called on a const object. The draw uses this image purely as its source.
      GpBitmap* s = const_cast<FrameArgb&>(src).Image();
      GpBitmap* d = onto24 ? d24.Image() : dArgb.Image();
      GpGraphics* g = nullptr;
      ASSERT_EQ(GdipGetImageGraphicsContext(d, &g), Ok);
      ASSERT_EQ(GdipDrawImageRectRect(g, s, c.dx, c.dy, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh, UnitPixel, nullptr,
                                      nullptr, nullptr),
                Ok);
      int worst = 0;
      for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
          const double cx = x + 0.5, cy = y + 0.5;
          // Maps the pixel centre back into the source. In the first case, column 0 gives 0.5 * 23
          // / 64 = 0.18.
          const double u = c.sx + (cx - c.dx) * c.sw / c.dw, v = c.sy + (cy - c.dy) * c.sh / c.dh;
          // Both the destination rectangle and the image bounds 23 x 17 decide. In the last case
          // column 7 maps to -0.37 and stays untouched, while column 8 maps to 0.12 and is drawn.
          const bool covered = cx >= c.dx && cx < c.dx + c.dw && cy >= c.dy && cy < c.dy + c.dh && u >= 0 &&
                               u < 23 && v >= 0 && v < 17;
          const uint32_t got = onto24 ? d24.Get(x, y) : dArgb.Get(x, y);
          const uint32_t old = onto24 ? before24.Get(x, y) : beforeArgb.Get(x, y);
          if (!covered) {
            ASSERT_EQ(got, old) << "outside the draw: " << x << "," << y;
            continue;
          }
          const auto p = Bilinear(src, u, v);
          for (int ch = 0; ch < (onto24 ? 3 : 4); ++ch) {
            double want;
            const double a = p[3];
            if (onto24) {
              // p already holds colour times alpha, so multiplying it by a again would darken the
              // result.
              want = p[ch] + Ch(old, ch) * (255 - a) / 255;
            } else {
              const double ad = Ch(old, 3), aOut = a + ad * (255 - a) / 255;
              // Undoes the premultiplication for a destination that stores plain colour: p * 255
              // is colour times alpha, on the same scale as the destination's term. The zero test
              // guards the division and keeps the old colour.
              want = ch == 3 ? aOut : (aOut == 0 ? Ch(old, ch) : (p[ch] * 255 + Ch(old, ch) * ad * (255 - a) / 255) / aOut);
            }
            // Keeps the largest error in a channel over the whole surface, so one check after the
            // loops judges the draw and reports how far off it was.
            worst = std::max(worst, static_cast<int>(std::abs(Ch(got, ch) - std::lround(want))));
          }
        }
      }
      EXPECT_LE(worst, 1) << (onto24 ? "onto 24-bit" : "onto ARGB") << (source == &faint ? ", faint" : "");
      GdipDeleteGraphics(g);
      GdipDisposeImage(s);
      GdipDisposeImage(d);
    }
  }
  }
}

TEST_F(Draw, OneColourImagesScaleToExactlyThatColour) {
  for (uint32_t colour : {0xFF3366CCu, 0xFF000000u, 0xFFFFFFFFu}) {
    FrameArgb src(7, 5);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) src.Set(x, y, colour);
    }
    GpBitmap* s = src.Image();
    // Enlarging, shrinking and overhanging the frame must all give the exact colour. Weights that
    // summed to slightly less than one would turn white 255 into 254.
    for (const ScaleCase& c : {ScaleCase{2.5f, 3.25f, 41, 29, 0, 0, 7, 5}, ScaleCase{0, 0, 3, 2, 0, 0, 7, 5},
                               ScaleCase{-10, -10, 100, 100, 0, 0, 7, 5}}) {
      Frame24 frame(64, 48);
      GpBitmap* d = frame.Image();
      GpGraphics* g = nullptr;
      ASSERT_EQ(GdipGetImageGraphicsContext(d, &g), Ok);
      ASSERT_EQ(GdipDrawImageRectRect(g, s, c.dx, c.dy, c.dw, c.dh, 0, 0, 7, 5, UnitPixel, nullptr, nullptr, nullptr),
                Ok);
      for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
          // Covered exactly where the pixel centre lies inside the destination rectangle.
          const bool covered = x + 0.5 >= c.dx && x + 0.5 < c.dx + c.dw && y + 0.5 >= c.dy && y + 0.5 < c.dy + c.dh;
          // In the first case column 2 has its centre exactly on the left edge, 2.5, and is
          // covered; column 43 lies exactly on the right edge, 43.5, and is not.
          ASSERT_EQ(frame.Get(x, y), covered ? (colour & 0xFFFFFF) : 0u) << x << "," << y;
        }
      }
      GdipDeleteGraphics(g);
      GdipDisposeImage(d);
    }
    GdipDisposeImage(s);
  }
}

TEST_F(Draw, HalfPixelShiftAveragesNeighbours) {
  FrameArgb src(2, 1);
  src.Set(0, 0, 0xFF000000);
  // 0xC8 is 200, so halfway to black is 100, the 0x64 expected below.
  src.Set(1, 0, 0xFFC8C8C8);
  GpBitmap* s = src.Image();
  Frame24 frame(4, 1);
  GpBitmap* d = frame.Image();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(d, &g), Ok);
  // Centres at 0.5 .. 3.5 against a picture placed at 0.5: samples at 0, 1, 2 (clamped).
  ASSERT_EQ(GdipDrawImageRectRect(g, s, 0.5f, 0, 2, 1, 0, 0, 2, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
  EXPECT_EQ(frame.Get(0, 0), 0x000000u);  // sample 0.0: clamped edge, all black
  EXPECT_EQ(frame.Get(1, 0), 0x646464u);  // sample 1.0: halfway
  EXPECT_EQ(frame.Get(2, 0), 0u);         // centre 2.5 is past the rectangle
  // The same fraction on both rectangles keeps the draw exact.
  ASSERT_EQ(GdipDrawImageRectRect(g, s, 2.5f, 0, 2, 1, 0.5f, 0, 2, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
  EXPECT_EQ(frame.Get(2, 0), 0x000000u);
  // Centre 3.5 maps to 3.5 - 2.5 + 0.5 = 1.5, the centre of source pixel 1, so no neighbour is
  // mixed in.
  EXPECT_EQ(frame.Get(3, 0), 0xC8C8C8u);
  GdipDeleteGraphics(g);
  GdipDisposeImage(d);
  GdipDisposeImage(s);
}

TEST_F(Draw, TransparentSourceNeverChangesTheDestination) {
  std::mt19937 rng(16);
  FrameArgb src(9, 7);
  for (int y = 0; y < 7; ++y) {
    // Alpha is zero but the colour is random, so a path that forgets to weigh colour by alpha
    // changes the destination.
    for (int x = 0; x < 9; ++x) src.Set(x, y, rng() & 0x00FFFFFF);
  }
  GpBitmap* s = src.Image();
  // The first case draws at size 1:1 and the second goes through scaling, so both routes must
  // leave the bytes alone.
  for (const ScaleCase& c : {ScaleCase{0, 0, 9, 7, 0, 0, 9, 7}, ScaleCase{1.5f, 0.5f, 30, 20, 0, 0, 9, 7}}) {
    Frame24 f24(32, 24);
    FrameArgb fArgb(32, 24);
    for (auto& b : f24.bytes) b = static_cast<uint8_t>(rng());
    // The random alpha bytes matter: dividing and multiplying by a small destination alpha could
    // change its colour, yet the buffers are compared byte for byte.
    for (auto& b : fArgb.bytes) b = static_cast<uint8_t>(rng());
    const auto b24 = f24.bytes, bArgb = fArgb.bytes;
    for (GpBitmap* d : {f24.Image(), fArgb.Image()}) {
      GpGraphics* g = nullptr;
      ASSERT_EQ(GdipGetImageGraphicsContext(d, &g), Ok);
      ASSERT_EQ(GdipDrawImageRectRect(g, s, c.dx, c.dy, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh, UnitPixel, nullptr,
                                      nullptr, nullptr),
                Ok);
      GdipDeleteGraphics(g);
      GdipDisposeImage(d);
    }
    EXPECT_EQ(f24.bytes, b24);
    EXPECT_EQ(fArgb.bytes, bArgb);
  }
  GdipDisposeImage(s);
}

TEST_F(Draw, DegenerateRectanglesAndAbort) {
  Frame24 frame(8, 8);
  for (auto& b : frame.bytes) b = 9;
  const auto before = frame.bytes;
  GpBitmap* d = frame.Image();
  FrameArgb src(2, 2);
  for (int i = 0; i < 4; ++i) src.Set(i % 2, i / 2, 0xFFFFFFFF);
  GpBitmap* s = src.Image();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(d, &g), Ok);
  // An empty rectangle on either side, or one wholly outside its surface or image, counts as
  // success with nothing drawn and not as an invalid argument.
  EXPECT_EQ(GdipDrawImageRectRectI(g, s, 0, 0, 0, 8, 0, 0, 2, 2, UnitPixel, nullptr, nullptr, nullptr), Ok);
  EXPECT_EQ(GdipDrawImageRectRectI(g, s, 0, 0, 8, 8, 0, 0, 0, 2, UnitPixel, nullptr, nullptr, nullptr), Ok);
  EXPECT_EQ(GdipDrawImageRectRectI(g, s, 20, 20, 8, 8, 0, 0, 2, 2, UnitPixel, nullptr, nullptr, nullptr), Ok);
  EXPECT_EQ(GdipDrawImageRectRectI(g, s, 0, 0, 8, 8, 50, 50, 2, 2, UnitPixel, nullptr, nullptr, nullptr), Ok);
  // Asks to stop as soon as it is called. The draw must then report Aborted with no pixel written,
  // which the buffer check after it confirms.
  auto abort = [](void*) -> BOOL { return TRUE; };
  EXPECT_EQ(GdipDrawImageRectRectI(g, s, 0, 0, 8, 8, 0, 0, 2, 2, UnitPixel, nullptr, abort, nullptr), Aborted);
  EXPECT_EQ(frame.bytes, before);
  // A negative width mirrors, as a destination rectangle running leftwards.
  src.Set(0, 0, 0xFF0000FF);
  ASSERT_EQ(GdipDrawImageRectRectI(g, s, 2, 0, -2, 1, 0, 0, 2, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
  // The rectangle runs from x = 2 down to 0, so source pixel 0 lands on column 1 and source pixel
  // 1, still white, on column 0.
  EXPECT_EQ(frame.Get(0, 0), 0xFFFFFFu);
  EXPECT_EQ(frame.Get(1, 0), 0x0000FFu);
  GdipDeleteGraphics(g);
  GdipDisposeImage(s);
  GdipDisposeImage(d);
}

TEST_F(Draw, ImageOntoItsOwnSurfaceReadsThePixelsBeforeTheDraw) {
  Frame24 frame(16, 4, true);
  for (int x = 0; x < 16; ++x) {
    // Column x holds grey level x, so a pixel tells which column it came from.
    for (int y = 0; y < 4; ++y) frame.Set(x, y, static_cast<uint32_t>(x * 0x10101));
  }
  const Frame24 original = frame;
  GpBitmap* image = frame.Image();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(image, &g), Ok);
  // Source and destination overlap by 13 columns. Copying left to right in place would overwrite
  // column 3 with level 0 before column 6 reads it, and the first three columns would repeat
  // across the row.
  ASSERT_EQ(GdipDrawImageRectRectI(g, image, 3, 0, 16, 4, 0, 0, 16, 4, UnitPixel, nullptr, nullptr, nullptr), Ok);
  for (int x = 3; x < 16; ++x) EXPECT_EQ(frame.Get(x, 2), original.Get(x - 3, 2)) << x;
  GdipDeleteGraphics(g);
  GdipDisposeImage(image);
}

TEST_F(Draw, NeverDrawnScratchDrawsNothingAndLockedImagesAreRefused) {
  Frame24 frame(8, 8);
  for (auto& b : frame.bytes) b = 77;
  const auto before = frame.bytes;
  GpBitmap* d = frame.Image();
  GpBitmap* scratch = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(8, 8, 0, PixelFormat32bppARGB, nullptr, &scratch), Ok);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(d, &g), Ok);
  // The scratch image was created without pixel memory from the caller and has not been drawn on;
  // it must act as fully transparent, so the draw succeeds and changes nothing.
  EXPECT_EQ(GdipDrawImageRectRectI(g, scratch, 0, 0, 8, 8, 0, 0, 8, 8, UnitPixel, nullptr, nullptr, nullptr), Ok);
  EXPECT_EQ(frame.bytes, before);
  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(scratch, nullptr, 3, PixelFormat32bppARGB, &data), Ok);
  // The same draw that succeeded above is refused while the lock is held, and so is the rotation
  // after it.
  EXPECT_EQ(GdipDrawImageRectRectI(g, scratch, 0, 0, 8, 8, 0, 0, 8, 8, UnitPixel, nullptr, nullptr, nullptr),
            WrongState);
  EXPECT_EQ(GdipImageRotateFlip(scratch, Rotate90FlipNone), WrongState);
  // Ends the lock before the image is disposed of.
  GdipBitmapUnlockBits(scratch, &data);
  GdipDeleteGraphics(g);
  GdipDisposeImage(scratch);
  GdipDisposeImage(d);
}

}  // namespace
