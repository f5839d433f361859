// Decoded 8-bit 4:2:0 pictures (yuv420p, yuvj420p) to BGR24 at the same size, giving
// exactly the bytes libswscale gives for our flags (SWS_BICUBIC | SWS_ACCURATE_RND |
// SWS_FULL_CHR_H_INT), which keep libswscale on its plain C path; here with a vector tier.
//
// The arithmetic is libswscale's own: luma taken as is (1-tap filters), chroma upsampled
// twice in both directions by its bicubic filters (14-bit horizontal, 12-bit vertical
// coefficients, computed the way it computes them, edges folded inward), then its packed
// full-chroma output with the matrix and range coefficients sws_setColorspaceDetails sets.
// Callers still check a probe picture against libswscale before trusting it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/cli/sws_filter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace qv::cli {

enum class YuvTier { C, Avx2 };

class YuvToBgr {
 public:
  // The best tier the processor has, capped by QUORVANE_CPU=c (as the raster kernels are).
  static YuvTier BestTier();
  static bool HasTier(YuvTier tier);

  // `coefficients`: the matrix as sws_getCoefficients gives it; `fullRange`: the source's.
  static std::unique_ptr<YuvToBgr> Make(int width, int height, const int coefficients[4], bool fullRange);

  // Converts one picture: planes Y, U, V with their strides, into BGR24 rows `dstStride`
  // apart (negative for rows stored bottom-up). Not for two threads at once.
  void Convert(const uint8_t* const src[3], const int srcStride[3], uint8_t* dst, ptrdiff_t dstStride,
               YuvTier tier);

  int width() const { return m_width; }
  int height() const { return m_height; }

  // The plan, as the tiers read it.
  struct Plan;

 private:
  YuvToBgr() = default;
  int m_width = 0, m_height = 0;
  std::shared_ptr<Plan> m_plan;
};

// Our converter for pictures of `format` at srcWidth x srcHeight converted by `sws` to BGR24
// at dstWidth x dstHeight, with the matrix and source range `sws` was given; null where
// libswscale's own conversion stays (another format or size, or a probe picture whose bytes
// differ from `sws`'s: checked once per configuration and process).
std::unique_ptr<YuvToBgr> MakeCheckedYuvToBgr(SwsContext* sws, AVPixelFormat format, int srcWidth, int srcHeight,
                                              int dstWidth, int dstHeight, const int coefficients[4], bool fullRange);

}  // namespace qv::cli
