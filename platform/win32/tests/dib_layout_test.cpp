/*
 * Checks how DibLayout works out the memory layout of an uncompressed picture from its width,
 * signed height and pixel size. FromHeader and Make return no value when the size is not
 * acceptable, so each test looks at that before it reads the fields. Header turns a layout back
 * into a bitmap header, and RowOffset and PictureStride locate rows counted from the top of the
 * picture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "win32/dib_layout.h"

namespace {

using qv::DibLayout;

TEST(DibLayout, RowsArePaddedToFourBytesAndRowOrderFollowsTheHeaderSign) {
  // A width of 5 at 24 bits needs 15 bytes, padded to a stride of 16, so 4 rows take 64. Zero
  // height counts as not bottom-up.
  const struct {
    LONG width, height;
    WORD bits;
    int64_t stride, total;
    bool bottomUp;
  } cases[] = {
      {1, 1, 24, 4, 4, true},          {2, 3, 24, 8, 24, true},     {3, -2, 24, 12, 24, false},
      {5, 4, 24, 16, 64, true},        {1920, -1080, 24, 5760, 5760 * 1080, false},
      {7, 2, 32, 28, 56, true},        {0, 5, 24, 0, 0, true},      {4, 0, 24, 12, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = c.width;
    h.biHeight = c.height;
    h.biBitCount = c.bits;
    const auto d = DibLayout::FromHeader(h);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->stride, c.stride);
    EXPECT_EQ(d->totalBytes, c.total);
    EXPECT_EQ(d->bottomUp, c.bottomUp);
    EXPECT_EQ(d->rowBytes, int64_t{c.width} * c.bits / 8);
    const BITMAPINFOHEADER back = d->Header();
    EXPECT_EQ(back.biWidth, c.width);
    EXPECT_EQ(back.biHeight, c.height == 0 ? 0 : c.height);
    EXPECT_EQ(back.biBitCount, c.bits);
    EXPECT_EQ(int64_t{back.biSizeImage}, c.total);
  }
}

TEST(DibLayout, RefusesWhatNoBufferHolds) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biBitCount = 24;
  h.biWidth = -1;
  h.biHeight = 1;
  EXPECT_FALSE(DibLayout::FromHeader(h));
  h.biWidth = 1;
  // The smallest LONG has no positive counterpart in 32 bits, so it gives no usable row count.
  h.biHeight = std::numeric_limits<LONG>::min();
  EXPECT_FALSE(DibLayout::FromHeader(h));
  h.biHeight = 1;
  h.biBitCount = 12;
  EXPECT_FALSE(DibLayout::FromHeader(h));
  // Sizes past 32 bits are computed exactly; past 63 bits they are refused.
  h.biBitCount = 24;
  // 2147483647 * 3 is 6442450941, padded to 6442450944. A thousand rows fit in 63 bits, but
  // 2147483647 rows do not.
  h.biWidth = std::numeric_limits<LONG>::max();
  h.biHeight = 1000;
  const auto huge = DibLayout::FromHeader(h);
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->stride, 6442450944);
  EXPECT_EQ(huge->totalBytes, 6442450944000);
  h.biHeight = std::numeric_limits<LONG>::max();
  EXPECT_FALSE(DibLayout::FromHeader(h));
  h.biHeight = 1000;
  EXPECT_FALSE(DibLayout::FromHeader(h, int64_t{1} << 31));
  // The last argument is an inclusive limit: 100 rows of 300 bytes need 30000, so 29999 is refused
  // and 30000 accepted.
  EXPECT_FALSE(DibLayout::Make(100, 100, 3, false, 100 * 300 - 1));
  EXPECT_TRUE(DibLayout::Make(100, 100, 3, false, 100 * 300));
}

TEST(DibLayout, PictureRowsAddressMemoryInEitherOrder) {
  const auto up = DibLayout::Make(2, 3, 3, true);
  const auto down = DibLayout::Make(2, 3, 3, false);
  ASSERT_TRUE(up && down);
  // Two pixels of 3 bytes pad to 8. Bottom-up memory stores the top row last, at 2 * 8 = 16, and
  // steps back by 8 for each row down.
  EXPECT_EQ(up->RowOffset(0), 16);
  EXPECT_EQ(up->RowOffset(2), 0);
  EXPECT_EQ(up->PictureStride(), -8);
  EXPECT_EQ(down->RowOffset(0), 0);
  EXPECT_EQ(down->RowOffset(2), 16);
  EXPECT_EQ(down->PictureStride(), 8);
}

}  // namespace
