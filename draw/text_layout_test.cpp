// Text items under IOverlaySettings2's layout: the nine anchors, line alignment, the
// background box, the shadow in every effect, and the drawn extent. Expectations are
// computed from the lines' measured box and from the item drawn without the new settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "draw/overlay_draw.h"
#include "draw/test_settings.h"
#include "draw/test_support.h"
#include "draw/text_layout.h"
#include "gdiplus/gdiplus_text_ext.h"

namespace {

using qv_test::Box;
using qv_test::CompareFrames;
using qv_test::InkBox;
using qv_test::ResetRecord;
using qv_test::Rgb;
using qv_test::Settings;
using qv_test::TestFrame;

constexpr Rgb kBackground{30, 60, 90};
constexpr Rgb kWhite{255, 255, 255};

std::string TexturePath() {
  static const std::string path = [] {
    const std::string p = qv_test::TempDir() + "/layout-texture.png";
    std::vector<uint32_t> argb(64);
    for (size_t k = 0; k < argb.size(); ++k) argb[k] = k % 3 ? 0xFFF0C020u : 0xFF20C0F0u;
    EXPECT_TRUE(qv_test::WritePngFile(p, 8, 8, argb));
    return p;
  }();
  return path;
}

// Item 0: `text` in DejaVu Sans at `size` in `effect`, every colour of the effect set.
Settings Item(const char* text, int effect = 0, int size = 28) {
  Settings s = ResetRecord();
  s->SetTextVisible(0, 1);
  s->SetText(0, text);
  s->SetTextFont(0, "DejaVu Sans", size);
  s->SetTextEffect(0, effect);
  s->SetTextColor(0, 250, 250, 40);
  s->SetTextFillColor(0, 240, 80, 20);
  s->SetTextOutlineColor(0, 20, 240, 120);
  s->SetTextHatch(0, HatchStyleDiagonalCross, 255, 255, 255, 200, 20, 20);
  s->SetTextTextureFile(0, TexturePath().c_str());
  return s;
}

void Draw(const OverlaySettings& s, TestFrame& f) { DrawTextItem(s, 0, f.width(), f.height(), f.surface()); }

// The lines' own box of item 0 as the drawing services measure it: width and height.
std::pair<int, int> LinesSize(const OverlaySettings& s, int frameWidth) {
  const std::u16string text = qv_test::Wide(s.m_textString[0]);
  const std::u16string family = qv_test::Wide(s.m_textFontName[0]);
  GpFont* font = CreateFontWithFallback(family.c_str(), static_cast<REAL>(s.m_textFontSize[0]), s.m_textFontStyle[0]);
  EXPECT_NE(font, nullptr);
  const RectF at{0, 0, s.m_textEffect[0] == 0 ? static_cast<REAL>(frameWidth) : 1024.0f, 480};
  GpRect box{};
  EXPECT_EQ(GdipQvMeasureStringLayout(text.c_str(), -1, font, &at, nullptr, &box, nullptr), Ok);
  GdipDeleteFont(font);
  return {box.Width, box.Height};
}

// `from` moved by (dx, dy) over the background: what an item drawn dx, dy further shows.
void Shifted(const TestFrame& from, int dx, int dy, TestFrame& out) {
  out.Fill(kBackground);
  for (int y = 0; y < from.height(); ++y)
    for (int x = 0; x < from.width(); ++x) {
      const int tx = x + dx, ty = y + dy;
      if (tx >= 0 && ty >= 0 && tx < out.width() && ty < out.height()) out.Set(tx, ty, from.At(x, y));
    }
}

// ---- anchors ----

class AnchorTest : public ::testing::TestWithParam<int> {};

// Each anchor puts its point of the box (lines and padding) at the position: the whole
// picture is the top-left anchored one moved by exactly what the box's size says.
TEST_P(AnchorTest, TheAnchorsPointOfTheBoxSitsAtThePosition) {
  const int anchor = GetParam();
  constexpr int kPadding = 5, X = 200, Y = 120;
  Settings s = Item("Anchor Hg\nline two");
  s->SetTextPosition(0, X, Y);
  s->SetTextBox(0, 0, 0, 200, 255, kPadding, 0);
  TestFrame reference(400, 240), anchored(400, 240);
  reference.Fill(kBackground);
  Draw(*s, reference);

  const auto [lw, lh] = LinesSize(*s, 400);
  const int bw = lw + 2 * kPadding, bh = lh + 2 * kPadding;
  // The box's own pixels are the box colour over the background, so its rectangle is
  // the changed pixels' box; the top-left anchor starts it at the position.
  const Box drawn = InkBox(reference, kBackground);
  ASSERT_EQ(drawn.x0, X);
  ASSERT_EQ(drawn.y0, Y);
  ASSERT_EQ(drawn.width(), bw);
  ASSERT_EQ(drawn.height(), bh);

  s->SetTextAnchor(0, anchor);
  anchored.Fill(kBackground);
  Draw(*s, anchored);
  const int left = X - bw * (anchor % 3) / 2, top = Y - bh * (anchor / 3) / 2;
  TestFrame expected(400, 240);
  Shifted(reference, left - X, top - Y, expected);
  const auto same = CompareFrames(anchored, expected, 0, "anchor-" + std::to_string(anchor));
  EXPECT_EQ(same.differing, 0) << same.report;
}

INSTANTIATE_TEST_SUITE_P(Anchors, AnchorTest, ::testing::Range(0, 9));

// ---- alignment ----

struct AlignCase {
  int effect;
  int alignment;
};

class AlignTest : public ::testing::TestWithParam<AlignCase> {};

// The widest line stays where it is; a shorter one moves right by the difference of the
// lines' widths (all of it, or half rounded up), and is then the same line drawn alone.
TEST_P(AlignTest, ShorterLinesMoveWithinTheWidest) {
  const AlignCase& c = GetParam();
  constexpr int X = 20, Y = 10;
  Settings two = Item("The widest line here\nshort one", c.effect);
  Settings first = Item("The widest line here", c.effect);
  Settings second = Item("short one", c.effect);
  two->SetTextAlignment(0, c.alignment);
  two->SetTextPosition(0, X, Y);

  const auto [wide, lineHeight] = LinesSize(*first, 480);
  const auto [shortWidth, unused] = LinesSize(*second, 480);
  (void)unused;
  const int gap = wide - shortWidth;
  const int shift = c.alignment == 0 ? 0 : c.alignment == 2 ? gap : (gap + 1) / 2;
  ASSERT_GT(gap, 40);

  TestFrame aligned(480, 120), expected(480, 120);
  aligned.Fill(kBackground);
  expected.Fill(kBackground);
  Draw(*two, aligned);
  first->SetTextPosition(0, X, Y);
  second->SetTextPosition(0, X + shift, Y + lineHeight);
  Draw(*first, expected);
  Draw(*second, expected);
  const auto same = CompareFrames(aligned, expected, 0,
                                  "align-" + std::to_string(c.effect) + "-" + std::to_string(c.alignment));
  EXPECT_EQ(same.differing, 0) << same.report;
}

INSTANTIATE_TEST_SUITE_P(Alignments, AlignTest,
                         ::testing::Values(AlignCase{0, 0}, AlignCase{0, 1}, AlignCase{0, 2}, AlignCase{1, 1},
                                           AlignCase{2, 2}, AlignCase{3, 1}, AlignCase{4, 2}));

// ---- the background box ----

struct BoxCase {
  int padding, radius;
  Rgb colour;
  int opacity;
};

class BoxTest : public ::testing::TestWithParam<BoxCase> {};

// With invisible letters only the box shows: exactly its rectangle, every pixel the box
// colour blended at its opacity, but for the corners a radius cuts off.
TEST_P(BoxTest, TheBoxFillsItsRectangleExactly) {
  const BoxCase& c = GetParam();
  constexpr int X = 37, Y = 21;
  Settings s = Item("Box Tj");
  s->SetTextAlpha(0, 0);
  s->SetTextPosition(0, X, Y);
  s->SetTextBox(0, c.colour.r, c.colour.g, c.colour.b, static_cast<BYTE>(c.opacity), c.padding, c.radius);
  TestFrame f(320, 160);
  f.Fill(kBackground);
  Draw(*s, f);
  qv_test::SaveFrame(f, "box-" + std::to_string(c.padding) + "-" + std::to_string(c.radius));

  const auto [lw, lh] = LinesSize(*s, 320);
  const int x0 = X, y0 = Y, x1 = X + lw + 2 * c.padding, y1 = Y + lh + 2 * c.padding;  // exclusive
  const Rgb full = qv_test::Blend(c.colour, kBackground, c.opacity);
  // A radius beyond half the shorter side makes that side a half circle.
  const double r = std::min({static_cast<double>(c.radius), (x1 - x0) / 2.0, (y1 - y0) / 2.0});
  for (int y = 0; y < f.height(); ++y)
    for (int x = 0; x < f.width(); ++x) {
      const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      const int u = std::min(x - x0, x1 - 1 - x), v = std::min(y - y0, y1 - 1 - y);
      const Rgb p = f.At(x, y);
      if (!inside) {
        ASSERT_EQ(p, kBackground) << x << "," << y;
      } else if (u + 0.5 >= r || v + 0.5 >= r) {
        ASSERT_EQ(p, full) << x << "," << y;
      } else {
        // In a corner square: the blend of the arc's coverage, from nothing at the corner.
        const double d = std::hypot(r - (u + 0.5), r - (v + 0.5));
        const int a = static_cast<int>(std::lround(std::clamp(r - d + 0.5, 0.0, 1.0) * 255));
        ASSERT_EQ(p, qv_test::Blend(c.colour, kBackground, (a * c.opacity + 127) / 255)) << x << "," << y;
      }
    }
  if (r >= 2) {
    EXPECT_EQ(f.At(x0, y0), kBackground);
  }
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxTest,
                         ::testing::Values(BoxCase{0, 0, {0, 0, 0}, 255}, BoxCase{6, 0, {200, 20, 20}, 160},
                                           BoxCase{10, 8, {255, 255, 255}, 90}, BoxCase{4, 1000, {0, 200, 0}, 255},
                                           BoxCase{0, 3, {10, 10, 200}, 1}));

// ---- the shadow, in every effect ----

// Each pixel's coverage by item 0's letters: drawn in white, opaque, on black.
std::vector<int> Coverage(const OverlaySettings& item, int W, int H) {
  Settings white = qv_test::CopyRecord(item);
  white->SetTextColor(0, 255, 255, 255);
  white->SetTextFillColor(0, 255, 255, 255);
  white->SetTextOutlineColor(0, 255, 255, 255);
  white->SetTextHatch(0, HatchStyleCross, 255, 255, 255, 255, 255, 255);
  if (white->m_textEffect[0] == 4) white->SetTextEffect(0, 0);  // an opaque texture: the shape
  white->SetTextBox(0, 0, 0, 0, 0, white->m_textBoxPadding[0], 0);
  white->SetTextShadow(0, 0, 0, 0, 0, 0, 0, 0);
  TestFrame f(W, H);
  f.Fill({0, 0, 0});
  Draw(*white, f);
  std::vector<int> c(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) c[static_cast<size_t>(y) * W + x] = f.At(x, y).r;
  return c;
}

struct ShadowCase {
  int effect;
  int dx, dy;
  Rgb colour;
  int opacity;
  bool box;
};

class ShadowTest : public ::testing::TestWithParam<ShadowCase> {};

// Unblurred, the shadow is the letters' own coverage moved by the offset, in its colour
// at its opacity, over the box and under the letters: the frame is that blend, computed
// pixel by pixel, with the item drawn without a shadow over it.
TEST_P(ShadowTest, TheShadowIsTheLettersCoverageMoved) {
  const ShadowCase& c = GetParam();
  constexpr int W = 320, H = 100, X = 30, Y = 20;
  Settings s = Item("Shadow 42", c.effect, 36);
  s->SetTextFontStyle(0, FontStyleBold);
  s->SetTextPosition(0, X, Y);
  if (c.box) s->SetTextBox(0, 250, 250, 250, 200, 6, 4);

  TestFrame expected(W, H);
  expected.Fill(kBackground);
  Settings boxOnly = qv_test::CopyRecord(*s);
  boxOnly->SetTextAlpha(0, 0);
  if (c.effect == 4) boxOnly->SetTextTextureFile(0, "/no/such/texture.png");
  Draw(*boxOnly, expected);
  if (c.effect == 4) {
    EXPECT_EQ(InkBox(expected, kBackground).empty(), !c.box);
  }
  const std::vector<int> cover = Coverage(*s, W, H);
  TestFrame shadowed(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int sx = x - c.dx, sy = y - c.dy;
      const int k = sx >= 0 && sy >= 0 && sx < W && sy < H ? cover[static_cast<size_t>(sy) * W + sx] : 0;
      shadowed.Set(x, y, qv_test::Blend(c.colour, expected.At(x, y), (k * c.opacity + 127) / 255));
    }
  Settings letters = qv_test::CopyRecord(*s);
  letters->SetTextBox(0, 0, 0, 0, 0, c.box ? 6 : 0, 0);
  Draw(*letters, shadowed);

  s->SetTextShadow(0, c.dx, c.dy, c.colour.r, c.colour.g, c.colour.b, static_cast<BYTE>(c.opacity), 0);
  TestFrame actual(W, H);
  actual.Fill(kBackground);
  Draw(*s, actual);
  qv_test::SaveFrame(actual, "shadow-" + std::to_string(c.effect));
  const auto same = CompareFrames(actual, shadowed, 0, "shadow-effect-" + std::to_string(c.effect));
  EXPECT_EQ(same.differing, 0) << same.report;
  EXPECT_GT(qv_test::CountDiffering(actual, expected), 100);
}

INSTANTIATE_TEST_SUITE_P(Effects, ShadowTest,
                         ::testing::Values(ShadowCase{0, 3, 3, {0, 0, 0}, 255, false},
                                           ShadowCase{1, -4, 2, {255, 0, 255}, 180, true},
                                           ShadowCase{2, 5, -3, {0, 0, 0}, 128, false},
                                           ShadowCase{3, 2, 6, {0, 0, 80}, 255, true},
                                           ShadowCase{4, 4, 4, {10, 10, 10}, 220, true}));

class ShadowBlurTest : public ::testing::TestWithParam<int> {};

// A blur spreads the shadow up to `blur` pixels past the letters' ink on every side (the
// faintest edge pixels may round away at the last one) and keeps its total (within rounding).
TEST_P(ShadowBlurTest, TheBlurReachesItsRadiusAndKeepsTheInk) {
  const int blur = GetParam();
  constexpr int W = 400, H = 120, X = 10, Y = 20, kApart = 200;
  Settings s = Item("HIE", 0, 48);
  s->SetTextFontStyle(0, FontStyleBold);
  s->SetTextPosition(0, X, Y);
  s->SetTextColor(0, 255, 255, 255);
  s->SetTextShadow(0, kApart, 0, 255, 255, 255, 255, blur);
  TestFrame f(W, H);
  f.Fill({0, 0, 0});
  Draw(*s, f);
  qv_test::SaveFrame(f, "shadow-blur-" + std::to_string(blur));

  Box letters{W, H, -1, -1}, shadow{W, H, -1, -1};
  long letterInk = 0, shadowInk = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = f.At(x, y).r;
      if (v == 0) continue;
      Box& b = x < X + kApart - blur ? letters : shadow;
      (x < X + kApart - blur ? letterInk : shadowInk) += v;
      b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
    }
  ASSERT_FALSE(letters.empty());
  ASSERT_LT(letters.x1 + kApart, W - blur);
  const int reach = std::max(0, blur - 1);
  EXPECT_TRUE(shadow.x0 >= letters.x0 + kApart - blur && shadow.x0 <= letters.x0 + kApart - reach) << shadow.x0;
  EXPECT_TRUE(shadow.x1 <= letters.x1 + kApart + blur && shadow.x1 >= letters.x1 + kApart + reach) << shadow.x1;
  EXPECT_TRUE(shadow.y0 >= letters.y0 - blur && shadow.y0 <= letters.y0 - reach) << shadow.y0;
  EXPECT_TRUE(shadow.y1 <= letters.y1 + blur && shadow.y1 >= letters.y1 + reach) << shadow.y1;
  if (blur == 0) {
    EXPECT_EQ(shadowInk, letterInk);
  }
  EXPECT_NEAR(static_cast<double>(shadowInk), static_cast<double>(letterInk), 0.03 * letterInk);
}

INSTANTIATE_TEST_SUITE_P(Radii, ShadowBlurTest, ::testing::Values(0, 1, 2, 5, 12));

// ---- the drawn extent ----

struct ExtentCase {
  const char* name;
  int effect;
  int anchor;
  bool box, shadow;
  int blur;
};

class ExtentTest : public ::testing::TestWithParam<ExtentCase> {};

// The measured extent is the box of every pixel the item changes (within one pixel).
TEST_P(ExtentTest, TheExtentIsTheDrawnInksBox) {
  const ExtentCase& c = GetParam();
  constexpr int W = 480, H = 200;
  Settings s = Item("Extent yÅ\nof two lines", c.effect, 30);
  s->SetTextPosition(0, 240, 100);
  s->SetTextAnchor(0, c.anchor);
  s->SetTextAlignment(0, QV_TEXT_ALIGN_CENTER);
  if (c.box) s->SetTextBox(0, 0, 0, 0, 170, 9, 6);
  if (c.shadow) s->SetTextShadow(0, -5, 7, 255, 255, 255, 255, c.blur);
  TestFrame f(W, H);
  f.Fill(kBackground);
  Draw(*s, f);
  const Box ink = InkBox(f, kBackground);
  ASSERT_FALSE(ink.empty());
  ASSERT_TRUE(ink.x0 > 0 && ink.y0 > 0 && ink.x1 < W - 1 && ink.y1 < H - 1) << "cut by the frame";
  int width = -1, height = -1;
  ASSERT_TRUE(MeasureTextItem(*s, 0, W, H, &width, &height));
  EXPECT_NEAR(width, ink.width(), 1);
  EXPECT_NEAR(height, ink.height(), 1);

  // Invisible or moved off the frame, the item measures the same.
  s->SetTextVisible(0, 0);
  s->SetTextPosition(0, -5000, 9000);
  int w2 = -1, h2 = -1;
  ASSERT_TRUE(MeasureTextItem(*s, 0, W, H, &w2, &h2));
  EXPECT_EQ(w2, width);
  EXPECT_EQ(h2, height);
}

INSTANTIATE_TEST_SUITE_P(Items, ExtentTest,
                         ::testing::Values(ExtentCase{"solid", 0, 4, false, false, 0},
                                           ExtentCase{"outline", 1, 0, false, false, 0},
                                           ExtentCase{"filled_box", 2, 8, true, false, 0},
                                           ExtentCase{"hatch_shadow", 3, 4, false, true, 0},
                                           ExtentCase{"texture_box_shadow", 4, 2, true, true, 3},
                                           ExtentCase{"solid_blur", 0, 6, false, true, 10},
                                           ExtentCase{"solid_box_blur", 0, 4, true, true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExtentTest, ItemsThatDrawNothingMeasureNothing) {
  constexpr int W = 200, H = 100;
  struct Case {
    const char* name;
    void (*change)(OverlaySettings&);
  } cases[] = {
      {"no text", [](OverlaySettings& s) { s.SetText(0, ""); }},
      {"unknown effect", [](OverlaySettings& s) { s.SetTextEffect(0, 5); }},
      {"unknown hatch", [](OverlaySettings& s) { s.SetTextEffect(0, 3), s.SetTextHatch(0, 53, 1, 1, 1, 1, 1, 1); }},
      {"missing texture", [](OverlaySettings& s) { s.SetTextEffect(0, 4), s.SetTextTextureFile(0, "/no/file.png"); }},
      {"transparent letters", [](OverlaySettings& s) { s.SetTextAlpha(0, 0); }},
  };
  for (const Case& c : cases) {
    Settings s = Item("Nothing");
    c.change(*s);
    int width = -1, height = -1;
    ASSERT_TRUE(MeasureTextItem(*s, 0, W, H, &width, &height)) << c.name;
    EXPECT_EQ(width, 0) << c.name;
    EXPECT_EQ(height, 0) << c.name;
  }
}

// The extent follows the frame the item is laid out on: effect 0 wraps at its width.
TEST(ExtentTest, SolidTextWrapsAtTheFramesWidth) {
  Settings s = Item("words that wrap on a narrow frame");
  int wideW = 0, wideH = 0, narrowW = 0, narrowH = 0;
  ASSERT_TRUE(MeasureTextItem(*s, 0, 640, 200, &wideW, &wideH));
  ASSERT_TRUE(MeasureTextItem(*s, 0, 160, 200, &narrowW, &narrowH));
  EXPECT_LE(narrowW, 160);
  EXPECT_GT(wideW, 160);
  EXPECT_GE(narrowH, 2 * wideH);
}

// ---- the pieces ----

TEST(TextLayoutPieces, BlurOfZeroCopiesAndABlurGrowsByItsRadius) {
  qv_draw::Coverage dot;
  dot.rect = {10, 20, 13, 22};
  dot.data = {0, 255, 0, 255, 255, 255};
  const qv_draw::Coverage same = qv_draw::BlurCoverage(dot, 0);
  EXPECT_EQ(same.rect, dot.rect);
  EXPECT_EQ(same.data, dot.data);
  for (int r : {1, 2, 3, 7}) {
    const qv_draw::Coverage b = qv_draw::BlurCoverage(dot, r);
    EXPECT_EQ(b.rect, dot.rect.Grown(r)) << r;
    // Symmetric left to right, as the dot is.
    for (int64_t y = b.rect.y0; y < b.rect.y1; ++y)
      for (int64_t x = b.rect.x0; x < b.rect.x1; ++x)
        EXPECT_EQ(b.At(x, y), b.At(b.rect.x0 + b.rect.x1 - 1 - x, y)) << r << " " << x << "," << y;
  }
}

// The row-wise blur against the column walk it replaced, on random coverage of odd sizes.
TEST(TextLayoutPieces, BlurEqualsThePlainColumnWalk) {
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
  for (int radius : {1, 2, 3, 6, 13, 50, 100}) {
    qv_draw::Coverage c;
    c.rect = {-7, 3, -7 + 37 + radius % 5, 3 + 23};
    c.data.resize(static_cast<size_t>(c.rect.Width() * c.rect.Height()));
    for (uint8_t& v : c.data) v = next() < 128 ? 0 : static_cast<uint8_t>(next());
    const qv_draw::Coverage fast = qv_draw::BlurCoverage(c, radius), plain = qv_draw::BlurCoveragePlain(c, radius);
    EXPECT_EQ(fast.rect, plain.rect) << radius;
    EXPECT_EQ(fast.data, plain.data) << radius;
  }
}

TEST(TextLayoutPieces, AnchoredBoxesForEveryAnchor) {
  const qv_draw::PixelRect expected[9] = {{100, 50, 111, 57}, {95, 50, 106, 57}, {89, 50, 100, 57},
                                          {100, 47, 111, 54}, {95, 47, 106, 54}, {89, 47, 100, 54},
                                          {100, 43, 111, 50}, {95, 43, 106, 50}, {89, 43, 100, 50}};
  for (int a = 0; a < 9; ++a) EXPECT_EQ(qv_draw::AnchoredBox(100, 50, 11, 7, a), expected[a]) << a;
}

}  // namespace
