// AVX2 kernels (compiled with -mavx2; only the tier selection calls InitAvx2, and only
// on a processor that has it). As in the SSSE3 file, nothing but the intrinsics and the
// kernels' own declarations is included here.
#include <immintrin.h>

#include "kernels.h"

namespace gp::raster {
namespace {

// The stretch's pass down, the plain formula, which the compiler turns into eight
// lanes at a time here: most of the cost of a stretch.
void LerpDown(uint16_t* out, const uint32_t* h0, const uint32_t* h1, uint32_t wa, uint32_t wb, int n) {
  constexpr int kShift = 2 * kLerpWeightBits - 8;
  for (int k = 0; k < n; ++k) {
    out[k] = static_cast<uint16_t>((h0[k] * wa + h1[k] * wb + (1u << (kShift - 1))) >> kShift);
  }
}

}  // namespace

void InitAvx2(Kernels* k) { k->lerpDown = LerpDown; }

}  // namespace gp::raster
