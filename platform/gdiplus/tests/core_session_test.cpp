// Sessions, the failure switch and the argument checks of every raster-core call.
#include <functional>

#include "gp_contract.h"
#include "gp_test_support.h"

namespace {

using gptest::Frame24;
using gptest::SessionTest;

// Checks the calls around the drawing itself: starting and ending sessions by token, the switch
// that makes functions fail on purpose, and the status that raster calls return for a null pointer
// or a bad value. The Sessions tests open and close their own sessions because they need to begin
// with none active, while the others build on SessionTest. V1 supplies the version 1 startup
// record, passed as it is or spoiled first. Output variables are given known values beforehand, so
// the tests can show that a refused call left them alone.
GdiplusStartupInput V1() { return GdiplusStartupInput{1, nullptr, FALSE, FALSE}; }

// The library stays active until every token handed out has been given back. The test relies on no
// session being open when it begins, which its first line asserts.
TEST(Sessions, AreCountedAndEndedByTheirOwnToken) {
  ASSERT_FALSE(gp::SessionActive());
  UINT w = 0;
  Frame24 frame(4, 4);
  GpBitmap* image = nullptr;
  // Every argument here is valid, so the missing session is the only cause of the failure.
  EXPECT_EQ(GdipCreateBitmapFromGdiDib(&frame.info, frame.bytes.data(), &image), GdiplusNotInitialized);
  EXPECT_EQ(image, nullptr);

  GdiplusStartupInput input = V1();
  ULONG_PTR a = 0, b = 0;
  ASSERT_EQ(GdiplusStartup(&a, &input, nullptr), Ok);
  ASSERT_EQ(GdiplusStartup(&b, &input, nullptr), Ok);
  EXPECT_NE(a, b);
  image = frame.Image();
  ASSERT_NE(image, nullptr);

  GdiplusShutdown(a);
  GdiplusShutdown(a);       // a second end of the same session ends nothing else
  GdiplusShutdown(999999);  // nor does a token never handed out
  // Session b is still open, so the image made under both sessions goes on working after a has
  // ended.
  EXPECT_TRUE(gp::SessionActive());
  EXPECT_EQ(GdipGetImageWidth(image, &w), Ok);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(GdipDisposeImage(image), Ok);

  GdiplusShutdown(b);
  EXPECT_FALSE(gp::SessionActive());
  // The image was disposed above, so its pointer is stale by now. The call has to answer
  // GdiplusNotInitialized before looking at it, and the 7 shows that the output was not written
  // either.
  w = 7;
  EXPECT_EQ(GdipGetImageWidth(image, &w), GdiplusNotInitialized);
  EXPECT_EQ(w, 7u);
}

TEST(Sessions, StartupChecksItsArguments) {
  GdiplusStartupInput input = V1();
  ULONG_PTR token = 0;
  EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
  EXPECT_EQ(GdiplusStartup(&token, nullptr, nullptr), InvalidParameter);
  // Both pointers are valid from here on, so only the version can cause the refusal.
  input.GdiplusVersion = 0;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion);
  input.GdiplusVersion = 4;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion);
  // None of the refused starts may count as a session, since no usable token came back to end it
  // with.
  EXPECT_FALSE(gp::SessionActive());
}

class FailureSwitch : public SessionTest {};

TEST_F(FailureSwitch, EveryCallNthCallAndAllFunctions) {
  Frame24 frame(8, 8);
  GpBitmap* image = frame.Image();
  ASSERT_NE(image, nullptr);
  UINT w = 0;

  // A count of 0 makes every later call of that function fail until the rule is replaced or
  // cleared.
  ASSERT_EQ(GdipQvTestFailCall("GdipGetImageWidth", 0), Ok);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GdipGetImageWidth(image, &w), GenericError);
  EXPECT_EQ(w, 0u);  // a failed call has no effect
  UINT h = 0;
  EXPECT_EQ(GdipGetImageHeight(image, &h), Ok);  // other functions are untouched

  // Only the n-th call from now, counted per rule; setting the name again restarts.
  ASSERT_EQ(GdipQvTestFailCall("GdipGetImageWidth", 2), Ok);
  // With a count of 2 the first call passes, the second fails and the third passes again, so a
  // counted rule strikes once.
  EXPECT_EQ(GdipGetImageWidth(image, &w), Ok);
  EXPECT_EQ(GdipGetImageWidth(image, &w), GenericError);
  EXPECT_EQ(GdipGetImageWidth(image, &w), Ok);

  // The star matches every function name, including names that code outside the raster calls
  // passes to ShouldFail. Clearing the failures still returns Ok under this rule, otherwise the
  // switch could not be turned off.
  ASSERT_EQ(GdipQvTestFailCall("*", 0), Ok);
  EXPECT_EQ(GdipGetImageHeight(image, &h), GenericError);
  EXPECT_TRUE(gp::ShouldFail("GdipCreateFont"));  // the text side asks the same switch
  GpBrush* brush = nullptr;
  // The colour and the output pointer are both valid, so the error comes from the switch, and it
  // must strike before a brush is handed out.
  EXPECT_EQ(GdipCreateSolidFill(0xFF000000, &brush), GenericError);
  EXPECT_EQ(brush, nullptr);

  ASSERT_EQ(GdipQvTestClearFailures(), Ok);
  EXPECT_EQ(GdipGetImageHeight(image, &h), Ok);
  EXPECT_FALSE(gp::ShouldFail("GdipCreateFont"));
  // A null name and a negative count are refused. The image can be disposed at the end because
  // neither call left a rule behind after the clearing above.
  EXPECT_EQ(GdipQvTestFailCall(nullptr, 0), InvalidParameter);
  EXPECT_EQ(GdipQvTestFailCall("GdipGetImageWidth", -1), InvalidParameter);
  EXPECT_EQ(GdipDisposeImage(image), Ok);
}

TEST_F(FailureSwitch, StartupCanBeMadeToFail) {
  GdiplusStartupInput input = V1();
  ULONG_PTR token = 0;
  // A count of 1 fails just the next call. Only the second start yields a token, so a single
  // shutdown balances it.
  ASSERT_EQ(GdipQvTestFailCall("GdiplusStartup", 1), Ok);
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), GenericError);
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  GdiplusShutdown(token);
}

class ArgumentChecks : public SessionTest {};

// Every entry point of the raster core, with one null pointer or bad value.
TEST_F(ArgumentChecks, NullsAndBadValuesAreRefusedWithoutEffect) {
  Frame24 frame(8, 8);
  GpBitmap* image = frame.Image();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(image, &g), Ok);
  GpBrush* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFF102030, &brush), Ok);
  // These stay null unless a refused call writes to them. The cases share them by reference, so
  // one check after the loop covers them all.
  GpBitmap* out = nullptr;
  GpGraphics* gout = nullptr;
  GpBrush* bout = nullptr;
  UINT u = 0;
  BitmapData data{};
  Rect r{0, 0, 8, 8};
  // The file is not meant to be found. With a null output pointer, InvalidParameter has to come
  // from the argument check and not from a failed load.
  const WCHAR path[] = u"/nonexistent.png";

  // std::function lets calls with different parameter lists share one table. The lambdas run in
  // the loop below, not while the table is being built.
  struct Case {
    const char* what;
    std::function<GpStatus()> call;
    GpStatus expected;
  };
  // A null or bad value stands among otherwise usable arguments, so the status points to it. Bad
  // enum values sit just outside their ranges: turns run from 0 to 7, hatch styles from 0 to 52,
  // wrap modes from 0 to 4. The WrongState case depends on the lock cases before it having been
  // refused, as a lock left open would let the unlock succeed.
  const Case cases[] = {
      {"FromGdiDib info", [&] { return GdipCreateBitmapFromGdiDib(nullptr, frame.bytes.data(), &out); },
       InvalidParameter},
      {"FromGdiDib data", [&] { return GdipCreateBitmapFromGdiDib(&frame.info, nullptr, &out); }, InvalidParameter},
      {"FromGdiDib out", [&] { return GdipCreateBitmapFromGdiDib(&frame.info, frame.bytes.data(), nullptr); },
       InvalidParameter},
      {"FromScan0 out", [&] { return GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppARGB, nullptr, nullptr); },
       InvalidParameter},
      {"FromScan0 width 0", [&] { return GdipCreateBitmapFromScan0(0, 4, 0, PixelFormat32bppARGB, nullptr, &out); },
       InvalidParameter},
      {"FromScan0 format", [&] { return GdipCreateBitmapFromScan0(4, 4, 0, 0x12345, nullptr, &out); },
       InvalidParameter},
      {"FromFile name", [&] { return GdipCreateBitmapFromFile(nullptr, &out); }, InvalidParameter},
      {"FromFile out", [&] { return GdipCreateBitmapFromFile(path, nullptr); }, InvalidParameter},
      {"LoadImage name", [&] { return GdipLoadImageFromFile(nullptr, &out); }, InvalidParameter},
      {"Width image", [&] { return GdipGetImageWidth(nullptr, &u); }, InvalidParameter},
      {"Width out", [&] { return GdipGetImageWidth(image, nullptr); }, InvalidParameter},
      {"Height image", [&] { return GdipGetImageHeight(nullptr, &u); }, InvalidParameter},
      {"Height out", [&] { return GdipGetImageHeight(image, nullptr); }, InvalidParameter},
      {"Dispose", [&] { return GdipDisposeImage(nullptr); }, InvalidParameter},
      {"RotateFlip image", [&] { return GdipImageRotateFlip(nullptr, Rotate90FlipNone); }, InvalidParameter},
      {"RotateFlip type 8", [&] { return GdipImageRotateFlip(image, static_cast<RotateFlipType>(8)); },
       InvalidParameter},
      {"RotateFlip type -1", [&] { return GdipImageRotateFlip(image, static_cast<RotateFlipType>(-1)); },
       InvalidParameter},
      {"LockBits image", [&] { return GdipBitmapLockBits(nullptr, &r, 3, PixelFormat32bppARGB, &data); },
       InvalidParameter},
      {"LockBits record", [&] { return GdipBitmapLockBits(image, &r, 3, PixelFormat32bppARGB, nullptr); },
       InvalidParameter},
      {"LockBits no mode", [&] { return GdipBitmapLockBits(image, &r, 0, PixelFormat32bppARGB, &data); },
       InvalidParameter},
      {"LockBits format", [&] { return GdipBitmapLockBits(image, &r, 3, 0x777, &data); }, InvalidParameter},
      {"UnlockBits image", [&] { return GdipBitmapUnlockBits(nullptr, &data); }, InvalidParameter},
      {"UnlockBits record", [&] { return GdipBitmapUnlockBits(image, nullptr); }, InvalidParameter},
      {"UnlockBits not locked", [&] { return GdipBitmapUnlockBits(image, &data); }, WrongState},
      {"GraphicsContext image", [&] { return GdipGetImageGraphicsContext(nullptr, &gout); }, InvalidParameter},
      {"GraphicsContext out", [&] { return GdipGetImageGraphicsContext(image, nullptr); }, InvalidParameter},
      {"DeleteGraphics", [&] { return GdipDeleteGraphics(nullptr); }, InvalidParameter},
      {"DrawI graphics",
       [&] { return GdipDrawImageRectRectI(nullptr, image, 0, 0, 8, 8, 0, 0, 8, 8, UnitPixel, nullptr, nullptr,
                                           nullptr); },
       InvalidParameter},
      {"DrawI image",
       [&] { return GdipDrawImageRectRectI(g, nullptr, 0, 0, 8, 8, 0, 0, 8, 8, UnitPixel, nullptr, nullptr,
                                           nullptr); },
       InvalidParameter},
      {"Draw NaN",
       [&] { return GdipDrawImageRectRect(g, image, NAN, 0, 8, 8, 0, 0, 8, 8, UnitPixel, nullptr, nullptr, nullptr); },
       InvalidParameter},
      {"Draw infinite size",
       [&] { return GdipDrawImageRectRect(g, image, 0, 0, INFINITY, 8, 0, 0, 8, 8, UnitPixel, nullptr, nullptr,
                                          nullptr); },
       InvalidParameter},
      {"Draw unit",
       [&] { return GdipDrawImageRectRect(g, image, 0, 0, 8, 8, 0, 0, 8, 8, UnitPoint, nullptr, nullptr, nullptr); },
       NotImplemented},
      {"SolidFill out", [&] { return GdipCreateSolidFill(0, nullptr); }, InvalidParameter},
      {"Hatch out", [&] { return GdipCreateHatchBrush(HatchStyleCross, 0, 0, nullptr); }, InvalidParameter},
      {"Hatch style 53", [&] { return GdipCreateHatchBrush(static_cast<GpHatchStyle>(53), 0, 0, &bout); },
       InvalidParameter},
      {"Hatch style -1", [&] { return GdipCreateHatchBrush(static_cast<GpHatchStyle>(-1), 0, 0, &bout); },
       InvalidParameter},
      {"Texture image", [&] { return GdipCreateTexture(nullptr, WrapModeTile, &bout); }, InvalidParameter},
      {"Texture out", [&] { return GdipCreateTexture(image, WrapModeTile, nullptr); }, InvalidParameter},
      {"Texture wrap", [&] { return GdipCreateTexture(image, static_cast<GpWrapMode>(5), &bout); },
       InvalidParameter},
      {"DeleteBrush", [&] { return GdipDeleteBrush(nullptr); }, InvalidParameter},
      {"CompositeMask brush", [&] { return gp::CompositeMask(g, gp::MaskA8{}, nullptr); }, InvalidParameter},
      {"CompositeMask graphics", [&] { return gp::CompositeMask(nullptr, gp::MaskA8{}, brush); }, InvalidParameter},
      {"CompositeMaskSolid graphics", [&] { return gp::CompositeMaskSolid(nullptr, gp::MaskA8{}, 0); },
       InvalidParameter},
  };
  // The image and the surface g both lie over this frame, so a refused draw that still wrote
  // something would change these bytes.
  const std::vector<uint8_t> before = frame.bytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.expected);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(gout, nullptr);
  EXPECT_EQ(bout, nullptr);
  EXPECT_EQ(data.Stride, 0);
  EXPECT_EQ(frame.bytes, before);
  // Starting from -1 shows that the zeros are really written: for a null surface, SurfaceSize
  // reports 0 x 0 and does not leave the variables as they were.
  int w = -1, h = -1;
  gp::SurfaceSize(nullptr, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);

  // Ok from all three shows that the refused calls neither freed nor damaged the objects passed to
  // them.
  EXPECT_EQ(GdipDeleteBrush(brush), Ok);
  EXPECT_EQ(GdipDeleteGraphics(g), Ok);
  EXPECT_EQ(GdipDisposeImage(image), Ok);
}

}  // namespace
