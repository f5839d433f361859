// The AVX2 tier of yuv_to_bgr (compiled with -mavx2, called only where the processor has it).
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "host/cli/yuv_to_bgr_internal.h"

namespace qv::cli::yuv_to_bgr_avx2 {
namespace {

using Plan = YuvToBgr::Plan;

// Filters outputs from `from` up to but not including `to` with the C tier's arithmetic, so that
// scalar and vector groups can mix within a row.
void HorizontalScalar(const Plan& p, const uint8_t* src, int16_t* out, int from, int to) {
  const int n = p.h.size;
  for (int x = from; x < to; ++x) {
    const uint8_t* s = src + p.h.pos[x];
    const int16_t* c = &p.h.coef[static_cast<size_t>(x) * n];
    int val = 0;
    for (int k = 0; k < n; ++k) val += s[k] * c[k];
    out[x] = static_cast<int16_t>(std::min(val >> 7, (1 << 15) - 1));
  }
}

// Byte shuffles from (B0..7 G0..7) and (R0..7 ..) in each lane to 24 bytes B G R B G R ...
struct Interleave {
  // Each lane turns 8 pixels into 24 bytes, more than one register lane holds, so there are masks
  // for bytes 0 to 15 and for bytes 16 to 23. B and G share a source register and R has its own;
  // the two shuffles are then ORed, which works because a position picked by one mask is 0x80 in
  // the other.
  __m256i bgFirst, rFirst, bgLast, rLast;
  Interleave() {
    alignas(32) uint8_t m[4][32];
    for (int lane = 0; lane < 2; ++lane)
      for (int b = 0; b < 16; ++b) {
        for (int part = 0; part < 2; ++part) {
          const int at = b + part * 16, i = at / 3, comp = at % 3;
          const bool inside = at < 24;
          // Byte 4 of the output is pixel 1, component 1, so it takes index 8 + 1 = 9, the second
          // G. Byte 5 is R of the same pixel and comes from the other mask. Positions from 24 on
          // stay zero.
          m[part * 2][lane * 16 + b] = inside && comp != 2 ? static_cast<uint8_t>(comp == 0 ? i : 8 + i) : 0x80;
          m[part * 2 + 1][lane * 16 + b] = inside && comp == 2 ? static_cast<uint8_t>(i) : 0x80;
        }
      }
    bgFirst = _mm256_load_si256(reinterpret_cast<const __m256i*>(m[0]));
    rFirst = _mm256_load_si256(reinterpret_cast<const __m256i*>(m[1]));
    bgLast = _mm256_load_si256(reinterpret_cast<const __m256i*>(m[2]));
    rLast = _mm256_load_si256(reinterpret_cast<const __m256i*>(m[3]));
  }
};

}  // namespace

// Filters one chroma row, 16 outputs per group, with the tables BuildGroups made. Filters of
// another size than 4 taps go wholly through the scalar loop, as do single groups whose taps span
// too far. Vector groups also fill the padded columns, which the ring has room for.
void Horizontal(const Plan& p, const uint8_t* src, int16_t* out) {
  if (p.h.size != 4) {
    HorizontalScalar(p, src, out, 0, p.width);
    return;
  }
  const int groups = static_cast<int>(p.groups.size());
  for (int g = 0; g < groups; ++g) {
    const Plan::Group& grp = p.groups[g];
    if (!grp.vector) {
      HorizontalScalar(p, src, out, g * Plan::kGroup, std::min((g + 1) * Plan::kGroup, p.width));
      continue;
    }
    // The first argument is the high lane, so outputs 8 to 15 read from baseHi and 0 to 7 from
    // baseLo.
    const __m256i s = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + grp.baseHi)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + grp.baseLo)));
    const __m256i* m = reinterpret_cast<const __m256i*>(&p.masks[static_cast<size_t>(g) * 128]);
    const __m256i* c = reinterpret_cast<const __m256i*>(&p.coefs[static_cast<size_t>(g) * 64]);
    // The shuffle lays out four widened samples per output, and the multiply-add leaves two
    // partial sums for each, which the horizontal add below joins.
    const __m256i a1 = _mm256_madd_epi16(_mm256_shuffle_epi8(s, _mm256_loadu_si256(m + 0)), _mm256_loadu_si256(c + 0));
    const __m256i b1 = _mm256_madd_epi16(_mm256_shuffle_epi8(s, _mm256_loadu_si256(m + 1)), _mm256_loadu_si256(c + 1));
    const __m256i a2 = _mm256_madd_epi16(_mm256_shuffle_epi8(s, _mm256_loadu_si256(m + 2)), _mm256_loadu_si256(c + 2));
    const __m256i b2 = _mm256_madd_epi16(_mm256_shuffle_epi8(s, _mm256_loadu_si256(m + 3)), _mm256_loadu_si256(c + 3));
    // In the low lane a1 holds outputs 0 and 1 and b1 outputs 2 and 3; h2 brings 4 to 7. The pack
    // then puts 0 to 7 in the low lane and 8 to 15 in the high one.
    const __m256i h1 = _mm256_srai_epi32(_mm256_hadd_epi32(a1, b1), 7);
    const __m256i h2 = _mm256_srai_epi32(_mm256_hadd_epi32(a2, b2), 7);
    // The saturating pack is libswscale's clip to 15 bits (no sum comes near -32768).
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + g * Plan::kGroup), _mm256_packs_epi32(h1, h2));
  }
}

// Produces 16 pixels per step with the same sums as OutputC. Taps are taken two at a time, so that
// one multiply-add handles two rows. The chroma rows must be readable up to the padded width,
// while the luma and output rows need just the picture's width.
void Output(const Plan& p, const uint8_t* luma, const int16_t* const* u, const int16_t* const* v,
            const int16_t* coef, uint8_t* dst) {
  static const Interleave shuffle;
  const int taps = p.v.size, pairs = (taps + 1) / 2;
  __m256i pairCoef[8];
  const int16_t* uRow[16];
  const int16_t* vRow[16];
  if (pairs > 8) return;  // the plan never has more than 16 vertical taps here
  for (int j = 0; j < pairs; ++j) {
    // An odd tap count leaves the last pair without a partner: with 3 taps, pair 1 reads row 2
    // twice and gives the second copy weight 0.
    const int a = 2 * j, b = std::min(a + 1, taps - 1);
    const int16_t cb = a + 1 < taps ? coef[a + 1] : 0;
    // The first weight goes in the low half, where the unpack puts the first row's sample. Casting
    // to uint16_t first stops a negative weight from spreading its sign over the other half.
    pairCoef[j] = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(coef[a]) |
                                                         (static_cast<uint32_t>(static_cast<uint16_t>(cb)) << 16)));
    uRow[2 * j] = u[a];
    uRow[2 * j + 1] = u[b];
    vRow[2 * j] = v[a];
    vRow[2 * j + 1] = v[b];
  }
  const __m256i bias = _mm256_set1_epi32((1 << 9) - (128 << 19));
  const __m256i yOffset = _mm256_set1_epi32(p.yOffset), yCoeff = _mm256_set1_epi32(p.yCoeff);
  const __m256i round = _mm256_set1_epi32(1 << 21);
  const __m256i v2r = _mm256_set1_epi32(p.v2r), v2g = _mm256_set1_epi32(p.v2g);
  const __m256i u2g = _mm256_set1_epi32(p.u2g), u2b = _mm256_set1_epi32(p.u2b);
  const __m256i zero = _mm256_setzero_si256();
  alignas(16) uint8_t lumaTail[16];
  alignas(32) uint8_t outTail[48];
  for (int x = 0; x < p.width; x += 16) {
    const bool tail = p.width - x < 16;
    const uint8_t* l = luma + x;
    if (tail) {
      // At width 100 the last step starts at 96 with 4 pixels left. Their luma is copied out and
      // zero-filled, since a 16-byte load could run past the row.
      std::memset(lumaTail, 0, sizeof lumaTail);
      std::memcpy(lumaTail, l, p.width - x);
      l = lumaTail;
    }
    __m256i uLo = bias, uHi = bias, vLo = bias, vHi = bias;
    for (int j = 0; j < pairs; ++j) {
      const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uRow[2 * j] + x));
      const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uRow[2 * j + 1] + x));
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vRow[2 * j] + x));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vRow[2 * j + 1] + x));
      // Unpacking works within lanes, so the Lo sums hold pixels 0 to 3 and 8 to 11, and the Hi
      // sums 4 to 7 and 12 to 15.
      uLo = _mm256_add_epi32(uLo, _mm256_madd_epi16(_mm256_unpacklo_epi16(u0, u1), pairCoef[j]));
      uHi = _mm256_add_epi32(uHi, _mm256_madd_epi16(_mm256_unpackhi_epi16(u0, u1), pairCoef[j]));
      vLo = _mm256_add_epi32(vLo, _mm256_madd_epi16(_mm256_unpacklo_epi16(v0, v1), pairCoef[j]));
      vHi = _mm256_add_epi32(vHi, _mm256_madd_epi16(_mm256_unpackhi_epi16(v0, v1), pairCoef[j]));
    }
    const __m256i y16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l)));
    __m256i out16[3];  // B, G, R
    for (int half = 0; half < 2; ++half) {
      const __m256i U = _mm256_srai_epi32(half ? uHi : uLo, 10);
      const __m256i V = _mm256_srai_epi32(half ? vHi : vLo, 10);
      // Luma is unpacked in the same way, which keeps it in step with the chroma halves.
      const __m256i y32 = half ? _mm256_unpackhi_epi16(y16, zero) : _mm256_unpacklo_epi16(y16, zero);
      const __m256i Y =
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_slli_epi32(y32, 9), yOffset), yCoeff), round);
      // The 32-bit multiplies and adds wrap, as the unsigned arithmetic of the C tier does.
      const __m256i R = _mm256_srai_epi32(_mm256_add_epi32(Y, _mm256_mullo_epi32(V, v2r)), 22);
      const __m256i G = _mm256_srai_epi32(
          _mm256_add_epi32(_mm256_add_epi32(Y, _mm256_mullo_epi32(V, v2g)), _mm256_mullo_epi32(U, u2g)), 22);
      const __m256i B = _mm256_srai_epi32(_mm256_add_epi32(Y, _mm256_mullo_epi32(U, u2b)), 22);
      if (half == 0) {
        out16[0] = B;
        out16[1] = G;
        out16[2] = R;
      } else {
        // Packing the two halves restores pixel order. After the shift by 22 values lie within
        // -512 to 511, so this signed pack changes none of them.
        out16[0] = _mm256_packs_epi32(out16[0], B);
        out16[1] = _mm256_packs_epi32(out16[1], G);
        out16[2] = _mm256_packs_epi32(out16[2], R);
      }
    }
    // The unsigned pack clamps to 0..255 as libswscale's clip to 30 bits does.
    const __m256i bg = _mm256_packus_epi16(out16[0], out16[1]);
    const __m256i rr = _mm256_packus_epi16(out16[2], out16[2]);
    const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(bg, shuffle.bgFirst), _mm256_shuffle_epi8(rr, shuffle.rFirst));
    const __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(bg, shuffle.bgLast), _mm256_shuffle_epi8(rr, shuffle.rLast));
    uint8_t* d = tail ? outTail : dst + static_cast<size_t>(x) * 3;
    // Pixels 0 to 7 fill bytes 0 to 23 and pixels 8 to 15 bytes 24 to 47. The 8-byte stores keep
    // the write to exactly 48 bytes, so a full step does not touch what follows the row.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_castsi256_si128(last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 40), _mm256_extracti128_si256(last, 1));
    // Copies just the real pixels, 12 bytes when 4 are left.
    if (tail) std::memcpy(dst + static_cast<size_t>(x) * 3, outTail, static_cast<size_t>(p.width - x) * 3);
  }
}

}  // namespace qv::cli::yuv_to_bgr_avx2
