// The conversion plan the tiers of yuv_to_bgr share (tables made once per size, matrix
// and range), and the per-row kernels each tier provides.
#pragma once

#include <cstdint>
#include <vector>

#include "host/cli/yuv_to_bgr.h"

namespace qv::cli {

struct YuvToBgr::Plan {
  int width = 0, height = 0;              // luma = output size
  int chromaWidth = 0, chromaHeight = 0;  // of the source's U and V planes
  ScaleFilter h;  // chroma, horizontal: chromaWidth -> width, 14-bit
  ScaleFilter v;  // chroma, vertical: chromaHeight -> height, 12-bit, as the output applies them
  // libswscale's packed-output coefficients (yuv2rgb_y_offset ...).
  int32_t yOffset = 0, yCoeff = 0, v2r = 0, v2g = 0, u2g = 0, u2b = 0;

  // The vector tier's horizontal tables, per group of 16 outputs: the two 8-output halves'
  // source offsets, four byte-shuffle masks (32 bytes each) and four coefficient vectors
  // (16 int16 each); groups whose taps do not fit the shuffle are filtered one by one.
  static constexpr int kGroup = 16;
  static constexpr int kRowChunk = 64;  // the plain tier's step
  int paddedWidth = 0;  // width rounded up to kRowChunk (a multiple of kGroup)
  struct Group {
    int32_t baseLo = 0, baseHi = 0;
    bool vector = false;
  };
  std::vector<Group> groups;
  std::vector<uint8_t> masks;   // 128 per group
  std::vector<int16_t> coefs;   // 64 per group

  // Working rows: the chroma source rows copied with room to read past their end, and a
  // ring of horizontally filtered rows (one slot per vertical tap, U then V).
  std::vector<uint8_t> chromaCopy;  // 2 rows of chromaWidth + 64
  std::vector<int16_t> ring;        // slots * 2 * paddedWidth
  std::vector<int> ringRow;         // the chroma row each slot holds, -1 for none
};

namespace yuv_to_bgr_avx2 {
// One chroma row filtered horizontally: `src` has 48 readable bytes past chromaWidth.
void Horizontal(const YuvToBgr::Plan& p, const uint8_t* src, int16_t* out);
// One output row from its luma row and the filtered chroma rows of its vertical taps.
void Output(const YuvToBgr::Plan& p, const uint8_t* luma, const int16_t* const* u, const int16_t* const* v,
            const int16_t* coef, uint8_t* dst);
}  // namespace yuv_to_bgr_avx2

}  // namespace qv::cli
