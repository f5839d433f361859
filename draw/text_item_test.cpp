// Text items: the five effects, their colours and alpha, layout rectangles and
// wrapping, the font fallback, textures, and the values that draw nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "draw/overlay_draw.h"
#include "draw/test_settings.h"
#include "draw/test_support.h"
#include "gdiplus/gdiplus_testing.h"
#include "gdiplus/gdiplus_text_ext.h"

namespace {

using qv_test::Box;
using qv_test::CompareFrames;
using qv_test::InkBox;
using qv_test::InkCount;
using qv_test::ResetRecord;
using qv_test::Rgb;
using qv_test::Settings;
using qv_test::TestFrame;

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGrey{60, 90, 120};

// Item 0 of a reset record, made visible with `text`.
Settings TextItem(const char* text, int effect = 0) {
  Settings s = ResetRecord();
  s->SetTextVisible(0, 1);
  s->SetText(0, text);
  s->SetTextEffect(0, effect);
  return s;
}

void Draw(const OverlaySettings& s, TestFrame& f, int item = 0) {
  DrawTextItem(s, item, f.width(), f.height(), f.surface());
}

// Every colour the effect uses set to `c`, so an item draws in one colour.
void SetAllColours(OverlaySettings& s, Rgb c, int item = 0) {
  s.SetTextColor(item, c.r, c.g, c.b);
  s.SetTextFillColor(item, c.r, c.g, c.b);
  s.SetTextOutlineColor(item, c.r, c.g, c.b);
  s.SetTextHatch(item, HatchStyleCross, c.r, c.g, c.b, c.r, c.g, c.b);
}

std::string TexturePath(const std::string& name) { return qv_test::TempDir() + "/" + name; }

// A one-colour opaque texture: effect 4 then draws like a solid colour.
std::string UniformTexture(Rgb c) {
  const std::string path = TexturePath("uniform-" + qv_test::ToString(c) + ".png");
  const uint32_t argb = 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
  EXPECT_TRUE(qv_test::WritePngFile(path, 4, 4, std::vector<uint32_t>(16, argb)));
  return path;
}

// A pixel drawn in colour c over black through a coverage k has every channel
// at c * k / 255, within rounding.
bool IsShadeOf(Rgb p, Rgb c, int tolerance) {
  const int top = std::max({c.r, c.g, c.b});
  const int ptop = c.r == top ? p.r : c.g == top ? p.g : p.b;
  auto near = [&](int pc, int cc) { return std::abs(pc - (cc * ptop + top / 2) / top) <= tolerance; };
  return near(p.r, c.r) && near(p.g, c.g) && near(p.b, c.b);
}

// The item drawn in white at alpha 255 on black: each pixel's red byte is the
// coverage of the item's shape there.
void DrawCoverage(const OverlaySettings& item, TestFrame& f) {
  Settings white = qv_test::CopyRecord(item);
  if (white->m_textEffect[0] == 4) {
    white->SetTextEffect(0, 0);  // the same glyphs, in a solid colour
  }
  SetAllColours(*white, kWhite);
  white->SetTextAlpha(0, 255);
  f.Fill(kBlack);
  Draw(*white, f);
}

TEST(TextItemTest, ResetItemIsOpaqueRedTwentyPixelArialAtTheOrigin) {
  Settings s = TextItem("Hamburg");
  TestFrame f(160, 48);
  Draw(*s, f);
  qv_test::SaveFrame(f, "text-reset-item");

  const Box box = InkBox(f, kBlack);
  ASSERT_FALSE(box.empty());
  EXPECT_LE(box.x0, 2);
  EXPECT_LE(box.y0, 6);  // the line's top is at y = 0; "H" starts below the ascent gap
  EXPECT_GE(box.height(), 16);  // cap height plus the descender of "g" at 20 px
  EXPECT_LE(box.y1, 23);
  int opaque = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb p = f.At(x, y);
      EXPECT_TRUE(p.g == 0 && p.b == 0) << x << "," << y << " " << qv_test::ToString(p);
      opaque += p == Rgb{255, 0, 0} ? 1 : 0;
    }
  }
  EXPECT_GT(opaque, 40);

  // "Arial" is the metric alias Liberation Sans, not the generic family.
  Settings liberation = TextItem("Hamburg");
  liberation->SetTextFont(0, "Liberation Sans", 20);
  TestFrame expected(160, 48);
  Draw(*liberation, expected);
  const auto same = CompareFrames(f, expected, 0, "text-reset-vs-liberation");
  EXPECT_EQ(same.differing, 0) << same.report;

  Settings generic = TextItem("Hamburg");
  generic->SetTextFont(0, "DejaVu Sans", 20);
  TestFrame other(160, 48);
  Draw(*generic, other);
  EXPECT_GT(qv_test::CountDiffering(f, other), 50);
}

struct EffectColourCase {
  int effect;
  Rgb colour;  // what the inked pixels are shades of
};

class EffectColourTest : public ::testing::TestWithParam<EffectColourCase> {};

TEST_P(EffectColourTest, InkIsTheEffectsColour) {
  const EffectColourCase& c = GetParam();
  Settings s = TextItem("Olympus 42", c.effect);
  s->SetTextFont(0, "Arial", 32);
  s->SetTextFontStyle(0, FontStyleBold);
  s->SetTextColor(0, 10, 200, 30);
  s->SetTextOutlineColor(0, 200, 40, 220);
  s->SetTextFillColor(0, 250, 180, 0);
  s->SetTextHatch(0, HatchStyleCross, 0, 120, 255, 0, 120, 255);
  s->SetTextTextureFile(0, UniformTexture({90, 250, 250}).c_str());
  TestFrame f(240, 48);
  Draw(*s, f);
  qv_test::SaveFrame(f, "text-effect-colour-" + std::to_string(c.effect));

  int inked = 0;
  int full = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb p = f.At(x, y);
      if (p == kBlack) continue;
      ++inked;
      full += p == c.colour ? 1 : 0;
      ASSERT_TRUE(IsShadeOf(p, c.colour, 1)) << "effect " << c.effect << " at " << x << "," << y << ": "
                                             << qv_test::ToString(p) << " is no shade of "
                                             << qv_test::ToString(c.colour);
    }
  }
  EXPECT_GT(inked, 200);
  if (c.effect != 1) {
    EXPECT_GT(full, 100);  // filled letters have fully covered inner pixels
  }
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectColourTest,
                         ::testing::Values(EffectColourCase{0, {10, 200, 30}}, EffectColourCase{1, {200, 40, 220}},
                                           EffectColourCase{3, {0, 120, 255}}, EffectColourCase{4, {90, 250, 250}}));

TEST(TextItemTest, ResetOutlineIsGreenAndFilledOutlineIsRedInside) {
  Settings outline = TextItem("Outline", 1);
  outline->SetTextFont(0, "Arial", 40);
  TestFrame f1(200, 60);
  Draw(*outline, f1);
  ASSERT_GT(InkCount(f1, kBlack), 100);
  for (int y = 0; y < f1.height(); ++y) {
    for (int x = 0; x < f1.width(); ++x) {
      const Rgb p = f1.At(x, y);
      ASSERT_TRUE(p.r == 0 && p.b == 0) << x << "," << y << " " << qv_test::ToString(p);
    }
  }

  Settings filled = TextItem("Outline", 2);
  filled->SetTextFont(0, "Arial", 40);
  TestFrame f2(200, 60);
  Draw(*filled, f2);
  qv_test::SaveFrame(f2, "text-filled-outline-reset");
  int red = 0;
  int green = 0;
  for (int y = 0; y < f2.height(); ++y) {
    for (int x = 0; x < f2.width(); ++x) {
      const Rgb p = f2.At(x, y);
      EXPECT_EQ(p.b, 0);
      red += p == Rgb{255, 0, 0} ? 1 : 0;
      green += p.g > 128 ? 1 : 0;
    }
  }
  EXPECT_GT(red, 50);
  EXPECT_GT(green, 100);
}

// With S the stroke's coverage (effect 1 in white) and U the union of fill and
// stroke (effect 2 in white), a red fill under a green outline leaves green = S
// and red = (1 - S) F = U - S. Fill drawn over the stroke would leave red = F.
TEST(TextItemTest, FilledOutlineStrokesOverTheFill) {
  auto item = [](int effect) {
    Settings s = TextItem("Bold Go", effect);
    s->SetTextFont(0, "Arial", 48);
    s->SetTextFontStyle(0, FontStyleBold);
    return s;
  };
  TestFrame stroke(220, 64);
  DrawCoverage(*item(1), stroke);
  TestFrame both(220, 64);
  DrawCoverage(*item(2), both);

  Settings s = item(2);
  s->SetTextFillColor(0, 255, 0, 0);
  s->SetTextOutlineColor(0, 0, 255, 0);
  TestFrame f(220, 64);
  Draw(*s, f);
  qv_test::SaveFrame(f, "text-outline-over-fill");

  int overlapping = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const int S = stroke.At(x, y).r;
      const int U = both.At(x, y).r;
      const Rgb p = f.At(x, y);
      ASSERT_NEAR(p.g, S, 1) << x << "," << y;
      ASSERT_NEAR(p.r, U - S, 2) << x << "," << y;
      EXPECT_EQ(p.b, 0);
      overlapping += (S > 64 && U - S > 64) ? 1 : 0;
    }
  }
  EXPECT_GT(overlapping, 20);  // the stroke runs over filled pixels, so the order shows
}

struct AlphaCase {
  int effect;
  int alpha;  // as stored
};

class TextAlphaTest : public ::testing::TestWithParam<AlphaCase> {};

// Expected pixels from the coverage of the opaque drawing: over a grey frame a
// colour c at alpha a and coverage k gives d + (c - d) k a / 255^2 per channel,
// within 1 (the drawing composites premultiplied). Effect 2 is fill then
// stroke; its fill coverage F comes from the drawing with a black outline,
// B = F (1 - S), where that is well defined.
TEST_P(TextAlphaTest, ColoursBlendWithTheLowEightBitsOfTheAlpha) {
  const AlphaCase& c = GetParam();
  const int a = c.alpha & 0xFF;
  constexpr Rgb kColour{250, 30, 140};
  constexpr Rgb kOutline{20, 240, 60};

  Settings s = TextItem("Alpha Wq", c.effect);
  s->SetTextFont(0, "Arial", 40);
  s->SetTextFontStyle(0, FontStyleBold);
  SetAllColours(*s, kColour);
  s->SetTextOutlineColor(0, kOutline.r, kOutline.g, kOutline.b);
  s->SetTextAlpha(0, c.alpha);

  TestFrame cover(200, 56);
  DrawCoverage(*s, cover);
  TestFrame strokeCover(200, 56);
  TestFrame fillUnderBlack(200, 56);
  if (c.effect == 2) {
    Settings stroke = qv_test::CopyRecord(*s);
    stroke->SetTextEffect(0, 1);
    DrawCoverage(*stroke, strokeCover);
    Settings fill = qv_test::CopyRecord(*s);
    fill->SetTextAlpha(0, 255);
    fill->SetTextFillColor(0, 255, 255, 255);
    fill->SetTextOutlineColor(0, 0, 0, 0);
    Draw(*fill, fillUnderBlack);
  }

  TestFrame f(200, 56);
  f.Fill(kGrey);
  Draw(*s, f);
  qv_test::SaveFrame(f, "text-alpha-e" + std::to_string(c.effect) + "-a" + std::to_string(c.alpha));

  auto blend = [](Rgb src, Rgb dst, double k) {
    auto one = [k](int sv, int dv) { return static_cast<int>(std::lround(dv + (sv - dv) * k)); };
    return std::array<int, 3>{one(src.r, dst.r), one(src.g, dst.g), one(src.b, dst.b)};
  };
  int checked = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb p = f.At(x, y);
      std::array<int, 3> e{};
      int tolerance = 1;
      if (c.effect != 2) {
        const Rgb colour = c.effect == 1 ? kOutline : kColour;
        e = blend(colour, kGrey, cover.At(x, y).r / 255.0 * a / 255.0);
      } else {
        const int S = strokeCover.At(x, y).r;
        const int B = fillUnderBlack.At(x, y).r;
        if (S > 128) continue;  // F cannot be told from B there
        const double F = S == 255 ? 0.0 : std::min(1.0, B / (255.0 - S));
        const auto d1 = blend(kColour, kGrey, F * a / 255.0);
        const Rgb mid{static_cast<uint8_t>(d1[0]), static_cast<uint8_t>(d1[1]), static_cast<uint8_t>(d1[2])};
        e = blend(kOutline, mid, S / 255.0 * a / 255.0);
        tolerance = 2;  // two blends, each rounded
      }
      ASSERT_NEAR(p.r, e[0], tolerance) << x << "," << y;
      ASSERT_NEAR(p.g, e[1], tolerance) << x << "," << y;
      ASSERT_NEAR(p.b, e[2], tolerance) << x << "," << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
  if (a == 0) {
    EXPECT_EQ(InkCount(f, kGrey), 0);
  } else {
    EXPECT_GT(InkCount(f, kGrey), 100);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Alphas, TextAlphaTest,
    ::testing::Values(AlphaCase{0, 0}, AlphaCase{0, 1}, AlphaCase{0, 128}, AlphaCase{0, 255}, AlphaCase{0, 256},
                      AlphaCase{0, 300}, AlphaCase{0, 511}, AlphaCase{0, -1}, AlphaCase{1, 0}, AlphaCase{1, 128},
                      AlphaCase{1, 511}, AlphaCase{2, 0}, AlphaCase{2, 128}, AlphaCase{2, 255}, AlphaCase{2, 256},
                      AlphaCase{3, 0}, AlphaCase{3, 128}, AlphaCase{3, 256}, AlphaCase{3, 511}),
    [](const auto& info) {
      return "Effect" + std::to_string(info.param.effect) + "Alpha" +
             (info.param.alpha < 0 ? "Minus" + std::to_string(-info.param.alpha) : std::to_string(info.param.alpha));
    });

TEST(TextItemTest, AlphaOutOfTheLowByteEqualsItsLowByte) {
  for (const int effect : {0, 1, 2, 3}) {
    for (const auto& [stored, low] : {std::pair{511, 255}, std::pair{-1, 255}, std::pair{300, 44}}) {
      Settings a = TextItem("Same", effect);
      Settings b = TextItem("Same", effect);
      a->SetTextAlpha(0, stored);
      b->SetTextAlpha(0, low);
      TestFrame fa(120, 32);
      TestFrame fb(120, 32);
      fa.Fill(kGrey);
      fb.Fill(kGrey);
      Draw(*a, fa);
      Draw(*b, fb);
      const auto cmp = CompareFrames(fa, fb, 0, "text-alpha-low-byte-" + std::to_string(effect));
      EXPECT_EQ(cmp.differing, 0) << "effect " << effect << " alpha " << stored << ": " << cmp.report;
    }
  }
}

// A small texture whose every pixel differs from the others, with its own alpha.
std::vector<uint32_t> PatternTexture(int w, int h, uint8_t alpha) {
  std::vector<uint32_t> argb;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      argb.push_back((uint32_t{alpha} << 24) | (uint32_t(40 + x * 30) << 16) | (uint32_t(30 + y * 40) << 8) |
                     uint32_t(200 - 10 * (x + y)));
    }
  }
  return argb;
}

TEST(TextItemTest, TextureIgnoresTheItemAlphaAndKeepsItsOwn) {
  const std::string opaque = TexturePath("pattern-opaque.png");
  ASSERT_TRUE(qv_test::WritePngFile(opaque, 7, 5, PatternTexture(7, 5, 255)));
  const std::string half = TexturePath("pattern-half.png");
  ASSERT_TRUE(qv_test::WritePngFile(half, 7, 5, PatternTexture(7, 5, 128)));

  TestFrame reference(200, 56);
  reference.Fill(kGrey);
  {
    Settings s = TextItem("Texture", 4);
    s->SetTextFont(0, "Arial", 40);
    s->SetTextTextureFile(0, opaque.c_str());
    Draw(*s, reference);
  }
  ASSERT_GT(InkCount(reference, kGrey), 200);
  for (const int alpha : {0, 1, 128, 256}) {
    Settings s = TextItem("Texture", 4);
    s->SetTextFont(0, "Arial", 40);
    s->SetTextTextureFile(0, opaque.c_str());
    s->SetTextAlpha(0, alpha);
    TestFrame f(200, 56);
    f.Fill(kGrey);
    Draw(*s, f);
    const auto cmp = CompareFrames(f, reference, 0, "text-texture-alpha-" + std::to_string(alpha));
    EXPECT_EQ(cmp.differing, 0) << "alpha " << alpha << ": " << cmp.report;
  }

  // The texture's own alpha: fully covered pixels are the texel blended at 128.
  Settings s = TextItem("Texture", 4);
  s->SetTextFont(0, "Arial", 40);
  s->SetTextTextureFile(0, half.c_str());
  TestFrame cover(200, 56);
  DrawCoverage(*s, cover);
  TestFrame f(200, 56);
  f.Fill(kGrey);
  Draw(*s, f);
  const std::vector<uint32_t> texels = PatternTexture(7, 5, 128);
  int full = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      if (cover.At(x, y).r != 255) continue;
      ++full;
      const uint32_t t = texels[(y % 5) * 7 + (x % 7)];
      const Rgb e = qv_test::Blend({uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)}, kGrey, 128);
      const Rgb p = f.At(x, y);
      ASSERT_NEAR(p.r, e.r, 1) << x << "," << y;
      ASSERT_NEAR(p.g, e.g, 1) << x << "," << y;
      ASSERT_NEAR(p.b, e.b, 1) << x << "," << y;
    }
  }
  EXPECT_GT(full, 100);
}

// Two items at positions that are no multiple of the tile size apart show the
// same tiling: the texel under a fully covered pixel depends on the frame
// position alone.
TEST(TextItemTest, TextureTilesStayFixedToTheFrame) {
  const std::string path = TexturePath("pattern-tiles.png");
  ASSERT_TRUE(qv_test::WritePngFile(path, 7, 5, PatternTexture(7, 5, 255)));
  const std::vector<uint32_t> texels = PatternTexture(7, 5, 255);

  Settings s = ResetRecord();
  const int positions[2][2] = {{3, 2}, {61, 39}};
  for (int item = 0; item < 2; ++item) {
    s->SetTextVisible(item, 1);
    s->SetText(item, "HMW");
    s->SetTextEffect(item, 4);
    s->SetTextFont(item, "Arial", 40);
    s->SetTextFontStyle(item, FontStyleBold);
    s->SetTextPosition(item, positions[item][0], positions[item][1]);
    s->SetTextTextureFile(item, path.c_str());
  }
  TestFrame f(200, 96);
  Draw(*s, f, 0);
  Draw(*s, f, 1);
  qv_test::SaveFrame(f, "text-texture-tiles");

  for (int item = 0; item < 2; ++item) {
    Settings one = qv_test::CopyRecord(*s);
    one->SetTextEffect(item, 0);
    one->SetTextColor(item, 255, 255, 255);
    TestFrame cover(200, 96);
    Draw(*one, cover, item);
    int full = 0;
    for (int y = positions[item][1]; y < std::min(f.height(), positions[item][1] + 48); ++y) {
      for (int x = positions[item][0]; x < std::min(f.width(), positions[item][0] + 130); ++x) {
        if (cover.At(x, y).r != 255) continue;
        ++full;
        const uint32_t t = texels[(y % 5) * 7 + (x % 7)];
        ASSERT_EQ(f.At(x, y), (Rgb{uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)}))
            << "item " << item << " at " << x << "," << y;
      }
    }
    EXPECT_GT(full, 200) << "item " << item;
  }
}

TEST(TextItemTest, TextureThatCannotBeReadLeavesTheFrameUnchanged) {
  const std::string dir = qv_test::TempDir();
  const std::string truncated = dir + "/truncated-texture.png";
  {
    ASSERT_TRUE(qv_test::WritePngFile(truncated, 16, 16, std::vector<uint32_t>(256, 0xFF336699u)));
    std::vector<uint8_t> bytes = qv_test::ReadBytes(truncated);
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(qv_test::WriteBytes(truncated, bytes));
  }
  for (const std::string& path : {dir + "/no-such-texture.png", dir, truncated, std::string()}) {
    Settings s = TextItem("Nothing", 4);
    s->SetTextTextureFile(0, path.c_str());
    TestFrame f(120, 32);
    f.Fill(kGrey);
    Draw(*s, f);
    EXPECT_EQ(InkCount(f, kGrey), 0) << "texture '" << path << "'";
  }
}

TEST(TextItemTest, HatchPatternIsFixedToTheFrameAndUnknownStylesDrawNothing) {
  constexpr Rgb kFore{230, 20, 20};
  constexpr Rgb kBack{20, 20, 230};
  Settings s = ResetRecord();
  const int positions[2][2] = {{0, 0}, {45, 37}};
  for (int item = 0; item < 2; ++item) {
    s->SetTextVisible(item, 1);
    s->SetText(item, "HHH");
    s->SetTextEffect(item, 3);
    s->SetTextFont(item, "Arial", 40);
    s->SetTextFontStyle(item, FontStyleBold);
    s->SetTextPosition(item, positions[item][0], positions[item][1]);
    s->SetTextHatch(item, HatchStyleDiagonalCross, kFore.r, kFore.g, kFore.b, kBack.r, kBack.g, kBack.b);
  }
  TestFrame f(180, 90);
  Draw(*s, f, 0);
  Draw(*s, f, 1);
  qv_test::SaveFrame(f, "text-hatch");

  // The colour of each fully covered pixel is fore or back, and the same for
  // the same position modulo 8, whichever item covers it.
  int seen[8][8] = {};  // 0 unseen, 1 fore, 2 back
  int fore = 0;
  int back = 0;
  for (int item = 0; item < 2; ++item) {
    Settings one = qv_test::CopyRecord(*s);
    one->SetTextEffect(item, 0);
    one->SetTextColor(item, 255, 255, 255);
    TestFrame cover(180, 90);
    Draw(*one, cover, item);
    for (int y = 0; y < f.height(); ++y) {
      for (int x = 0; x < f.width(); ++x) {
        if (cover.At(x, y).r != 255) continue;
        const Rgb p = f.At(x, y);
        ASSERT_TRUE(p == kFore || p == kBack) << x << "," << y << " " << qv_test::ToString(p);
        const int kind = p == kFore ? 1 : 2;
        (kind == 1 ? fore : back)++;
        int& cell = seen[y % 8][x % 8];
        ASSERT_TRUE(cell == 0 || cell == kind) << "pattern not anchored at the frame origin at " << x << "," << y;
        cell = kind;
      }
    }
  }
  EXPECT_GT(fore, 50);
  EXPECT_GT(back, 50);

  for (const int style : {-1, 53, 1000, INT_MIN}) {
    Settings bad = TextItem("Hatch", 3);
    bad->SetTextHatch(0, style, 255, 255, 255, 255, 255, 255);
    TestFrame g(120, 32);
    Draw(*bad, g);
    EXPECT_EQ(InkCount(g, kBlack), 0) << "style " << style;
  }
}

struct WrapCase {
  int effect;
  int wrapWidth;  // the layout rectangle's width
};

class TextWrapTest : public ::testing::TestWithParam<WrapCase> {};

// At x = 100 on a 320-wide frame the layout rectangle is as wide as the frame
// in effect 0, and 1024 wide in effects 1 to 4: the lines break exactly as
// they do for the same rectangle at x = 0, so the picture is that reference
// moved 100 pixels right and cut at the frame's edge.
TEST_P(TextWrapTest, LinesWrapAtTheLayoutRectanglesRightEdge) {
  const WrapCase& c = GetParam();
  const std::string text =
      "Pack my box with five dozen liquor jugs while the quick brown fox jumps over the lazy dog "
      "and sphinx of black quartz judges my vow as five boxing wizards jump quickly past";
  auto item = [&](int x) {
    Settings s = TextItem(text.c_str(), c.effect);
    s->SetTextPosition(0, x, 0);
    SetAllColours(*s, {240, 240, 240});
    s->SetTextTextureFile(0, UniformTexture({240, 240, 240}).c_str());
    return s;
  };
  // The reference frame is wide enough that nothing is cut: W = 320 for
  // effect 0, and 1024 + a margin for the others (their rectangle is 1024 wide
  // whatever the frame).
  const int referenceWidth = c.effect == 0 ? 320 : 1100;
  TestFrame reference(referenceWidth, 120);
  Draw(*item(0), reference);
  TestFrame f(320, 120);
  Draw(*item(100), f);
  qv_test::SaveFrame(f, "text-wrap-" + std::to_string(c.effect));
  qv_test::SaveFrame(reference, "text-wrap-reference-" + std::to_string(c.effect));

  const Box box = InkBox(reference, kBlack);
  ASSERT_FALSE(box.empty());
  EXPECT_GT(box.y1, 30) << "the text must take more than one line";
  EXPECT_LE(box.x1, c.wrapWidth) << "a line ran past the wrap width";
  EXPECT_GT(box.x1, c.wrapWidth - 200) << "the text wrapped well before the wrap width";

  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb e = x < 100 ? kBlack : reference.At(x - 100, y);
      ASSERT_EQ(f.At(x, y), e) << "effect " << c.effect << " at " << x << "," << y;
    }
  }
  EXPECT_TRUE(f.PaddingIsZero());
}

INSTANTIATE_TEST_SUITE_P(Effects, TextWrapTest,
                         ::testing::Values(WrapCase{0, 320}, WrapCase{1, 1024}, WrapCase{2, 1024}, WrapCase{3, 1024},
                                           WrapCase{4, 1024}));

// Effects 1 to 4 on a frame narrower than 1024: the single line is not wrapped
// at the frame's width but cut there.
TEST(TextItemTest, WideEffectsRunOffTheRightEdge) {
  for (const int effect : {1, 2, 3, 4}) {
    Settings s = TextItem("The quick brown fox jumps over the lazy dog", effect);
    SetAllColours(*s, kWhite);
    s->SetTextTextureFile(0, UniformTexture(kWhite).c_str());
    s->SetTextPosition(0, 100, 0);
    TestFrame f(320, 60);
    Draw(*s, f);
    const Box box = InkBox(f, kBlack);
    ASSERT_FALSE(box.empty()) << "effect " << effect;
    EXPECT_EQ(box.x1, 319) << "effect " << effect;
    EXPECT_LT(box.y1, 25) << "effect " << effect << " wrapped";
  }
}

class TextFallbackTest : public ::testing::TestWithParam<int> {};

TEST_P(TextFallbackTest, UnknownFamilyAndMissingStyleUseTheGenericFamily) {
  const int effect = GetParam();
  struct Case {
    const char* name;
    int style;
    const char* drawnAs;
    int drawnStyle;
  };
  const Case cases[] = {
      {"NoSuchFamily Xyz", FontStyleRegular, "DejaVu Sans", FontStyleRegular},
      {"NoSuchFamily Xyz", FontStyleBold | FontStyleUnderline, "DejaVu Sans", FontStyleBold | FontStyleUnderline},
      {"Nosuch,Arial", FontStyleRegular, "DejaVu Sans", FontStyleRegular},
      // DejaVu Serif has no italic faces here: the whole font comes from the generic family.
      {"DejaVu Serif", FontStyleItalic, "DejaVu Sans", FontStyleItalic},
      {"DejaVu Serif", FontStyleBoldItalic, "DejaVu Sans", FontStyleBoldItalic},
  };
  const std::string texture = UniformTexture({200, 220, 90});
  for (const Case& k : cases) {
    auto render = [&](const char* name, int style, TestFrame& f) {
      Settings s = TextItem("Fallback Wq", effect);
      s->SetTextFont(0, name, 28);
      s->SetTextFontStyle(0, style);
      SetAllColours(*s, {200, 220, 90});
      s->SetTextTextureFile(0, texture.c_str());
      Draw(*s, f);
    };
    TestFrame f(220, 40);
    render(k.name, k.style, f);
    TestFrame expected(220, 40);
    render(k.drawnAs, k.drawnStyle, expected);
    const std::string label = "text-fallback-e" + std::to_string(effect) + "-s" + std::to_string(k.style);
    const auto cmp = CompareFrames(f, expected, 0, label);
    EXPECT_EQ(cmp.differing, 0) << k.name << " style " << k.style << ": " << cmp.report;
    EXPECT_GT(InkCount(f, kBlack), 150) << k.name;
  }

  // The styles the family has stay in the family.
  TestFrame serif(220, 40);
  TestFrame sans(220, 40);
  for (auto [name, f] : {std::pair{"DejaVu Serif", &serif}, std::pair{"DejaVu Sans", &sans}}) {
    Settings s = TextItem("Fallback Wq", effect);
    s->SetTextFont(0, name, 28);
    s->SetTextFontStyle(0, FontStyleBold);
    SetAllColours(*s, {200, 220, 90});
    s->SetTextTextureFile(0, texture.c_str());
    Draw(*s, *f);
  }
  EXPECT_GT(qv_test::CountDiffering(serif, sans), 50);
}

INSTANTIATE_TEST_SUITE_P(Effects, TextFallbackTest, ::testing::Values(0, 1, 2, 3, 4));

TEST(TextItemTest, CjkTextInArialIsDrawnWithTheFallbackFontsGlyphs) {
  ASSERT_EQ(GdipQvResetMissingGlyphCount(), Ok);
  Settings arial = TextItem("中文");
  arial->SetTextFont(0, "Arial", 32);
  SetAllColours(*arial, kWhite);
  TestFrame f(120, 48);
  Draw(*arial, f);
  qv_test::SaveFrame(f, "text-cjk-arial");
  ULONGLONG missing = 1;
  ASSERT_EQ(GdipQvGetMissingGlyphCount(&missing), Ok);
  EXPECT_EQ(missing, 0u) << "the CJK characters were drawn as boxes";

  // The same glyphs as from the CJK font named directly; the line may sit at
  // another height (its metrics come from the first family), so the ink is
  // compared from its own top-left corner.
  Settings droid = TextItem("中文");
  droid->SetTextFont(0, "Droid Sans Fallback", 32);
  SetAllColours(*droid, kWhite);
  TestFrame g(120, 48);
  Draw(*droid, g);
  const Box a = InkBox(f, kBlack);
  const Box b = InkBox(g, kBlack);
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  EXPECT_GT(a.width(), 50);  // two glyphs of about one em each
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      differing += f.At(a.x0 + x, a.y0 + y) == g.At(b.x0 + x, b.y0 + y) ? 0 : 1;
    }
  }
  EXPECT_EQ(differing, 0);
}

// Emoji come from the colour font's glyph images (it has no outlines): the solid effect
// draws them in their own colours, the others their shape, so in no effect has the line
// a gap wider than a space where they stand.
class ColourGlyphTest : public ::testing::TestWithParam<int> {};

TEST_P(ColourGlyphTest, EmojiLeaveNoBlankGap) {
  const int effect = GetParam();
  const std::string texture = qv_test::TempDir() + "/emoji-texture.png";
  ASSERT_TRUE(qv_test::WritePngFile(texture, 4, 4, std::vector<uint32_t>(16, 0xFFE0C040u)));
  ASSERT_EQ(GdipQvResetMissingGlyphCount(), Ok);
  Settings s = TextItem("Live \xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD now", effect);
  s->SetTextFont(0, "DejaVu Sans", 40);
  SetAllColours(*s, kWhite);
  s->SetTextHatch(0, 5, 255, 255, 255, 200, 200, 200);
  s->SetTextTextureFile(0, texture.c_str());
  s->SetTextPosition(0, 4, 4);
  TestFrame f(480, 64);
  Draw(*s, f);
  qv_test::SaveFrame(f, "text-emoji-effect" + std::to_string(effect));
  ULONGLONG missing = 1;
  ASSERT_EQ(GdipQvGetMissingGlyphCount(&missing), Ok);
  EXPECT_EQ(missing, 0u);

  const qv_test::Box ink = qv_test::InkBox(f, kBlack);
  ASSERT_FALSE(ink.empty());
  // "Live " and " now" alone are about 190 pixels wide at 40 px; the three emoji add 40 or so each.
  EXPECT_GT(ink.width(), 300);
  int gap = 0, widest = 0;
  for (int x = ink.x0; x <= ink.x1; ++x) {
    bool inked = false;
    for (int y = 0; y < f.height() && !inked; ++y) inked = !(f.At(x, y) == kBlack);
    gap = inked ? 0 : gap + 1;
    widest = std::max(widest, gap);
  }
  // Word spaces leave about 20 blank columns; the emoji drawn as nothing left 130.
  EXPECT_LT(widest, 30) << "a blank gap in the line (frame saved as text-emoji-effect" << effect << ")";
}

INSTANTIATE_TEST_SUITE_P(Effects, ColourGlyphTest, ::testing::Values(0, 1, 2, 3, 4));

// The solid effect draws colour emoji in their own colours, never in the text's
// colour, whether they come through the fallback or from the font the item names; the
// item's opacity applies to them as to the letters.
struct OwnColourCase {
  const char* name;
  const char* font;
  const char* text;
  bool (*own)(Rgb);  // a pixel in the emoji's own colours
};

bool Yellow(Rgb p) { return p.r > 200 && p.g > 150 && p.b < 110; }
bool MediumSkin(Rgb p) { return p.r > p.g && p.g > p.b && p.r - p.b > 50 && p.r > 120; }

void PrintTo(const OwnColourCase& c, std::ostream* os) { *os << c.name; }

class OwnColourTest : public ::testing::TestWithParam<OwnColourCase> {};

TEST_P(OwnColourTest, SolidEffectDrawsEmojiInTheirOwnColours) {
  const OwnColourCase& c = GetParam();
  constexpr Rgb kBlue{0, 0, 255};
  Settings s = TextItem(c.text, 0);
  s->SetTextFont(0, c.font, 40);
  SetAllColours(*s, kBlue);
  s->SetTextPosition(0, 4, 4);
  TestFrame f(80, 64);
  Draw(*s, f);
  qv_test::SaveFrame(f, std::string("text-own-colour-") + c.name);

  const int ink = InkCount(f, kBlack);
  int own = 0, blue = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb p = f.At(x, y);
      own += c.own(p) ? 1 : 0;
      blue += p.b > p.r + 40 && p.b > p.g + 40 ? 1 : 0;
    }
  }
  ASSERT_GT(ink, 600) << "the emoji drew nothing";
  EXPECT_GT(own, ink / 3) << "too few pixels in the emoji's own colours";
  EXPECT_EQ(blue, 0) << "pixels in the text's colour";

  // At half opacity every pixel is the opaque one's blend over black.
  s->SetTextAlpha(0, 128);
  TestFrame half(80, 64);
  Draw(*s, half);
  int worst = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb want = qv_test::Blend(f.At(x, y), kBlack, 128), got = half.At(x, y);
      worst = std::max({worst, std::abs(want.r - got.r), std::abs(want.g - got.g), std::abs(want.b - got.b)});
    }
  }
  EXPECT_LE(worst, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Emoji, OwnColourTest,
    ::testing::Values(OwnColourCase{"FallbackFace", "DejaVu Sans", "\xF0\x9F\x98\x80", Yellow},
                      OwnColourCase{"FallbackSkinTone", "Arial", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", MediumSkin},
                      OwnColourCase{"EmojiFontFace", "Noto Color Emoji", "\xF0\x9F\x98\x80", Yellow},
                      OwnColourCase{"EmojiFontSkinTone", "Noto Color Emoji", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
                                    MediumSkin}),
    [](const ::testing::TestParamInfo<OwnColourCase>& info) { return std::string(info.param.name); });

// Letters and emoji of one item: the letters in the text's colour, the emoji in theirs.
TEST(TextItemTest, LettersKeepTheTextColourBesideColourEmoji) {
  constexpr Rgb kBlue{0, 0, 255};
  Settings s = TextItem("AA \xF0\x9F\x98\x80", 0);
  s->SetTextFont(0, "DejaVu Sans", 40);
  SetAllColours(*s, kBlue);
  s->SetTextPosition(0, 4, 4);
  TestFrame f(160, 64);
  Draw(*s, f);
  int letters = 0, yellow = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb p = f.At(x, y);
      letters += x < 60 && p.b == 255 && p.r == 0 && p.g == 0 ? 1 : 0;
      yellow += x >= 60 && Yellow(p) ? 1 : 0;
    }
  }
  EXPECT_GT(letters, 200);
  EXPECT_GT(yellow, 400);
}

// Cut by the frame's edge (drawn without the kept whole-layout pixels) or drawn with
// the text caches off, an emoji item gives the pixels it gives whole, where they show.
TEST(TextItemTest, ColourEmojiCutByTheFrameOrUncachedMatchWhole) {
  Settings s = TextItem("Live \xF0\x9F\x98\x80\xF0\x9F\x8E\x89 now", 0);
  s->SetTextFont(0, "DejaVu Sans", 40);
  SetAllColours(*s, kWhite);
  s->SetTextAlpha(0, 200);
  s->SetTextPosition(0, 4, 30);
  TestFrame whole(300, 90);
  Draw(*s, whole);
  TestFrame cut(300, 60);  // cuts the line through the emoji
  Draw(*s, cut);
  int differing = 0;
  for (int y = 0; y < cut.height(); ++y) {
    for (int x = 0; x < cut.width(); ++x) differing += cut.At(x, y) == whole.At(x, y) ? 0 : 1;
  }
  EXPECT_EQ(differing, 0);

  ASSERT_EQ(GdipQvSetTextCachesEnabled(FALSE), Ok);
  TestFrame uncached(300, 90);
  Draw(*s, uncached);
  ASSERT_EQ(GdipQvSetTextCachesEnabled(TRUE), Ok);
  EXPECT_EQ(CompareFrames(uncached, whole, 0, "text-emoji-uncached").differing, 0);
}

// Text without colour glyphs (fallback letters, a star, a sun in text presentation,
// CJK) draws exactly the bytes it drew before colour glyphs were drawn in colour, in
// every effect.
TEST(TextItemTest, TextWithoutColourGlyphsIsUnchanged) {
  const std::string texture = qv_test::TempDir() + "/unchanged-texture.png";
  ASSERT_TRUE(qv_test::WritePngFile(texture, 4, 4,
                                    {0xFFE0C040u, 0xFF2060A0u, 0xFFE0C040u, 0xFF2060A0u, 0xFF2060A0u, 0xFFE0C040u,
                                     0xFF2060A0u, 0xFFE0C040u, 0xFFE0C040u, 0xFF2060A0u, 0xFFE0C040u, 0xFF2060A0u,
                                     0xFF2060A0u, 0xFFE0C040u, 0xFF2060A0u, 0xFFE0C040u}));
  // The frames' hashes before.
  const uint64_t kBefore[] = {0xc585ff58f16398a4ull, 0x2e30f83c085819aeull, 0x69d3f0a74a3c67e7ull,
                              0x75c8685f24884c8aull, 0x80471784022d8d82ull};
  for (int effect = 0; effect <= 4; ++effect) {
    Settings s = TextItem("Hello \xCE\xA9\xCE\xBC \xE2\x98\x85 \xE2\x98\x80 \xE4\xBD\xA0\xE5\xA5\xBD", effect);
    s->SetTextFont(0, "Arial", 30);
    s->SetTextColor(0, 250, 240, 20);
    s->SetTextFillColor(0, 30, 200, 90);
    s->SetTextOutlineColor(0, 240, 40, 40);
    s->SetTextHatch(0, HatchStyleDiagonalCross, 255, 255, 255, 40, 40, 160);
    s->SetTextTextureFile(0, texture.c_str());
    s->SetTextAlpha(0, 220);
    s->SetTextPosition(0, 3, 5);
    TestFrame f(320, 48);
    f.Fill(kGrey);
    Draw(*s, f);
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (uint8_t b : f.bytes()) hash = (hash ^ b) * 1099511628211ull;
    EXPECT_EQ(hash, kBefore[effect]) << "effect " << effect << " (saved as "
                                     << qv_test::SaveFrame(f, "text-unchanged-effect" + std::to_string(effect)) << ")";
  }
}

TEST(TextItemTest, TextLongerThan259UnitsIsDrawnWhole) {
  std::string text;
  for (int k = 0; text.size() + 6 <= 1017; ++k) {
    text += "word" + std::to_string(k % 10) + " ";
  }
  text.resize(1017, 'x');
  text += "ENDMRK";
  ASSERT_EQ(text.size(), 1023u);
  const std::string prefix = text.substr(0, 259);

  for (const int effect : {0, 2}) {
    auto render = [&](const std::string& t, TestFrame& f) {
      Settings s = TextItem(t.c_str(), effect);
      s->SetTextFont(0, "Arial", 12);
      SetAllColours(*s, kWhite);
      Draw(*s, f);
    };
    TestFrame whole(300, 400);
    render(text, whole);
    TestFrame cut(300, 400);
    render(prefix, cut);
    qv_test::SaveFrame(whole, "text-long-" + std::to_string(effect));
    const Box w = InkBox(whole, kBlack);
    const Box c = InkBox(cut, kBlack);
    ASSERT_FALSE(c.empty());
    // About four times as many lines of 12 px text.
    EXPECT_GT(w.y1, c.y1 + 3 * 12) << "effect " << effect;
    // The lines the prefix holds entirely are the same in both.
    for (int y = 0; y + 14 < c.y1 - 14; ++y) {
      for (int x = 0; x < whole.width(); ++x) {
        ASSERT_EQ(whole.At(x, y), cut.At(x, y)) << "effect " << effect << " at " << x << "," << y;
      }
    }
  }
}

TEST(TextItemTest, OtherEffectValuesDrawNothing) {
  for (const int effect : {5, -1, 7, 1000, INT_MIN, INT_MAX}) {
    Settings s = TextItem("Nothing", effect);
    TestFrame f(120, 32);
    f.Fill(kGrey);
    Draw(*s, f);
    EXPECT_EQ(InkCount(f, kGrey), 0) << "effect " << effect;
  }
}

// Nothing is made either: with the first call of a creation function armed to
// fail, drawing an item of another effect value first must not use up that
// failure, so the next real item meets it exactly as if drawn alone.
TEST(TextItemTest, OtherEffectValuesMakeNoDrawingObject) {
  const std::string texture = UniformTexture({250, 250, 250});
  struct Probe {
    const char* function;
    int effect;  // an item that calls it
  };
  const Probe probes[] = {
      {"GdipCreateStringFormat", 0}, {"GdipCreateSolidFill", 0},        {"GdipCreateFontFamilyFromName", 0},
      {"GdipCreateFont", 0},         {"GdipGetGenericFontFamilySansSerif", 1}, {"GdipCreatePen1", 1},
      {"GdipCreatePath", 1},         {"GdipCreateHatchBrush", 3},       {"GdipLoadImageFromFile", 4},
      {"GdipCreateTexture", 4},
  };
  auto probeItem = [&](int effect) {
    Settings s = TextItem("Probe", effect);
    SetAllColours(*s, {250, 250, 250});
    s->SetTextTextureFile(0, texture.c_str());
    s->SetTextFont(0, effect == 1 ? "NoSuchFamily Xyz" : "Arial", 20);
    return s;
  };
  int sensitive = 0;
  for (const Probe& p : probes) {
    for (const int invalid : {5, -1}) {
      Settings other = TextItem("Nothing", invalid);
      Settings probe = probeItem(p.effect);
      TestFrame alone(100, 30);
      TestFrame after(100, 30);
      TestFrame normal(100, 30);
      Draw(*probe, normal);

      ASSERT_EQ(GdipQvTestFailCall(p.function, 1), Ok);
      Draw(*probe, alone);
      ASSERT_EQ(GdipQvTestFailCall(p.function, 1), Ok);
      Draw(*other, after);
      Draw(*probe, after);
      GdipQvTestClearFailures();

      const auto cmp = CompareFrames(after, alone, 0, std::string("text-makes-nothing-") + p.function);
      EXPECT_EQ(cmp.differing, 0) << "effect " << invalid << " called " << p.function << ": " << cmp.report;
      sensitive += qv_test::CountDiffering(alone, normal) > 0 ? 1 : 0;
    }
  }
  // Most armed failures change the probe's picture, so the comparison sees a call.
  EXPECT_GE(sensitive, 2 * 8);
}

// A top-down frame (handed in with its height |H|) shows the same picture.
TEST(TextItemTest, TopDownFrameShowsTheSamePicture) {
  for (const int effect : {0, 1, 2, 3, 4}) {
    Settings s = TextItem("Rows Wq", effect);
    SetAllColours(*s, {230, 180, 40});
    s->SetTextTextureFile(0, UniformTexture({230, 180, 40}).c_str());
    s->SetTextPosition(0, 5, 9);
    TestFrame up(120, 40, true);
    TestFrame down(120, 40, false);
    Draw(*s, up);
    Draw(*s, down);
    const auto cmp = CompareFrames(down, up, 0, "text-top-down-" + std::to_string(effect));
    EXPECT_EQ(cmp.differing, 0) << "effect " << effect << ": " << cmp.report;
    EXPECT_GT(InkCount(up, kBlack), 100) << "effect " << effect;
  }
}

// Text partly left of, above and beyond the frame is cut at its edges; on a
// frame with row padding the padding bytes stay zero.
TEST(TextItemTest, TextOutsideTheFrameIsCutAtItsEdges) {
  for (const int effect : {0, 1, 2, 3, 4}) {
    for (const auto& [x, y] : {std::pair{-15, -8}, std::pair{40, 20}, std::pair{2000, 10}, std::pair{10, -500}}) {
      Settings s = TextItem("Edge Wq", effect);
      s->SetTextFont(0, "Arial", 24);
      s->SetTextPosition(0, x, y);
      SetAllColours(*s, kWhite);
      s->SetTextTextureFile(0, UniformTexture(kWhite).c_str());
      TestFrame f(63, 31);
      Draw(*s, f);
      EXPECT_TRUE(f.PaddingIsZero()) << "effect " << effect << " at " << x << "," << y;
      if (x == 40) {
        EXPECT_GT(InkCount(f, kBlack), 0) << "effect " << effect;
      }
      if (x == 2000 || y == -500) {
        EXPECT_EQ(InkCount(f, kBlack), 0) << "effect " << effect;
      }
    }
  }
}

}  // namespace
