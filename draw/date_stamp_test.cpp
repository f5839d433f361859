// The date/time stamp: the 19 layouts, and the stamp drawn with a fixed clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "draw/date_stamp.h"
#include "draw/overlay_draw.h"
#include "draw/test_settings.h"
#include "draw/test_support.h"
#include "win32/clock.h"

namespace {

using qv_test::Box;
using qv_test::CompareFrames;
using qv_test::InkBox;
using qv_test::InkCount;
using qv_test::Rgb;
using qv_test::Settings;
using qv_test::TestFrame;

constexpr Rgb kBlack{0, 0, 0};

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

const SYSTEMTIME kMarch = Time(2007, 3, 9, 14, 5, 7);
const SYSTEMTIME kNewYear = Time(2024, 1, 1, 0, 0, 5);

struct FormatCase {
  int selector;
  const char* march;    // at 9 March 2007 14:05:07
  const char* newYear;  // at 1 January 2024 00:00:05
};

constexpr FormatCase kFormats[] = {
    {0, "03/09/2007 ", "01/01/2024 "},
    {1, "09/03/2007 ", "01/01/2024 "},
    {2, "03.09.2007 ", "01.01.2024 "},
    {3, "09.03.2007 ", "01.01.2024 "},
    {4, "14:05:07 ", "00:00:05 "},
    {5, "14:05", "00:00"},
    {6, "05:07", "00:05"},
    {7, "03/09/2007 14:05:07 ", "01/01/2024 00:00:05 "},
    {8, "09/03/2007 14:05:07 ", "01/01/2024 00:00:05 "},
    {9, "03.09.2007 14:05:07 ", "01.01.2024 00:00:05 "},
    {10, "09.03.2007 14:05:07 ", "01.01.2024 00:00:05 "},
    {11, "03/09/2007 14:05", "01/01/2024 00:00"},
    {12, "09/03/2007 14:05", "01/01/2024 00:00"},
    {13, "03.09.2007 14:05", "01.01.2024 00:00"},
    {14, "09.03.2007 14:05", "01.01.2024 00:00"},
    {15, "03/09/2007 05:07", "01/01/2024 00:05"},
    {16, "09/03/2007 05:07", "01/01/2024 00:05"},
    {17, "03.09.2007 05:07", "01.01.2024 00:05"},
    {18, "09.03.2007 05:07", "01.01.2024 00:05"},
    {19, "09.03.2007 05:07", "01.01.2024 00:05"},
    {1000, "09.03.2007 05:07", "01.01.2024 00:05"},
    {-1, "09.03.2007 05:07", "01.01.2024 00:05"},
    {INT32_MIN, "09.03.2007 05:07", "01.01.2024 00:05"},
};

TEST(DateStampTest, FormatsTheNineteenLayouts) {
  for (const FormatCase& c : kFormats) {
    for (const auto& [time, expected] : {std::pair{kMarch, c.march}, std::pair{kNewYear, c.newYear}}) {
      char text[kDateStampTextBytes];
      std::memset(text, 'x', sizeof text);
      const int length = FormatDateStamp(c.selector, time, text);
      EXPECT_STREQ(text, expected) << "selector " << c.selector;
      EXPECT_EQ(length, static_cast<int>(std::strlen(expected))) << "selector " << c.selector;
    }
  }
}

TEST(DateStampTest, NumbersKeepAllTheirDigits) {
  char text[kDateStampTextBytes];
  FormatDateStamp(7, Time(30827, 12, 31, 23, 59, 59), text);
  EXPECT_STREQ(text, "12/31/30827 23:59:59 ");
  FormatDateStamp(7, Time(1601, 1, 1, 0, 0, 0), text);
  EXPECT_STREQ(text, "01/01/1601 00:00:00 ");
}

// Every drawn stamp reads this fixed clock.
class DrawnStampTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(kMarch); }
  void TearDown() override { QvSetThreadClock(nullptr); }

  static void SetClock(const SYSTEMTIME& t) {
    QV_CLOCK clock{};
    clock.mode = QV_CLOCK_FIXED;
    clock.start = t;
    ASSERT_EQ(QvSetThreadClock(&clock), S_OK);
  }

  static Settings Stamp() {
    Settings s = qv_test::ResetRecord();
    s->SetDateVisible(1);
    return s;
  }

  static void Draw(const OverlaySettings& s, TestFrame& f) { DrawDateStamp(s, f.surface()); }
};

// The reset stamp: format 0, white, 12-pixel "Times New Roman" at (0, 100).
TEST_F(DrawnStampTest, ResetStampIsWhiteTextInItsBoxAtZeroHundred) {
  Settings s = Stamp();
  TestFrame f(160, 140);
  Draw(*s, f);
  qv_test::SaveFrame(f, "stamp-reset");

  const Box box = InkBox(f, kBlack);
  ASSERT_FALSE(box.empty());
  EXPECT_GE(box.x0, 0);
  EXPECT_LE(box.x0, 2);
  EXPECT_GE(box.y0, 100);
  EXPECT_LE(box.y0, 100 + 5);  // the ascent gap above the digits' tops
  EXPECT_LE(box.y1, 100 + 14);  // one 12-pixel line
  EXPECT_GE(box.height(), 7);
  EXPECT_GT(box.width(), 40);  // ten characters of about half an em
  EXPECT_LT(box.width(), 75);

  // Shades of white: 12-pixel serif strokes cover few pixels fully.
  int brightest = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb p = f.At(x, y);
      ASSERT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y << " " << qv_test::ToString(p);
      brightest = std::max<int>(brightest, p.r);
    }
  }
  EXPECT_GE(brightest, 200);

  // "Times New Roman" is its metric alias, not the generic family.
  Settings serif = Stamp();
  serif->SetDateFont("Liberation Serif", 12);
  TestFrame g(160, 140);
  Draw(*serif, g);
  const auto cmp = CompareFrames(f, g, 0, "stamp-reset-vs-liberation-serif");
  EXPECT_EQ(cmp.differing, 0) << cmp.report;
}

TEST_F(DrawnStampTest, PositionMovesTheStampAndNothingWraps) {
  Settings at0 = Stamp();
  at0->SetDatePosition(0, 0);
  at0->SetDateFormat(7);
  TestFrame f0(200, 40);
  Draw(*at0, f0);

  Settings moved = Stamp();
  moved->SetDatePosition(37, 11);
  moved->SetDateFormat(7);
  TestFrame f1(200, 40);
  Draw(*moved, f1);

  const Box b0 = InkBox(f0, kBlack);
  ASSERT_FALSE(b0.empty());
  EXPECT_LT(b0.y1, 16) << "the stamp is one line";
  for (int y = 0; y < f1.height(); ++y) {
    for (int x = 0; x < f1.width(); ++x) {
      const Rgb e = x >= 37 && y >= 11 ? f0.At(x - 37, y - 11) : kBlack;
      ASSERT_EQ(f1.At(x, y), e) << x << "," << y;
    }
  }

  // Past the right edge the line is cut, not wrapped.
  Settings edge = Stamp();
  edge->SetDatePosition(150, 0);
  edge->SetDateFormat(7);
  TestFrame f2(200, 40);
  Draw(*edge, f2);
  const Box b2 = InkBox(f2, kBlack);
  EXPECT_EQ(b2.x1, 199);
  EXPECT_EQ(b2.y1, b0.y1);
  EXPECT_TRUE(f2.PaddingIsZero());
}

TEST_F(DrawnStampTest, DrawsTheClockOfTheFrameInTheChosenLayout) {
  auto render = [](int format, TestFrame& f) {
    Settings s = Stamp();
    s->SetDatePosition(0, 0);
    s->SetDateFormat(format);
    Draw(*s, f);
  };
  // On 9 March the month-first and day-first layouts differ...
  TestFrame monthFirst(120, 20);
  render(0, monthFirst);
  TestFrame dayFirst(120, 20);
  render(1, dayFirst);
  EXPECT_GT(qv_test::CountDiffering(monthFirst, dayFirst), 10);
  // ...on 1 January they are the same text.
  SetClock(kNewYear);
  TestFrame a(120, 20);
  render(0, a);
  TestFrame b(120, 20);
  render(1, b);
  const auto cmp = CompareFrames(a, b, 0, "stamp-new-year-layouts");
  EXPECT_EQ(cmp.differing, 0) << cmp.report;
  EXPECT_GT(qv_test::CountDiffering(a, monthFirst), 10);
}

TEST_F(DrawnStampTest, UnknownOrEmptyFontNameUsesTheGenericFamilyAtTheSameSizeAndStyle) {
  for (const int style : {FontStyleRegular, FontStyleBold, FontStyleBoldItalic}) {
    auto render = [style](const char* name, TestFrame& f) {
      Settings s = Stamp();
      s->SetDateFont(name, 20);
      s->SetDateFontStyle(style);
      s->SetDatePosition(3, 2);
      s->SetDateFormat(7);
      Draw(*s, f);
    };
    TestFrame expected(260, 32);
    render("DejaVu Sans", expected);
    ASSERT_GT(InkCount(expected, kBlack), 200);
    // DejaVu Serif lacks the italic faces, so the bold italic falls back too.
    for (const char* name : {"NoSuchFamily Xyz", "", style == FontStyleBoldItalic ? "DejaVu Serif" : "Tahoma"}) {
      TestFrame f(260, 32);
      render(name, f);
      const auto cmp = CompareFrames(f, expected, 0, "stamp-fallback-" + std::to_string(style));
      EXPECT_EQ(cmp.differing, 0) << "'" << name << "' style " << style << ": " << cmp.report;
    }
  }
}

TEST_F(DrawnStampTest, BlackIsOpaqueBlack) {
  Settings s = Stamp();
  s->SetDateColor(0, 0, 0);
  s->SetDateFont("Arial", 24);
  s->SetDatePosition(0, 0);
  TestFrame f(200, 32);
  f.Fill({255, 255, 255});
  Draw(*s, f);
  int black = 0;
  int inked = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb p = f.At(x, y);
      ASSERT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y;
      black += p.r == 0 ? 1 : 0;
      inked += p.r != 255 ? 1 : 0;
    }
  }
  EXPECT_GT(black, 40);
  EXPECT_GT(inked, black);
}

// Fully covered pixels take the colour exactly, the default white included.
TEST_F(DrawnStampTest, ColourIsDrawnOpaque) {
  for (const Rgb colour : {Rgb{255, 255, 255}, Rgb{20, 200, 90}}) {
    Settings s = Stamp();
    if (!(colour == Rgb{255, 255, 255})) s->SetDateColor(colour.r, colour.g, colour.b);
    s->SetDateFont("Arial", 24);
    s->SetDatePosition(0, 0);
    TestFrame f(200, 32);
    f.Fill({100, 100, 100});
    Draw(*s, f);
    int full = 0;
    for (int y = 0; y < f.height(); ++y) {
      for (int x = 0; x < f.width(); ++x) {
        full += f.At(x, y) == colour ? 1 : 0;
      }
    }
    EXPECT_GT(full, 40) << qv_test::ToString(colour);
  }
}

// A font that cannot be made draws no stamp and harms nothing.
TEST_F(DrawnStampTest, SizeThatNoFontTakesDrawsNothing) {
  for (const int size : {0, -12, 100000}) {
    Settings s = Stamp();
    s->SetDateFont("Arial", size);
    TestFrame f(64, 48);
    Draw(*s, f);
    EXPECT_EQ(InkCount(f, kBlack), 0) << size;
  }
}

}  // namespace
