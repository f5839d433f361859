// Our BGR24 -> YUV conversion against libswscale itself, byte for byte: every size class
// (tiny, odd, around the vector step, 1080p), matrix, range and tier, on noise and extremes.
#include "host/cli/bgr_to_yuv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/cli/convert.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qv::cli {
namespace {

// Converts generated pictures with libswscale and with BgrToYuv and expects identical planes.
// Check does the work: Picture draws the input, Reference sets up the scaler, both results land in
// Planes, and Compare returns text naming the first difference. The tests vary size, matrix,
// range, row layout and tier through it, while the later ones cover when a converter must be
// refused. Tiers decides whether the AVX2 kernels take part on this machine.
enum class Fill { Noise, Black, White, Primaries, Ramp };

std::vector<uint8_t> Picture(int w, int h, ptrdiff_t stride, Fill fill, uint32_t seed) {
  // Row padding keeps the 0xA5 filler, so a converter that strays into it is likely to give
  // different bytes. `stride` must be at least 3 * w.
  std::vector<uint8_t> p(static_cast<size_t>(stride) * h, 0xA5);
  uint32_t state = seed;
  // In B, G, R order, so the first entry is red. Blocks are 3 pixels wide, so some edges fall
  // inside a chroma pair: pixels 2 and 3 share a pair but differ in colour.
  static const uint8_t kPrimaries[][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 0}, {0, 0, 0}, {255, 255, 255}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[static_cast<size_t>(y) * stride + 3 * x];
      for (int c = 0; c < 3; ++c) {
        // Unsigned arithmetic wraps, so one seed gives the same picture on any machine. Noise
        // takes the top byte because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        switch (fill) {
          case Fill::Noise: px[c] = static_cast<uint8_t>(state >> 24); break;
          case Fill::Black: px[c] = 0; break;
          case Fill::White: px[c] = 255; break;
          // Blocks of saturated colours: the sharpest edges the chroma filters see.
          case Fill::Primaries: px[c] = kPrimaries[((x / 3) + (y / 2)) % 6][c]; break;
          case Fill::Ramp: px[c] = static_cast<uint8_t>(x * 7 + y * 3 + c * 85); break;
        }
      }
    }
  }
  return p;
}

struct Planes {
  uint8_t* data[4] = {};
  int stride[4] = {};
  Planes(int w, int h, AVPixelFormat f) { EXPECT_GE(av_image_alloc(data, stride, w, h, f, 32), 0); }
  // av_image_alloc puts all planes in one buffer starting at data[0], so this one call frees them
  // all.
  ~Planes() { av_freep(&data[0]); }
};

Sws Reference(const BgrToYuvSpec& s) {
  Sws sws = MakeScaler({s.width, s.height, AV_PIX_FMT_BGR24, s.width, s.height, s.dstFormat, /*threads=*/1});
  EXPECT_TRUE(sws);
  // Source range 1 because BGR is full range; brightness 0, with contrast and saturation at 1.0 in
  // 16.16 fixed point, leaves the picture unadjusted. The guard is needed since a failed
  // EXPECT_TRUE does not stop the function.
  if (sws) sws_setColorspaceDetails(sws.get(), s.coefficients, 1, s.coefficients, s.dstRange, 0, 1 << 16, 1 << 16);
  return sws;
}

// The first differing sample, or "" when the planes agree.
std::string Compare(const BgrToYuvSpec& s, const Planes& want, const Planes& got) {
  const bool sub = s.dstFormat == AV_PIX_FMT_YUV420P || s.dstFormat == AV_PIX_FMT_YUVJ420P;
  for (int p = 0; p < 3; ++p) {
    // Subsampled planes round up: a 70x13 picture has 35x7 chroma samples. Bytes between the end
    // of a row and its stride are not compared.
    const int w = p && sub ? (s.width + 1) / 2 : s.width, h = p && sub ? (s.height + 1) / 2 : s.height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int a = want.data[p][y * want.stride[p] + x], b = got.data[p][y * got.stride[p] + x];
        if (a != b)
          return "plane " + std::to_string(p) + " at " + std::to_string(x) + "," + std::to_string(y) + ": libswscale " +
                 std::to_string(a) + ", ours " + std::to_string(b);
      }
  }
  return "";
}

// Converts `picture` both ways (ours with `stride`, negative = rows bottom-up) and compares.
std::string Check(const BgrToYuvSpec& s, BgrToYuvTier tier, Fill fill, ptrdiff_t pad, bool bottomUp) {
  const ptrdiff_t stride = s.width * 3 + pad;
  // The seed depends on the size alone, so both tiers see the same noise and a failure can be
  // repeated.
  std::vector<uint8_t> picture = Picture(s.width, s.height, stride, fill, s.width * 7919u + s.height);
  Sws sws = Reference(s);
  Planes want(s.width, s.height, s.dstFormat), got(s.width, s.height, s.dstFormat);
  const uint8_t* src[4] = {picture.data()};
  const int srcStride[4] = {static_cast<int>(stride)};
  sws_scale(sws.get(), src, srcStride, 0, s.height, want.data, want.stride);

  // Make, not MakeVerified: the plain tier can be tested too, and a mismatch is reported with its
  // position instead of as a null converter.
  std::unique_ptr<BgrToYuv> ours = BgrToYuv::Make(s, tier);
  if (!ours) return "not made";
  // The same picture stored bottom-up: row 0 last in memory.
  std::vector<uint8_t> flipped(picture.size());
  const uint8_t* top = picture.data();
  ptrdiff_t step = stride;
  // libswscale has already read the top-down copy. Our converter gets the same picture from
  // reversed storage, so the expected planes stay the same.
  if (bottomUp) {
    for (int y = 0; y < s.height; ++y)
      std::memcpy(&flipped[static_cast<size_t>(s.height - 1 - y) * stride], &picture[static_cast<size_t>(y) * stride],
                  stride);
    // Row 0 now lies last in memory; with 21 rows it is at 20 * stride, and the negative step
    // walks back to the start.
    top = &flipped[static_cast<size_t>(s.height - 1) * stride];
    step = -stride;
  }
  ours->Convert(top, step, got.data, got.stride);
  return Compare(s, want, got);
}

std::vector<BgrToYuvTier> Tiers() {
  std::vector<BgrToYuvTier> t = {BgrToYuvTier::C};
  // A 2x2 YUV420P picture is a handled configuration, so null here means the tier itself is
  // unavailable. The tests then run with the plain kernels alone.
  if (BgrToYuv::Make({2, 2, AV_PIX_FMT_YUV420P, sws_getCoefficients(SWS_CS_ITU709)}, BgrToYuvTier::Avx2))
    t.push_back(BgrToYuvTier::Avx2);
  return t;
}

const char* TierName(BgrToYuvTier t) { return t == BgrToYuvTier::Avx2 ? "avx2" : "c"; }

struct Size {
  int w, h;
};

TEST(BgrToYuv, MatchesLibswscaleAtEverySize) {
  // Tiny pictures (filters shorter than their taps), odd sizes, the AVX2 steps (32 pixels,
  // 16 chroma samples) and their neighbours, and 1080p.
  const Size sizes[] = {{1, 1},  {2, 2},  {3, 3},  {2, 1},   {1, 2},   {4, 6},   {17, 9},    {33, 31},
                        {30, 8}, {32, 5}, {34, 7}, {62, 10}, {64, 11}, {66, 12}, {96, 9}, {1920, 1080}};
  for (BgrToYuvTier tier : Tiers())
    for (const Size& z : sizes)
      for (AVPixelFormat f : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P}) {
        // 1920x1080 is 2073600 pixels, so that size runs as 4:2:0 and is skipped for 4:4:4.
        if (z.w * z.h > 100000 && f != AV_PIX_FMT_YUV420P) continue;
        const BgrToYuvSpec s{z.w, z.h, f, sws_getCoefficients(SWS_CS_ITU709), 0};
        // libswscale's own 4:2:0 output is not repeatable at odd widths: left to it.
        if (f == AV_PIX_FMT_YUV420P && (z.w & 1)) {
          // A refusal is required here, not just tolerated: a converter made for an odd 4:2:0
          // width fails the test.
          EXPECT_FALSE(BgrToYuv::Make(s, tier)) << z.w << "x" << z.h;
          continue;
        }
        EXPECT_EQ(Check(s, tier, Fill::Noise, 0, false), "")
            << z.w << "x" << z.h << " " << av_get_pix_fmt_name(f) << " " << TierName(tier);
      }
}

TEST(BgrToYuv, MatchesLibswscaleForEveryMatrixRangeAndPicture) {
  // Every matrix an output can be tagged with; unspecified takes libswscale's default
  // (BT.601) table, which it builds differently (rounded textbook values).
  const AVColorSpace matrices[] = {AVCOL_SPC_BT709,     AVCOL_SPC_BT470BG, AVCOL_SPC_SMPTE170M, AVCOL_SPC_SMPTE240M,
                                   AVCOL_SPC_BT2020_NCL, AVCOL_SPC_FCC,     AVCOL_SPC_UNSPECIFIED};
  for (BgrToYuvTier tier : Tiers())
    for (AVColorSpace m : matrices)
      for (int range : {0, 1})
        for (AVPixelFormat f : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P})
          for (Fill fill : {Fill::Noise, Fill::Black, Fill::White, Fill::Primaries, Fill::Ramp})
            for (const Size& z : {Size{70, 13}, Size{33, 8}}) {
              // 33x8 therefore runs as 4:4:4 only, where it covers one vector step plus one pixel.
              // 70x13 runs in both formats, with 6 pixels left over and an odd height.
              if (f == AV_PIX_FMT_YUV420P && (z.w & 1)) continue;
              // The AVCOL_SPC_ value serves directly as the index into libswscale's coefficient
              // tables.
              const BgrToYuvSpec s{z.w, z.h, f, sws_getCoefficients(m), range};
              EXPECT_EQ(Check(s, tier, fill, 0, false), "")
                  << av_color_space_name(m) << " range " << range << " " << av_get_pix_fmt_name(f) << " fill "
                  << static_cast<int>(fill) << " " << z.w << "x" << z.h << " " << TierName(tier);
            }
}

TEST(BgrToYuv, ReadsPaddedAndBottomUpRows) {
  for (BgrToYuvTier tier : Tiers())
    for (bool bottomUp : {false, true})
      for (ptrdiff_t pad : {0, 1, 13, 64}) {
        // 66 pixels are 198 bytes, so a pad of 1 gives a stride of 199 and successive rows start
        // at shifting alignments. The width also leaves 2 pixels for the plain tail.
        const BgrToYuvSpec s{66, 21, AV_PIX_FMT_YUV420P, sws_getCoefficients(SWS_CS_ITU709), 0};
        EXPECT_EQ(Check(s, tier, Fill::Noise, pad, bottomUp), "")
            << "pad " << pad << (bottomUp ? " bottom-up " : " top-down ") << TierName(tier);
      }
}

TEST(BgrToYuv, LeavesOtherFormatsToLibswscale) {
  for (AVPixelFormat f : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_NV12, AV_PIX_FMT_BGR0, AV_PIX_FMT_GBRP}) {
    const BgrToYuvSpec s{16, 16, f, sws_getCoefficients(SWS_CS_ITU709), 0};
    EXPECT_FALSE(BgrToYuv::Make(s, BgrToYuvTier::C)) << av_get_pix_fmt_name(f);
    Sws sws = Reference(s);
    // The reference is made for this very format, so a null result does not come from mismatched
    // conversions.
    EXPECT_FALSE(BgrToYuv::MakeVerified(s, sws.get())) << av_get_pix_fmt_name(f);
  }
  EXPECT_FALSE(BgrToYuv::Make({0, 16, AV_PIX_FMT_YUV420P, sws_getCoefficients(SWS_CS_ITU709)}, BgrToYuvTier::C));
}

TEST(BgrToYuv, VerifiedOnlyWhereTheProbeMatches) {
  const BgrToYuvSpec s{48, 20, AV_PIX_FMT_YUV420P, sws_getCoefficients(SWS_CS_ITU709), 0};
  Sws same = Reference(s);
  std::unique_ptr<BgrToYuv> made = BgrToYuv::MakeVerified(s, same.get());
  // Without the AVX2 tier MakeVerified must return null even for a matching reference. GTEST_SKIP
  // leaves the test here, so the checks below can assume AVX2.
  if (BgrToYuv::BestTier() != BgrToYuvTier::Avx2) {
    EXPECT_FALSE(made);
    GTEST_SKIP() << "no AVX2: libswscale keeps every conversion";
  }
  // ASSERT rather than EXPECT, because the next line dereferences the converter.
  ASSERT_TRUE(made);
  EXPECT_EQ(made->tier(), BgrToYuvTier::Avx2);
  // A reference that converts with another matrix than the one asked for: declined.
  const BgrToYuvSpec other{50, 20, AV_PIX_FMT_YUV420P, sws_getCoefficients(SWS_CS_ITU709), 0};
  BgrToYuvSpec lied = other;
  lied.coefficients = sws_getCoefficients(SWS_CS_BT2020);
  Sws differs = Reference(lied);
  // `other` is 50 wide, not 48, because answers are remembered per configuration: the 48-wide one
  // was accepted above, and asking again need not consult the new reference.
  EXPECT_FALSE(BgrToYuv::MakeVerified(other, differs.get()));
  EXPECT_FALSE(BgrToYuv::MakeVerified(other, nullptr));
}

// QUORVANE_CPU below avx2 (run so by ctest) leaves every conversion to libswscale.
TEST(BgrToYuv, EnvironmentCapsTheTier) {
  const char* cap = std::getenv("QUORVANE_CPU");
  // The null test comes first, since a std::string cannot be built from a null pointer. An unset
  // variable or another value counts as no cap.
  const bool capped = cap && (std::string(cap) == "c" || std::string(cap) == "ssse3");
  const bool avx2 = BgrToYuv::Make({2, 2, AV_PIX_FMT_YUV420P, sws_getCoefficients(SWS_CS_ITU709)}, BgrToYuvTier::Avx2) != nullptr;
  // Processor support and the cap are worked out separately, and either one can force the plain
  // tier.
  EXPECT_EQ(BgrToYuv::BestTier(), avx2 && !capped ? BgrToYuvTier::Avx2 : BgrToYuvTier::C);
  const BgrToYuvSpec s{64, 8, AV_PIX_FMT_YUV420P, sws_getCoefficients(SWS_CS_ITU709), 0};
  Sws sws = Reference(s);
  // Compares both outcomes at once: a converter must exist when AVX2 is usable and must not exist
  // otherwise.
  EXPECT_EQ(BgrToYuv::MakeVerified(s, sws.get()) != nullptr, avx2 && !capped);
}

}  // namespace
}  // namespace qv::cli
