// The raster core's row kernels, in one table per processor tier. The plain C table
// is the reference and the default of every slot; a tier's file (kernels_ssse3.cpp,
// kernels_avx2.cpp) starts from the tier below it and replaces the slots it does
// faster, with the same bytes out. Drawing reads the table once per call.
//
// Pixels are B, G, R (24-bit) or B, G, R, A (32-bit, not premultiplied) in memory.
// A kernel never reads or writes outside the pixels it is given.
//
// A faster version of a slot: one function in the tier's file, one line in its Init.
// A new slot (a fused kernel): a member here, its plain version in kernels_c.cpp
// (InitC fills every slot), and a case in tests/kernel_cases.cpp, which puts it into
// the kernel test and the benchmark at every tier.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gp::raster {

enum Format : int { kRgb24 = 0, kArgb32 = 1, kFormats = 2 };

constexpr Format FormatOfBpp(int bytesPerPixel) { return bytesPerPixel == 3 ? kRgb24 : kArgb32; }

// Processor tiers, each a superset of the one below.
enum class Tier : int { C = 0, Ssse3 = 1, Avx2 = 2 };
constexpr int kTiers = 3;

// Interpolation weights of the resampler, in 1/2^kLerpWeightBits: fine enough that
// the result stays within one level of exact bilinear, coarse enough that both passes
// fit 32-bit sums.
constexpr int kLerpWeightBits = 11;
constexpr uint32_t kLerpWeightOne = 1u << kLerpWeightBits;

// n pixels of src onto (or into) n pixels of dst; the rows do not overlap.
using RowFn = void (*)(uint8_t* dst, const uint8_t* src, int n);
// A quarter turn: destination pixel (X, Y) of a dw x dh block is the source pixel at
// origin + X * stepX + Y * stepY, with stepY = +-bytes per pixel (a destination
// column walks along a source row).
using TurnFn = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* origin, ptrdiff_t stepX, ptrdiff_t stepY,
                        int dw, int dh);
// Source pixels premultiplied for the resampler: B, G, R, A with 8 fraction bits
// (c * a / 255 * 256, rounded; alpha a * 256), so faint pixels keep their colour.
using ToPremulFn = void (*)(uint16_t* dst, const uint8_t* src, int n);
// Resampled premultiplied pixels (as above, 0..255*256) blended onto dst.
using PremulBlendFn = void (*)(uint8_t* dst, const uint16_t* src, int n);
// Alpha of ARGB pixels scaled by coverage: a = round(a * m / 255).
using CoverageFn = void (*)(uint8_t* argb, const uint8_t* coverage, int n);
// Alpha of ARGB pixels set to round(alpha * m / 255); the colours are left alone.
using SolidCoverageFn = void (*)(uint8_t* argb, const uint8_t* coverage, uint32_t alpha, int n);
// The resampler's pass across: out[4t + c] = (p[i0[t]] * (one - w[t]) + p[i1[t]] * w[t]
// + 128) >> 8 per channel c, p the premultiplied pixels of one source row.
using LerpAcrossFn = void (*)(uint32_t* out, const uint16_t* premul, const int* i0, const int* i1, const uint16_t* w,
                              int n);
// The pass down: out[k] = (h0[k] * wa + h1[k] * wb) rounded to 8 fraction bits, n values.
using LerpDownFn = void (*)(uint16_t* out, const uint32_t* h0, const uint32_t* h1, uint32_t wa, uint32_t wb, int n);

struct Kernels {
  // [source][destination]: the source drawn over the destination, exactly (a 24-bit
  // source is opaque: a copy or a conversion; ARGB onto 24-bit is
  // round((s*a + d*(255-a)) / 255); ARGB onto ARGB the non-premultiplied over, rounded once).
  RowFn blend[kFormats][kFormats];
  // [source][destination]: the source's colours in the destination format (alpha 255
  // when there was none, dropped when there is no room for it).
  RowFn convert[kFormats][kFormats];
  // A row's pixels in reverse order.
  RowFn reverse[kFormats];
  // The colours negated (c -> 255 - c), alpha kept; here dst may also be src.
  RowFn negate[kFormats];
  TurnFn quarterTurn[kFormats];
  // The same turn with the colours negated on the way.
  TurnFn quarterTurnNegated[kFormats];
  ToPremulFn toPremul16[kFormats];
  PremulBlendFn premul16Onto[kFormats];  // [destination]
  CoverageFn applyCoverage;
  SolidCoverageFn solidCoverage;
  LerpAcrossFn lerpAcross;
  LerpDownFn lerpDown;
};

// The table drawing uses now: the highest tier allowed that the processor has.
const Kernels& Active();

// Every tier's own table, for the kernel test and the benchmarks. Only tiers up to
// DetectedTier() may run.
const Kernels& ForTier(Tier tier);

// What the processor has (tested once).
Tier DetectedTier();
// The highest tier allowed: from QUORVANE_CPU when the process starts, else all;
// SetAllowedTier replaces it (a test switch). The tier in use is the lower of the two.
Tier AllowedTier();
void SetAllowedTier(Tier tier);
Tier ActiveTier();

// "c", "ssse3", "avx2".
const char* TierName(Tier tier);
bool ParseTier(const char* name, Tier* tier);

// Filled in by each tier's file.
void InitC(Kernels* k);
void InitSsse3(Kernels* k);
void InitAvx2(Kernels* k);

}  // namespace gp::raster
