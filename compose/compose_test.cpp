/*
 * Runs ComposeFrame on small generated pictures and checks the output sample against an expected
 * picture, against the bytes another internal route produces, or against the list of overlay
 * drawing calls. The fixture's Prepare builds both samples and the media type for one frame, and
 * Compose runs them with the current settings record and recording drawing functions. Drawing
 * records, injected GDI+ failures and route switches live outside the fixture, so it resets them
 * around each test, and loops clear them between runs. Failures are armed once the inputs are
 * ready and cleared before the next run.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compose/compose.h"
#include "compose/testing/fake_sample.h"
#include "compose/testing/frames.h"
#include "compose/testing/recording_draw.h"
#include "compose/testing/session.h"
#include "gdiplus/gdiplus_testing.h"

namespace {

using namespace qv_compose_testing;

constexpr BYTE kOldOutput = 0xAB;  // what a reused output buffer held before
// Fills the input past the frame. The output must hold zeros there, so a copy that ran on into
// these bytes would show.
constexpr BYTE kInputPadding = 0x5A;

// The record is zeroed before ResetSettings, so a field the reset might leave alone still has a
// known value. A reset record shows the date stamp: tests that want no stamp call
// SetDateVisible(0).
std::unique_ptr<OverlaySettings> ResetRecord() {
  std::unique_ptr<OverlaySettings> s(new OverlaySettings);
  memset(s.get(), 0, sizeof *s);
  ResetSettings(*s);
  return s;
}

class ComposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordedDrawCalls().clear();
    SetDrawBlocks(false);
    GdipQvTestClearFailures();
  }
  // Runs even when a test leaves early through ASSERT_, so a chosen route, band size or armed
  // failure doesn't reach the next test. The fused copy switched on and -1 band rows are the state
  // later tests start from.
  void TearDown() override {
    GdipQvTestClearFailures();
    SetDrawBlocks(false);
    SetFusedBaseCopy(true);
    SetScratchRouteBandRows(-1);
  }

  // An input sample holding `picture` and an output sample full of old bytes; the
  // input's data length runs `extra` bytes past the frame, the output buffer
  // another `extra` past that.
  void Prepare(const Picture& picture, int height, int64_t extra = 8) {
    width = picture.width;
    signedHeight = height;
    frameBytes = FrameBytes(picture.width, height);
    // The buffers differ in size on purpose. For 64x48 with extra = 8 the frame takes 192 * 48 =
    // 9216 bytes, the input and its data length N are 9224, and the output is 9232, so the last 8
    // bytes reveal a write past N.
    in.buffer.assign(static_cast<size_t>(frameBytes + extra), kInputPadding);
    WritePicture(picture, height, in.buffer.data());
    in.actualLength = static_cast<long>(frameBytes + extra);
    out.buffer.assign(static_cast<size_t>(frameBytes + 2 * extra), kOldOutput);
    // Takes the signed height, so a negative one describes top-down rows. Output() reads the
    // result back with the same sign, which lets tests compare pictures without caring about row
    // order.
    type = std::make_unique<FrameType>(picture.width, height);
  }

  HRESULT Compose() { return ComposeFrame(&in, &out, type->mt, *settings, kRecordingDrawing); }
  Picture Output() const { return ReadPicture(out.buffer.data(), width, signedHeight); }

  // Row padding and the bytes of N past the picture are zero; the bytes past N
  // are as they were.
  ::testing::AssertionResult BytesAroundPictureOk() const {
    // At width 63 a row has 189 picture bytes in a stride of 192, so the bytes at 189 to 191 of
    // each row count as padding. N is the input's data length, not the frame size.
    const int64_t stride = Stride(width), rowBytes = int64_t{width} * 3, n = in.actualLength;
    for (int64_t i = 0; i < static_cast<int64_t>(out.buffer.size()); ++i) {
      const bool padding = i < frameBytes && i % stride >= rowBytes;
      const bool pastPicture = i >= frameBytes && i < n;
      // A picture byte is compared with itself and so can't fail here; its value is left to
      // SamePicture.
      const BYTE want = padding || pastPicture ? 0 : i >= n ? kOldOutput : out.buffer[i];
      if (out.buffer[i] != want) {
        return ::testing::AssertionFailure() << "byte " << i << " is " << int(out.buffer[i]) << ", expected "
                                             << int(want);
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Covers picture, padding and the bytes up to N together, for runs where no draw succeeds and
  // the old 0xAB bytes must still be gone.
  bool FirstNBytesZero() const {
    for (long i = 0; i < in.actualLength; ++i)
      if (out.buffer[i] != 0) return false;
    return true;
  }

  std::unique_ptr<OverlaySettings> settings = ResetRecord();
  FakeSample in, out;
  std::unique_ptr<FrameType> type;
  int width = 0, signedHeight = 0;
  int64_t frameBytes = 0;
};

// ---- orientation ----

struct OrientationCase {
  // May lie outside the modes that turn the picture: the suites also pass 12 and -1.
  int mode;
  int width;
  int height;  // negative: top-down rows
  bool negative;
};

// Test names may hold only letters, digits and underscores, so a minus sign becomes M and the row
// order is spelled out: mode -1 at 64 by -48 gives modeM1_64x48_topdown.
std::string CaseName(const ::testing::TestParamInfo<OrientationCase>& info) {
  const OrientationCase& c = info.param;
  return "mode" + (c.mode < 0 ? "M" + std::to_string(-c.mode) : std::to_string(c.mode)) + "_" +
         std::to_string(c.width) + "x" + std::to_string(c.height < 0 ? -c.height : c.height) +
         (c.height < 0 ? "_topdown" : "_bottomup") + (c.negative ? "_negative" : "");
}

// GoogleTest finds this overload when it prints a parameter. CaseName reads only the parameter, so
// the index 0 in the braces has no effect.
void PrintTo(const OrientationCase& c, std::ostream* os) { *os << CaseName({c, 0}); }

class Orientation : public ComposeTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(Orientation, MatchesTheTurnedPicture) {
  const OrientationCase& c = GetParam();
  const int absH = c.height < 0 ? -c.height : c.height;
  const Picture source = TestPicture(c.width, absH);
  Prepare(source, c.height);
  settings->m_frameOrientation = c.mode;
  settings->m_frameNegative = c.negative ? 1 : 0;
  ASSERT_EQ(Compose(), S_OK);
  // The output frame keeps the input's width and height whatever the mode, so Placed brings the
  // oriented picture back into that size and inverts it when asked.
  const Picture expected = Placed(Oriented(source, c.mode), c.width, absH, c.negative);
  EXPECT_TRUE(SamePicture(expected, Output(), "orientation_" + CaseName({c, 0})));
  EXPECT_TRUE(BytesAroundPictureOk());
}

// Each mode is paired with a wide and a tall frame and both row orders, four cases a mode: the 14
// modes of the first suite make 56 tests, the 7 of the negative suite 28.
std::vector<OrientationCase> OrientationCases(std::vector<int> modes, bool negative) {
  std::vector<OrientationCase> cases;
  for (int mode : modes)
    for (auto [w, h] : {std::pair{64, 48}, std::pair{48, 64}})
      for (int sign : {1, -1}) cases.push_back({mode, w, sign * h, negative});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Orientation,
                         ::testing::ValuesIn(OrientationCases({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1}, false)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Negative, Orientation,
                         ::testing::ValuesIn(OrientationCases({0, 1, 3, 5, 7, 9, 11}, true)), CaseName);

// ---- the negative pass ----

// A w x h ARGB image holding `pixels` (row-major).
GpBitmap* ArgbImage(int w, int h, const std::vector<uint32_t>& pixels) {
  // The caller owns the image and releases it with GdipDisposeImage. Rows are copied one at a time
  // because the locked data's stride is GDI+'s to choose and need not be 4 * w.
  GpBitmap* image = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppARGB, nullptr, &image), Ok);
  BitmapData data{};
  const GpRect all{0, 0, w, h};
  EXPECT_EQ(GdipBitmapLockBits(image, &all, ImageLockModeWrite, PixelFormat32bppARGB, &data), Ok);
  for (int y = 0; y < h; ++y)
    memcpy(static_cast<BYTE*>(data.Scan0) + y * data.Stride, &pixels[static_cast<size_t>(y) * w], 4 * size_t(w));
  GdipBitmapUnlockBits(image, &data);
  return image;
}

std::vector<uint32_t> Pixels(GpBitmap* image, int w, int h) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  BitmapData data{};
  const GpRect all{0, 0, w, h};
  EXPECT_EQ(GdipBitmapLockBits(image, &all, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
  for (int y = 0; y < h; ++y)
    memcpy(&pixels[static_cast<size_t>(y) * w], static_cast<BYTE*>(data.Scan0) + y * data.Stride, 4 * size_t(w));
  GdipBitmapUnlockBits(image, &data);
  return pixels;
}

// Flips the three colour bytes and forces alpha to 255, whatever it was: 0x80102030 becomes
// 0xFFEFDFCF.
uint32_t Negated(uint32_t v) { return 0xFF000000u | (~v & 0x00FFFFFFu); }

class NegativePass : public ComposeTest {
 protected:
  static constexpr int kW = 6, kH = 3;
  // The alphas run from 0x00 to 0xFF, so a pass that kept or inverted alpha instead of setting it
  // to 255 would be caught.
  const std::vector<uint32_t> kPixels = {0x80102030, 0xFFFFFFFF, 0xFF000000, 0x00000000, 0x12345678, 0x7F00FF00,
                                         0x01020304, 0xFEDCBA98, 0x00FFFFFF, 0xFF0000FF, 0x80808080, 0x11111111,
                                         0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x77777777};
};

TEST_F(NegativePass, InvertsColoursAndMakesOpaque) {
  GpBitmap* scratch = ArgbImage(kW, kH, kPixels);
  // The source holds only zeros. ApplyNegative takes the size to cover from it, and the colours it
  // inverts are the scratch image's own.
  GpBitmap* source = ArgbImage(kW, kH, std::vector<uint32_t>(kW * kH));
  ApplyNegative(source, scratch);
  std::vector<uint32_t> once = Pixels(scratch, kW, kH);
  EXPECT_EQ(once[0], 0xFFEFDFCFu);
  EXPECT_EQ(once[1], 0xFF000000u);  // white -> opaque black
  EXPECT_EQ(once[2], 0xFFFFFFFFu);  // opaque black -> white
  for (size_t i = 0; i < once.size(); ++i) EXPECT_EQ(once[i], Negated(kPixels[i])) << i;
  // A second pass brings the colours back but not the alpha: 0x80102030 ends as 0xFF102030.
  ApplyNegative(source, scratch);
  const std::vector<uint32_t> twice = Pixels(scratch, kW, kH);
  for (size_t i = 0; i < twice.size(); ++i) EXPECT_EQ(twice[i], kPixels[i] | 0xFF000000u) << i;
  GdipDisposeImage(source);
  GdipDisposeImage(scratch);
}

TEST_F(NegativePass, OnlyTheCoveredPartOfTheScratchImage) {
  struct Cover {
    int w, h;
  };
  // The covered area is the overlap of both images, starting at the top left. A 3x6 source on the
  // 6x3 scratch image changes the left three columns in all three rows, and 9x9 must be cut to the
  // scratch image's size. Pixels outside the overlap keep their alpha too.
  for (Cover c : {Cover{3, 6}, Cover{6, 2}, Cover{2, 2}, Cover{9, 9}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    GpBitmap* scratch = ArgbImage(kW, kH, kPixels);
    GpBitmap* source = ArgbImage(c.w, c.h, std::vector<uint32_t>(static_cast<size_t>(c.w) * c.h));
    ApplyNegative(source, scratch);
    const std::vector<uint32_t> after = Pixels(scratch, kW, kH);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint32_t before = kPixels[static_cast<size_t>(y) * kW + x];
        EXPECT_EQ(after[static_cast<size_t>(y) * kW + x], x < c.w && y < c.h ? Negated(before) : before)
            << x << "," << y;
      }
    }
    GdipDisposeImage(source);
    GdipDisposeImage(scratch);
  }
}

TEST_F(NegativePass, ChangesNothingWhenSizesOrTheLockFail) {
  for (const char* failing : {"GdipGetImageWidth", "GdipGetImageHeight", "GdipBitmapLockBits"}) {
    SCOPED_TRACE(failing);
    GpBitmap* scratch = ArgbImage(kW, kH, kPixels);
    GpBitmap* source = ArgbImage(kW, kH, std::vector<uint32_t>(kW * kH));
    // Armed after both images exist and cleared before Pixels runs, because those helpers lock
    // bitmaps themselves and would fail with the pass.
    GdipQvTestFailCall(failing, 0);
    ApplyNegative(source, scratch);
    GdipQvTestClearFailures();
    EXPECT_EQ(Pixels(scratch, kW, kH), kPixels);
    GdipDisposeImage(source);
    GdipDisposeImage(scratch);
  }
  // No source at all: both sizes read 0.
  GpBitmap* scratch = ArgbImage(kW, kH, kPixels);
  ApplyNegative(nullptr, scratch);
  EXPECT_EQ(Pixels(scratch, kW, kH), kPixels);
  GdipDisposeImage(scratch);
}

// ---- the route test ----

struct RouteCase {
  const char* name;
  // Applied to a freshly reset record, so each case shows the effect of its own changes alone.
  std::function<void(OverlaySettings&)> set;
  // True when the settings ask for more than the direct draw. With the fused copy switched off,
  // such a frame goes through a scratch image.
  bool scratch;
  // Kept apart from `scratch` because the negative flag can be set without the picture being
  // inverted.
  bool inverted;
};

// A triple counts only when none of its three values is -1: (0, 0, 0) is on, (5, 5, -1) is off. A
// negative flag of 1 asks for the inverted route by itself, while 2 doesn't; once an adjustment
// has led there, any non-zero flag inverts, as negative2_adjustB and negative255_tripleA show.
const RouteCase kRouteCases[] = {
    {"reset", [](OverlaySettings&) {}, false, false},
    {"adjustA", [](OverlaySettings& s) { s.m_frameAdjustA = 5; }, true, false},
    {"adjustA0", [](OverlaySettings& s) { s.m_frameAdjustA = 0; }, true, false},
    {"adjustB", [](OverlaySettings& s) { s.m_frameAdjustB = -1; }, true, false},
    {"adjustC", [](OverlaySettings& s) { s.m_frameAdjustC = 0; }, true, false},
    {"tripleA", [](OverlaySettings& s) { s.SetFrameAdjustTripleA(5, 5, 5); }, true, false},
    {"tripleA_last_off", [](OverlaySettings& s) { s.SetFrameAdjustTripleA(5, 5, -1); }, false, false},
    {"tripleA_first_off", [](OverlaySettings& s) { s.SetFrameAdjustTripleA(-1, 0, 7); }, false, false},
    {"tripleB", [](OverlaySettings& s) { s.SetFrameAdjustTripleB(0, 0, 0); }, true, false},
    {"tripleB_middle_off", [](OverlaySettings& s) { s.SetFrameAdjustTripleB(1, -1, 1); }, false, false},
    {"negative1", [](OverlaySettings& s) { s.m_frameNegative = 1; }, true, true},
    {"negative2", [](OverlaySettings& s) { s.m_frameNegative = 2; }, false, false},
    {"negative2_adjustB", [](OverlaySettings& s) { s.m_frameNegative = 2; s.m_frameAdjustB = 3; }, true, true},
    {"negative255_tripleA",
     [](OverlaySettings& s) { s.m_frameNegative = 255; s.SetFrameAdjustTripleA(1, 2, 3); }, true, true},
};

TEST_F(ComposeTest, RouteTable) {
  const Picture source = TestPicture(64, 48);
  for (bool fused : {true, false}) {
    SetFusedBaseCopy(fused);
    for (const RouteCase& c : kRouteCases) {
      SCOPED_TRACE(std::string(c.name) + (fused ? " fused" : " scratch route"));
      settings = ResetRecord();
      c.set(*settings);
      Prepare(source, 48);
      ASSERT_EQ(Compose(), S_OK);
      // The expected picture depends on `inverted` alone: the adjustments choose the route but
      // leave the colours as they are.
      EXPECT_TRUE(SamePicture(Placed(source, 64, 48, c.inverted), Output(), std::string("route_") + c.name));
      EXPECT_TRUE(BytesAroundPictureOk());

      // Without a scratch image the scratch route shows nothing; the fused copy
      // never makes one.
      Prepare(source, 48);
      GdipQvTestFailCall("GdipCreateBitmapFromScan0", 0);
      ASSERT_EQ(Compose(), S_OK);
      GdipQvTestClearFailures();
      // Only the scratch route needs the bitmap that can't be made, and it leaves the frame black.
      // Direct cases and the fused copy come out as before.
      const Picture expected = c.scratch && !fused ? Picture(64, 48, 0) : Placed(source, 64, 48, c.inverted);
      EXPECT_TRUE(SamePicture(expected, Output(), std::string("route_noscratch_") + c.name));
      EXPECT_TRUE(BytesAroundPictureOk());
    }
  }
}

// ---- the banded scratch route against the plain one ----

// The frame-sized scratch image of the plain route is the reference: band by band,
// every byte of N comes out the same, for every orientation, both negatives, odd
// widths with row padding, both row orders, bands of one row up to the whole frame,
// and with pieces of the route failing.
class BandedScratchRoute : public ComposeTest {
 protected:
  // The fused copy would take over every frame these tests send and no band would be used, so it
  // is switched off after the base fixture's setup. The base TearDown switches it on again.
  void SetUp() override {
    ComposeTest::SetUp();
    SetFusedBaseCopy(false);
  }

  // The output bytes of one composition of `source` with `rows` rows per band.
  std::vector<BYTE> ComposeWithBands(const Picture& source, int height, int rows, const char* failing = nullptr) {
    // 0 rows selects the plain route with its frame-sized scratch image, which the tests use as
    // the reference; a positive count sets the height of a band.
    SetScratchRouteBandRows(rows);
    Prepare(source, height);
    if (failing) GdipQvTestFailCall(failing, 0);
    EXPECT_EQ(Compose(), S_OK);
    GdipQvTestClearFailures();
    // Returns the whole buffer, including row padding and the bytes past N, so comparing two
    // results also compares what lies around the picture.
    return out.buffer;
  }
};

TEST_F(BandedScratchRoute, SameBytesAsThePlainRoute) {
  struct Size {
    int w, h;
  };
  for (Size size : {Size{64, 48}, Size{48, 64}, Size{63, 17}, Size{5, 9}, Size{1, 1}}) {
    const Picture source = TestPicture(size.w, size.h);
    for (int height : {size.h, -size.h}) {
      for (int mode = 0; mode <= 11; ++mode) {
        for (BYTE negative : {BYTE{0}, BYTE{1}}) {
          settings = ResetRecord();
          settings->m_frameOrientation = mode;
          settings->m_frameNegative = negative;
          settings->m_frameAdjustB = 3;  // the scratch route with or without the negative
          const std::vector<BYTE> plain = ComposeWithBands(source, height, 0);
          // 48 rows in bands of 7 make six full bands and a last one of 6, and size.h - 1 leaves a
          // single row over. 1000 exceeds every frame here, so one band holds it all.
          for (int rows : {1, 2, 7, size.h - 1, size.h, 1000}) {
            // At 1x1, size.h - 1 is 0, which would select the plain route and compare it with
            // itself.
            if (rows < 1) continue;
            SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(height) + " mode " + std::to_string(mode) +
                         " negative " + std::to_string(negative) + " rows " + std::to_string(rows));
            EXPECT_EQ(ComposeWithBands(source, height, rows), plain);
          }
        }
      }
    }
  }
}

TEST_F(BandedScratchRoute, SameBytesAsThePlainRouteWhenPiecesFail) {
  const Picture source = TestPicture(63, 48);
  for (const char* failing : {"GdipCreateBitmapFromScan0", "GdipGetImageGraphicsContext", "GdipDrawImageRectRectI",
                              "GdipBitmapLockBits", "GdipGetImageWidth", "GdipGetImageHeight",
                              "GdipImageRotateFlip", "*"}) {
    for (int mode : {0, 1, 6}) {
      SCOPED_TRACE(std::string(failing) + " mode " + std::to_string(mode));
      settings = ResetRecord();
      settings->m_frameOrientation = mode;
      // The negative pass makes the lock and size calls, so without it three of the listed
      // failures would have nothing to hit.
      settings->m_frameNegative = 1;
      const std::vector<BYTE> plain = ComposeWithBands(source, 48, 0, failing);
      // The same failure is armed for both runs, so banding may not change what a failed step
      // leaves behind. 48 rows in fives end with a short band of 3.
      EXPECT_EQ(ComposeWithBands(source, 48, 5, failing), plain);
    }
  }
}

// ---- bytes around the picture, overlays at the edges ----

TEST_F(ComposeTest, PaddingStaysZeroWithOverlaysPartlyOutside) {
  struct Case {
    const char* name;
    int mode;
    BYTE negative;
  };
  for (Case c : {Case{"direct", 0, 0}, Case{"negative", 0, 1}, Case{"quarter", 1, 0}, Case{"quarter_negative", 3, 1}}) {
    for (int height : {48, -48}) {
      SCOPED_TRACE(std::string(c.name) + " height " + std::to_string(height));
      settings = ResetRecord();
      settings->m_frameOrientation = c.mode;
      settings->m_frameNegative = c.negative;
      // Overlays are placed in the finished picture, after turning and inverting, so the same
      // corners are checked in every mode. The image starts at (-4, -4) and still covers (3, 3);
      // the text at (59, 44) runs over the right and bottom edges, where a careless write would
      // land in row padding.
      settings->SetImageVisible(0, 1), settings->SetImageFile(0, "a.png"), settings->SetImagePosition(0, -4, -4);
      settings->SetTextVisible(0, 1), settings->SetText(0, "t"), settings->SetTextPosition(0, 59, 44);
      settings->SetDatePosition(58, -5);
      // Makes the recording functions paint a solid block for each item, so its place and stacking
      // can be read from the pixels.
      SetDrawBlocks(true);
      const Picture source = TestPicture(63, 48);
      Prepare(source, height, 13);
      ASSERT_EQ(Compose(), S_OK);
      EXPECT_TRUE(BytesAroundPictureOk());
      const Picture shown = Output();
      EXPECT_EQ(shown.At(0, 0), ImageBlockColor(0));
      EXPECT_EQ(shown.At(3, 3), ImageBlockColor(0));
      EXPECT_EQ(shown.At(62, 47), TextBlockColor(0));
      EXPECT_EQ(shown.At(62, 0), kStampBlockColor);
      Picture expected = Placed(Oriented(source, c.mode), 63, 48, c.negative != 0);
      // A point clear of all three blocks, to show that the turned or inverted picture is still
      // there beneath them.
      EXPECT_EQ(shown.At(30, 30), expected.At(30, 30));
    }
  }
}

// ---- the item slots ----

TEST_F(ComposeTest, SlotsInOrderImageBeforeTextStampLast) {
  for (int i = 0; i < kMaxOverlayItems; ++i) {
    settings->SetImageVisible(i, i % 2 ? 2 : 1);  // any non-zero flag draws
    settings->SetImageFile(i, "logo.png");
    settings->SetTextVisible(i, i % 3 ? 1 : 255);
    settings->SetText(i, "text");
  }
  for (int height : {48, -48}) {
    // The loop composes twice and the records pile up, so the second comparison needs an empty
    // list.
    RecordedDrawCalls().clear();
    Prepare(TestPicture(64, 48), height);
    ASSERT_EQ(Compose(), S_OK);
    std::vector<DrawCall> expected;
    for (int i = 0; i < kMaxOverlayItems; ++i) {
      // The drawing functions are told a height of 48 for both row orders, never -48. The last
      // field says that there is a surface to draw on.
      expected.push_back({"image", i, 64, 48, true});
      expected.push_back({"text", i, 64, 48, true});
    }
    expected.push_back({"stamp", -1, 0, 0, true});
    EXPECT_EQ(RecordedDrawCalls(), expected) << "height " << height;
  }
}

// An image needs its flag and a file name; a text needs its flag, some text and a font name. Slots
// 1, 2, 4, 5, 6 and 8 each miss one of these, which leaves the image of slot 3 and the text of
// slot 7.
TEST_F(ComposeTest, ItemsWithoutFileTextOrFontAreSkipped) {
  settings->SetImageVisible(1, 1);                                  // no file
  settings->SetImageFile(2, "hidden.png");                          // not visible
  settings->SetImageVisible(3, 1), settings->SetImageFile(3, "x");  // drawn
  settings->SetTextVisible(4, 1);                                   // no text
  settings->SetTextVisible(5, 1), settings->SetText(5, "no font"), settings->SetTextFont(5, "", 20);
  settings->SetText(6, "hidden");                                   // not visible
  settings->SetTextVisible(7, 1), settings->SetText(7, "drawn");
  settings->SetImageVisible(8, 1), settings->SetImageFile(8, "y"), settings->SetImageFile(8, "");  // file cleared
  settings->SetDateVisible(0);
  Prepare(TestPicture(64, 48), 48);
  ASSERT_EQ(Compose(), S_OK);
  const std::vector<DrawCall> expected = {{"image", 3, 64, 48, true}, {"text", 7, 64, 48, true}};
  EXPECT_EQ(RecordedDrawCalls(), expected);
}

TEST_F(ComposeTest, DrawingOrderShowsInThePixels) {
  // The four blocks start at x = 10, 14, 16 and 20 on the same rows, so each covers part of the
  // one before. The points checked at x = 12, 15, 17 and 21 lie just past each start, where the
  // latest item drawn has to win.
  settings->SetImageVisible(3, 1), settings->SetImageFile(3, "i3"), settings->SetImagePosition(3, 10, 10);
  settings->SetTextVisible(3, 1), settings->SetText(3, "t3"), settings->SetTextPosition(3, 14, 10);
  settings->SetImageVisible(4, 1), settings->SetImageFile(4, "i4"), settings->SetImagePosition(4, 16, 10);
  settings->SetDatePosition(20, 10);
  settings->m_frameNegative = 1;  // never inverts the overlays
  SetDrawBlocks(true);
  Prepare(TestPicture(64, 48), 48);
  ASSERT_EQ(Compose(), S_OK);
  const Picture shown = Output();
  EXPECT_EQ(shown.At(12, 12), ImageBlockColor(3));
  EXPECT_EQ(shown.At(15, 12), TextBlockColor(3));   // text of slot 3 over its image
  EXPECT_EQ(shown.At(17, 12), ImageBlockColor(4));  // image of slot 4 over text of slot 3
  EXPECT_EQ(shown.At(21, 12), kStampBlockColor);    // stamp over everything
  // XOR with 0xFFFFFF inverts the three colour bytes, so this pixel away from the blocks shows
  // that the base picture was negated although the overlays were not.
  EXPECT_EQ(shown.At(40, 40), TestPicture(64, 48).At(40, 40) ^ 0xFFFFFFu);
}

// ---- failures of the drawing services ----

TEST_F(ComposeTest, EveryDrawingCallFailingLeavesNZeroBytes) {
  for (int mode : {0, 1}) {
    for (BYTE negative : {BYTE{0}, BYTE{1}}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " negative " + std::to_string(negative));
      settings = ResetRecord();
      settings->m_frameOrientation = mode;
      settings->m_frameNegative = negative;
      settings->SetTextVisible(0, 1), settings->SetText(0, "t");
      RecordedDrawCalls().clear();
      Prepare(TestPicture(63, 48), 48);
      GdipQvTestFailCall("*", 0);
      // Failed drawing isn't reported as an error: the frame is delivered with S_OK, as N zero
      // bytes instead of the old 0xAB ones.
      EXPECT_EQ(Compose(), S_OK);
      GdipQvTestClearFailures();
      EXPECT_TRUE(FirstNBytesZero());
      EXPECT_TRUE(BytesAroundPictureOk());
      // The overlays are still visited, with no surface to draw on.
      const std::vector<DrawCall> expected = {{"text", 0, 63, 48, false}, {"stamp", -1, 0, 0, false}};
      EXPECT_EQ(RecordedDrawCalls(), expected);
    }
  }
}

TEST_F(ComposeTest, FailingPiecesOfTheScratchRouteAndOfTheFusedCopy) {
  const Picture source = TestPicture(64, 48);
  const Picture negated = Placed(source, 64, 48, true);
  struct Case {
    const char* failing;
    Picture scratchRoute;
    Picture fused;
  };
  // The routes invert in different ways and so fail in different ways. The scratch route locks its
  // image and flips the bytes, so a failed lock or size leaves the source colours. The fused copy
  // negates through a colour matrix while drawing, so without image attributes it draws nothing
  // and the frame stays black.
  const Case cases[] = {
      // no scratch image: nothing drawn; the fused copy makes none
      {"GdipCreateBitmapFromScan0", Picture(64, 48, 0), negated},
      // stride 0 or a count not positive: not inverted; the fused copy asks for neither
      {"GdipBitmapLockBits", source, negated},
      {"GdipGetImageWidth", source, negated},
      {"GdipGetImageHeight", source, negated},
      // a picture that cannot be negated is not drawn
      {"GdipCreateImageAttributes", negated, Picture(64, 48, 0)},
      {"GdipSetImageAttributesColorMatrix", negated, Picture(64, 48, 0)},
  };
  for (const Case& c : cases) {
    for (bool fused : {false, true}) {
      SCOPED_TRACE(std::string(c.failing) + (fused ? " fused" : " scratch route"));
      SetFusedBaseCopy(fused);
      settings->m_frameNegative = 1;
      Prepare(source, 48);
      GdipQvTestFailCall(c.failing, 0);
      EXPECT_EQ(Compose(), S_OK);
      GdipQvTestClearFailures();
      EXPECT_TRUE(SamePicture(fused ? c.fused : c.scratchRoute, Output(), std::string("negative_failing_") + c.failing));
      EXPECT_TRUE(BytesAroundPictureOk());
    }
  }
}

// ---- the fused base copy against the scratch route ----

// The scratch route is the reference: every byte of the output buffer comes out the
// same for every orientation mode (and the out-of-range ones), with and without the
// negative, with only a frame adjustment, odd widths with row padding, both row
// orders, data lengths past the frame, and with the calls both routes make failing.
TEST_F(ComposeTest, FusedBaseCopySameBytesAsTheScratchRoute) {
  struct Size {
    int w, h;
  };
  struct Base {
    const char* name;
    BYTE negative;
    int32_t adjustB;
  };
  // Negative 2 inverts only because adjustB is set, and the last entry takes the route with no
  // inversion at all.
  const Base bases[] = {{"negative", 1, 0}, {"negative_adjusted", 2, 3}, {"adjusted", 0, 3}};
  for (Size size : {Size{64, 48}, Size{48, 64}, Size{63, 17}, Size{17, 63}, Size{5, 9}, Size{1, 1}}) {
    const Picture source = TestPicture(size.w, size.h);
    for (int height : {size.h, -size.h}) {
      for (int mode = -1; mode <= 12; ++mode) {
        for (const Base& base : bases) {
          // Limited to calls both routes make, besides no failure and "*" for all of them. Calls
          // only one route makes give different pictures, as the test of failing pieces shows.
          for (const char* failing : {static_cast<const char*>(nullptr), "GdipCreateBitmapFromGdiDib",
                                      "GdipGetImageGraphicsContext", "GdipDrawImageRectRectI", "GdipImageRotateFlip",
                                      "*"}) {
            SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(height) + " mode " + std::to_string(mode) +
                         " " + base.name + (failing ? std::string(" failing ") + failing : std::string()));
            settings = ResetRecord();
            settings->m_frameOrientation = mode;
            settings->m_frameNegative = base.negative;
            settings->m_frameAdjustB = base.adjustB;
            std::vector<BYTE> results[2];
            // false runs first and fills results[0], the reference. Prepare rebuilds both buffers
            // for each run, so the second can't pass on bytes left by the first.
            for (bool fused : {false, true}) {
              SetFusedBaseCopy(fused);
              Prepare(source, height, 11);
              if (failing) GdipQvTestFailCall(failing, 0);
              EXPECT_EQ(Compose(), S_OK);
              GdipQvTestClearFailures();
              results[fused] = out.buffer;
            }
            EXPECT_EQ(results[1], results[0]);
          }
        }
      }
    }
  }
}

// A reset record takes the direct route. When its one picture draw fails, the output must be black
// and not the previous frame's bytes, so clearing can't depend on the draw succeeding.
TEST_F(ComposeTest, FailedDirectDrawLeavesNoOldFrame) {
  Prepare(TestPicture(64, 48), 48);
  GdipQvTestFailCall("GdipDrawImageRectRectI", 1);
  EXPECT_EQ(Compose(), S_OK);
  GdipQvTestClearFailures();
  EXPECT_TRUE(FirstNBytesZero());
  EXPECT_TRUE(BytesAroundPictureOk());
}

TEST_F(ComposeTest, GetPointerFailureIsReturnedWithOutputUntouched) {
  for (bool onInput : {true, false}) {
    SCOPED_TRACE(onInput ? "input" : "output");
    Prepare(TestPicture(64, 48), 48);
    (onInput ? in : out).getPointerResult = VFW_E_BUFFER_NOTSET;
    const std::vector<BYTE> before = out.buffer;
    // The failing GetPointer's own code comes back, unlike a null pointer delivered with success,
    // which kRefusedCases expects to give E_FAIL.
    EXPECT_EQ(Compose(), VFW_E_BUFFER_NOTSET);
    EXPECT_EQ(out.buffer, before);
    EXPECT_TRUE(RecordedDrawCalls().empty());
  }
}

// ---- frames that cannot be composed ----

struct RefusedCase {
  const char* name;
  // Runs after Prepare has built a 64x48 frame with N = 9224, and changes the media type or a
  // sample from there.
  std::function<void(FrameType&, FakeSample& in, FakeSample& out)> spoil;
  HRESULT result;
};

// The output must hold both N and the frame: 64 * 48 * 3 + 4 = 9220 bytes fit the frame but not N
// = 9224, and with N = 100 the limit is the frame's 9216. INT_MIN has no positive counterpart, and
// an INT_MAX square frame needs about 1.4e19 bytes, more than int64_t holds. A zero width or
// height gives S_FALSE and is decided before the bit depth, as width_0_bad_bits shows.
const RefusedCase kRefusedCases[] = {
    {"output_smaller_than_N", [](FrameType&, FakeSample&, FakeSample& o) { o.buffer.resize(64 * 48 * 3 + 4); }, E_FAIL},
    {"output_smaller_than_frame",
     [](FrameType&, FakeSample& i, FakeSample& o) { i.actualLength = 100; o.buffer.resize(64 * 48 * 3 - 1); }, E_FAIL},
    {"input_smaller_than_frame", [](FrameType&, FakeSample& i, FakeSample&) { i.buffer.resize(64 * 48 * 3 - 1); }, E_FAIL},
    {"negative_N", [](FrameType&, FakeSample& i, FakeSample&) { i.actualLength = -1; }, E_FAIL},
    {"negative_width", [](FrameType& t, FakeSample&, FakeSample&) { t.vih.bmiHeader.biWidth = -64; }, E_FAIL},
    {"height_INT_MIN", [](FrameType& t, FakeSample&, FakeSample&) { t.vih.bmiHeader.biHeight = INT_MIN; }, E_FAIL},
    {"huge_frame",
     [](FrameType& t, FakeSample&, FakeSample&) { t.vih.bmiHeader.biWidth = t.vih.bmiHeader.biHeight = INT_MAX; },
     E_FAIL},
    {"taller_than_buffers", [](FrameType& t, FakeSample&, FakeSample&) { t.vih.bmiHeader.biHeight = -49; }, E_FAIL},
    {"bits_32", [](FrameType& t, FakeSample&, FakeSample&) { t.vih.bmiHeader.biBitCount = 32; }, E_FAIL},
    {"bits_8", [](FrameType& t, FakeSample&, FakeSample&) { t.vih.bmiHeader.biBitCount = 8; }, E_FAIL},
    {"format_block_short", [](FrameType& t, FakeSample&, FakeSample&) { t.mt.cbFormat = sizeof(VIDEOINFOHEADER) - 1; },
     E_FAIL},
    {"no_format_block", [](FrameType& t, FakeSample&, FakeSample&) { t.mt.pbFormat = nullptr; }, E_FAIL},
    {"null_input_buffer", [](FrameType&, FakeSample& i, FakeSample&) { i.nullPointer = true; }, E_FAIL},
    {"null_output_buffer", [](FrameType&, FakeSample&, FakeSample& o) { o.nullPointer = true; }, E_FAIL},
    {"width_0", [](FrameType& t, FakeSample&, FakeSample&) { t.vih.bmiHeader.biWidth = 0; }, S_FALSE},
    {"height_0", [](FrameType& t, FakeSample&, FakeSample&) { t.vih.bmiHeader.biHeight = 0; }, S_FALSE},
    {"width_0_bad_bits",
     [](FrameType& t, FakeSample&, FakeSample&) { t.vih.bmiHeader.biWidth = 0, t.vih.bmiHeader.biBitCount = 32; },
     S_FALSE},
};

TEST_F(ComposeTest, RefusedFramesTouchNeitherBuffer) {
  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.name);
    RecordedDrawCalls().clear();
    Prepare(TestPicture(64, 48), 48);
    c.spoil(*type, in, out);
    // Copied after spoil, which may have resized a buffer, so the comparison covers ComposeFrame
    // alone.
    const std::vector<BYTE> inBefore = in.buffer, outBefore = out.buffer;
    EXPECT_EQ(Compose(), c.result);
    EXPECT_EQ(in.buffer, inBefore);
    EXPECT_EQ(out.buffer, outBefore);
    EXPECT_TRUE(RecordedDrawCalls().empty());
  }
}

TEST_F(ComposeTest, ExactFitIsAccepted) {
  // 47 rows of 192 bytes make 9024, with nothing to spare in either buffer: a size check that used
  // >= where > is meant would refuse this frame.
  Prepare(TestPicture(63, 47), -47, 0);  // N and both buffers exactly one frame
  ASSERT_EQ(Compose(), S_OK);
  EXPECT_TRUE(SamePicture(TestPicture(63, 47), Output(), "exact_fit"));
  EXPECT_TRUE(BytesAroundPictureOk());
}

}  // namespace
