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

// Resampled pixels, premultiplied, B, G, R, A with 8 fraction bits each (0..255*256),
// onto either kind: the same formulas, from the finer values.
void BlendPremul16Onto24(uint8_t* dst, const uint16_t* src, int n);
void BlendPremul16OntoArgb(uint8_t* dst, const uint16_t* src, int n);

// Source pixels premultiplied for the resampler: B, G, R, A with 8 fraction bits
// (c * a / 255 * 256, rounded; alpha a * 256), so faint pixels keep their colour.
void RowArgbToPremul16(uint16_t* dst, const uint8_t* src, int n);
void Row24ToPremul16(uint16_t* dst, const uint8_t* src, int n);

// Scales the alpha of ARGB pixels by coverage: a = round(a * m / 255).
void ApplyCoverage(uint8_t* argb, const uint8_t* coverage, int n);

}  // namespace gp
