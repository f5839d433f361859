/*
 * Converts packed BGR pictures to planar YUV 4:2:0 or 4:4:4, aiming at the very bytes libswscale
 * gives. Make turns a spec into coefficients, filters and buffers; Convert then walks the input
 * rows downwards, writing luma at once and holding filtered chroma in a ring until an output row
 * has all its input. MakeVerified hands out a converter only after a probe picture came out equal
 * to the reference's. The ring belongs to the converter, so one converter must not run two
 * conversions at once.
 */
#include "host/cli/bgr_to_yuv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "host/cli/bgr_to_yuv_kernels.h"
#include "host/cli/sws_filter.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace qv::cli {

using bgr_to_yuv::Coefficients;
using bgr_to_yuv::Kernels;

namespace {

// libswscale's rgb2yuv table for a destination matrix (always built for limited range: a
// full-range output goes through the range step instead), in 1/32768.
Coefficients TableFor(const int* table) {
  // The table holds YUV to RGB factors, and the steps below solve them for RGB to YUV. The
  // products need 64 bits: ONE * ONE alone is 2^32. For the BT.601 table Cy comes to about 1.98 *
  // 2^32, so gy = 2^47 / Cy is about 16519.
  const int64_t ONE = 65536;
  int64_t vr = table[0], ub = table[1], ug = -table[2], vg = -table[3];
  const int64_t cy = ONE * 255 / 219;
  const int64_t W = SwsRoundedDiv(ONE * ONE * ug, ub);
  const int64_t V = SwsRoundedDiv(ONE * ONE * vg, vr);
  const int64_t Z = ONE * ONE - W - V;
  const int64_t Cy = SwsRoundedDiv(cy * Z, ONE), Cu = SwsRoundedDiv(ub * Z, ONE), Cv = SwsRoundedDiv(vr * Z, ONE);
  const int64_t S = 1 << 15;
  Coefficients k;
  k.ry = static_cast<int32_t>(-SwsRoundedDiv(S * V, Cy));
  k.gy = static_cast<int32_t>(SwsRoundedDiv(S * ONE * ONE, Cy));
  k.by = static_cast<int32_t>(-SwsRoundedDiv(S * W, Cy));
  k.ru = static_cast<int32_t>(SwsRoundedDiv(S * V, Cu));
  k.gu = static_cast<int32_t>(-SwsRoundedDiv(S * ONE * ONE, Cu));
  k.bu = static_cast<int32_t>(SwsRoundedDiv(S * (Z + W), Cu));
  k.rv = static_cast<int32_t>(SwsRoundedDiv(S * (V + Z), Cv));
  k.gv = static_cast<int32_t>(-SwsRoundedDiv(S * ONE * ONE, Cv));
  k.bv = static_cast<int32_t>(SwsRoundedDiv(S * W, Cv));
  // The default (BT.601) table is the rounded textbook values instead.
  if (std::memcmp(table, sws_getCoefficients(SWS_CS_DEFAULT), 4 * sizeof(int)) == 0) {
    // Adding 0.5 and truncating rounds to nearest only for positive values, so the signs are put
    // on outside. For gy, 0.587 * 219 / 255 * 32768 = 16519.3 is stored as 16519.
    auto at = [](double c, int scale) { return static_cast<int32_t>(c * scale / 255 * (1 << 15) + 0.5); };
    k.by = at(0.114, 219);
    k.bv = -at(0.081, 224);
    k.bu = at(0.500, 224);
    k.gy = at(0.587, 219);
    k.gv = -at(0.419, 224);
    k.gu = -at(0.331, 224);
    k.ry = at(0.299, 219);
    k.rv = at(0.500, 224);
    k.ru = -at(0.169, 224);
  }
  return k;
}

// ---- The plain tier ----

void LumaRowC(const uint8_t* bgr, int width, const Coefficients& k, bool full, uint8_t* y) {
  for (int x = 0; x < width; ++x) y[x] = bgr_to_yuv::LumaPixel(bgr + 3 * x, k, full);
}

// Here width counts pairs of 6 bytes, not pixels.
void ChromaPairsRowC(const uint8_t* bgr, int width, const Coefficients& k, bool full, int16_t* u, int16_t* v) {
  for (int x = 0; x < width; ++x) bgr_to_yuv::ChromaPair(bgr + 6 * x, k, full, u + x, v + x);
}

void LumaPairsRowC(const uint8_t* bgr, int width, const Coefficients& k, bool full, uint8_t* y, int16_t* u, int16_t* v) {
  LumaRowC(bgr, width, k, full, y);
  ChromaPairsRowC(bgr, width / 2, k, full, u, v);
}

void LumaFullRowC(const uint8_t* bgr, int width, const Coefficients& k, bool full, uint8_t* y, int16_t* u, int16_t* v) {
  for (int x = 0; x < width; ++x) {
    y[x] = bgr_to_yuv::LumaPixel(bgr + 3 * x, k, full);
    bgr_to_yuv::ChromaOfPixel(bgr + 3 * x, k, full, u + x, v + x);
  }
}

void VerticalRowC(const int16_t* const* rows, const int16_t* filter, int taps, int width, uint8_t* out) {
  // A block of sums at a time, tap after tap: loops the compiler can vectorise.
  constexpr int kBlock = 64;
  int32_t sum[kBlock];
  int x = 0;
  for (; x + kBlock <= width; x += kBlock) {
    // 64 << 12 is half of 1 << 19, so the shift rounds to nearest. Samples carry 7 extra bits and
    // taps 12: a neutral 16384 under taps that add to 4096 gives 2^26, and 2^26 >> 19 is 128.
    for (int i = 0; i < kBlock; ++i) sum[i] = 64 << 12;
    for (int t = 0; t < taps; ++t) {
      const int16_t* row = rows[t] + x;
      const int f = filter[t];
      for (int i = 0; i < kBlock; ++i) sum[i] += row[i] * f;
    }
    for (int i = 0; i < kBlock; ++i) out[x + i] = bgr_to_yuv::Clip8(sum[i] >> 19);
  }
  for (; x < width; ++x) out[x] = bgr_to_yuv::VerticalPixel(rows, filter, taps, x);
}

const Kernels& KernelsFor(BgrToYuvTier tier) {
  static const Kernels c = [] {
    Kernels k{};
    bgr_to_yuv::InitC(&k);
    return k;
  }();
  // Starts as a copy of the plain set, so an entry InitAvx2 leaves alone still has a working loop.
  static const Kernels avx2 = [] {
    Kernels k = c;
    bgr_to_yuv::InitAvx2(&k);
    return k;
  }();
  return tier == BgrToYuvTier::Avx2 ? avx2 : c;
}

bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// The J formats share the layout of the others; the range comes from the spec, not from here. On
// false, chroma420 is left as it was.
bool Handled(AVPixelFormat f, bool* chroma420) {
  switch (f) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: *chroma420 = true; return true;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: *chroma420 = false; return true;
    default: return false;
  }
}

}  // namespace

namespace bgr_to_yuv {
void InitC(Kernels* k) {
  k->luma = LumaRowC;
  k->chromaPairs = ChromaPairsRowC;
  k->lumaPairs = LumaPairsRowC;
  k->lumaFull = LumaFullRowC;
  k->vertical = VerticalRowC;
}
}  // namespace bgr_to_yuv

struct BgrToYuv::Impl {
  BgrToYuvTier tier = BgrToYuvTier::C;
  const Kernels* kernels = nullptr;
  int width = 0, height = 0;
  bool full = false;
  Coefficients k{};
  bool pairs = false;        // chroma read from pixel pairs (even widths), else from each pixel
  int chromaSrcW = 0;        // samples per row read from the picture
  int chromaW = 0, chromaH = 0;
  ScaleFilter h, v;
  bool hCopy = false;  // the horizontal chroma filter copies (no filtering)
  // The horizontally filtered chroma of the last v.size input rows, slot = row % v.size.
  std::vector<int16_t> ringU, ringV;
  std::vector<int16_t> lineU, lineV;  // a row's chroma before a horizontal filter

  // Rows r and r + v.size share a slot: with v.size 4, row 5 overwrites row 1. An output row draws
  // on at most v.size consecutive rows, so these never collide.
  int16_t* slotU(int r) { return ringU.data() + static_cast<size_t>(r % v.size) * chromaW; }
  int16_t* slotV(int r) { return ringV.data() + static_cast<size_t>(r % v.size) * chromaW; }

  // Fills one ring row, U into u and V into out: samples are first worked out at 14 bits, then
  // filtered to chromaW samples at 15.
  void Chroma(const uint8_t* row, int16_t* u, int16_t* out) {
    if (pairs && hCopy) {
      kernels->chromaPairs(row, chromaW, k, full, u, out);
      return;
    }
    for (int x = 0; x < chromaSrcW; ++x) {
      if (pairs) {
        const uint8_t* p = row + 6 * x;
        const int b = p[0] + p[3], g = p[1] + p[4], r = p[2] + p[5];
        // A sum of two pixels is twice as large, so bias and shift each go one bit further than
        // for a single pixel. Grey adds next to nothing, which leaves (256 << 15) >> 10 = 8192,
        // the midpoint at 14 bits.
        lineU[x] = static_cast<int16_t>((k.ru * r + k.gu * g + k.bu * b + (256 << 15) + (1 << 9)) >> 10);
        lineV[x] = static_cast<int16_t>((k.rv * r + k.gv * g + k.bv * b + (256 << 15) + (1 << 9)) >> 10);
      } else {
        const uint8_t* p = row + 3 * x;
        lineU[x] = static_cast<int16_t>((k.ru * p[2] + k.gu * p[1] + k.bu * p[0] + (256 << 14) + (1 << 8)) >> 9);
        lineV[x] = static_cast<int16_t>((k.rv * p[2] + k.gv * p[1] + k.bv * p[0] + (256 << 14) + (1 << 8)) >> 9);
      }
    }
    for (int i = 0; i < chromaW; ++i) {
      const int16_t* taps = &h.coef[static_cast<size_t>(i) * h.size];
      int su = 0, sv = 0;
      // Taps that reach past the row's end are left out.
      for (int j = 0; j < h.size && h.pos[i] + j < chromaSrcW; ++j) {
        su += static_cast<uint16_t>(lineU[h.pos[i] + j]) * taps[j];
        sv += static_cast<uint16_t>(lineV[h.pos[i] + j]) * taps[j];
      }
      // Taps that add to 1 << 14 and a shift of 13 double the scale, from 8192 to 16384. Bicubic
      // overshoot could pass 32767 and turn negative in int16_t, hence the cap.
      int cu = std::min(su >> 13, 32767), cv = std::min(sv >> 13, 32767);
      if (full) {
        cu = bgr_to_yuv::ChromaFullRange(cu);
        cv = bgr_to_yuv::ChromaFullRange(cv);
      }
      u[i] = static_cast<int16_t>(cu);
      out[i] = static_cast<int16_t>(cv);
    }
  }

  void Convert(const uint8_t* src, ptrdiff_t stride, uint8_t* const dst[3], const int dstStride[3]) {
    const int16_t* rowsU[64];
    const int16_t* rowsV[64];
    int next = 0;  // the next chroma row to write
    for (int r = 0; r < height; ++r) {
      const uint8_t* row = src + stride * r;
      uint8_t* y = dst[0] + static_cast<ptrdiff_t>(dstStride[0]) * r;
      if (pairs && hCopy) {
        kernels->lumaPairs(row, width, k, full, y, slotU(r), slotV(r));
      } else if (!pairs && hCopy) {
        kernels->lumaFull(row, width, k, full, y, slotU(r), slotV(r));
      } else {
        kernels->luma(row, width, k, full, y);
        Chroma(row, slotU(r), slotV(r));
      }
      // Every chroma row whose input rows are all in is written.
      while (next < chromaH) {
        // Taps are cut off at the picture's bottom. With v.size 4 and first 3 the output row waits
        // for r = 6; at height 5 it has 2 taps and goes out at r = 4. No row waits past height -
        // 1, so all are written when the loop ends.
        const int first = v.pos[next];
        const int taps = std::min(v.size, height - first);
        if (first + taps - 1 > r) break;
        for (int t = 0; t < taps; ++t) {
          rowsU[t] = slotU(first + t);
          rowsV[t] = slotV(first + t);
        }
        const int16_t* filter = &v.coef[static_cast<size_t>(next) * v.size];
        kernels->vertical(rowsU, filter, taps, chromaW, dst[1] + static_cast<ptrdiff_t>(dstStride[1]) * next);
        kernels->vertical(rowsV, filter, taps, chromaW, dst[2] + static_cast<ptrdiff_t>(dstStride[2]) * next);
        ++next;
      }
    }
  }
};

std::unique_ptr<BgrToYuv> BgrToYuv::Make(const BgrToYuvSpec& s, BgrToYuvTier tier) {
  bool chroma420 = false;
  if (s.width < 1 || s.height < 1 || !s.coefficients || !Handled(s.dstFormat, &chroma420)) return nullptr;
  // At an odd width libswscale's last 4:2:0 chroma column depends on memory past the row
  // (it changes from run to run): there is nothing to match.
  if (chroma420 && (s.width & 1)) return nullptr;
  // Comes before the kernels are picked, since AVX2 code on a processor without it would fault.
  if (tier == BgrToYuvTier::Avx2 && !ProcessorHasAvx2()) return nullptr;
  auto m = std::make_unique<Impl>();
  m->tier = tier;
  m->kernels = &KernelsFor(tier);
  m->width = s.width;
  m->height = s.height;
  m->full = s.dstRange != 0;
  m->k = TableFor(s.coefficients);
  const int dstSub = chroma420 ? 1 : 0;
  // libswscale reads an RGB picture's chroma from pixel pairs when the width is even and
  // the output has no more chroma samples than pairs.
  m->pairs = (s.width & 1) == 0 && (s.width >> dstSub) <= (s.width >> 1);
  const int srcSub = m->pairs ? 1 : 0;
  m->chromaSrcW = (s.width + srcSub) >> srcSub;
  m->chromaW = (s.width + dstSub) >> dstSub;
  m->chromaH = (s.height + dstSub) >> dstSub;
  // Source samples per output sample in 16.16 fixed point, rounded: 1080 rows to 540 give a yInc
  // of 131072, or 2.0. The 64-bit shift keeps sizes from 32768 up from overflowing.
  const int xInc = static_cast<int>(((static_cast<int64_t>(m->chromaSrcW) << 16) + (m->chromaW >> 1)) / m->chromaW);
  const int yInc = static_cast<int>(((static_cast<int64_t>(s.height) << 16) + (m->chromaH >> 1)) / m->chromaH);
  // The scales 1 << 14 and 1 << 12 belong to the shifts of 13 in Chroma and 19 in the vertical
  // pass; they have to change together.
  m->h = SwsBicubicFilter(xInc, m->chromaSrcW, m->chromaW, 4, 1 << 14, SwsChromaSite(srcSub), SwsChromaSite(dstSub));
  m->v = SwsBicubicFilter(yInc, s.height, m->chromaH, 2, 1 << 12, SwsChromaSite(0), SwsChromaSite(dstSub));
  m->hCopy = m->chromaSrcW == m->chromaW && m->h.IsCopy(1 << 14);
  // Convert's rowsU and rowsV have 64 entries.
  if (m->v.size > 64) return nullptr;
  m->ringU.assign(static_cast<size_t>(m->v.size) * m->chromaW, 0);
  m->ringV.assign(m->ringU.size(), 0);
  m->lineU.assign(m->chromaSrcW, 0);
  m->lineV.assign(m->chromaSrcW, 0);
  return std::unique_ptr<BgrToYuv>(new BgrToYuv(std::move(m)));
}

BgrToYuvTier BgrToYuv::BestTier() {
  // Decided once, so a later change of the variable has no effect. "c" and "ssse3" both lead to
  // the plain tier; any other value leaves the choice to the processor.
  static const BgrToYuvTier best = [] {
    const char* cap = std::getenv("QUORVANE_CPU");
    if (cap && (std::strcmp(cap, "c") == 0 || std::strcmp(cap, "ssse3") == 0)) return BgrToYuvTier::C;
    return ProcessorHasAvx2() ? BgrToYuvTier::Avx2 : BgrToYuvTier::C;
  }();
  return best;
}

namespace {

// A picture no filter treats kindly: noise, with runs of black, white and the primaries.
std::vector<uint8_t> ProbePicture(int width, int height) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3);
  uint32_t state = 0x9e3779b9u ^ static_cast<uint32_t>(width * 131 + height);
  for (size_t i = 0; i < p.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    p[i] = static_cast<uint8_t>(state >> 24);
  }
  static const uint8_t kSolid[][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int y = 0; y < height; ++y) {
    // Rows 3, 10, 17 and so on get a solid left half, black on row 3 and white on row 10, which
    // meets the noise at a hard edge.
    if (y % 7 != 3) continue;
    const uint8_t* c = kSolid[(y / 7) % 5];
    for (int x = 0; x < width / 2; ++x) std::memcpy(&p[(static_cast<size_t>(y) * width + x) * 3], c, 3);
  }
  return p;
}

bool SameAsReference(BgrToYuv* ours, const BgrToYuvSpec& s, SwsContext* reference) {
  const std::vector<uint8_t> picture = ProbePicture(s.width, s.height);
  // Null to begin with, so the av_freep calls below may run even when an allocation failed.
  uint8_t* planes[2][4] = {};
  int strides[2][4] = {};
  bool same = true;
  for (int n = 0; n < 2 && same; ++n)
    same = av_image_alloc(planes[n], strides[n], s.width, s.height, s.dstFormat, 32) >= 0;
  if (same) {
    const uint8_t* src[4] = {picture.data()};
    const int srcStride[4] = {s.width * 3};
    same = sws_scale(reference, src, srcStride, 0, s.height, planes[0], strides[0]) == s.height;
    ours->Convert(picture.data(), s.width * 3, planes[1], strides[1]);
    const bool chroma420 = s.dstFormat == AV_PIX_FMT_YUV420P || s.dstFormat == AV_PIX_FMT_YUVJ420P;
    for (int p = 0; p < 3 && same; ++p) {
      const int w = p && chroma420 ? (s.width + 1) / 2 : s.width;
      const int h = p && chroma420 ? (s.height + 1) / 2 : s.height;
      for (int y = 0; y < h && same; ++y)
        same = std::memcmp(planes[0][p] + static_cast<ptrdiff_t>(strides[0][p]) * y,
                           planes[1][p] + static_cast<ptrdiff_t>(strides[1][p]) * y, w) == 0;
    }
  }
  av_freep(&planes[0][0]);
  av_freep(&planes[1][0]);
  return same;
}

}  // namespace

std::unique_ptr<BgrToYuv> BgrToYuv::MakeVerified(const BgrToYuvSpec& s, SwsContext* reference) {
  // The plain loops are slower than libswscale's own SIMD code: without AVX2 it keeps the job.
  if (BestTier() != BgrToYuvTier::Avx2 || !reference) return nullptr;
  std::unique_ptr<BgrToYuv> made = Make(s, BgrToYuvTier::Avx2);
  if (!made) return nullptr;
  using Key = std::tuple<int, int, int, int, int, int, int, int>;
  static std::mutex lock;
  static std::map<Key, bool> verdicts;
  // Holds each field of the spec that Make reads. The reference is not in it, so it has to be set
  // up for the same conversion as s.
  const Key key{s.width,          s.height,         s.dstFormat,      s.dstRange,
                s.coefficients[0], s.coefficients[1], s.coefficients[2], s.coefficients[3]};
  // Held through the comparison too, so of two threads with the same key one compares and the
  // other finds the verdict.
  std::lock_guard<std::mutex> guard(lock);
  auto found = verdicts.find(key);
  if (found == verdicts.end()) found = verdicts.emplace(key, SameAsReference(made.get(), s, reference)).first;
  return found->second ? std::move(made) : nullptr;
}

BgrToYuv::BgrToYuv(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
BgrToYuv::~BgrToYuv() = default;
BgrToYuvTier BgrToYuv::tier() const { return m_impl->tier; }

void BgrToYuv::Convert(const uint8_t* src, ptrdiff_t srcStride, uint8_t* const dst[3], const int dstStride[3]) {
  m_impl->Convert(src, srcStride, dst, dstStride);
}

}  // namespace qv::cli
