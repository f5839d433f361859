// Exact row blends and conversions. The two full-frame cases of the composition
// (24-bit picture into the ARGB scratch image, opaque scratch back onto the frame)
// work on whole groups of pixels at once; everything else is a plain per-pixel loop.
#include <cstring>

#include "gp_blend.h"
#include "gp_internal.h"

namespace gp {
namespace {

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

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

}  // namespace

void CopyRow24(uint8_t* dst, const uint8_t* src, int n) { std::memcpy(dst, src, static_cast<size_t>(n) * 3); }

void Row24ToArgb(uint8_t* dst, const uint8_t* src, int n) {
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
  for (int i = 0; i < n; ++i, src += 4, dst += 4) {
    const uint32_t as = src[3];
    if (as == 0) continue;
    const uint32_t ad = dst[3];
    if (as == 255 || ad == 0) {
      std::memcpy(dst, src, 4);
      continue;
    }
    const uint32_t k = ad * (255 - as);
    const uint32_t den = 255 * as + k;
    dst[0] = OverChannel(src[0], as, dst[0], k, den);
    dst[1] = OverChannel(src[1], as, dst[1], k, den);
    dst[2] = OverChannel(src[2], as, dst[2], k, den);
    dst[3] = static_cast<uint8_t>(Div255(den));
  }
}

void BlendPremul16Onto24(uint8_t* dst, const uint16_t* src, int n) {
  constexpr uint32_t kOne = 255 * 256;
  for (int i = 0; i < n; ++i, src += 4, dst += 3) {
    const uint32_t a = src[3];
    if (a == 0) continue;
    // c_p + d (255 - a) / 255 with c_p and a in 1/256 steps, rounded once.
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = (src[c] * 255u + dst[c] * (kOne - a) + kOne / 2) / kOne;
      dst[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

void BlendPremul16OntoArgb(uint8_t* dst, const uint16_t* src, int n) {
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

void RowArgbToPremul(uint32_t* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; ++i, src += 4) {
    const uint32_t a = src[3];
    if (a == 255) {
      dst[i] = Load32(src);
    } else {
      dst[i] = Div255(src[0] * a) | (Div255(src[1] * a) << 8) | (Div255(src[2] * a) << 16) | (a << 24);
    }
  }
}

void Row24ToPremul(uint32_t* dst, const uint8_t* src, int n) {
  Row24ToArgb(reinterpret_cast<uint8_t*>(dst), src, n);
}

void ApplyCoverage(uint8_t* argb, const uint8_t* coverage, int n) {
  for (int i = 0; i < n; ++i) argb[4 * i + 3] = static_cast<uint8_t>(Div255(argb[4 * i + 3] * coverage[i]));
}

}  // namespace gp
