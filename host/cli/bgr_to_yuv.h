// Composed BGR24 frames into 8-bit planar YUV at the same size, computing exactly the bytes
// libswscale gives for our flags (SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, a
// BGR24 source, the matrix set with sws_setColorspaceDetails), only faster: its filter
// tables are built the same way, in integers, for the actual size, and its intermediate
// 15-bit samples are kept, so odd sizes and picture edges come out the same.
//
// Handled: YUV420P / YUVJ420P / YUV444P / YUVJ444P destinations, limited or full range.
// Everything else stays with libswscale. MakeVerified also checks one pseudo-random picture
// of each new configuration against libswscale itself and declines on any difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace qv::cli {

struct BgrToYuvSpec {
  int width = 0, height = 0;
  AVPixelFormat dstFormat = AV_PIX_FMT_NONE;
  // As passed to sws_setColorspaceDetails: the destination table (sws_getCoefficients) and
  // range (1: full).
  const int* coefficients = nullptr;
  int dstRange = 0;
};

enum class BgrToYuvTier { C, Avx2 };

class BgrToYuv {
 public:
  // Null when the configuration is not one this converter handles.
  static std::unique_ptr<BgrToYuv> Make(const BgrToYuvSpec& wanted, BgrToYuvTier tier);
  // Make at the AVX2 tier, used only when its bytes match `reference` (made for the same
  // conversion) on a probe picture; the answer is remembered per configuration for the
  // process. Null without AVX2 (or with QUORVANE_CPU below it): the plain loops are slower
  // than libswscale's own SIMD code, which then keeps the job.
  static std::unique_ptr<BgrToYuv> MakeVerified(const BgrToYuvSpec& wanted, SwsContext* reference);
  // AVX2 where the processor has it and QUORVANE_CPU (c, ssse3, avx2) does not cap it.
  static BgrToYuvTier BestTier();

  ~BgrToYuv();
  BgrToYuvTier tier() const;

  // `src`: row 0 of the picture, `srcStride` from a row to the next (negative for bottom-up
  // rows). Not safe to call from two threads at once on one converter (it keeps row buffers).
  void Convert(const uint8_t* src, ptrdiff_t srcStride, uint8_t* const dst[3], const int dstStride[3]);

  struct Impl;

 private:
  explicit BgrToYuv(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace qv::cli
