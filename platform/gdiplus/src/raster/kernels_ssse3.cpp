// SSSE3 kernels (compiled with -mssse3; only the tier selection calls InitSsse3, and
// only on a processor that has it). This file includes nothing but the intrinsics and
// the kernels' own declarations, so no inline function of a shared header is emitted
// here with instructions the baseline processor lacks.
#include <tmmintrin.h>

#include "kernels.h"
#include "reference.h"

namespace gp::raster {
namespace {

// Where a group of pixels needs the plain formula, the plain loop takes a run of pixels
// from there (their kinds are its own per-pixel cases): kFirstPlainRun, twice as many
// each time the group after a run needs it again, back to kFirstPlainRun after a group
// done here. A picture that is translucent throughout is then tested a few times per
// row, not once per group, and runs of opaque or transparent pixels still come here.
constexpr int kFirstPlainRun = 16;
constexpr int kLongestPlainRun = 1 << 16;

inline int NextPlainRun(int run) { return run < kLongestPlainRun ? 2 * run : run; }

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Four 12-byte groups (packed 24-bit pixels in the low 12 bytes of each) into 48 bytes.
inline void Store48(uint8_t* dst, __m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  Store16(dst, _mm_or_si128(r0, _mm_slli_si128(r1, 12)));
  Store16(dst + 16, _mm_or_si128(_mm_srli_si128(r1, 4), _mm_slli_si128(r2, 8)));
  Store16(dst + 32, _mm_or_si128(_mm_srli_si128(r2, 8), _mm_slli_si128(r3, 4)));
}

// Sixteen pixels per step, from exactly 48 source bytes.
void Rgb24ToArgb(uint8_t* dst, const uint8_t* src, int n) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 16 <= n; i += 16, src += 48, dst += 64) {
    const __m128i a = Load16(src), b = Load16(src + 16), c = Load16(src + 32);
    const __m128i q0 = a, q1 = _mm_alignr_epi8(b, a, 12), q2 = _mm_alignr_epi8(c, b, 8), q3 = _mm_srli_si128(c, 4);
    Store16(dst, _mm_or_si128(_mm_shuffle_epi8(q0, spread), alpha));
    Store16(dst + 16, _mm_or_si128(_mm_shuffle_epi8(q1, spread), alpha));
    Store16(dst + 32, _mm_or_si128(_mm_shuffle_epi8(q2, spread), alpha));
    Store16(dst + 48, _mm_or_si128(_mm_shuffle_epi8(q3, spread), alpha));
  }
  ref::Rgb24ToArgb(dst, src, n - i);
}

// Sixteen pixels per step into exactly 48 destination bytes.
void ArgbToRgb24(uint8_t* dst, const uint8_t* src, int n) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int i = 0;
  for (; i + 16 <= n; i += 16, src += 64, dst += 48) {
    Store48(dst, _mm_shuffle_epi8(Load16(src), pack), _mm_shuffle_epi8(Load16(src + 16), pack),
            _mm_shuffle_epi8(Load16(src + 32), pack), _mm_shuffle_epi8(Load16(src + 48), pack));
  }
  ref::ArgbToRgb24(dst, src, n - i);
}

// Pixels premultiplied for the resampler, sixteen 24-bit ones per step (each colour
// byte becomes the high byte of its word, alpha 255 << 8), and ARGB ones four at a
// time where all four are opaque (the same) or all transparent (all zero); from any
// other group of ARGB pixels the plain formula takes a run of pixels.
void Rgb24ToPremul16(uint16_t* dst, const uint8_t* src, int n) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= n; i += 16, src += 48, dst += 64) {
    const __m128i a = Load16(src), b = Load16(src + 16), c = Load16(src + 32);
    const __m128i q[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(c, b, 8), _mm_srli_si128(c, 4)};
    for (int k = 0; k < 4; ++k) {
      const __m128i p = _mm_or_si128(_mm_shuffle_epi8(q[k], spread), alpha);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k), _mm_unpacklo_epi8(zero, p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k + 8), _mm_unpackhi_epi8(zero, p));
    }
  }
  ref::Rgb24ToPremul16(dst, src, n - i);
}

void ArgbToPremul16(uint16_t* dst, const uint8_t* src, int n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi8(-1);
  constexpr int kAlphaBytes = 0x8888;  // the alpha bytes of four pixels in a movemask
  int i = 0, run = kFirstPlainRun;
  while (i + 4 <= n) {
    const __m128i p = Load16(src);
    const bool opaque = (_mm_movemask_epi8(_mm_cmpeq_epi8(p, full)) & kAlphaBytes) == kAlphaBytes;
    if (!opaque && (_mm_movemask_epi8(_mm_cmpeq_epi8(p, zero)) & kAlphaBytes) != kAlphaBytes) {
      const int count = n - i < run ? n - i : run;
      run = NextPlainRun(run);
      ref::ArgbToPremul16(dst, src, count);
      i += count, src += 4 * count, dst += 4 * count;
      continue;
    }
    run = kFirstPlainRun;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), opaque ? _mm_unpacklo_epi8(zero, p) : zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), opaque ? _mm_unpackhi_epi8(zero, p) : zero);
    i += 4, src += 16, dst += 16;
  }
  ref::ArgbToPremul16(dst, src, n - i);
}

// Four pixels blended exactly in 16-bit lanes: s (B, G, R, A words) over d (B, G, R
// and a byte that is not looked at); round(x / 255) as ((x + 128) + ((x + 128) >> 8)) >> 8,
// which stays below 65536 for every x up to 255 * 255.
inline __m128i BlendQuad(__m128i s, __m128i d) {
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
void BlendArgbOnto24(uint8_t* dst, const uint8_t* src, int n) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i ones = _mm_set1_epi32(-1);
  const __m128i alphaBits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 16 <= n; i += 16, src += 64, dst += 48) {
    const __m128i p0 = Load16(src), p1 = Load16(src + 16), p2 = Load16(src + 32), p3 = Load16(src + 48);
    const __m128i all = _mm_and_si128(_mm_and_si128(p0, p1), _mm_and_si128(p2, p3));
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(all, _mm_xor_si128(alphaBits, ones)), ones)) & 0xFFFF) ==
        0xFFFF) {
      Store48(dst, _mm_shuffle_epi8(p0, pack), _mm_shuffle_epi8(p1, pack), _mm_shuffle_epi8(p2, pack),
              _mm_shuffle_epi8(p3, pack));
      continue;
    }
    const __m128i any = _mm_and_si128(_mm_or_si128(_mm_or_si128(p0, p1), _mm_or_si128(p2, p3)), alphaBits);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) continue;
    const __m128i a = Load16(dst), b = Load16(dst + 16), c = Load16(dst + 32);
    const __m128i d0 = _mm_shuffle_epi8(a, spread), d1 = _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread);
    const __m128i d2 = _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread);
    const __m128i d3 = _mm_shuffle_epi8(_mm_srli_si128(c, 4), spread);
    Store48(dst, _mm_shuffle_epi8(BlendQuad(p0, d0), pack), _mm_shuffle_epi8(BlendQuad(p1, d1), pack),
            _mm_shuffle_epi8(BlendQuad(p2, d2), pack), _mm_shuffle_epi8(BlendQuad(p3, d3), pack));
  }
  ref::BlendArgbOnto24(dst, src, n - i);
}

// Four pixels at once where each is a plain choice: a transparent source keeps the
// destination; an opaque source, or one over a transparent destination, is the source
// pixel (an image copied into a new one, a keyed logo). From a group with any real
// blend the plain loop takes a run of pixels.
void BlendArgbOntoArgb(uint8_t* dst, const uint8_t* src, int n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi32(255);
  int i = 0, run = kFirstPlainRun;
  while (i + 4 <= n) {
    const __m128i s = Load16(src);
    const __m128i d = Load16(dst);
    const __m128i as = _mm_srli_epi32(s, 24);
    const __m128i keep = _mm_cmpeq_epi32(as, zero);
    const __m128i take = _mm_or_si128(_mm_cmpeq_epi32(as, full), _mm_cmpeq_epi32(_mm_srli_epi32(d, 24), zero));
    if (_mm_movemask_epi8(_mm_or_si128(keep, take)) != 0xFFFF) {
      const int count = n - i < run ? n - i : run;
      run = NextPlainRun(run);
      ref::BlendArgbOntoArgb(dst, src, count);
      i += count, src += 4 * count, dst += 4 * count;
      continue;
    }
    run = kFirstPlainRun;
    Store16(dst, _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, s)));
    i += 4, src += 16, dst += 16;
  }
  ref::BlendArgbOntoArgb(dst, src, n - i);
}

// A row in reverse order, four pixels per shuffle: 16 bytes loaded ending at the
// group's last source byte, 16 stored of which the last 4 are rewritten by the next
// group; two pixels are left to the plain loop so no store runs past the row.
void Reverse24(uint8_t* d, const uint8_t* s, int n) {
  const __m128i reverse = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, -1, -1, -1, -1);
  const uint8_t* end = s + 3 * static_cast<ptrdiff_t>(n);
  int i = 0;
  for (; i + 6 <= n; i += 4, d += 12) {
    end -= 12;
    Store16(d, _mm_shuffle_epi8(Load16(end - 4), reverse));
  }
  ref::Reverse24(d, s, n - i);  // the first n - i source pixels
}

void Reverse32(uint8_t* d, const uint8_t* s, int n) {
  const uint8_t* end = s + 4 * static_cast<ptrdiff_t>(n);
  int i = 0;
  for (; i + 4 <= n; i += 4, d += 16) {
    end -= 16;
    Store16(d, _mm_shuffle_epi32(Load16(end), 0x1B));
  }
  ref::Reverse32(d, s, n - i);
}

// round(x / 255) in 32-bit lanes for x <= 255 * 255, as Div255 does it.
inline __m128i Div255Lanes(__m128i x) {
  x = _mm_add_epi32(x, _mm_set1_epi32(128));
  return _mm_srli_epi32(_mm_add_epi32(x, _mm_srli_epi32(x, 8)), 8);
}

// Shuffles taking coverage bytes 4j..4j+3 into the low bytes of four 32-bit lanes.
struct CoveragePicks {
  __m128i lane[4];
  CoveragePicks() {
    for (int j = 0; j < 4; ++j) {
      const char b = static_cast<char>(4 * j);
      lane[j] = _mm_setr_epi8(b, -1, -1, -1, static_cast<char>(b + 1), -1, -1, -1, static_cast<char>(b + 2), -1, -1, -1,
                              static_cast<char>(b + 3), -1, -1, -1);
    }
  }
};

// The alpha of sixteen ARGB pixels per step scaled by their coverage (or set from a
// fixed alpha and the coverage), exactly as the plain loops round.
void ApplyCoverage(uint8_t* argb, const uint8_t* coverage, int n) {
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const CoveragePicks picks;
  int i = 0;
  for (; i + 16 <= n; i += 16, argb += 64, coverage += 16) {
    const __m128i m = Load16(coverage);
    for (int j = 0; j < 4; ++j) {
      const __m128i p = Load16(argb + 16 * j);
      const __m128i a = _mm_mullo_epi16(_mm_srli_epi32(p, 24), _mm_shuffle_epi8(m, picks.lane[j]));
      Store16(argb + 16 * j, _mm_or_si128(_mm_and_si128(p, colour), _mm_slli_epi32(Div255Lanes(a), 24)));
    }
  }
  ref::ApplyCoverage(argb, coverage, n - i);
}

void SolidCoverage(uint8_t* argb, const uint8_t* coverage, uint32_t alpha, int n) {
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i scale = _mm_set1_epi32(static_cast<int>(alpha));
  const CoveragePicks picks;
  int i = 0;
  for (; i + 16 <= n; i += 16, argb += 64, coverage += 16) {
    const __m128i m = Load16(coverage);
    for (int j = 0; j < 4; ++j) {
      const __m128i p = Load16(argb + 16 * j);
      const __m128i c = _mm_shuffle_epi8(m, picks.lane[j]);
      const __m128i a = alpha == 255 ? c : Div255Lanes(_mm_mullo_epi16(c, scale));
      Store16(argb + 16 * j, _mm_or_si128(_mm_and_si128(p, colour), _mm_slli_epi32(a, 24)));
    }
  }
  ref::SolidCoverage(argb, coverage, alpha, n - i);
}

// Exactly 12 bytes, into the low three quarters of a register.
inline __m128i Load12(const uint8_t* p) {
  int last;
  __builtin_memcpy(&last, p + 8, 4);
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(last));
}

inline void Store12(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  const int last = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
  __builtin_memcpy(p + 8, &last, 4);
}

inline void CopyPixel24(uint8_t* d, const uint8_t* s) {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
}

// Resampled premultiplied pixels, four at a time where all four are opaque (the
// inside of an opaque picture: the colour is (c + 128) >> 8, alpha 255, the formula's
// exact value there) or all transparent (nothing to do); from any other group the
// plain formula takes a run of pixels.
template <bool kArgb>
void Premul16Onto(uint8_t* dst, const uint16_t* src, int n) {
  const __m128i one = _mm_set1_epi16(static_cast<short>(255 * 256));
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  constexpr int kAlphaBytes = 0xC0C0;  // the alpha words of two pixels in a movemask
  constexpr int kBpp = kArgb ? 4 : 3;
  auto plain = [](uint8_t* d, const uint16_t* s, int count) {
    if constexpr (kArgb) {
      ref::Premul16OntoArgb(d, s, count);
    } else {
      ref::Premul16Onto24(d, s, count);
    }
  };
  int i = 0, run = kFirstPlainRun;
  while (i + 4 <= n) {
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
    const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi16(s0, one)) & _mm_movemask_epi8(_mm_cmpeq_epi16(s1, one));
    if ((opaque & kAlphaBytes) == kAlphaBytes) {
      const __m128i v = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(s0, half), 8),
                                         _mm_srli_epi16(_mm_add_epi16(s1, half), 8));
      if constexpr (kArgb) {
        Store16(dst, v);
      } else {
        Store12(dst, _mm_shuffle_epi8(v, pack));
      }
    } else {
      const int clear = _mm_movemask_epi8(_mm_cmpeq_epi16(s0, zero)) & _mm_movemask_epi8(_mm_cmpeq_epi16(s1, zero));
      if ((clear & kAlphaBytes) != kAlphaBytes) {
        const int count = n - i < run ? n - i : run;
      run = NextPlainRun(run);
        plain(dst, src, count);
        i += count, src += 4 * count, dst += kBpp * count;
        continue;
      }
    }
    run = kFirstPlainRun;
    i += 4, src += 16, dst += 4 * kBpp;
  }
  plain(dst, src, n - i);
}

// One row of 4 x 4 tiles of a quarter turn of 24-bit pixels, destination columns
// [x0, x1): four source rows give four pixels each (one load), spread to words,
// transposed in registers and packed back into four destination rows (one store
// each). Wide: at least 16 bytes of the source row lie ahead of the group's first
// pixel (kDir > 0) or behind its last one (kDir < 0), so the load takes 16 bytes;
// otherwise exactly 12. A store of 16 bytes runs into the next two pixels of its
// destination row, written later by another tile or the remainder loop; the last
// tile of a row stores exactly 12 bytes. The direction and the load width are
// template arguments so the loop carries no branch on them; so is the negative
// (every colour byte c stored as 255 - c).
template <int kDir, bool kWide, bool kNegate>
void TurnTiles(uint8_t* d0, ptrdiff_t dstStride, const uint8_t* low0, ptrdiff_t stepX, int x0, int x1, int dw) {
  const __m128i spreadForward = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i spreadBack12 = _mm_setr_epi8(9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1);
  const __m128i spreadBack16 = _mm_setr_epi8(13, 14, 15, -1, 10, 11, 12, -1, 7, 8, 9, -1, 4, 5, 6, -1);
  const __m128i spread = kDir > 0 ? spreadForward : kWide ? spreadBack16 : spreadBack12;
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (int x = x0; x < x1; x += 4) {
    __m128i r[4];
    for (int i = 0; i < 4; ++i) {
      const uint8_t* low = low0 + (x + i) * stepX;
      // The row's next line, which a later group of rows of this band reads.
      __builtin_prefetch(low + 64 * kDir);
      const __m128i v = !kWide ? Load12(low) : kDir > 0 ? Load16(low) : Load16(low - 4);
      r[i] = _mm_shuffle_epi8(v, spread);
    }
    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
    const __m128i t1 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]);
    const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
    const __m128i rows[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                             _mm_unpackhi_epi64(t2, t3)};
    const bool lastInRow = 3 * (dw - x) < 16;
    uint8_t* d = d0 + static_cast<ptrdiff_t>(x) * 3;
    for (int j = 0; j < 4; ++j, d += dstStride) {
      __m128i packed = _mm_shuffle_epi8(rows[j], pack);
      if constexpr (kNegate) packed = _mm_xor_si128(packed, _mm_set1_epi8(-1));
      if (lastInRow) {
        Store12(d, packed);
      } else {
        Store16(d, packed);
      }
    }
  }
}

// A quarter turn of 24-bit pixels in tiles of 4 x 4 (TurnTiles). Bands of destination
// columns keep the band's source lines in cache between groups of rows. The columns
// and rows past the last whole tile go pixel by pixel.
template <int kDir, bool kNegate>
void TurnQuarter24In(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* origin, ptrdiff_t stepX, int dw, int dh) {
  const int tilesW = dw / 4 * 4;
  const int tilesH = dh / 4 * 4;
  constexpr int kBand = 256;
  for (int bx = 0; bx < tilesW; bx += kBand) {
    const int xEnd = bx + kBand < tilesW ? bx + kBand : tilesW;
    for (int y = 0; y < tilesH; y += 4) {
      // The group's pixels start at its lowest address.
      const ptrdiff_t lowOffset = kDir > 0 ? static_cast<ptrdiff_t>(y) * 3 : -static_cast<ptrdiff_t>(y + 3) * 3;
      uint8_t* d0 = dst + static_cast<ptrdiff_t>(y) * dstStride;
      if (3 * (dh - y) >= 16) {
        TurnTiles<kDir, true, kNegate>(d0, dstStride, origin + lowOffset, stepX, bx, xEnd, dw);
      } else {
        TurnTiles<kDir, false, kNegate>(d0, dstStride, origin + lowOffset, stepX, bx, xEnd, dw);
      }
    }
  }
  const ptrdiff_t stepY = kDir * 3;
  auto pixel = [&](int x, int y) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride + static_cast<ptrdiff_t>(x) * 3;
    CopyPixel24(d, origin + x * stepX + y * stepY);
    if constexpr (kNegate) {
      d[0] = static_cast<uint8_t>(~d[0]);
      d[1] = static_cast<uint8_t>(~d[1]);
      d[2] = static_cast<uint8_t>(~d[2]);
    }
  };
  for (int y = tilesH; y < dh; ++y)
    for (int x = 0; x < tilesW; ++x) pixel(x, y);
  for (int y = 0; y < dh; ++y)
    for (int x = tilesW; x < dw; ++x) pixel(x, y);
}

template <bool kNegate = false>
void TurnQuarter24(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* origin, ptrdiff_t stepX, ptrdiff_t stepY,
                   int dw, int dh) {
  if (stepY > 0) {
    TurnQuarter24In<1, kNegate>(dst, dstStride, origin, stepX, dw, dh);
  } else {
    TurnQuarter24In<-1, kNegate>(dst, dstStride, origin, stepX, dw, dh);
  }
}

// Sixteen bytes per step, whole pixels or not: every byte of a 24-bit row is a colour.
void Negate24(uint8_t* dst, const uint8_t* src, int n) {
  const __m128i ones = _mm_set1_epi8(-1);
  const int count = 3 * n;
  int i = 0;
  for (; i + 48 <= count; i += 48) {
    const __m128i a = Load16(src + i), b = Load16(src + i + 16), c = Load16(src + i + 32);
    Store16(dst + i, _mm_xor_si128(a, ones));
    Store16(dst + i + 16, _mm_xor_si128(b, ones));
    Store16(dst + i + 32, _mm_xor_si128(c, ones));
  }
  ref::Negate24(dst + i, src + i, (count - i) / 3);
}

void NegateArgb(uint8_t* dst, const uint8_t* src, int n) {
  const __m128i colours = _mm_set1_epi32(0x00FFFFFF);
  int i = 0;
  for (; i + 4 <= n; i += 4) Store16(dst + 4 * i, _mm_xor_si128(Load16(src + 4 * i), colours));
  ref::NegateArgb(dst + 4 * i, src + 4 * i, n - i);
}

}  // namespace

void InitSsse3(Kernels* k) {
  k->blend[kRgb24][kArgb32] = Rgb24ToArgb;
  k->blend[kArgb32][kRgb24] = BlendArgbOnto24;
  k->blend[kArgb32][kArgb32] = BlendArgbOntoArgb;
  k->convert[kRgb24][kArgb32] = Rgb24ToArgb;
  k->convert[kArgb32][kRgb24] = ArgbToRgb24;
  k->reverse[kRgb24] = Reverse24;
  k->reverse[kArgb32] = Reverse32;
  k->quarterTurn[kRgb24] = TurnQuarter24;
  k->toPremul16[kRgb24] = Rgb24ToPremul16;
  k->toPremul16[kArgb32] = ArgbToPremul16;
  k->applyCoverage = ApplyCoverage;
  k->solidCoverage = SolidCoverage;
  k->premul16Onto[kRgb24] = Premul16Onto<false>;
  k->premul16Onto[kArgb32] = Premul16Onto<true>;
  k->negate[kRgb24] = Negate24;
  k->negate[kArgb32] = NegateArgb;
  k->quarterTurnNegated[kRgb24] = TurnQuarter24<true>;
}

}  // namespace gp::raster
