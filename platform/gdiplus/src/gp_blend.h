// Row loops of the raster core: exact source-over blends of non-premultiplied
// pixels, the full-frame conversions, and the premultiplied forms the resampler
// hands over. Pixels are B, G, R (24-bit) or B, G, R, A (32-bit) in memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gp {

// 24-bit source (alpha 255) onto 24-bit: a copy.
void CopyRow24(uint8_t* dst, const uint8_t* src, int n);
// 24-bit source onto 32-bit ARGB: the source pixel with alpha 255.
void Row24ToArgb(uint8_t* dst, const uint8_t* src, int n);
// ARGB source onto 24-bit: round((s*a + d*(255-a)) / 255) per channel.
void BlendArgbOnto24(uint8_t* dst, const uint8_t* src, int n);
// ARGB source onto ARGB: the non-premultiplied over formula, rounded once.
void BlendArgbOntoArgb(uint8_t* dst, const uint8_t* src, int n);

// Premultiplied ARGB (pixman's a8r8g8b8 words in memory order) onto either kind.
void BlendPremulOnto24(uint8_t* dst, const uint8_t* src, int n);
void BlendPremulOntoArgb(uint8_t* dst, const uint8_t* src, int n);

// Source pixels as premultiplied a8r8g8b8 words, for the resampler.
void RowArgbToPremul(uint32_t* dst, const uint8_t* src, int n);
void Row24ToPremul(uint32_t* dst, const uint8_t* src, int n);

// Scales the alpha of ARGB pixels by coverage: a = round(a * m / 255).
void ApplyCoverage(uint8_t* argb, const uint8_t* coverage, int n);

}  // namespace gp
