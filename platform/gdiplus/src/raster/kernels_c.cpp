// The plain C kernels: the reference every other tier is tested against, and the
// default of every slot.
#include <cstring>

#include "../gp_internal.h"
#include "kernels.h"
#include "reference.h"

namespace gp::raster {
namespace {

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

void Copy24(uint8_t* dst, const uint8_t* src, int n) { std::memcpy(dst, src, static_cast<size_t>(n) * 3); }
void Copy32(uint8_t* dst, const uint8_t* src, int n) { std::memcpy(dst, src, static_cast<size_t>(n) * 4); }

// One channel of the non-premultiplied over, exactly: (255*cs*as + cd*k) / (255*as + k)
// rounded, with k = ad*(255-as) and the denominator > 0.
inline uint8_t OverChannel(uint32_t cs, uint32_t as, uint32_t cd, uint32_t k, uint32_t den) {
  const uint32_t num = 255 * cs * as + cd * k;
  return static_cast<uint8_t>((2 * num + den) / (2 * den));
}

inline void BlendPixelOnto24(uint8_t* d, const uint8_t* s) {
  const uint32_t a = s[3];
  if (a == 0) return;
  if (a == 255) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    return;
  }
  const uint32_t ia = 255 - a;
  d[0] = static_cast<uint8_t>(Div255(s[0] * a + d[0] * ia));
  d[1] = static_cast<uint8_t>(Div255(s[1] * a + d[1] * ia));
  d[2] = static_cast<uint8_t>(Div255(s[2] * a + d[2] * ia));
}

inline void BlendPixelOntoArgb(uint8_t* dst, const uint8_t* src) {
  const uint32_t as = src[3];
  if (as == 0) return;
  const uint32_t ad = dst[3];
  if (as == 255 || ad == 0) {
    std::memcpy(dst, src, 4);
    return;
  }
  const uint32_t k = ad * (255 - as);
  const uint32_t den = 255 * as + k;
  dst[0] = OverChannel(src[0], as, dst[0], k, den);
  dst[1] = OverChannel(src[1], as, dst[1], k, den);
  dst[2] = OverChannel(src[2], as, dst[2], k, den);
  dst[3] = static_cast<uint8_t>(Div255(den));
}

template <int kBpp>
void CopyPixel(uint8_t* d, const uint8_t* s) {
  if constexpr (kBpp == 4) {
    std::memcpy(d, s, 4);
  } else {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

// The generic quarter turn. Eight neighbouring destination rows come from eight
// neighbouring pixels of one source row, so each source read brings eight pixels (one
// 24- or 32-byte load) and the destination is written as eight sequential streams; a
// band of destination columns keeps the source lines of the band in cache between the
// groups of rows. 24-bit pixels are stored as whole words whose fourth byte the next
// pixel of the row rewrites (a row's last pixel is stored as three bytes).
template <int kBpp>
void NegatePixel(uint8_t* d) {
  d[0] = static_cast<uint8_t>(~d[0]);
  d[1] = static_cast<uint8_t>(~d[1]);
  d[2] = static_cast<uint8_t>(~d[2]);
}

template <int kBpp, bool kNegate = false>
void Turn(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* origin, ptrdiff_t stepX, ptrdiff_t stepY, int dw,
          int dh) {
  constexpr int kBand = 256;
  constexpr int kGroup = 8;  // destination rows per source read
  auto put = [&](uint8_t* d, uint32_t v, bool lastInRow) {
    if (kBpp == 4 || !lastInRow) {
      std::memcpy(d, &v, 4);
    } else {
      d[0] = static_cast<uint8_t>(v);
      d[1] = static_cast<uint8_t>(v >> 8);
      d[2] = static_cast<uint8_t>(v >> 16);
    }
  };
  for (int bx = 0; bx < dw; bx += kBand) {
    const int xEnd = bx + kBand < dw ? bx + kBand : dw;
    int y = 0;
    for (; y + kGroup <= dh; y += kGroup) {
      const uint8_t* s = origin + y * stepY + bx * stepX;
      // The group's pixels in memory order start at the lowest address.
      const ptrdiff_t low = stepY > 0 ? 0 : (kGroup - 1) * stepY;
      uint8_t* d0 = dst + y * dstStride + bx * kBpp;
      for (int x = bx; x < xEnd; ++x, s += stepX, d0 += kBpp) {
        uint32_t px[kGroup];
        if constexpr (kBpp == 4) {
          std::memcpy(px, s + low, 4 * kGroup);
        } else {
          uint32_t w[3 * kGroup / 4];
          std::memcpy(w, s + low, 3 * kGroup);
          for (int q = 0; q < kGroup / 4; ++q) {
            const uint32_t* v = w + 3 * q;
            px[4 * q] = v[0] & 0xFFFFFF;
            px[4 * q + 1] = (v[0] >> 24) | ((v[1] & 0xFFFF) << 8);
            px[4 * q + 2] = (v[1] >> 16) | ((v[2] & 0xFF) << 16);
            px[4 * q + 3] = v[2] >> 8;
          }
        }
        const bool last = x == dw - 1;
        if constexpr (kNegate) {
          for (uint32_t& v : px) v ^= 0x00FFFFFFu;
        }
        for (int k = 0; k < kGroup; ++k) put(d0 + k * dstStride, px[stepY > 0 ? k : kGroup - 1 - k], last);
      }
    }
    for (; y < dh; ++y) {
      const uint8_t* s = origin + y * stepY + bx * stepX;
      uint8_t* d = dst + y * dstStride + bx * kBpp;
      for (int x = bx; x < xEnd; ++x, s += stepX, d += kBpp) {
        CopyPixel<kBpp>(d, s);
        if constexpr (kNegate) NegatePixel<kBpp>(d);
      }
    }
  }
}

// Back to whole levels times the weight scale, so the pass down fits 32 bits.
void LerpAcross(uint32_t* out, const uint16_t* premul, const int* i0, const int* i1, const uint16_t* w, int n) {
  for (int t = 0; t < n; ++t) {
    const uint16_t* a = premul + 4 * i0[t];
    const uint16_t* b = premul + 4 * i1[t];
    const uint32_t wb = w[t], wa = kLerpWeightOne - wb;
    for (int c = 0; c < 4; ++c) out[4 * t + c] = (a[c] * wa + b[c] * wb + 128) >> 8;
  }
}

}  // namespace

namespace ref {

void Rgb24ToArgb(uint8_t* dst, const uint8_t* src, int n) {
  int i = 0;
  // Four pixels from three words: no byte-at-a-time stores on the hot path.
  for (; i + 4 <= n; i += 4, src += 12, dst += 16) {
    const uint32_t w0 = Load32(src);      // B0 G0 R0 B1
    const uint32_t w1 = Load32(src + 4);  // G1 R1 B2 G2
    const uint32_t w2 = Load32(src + 8);  // R2 B3 G3 R3
    Store32(dst, w0 | 0xFF000000u);
    Store32(dst + 4, (w0 >> 24) | (w1 << 8) | 0xFF000000u);
    Store32(dst + 8, (w1 >> 16) | (w2 << 16) | 0xFF000000u);
    Store32(dst + 12, (w2 >> 8) | 0xFF000000u);
  }
  for (; i < n; ++i, src += 3, dst += 4) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = 255;
  }
}

void ArgbToRgb24(uint8_t* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; ++i, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

void BlendArgbOnto24(uint8_t* dst, const uint8_t* src, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4, src += 16, dst += 12) {
    const uint32_t p0 = Load32(src), p1 = Load32(src + 4), p2 = Load32(src + 8), p3 = Load32(src + 12);
    if ((p0 & p1 & p2 & p3) >= 0xFF000000u) {
      // All four opaque: pack them into three words.
      Store32(dst, (p0 & 0xFFFFFFu) | (p1 << 24));
      Store32(dst + 4, ((p1 >> 8) & 0xFFFFu) | (p2 << 16));
      Store32(dst + 8, ((p2 >> 16) & 0xFFu) | (p3 << 8));
      continue;
    }
    if (((p0 | p1 | p2 | p3) >> 24) == 0) continue;  // all four transparent
    BlendPixelOnto24(dst, src);
    BlendPixelOnto24(dst + 3, src + 4);
    BlendPixelOnto24(dst + 6, src + 8);
    BlendPixelOnto24(dst + 9, src + 12);
  }
  for (; i < n; ++i, src += 4, dst += 3) BlendPixelOnto24(dst, src);
}

void BlendArgbOntoArgb(uint8_t* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; ++i, src += 4, dst += 4) BlendPixelOntoArgb(dst, src);
}

void ArgbToPremul16(uint16_t* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; ++i, src += 4, dst += 4) {
    const uint32_t a = src[3];
    if (a == 255) {
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint16_t>(src[c] << 8);
    } else {
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint16_t>((src[c] * a * 256 + 127) / 255);
    }
    dst[3] = static_cast<uint16_t>(a << 8);
  }
}

void Rgb24ToPremul16(uint16_t* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; ++i, src += 3, dst += 4) {
    dst[0] = static_cast<uint16_t>(src[0] << 8);
    dst[1] = static_cast<uint16_t>(src[1] << 8);
    dst[2] = static_cast<uint16_t>(src[2] << 8);
    dst[3] = 255 << 8;
  }
}

void Premul16Onto24(uint8_t* dst, const uint16_t* src, int n) {
  constexpr uint32_t kOne = 255 * 256;
  for (int i = 0; i < n; ++i, src += 4, dst += 3) {
    const uint32_t a = src[3];
    if (a == 0) continue;
    if (a == kOne) {  // opaque: the same formula without the destination term
      dst[0] = static_cast<uint8_t>((src[0] + 128u) >> 8);
      dst[1] = static_cast<uint8_t>((src[1] + 128u) >> 8);
      dst[2] = static_cast<uint8_t>((src[2] + 128u) >> 8);
      continue;
    }
    // c_p + d (255 - a) / 255 with c_p and a in 1/256 steps, rounded once.
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = (src[c] * 255u + dst[c] * (kOne - a) + kOne / 2) / kOne;
      dst[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

void Premul16OntoArgb(uint8_t* dst, const uint16_t* src, int n) {
  constexpr uint64_t kOne = 255 * 256;
  for (int i = 0; i < n; ++i, src += 4, dst += 4) {
    const uint64_t a = src[3];
    if (a == 0) continue;
    // The over formula with every term scaled by 256: k = a_d (255 - a_s), den = 255 a_s + k.
    const uint64_t k = dst[3] * (kOne - a);
    const uint64_t den = 255 * a + k;
    for (int c = 0; c < 3; ++c) {
      const uint64_t num = 255 * 255 * static_cast<uint64_t>(src[c]) + dst[c] * k;
      const uint64_t v = (2 * num + den) / (2 * den);
      dst[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    dst[3] = static_cast<uint8_t>((den + kOne / 2) / kOne);
  }
}

// A row of 24-bit pixels in reverse order: four pixels (three words) at a time.
void Reverse24(uint8_t* d, const uint8_t* s, int n) {
  const uint8_t* end = s + 3 * static_cast<ptrdiff_t>(n);
  int i = 0;
  for (; i + 4 <= n; i += 4, d += 12) {
    end -= 12;
    const uint32_t w0 = Load32(end), w1 = Load32(end + 4), w2 = Load32(end + 8);
    // Source pixels p0..p3 as B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3, written as p3 p2 p1 p0.
    const uint32_t p0 = w0 & 0xFFFFFF, p1 = (w0 >> 24) | ((w1 & 0xFFFF) << 8);
    const uint32_t p2 = (w1 >> 16) | ((w2 & 0xFF) << 16), p3 = w2 >> 8;
    Store32(d, p3 | (p2 << 24));
    Store32(d + 4, (p2 >> 8) | (p1 << 16));
    Store32(d + 8, (p1 >> 16) | (p0 << 8));
  }
  for (; i < n; ++i, d += 3) {
    end -= 3;
    d[0] = end[0];
    d[1] = end[1];
    d[2] = end[2];
  }
}

void Reverse32(uint8_t* d, const uint8_t* s, int n) {
  for (int i = 0; i < n; ++i) std::memcpy(d + 4 * i, s + 4 * (n - 1 - i), 4);
}

void ApplyCoverage(uint8_t* argb, const uint8_t* coverage, int n) {
  for (int i = 0; i < n; ++i) argb[4 * i + 3] = static_cast<uint8_t>(Div255(argb[4 * i + 3] * coverage[i]));
}

void SolidCoverage(uint8_t* argb, const uint8_t* coverage, uint32_t alpha, int n) {
  uint8_t* a = argb + 3;
  if (alpha == 255) {
    for (int i = 0; i < n; ++i) a[4 * i] = coverage[i];
  } else {
    for (int i = 0; i < n; ++i) a[4 * i] = static_cast<uint8_t>(Div255(alpha * coverage[i]));
  }
}

void LerpDown(uint16_t* out, const uint32_t* h0, const uint32_t* h1, uint32_t wa, uint32_t wb, int n) {
  constexpr int kShift = 2 * kLerpWeightBits - 8;
  for (int k = 0; k < n; ++k) {
    out[k] = static_cast<uint16_t>((h0[k] * wa + h1[k] * wb + (1u << (kShift - 1))) >> kShift);
  }
}

}  // namespace ref

void InitC(Kernels* k) {
  k->blend[kRgb24][kRgb24] = Copy24;
  k->blend[kRgb24][kArgb32] = ref::Rgb24ToArgb;
  k->blend[kArgb32][kRgb24] = ref::BlendArgbOnto24;
  k->blend[kArgb32][kArgb32] = ref::BlendArgbOntoArgb;
  k->convert[kRgb24][kRgb24] = Copy24;
  k->convert[kRgb24][kArgb32] = ref::Rgb24ToArgb;
  k->convert[kArgb32][kRgb24] = ref::ArgbToRgb24;
  k->convert[kArgb32][kArgb32] = Copy32;
  k->reverse[kRgb24] = ref::Reverse24;
  k->reverse[kArgb32] = ref::Reverse32;
  k->quarterTurn[kRgb24] = Turn<3>;
  k->quarterTurn[kArgb32] = Turn<4>;
  k->toPremul16[kRgb24] = ref::Rgb24ToPremul16;
  k->toPremul16[kArgb32] = ref::ArgbToPremul16;
  k->premul16Onto[kRgb24] = ref::Premul16Onto24;
  k->premul16Onto[kArgb32] = ref::Premul16OntoArgb;
  k->applyCoverage = ref::ApplyCoverage;
  k->solidCoverage = ref::SolidCoverage;
  k->lerpAcross = LerpAcross;
  k->lerpDown = ref::LerpDown;
  k->negate[kRgb24] = ref::Negate24;
  k->negate[kArgb32] = ref::NegateArgb;
  k->quarterTurnNegated[kRgb24] = Turn<3, true>;
  k->quarterTurnNegated[kArgb32] = Turn<4, true>;
}

}  // namespace gp::raster
