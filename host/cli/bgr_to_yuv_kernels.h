// The row kernels behind BgrToYuv, one table per processor tier (the AVX2 ones in
// bgr_to_yuv_avx2.cpp, built with -mavx2 and used only where the processor has it).
//
// The samples between the steps are libswscale's: 15-bit values (8-bit << 7) in int16.
#pragma once

#include <cstdint>

namespace qv::cli::bgr_to_yuv {

// The rgb2yuv table, in 1/32768: Y from R, G, B, then U, then V.
struct Coefficients {
  int32_t ry, gy, by, ru, gu, bu, rv, gv, bv;
};

// One BGR24 row of `width` pixels to 8-bit luma (full range: through the 15-bit range step).
using LumaRowFn = void (*)(const uint8_t* bgr, int width, const Coefficients& k, bool fullRange, uint8_t* y);
// One row's chroma from pixel pairs (`width` pairs), the horizontal step being a plain copy:
// 15-bit U and V (full range: after the range step).
using ChromaPairsRowFn = void (*)(const uint8_t* bgr, int width, const Coefficients& k, bool fullRange, int16_t* u,
                                  int16_t* v);
// Both in one pass over the row (`width` pixels, even).
using LumaPairsRowFn = void (*)(const uint8_t* bgr, int width, const Coefficients& k, bool fullRange, uint8_t* y,
                                int16_t* u, int16_t* v);
// Luma and each pixel's own chroma (odd widths, 4:4:4), the horizontal step a plain copy.
using LumaFullRowFn = void (*)(const uint8_t* bgr, int width, const Coefficients& k, bool fullRange, uint8_t* y,
                               int16_t* u, int16_t* v);
// One output row of the vertical filter: rows[t] weighted by filter[t] (4096 in all), 8-bit.
using VerticalRowFn = void (*)(const int16_t* const* rows, const int16_t* filter, int taps, int width, uint8_t* out);

struct Kernels {
  LumaRowFn luma;
  ChromaPairsRowFn chromaPairs;
  LumaPairsRowFn lumaPairs;
  LumaFullRowFn lumaFull;
  VerticalRowFn vertical;
};

void InitC(Kernels* k);
void InitAvx2(Kernels* k);

// The plain steps, shared with the AVX2 tier for the ends of rows.
inline uint8_t Clip8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int LumaFullRange(int y15) { return ((y15 < 30189 ? y15 : 30189) * 19077 - 39057361) >> 14; }
inline int ChromaFullRange(int c15) { return ((c15 < 30775 ? c15 : 30775) * 4663 - 9289992) >> 12; }

inline uint8_t LumaPixel(const uint8_t* p, const Coefficients& k, bool fullRange) {
  const int y14 = (k.ry * p[2] + k.gy * p[1] + k.by * p[0] + (32 << 14) + (1 << 8)) >> 9;
  int y15 = y14 * 2;
  if (y15 > 32767) y15 = 32767;
  if (fullRange) y15 = LumaFullRange(y15);
  return Clip8((y15 + 64) >> 7);
}

inline void ChromaPair(const uint8_t* p, const Coefficients& k, bool fullRange, int16_t* u, int16_t* v) {
  const int b = p[0] + p[3], g = p[1] + p[4], r = p[2] + p[5];
  int u15 = ((k.ru * r + k.gu * g + k.bu * b + (256 << 15) + (1 << 9)) >> 10) * 2;
  int v15 = ((k.rv * r + k.gv * g + k.bv * b + (256 << 15) + (1 << 9)) >> 10) * 2;
  if (u15 > 32767) u15 = 32767;
  if (v15 > 32767) v15 = 32767;
  if (fullRange) {
    u15 = ChromaFullRange(u15);
    v15 = ChromaFullRange(v15);
  }
  *u = static_cast<int16_t>(u15);
  *v = static_cast<int16_t>(v15);
}

inline void ChromaOfPixel(const uint8_t* p, const Coefficients& k, bool fullRange, int16_t* u, int16_t* v) {
  int u15 = ((k.ru * p[2] + k.gu * p[1] + k.bu * p[0] + (256 << 14) + (1 << 8)) >> 9) * 2;
  int v15 = ((k.rv * p[2] + k.gv * p[1] + k.bv * p[0] + (256 << 14) + (1 << 8)) >> 9) * 2;
  if (u15 > 32767) u15 = 32767;
  if (v15 > 32767) v15 = 32767;
  if (fullRange) {
    u15 = ChromaFullRange(u15);
    v15 = ChromaFullRange(v15);
  }
  *u = static_cast<int16_t>(u15);
  *v = static_cast<int16_t>(v15);
}

inline uint8_t VerticalPixel(const int16_t* const* rows, const int16_t* filter, int taps, int x) {
  int val = 64 << 12;
  for (int t = 0; t < taps; ++t) val += rows[t][x] * filter[t];
  return Clip8(val >> 19);
}

}  // namespace qv::cli::bgr_to_yuv
