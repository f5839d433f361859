// AVX2 kernels (compiled with -mavx2; only the tier selection calls InitAvx2, and only
// on a processor that has it). As in the SSSE3 file, nothing but the intrinsics and the
// kernels' own declarations is included here.
#include <immintrin.h>

#include "kernels.h"
#include "reference.h"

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

// 96 bytes (32 pixels) per step.
void Negate24(uint8_t* dst, const uint8_t* src, int n) {
  const __m256i ones = _mm256_set1_epi8(-1);
  const int count = 3 * n;
  int i = 0;
  for (; i + 96 <= count; i += 96) {
    for (int j = 0; j < 96; j += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + j));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + j), _mm256_xor_si256(v, ones));
    }
  }
  ref::Negate24(dst + i, src + i, (count - i) / 3);
}

}  // namespace

void InitAvx2(Kernels* k) {
  k->lerpDown = LerpDown;
  k->negate[kRgb24] = Negate24;
}

}  // namespace gp::raster
