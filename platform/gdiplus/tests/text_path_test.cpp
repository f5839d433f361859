// Glyph outlines as paths: agreement with DrawString, fill modes, strokes,
// clipping, pens and path arguments.
#include <cmath>
#include <limits>

#include "text_test_util.h"

namespace {

using textest::Font;
using textest::MaxDiff;
using textest::Sum;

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
  ASSERT_GT(a, 255u * 20);
  const int diff = MaxDiff(drawn, filled);
  const double ratio = std::fabs(static_cast<double>(a) - static_cast<double>(b)) / static_cast<double>(a);
  if (diff > 24 || ratio > 0.005) {
    textest::WritePng(drawn, std::string("agree-") + c.name + "-string");
    textest::WritePng(filled, std::string("agree-") + c.name + "-path");
  }
  EXPECT_LE(diff, 24);
  EXPECT_LE(ratio, 0.005) << a << " vs " << b;
}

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

}  // namespace
