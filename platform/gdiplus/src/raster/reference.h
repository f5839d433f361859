// The plain C kernels by name, for the vector versions' leftover pixels. Defined in
// kernels_c.cpp, which is compiled for the baseline processor.
#pragma once

#include "kernels.h"

namespace gp::raster::ref {

void Rgb24ToArgb(uint8_t* dst, const uint8_t* src, int n);
void ArgbToRgb24(uint8_t* dst, const uint8_t* src, int n);
void BlendArgbOnto24(uint8_t* dst, const uint8_t* src, int n);
void BlendArgbOntoArgb(uint8_t* dst, const uint8_t* src, int n);
void Rgb24ToPremul16(uint16_t* dst, const uint8_t* src, int n);
void ArgbToPremul16(uint16_t* dst, const uint8_t* src, int n);
void Premul16Onto24(uint8_t* dst, const uint16_t* src, int n);
void Premul16OntoArgb(uint8_t* dst, const uint16_t* src, int n);
void Reverse24(uint8_t* dst, const uint8_t* src, int n);
void Reverse32(uint8_t* dst, const uint8_t* src, int n);
void ApplyCoverage(uint8_t* argb, const uint8_t* coverage, int n);
void SolidCoverage(uint8_t* argb, const uint8_t* coverage, uint32_t alpha, int n);
void LerpDown(uint16_t* out, const uint32_t* h0, const uint32_t* h1, uint32_t wa, uint32_t wb, int n);

// In negate_c.cpp.
void Negate24(uint8_t* dst, const uint8_t* src, int n);
void NegateArgb(uint8_t* dst, const uint8_t* src, int n);

}  // namespace gp::raster::ref
