// Exact row blends and conversions. The two full-frame cases of the composition
// (24-bit picture into the ARGB scratch image, opaque scratch back onto the frame)
// work on whole groups of pixels at once; everything else is a plain per-pixel loop.
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define QV_GP_X86 1
#endif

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

#ifdef QV_GP_X86
bool HaveSsse3() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have && FastPathsEnabled();
}

// Sixteen pixels per step, from exactly 48 source bytes: returns the pixels done.
__attribute__((target("ssse3"))) int Row24ToArgbSsse3(uint8_t* dst, const uint8_t* src, int n) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 16 <= n; i += 16, src += 48, dst += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    const __m128i q0 = a, q1 = _mm_alignr_epi8(b, a, 12), q2 = _mm_alignr_epi8(c, b, 8), q3 = _mm_srli_si128(c, 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(_mm_shuffle_epi8(q0, spread), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_or_si128(_mm_shuffle_epi8(q1, spread), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_or_si128(_mm_shuffle_epi8(q2, spread), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), _mm_or_si128(_mm_shuffle_epi8(q3, spread), alpha));
  }
  return i;
}

// Four pixels blended exactly in 16-bit lanes: s (B, G, R, A words) over d (B, G, R
// and a byte that is not looked at); round(x / 255) as ((x + 128) + ((x + 128) >> 8)) >> 8,
// which stays below 65536 for every x up to 255 * 255.
__attribute__((target("ssse3"))) inline __m128i BlendQuad(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
  const __m128i alphaLo = _mm_setr_epi8(6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14, -1);
  const __m128i s0 = _mm_unpacklo_epi8(s, zero), s1 = _mm_unpackhi_epi8(s, zero);
  const __m128i d0 = _mm_unpacklo_epi8(d, zero), d1 = _mm_unpackhi_epi8(d, zero);
  const __m128i a0 = _mm_shuffle_epi8(s0, alphaLo), a1 = _mm_shuffle_epi8(s1, alphaLo);
  __m128i x0 = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s0, a0), _mm_mullo_epi16(d0, _mm_sub_epi16(c255, a0))), c128);
  __m128i x1 = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s1, a1), _mm_mullo_epi16(d1, _mm_sub_epi16(c255, a1))), c128);
  x0 = _mm_srli_epi16(_mm_add_epi16(x0, _mm_srli_epi16(x0, 8)), 8);
  x1 = _mm_srli_epi16(_mm_add_epi16(x1, _mm_srli_epi16(x1, 8)), 8);
  return _mm_packus_epi16(x0, x1);
}

// Sixteen pixels per step: all opaque is a plain repack, all transparent is nothing
// to do, anything else the exact blend four pixels at a time.
__attribute__((target("ssse3"))) int BlendArgbOnto24Ssse3(uint8_t* dst, const uint8_t* src, int n) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i ones = _mm_set1_epi32(-1);
  const __m128i alphaBits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 16 <= n; i += 16, src += 64, dst += 48) {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
    const __m128i all = _mm_and_si128(_mm_and_si128(p0, p1), _mm_and_si128(p2, p3));
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(all, _mm_xor_si128(alphaBits, ones)), ones)) & 0xFFFF) ==
        0xFFFF) {
      const __m128i r0 = _mm_shuffle_epi8(p0, pack), r1 = _mm_shuffle_epi8(p1, pack);
      const __m128i r2 = _mm_shuffle_epi8(p2, pack), r3 = _mm_shuffle_epi8(p3, pack);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(r0, _mm_slli_si128(r1, 12)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_or_si128(_mm_srli_si128(r1, 4), _mm_slli_si128(r2, 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_or_si128(_mm_srli_si128(r2, 8), _mm_slli_si128(r3, 4)));
      continue;
    }
    const __m128i any = _mm_and_si128(_mm_or_si128(_mm_or_si128(p0, p1), _mm_or_si128(p2, p3)), alphaBits);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) continue;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 32));
    const __m128i d0 = _mm_shuffle_epi8(a, spread), d1 = _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread);
    const __m128i d2 = _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread);
    const __m128i d3 = _mm_shuffle_epi8(_mm_srli_si128(c, 4), spread);
    const __m128i r0 = _mm_shuffle_epi8(BlendQuad(p0, d0), pack), r1 = _mm_shuffle_epi8(BlendQuad(p1, d1), pack);
    const __m128i r2 = _mm_shuffle_epi8(BlendQuad(p2, d2), pack), r3 = _mm_shuffle_epi8(BlendQuad(p3, d3), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(r0, _mm_slli_si128(r1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_or_si128(_mm_srli_si128(r1, 4), _mm_slli_si128(r2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_or_si128(_mm_srli_si128(r2, 8), _mm_slli_si128(r3, 4)));
  }
  return i;
}
#endif

}  // namespace

void CopyRow24(uint8_t* dst, const uint8_t* src, int n) { std::memcpy(dst, src, static_cast<size_t>(n) * 3); }

void Row24ToArgb(uint8_t* dst, const uint8_t* src, int n) {
  int i = 0;
#ifdef QV_GP_X86
  if (HaveSsse3()) {
    i = Row24ToArgbSsse3(dst, src, n);
    dst += 4 * i;
    src += 3 * i;
  }
#endif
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
#ifdef QV_GP_X86
  if (HaveSsse3()) {
    i = BlendArgbOnto24Ssse3(dst, src, n);
    dst += 3 * i;
    src += 4 * i;
  }
#endif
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

void BlendArgbOntoArgb(uint8_t* dst, const uint8_t* src, int n) {
  int i = 0;
#ifdef QV_GP_X86
  if (FastPathsEnabled()) {
    // Four pixels at once where each is a plain choice: a transparent source keeps
    // the destination; an opaque source, or one over a transparent destination, is
    // the source pixel (an image copied into a new one, a keyed logo). A group with
    // any real blend goes pixel by pixel.
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32(255);
    for (; i + 4 <= n; i += 4, src += 16, dst += 16) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
      const __m128i as = _mm_srli_epi32(s, 24);
      const __m128i keep = _mm_cmpeq_epi32(as, zero);
      const __m128i take = _mm_or_si128(_mm_cmpeq_epi32(as, full), _mm_cmpeq_epi32(_mm_srli_epi32(d, 24), zero));
      if (_mm_movemask_epi8(_mm_or_si128(keep, take)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, s)));
      } else {
        for (int k = 0; k < 4; ++k) BlendPixelOntoArgb(dst + 4 * k, src + 4 * k);
      }
    }
  }
#endif
  for (; i < n; ++i, src += 4, dst += 4) BlendPixelOntoArgb(dst, src);
}

void BlendPremul16Onto24(uint8_t* dst, const uint16_t* src, int n) {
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

void RowArgbToPremul16(uint16_t* dst, const uint8_t* src, int n) {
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

void Row24ToPremul16(uint16_t* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; ++i, src += 3, dst += 4) {
    dst[0] = static_cast<uint16_t>(src[0] << 8);
    dst[1] = static_cast<uint16_t>(src[1] << 8);
    dst[2] = static_cast<uint16_t>(src[2] << 8);
    dst[3] = 255 << 8;
  }
}

void ApplyCoverage(uint8_t* argb, const uint8_t* coverage, int n) {
  for (int i = 0; i < n; ++i) argb[4 * i + 3] = static_cast<uint8_t>(Div255(argb[4 * i + 3] * coverage[i]));
}

}  // namespace gp
