// The AVX2 row kernels: 32 pixels a step, the same integer steps as the plain ones (the
// 32-bit sums are libswscale's exactly), the ends of rows by the plain code.
#include <immintrin.h>

#include "host/cli/bgr_to_yuv_kernels.h"

namespace qv::cli::bgr_to_yuv {
namespace {

// pshufb masks taking channel c of 16 pixels out of three 16-byte blocks (48 bytes).
struct Masks {
  // The same 16 indices sit in both lanes, because pshufb looks up within each 128-bit lane. A
  // negative index gives a zero byte, so the results for the three blocks can simply be ORed
  // together.
  __m256i m[3][3];  // [channel][block]
  Masks() {
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) {
        alignas(32) int8_t bytes[32];
        for (int i = 0; i < 16; ++i) {
          const int at = 3 * i + c;
          // For c = 1 and i = 5, at = 16: the byte is index 0 of block 1, and the masks for blocks
          // 0 and 2 hold -128 there.
          bytes[i] = bytes[i + 16] = static_cast<int8_t>(at / 16 == k ? at % 16 : -128);
        }
        m[c][k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
      }
  }
};

const Masks& TheMasks() {
  // Built on the first call, not at program start, so a processor without AVX2 never runs the
  // constructor's instructions.
  static const Masks masks;
  return masks;
}

// Puts two separate 16-byte blocks in the two lanes, since the byte shuffles and unpacks used here
// do not cross lanes. The loads are unaligned, so rows may start anywhere.
inline __m256i Load2(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// 32 BGR24 pixels into their B, G and R bytes, in order (lane 0: pixels 0-15).
inline void Split(const uint8_t* p, const Masks& m, __m256i* b, __m256i* g, __m256i* r) {
  // Pixels 0-15 are bytes 0-47 and pixels 16-31 are bytes 48-95, so lane 1 of each register holds
  // the block 48 bytes after the one in lane 0. Exactly 96 bytes are read.
  const __m256i in0 = Load2(p, p + 48), in1 = Load2(p + 16, p + 64), in2 = Load2(p + 32, p + 80);
  __m256i* out[3] = {b, g, r};
  for (int c = 0; c < 3; ++c)
    *out[c] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(in0, m.m[c][0]), _mm256_shuffle_epi8(in1, m.m[c][1])),
                              _mm256_shuffle_epi8(in2, m.m[c][2]));
}

// Builds the word pair that madd multiplies by. Going through uint16_t stops the sign bits of a
// negative `lo` from overwriting `hi`: (-1, 2) becomes 0x0002FFFF. madd reads both back as signed,
// so they must fit int16.
inline __m256i Pair16(int lo, int hi) {
  return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(lo))) |
                                            (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}

// Eight 32-bit sums of (b, g) and (r, 0) word pairs: 15-bit samples after the range step.
struct Weights {
  __m256i bg, r0, offset;
  int shift;
};

inline __m256i Sample15(__m256i bg, __m256i r0, const Weights& w, bool full, bool luma) {
  // Limited-range black in luma: 0 + 524288 + 256, shifted right by 9, is 1024; doubled it is
  // 2048, which is 16 << 7.
  __m256i s = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg, w.bg), _mm256_madd_epi16(r0, w.r0)), w.offset);
  // The low bit is dropped and then put back as zero, as LumaPixel does with y14 * 2. A single
  // shift by one bit less would keep that bit and change the bytes.
  s = _mm256_slli_epi32(_mm256_srai_epi32(s, w.shift), 1);
  s = _mm256_min_epi32(s, _mm256_set1_epi32(32767));
  if (full) {
    // The caps are the largest inputs whose result still fits int16: luma 30189 gives 32767 while
    // 30190 would give 32768, and chroma 30775 and 30776 do the same. These constants must stay
    // equal to those in LumaFullRange and ChromaFullRange.
    if (luma)
      s = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(_mm256_min_epi32(s, _mm256_set1_epi32(30189)),
                                                                _mm256_set1_epi32(19077)),
                                             _mm256_set1_epi32(39057361)),
                            14);
    else
      s = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(_mm256_min_epi32(s, _mm256_set1_epi32(30775)),
                                                                _mm256_set1_epi32(4663)),
                                             _mm256_set1_epi32(9289992)),
                            12);
  }
  return s;
}

// 16 samples from 16-bit B, G, R (in order): 16 words, in order.
inline __m256i Samples16(__m256i b, __m256i g, __m256i r, const Weights& w, bool full, bool luma) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = Sample15(_mm256_unpacklo_epi16(b, g), _mm256_unpacklo_epi16(r, zero), w, full, luma);
  const __m256i hi = Sample15(_mm256_unpackhi_epi16(b, g), _mm256_unpackhi_epi16(r, zero), w, full, luma);
  // Unpack and pack both work per lane, so the pack restores the order the unpacks split.
  return _mm256_packs_epi32(lo, hi);
}

Weights LumaWeights(const Coefficients& k) {
  return {Pair16(k.by, k.gy), Pair16(k.ry, 0), _mm256_set1_epi32((32 << 14) + (1 << 8)), 9};
}
// Takes the coefficients as r, g, b but pairs them as b, g. The inputs are sums of two pixels, so
// the offset is doubled and the shift is 10 instead of 9, which also does the averaging. Grey
// gives 8389120 >> 10 = 8192, doubled 16384, or 128 << 7.
Weights ChromaWeights(int r, int g, int b) { return {Pair16(b, g), Pair16(r, 0), _mm256_set1_epi32((256 << 15) + (1 << 9)), 10}; }

// Luma of 32 pixels, 8-bit, in order.
inline __m256i Luma32(__m256i b, __m256i g, __m256i r, const Weights& w, bool full) {
  const __m256i zero = _mm256_setzero_si256(), round = _mm256_set1_epi16(64);
  // Unpacking within lanes: the low half holds pixels 0-7 and 16-23, the high half the rest;
  // packing the halves back undoes it.
  __m256i lo = Samples16(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(g, zero), _mm256_unpacklo_epi8(r, zero), w,
                         full, true);
  __m256i hi = Samples16(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(g, zero), _mm256_unpackhi_epi8(r, zero), w,
                         full, true);
  // The add must saturate: 32767 + 64 would wrap to a negative word and end as 0. Saturated, it
  // shifts down to 255, the value Clip8 gives in LumaPixel.
  lo = _mm256_srai_epi16(_mm256_adds_epi16(lo, round), 7);
  hi = _mm256_srai_epi16(_mm256_adds_epi16(hi, round), 7);
  return _mm256_packus_epi16(lo, hi);
}

void LumaRowAvx2(const uint8_t* bgr, int width, const Coefficients& k, bool full, uint8_t* y) {
  const Masks& m = TheMasks();
  const Weights w = LumaWeights(k);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i b, g, r;
    Split(bgr + 3 * x, m, &b, &g, &r);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), Luma32(b, g, r, w, full));
  }
  // The last width % 32 pixels. A vector step here would read and write past the row.
  for (; x < width; ++x) y[x] = LumaPixel(bgr + 3 * x, k, full);
}

// `width` counts pixel pairs, so a step of 16 takes 96 bytes and the row must hold 6 * width
// bytes.
void ChromaPairsRowAvx2(const uint8_t* bgr, int width, const Coefficients& k, bool full, int16_t* u, int16_t* v) {
  const Masks& m = TheMasks();
  const Weights wu = ChromaWeights(k.ru, k.gu, k.bu), wv = ChromaWeights(k.rv, k.gv, k.bv);
  // maddubs with ones adds neighbouring bytes, up to 510 a pair. Split leaves pixels in order, so
  // neighbours are the two pixels of a pair.
  const __m256i ones = _mm256_set1_epi8(1);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i b, g, r;
    Split(bgr + 6 * x, m, &b, &g, &r);
    // Each pixel pair's sums, 16 words in order.
    const __m256i b2 = _mm256_maddubs_epi16(b, ones), g2 = _mm256_maddubs_epi16(g, ones), r2 = _mm256_maddubs_epi16(r, ones);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + x), Samples16(b2, g2, r2, wu, full, false));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x), Samples16(b2, g2, r2, wv, full, false));
  }
  for (; x < width; ++x) ChromaPair(bgr + 6 * x, k, full, u + x, v + x);
}

void LumaPairsRowAvx2(const uint8_t* bgr, int width, const Coefficients& k, bool full, uint8_t* y, int16_t* u,
                      int16_t* v) {
  const Masks& m = TheMasks();
  const Weights wy = LumaWeights(k), wu = ChromaWeights(k.ru, k.gu, k.bu), wv = ChromaWeights(k.rv, k.gv, k.bv);
  const __m256i ones = _mm256_set1_epi8(1);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i b, g, r;
    Split(bgr + 3 * x, m, &b, &g, &r);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), Luma32(b, g, r, wy, full));
    const __m256i b2 = _mm256_maddubs_epi16(b, ones), g2 = _mm256_maddubs_epi16(g, ones), r2 = _mm256_maddubs_epi16(r, ones);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + x / 2), Samples16(b2, g2, r2, wu, full, false));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x / 2), Samples16(b2, g2, r2, wv, full, false));
  }
  // Has to run before the luma tail, which moves x on. At width 66 the vector loop stops at 64,
  // leaving pair 32 here and pixels 64 and 65 below.
  for (int c = x / 2; c < width / 2; ++c) ChromaPair(bgr + 6 * c, k, full, u + c, v + c);
  for (; x < width; ++x) y[x] = LumaPixel(bgr + 3 * x, k, full);
}

void LumaFullRowAvx2(const uint8_t* bgr, int width, const Coefficients& k, bool full, uint8_t* y, int16_t* u,
                     int16_t* v) {
  const Masks& m = TheMasks();
  const Weights wy = LumaWeights(k);
  // Single pixels, not pair sums, so the luma shift of 9 applies with half the offset of
  // ChromaWeights.
  const Weights wu = {Pair16(k.bu, k.gu), Pair16(k.ru, 0), _mm256_set1_epi32((256 << 14) + (1 << 8)), 9};
  const Weights wv = {Pair16(k.bv, k.gv), Pair16(k.rv, 0), wu.offset, 9};
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i b, g, r;
    Split(bgr + 3 * x, m, &b, &g, &r);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), Luma32(b, g, r, wy, full));
    const __m256i bl = _mm256_unpacklo_epi8(b, zero), gl = _mm256_unpacklo_epi8(g, zero), rl = _mm256_unpacklo_epi8(r, zero);
    const __m256i bh = _mm256_unpackhi_epi8(b, zero), gh = _mm256_unpackhi_epi8(g, zero), rh = _mm256_unpackhi_epi8(r, zero);
    int16_t* outs[2] = {u, v};
    const Weights* ws[2] = {&wu, &wv};
    for (int c = 0; c < 2; ++c) {
      // Low half: pixels 0-7 and 16-23; high half: 8-15 and 24-31.
      const __m256i lo = Samples16(bl, gl, rl, *ws[c], full, false), hi = Samples16(bh, gh, rh, *ws[c], full, false);
      // The samples stay 16-bit, so no final byte pack puts the lanes back in order as in Luma32.
      // 0x20 joins the low lanes (pixels 0-15) and 0x31 the high ones (16-31).
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs[c] + x), _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs[c] + x + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
  }
  for (; x < width; ++x) {
    y[x] = LumaPixel(bgr + 3 * x, k, full);
    ChromaOfPixel(bgr + 3 * x, k, full, u + x, v + x);
  }
}

void VerticalRowAvx2(const int16_t* const* rows, const int16_t* filter, int taps, int width, uint8_t* out) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    // Half of 1 << 19, for rounding: the shift by 19 removes the 7 extra bits of the samples and
    // the 12 of the filter weights.
    __m256i lo = _mm256_set1_epi32(64 << 12), hi = lo;
    for (int t = 0; t < taps; t += 2) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + x));
      // With an odd number of taps the last row is paired with zeros, so rows[taps] and
      // filter[taps] are not touched.
      const bool pair = t + 1 < taps;
      const __m256i b = pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + x)) : _mm256_setzero_si256();
      const __m256i f = Pair16(filter[t], pair ? filter[t + 1] : 0);
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), f));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), f));
    }
    // Negative weights can push a sum outside 0-255; the saturating packs clamp it as Clip8 does
    // in VerticalPixel.
    const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(lo, 19), _mm256_srai_epi32(hi, 19));
    // Each lane now holds its 8 bytes twice. 0x08 picks quadwords 0 and 2, bringing the 16
    // distinct bytes together in the low half.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
  }
  for (; x < width; ++x) out[x] = VerticalPixel(rows, filter, taps, x);
}

}  // namespace

// Sets all five entries, so the table needs no earlier InitC. Storing the addresses runs none of
// the kernels.
void InitAvx2(Kernels* k) {
  k->luma = LumaRowAvx2;
  k->chromaPairs = ChromaPairsRowAvx2;
  k->lumaPairs = LumaPairsRowAvx2;
  k->lumaFull = LumaFullRowAvx2;
  k->vertical = VerticalRowAvx2;
}

}  // namespace qv::cli::bgr_to_yuv
