// The overlay drawings inside the real frame composition: slot order, the
// stamp over everything, overlays never inverted by the negative flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compose/compose.h"
#include "compose/testing/fake_sample.h"
#include "draw/overlay_draw.h"
#include "draw/test_settings.h"
#include "graph/video_type.h"
#include "draw/test_support.h"
#include "strmbase/dshow.h"
#include "win32/clock.h"

namespace {

using qv_test::CompareFrames;
using qv_test::Rgb;
using qv_test::Settings;
using qv_test::TestFrame;

constexpr int kW = 96;
constexpr int kH = 64;

// For x up to 95 and y up to 63 the channels stay within 40 to 135, 30 to 156 and 90 to 200. No
// cast wraps, and neither the picture nor its negative contains pure white, so white pixels can
// only come from an overlay.
Rgb Picture(int x, int y) {
  return {static_cast<uint8_t>(40 + x), static_cast<uint8_t>(30 + 2 * y), static_cast<uint8_t>(90 + x / 2 + y)};
}

// Builds the same frame two ways and compares them: Compose runs the real ComposeFrame on a
// sample, while DrawInOrder paints the picture itself and calls the item drawings one by one. Both
// take the same settings record, so a difference points to the composition, not to the drawings.
class ComposeOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stamp shows the time, so the clock is fixed for this thread; otherwise the two frames of
    // a comparison could carry different text. In SYSTEMTIME the third field is the day of the
    // week and the fourth the day of the month.
    QV_CLOCK clock{};
    clock.mode = QV_CLOCK_FIXED;
    clock.start = SYSTEMTIME{2007, 3, 5, 9, 14, 5, 7, 0};
    ASSERT_EQ(QvSetThreadClock(&clock), S_OK);

    // The input picture, and the same picture in a frame of the test's own.
    TestFrame picture(kW, kH);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) picture.Set(x, y, Picture(x, y));
    }
    input_ = picture.bytes();

    logo_ = qv_test::TempDir() + "/order-logo.png";
    // 600 is 30 x 20 pixels, each opaque ARGB; the vector must match the size given, as 196 does
    // for 14 x 14 below.
    ASSERT_TRUE(qv_test::WritePngFile(logo_, 30, 20, std::vector<uint32_t>(600, 0xFFE01010u)));
    logo2_ = qv_test::TempDir() + "/order-logo2.png";
    ASSERT_TRUE(qv_test::WritePngFile(logo2_, 14, 14, std::vector<uint32_t>(196, 0xFF1010E0u)));
  }
  void TearDown() override { QvSetThreadClock(nullptr); }

  // Image and text of slot 3 and the image of slot 4 overlap; the stamp lies over all three.
  Settings Overlays() const {
    // At their file sizes, image 3 covers x 10 to 39 and y 10 to 29, and image 4 covers x 28 to 41
    // and y 14 to 27, so they share x 28 to 39 across image 4's full height.
    Settings s = qv_test::ResetRecord();
    s->SetImageVisible(3, 1);
    s->SetImageFile(3, logo_.c_str());
    s->SetImagePosition(3, 10, 10);
    s->SetTextVisible(3, 1);
    s->SetText(3, "MW");
    s->SetTextFont(3, "Arial", 28);
    s->SetTextFontStyle(3, FontStyleBold);
    s->SetTextColor(3, 20, 230, 20);
    s->SetTextPosition(3, 12, 6);
    s->SetImageVisible(4, 1);
    s->SetImageFile(4, logo2_.c_str());
    s->SetImagePosition(4, 28, 14);
    s->SetDateVisible(1);
    s->SetDateFont("Arial", 16);
    s->SetDatePosition(4, 18);
    s->SetDateFormat(5);
    return s;
  }

  // A failed ASSERT leaves only this helper, so the calling test goes on with `out` as it was.
  void Compose(OverlaySettings& s, TestFrame& out) {
    qv_compose_testing::FakeSample in;
    in.buffer = input_;
    in.actualLength = static_cast<long>(input_.size());
    qv_compose_testing::FakeSample outSample;
    // The output has the input's size because one media type describes both buffers.
    outSample.buffer.assign(input_.size(), 0);
    ASSERT_EQ(ComposeFrame(&in, &outSample, type_.type, s), S_OK);
    // The copy below has no bound of its own, so the sizes must agree first.
    ASSERT_EQ(out.bytes().size(), outSample.buffer.size());
    std::copy(outSample.buffer.begin(), outSample.buffer.end(), out.bytes().begin());
  }

  // The same drawings called one by one in `order` over the picture (negated when asked).
  void DrawInOrder(OverlaySettings& s, const std::vector<std::string>& order, bool negative, TestFrame& f) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const Rgb p = Picture(x, y);
        // The negative is applied before any overlay is drawn, so overlays keep their colours.
        // Picture(0, 0) is 40, 30, 90 and becomes 215, 225, 165.
        f.Set(x, y, negative ? Rgb{uint8_t(255 - p.r), uint8_t(255 - p.g), uint8_t(255 - p.b)} : p);
      }
    }
    // A step name that matches none of these draws nothing and reports nothing.
    for (const std::string& step : order) {
      if (step == "image3") DrawImageItem(s, 3, kW, kH, f.surface());
      if (step == "text3") DrawTextItem(s, 3, kW, kH, f.surface());
      if (step == "image4") DrawImageItem(s, 4, kW, kH, f.surface());
      if (step == "stamp") DrawDateStamp(s, f.surface());
    }
  }

  qv::graph::Rgb24MediaType type_{qv::DibLayout::Make(kW, kH, 3, true).value()};
  std::vector<BYTE> input_;
  std::string logo_, logo2_;
};

TEST_F(ComposeOrderTest, SlotTextOverSlotImageNextImageOverTextStampOverAll) {
  Settings s = Overlays();
  TestFrame composed(kW, kH);
  Compose(*s, composed);
  qv_test::SaveFrame(composed, "compose-order");

  TestFrame expected(kW, kH);
  DrawInOrder(*s, {"image3", "text3", "image4", "stamp"}, false, expected);
  const auto cmp = CompareFrames(composed, expected, 0, "compose-order");
  EXPECT_EQ(cmp.differing, 0) << cmp.report;

  // Each swap of two neighbours shows, so the comparison above sees the order.
  for (const auto& wrong : std::vector<std::vector<std::string>>{{"text3", "image3", "image4", "stamp"},
                                                                 {"image3", "image4", "text3", "stamp"},
                                                                 {"image3", "text3", "stamp", "image4"}}) {
    TestFrame other(kW, kH);
    DrawInOrder(*s, wrong, false, other);
    EXPECT_GT(qv_test::CountDiffering(composed, other), 5)
        << wrong[0] << " " << wrong[1] << " " << wrong[2] << " " << wrong[3];
  }
  // By now the record has been through one Compose and four DrawInOrder runs.
  for (int i = 0; i < kMaxOverlayItems; ++i) EXPECT_EQ(s->m_imageBitmap[i], nullptr) << i;
}

TEST_F(ComposeOrderTest, NegativeInvertsThePictureButNoOverlay) {
  Settings s = Overlays();
  // DrawInOrder doesn't read this flag from the record; its `negative` argument below has to agree
  // with it.
  s->SetFrameNegative(1);
  TestFrame composed(kW, kH);
  Compose(*s, composed);
  qv_test::SaveFrame(composed, "compose-negative");

  TestFrame expected(kW, kH);
  DrawInOrder(*s, {"image3", "text3", "image4", "stamp"}, true, expected);
  const auto cmp = CompareFrames(composed, expected, 0, "compose-negative");
  EXPECT_EQ(cmp.differing, 0) << cmp.report;

  // The stamp is white where it covers its pixels fully, not inverted to black.
  int white = 0;
  // The search starts at the stamp's position, (4, 18).
  for (int y = 18; y < 40; ++y) {
    for (int x = 4; x < kW; ++x) white += composed.At(x, y) == Rgb{255, 255, 255} ? 1 : 0;
  }
  EXPECT_GT(white, 10);
}

// A new filter's frame: the picture and the default stamp, white at (0, 100).
TEST_F(ComposeOrderTest, ResetSettingsDrawOnlyTheStamp) {
  Settings s = qv_test::ResetRecord();
  s->SetDateVisible(1);
  s->SetDatePosition(0, 40);  // the default (0, 100) lies below this small frame
  TestFrame composed(kW, kH);
  Compose(*s, composed);
  TestFrame expected(kW, kH);
  DrawInOrder(*s, {"stamp"}, false, expected);
  const auto cmp = CompareFrames(composed, expected, 0, "compose-reset");
  EXPECT_EQ(cmp.differing, 0) << cmp.report;
  // The comparison above would also pass if neither frame had a stamp, so this counts the pixels
  // that changed.
  int stamped = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) stamped += composed.At(x, y) == Picture(x, y) ? 0 : 1;
  }
  EXPECT_GT(stamped, 20);

  s->SetDateVisible(0);
  Compose(*s, composed);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) ASSERT_EQ(composed.At(x, y), Picture(x, y)) << x << "," << y;
  }
}

}  // namespace
