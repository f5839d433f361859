// DrawString's layout: origin, wrapping, clipping, unbounded and refused
// rectangles, fallback fonts, missing glyphs, decorations, huge sizes.
#include <cmath>
#include <limits>

#include "gdiplus/gdiplus_text_ext.h"
#include "text_test_util.h"

namespace {

using gp::MaskA8;
using textest::At;
using textest::Font;
using textest::InkBounds;
using textest::SameCoverage;
using textest::StringMask;
using textest::Sum;

MaskA8 Shifted(MaskA8 m, int dx, int dy) {
  m.x += dx;
  m.y += dy;
  return m;
}

int InkHeight(const MaskA8& m) {
  const gp::text::PixelBox b = InkBounds(m);
  return static_cast<int>(b.y1 - b.y0);
}

TEST(StringLayout, StartsAtTheRectangleCornerOnWholePixels) {
  Font font(u"Liberation Sans", 20);
  const MaskA8 at0 = StringMask(font, u"Placed text", {0, 0, 0, 0}, 640, 480);
  ASSERT_GT(Sum(at0), 0u);
  const gp::text::PixelBox ink = InkBounds(at0);
  EXPECT_GE(ink.x0, 0);
  EXPECT_LE(ink.x0, 3);  // left side bearing only
  EXPECT_GE(ink.y0, 0);
  EXPECT_LE(ink.y0, 8);  // ascent above the capitals only

  struct Case {
    float x, y;
    int dx, dy;
  };
  for (const Case& c : {Case{37, 21, 37, 21}, Case{10.4f, 20.45f, 10, 20}, Case{10.6f, 20.5f, 11, 21},
                        Case{-0.4f, 5, 0, 5}}) {
    const MaskA8 m = StringMask(font, u"Placed text", {c.x, c.y, 0, 0}, 640, 480);
    EXPECT_TRUE(SameCoverage(m, Shifted(at0, c.dx, c.dy))) << c.x << "," << c.y;
  }
}

TEST(StringLayout, WrapsOnlyPastTheRectangleWidth) {
  Font font(u"Liberation Sans", 20);
  const char16_t* text = u"alpha beta gamma delta";
  const MaskA8 line = StringMask(font, text, {0, 0, 0, 0});
  const MaskA8 head = StringMask(font, u"alpha beta gamma", {0, 0, 0, 0});
  const MaskA8 tail = StringMask(font, u"delta", {0, 0, 0, 0});
  const int right = static_cast<int>(InkBounds(line).x1);
  const int lineHeight = InkHeight(line);

  // Room for the whole line: one line, exactly as unbounded.
  EXPECT_TRUE(SameCoverage(StringMask(font, text, {0, 0, static_cast<float>(right + 2), 200}), line));
  // The last word does not fit: it goes to a second line, nothing else changes.
  const MaskA8 wrapped = StringMask(font, text, {0, 0, static_cast<float>(right - 20), 200});
  EXPECT_EQ(Sum(wrapped), Sum(head) + Sum(tail));
  EXPECT_GT(InkHeight(wrapped), lineHeight + 10);
  const gp::text::PixelBox headInk = InkBounds(head);
  for (int64_t y = headInk.y0; y < headInk.y1 - 6; ++y)  // above the descenders of the first line
    for (int x = 0; x < right; ++x) ASSERT_EQ(At(wrapped, x, static_cast<int>(y)), At(head, x, static_cast<int>(y)));
  textest::WritePng(wrapped, "wrapped");
}

TEST(StringLayout, BreaksAWordTooLongForTheWidthWithoutAHyphen) {
  Font font(u"Liberation Sans", 20);
  const MaskA8 three = StringMask(font, u"AAA", {0, 0, 0, 0});
  const float width = static_cast<float>(InkBounds(three).x1 + 3);  // three letters fit, four do not
  const MaskA8 broken = StringMask(font, u"AAAAAAAAAAAA", {0, 0, width, 0});
  EXPECT_EQ(Sum(broken), 4 * Sum(three));
  EXPECT_GT(InkHeight(broken), 3 * InkHeight(three));
  // The first line is exactly three letters: no hyphen was added.
  const gp::text::PixelBox first = InkBounds(three);
  for (int64_t y = first.y0; y < first.y1; ++y)
    for (int x = 0; x < static_cast<int>(width) + 20; ++x)
      ASSERT_EQ(At(broken, x, static_cast<int>(y)), At(three, x, static_cast<int>(y))) << x << "," << y;
}

TEST(StringLayout, ALineWiderThanTheSurfaceRunsOffItsEdge) {
  // Effect 0 at x = 100 on a frame 320 wide: the rectangle is 320 wide, so the
  // line wraps only past x = 420 and is cut at the frame's edge.
  Font font(u"DejaVu Sans", 20);
  const char16_t* text = u"A LINE OF TEXT RUNNING OFF";
  const MaskA8 full = StringMask(font, text, {100, 10, 320, 240}, 2000, 240);
  ASSERT_GT(InkBounds(full).x1, 330);
  ASSERT_LT(InkBounds(full).x1, 420);
  const MaskA8 cut = StringMask(font, text, {100, 10, 320, 240}, 320, 240);
  EXPECT_LE(cut.x + cut.width, 320);
  EXPECT_GE(InkBounds(cut).x1, 315);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(At(cut, x, y), At(full, x, y));
  EXPECT_EQ(InkHeight(cut), InkHeight(StringMask(font, u"A LINE", {100, 10, 0, 0})));  // one line
}

TEST(StringLayout, IsClippedToTheRectangle) {
  Font font(u"Liberation Sans", 20);
  // Lines below the rectangle's bottom are cut off, the partly visible one shows in part.
  const char16_t* text = u"first line of words and the second line of words";
  const MaskA8 open = StringMask(font, text, {10, 10, 250, 0});
  const MaskA8 cut = StringMask(font, text, {10, 10, 250, 30});
  ASSERT_GT(InkBounds(open).y1, 45);
  EXPECT_LE(InkBounds(cut).y1, 40);
  EXPECT_GT(InkBounds(cut).y1, 33);  // the second line begins above the edge
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 300; ++x) ASSERT_EQ(At(cut, x, y), y < 40 ? At(open, x, y) : 0) << x << "," << y;

  // A glyph wider than the rectangle stays on its line and is cut at the right edge.
  Font big(u"Liberation Sans", 40);
  const MaskA8 whole = StringMask(big, u"W", {10, 10, 0, 0});
  ASSERT_GT(InkBounds(whole).x1, 40);
  const MaskA8 narrow = StringMask(big, u"W", {10, 10, 20, 0});
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(At(narrow, x, y), x < 30 ? At(whole, x, y) : 0) << x << "," << y;

  // An edge inside a pixel leaves that pixel its share.
  const MaskA8 partial = StringMask(big, u"W", {10, 10, 20.5f, 25.25f});
  int edges = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      const double share = (x < 30 ? 1.0 : x == 30 ? 0.5 : 0.0) * (y < 35 ? 1.0 : y == 35 ? 0.25 : 0.0);
      ASSERT_EQ(At(partial, x, y), std::lround(At(whole, x, y) * share)) << x << "," << y;
      edges += (x == 30 || y == 35) && At(whole, x, y) > 0;
    }
  EXPECT_GT(edges, 0);
}

TEST(StringLayout, ZeroWidthOrHeightIsUnboundedThatWay) {
  Font font(u"DejaVu Sans", 16);
  std::u16string text;
  for (int i = 0; i < 30; ++i) text += u"word ";
  const MaskA8 open = StringMask(font, text.c_str(), {5, 5, 0, 0}, 2000, 400);
  EXPECT_GT(InkBounds(open).x1, 1200);  // one long line, neither wrapped nor clipped
  EXPECT_LT(InkHeight(open), 20);
  EXPECT_TRUE(SameCoverage(open, StringMask(font, text.c_str(), {5, 5, 100000, 100000}, 2000, 400)));

  const MaskA8 heightOnly = StringMask(font, text.c_str(), {5, 5, 0, 8}, 2000, 400);
  EXPECT_GT(InkBounds(heightOnly).x1, 1200);
  EXPECT_LE(InkBounds(heightOnly).y1, 13);

  const MaskA8 widthOnly = StringMask(font, text.c_str(), {5, 5, 200, 0}, 2000, 400);
  EXPECT_LE(InkBounds(widthOnly).x1, 205);
  EXPECT_GT(InkHeight(widthOnly), 5 * InkHeight(open));
  EXPECT_EQ(Sum(widthOnly), Sum(open));  // every word is there, only moved
}

TEST(StringLayout, RefusesBadRectanglesAndLengths) {
  Font font(u"DejaVu Sans", 16);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    RectF rect;
    GpStatus status;
    bool drawn;
  };
  const Case cases[] = {
      {{5, 5, -1, 10}, Ok, false},        {{5, 5, 10, -1}, Ok, false},
      {{5, 5, -0.001f, 0}, Ok, false},    {{nan, 5, 0, 0}, InvalidParameter, false},
      {{5, nan, 0, 0}, InvalidParameter, false}, {{5, 5, nan, 0}, InvalidParameter, false},
      {{5, 5, 0, inf}, InvalidParameter, false}, {{-inf, 5, 0, 0}, InvalidParameter, false},
      {{1e30f, 5, 0, 0}, Ok, false},      {{-1e30f, -1e30f, 1e30f, 1e30f}, Ok, false},
      {{5, 5, 1e30f, 1e30f}, Ok, true},   {{-3e9f, 5, 3e9f, 0}, Ok, false},
  };
  for (const Case& c : cases) {
    GpStatus status = Ok;
    const MaskA8 m = StringMask(font, u"Text", c.rect, 640, 480, &status);
    EXPECT_EQ(status, c.status) << c.rect.X << " " << c.rect.Y << " " << c.rect.Width << " " << c.rect.Height;
    EXPECT_EQ(Sum(m) > 0, c.drawn) << c.rect.X << " " << c.rect.Y << " " << c.rect.Width << " " << c.rect.Height;
  }

  MaskA8 m;
  const RectF at{5, 5, 0, 0};
  EXPECT_EQ(gp::text::DrawStringMask(u"Text", -2, font.get(), at, 640, 480, &m), InvalidParameter);
  EXPECT_EQ(gp::text::DrawStringMask(nullptr, 4, font.get(), at, 640, 480, &m), InvalidParameter);
  EXPECT_EQ(gp::text::DrawStringMask(u"Text", 0, font.get(), at, 640, 480, &m), Ok);
  EXPECT_EQ(Sum(m), 0u);
  MaskA8 part;
  ASSERT_EQ(gp::text::DrawStringMask(u"Hello world", 5, font.get(), at, 640, 480, &part), Ok);
  EXPECT_TRUE(SameCoverage(part, StringMask(font, u"Hello", at)));
}

TEST(StringLayout, IsClippedToTheSurface) {
  Font font(u"Liberation Serif", 30);
  const char16_t* text = u"Off the corner";
  const MaskA8 inside = StringMask(font, text, {85, 92, 0, 0}, 800, 600);
  const MaskA8 off = StringMask(font, text, {-15, -8, 0, 0}, 100, 20);
  EXPECT_GE(off.x, 0);
  EXPECT_GE(off.y, 0);
  EXPECT_LE(off.x + off.width, 100);
  EXPECT_LE(off.y + off.height, 20);
  ASSERT_GT(Sum(off), 0u);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(At(off, x, y), At(inside, x + 100, y + 100)) << x << "," << y;
  // Nothing of it on the surface: nothing drawn.
  EXPECT_EQ(Sum(StringMask(font, text, {700, 5, 0, 0}, 640, 480)), 0u);
  EXPECT_EQ(Sum(StringMask(font, text, {5, 5, 0, 0}, 0, 0)), 0u);
}

TEST(StringLayout, FallsBackPerGlyphToFontsThatHaveThem) {
  GdipQvResetMissingGlyphCount();
  Font latin(u"Liberation Sans", 32);
  Font cjk(u"Droid Sans Fallback", 32);
  const MaskA8 inLatin = StringMask(latin, u"\u4e2d\u6587", {4, 4, 0, 0});
  EXPECT_GT(Sum(inLatin), 255u * 100);
  // Drawn with the glyphs of the CJK font, not as boxes.
  EXPECT_TRUE(SameCoverage(inLatin, StringMask(cjk, u"\u4e2d\u6587", {4, 4, 0, 0})));
  StringMask(latin, u"Hello \u03a9\u03bc\u03ad\u03b3\u03b1 \u2192\u2605", {4, 40, 0, 0});
  ULONGLONG missing = 99;
  ASSERT_EQ(GdipQvGetMissingGlyphCount(&missing), Ok);
  EXPECT_EQ(missing, 0u);
  textest::WritePng(StringMask(latin, u"Hello \u03a9\u03bc\u03ad\u03b3\u03b1 \u2192\u2605 \u4f60\u597d", {4, 4, 0, 0}),
                    "fallback");
}

TEST(StringLayout, CountsGlyphsThatNoFontHas) {
  Font font(u"Liberation Sans", 20);
  ASSERT_EQ(GdipQvResetMissingGlyphCount(), Ok);
  // Egyptian hieroglyphs: in none of the pinned fonts.
  const MaskA8 m = StringMask(font, u"a\U00013000b\U00013001", {0, 0, 0, 0});
  EXPECT_GT(Sum(m), 0u);  // drawn, as boxes
  ULONGLONG missing = 0;
  ASSERT_EQ(GdipQvGetMissingGlyphCount(&missing), Ok);
  EXPECT_EQ(missing, 2u);

  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"Liberation Sans", nullptr, &family), Ok);
  GpPath* path = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
  const RectF at{0, 0, 0, 0};
  ASSERT_EQ(GdipAddPathString(path, u"\U00013000", -1, family, 0, 20, &at, nullptr), Ok);
  ASSERT_EQ(GdipQvGetMissingGlyphCount(&missing), Ok);
  EXPECT_EQ(missing, 3u);
  EXPECT_EQ(GdipQvGetMissingGlyphCount(nullptr), InvalidParameter);
  GdipDeletePath(path);
  GdipDeleteFontFamily(family);
}

// The row of the mask covered over most of the text's width, searched between
// rows y0 and y1; -1 when there is none.
int SpanningRow(const MaskA8& m, int x0, int x1, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    int covered = 0;
    for (int x = x0; x < x1; ++x) covered += At(m, x, y) > 128;
    if (covered >= (x1 - x0) * 9 / 10) return y;
  }
  return -1;
}

TEST(StringLayout, DrawsUnderlineAndStrikeout) {
  const char16_t* text = u"a a a a a";
  Font plain(u"Liberation Sans", 30);
  Font under(u"Liberation Sans", 30, FontStyleUnderline);
  Font strike(u"Liberation Sans", 30, FontStyleStrikeout);
  const MaskA8 p = StringMask(plain, text, {10, 10, 0, 0});
  const MaskA8 u = StringMask(under, text, {10, 10, 0, 0});
  const MaskA8 s = StringMask(strike, text, {10, 10, 0, 0});
  const gp::text::PixelBox ink = InkBounds(p);
  const int x0 = static_cast<int>(ink.x0) + 2, x1 = static_cast<int>(ink.x1) - 2;
  const int top = static_cast<int>(ink.y0), baseline = static_cast<int>(ink.y1);
  EXPECT_EQ(SpanningRow(p, x0, x1, 0, 80), -1);
  const int underline = SpanningRow(u, x0, x1, 0, 80);
  const int strikeout = SpanningRow(s, x0, x1, 0, 80);
  EXPECT_GE(underline, baseline - 1);
  EXPECT_LE(underline, baseline + 6);
  EXPECT_GT(strikeout, top);
  EXPECT_LT(strikeout, baseline - 2);
  // Decorations only add ink.
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 200; ++x) {
      ASSERT_GE(At(u, x, y), At(p, x, y));
      ASSERT_GE(At(s, x, y), At(p, x, y));
    }
}

TEST(StringLayout, DrawsHugeSizesAsOutlinesTouchingOnlyTheSurface) {
  Font big(u"DejaVu Sans", 1000);
  const MaskA8 w = StringMask(big, u"W", {-100, -150, 0, 0}, 640, 480);
  EXPECT_EQ(w.x, 0);
  EXPECT_GE(w.y, 0);
  EXPECT_LE(w.x + w.width, 640);
  EXPECT_LE(w.y + w.height, 480);
  EXPECT_GT(Sum(w), 255u * 640 * 480 / 8);
  textest::WritePng(w, "huge-w");
  Font biggest(u"DejaVu Sans", 16384);
  // The stem of the I spans x -700 to 916 and y -4736 to 7208 here.
  const MaskA8 i = StringMask(biggest, u"I", {-2308, -8000, 0, 0}, 64, 48);
  EXPECT_EQ(Sum(i), 255u * 64 * 48);  // well inside the stem of the I
}

TEST(StringLayout, SameFamilyThroughAnAliasDrawsTheSame) {
  Font alias(u"Arial", 24, FontStyleBold);
  Font real(u"Liberation Sans", 24, FontStyleBold);
  const MaskA8 a = StringMask(alias, u"Alias drawn", {3, 3, 0, 0});
  EXPECT_GT(Sum(a), 0u);
  EXPECT_TRUE(SameCoverage(a, StringMask(real, u"Alias drawn", {3, 3, 0, 0})));
  Font regular(u"Liberation Sans", 24);
  EXPECT_FALSE(SameCoverage(a, StringMask(regular, u"Alias drawn", {3, 3, 0, 0})));
}

}  // namespace
