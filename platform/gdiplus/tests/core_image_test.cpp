// Images over caller memory and own memory, rotation and mirroring, pixel locks.
#include <climits>

#include "gp_contract.h"
#include "gp_test_support.h"

namespace {

using gptest::Frame24;
using gptest::FrameArgb;
using gptest::SessionTest;

// Exercises images laid over buffers the test owns and images that own their memory: which sizes,
// formats and strides are accepted, where turns and mirrors move pixels, and what a pixel lock
// hands out. Many tests write known pixels into a Frame24 or FrameArgb, run an operation on the
// image made over it, then read back through a lock or straight from the frame's bytes. Comparing
// the two routes tells whether the operation worked in the caller's buffer or in separate memory.
// Images are disposed while their frame is still in scope, because the frame's vector holds the
// pixels.
class Images : public SessionTest {};

// Pixels of any core image, as 0xAARRGGBB words (24-bit: alpha 0), read through a lock.
std::vector<uint32_t> ReadPixels(GpBitmap* image, bool is24) {
  // 24-bit images are read in their own format below, since an ARGB lock of them reports alpha
  // 0xFF and would not compare equal to the frame's plain 0xRRGGBB values.
  if (!is24) return gptest::ReadArgb(image);
  UINT w = 0, h = 0;
  GdipGetImageWidth(image, &w);
  GdipGetImageHeight(image, &h);
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  BitmapData data{};
  // A null rectangle locks the whole image. If the lock fails, the test is marked as failed but
  // the zero-filled vector still has w * h entries, so callers can index it.
  if (GdipBitmapLockBits(image, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data) != Ok) {
    ADD_FAILURE() << "24-bit read lock failed";
    return out;
  }
  for (UINT y = 0; y < h; ++y) {
    // Stride is negative when rows run upward in memory. UINT times a negative INT would be
    // computed as unsigned, so the cast keeps the step signed.
    const uint8_t* row = static_cast<uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
    // Bytes lie in the order blue, green, red, so the first one becomes the low byte of the word.
    for (UINT x = 0; x < w; ++x) out[y * w + x] = row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
  }
  GdipBitmapUnlockBits(image, &data);
  return out;
}

TEST_F(Images, DibIsLaidOverCallerMemoryBottomUpOrTopDown) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    Frame24 frame(5, 3, topDown);  // 15 bytes of pixels, rows padded to 16
    ASSERT_EQ(frame.stride, 16);
    for (int y = 0; y < 3; ++y) {
      // Red carries the row, green the column and blue a constant, so swapped axes, rows or
      // channels all show up. Pixel (4, 2) gets 0x030407.
      for (int x = 0; x < 5; ++x) frame.Set(x, y, 0x010000 * (y + 1) + 0x000100 * x + 0x07);
    }
    GpBitmap* image = frame.Image();
    ASSERT_NE(image, nullptr);
    UINT w = 0, h = 0;
    EXPECT_EQ(GdipGetImageWidth(image, &w), Ok);
    EXPECT_EQ(GdipGetImageHeight(image, &h), Ok);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 3u);
    // The picture seen through the image is the one in picture coordinates.
    const auto seen = ReadPixels(image, true);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(seen[y * 5 + x], frame.Get(x, y)) << x << "," << y;
    }
    // Drawing writes into the caller's bytes in place, the padding untouched.
    FrameArgb dot(1, 1);
    dot.Set(0, 0, 0xFFAABBCC);
    GpBitmap* dotImage = dot.Image();
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(image, &g), Ok);
    // Column 4 is the last of the row, so a write even one byte too long would land in the padding
    // checked below.
    ASSERT_EQ(GdipDrawImageRectRectI(g, dotImage, 4, 0, 1, 1, 0, 0, 1, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
    EXPECT_EQ(frame.Get(4, 0), 0xAABBCCu);
    // Picture row 0 is the last row in memory of a bottom-up buffer. Pixel (4, 0) starts 4 * 3 =
    // 12 bytes into its row with blue first, so 0xCC is expected at byte 12 top-down and at 2 * 16
    // + 12 = 44 bottom-up.
    const size_t topRow = topDown ? 0 : 2;
    EXPECT_EQ(frame.bytes[topRow * 16 + 12], 0xCC);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(frame.bytes[row * 16 + 15], 0) << "padding of row " << row;
    GdipDeleteGraphics(g);
    GdipDisposeImage(dotImage);
    GdipDisposeImage(image);
  }
}

TEST_F(Images, HeadersThatCannotDescribeAnImageAreRefused) {
  struct Case {
    const char* what;
    LONG width, height;
    WORD bits;
    DWORD compression;
    GpStatus expected;
  };
  // Height is signed, with negative meaning top-down, and INT_MIN is the one value whose magnitude
  // does not fit an int. A side may be at most 1 << 24: one more is refused, while exactly that
  // width passes with height -1, a top-down picture of a single row.
  const Case cases[] = {
      {"width 0", 0, 4, 24, BI_RGB, InvalidParameter},
      {"height 0", 4, 0, 24, BI_RGB, InvalidParameter},
      {"negative width", -4, 4, 24, BI_RGB, InvalidParameter},
      {"height INT_MIN", 4, INT_MIN, 24, BI_RGB, InvalidParameter},
      {"width INT_MAX", INT_MAX, 1, 24, BI_RGB, InvalidParameter},
      {"height above the side limit", 1, (1 << 24) + 1, 24, BI_RGB, InvalidParameter},
      {"32 bits", 4, 4, 32, BI_RGB, InvalidParameter},
      {"16 bits", 4, 4, 16, BI_RGB, InvalidParameter},
      {"8 bits", 4, 4, 8, BI_RGB, InvalidParameter},
      {"bit fields", 4, 4, 24, BI_BITFIELDS, InvalidParameter},
      {"largest side accepted", 1 << 24, -1, 24, BI_RGB, Ok},
  };
  // The accepted case describes a row of 2^24 * 3 bytes, about 50 million, over these 64. Its
  // image may therefore only be made and disposed, never read or drawn.
  std::vector<uint8_t> memory(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = c.width;
    info.bmiHeader.biHeight = c.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = c.bits;
    info.bmiHeader.biCompression = c.compression;
    GpBitmap* image = nullptr;
    // Nothing is read or written when the image is only made.
    EXPECT_EQ(GdipCreateBitmapFromGdiDib(&info, memory.data(), &image), c.expected);
    EXPECT_EQ(image != nullptr, c.expected == Ok);
    if (image) GdipDisposeImage(image);
  }
}

TEST_F(Images, Scan0OwnMemoryIsZeroAndCallerMemoryIsShared) {
  GpBitmap* own = nullptr;
  // A null pixel pointer asks the library to allocate the pixels itself, and stride 0 is accepted
  // then. With caller memory the same stride is refused in the table below.
  ASSERT_EQ(GdipCreateBitmapFromScan0(7, 5, 0, PixelFormat32bppARGB, nullptr, &own), Ok);
  for (uint32_t v : gptest::ReadArgb(own)) ASSERT_EQ(v, 0u);
  GdipDisposeImage(own);

  FrameArgb caller(3, 2, 1);
  caller.Set(2, 1, 0x80112233);
  GpBitmap* shared = caller.Image();
  ASSERT_NE(shared, nullptr);
  // Pixel (2, 1) of a picture 3 wide is entry 1 * 3 + 2 = 5. Its alpha of 0x80 comes back
  // unchanged.
  EXPECT_EQ(gptest::ReadArgb(shared)[5], 0x80112233u);
  GdipDisposeImage(shared);

  struct Case {
    const char* what;
    INT w, h, stride;
    PixelFormat format;
    bool memory;
    GpStatus expected;
  };
  // Four 32-bit pixels need 16 bytes, so stride 12 is too short, and 18 is long enough but not a
  // multiple of 4. 40000 x 40000 at 4 bytes is 6.4 billion bytes: each side is within the limit,
  // so the refusal is OutOfMemory and not InvalidParameter.
  const Case cases[] = {
      {"negative height", 4, -1, 0, PixelFormat32bppARGB, false, InvalidParameter},
      {"side limit", (1 << 24) + 1, 1, 0, PixelFormat32bppARGB, false, InvalidParameter},
      {"over the byte cap, never allocated", 40000, 40000, 0, PixelFormat32bppARGB, false, OutOfMemory},
      {"32bppRGB", 4, 4, 0, PixelFormat32bppRGB, false, NotImplemented},
      {"PARGB", 4, 4, 0, PixelFormat32bppPARGB, false, NotImplemented},
      {"24-bit own memory", 5, 3, 0, PixelFormat24bppRGB, false, Ok},
      {"caller stride too small", 4, 4, 12, PixelFormat32bppARGB, true, InvalidParameter},
      {"caller stride not whole words", 4, 4, 18, PixelFormat32bppARGB, true, InvalidParameter},
      {"caller stride zero", 4, 4, 0, PixelFormat32bppARGB, true, InvalidParameter},
      {"caller stride negative", 4, 4, -16, PixelFormat32bppARGB, true, Ok},
  };
  std::vector<uint8_t> memory(256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GpBitmap* image = nullptr;
    // With a negative stride the pointer names picture row 0, which lies highest in memory. From
    // offset 192 the four rows start at 192, 176, 160 and 144, all inside the 256 bytes.
    BYTE* scan0 = c.memory ? memory.data() + (c.stride < 0 ? 192 : 0) : nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(c.w, c.h, c.stride, c.format, scan0, &image), c.expected);
    EXPECT_EQ(image != nullptr, c.expected == Ok);
    if (image) GdipDisposeImage(image);
  }
}

// The graphics keeps the pixels alive after the image is disposed. From then on the test reaches
// them only through g, and deleting g comes last.
TEST_F(Images, DisposedImageLivesOnUntilItsSurfaceIsDeleted) {
  GpBitmap* image = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppARGB, nullptr, &image), Ok);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(image, &g), Ok);
  ASSERT_EQ(GdipDisposeImage(image), Ok);
  FrameArgb dot(1, 1);
  dot.Set(0, 0, 0xFF00FF00);
  GpBitmap* src = dot.Image();
  // Still a valid target (the sanitizer build would catch a freed one).
  EXPECT_EQ(GdipDrawImageRectRectI(g, src, 0, 0, 4, 4, 0, 0, 1, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
  int w = 0, h = 0;
  gp::SurfaceSize(g, &w, &h);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(GdipDeleteGraphics(g), Ok);
  GdipDisposeImage(src);
}

// Where a source pixel (x, y) of a w x h picture lands: clockwise quarter turns,
// then the mirror, applied one step at a time.
void Forward(int type, int w, int h, int x, int y, int* ox, int* oy) {
  // cw and ch hold the size as it stands after each turn. For type 5 on a 6 x 4 picture, pixel (1,
  // 0) turns to (4 - 1 - 0, 1) = (3, 1) in a 4 x 6 picture, and the mirror then moves it to (4 - 1
  // - 3, 1) = (0, 1).
  int cw = w, ch = h;
  for (int turn = 0; turn < type % 4; ++turn) {
    // Both values are computed before either is stored, as each needs the other's old coordinate.
    const int nx = ch - 1 - y, ny = x;  // one clockwise quarter turn
    x = nx;
    y = ny;
    std::swap(cw, ch);
  }
  // Types 4 to 7 repeat the four turns and add a left-right mirror, measured against the width
  // after the turns. Top-bottom flips need no types of their own, since they equal a half turn
  // plus this mirror.
  if (type >= 4) x = cw - 1 - x;
  *ox = x;
  *oy = y;
}

// The size is the one before the turn. topDown reaches only the 24-bit frame and has no effect on
// ARGB cases.
struct TurnCase {
  int w, h;
  bool is24, topDown;
};

class RotateFlip : public SessionTest, public ::testing::WithParamInterface<TurnCase> {};

// Both with the processor's vector loops and with the plain ones.
TEST_P(RotateFlip, EveryTypeMovesEveryPixelWhereTheTurnSays) {
  const TurnCase c = GetParam();
  // The seed comes from the size alone, so a failure repeats with the same pixels, while the
  // generator runs on and gives each of the 16 runs a different picture.
  std::mt19937 rng(static_cast<uint32_t>(c.w * 131 + c.h));
  for (int run = 0; run < 16; ++run) {
    const int type = run % 8;
    const bool fast = run < 8;
    GdipQvSetCpuTier(fast ? "avx2" : "c");
    SCOPED_TRACE("type " + std::to_string(type) + (fast ? "" : ", plain loops"));
    Frame24 frame24(c.w, c.h, c.topDown);
    FrameArgb frameArgb(c.w, c.h, 1);
    std::vector<uint32_t> picture(static_cast<size_t>(c.w) * c.h);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        // 24-bit values are cut to three bytes to match ReadPixels, which leaves their alpha at 0.
        const uint32_t v = rng() & (c.is24 ? 0xFFFFFFu : 0xFFFFFFFFu);
        picture[y * c.w + x] = v;
        if (c.is24) frame24.Set(x, y, v);
        else frameArgb.Set(x, y, v);
      }
    }
    // This copies the whole buffer, row padding included, so a stray write between rows would be
    // noticed too.
    const std::vector<uint8_t> callerBefore = c.is24 ? frame24.bytes : frameArgb.bytes;
    GpBitmap* image = c.is24 ? frame24.Image() : frameArgb.Image();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(GdipImageRotateFlip(image, static_cast<RotateFlipType>(type)), Ok);
    UINT w = 0, h = 0;
    GdipGetImageWidth(image, &w);
    GdipGetImageHeight(image, &h);
    // Odd types contain one or three quarter turns, which swap the sides; even ones keep them.
    const bool quarter = type % 2 == 1;
    ASSERT_EQ(w, static_cast<UINT>(quarter ? c.h : c.w));
    ASSERT_EQ(h, static_cast<UINT>(quarter ? c.w : c.h));
    const auto turned = ReadPixels(image, c.is24);
    int bad = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        int ox, oy;
        Forward(type, c.w, c.h, x, y, &ox, &oy);
        // The target index uses the turned width w, the source index the old width c.w. The
        // counter rises only on a mismatch, so all mismatches are counted but just the first four
        // are printed.
        if (turned[oy * w + ox] != picture[y * c.w + x] && ++bad < 5) {
          ADD_FAILURE() << "source " << x << "," << y << " -> " << ox << "," << oy;
        }
      }
    }
    EXPECT_EQ(bad, 0);
    // The caller's buffer is never written, whatever the type.
    EXPECT_EQ(c.is24 ? frame24.bytes : frameArgb.bytes, callerBefore);
    GdipDisposeImage(image);
  }
  // The last eight runs leave the plain loops selected, so the tier is set back for the tests that
  // follow.
  GdipQvSetCpuTier("avx2");
}

// Sides such as 33, 37, 97 and 131 are not multiples of 4 or 8, so loops that take pixels in such
// groups have some left over at the end of a row.
INSTANTIATE_TEST_SUITE_P(Sizes, RotateFlip,
                         ::testing::Values(TurnCase{64, 48, true, false}, TurnCase{64, 48, true, true},
                                           TurnCase{64, 48, false, false}, TurnCase{1, 1, true, false},
                                           TurnCase{1, 37, true, false}, TurnCase{37, 1, false, false},
                                           TurnCase{97, 33, true, true}, TurnCase{33, 97, false, false},
                                           TurnCase{131, 70, true, false},
                                           // 24-bit quarter turns in tiles of 4 x 4: sizes around a
                                           // tile, loads and stores at the ends of rows, and
                                           // destination rows across bands of 256 pixels
                                           TurnCase{4, 7, true, true}, TurnCase{7, 4, true, false},
                                           TurnCase{6, 5, true, false}, TurnCase{5, 6, true, true},
                                           TurnCase{9, 8, true, true}, TurnCase{8, 9, true, false},
                                           TurnCase{270, 300, true, false}, TurnCase{301, 263, true, true}));

TEST_F(Images, TurningTwiceAndFourTimesComesBack) {
  Frame24 frame(31, 17);
  std::mt19937 rng(5);
  // The padding gets random bytes as well, which does not disturb the comparison because
  // ReadPixels skips it.
  for (auto& b : frame.bytes) b = static_cast<uint8_t>(rng());
  GpBitmap* image = frame.Image();
  const auto before = ReadPixels(image, true);
  // No pixel is read between the four turns, so they must add up correctly before the first look
  // at the result.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(GdipImageRotateFlip(image, Rotate90FlipNone), Ok);
  EXPECT_EQ(ReadPixels(image, true), before);
  // Each of these types undoes itself. Rotate90FlipX, for instance, sends (x, y) to (y, x), a
  // reflection in the diagonal, and Rotate270FlipX reflects in the other diagonal. A plain quarter
  // turn would not come back after two.
  for (RotateFlipType t : {RotateNoneFlipX, Rotate180FlipNone, Rotate90FlipX, Rotate270FlipX}) {
    ASSERT_EQ(GdipImageRotateFlip(image, t), Ok);
    ASSERT_EQ(GdipImageRotateFlip(image, t), Ok);
    EXPECT_EQ(ReadPixels(image, true), before) << t;
  }
  GdipDisposeImage(image);
}

TEST_F(Images, SurfaceOpenBeforeATurnDrawsIntoTheTurnedPixels) {
  Frame24 frame(6, 4);
  GpBitmap* image = frame.Image();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(image, &g), Ok);
  ASSERT_EQ(GdipImageRotateFlip(image, Rotate90FlipNone), Ok);
  int w = 0, h = 0;
  gp::SurfaceSize(g, &w, &h);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 6);
  FrameArgb red(1, 1);
  red.Set(0, 0, 0xFFFF0000);
  GpBitmap* src = red.Image();
  // The bottom-right pixel of the turned picture exists only after the turn.
  ASSERT_EQ(GdipDrawImageRectRectI(g, src, 3, 5, 1, 1, 0, 0, 1, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
  // The turned picture is 4 wide and 6 high, so (3, 5) is entry 5 * 4 + 3 = 23, the last one.
  EXPECT_EQ(ReadPixels(image, true)[5 * 4 + 3], 0xFF0000u);
  // Before a turn, drawing on such an image writes straight into the frame. After it the image has
  // pixels of its own, so the red dot shows in the image while the frame keeps its zeros.
  for (uint8_t b : frame.bytes) ASSERT_EQ(b, 0) << "the caller's buffer was written";
  GdipDeleteGraphics(g);
  GdipDisposeImage(src);
  GdipDisposeImage(image);
}

TEST_F(Images, UntouchedOwnImageTurnsWithoutMemory) {
  GpBitmap* image = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(9, 4, 0, PixelFormat32bppARGB, nullptr, &image), Ok);
  // Nothing has read or written a pixel yet, so the turn meets the image in its initial state.
  // Three quarter turns make the 9 x 4 picture 4 x 9, and it must still read as zeros.
  ASSERT_EQ(GdipImageRotateFlip(image, Rotate270FlipX), Ok);
  UINT w = 0;
  GdipGetImageWidth(image, &w);
  EXPECT_EQ(w, 4u);
  for (uint32_t v : gptest::ReadArgb(image)) ASSERT_EQ(v, 0u);
  GdipDisposeImage(image);
}

class Locks : public SessionTest {};

TEST_F(Locks, ArgbLockGivesThePixelsInPlace) {
  GpBitmap* image = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(10, 6, 0, PixelFormat32bppARGB, nullptr, &image), Ok);
  BitmapData full{};
  ASSERT_EQ(GdipBitmapLockBits(image, nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &full),
            Ok);
  EXPECT_EQ(full.Width, 10u);
  EXPECT_EQ(full.Height, 6u);
  EXPECT_EQ(full.Stride, 40);
  EXPECT_EQ(full.PixelFormat, PixelFormat32bppARGB);
  auto* words = static_cast<uint32_t*>(full.Scan0);
  // Each word carries its own index in its top and bottom bytes. One run over all 60 words works
  // because stride 40 is exactly 10 pixels of 4 bytes, with no padding.
  for (int i = 0; i < 60; ++i) words[i] = 0x01000000u * static_cast<uint32_t>(i) + static_cast<uint32_t>(i);
  BitmapData again{};
  // An image takes one lock at a time. Even a second read lock is refused, and its record stays
  // zeroed.
  EXPECT_EQ(GdipBitmapLockBits(image, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &again), WrongState);
  EXPECT_EQ(again.Stride, 0);
  ASSERT_EQ(GdipBitmapUnlockBits(image, &full), Ok);
  EXPECT_EQ(GdipBitmapUnlockBits(image, &full), WrongState);

  Rect sub{3, 2, 4, 3};
  BitmapData part{};
  ASSERT_EQ(GdipBitmapLockBits(image, &sub, ImageLockModeRead, PixelFormat32bppARGB, &part), Ok);
  // A partial lock points into the image's own memory and keeps the full stride of 40. Its first
  // word is index 2 * 10 + 3 = 23, or 0x17, hence the value 0x17000017 below.
  EXPECT_EQ(part.Scan0, static_cast<void*>(words + 2 * 10 + 3));  // the same memory
  EXPECT_EQ(part.Stride, 40);
  EXPECT_EQ(static_cast<uint32_t*>(part.Scan0)[0], 0x17000017u);
  GdipBitmapUnlockBits(image, &part);
  GdipDisposeImage(image);
}

TEST_F(Locks, RectangleOutsideTheImageFailsAndLeavesStrideZero) {
  GpBitmap* image = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(8, 5, 0, PixelFormat32bppARGB, nullptr, &image), Ok);
  // The rectangles miss the 8 x 5 image by a negative origin, an empty or negative size, or an
  // edge too far, such as 5 + 4 = 9 columns. INT_MAX + 2 does not fit an int, so a bounds check by
  // plain addition would misjudge it.
  const Rect rects[] = {{-1, 0, 4, 4}, {0, -1, 4, 4}, {0, 0, 9, 5},      {0, 0, 8, 6},
                        {5, 0, 4, 1},  {0, 0, 0, 5},  {0, 0, 8, -1},     {INT_MAX, 0, 2, 2},
                        {0, 4, 8, 2},  {7, 4, 1, 1}};
  for (const Rect& r : rects) {
    BitmapData data{};
    const GpStatus s = GdipBitmapLockBits(image, &r, 3, PixelFormat32bppARGB, &data);
    if (r.X == 7 && r.Y == 4) {
      EXPECT_EQ(s, Ok);  // the last pixel is inside
      GdipBitmapUnlockBits(image, &data);
      continue;
    }
    EXPECT_EQ(s, InvalidParameter) << r.X << "," << r.Y << " " << r.Width << "x" << r.Height;
    EXPECT_EQ(data.Stride, 0);
    EXPECT_EQ(data.Scan0, nullptr);
  }
  GdipDisposeImage(image);
}

TEST_F(Locks, ArgbLockOfA24BitImageConvertsAndWritesBack) {
  Frame24 frame(5, 3);
  frame.Set(1, 2, 0x123456);
  GpBitmap* image = frame.Image();
  // Read mode runs first, while picture (3, 2) is still 0. In the other order the value written
  // back would already be there and the check for 0 would fail.
  for (UINT mode : {static_cast<UINT>(ImageLockModeRead), static_cast<UINT>(ImageLockModeRead | ImageLockModeWrite)}) {
    BitmapData data{};
    Rect r{1, 1, 3, 2};
    ASSERT_EQ(GdipBitmapLockBits(image, &r, mode, PixelFormat32bppARGB, &data), Ok);
    // The rows hold only the rectangle, 3 pixels * 4 bytes, because the words are a converted copy
    // and not the image's memory.
    EXPECT_EQ(data.Stride, 12);
    auto* words = static_cast<uint32_t*>(data.Scan0);
    EXPECT_EQ(words[3], 0xFF123456u);  // picture (1, 2): row 1 of the rectangle
    words[5] = 0x00ABCDEF;             // picture (3, 2)
    ASSERT_EQ(GdipBitmapUnlockBits(image, &data), Ok);
    // The copy goes back at unlock, and only if the mode included writing. The word's alpha of 0
    // is dropped and the colour is stored as it is, not blended.
    EXPECT_EQ(frame.Get(3, 2), (mode & ImageLockModeWrite) ? 0xABCDEFu : 0u);
  }
  GdipDisposeImage(image);
}

}  // namespace
