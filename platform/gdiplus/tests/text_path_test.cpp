// Glyph outlines as paths: agreement with DrawString, fill modes, strokes,
// clipping, pens and path arguments.
#include <cairo.h>

#include <cmath>
#include <functional>
#include <limits>

#include "text_test_util.h"

namespace {

using gp::MaskA8;
using textest::At;
using textest::Font;
using textest::InkBounds;
using textest::MaxDiff;
using textest::SameCoverage;
using textest::Sum;

// Checks text turned into outlines: first against the same text drawn as a string, then by
// filling, stroking and clipping paths, and last through the argument checks of the path and pen
// calls. Results are read from 8-bit coverage masks, where 255 is a full pixel, so single pixels
// and sums can be compared. Text enters a path through GdipAddPathString and becomes a mask
// through PathFillMask or PathStrokeMask; one test builds its outline by hand with cairo to get
// shapes of known area. No real graphics object is needed, because the calls that take one are
// made only with an argument that is null.
struct AgreeCase {
  const char* name;
  const char16_t* family;
  int style;
  float size;
  const char16_t* text;
  RectF rect;
};

class StringVersusPath : public ::testing::TestWithParam<AgreeCase> {};

// Effects 0 and 2 of a text item draw the same text once through glyph images
// and once as a filled outline; they must look the same.
TEST_P(StringVersusPath, DifferByAtMost24AndHalfAPercentOfCoverage) {
  const AgreeCase& c = GetParam();
  Font font(c.family, c.size, c.style);
  const gp::MaskA8 drawn = textest::StringMask(font, c.text, c.rect);
  const gp::MaskA8 filled = textest::PathMask(c.family, c.style, c.size, c.text, c.rect);
  const uint64_t a = Sum(drawn), b = Sum(filled);
  // Two empty masks would agree perfectly, so at least the equivalent of 20 full pixels is
  // required. This also keeps the divisor below from being zero.
  ASSERT_GT(a, 255u * 20);
  // The two measures catch different errors: the largest difference finds a single pixel that is
  // far off, and the ratio finds a small bias spread over many pixels. With a sum of 200000, the
  // other may differ by at most 1000.
  const int diff = MaxDiff(drawn, filled);
  // Converted to double before subtracting, because the unsigned difference would wrap whenever b
  // is larger than a.
  const double ratio = std::fabs(static_cast<double>(a) - static_cast<double>(b)) / static_cast<double>(a);
  // The images are written only when a limit is broken, and before the checks report it.
  if (diff > 24 || ratio > 0.005) {
    textest::WritePng(drawn, std::string("agree-") + c.name + "-string");
    textest::WritePng(filled, std::string("agree-") + c.name + "-path");
  }
  EXPECT_LE(diff, 24);
  EXPECT_LE(ratio, 0.005) << a << " vs " << b;
}

// The name becomes part of the test's name and of the image file names, so it must be unique and
// use only characters gtest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringVersusPath,
    ::testing::Values(
        AgreeCase{"small", u"Liberation Sans", 0, 12, u"Overlay text number 7", {3, 4, 0, 0}},
        AgreeCase{"line20", u"Liberation Sans", 0, 20, u"Overlay text number 7", {10, 10, 620, 460}},
        AgreeCase{"line40", u"DejaVu Sans", 0, 40, u"Hamburgefonstiv 0123", {0, 0, 0, 0}},
        AgreeCase{"serif", u"Times New Roman", FontStyleBold, 31, u"Quorvane Wg", {17, 33, 600, 400}},
        AgreeCase{"italic", u"Liberation Sans", FontStyleBoldItalic, 27, u"Slanted: fjq", {5, 5, 0, 0}},
        AgreeCase{"decorated", u"Liberation Sans", FontStyleUnderline | FontStyleStrikeout, 24, u"Under and through",
                  {8, 8, 0, 0}},
        AgreeCase{"wrapped", u"DejaVu Sans", 0, 18, u"several words that wrap over a few lines here",
                  {20, 20, 150, 300}},
        AgreeCase{"clipped", u"Liberation Sans", 0, 30, u"cut by the box", {10, 10, 120, 25}},
        AgreeCase{"fraction", u"Liberation Sans", 0, 22.5f, u"Fractional place", {10.4f, 20.7f, 0, 0}},
        AgreeCase{"cjk", u"Liberation Sans", 0, 32, u"\u4e2d\u6587 mixed", {10, 10, 0, 0}}),
    [](const ::testing::TestParamInfo<AgreeCase>& info) { return std::string(info.param.name); });

// Appends what draw puts on a cairo path as one group of the outline.
void AddGroup(gp::text::Outline* outline, const std::function<void(cairo_t*)>& draw) {
  // cairo needs a target before it can build a path. Nothing is painted on this one; it only
  // carries the context.
  cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_path_t* path = cairo_copy_path(cr);
  // The start index is taken before the data is appended: the first group starts at 0 and the next
  // one where the first ends.
  outline->groups.push_back(outline->data.size());
  // The elements are copied into the outline, so the cairo path can be destroyed right after.
  outline->data.insert(outline->data.end(), path->data, path->data + path->num_data);
  cairo_path_destroy(path);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

TEST(PathFill, AlternateIsEvenOddWithinAGlyphAndGlyphsNeverCancel) {
  GpPath path;
  // One glyph-like group: two nested squares turning the same way.
  AddGroup(&path.outline, [](cairo_t* cr) {
    cairo_rectangle(cr, 10, 10, 40, 40);
    cairo_rectangle(cr, 20, 20, 20, 20);
  });
  // Another group overlapping the first.
  AddGroup(&path.outline, [](cairo_t* cr) { cairo_rectangle(cr, 45, 10, 10, 10); });
  struct Case {
    FillMode mode;
    int inner;
  };
  // The point (30, 30) lies inside both squares of the first group. Even-odd counts two crossings
  // and leaves it empty; winding adds two turns in the same direction and fills it.
  for (const Case& c : {Case{FillModeAlternate, 0}, Case{FillModeWinding, 255}}) {
    path.fillMode = c.mode;
    MaskA8 m;
    ASSERT_EQ(gp::text::PathFillMask(path, 64, 64, &m), Ok);
    EXPECT_EQ(At(m, 30, 30), c.inner) << c.mode;
    EXPECT_EQ(At(m, 12, 12), 255);
    // Both groups cover this pixel. If the whole outline were filled even-odd in one go, the
    // overlap would count twice and come out empty.
    EXPECT_EQ(At(m, 47, 15), 255);  // overlap of the two groups
    EXPECT_EQ(At(m, 53, 15), 255);
    EXPECT_EQ(At(m, 53, 25), 0);
    // The outer square has 1600 pixels, less the hole of 400 in alternate mode. The second group
    // spans x 45 to 55 and the first ends at 50, so it adds only 5 * 10 pixels: 1250 in alternate
    // mode, 1650 in winding mode.
    EXPECT_EQ(Sum(m), 255u * (40 * 40 - (c.inner ? 0 : 20 * 20) + 5 * 10));
  }
}

TEST(PathStroke, PenOfWidthOneIsOnePixelAlongTheOutline) {
  const RectF at{10, 10, 0, 0};
  const MaskA8 filled = textest::PathMask(u"Liberation Sans", 0, 100, u"I", at);
  const gp::text::PixelBox stem = InkBounds(filled);
  // The stem must be wide enough to keep an empty middle: a pen of width 3 reaches 1.5 pixels
  // inwards from each side.
  ASSERT_GT(stem.x1 - stem.x0, 8);
  // Halfway down the letter, far from its top and bottom edges, so the row crosses just the two
  // vertical sides.
  const int row = static_cast<int>((stem.y0 + stem.y1) / 2);
  const int middle = static_cast<int>((stem.x0 + stem.x1) / 2);

  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"Liberation Sans", nullptr, &family), Ok);
  GpPath* path = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
  ASSERT_EQ(GdipAddPathString(path, u"I", -1, family, 0, 100, &at, nullptr), Ok);
  for (double width : {1.0, 3.0}) {
    MaskA8 stroke;
    ASSERT_EQ(gp::text::PathStrokeMask(*path, width, 640, 480, &stroke), Ok);
    EXPECT_EQ(At(stroke, middle, row), 0);  // the inside stays empty
    // Across the stem: two edges, each the pen's width of full coverage.
    uint64_t across = 0;
    // Summing the row makes the result independent of where an edge falls inside a pixel. The
    // margin of 5 leaves room for the outer half of the widest pen.
    for (int x = static_cast<int>(stem.x0) - 5; x < stem.x1 + 5; ++x) across += At(stroke, x, row);
    // Width 1 should give 510 and width 3 should give 1530, each within 51, a tenth of a pixel per
    // edge.
    EXPECT_NEAR(static_cast<double>(across), 2 * width * 255, 2 * 255 * 0.1) << width;
    // The stroke straddles the outline: nothing farther than half the width from it.
    const gp::text::PixelBox ink = InkBounds(stroke);
    // For width 3 this allows ceil(1.5) = 2 pixels and one more for a partly covered pixel, 3 in
    // all.
    EXPECT_GE(ink.x0, stem.x0 - static_cast<int>(std::ceil(width / 2)) - 1);
    EXPECT_LE(ink.x1, stem.x1 + static_cast<int>(std::ceil(width / 2)) + 1);
  }
  GdipDeletePath(path);
  GdipDeleteFontFamily(family);
}

TEST(PathString, IsClippedToItsOwnRectangle) {
  const char16_t* text = u"first line of words and the second line of words";
  const MaskA8 open = textest::PathMask(u"Liberation Sans", 0, 20, text, {10, 10, 250, 0});
  const MaskA8 cut = textest::PathMask(u"Liberation Sans", 0, 20, text, {10, 10, 250, 30});
  // Makes sure that the text really reaches past the clip, whose bottom is at 10 + 30 = 40.
  // Otherwise the comparison below would prove nothing.
  ASSERT_GT(InkBounds(open).y1, 45);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 300; ++x) ASSERT_EQ(At(cut, x, y), y < 40 ? At(open, x, y) : 0) << x << "," << y;

  // Two strings, each keeps its own clip: the unbounded one does not lift the other's.
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"Liberation Sans", nullptr, &family), Ok);
  GpPath* path = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
  const RectF clipped{10, 10, 250, 30}, free{10, 100, 0, 0};
  ASSERT_EQ(GdipAddPathString(path, text, -1, family, 0, 20, &clipped, nullptr), Ok);
  ASSERT_EQ(GdipAddPathString(path, u"below", -1, family, 0, 20, &free, nullptr), Ok);
  MaskA8 both;
  ASSERT_EQ(gp::text::PathFillMask(*path, 640, 480, &both), Ok);
  const MaskA8 below = textest::PathMask(u"Liberation Sans", 0, 20, u"below", free);
  // Row 90 lies in the gap between the clipped string, which ends at 40, and the second one, which
  // starts at 100. Rows 40 to 89 must therefore stay empty, as they are in the mask with the
  // clipped string alone.
  for (int y = 0; y < 140; ++y)
    for (int x = 0; x < 300; ++x)
      ASSERT_EQ(At(both, x, y), y < 90 ? At(cut, x, y) : At(below, x, y)) << x << "," << y;
  GdipDeletePath(path);
  GdipDeleteFontFamily(family);
}

TEST(PathString, FarAwayTextChangesNothingNearby) {
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family), Ok);
  GpPath* path = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeWinding, &path), Ok);
  // Both far origins lie beyond cairo's 24.8 fixed-point coordinates, which reach about 8.4
  // million either way. Points that wrapped around could land inside the frame.
  const RectF far1{3e7f, 10, 0, 0}, far2{-2e9f, -2e9f, 0, 0}, near{10, 10, 0, 0};
  ASSERT_EQ(GdipAddPathString(path, u"far away", -1, family, 0, 30, &far1, nullptr), Ok);
  ASSERT_EQ(GdipAddPathString(path, u"farther", -1, family, 0, 30, &far2, nullptr), Ok);
  ASSERT_EQ(GdipAddPathString(path, u"near", -1, family, 0, 30, &near, nullptr), Ok);
  MaskA8 m;
  ASSERT_EQ(gp::text::PathFillMask(*path, 640, 480, &m), Ok);
  EXPECT_TRUE(SameCoverage(m, textest::PathMask(u"DejaVu Sans", 0, 30, u"near", near)));
  MaskA8 stroke;
  ASSERT_EQ(gp::text::PathStrokeMask(*path, 1, 640, 480, &stroke), Ok);
  EXPECT_GT(Sum(stroke), 0u);
  GdipDeletePath(path);
  GdipDeleteFontFamily(family);
}

TEST(PathArguments, AreCheckedBeforeAnythingChanges) {
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"DejaVu Serif", nullptr, &family), Ok);
  GpPath* path = reinterpret_cast<GpPath*>(0x1);
  // 2 is the first value past FillModeWinding, which is 1.
  EXPECT_EQ(GdipCreatePath(static_cast<GpFillMode>(2), &path), InvalidParameter);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(GdipCreatePath(FillModeAlternate, nullptr), InvalidParameter);
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const RectF at{0, 0, 0, 0}, bad{nan, 0, 0, 0}, negative{0, 0, -5, 10};
  struct Case {
    const char* what;
    GpPath* path;
    const char16_t* text;
    int length;
    const GpFontFamily* family;
    int style;
    float size;
    const RectF* rect;
    GpStatus status;
  };
  // Each refused row departs from a valid call in a single argument, so its status can be traced
  // to that argument. The rows copy the path pointer, so the table has to come after the path is
  // created.
  const Case cases[] = {
      {"null path", nullptr, u"x", -1, family, 0, 20, &at, InvalidParameter},
      {"null text", path, nullptr, -1, family, 0, 20, &at, InvalidParameter},
      {"null family", path, u"x", -1, nullptr, 0, 20, &at, InvalidParameter},
      {"null rect", path, u"x", -1, family, 0, 20, nullptr, InvalidParameter},
      {"length", path, u"x", -2, family, 0, 20, &at, InvalidParameter},
      {"size 0", path, u"x", -1, family, 0, 0, &at, InvalidParameter},
      {"size nan", path, u"x", -1, family, 0, nan, &at, InvalidParameter},
      {"size big", path, u"x", -1, family, 0, 16385, &at, InvalidParameter},
      {"style bits", path, u"x", -1, family, 32, 20, &at, InvalidParameter},
      {"no italic face", path, u"x", -1, family, FontStyleItalic, 20, &at, FontStyleNotFound},
      {"nan rect", path, u"x", -1, family, 0, 20, &bad, InvalidParameter},
      {"negative width", path, u"x", -1, family, 0, 20, &negative, Ok},
      {"empty text", path, u"", -1, family, 0, 20, &at, Ok},
      {"zero length", path, u"x", 0, family, 0, 20, &at, Ok},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GdipAddPathString(c.path, c.text, c.length, c.family, c.style, c.size, c.rect, nullptr), c.status)
        << c.what;
    // Reads the shared path rather than c.path, which is null in the first row. No row may add
    // anything, the accepted ones included, so the path is still empty when the next row starts.
    EXPECT_TRUE(path->outline.data.empty()) << c.what;
    EXPECT_TRUE(path->parts.empty()) << c.what;
  }
  GpGraphics* graphics = reinterpret_cast<GpGraphics*>(0x10);  // never reached
  GpBrush* brush = reinterpret_cast<GpBrush*>(0x10);
  GpPen* pen = nullptr;
  ASSERT_EQ(GdipCreatePen1(0xFF000000u, 1, UnitWorld, &pen), Ok);
  // The null argument has to be caught before the others are used, because 0x10 is no valid
  // address to read.
  EXPECT_EQ(GdipFillPath(nullptr, brush, path), InvalidParameter);
  EXPECT_EQ(GdipFillPath(graphics, nullptr, path), InvalidParameter);
  EXPECT_EQ(GdipFillPath(graphics, brush, nullptr), InvalidParameter);
  EXPECT_EQ(GdipDrawPath(nullptr, pen, path), InvalidParameter);
  EXPECT_EQ(GdipDrawPath(graphics, nullptr, path), InvalidParameter);
  EXPECT_EQ(GdipDrawPath(graphics, pen, nullptr), InvalidParameter);
  EXPECT_EQ(GdipDeletePath(nullptr), InvalidParameter);
  EXPECT_EQ(GdipDeletePen(nullptr), InvalidParameter);

  MaskA8 m;
  EXPECT_EQ(gp::text::PathFillMask(*path, 640, 480, &m), Ok);  // empty path: nothing
  // An empty path gives a mask without any width, not a blank one the size of the frame.
  EXPECT_EQ(m.width, 0);
  EXPECT_EQ(GdipDeletePen(pen), Ok);
  EXPECT_EQ(GdipDeletePath(path), Ok);
  GdipDeleteFontFamily(family);
}

TEST(Pen, WidthIsInPixelsAndMustBeReal) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float width;
    int unit;
    GpStatus status;
    double pixels;
  };
  const Case cases[] = {
      {1, UnitWorld, Ok, 1},         {1, UnitPixel, Ok, 1},          {2.5f, UnitWorld, Ok, 2.5},
      {0, UnitWorld, Ok, 1},  // the thinnest line there is
      {-1, UnitWorld, InvalidParameter, 0}, {nan, UnitWorld, InvalidParameter, 0},
      {inf, UnitWorld, InvalidParameter, 0}, {1, UnitPoint, InvalidParameter, 0},
      {1, UnitMillimeter, InvalidParameter, 0}, {1, 99, InvalidParameter, 0},
  };
  for (const Case& c : cases) {
    GpPen* pen = reinterpret_cast<GpPen*>(0x1);
    EXPECT_EQ(GdipCreatePen1(0x80FF0000u, c.width, static_cast<GpUnit>(c.unit), &pen), c.status)
        << c.width << " unit " << c.unit;
    if (c.status == Ok) {
      // The comparison can be exact, because 1 and 2.5 have exact binary representations.
      EXPECT_EQ(pen->width, c.pixels);
      // The colour is kept as the ARGB value passed in. Premultiplying by the alpha of 0x80 would
      // have changed the red byte.
      EXPECT_EQ(pen->color, 0x80FF0000u);
      GdipDeletePen(pen);
    } else {
      EXPECT_EQ(pen, nullptr);
    }
  }
  EXPECT_EQ(GdipCreatePen1(0, 1, UnitWorld, nullptr), InvalidParameter);
}

}  // namespace
