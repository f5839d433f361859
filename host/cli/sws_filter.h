// libswscale's scaling filters as its filter set-up computes them, in integers, for our
// own conversions that must give its bytes (yuv_to_bgr, bgr_to_yuv).
#pragma once

#include <cstdint>
#include <vector>

namespace qv::cli {

// One scaling filter: for output i, `size` taps from source position pos[i],
// coef[i * size + k] summing to `one`.
struct ScaleFilter {
  int size = 0;
  std::vector<int32_t> pos;
  std::vector<int16_t> coef;

  // Whether output i is source sample i alone (a copy: one tap of `one` there, zeros around).
  bool IsCopy(int one) const;
};

// The bicubic filter (libswscale's default B = 0, C = 0.6) from `srcSize` to `dstSize`
// samples; `inc` is the 16.16 step, `srcPos`/`dstPos` the sample sites in 1/256 of a luma
// sample, `align` the tap count multiple (4 horizontal, 2 vertical on x86): the taps
// placed, trimmed, aligned, folded at the edges and rounded the way it does, so the
// rounding of every output matches.
ScaleFilter SwsBicubicFilter(int64_t inc, int srcSize, int dstSize, int align, int one, int srcPos, int dstPos);

// Where a chroma sample sits, in 1/256 of a luma sample from the left (top) edge, for
// libswscale's default siting of a plane subsampled by 2^subsample (centred).
inline int SwsChromaSite(int subsample) { return ((128 << subsample) - 128 + 128) >> subsample; }

// a / b rounded half away from zero, as libswscale rounds its table entries.
inline int64_t SwsRoundedDiv(int64_t a, int64_t b) { return (a >= 0 ? a + (b >> 1) : a - (b >> 1)) / b; }

}  // namespace qv::cli
