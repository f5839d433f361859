/*
 * Checks the converter byte for byte against libswscale. Picture makes a synthetic source,
 * Reference sets up the libswscale side with the same matrix and range, and Compare runs both and
 * describes the first difference as text, which the tests expect to be empty. The tests vary size,
 * matrix, range and content. The last one covers MakeCheckedYuvToBgr, whose verdicts persist for
 * the life of the process, so the sizes it uses matter.
 */
#include "host/cli/yuv_to_bgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/convert.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace qv::cli {
namespace {

// Noise covers ordinary values; the others fix the planes at 0 or 255, or alternate between the
// two, to drive the sums to their limits.
enum class Fill { Noise, Zero, Full, WhiteBlueRed, BlackYellowCyan, ChromaStripes };

// A 4:2:0 picture in planes with padded rows (the padding random too).
struct Picture {
  // data points into the buffers of plane, so those must not be resized once the constructor has
  // run.
  int width = 0, height = 0;
  std::vector<uint8_t> plane[3];
  int stride[3] = {};
  const uint8_t* data[3] = {};

  Picture(int w, int h, Fill fill, uint32_t seed) : width(w), height(h) {
    for (int p = 0; p < 3; ++p) {
      const int cols = p ? (w + 1) / 2 : w, rows = p ? (h + 1) / 2 : h;
      // The stride differs from plane to plane, so mixing them up shows: a width of 17 gives 24,
      // 17 and 18.
      stride[p] = cols + 7 + p;
      plane[p].resize(static_cast<size_t>(stride[p]) * rows);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < stride[p]; ++x) {
          seed = seed * 1664525u + 1013904223u;
          uint8_t v = static_cast<uint8_t>(seed >> 24);
          // The pattern covers the real columns; the padding keeps its noise.
          if (x < cols) {
            switch (fill) {
              case Fill::Noise: break;
              case Fill::Zero: v = 0; break;
              case Fill::Full: v = 255; break;
              // Y and V at 255 with U at 0 push red far above the range and pull blue down.
              case Fill::WhiteBlueRed: v = p == 0 ? 255 : p == 1 ? 0 : 255; break;
              case Fill::BlackYellowCyan: v = p == 0 ? 0 : p == 1 ? 255 : 0; break;
              // Luma is a checkerboard. XOR with the plane number puts U and V in opposite phase:
              // at the first sample U is 255 and V is 0.
              case Fill::ChromaStripes: v = p == 0 ? ((x + y) & 1) * 255 : ((x ^ y ^ p) & 1) * 255; break;
            }
          }
          plane[p][static_cast<size_t>(y) * stride[p] + x] = v;
        }
      data[p] = plane[p].data();
    }
  }
};

// Gives the context the source matrix and range under test, with full-range output, brightness 0,
// and contrast and saturation at 1.0 in 16.16. The result is null when MakeScaler makes none.
Sws Reference(int w, int h, AVPixelFormat format, AVColorSpace matrix, bool fullRange) {
  Sws sws = MakeScaler({w, h, format, w, h, AV_PIX_FMT_BGR24, 1});
  if (sws)
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(matrix), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);
  return sws;
}

// AVX2 joins the list where the processor has it; elsewhere the tests cover the C tier alone.
std::vector<YuvTier> Tiers() {
  std::vector<YuvTier> tiers{YuvTier::C};
  if (YuvToBgr::HasTier(YuvTier::Avx2)) tiers.push_back(YuvTier::Avx2);
  return tiers;
}

// Ours against libswscale on one picture, both row orders, every tier; the first
// difference as text, empty when none.
std::string Compare(const Picture& pic, AVPixelFormat format, AVColorSpace matrix, bool fullRange) {
  const int w = pic.width, h = pic.height;
  Sws sws = Reference(w, h, format, matrix, fullRange);
  if (!sws) return "libswscale cannot make the conversion";
  std::vector<uint8_t> theirs(static_cast<size_t>(w) * 3 * h);
  uint8_t* dstData[4] = {theirs.data()};
  int dstStride[4] = {w * 3};
  sws_scale(sws.get(), pic.data, pic.stride, 0, h, dstData, dstStride);
  auto ours = YuvToBgr::Make(w, h, sws_getCoefficients(matrix), fullRange);
  if (!ours) return "no converter made";
  // Width 17 gives 51 + 5 = 56 bytes per row, so the 5 spare bytes can reveal a write past the
  // end.
  const ptrdiff_t stride = static_cast<ptrdiff_t>(w) * 3 + 5;  // padded rows
  std::vector<uint8_t> out(static_cast<size_t>(stride) * h);
  for (YuvTier tier : Tiers())
    for (bool bottomUp : {false, true}) {
      // Refilled before each run, so that bytes left by the previous tier or row order cannot hide
      // a missing write.
      std::fill(out.begin(), out.end(), 0xA5);
      // Bottom-up output starts at the last row in memory and steps back with a negative stride,
      // so picture row 0 lands at the end of the buffer.
      uint8_t* top = bottomUp ? out.data() + stride * (h - 1) : out.data();
      ours->Convert(pic.data, pic.stride, top, bottomUp ? -stride : stride, tier);
      for (int y = 0; y < h; ++y) {
        const uint8_t* got = top + (bottomUp ? -stride : stride) * y;
        for (int x = 0; x < w * 3; ++x)
          if (got[x] != theirs[static_cast<size_t>(y) * w * 3 + x])
            return std::string(tier == YuvTier::C ? "c" : "avx2") + (bottomUp ? " bottom-up" : "") + ": pixel " +
                   std::to_string(x / 3) + "," + std::to_string(y) + " byte " + std::to_string(x % 3) + ": " +
                   std::to_string(got[x]) + " instead of " + std::to_string(theirs[static_cast<size_t>(y) * w * 3 + x]);
        // Padding after the row untouched.
        for (int x = w * 3; x < stride && y < h; ++x)
          if (got[x] != 0xA5) return "wrote past row " + std::to_string(y);
      }
    }
  return "";
}

struct Size {
  int w, h;
};

// Widths around the vector step (16) and its tail, odd sizes with their edge filters, and
// the tiny ones whose filters libswscale shortens.
const Size kSizes[] = {{1, 1},   {2, 2},   {3, 3},   {4, 7},   {5, 8},   {6, 5},   {7, 4},   {8, 6},
                       {15, 9},  {16, 2},  {17, 9},  {31, 10}, {32, 12}, {33, 31}, {47, 3},  {48, 16},
                       {49, 11}, {63, 14}, {64, 1},  {65, 17}, {100, 50}, {127, 33}, {3840, 8}};

// Matrices with different factors, so that a mistake in deriving one of the four chroma terms has
// several chances to show.
const AVColorSpace kMatrices[] = {AVCOL_SPC_BT709, AVCOL_SPC_BT470BG, AVCOL_SPC_BT2020_NCL, AVCOL_SPC_FCC,
                                  AVCOL_SPC_SMPTE240M};

// 23 sizes, 5 matrices and 2 ranges make 230 comparisons. The seed moves on for each, so no two
// share their noise seed, and the label names the failing case.
TEST(YuvToBgr, SameBytesAsLibswscaleForEverySizeMatrixAndRange) {
  uint32_t seed = 1;
  for (const Size& s : kSizes)
    for (AVColorSpace matrix : kMatrices)
      for (bool full : {false, true}) {
        const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " " +
                                 av_color_space_name(matrix) + (full ? " full" : " limited");
        EXPECT_EQ(Compare(Picture(s.w, s.h, Fill::Noise, ++seed), AV_PIX_FMT_YUV420P, matrix, full), "") << what;
      }
}

// The sizes include widths with a tail, 17 and 33, and one without, 64, so the extremes pass
// through both ways of storing a step.
TEST(YuvToBgr, SameBytesAsLibswscaleAtTheExtremes) {
  // Clipping (white with saturated chroma), wrap-around of the 32-bit sums, and the
  // bicubic overshoot of alternating chroma.
  for (Fill fill : {Fill::Zero, Fill::Full, Fill::WhiteBlueRed, Fill::BlackYellowCyan, Fill::ChromaStripes})
    for (const Size& s : {Size{17, 9}, Size{33, 31}, Size{64, 16}})
      for (bool full : {false, true})
        for (AVColorSpace matrix : {AVCOL_SPC_BT709, AVCOL_SPC_BT2020_NCL})
          EXPECT_EQ(Compare(Picture(s.w, s.h, fill, 7), AV_PIX_FMT_YUV420P, matrix, full), "")
              << "fill " << static_cast<int>(fill) << " " << s.w << "x" << s.h << (full ? " full" : " limited");
}

TEST(YuvToBgr, SameBytesAsLibswscaleForHdAndJpegRange) {
  // A 1920-pixel row is a whole number of 16-pixel steps, and 1080 lines turn the ring of chroma
  // rows over many times.
  EXPECT_EQ(Compare(Picture(1920, 1080, Fill::Noise, 3), AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, false), "");
  // yuvj420p is full range whatever the call says; the host passes full range for it.
  EXPECT_EQ(Compare(Picture(1280, 720, Fill::Noise, 4), AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT470BG, true), "");
}

TEST(YuvToBgr, CheckedConverterOnlyWhereItGivesLibswscalesBytes) {
  const int* bt709 = sws_getCoefficients(AVCOL_SPC_BT709);
  Sws same = Reference(35, 21, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, false);
  // The context and the matrix passed along agree here, so the probe should match and a converter
  // come back.
  EXPECT_NE(MakeCheckedYuvToBgr(same.get(), AV_PIX_FMT_YUV420P, 35, 21, 35, 21, bt709, false), nullptr);
  // Formats, depths and scalings it does not handle stay libswscale's.
  Sws yuv422 = Reference(35, 21, AV_PIX_FMT_YUV422P, AVCOL_SPC_BT709, false);
  // Turned away by the format test, before a plan is made or a probe run.
  EXPECT_EQ(MakeCheckedYuvToBgr(yuv422.get(), AV_PIX_FMT_YUV422P, 35, 21, 35, 21, bt709, false), nullptr);
  Sws deep = Reference(35, 21, AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709, false);
  EXPECT_EQ(MakeCheckedYuvToBgr(deep.get(), AV_PIX_FMT_YUV420P10LE, 35, 21, 35, 21, bt709, false), nullptr);
  Sws scaled = MakeScaler({35, 21, AV_PIX_FMT_YUV420P, 70, 42, AV_PIX_FMT_BGR24, 1});
  // The format is accepted but the sizes differ, which is refused before the probe as well.
  EXPECT_EQ(MakeCheckedYuvToBgr(scaled.get(), AV_PIX_FMT_YUV420P, 35, 21, 70, 42, bt709, false), nullptr);
  // A probe whose bytes differ (libswscale set up with another matrix than ours) falls back.
  Sws other = Reference(37, 23, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT470BG, false);
  // The new size is needed. Verdicts are keyed by format, size, matrix, range and tier, not by
  // context, so 35x21 with this matrix would return the match stored above without a probe.
  EXPECT_EQ(MakeCheckedYuvToBgr(other.get(), AV_PIX_FMT_YUV420P, 37, 23, 37, 23, bt709, false), nullptr);
}

}  // namespace
}  // namespace qv::cli
