// The date/time stamp: the 19 layouts, the layouts of IOverlaySettings2 (milliseconds,
// timecode, the free layout), and the stamp drawn with a fixed clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// A new TestFrame counts as black: the ink helpers get this colour as the background, and a frame
// nothing was drawn on must hold no ink.
constexpr Rgb kBlack{0, 0, 0};

// Fields not passed stay zero, the weekday among them. FreeLayoutFields still expects "Fri" for
// kMarch, so the formatter has to work the weekday out from the date.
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

// Day and month differ, so a swapped order shows; the single digits show the zero padding, and
// hour 14 tells a 24-hour clock from a 12-hour one.
const SYSTEMTIME kMarch = Time(2007, 3, 9, 14, 5, 7);
// Day and month are equal, so month-first and day-first layouts give the same text; the hour is
// midnight, which must print as 00.
const SYSTEMTIME kNewYear = Time(2024, 1, 1, 0, 0, 5);

struct FormatCase {
  int selector;
  const char* march;    // at 9 March 2007 14:05:07
  const char* newYear;  // at 1 January 2024 00:00:05
};

// Selectors 0 to 18 are the layouts; a selector outside that range, negative ones included, gives
// the text of 18. A layout that ends in a full date or in seconds after hours and minutes carries
// a trailing blank, the shorter times do not. In 6 and 15 to 18 the time is minutes and seconds:
// 14:05:07 gives "05:07".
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
      // Filled with a non-zero byte so that a missing terminator shows as trailing x's instead of
      // being hidden by a zero already there.
      std::memset(text, 'x', sizeof text);
      const int length = FormatDateStamp(c.selector, time, text);
      EXPECT_STREQ(text, expected) << "selector " << c.selector;
      // The length leaves out the terminator but counts the trailing blank: "03/09/2007 " is 11.
      EXPECT_EQ(length, static_cast<int>(std::strlen(expected))) << "selector " << c.selector;
    }
  }
}

TEST(DateStampTest, NumbersKeepAllTheirDigits) {
  char text[kDateStampTextBytes];
  // 30827 is the last year a SYSTEMTIME can hold. Its fifth digit makes this text 21 characters,
  // so the buffer needs at least 22 bytes.
  FormatDateStamp(7, Time(30827, 12, 31, 23, 59, 59), text);
  EXPECT_STREQ(text, "12/31/30827 23:59:59 ");
  // 1601 is the first year of the range.
  FormatDateStamp(7, Time(1601, 1, 1, 0, 0, 0), text);
  EXPECT_STREQ(text, "01/01/1601 00:00:00 ");
}

// Every drawn stamp reads this fixed clock.
class DrawnStampTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(kMarch); }
  // The clock belongs to the thread, and the tests share one, so the fixed time must not stay
  // behind for the next test.
  void TearDown() override { QvSetThreadClock(nullptr); }

  static void SetClock(const SYSTEMTIME& t) {
    QV_CLOCK clock{};
    clock.mode = QV_CLOCK_FIXED;
    clock.start = t;
    // A failed ASSERT leaves just this function, which is why it returns void; a test that calls
    // it directly runs on after the failure.
    ASSERT_EQ(QvSetThreadClock(&clock), S_OK);
  }

  // Settings a test does not touch keep their reset values, so the stamp sits at (0, 100) unless
  // the test moves it.
  static Settings Stamp() {
    Settings s = qv_test::ResetRecord();
    s->SetDateVisible(1);
    return s;
  }

  // Draws without a frame time, which is enough for layouts made from the clock; the timecode
  // tests call the three-argument form.
  static void Draw(const OverlaySettings& s, TestFrame& f) { DrawDateStamp(s, f.surface()); }
};

// The reset stamp: format 0, white, 12-pixel "Times New Roman" at (0, 100).
TEST_F(DrawnStampTest, ResetStampIsWhiteTextInItsBoxAtZeroHundred) {
  Settings s = Stamp();
  // The 40 rows below y = 100 leave room for a wrapped second line to show up as ink under the
  // first.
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
  // The eight digits take about 6 pixels each, 48 together, and the two slashes bring the ink to
  // the middle fifties. The trailing blank leaves no ink.
  EXPECT_GT(box.width(), 40);  // ten characters of about half an em
  EXPECT_LT(box.width(), 75);

  // Shades of white: 12-pixel serif strokes cover few pixels fully.
  int brightest = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb p = f.At(x, y);
      // Equal channels mean grey antialiasing; subpixel rendering would leave coloured fringes on
      // the strokes.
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
  // The explicit size 12 is also the reset size, so the frames must agree in every pixel.
  const auto cmp = CompareFrames(f, g, 0, "stamp-reset-vs-liberation-serif");
  EXPECT_EQ(cmp.differing, 0) << cmp.report;
}

TEST_F(DrawnStampTest, PositionMovesTheStampAndNothingWraps) {
  Settings at0 = Stamp();
  at0->SetDatePosition(0, 0);
  // Date and full time make one of the longest texts, about 100 pixels at this size, which the
  // edge case below needs to run off the frame.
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
      // Every pixel is compared with the one 37 to the left and 11 up: (40, 15) here with (3, 4)
      // in f0. Anything left of or above the offset must still be background.
      const Rgb e = x >= 37 && y >= 11 ? f0.At(x - 37, y - 11) : kBlack;
      ASSERT_EQ(f1.At(x, y), e) << x << "," << y;
    }
  }

  // Past the right edge the line is cut, not wrapped.
  Settings edge = Stamp();
  // Just 50 columns remain from x = 150, about half of what the text needs.
  edge->SetDatePosition(150, 0);
  edge->SetDateFormat(7);
  TestFrame f2(200, 40);
  Draw(*edge, f2);
  const Box b2 = InkBox(f2, kBlack);
  // Ink reaches the last column of the 200, which also shows that x1 is inclusive.
  EXPECT_EQ(b2.x1, 199);
  // The same bottom row as the uncut stamp: no second line was started.
  EXPECT_EQ(b2.y1, b0.y1);
  // Cut glyphs must not spill into the bytes between the end of a row and the start of the next.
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
  // The texts are "03/09/2007 " and "09/03/2007 ", so just the 3 and the 9 trade places; that has
  // to change more than ten pixels.
  EXPECT_GT(qv_test::CountDiffering(monthFirst, dayFirst), 10);
  // ...on 1 January they are the same text.
  SetClock(kNewYear);
  TestFrame a(120, 20);
  render(0, a);
  TestFrame b(120, 20);
  render(1, b);
  const auto cmp = CompareFrames(a, b, 0, "stamp-new-year-layouts");
  EXPECT_EQ(cmp.differing, 0) << cmp.report;
  // Two empty frames would pass the comparison above as well. Differing from the March frame shows
  // that the new time was really drawn.
  EXPECT_GT(qv_test::CountDiffering(a, monthFirst), 10);
}

TEST_F(DrawnStampTest, UnknownOrEmptyFontNameUsesTheGenericFamilyAtTheSameSizeAndStyle) {
  // Three styles, since a family may exist and still lack a face, which takes the second fallback
  // in ChooseFont instead of the first.
  for (const int style : {FontStyleRegular, FontStyleBold, FontStyleBoldItalic}) {
    auto render = [style](const char* name, TestFrame& f) {
      Settings s = Stamp();
      s->SetDateFont(name, 20);
      s->SetDateFontStyle(style);
      s->SetDatePosition(3, 2);
      s->SetDateFormat(7);
      Draw(*s, f);
    };
    // The generic sans-serif family is expected to be DejaVu Sans here, so asking for it by name
    // gives the reference picture.
    TestFrame expected(260, 32);
    render("DejaVu Sans", expected);
    // Without ink in the reference, a fallback that drew nothing would match it.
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
  // Black ink would not show on the black of a new frame, so the background is white.
  f.Fill({255, 255, 255});
  Draw(*s, f);
  int black = 0;
  int inked = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb p = f.At(x, y);
      ASSERT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y;
      // Testing red alone is enough, because the line above has shown the three channels to be
      // equal.
      black += p.r == 0 ? 1 : 0;
      inked += p.r != 255 ? 1 : 0;
    }
  }
  EXPECT_GT(black, 40);
  // There must also be partly covered pixels: the edges are blended with the background, not cut
  // hard.
  EXPECT_GT(inked, black);
}

// Fully covered pixels take the colour exactly, the default white included.
TEST_F(DrawnStampTest, ColourIsDrawnOpaque) {
  for (const Rgb colour : {Rgb{255, 255, 255}, Rgb{20, 200, 90}}) {
    Settings s = Stamp();
    // For white the setter is left out on purpose, so this round tests the colour of a reset
    // record.
    if (!(colour == Rgb{255, 255, 255})) s->SetDateColor(colour.r, colour.g, colour.b);
    s->SetDateFont("Arial", 24);
    s->SetDatePosition(0, 0);
    TestFrame f(200, 32);
    // Mid grey differs from both colours, and a half covered pixel stays apart from them too:
    // white over 100 gives about 178, not 255.
    f.Fill({100, 100, 100});
    Draw(*s, f);
    int full = 0;
    for (int y = 0; y < f.height(); ++y) {
      for (int x = 0; x < f.width(); ++x) {
        // Counts exact matches; a colour drawn with an alpha below 255 would mix with the grey and
        // give none.
        full += f.At(x, y) == colour ? 1 : 0;
      }
    }
    EXPECT_GT(full, 40) << qv_test::ToString(colour);
  }
}

// A font that cannot be made draws no stamp and harms nothing.
TEST_F(DrawnStampTest, SizeThatNoFontTakesDrawsNothing) {
  // Zero, negative and far too large. ChooseFont passes the same size on to the generic family, so
  // a refused size is refused twice and the font stays null.
  for (const int size : {0, -12, 100000}) {
    Settings s = Stamp();
    s->SetDateFont("Arial", size);
    TestFrame f(64, 48);
    Draw(*s, f);
    EXPECT_EQ(InkCount(f, kBlack), 0) << size;
  }
}

// ---- the layouts of IOverlaySettings2 ----

SYSTEMTIME WithMilliseconds(SYSTEMTIME t, WORD ms) {
  // The time came in by value, so the shared constants such as kMarch keep their zero
  // milliseconds.
  t.wMilliseconds = ms;
  return t;
}

// The start time a host stamps on frame n at num/den frames a second, rounded to 100 ns.
FrameTime AtFrame(int64_t n, int64_t num, int64_t den, int64_t averageFrameDuration) {
  FrameTime t;
  // A default FrameTime has no known start, and FrameNumberAt refuses it.
  t.known = true;
  // Frame 1 at 30000/1001 starts at 333666.67 units and is stamped 333667; frame 1800 starts at
  // exactly 600600000, or 60.06 s. Long double keeps the product precise over the ten hours tested
  // below.
  t.start = std::llround(static_cast<long double>(n) * 1e7L * den / num);
  t.averageFrameDuration = averageFrameDuration;
  return t;
}

TEST(TimecodeTest, RateFromTheConnectionsFrameDuration) {
  struct Case {
    int64_t duration;
    int64_t num, den;
  };
  // Durations are in 100 ns units, so 400000 gives 10^7 / 400000 = 25. A frame at 30000/1001 lasts
  // 333666.67 units, so the duration may arrive rounded or cut off, and both 333667 and 333666
  // must read as that rate. Zero and negative durations give 0/0, which stands for no rate.
  const Case cases[] = {
      {400000, 25, 1},          {333333, 30, 1},          {166667, 60, 1},         {416667, 24, 1},
      {333667, 30000, 1001},    {333666, 30000, 1001},    {166833, 60000, 1001},   {417083, 24000, 1001},
      {200000, 50, 1},          {800000, 25, 2},          {10000000, 1, 1},        {100000, 100, 1},
      {4285714, 5000000, 2142857},  // 2.33 frames a second: 10^7 / d, reduced
      {0, 0, 0},                {-400000, 0, 0},
  };
  for (const Case& c : cases) {
    const StampRate r = RateOfFrameDuration(c.duration);
    EXPECT_EQ(r.num, c.num) << c.duration;
    EXPECT_EQ(r.den, c.den) << c.duration;
  }
}

struct TimecodeCase {
  // A frame number may lie outside one day, on either side: -1 is the last frame of the day
  // before.
  int64_t frame;
  // With 0/0 the expected text is dashes.
  int64_t num, den;
  const char* expected;
};
constexpr TimecodeCase kTimecodes[] = {
    // Non-drop: 25, 30 and 60 frames a second.
    {0, 25, 1, "00:00:00:00"},
    {24, 25, 1, "00:00:00:24"},
    {25, 25, 1, "00:00:01:00"},
    {1499, 25, 1, "00:00:59:24"},
    {1500, 25, 1, "00:01:00:00"},
    {90000, 25, 1, "01:00:00:00"},
    {25 * 86400 - 1, 25, 1, "23:59:59:24"},
    {25 * 86400, 25, 1, "00:00:00:00"},  // rolls over after a day
    {-1, 25, 1, "23:59:59:24"},
    {1799, 30, 1, "00:00:59:29"},
    {1800, 30, 1, "00:01:00:00"},
    {18000, 30, 1, "00:10:00:00"},
    {108000, 30, 1, "01:00:00:00"},
    {59, 60, 1, "00:00:00:59"},
    {3600, 60, 1, "00:01:00:00"},
    {216000, 60, 1, "01:00:00:00"},
    // Drop-frame at 29.97: 00 and 01 skipped at each minute but the tenth.
    {1799, 30000, 1001, "00:00:59;29"},
    {1800, 30000, 1001, "00:01:00;02"},
    {1801, 30000, 1001, "00:01:00;03"},
    {3597, 30000, 1001, "00:01:59;29"},
    {3598, 30000, 1001, "00:02:00;02"},
    {17981, 30000, 1001, "00:09:59;29"},
    {17982, 30000, 1001, "00:10:00;00"},
    {17983, 30000, 1001, "00:10:00;01"},
    {19781, 30000, 1001, "00:10:59;29"},
    {19782, 30000, 1001, "00:11:00;02"},
    {35964, 30000, 1001, "00:20:00;00"},
    {107892, 30000, 1001, "01:00:00;00"},
    {2589407, 30000, 1001, "23:59:59;29"},
    {2589408, 30000, 1001, "00:00:00;00"},
    // Drop-frame at 59.94: 00 to 03 skipped.
    {3599, 60000, 1001, "00:00:59;59"},
    {3600, 60000, 1001, "00:01:00;04"},
    {7195, 60000, 1001, "00:01:59;59"},
    {7196, 60000, 1001, "00:02:00;04"},
    {35963, 60000, 1001, "00:09:59;59"},
    {35964, 60000, 1001, "00:10:00;00"},
    {35965, 60000, 1001, "00:10:00;01"},
    {39563, 60000, 1001, "00:10:59;59"},
    {39564, 60000, 1001, "00:11:00;04"},
    {215784, 60000, 1001, "01:00:00;00"},
    // 23.976 is counted in 24 frames a second without dropping; other rates to the nearest.
    {24, 24000, 1001, "00:00:01:00"},
    {86313, 24000, 1001, "00:59:56:09"},
    {12, 25, 2, "00:00:00:12"},  // 12.5 counts to 13
    {13, 25, 2, "00:00:01:00"},
    {0, 0, 0, "--:--:--:--"},
};

TEST(TimecodeTest, NonDropAndDropFrameAcrossTheMinuteAndTenMinuteBoundaries) {
  for (const TimecodeCase& c : kTimecodes) {
    EXPECT_EQ(FormatTimecode(c.frame, {c.num, c.den}), c.expected) << c.frame << " at " << c.num << "/" << c.den;
  }
}

// The frame a host's rounded start time falls on is the frame it stamped, for ten hours
// at every rate, the rate itself read back from the rounded frame duration.
TEST(TimecodeTest, FrameNumberFromTheRoundedStreamTime) {
  const std::pair<int64_t, int64_t> rates[] = {{25, 1}, {30, 1}, {60, 1}, {30000, 1001}, {60000, 1001}, {24000, 1001}};
  for (const auto& [num, den] : rates) {
    // This is what a connection can state, 333667 for 333666.67. Dividing start times by it
    // directly would drift by more than one frame in ten hours at 29.97, so the exact rate is
    // recovered first.
    const int64_t duration = std::llround(1e7 * static_cast<double>(den) / static_cast<double>(num));
    const StampRate rate = RateOfFrameDuration(duration);
    ASSERT_EQ(rate.num, num);
    ASSERT_EQ(rate.den, den);
    // Cut to a whole frame: 1078921 at 30000/1001.
    const int64_t tenHours = 36000 * num / den;
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{1799}, int64_t{1800}, int64_t{17982}, tenHours - 1, tenHours}) {
      // Starts at a value none of these frames has, so an output left unwritten fails the
      // comparison.
      int64_t got = -1;
      ASSERT_TRUE(FrameNumberAt(AtFrame(n, num, den, duration), rate, &got));
      EXPECT_EQ(got, n) << num << "/" << den;
    }
    // The step is a prime that shares no factor with the rates, so the samples fall on changing
    // positions within the second. The result of the call needs no check here, as an unwritten -1
    // cannot equal n.
    for (int64_t n = 0; n < tenHours; n += 997) {
      int64_t got = -1;
      FrameNumberAt(AtFrame(n, num, den, duration), rate, &got);
      ASSERT_EQ(got, n) << num << "/" << den;
    }
  }
  // Both refused calls below, one without a time and one without a rate, must leave this value as
  // it is.
  int64_t frame = 7;
  EXPECT_FALSE(FrameNumberAt(FrameTime{}, {25, 1}, &frame));
  EXPECT_FALSE(FrameNumberAt(AtFrame(5, 25, 1, 0), {}, &frame));
  EXPECT_EQ(frame, 7);
  // Before stream time 0, to the nearest frame too.
  FrameTime before = AtFrame(0, 25, 1, 400000);
  // One frame before zero at 25 frames a second. FormatTimecode shows such a number as the end of
  // the previous day.
  before.start = -400000;
  ASSERT_TRUE(FrameNumberAt(before, {25, 1}, &frame));
  EXPECT_EQ(frame, -1);
}

TEST(StampLayoutTest, EachLayoutsText) {
  const SYSTEMTIME now = WithMilliseconds(kMarch, 250);
  const FrameTime atMinute = AtFrame(1800, 30000, 1001, 333667);
  struct Case {
    int layout;
    const char* text;
  };
  const Case cases[] = {
      {QV_DATE_LAYOUT_TIME_MS, "14:05:07.250"},
      {QV_DATE_LAYOUT_US_DATE_TIME_MS, "03/09/2007 14:05:07.250"},
      {QV_DATE_LAYOUT_EU_DATE_TIME_MS, "09.03.2007 14:05:07.250"},
      {QV_DATE_LAYOUT_ISO_DATE_TIME_MS, "2007-03-09 14:05:07.250"},
      {QV_DATE_LAYOUT_TIMECODE, "00:01:00;02"},
      {QV_DATE_LAYOUT_FREE, "14:05:07.250 #1800"},
  };
  for (const Case& c : cases) {
    Settings s = qv_test::ResetRecord();
    ASSERT_EQ(s->SetDateLayout(c.layout), S_OK);
    // Set for each layout, though just the free one may use it; the others must give their own
    // text regardless.
    ASSERT_EQ(s->SetDateLayoutText("%H:%M:%S.%f #%F"), S_OK);
    EXPECT_EQ(FormatStampText(*s, now, atMinute), c.text) << c.layout;
  }
  // Layout 0 is SetDateFormat's, whatever the free layout holds.
  for (const FormatCase& c : kFormats) {
    Settings s = qv_test::ResetRecord();
    s->SetDateFormat(c.selector);
    // The layout itself is left at its reset value, so the free text must have no effect and the
    // selector decides. The 250 ms of the clock do not appear in these texts either.
    s->SetDateLayoutText("%F");
    EXPECT_EQ(FormatStampText(*s, now, atMinute), c.march) << c.selector;
  }
  // Milliseconds of a whole second, and the last of one.
  Settings s = qv_test::ResetRecord();
  s->SetDateLayout(QV_DATE_LAYOUT_TIME_MS);
  EXPECT_EQ(FormatStampText(*s, kMarch, atMinute), "14:05:07.000");
  // Milliseconds are printed as they are; 999 must not round up into the next second.
  EXPECT_EQ(FormatStampText(*s, WithMilliseconds(kMarch, 999), atMinute), "14:05:07.999");
  EXPECT_EQ(FormatStampText(*s, WithMilliseconds(Time(30827, 12, 31, 23, 59, 59), 7), atMinute), "23:59:59.007");
}

TEST(StampLayoutTest, TimecodeRateFromTheSetterOrTheConnection) {
  Settings s = qv_test::ResetRecord();
  s->SetDateLayout(QV_DATE_LAYOUT_TIMECODE);
  // Frame 1800 at 29.97 (its rounded frame duration on the connection).
  const FrameTime t = AtFrame(1800, 30000, 1001, 333667);
  EXPECT_EQ(FormatStampText(*s, kMarch, t), "00:01:00;02");
  // The same time counted at a rate the host states: 60.06 s at 25 frames a second.
  ASSERT_EQ(s->SetTimecodeRate(25, 1), S_OK);
  // 60.06 s * 25 is 1501.5, which goes up to frame 1502: one minute of 1500 frames and 2 more.
  EXPECT_EQ(FormatStampText(*s, kMarch, t), "00:01:00:02");
  // 60000/2002 reduces to 30000/1001 and must be recognised as drop-frame, so the semicolon comes
  // back.
  ASSERT_EQ(s->SetTimecodeRate(60000, 2002), S_OK);  // 29.97 written another way
  EXPECT_EQ(FormatStampText(*s, kMarch, t), "00:01:00;02");
  // No rate anywhere, or no time on the sample: dashes, never a made-up timecode.
  ASSERT_EQ(s->SetTimecodeRate(0, 0), S_OK);
  FrameTime noRate = t;
  noRate.averageFrameDuration = 0;
  EXPECT_EQ(FormatStampText(*s, kMarch, noRate), "--:--:--:--");
  EXPECT_EQ(FormatStampText(*s, kMarch, FrameTime{}), "--:--:--:--");
}

TEST(StampLayoutTest, FreeLayoutFields) {
  const SYSTEMTIME now = WithMilliseconds(kMarch, 42);
  const int64_t frame = 1234;
  struct Case {
    const char* layout;
    // Null when the sample has no frame number; %F then prints "-".
    const int64_t* frame;
    const char* text;
  };
  // Day 068 is 31 + 28 + 9. A width on %F pads with zeros but does not cut: %6F gives 001234, %2F
  // still 1234. An unfinished field at the end of the layout is kept as plain text.
  const Case cases[] = {
      {"%H:%M:%S.%f", &frame, "14:05:07.042"},
      {"%Y-%m-%d %T", &frame, "2007-03-09 14:05:07"},
      {"%d.%m.%y %I:%M %p", &frame, "09.03.07 02:05 PM"},
      {"%a %A %b %B %e", &frame, "Fri Friday Mar March  9"},
      {"%j %u %w", &frame, "068 5 5"},
      {"%-d/%-m %_H", &frame, "9/3 14"},
      {"frame %F", &frame, "frame 1234"},
      {"%6F", &frame, "001234"},
      {"%2F", &frame, "1234"},
      {"%F", nullptr, "-"},
      {"100%% at %f ms", &frame, "100% at 042 ms"},
      {"Zeit %H:%M · Bild %F", &frame, "Zeit 14:05 · Bild 1234"},
      {"ends in %", &frame, "ends in %"},
      {"ends in %0", &frame, "ends in %0"},
      {"", &frame, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFreeLayout(c.layout, now, c.frame), c.text) << c.layout;
  }
  // A layout that expands past a text's length is cut at a whole character.
  std::string wide;
  // Each round expands to 27 bytes, 24 for %c, a blank and two for the é, so sixty make 1620 and
  // pass the limit of 1023.
  for (int i = 0; i < 60; ++i) wide += "%c é";
  const std::string text = FormatFreeLayout(wide.c_str(), now, &frame);
  EXPECT_LE(text.size(), 1023u);
  EXPECT_GT(text.size(), 1000u);
  EXPECT_EQ(text.substr(0, 27), "Fri Mar  9 14:05:07 2007 é");
  const unsigned char last = static_cast<unsigned char>(text.back());
  // In UTF-8 é is C3 A9. Text ending in A9 holds the whole character, while an ending in C3 would
  // have lost its second byte.
  EXPECT_TRUE(last < 0x80 || last == 0xA9) << "cut inside a character";
}

TEST_F(DrawnStampTest, NewLayoutsDrawTheirText) {
  // Each layout is drawn exactly as the free layout of its own text is.
  SetClock(WithMilliseconds(kMarch, 250));
  // The first frame after ten minutes in drop-frame, where no numbers are skipped.
  const FrameTime atMinute = AtFrame(17982, 30000, 1001, 333667);
  // Relies on the layout constants running without gaps from TIME_MS to TIMECODE. The free layout
  // is left out because it draws the reference.
  for (int layout = QV_DATE_LAYOUT_TIME_MS; layout <= QV_DATE_LAYOUT_TIMECODE; ++layout) {
    Settings s = Stamp();
    s->SetDatePosition(2, 2);
    s->SetDateFont("DejaVu Sans Mono", 16);
    s->SetDateLayout(layout);
    TestFrame f(260, 24);
    DrawDateStamp(*s, atMinute, f.surface());
    ASSERT_GT(InkCount(f, kBlack), 50) << layout;

    // Uses the same time the thread clock was set to, so this text and the drawn one agree.
    const std::string text = FormatStampText(*s, WithMilliseconds(kMarch, 250), atMinute);
    Settings same = Stamp();
    same->SetDatePosition(2, 2);
    same->SetDateFont("DejaVu Sans Mono", 16);
    same->SetDateLayout(QV_DATE_LAYOUT_FREE);
    // The text holds no percent sign, so the free layout passes it through unchanged.
    same->SetDateLayoutText(text.c_str());
    TestFrame g(260, 24);
    DrawDateStamp(*same, atMinute, g.surface());
    const auto cmp = CompareFrames(f, g, 0, "stamp-layout-" + std::to_string(layout));
    EXPECT_EQ(cmp.differing, 0) << layout << ": " << cmp.report;
    if (layout == QV_DATE_LAYOUT_TIMECODE) {
      EXPECT_EQ(text, "00:10:00;00");
      qv_test::SaveFrame(f, "stamp-timecode");
    }
  }
  // The two-argument drawing is the one of a frame without a time.
  Settings s = Stamp();
  s->SetDateLayout(QV_DATE_LAYOUT_TIMECODE);
  // Large enough for the reset position at (0, 100), which this stamp keeps.
  TestFrame a(160, 140);
  DrawDateStamp(*s, a.surface());
  TestFrame b(160, 140);
  DrawDateStamp(*s, FrameTime{}, b.surface());
  EXPECT_EQ(CompareFrames(a, b, 0, "stamp-no-time").differing, 0);
  // The dashes must really be drawn; two blank frames would also be equal.
  EXPECT_GT(InkCount(a, kBlack), 20);
}

}  // namespace
