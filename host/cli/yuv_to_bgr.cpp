/*
 * Converts 4:2:0 pictures to BGR24 row by row and decides whether the result may replace
 * libswscale's. Make builds a plan of filter tables, colour factors and working rows. Convert
 * filters the chroma rows an output row needs into a ring, then blends them vertically and joins
 * them with the luma row, using the C kernels here or the AVX2 ones. MakeCheckedYuvToBgr builds a
 * converter, compares it with libswscale on a probe picture if the configuration is new, and hands
 * it out when the bytes agree. Convert writes to the plan's working rows; the probe verdicts sit
 * in a map behind a lock.
 */
#include "host/cli/yuv_to_bgr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "host/cli/convert.h"
#include "host/cli/yuv_to_bgr_internal.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
}
#include "win32/thread_safety.h"

namespace qv::cli {
namespace {

// libswscale's float-to-16-bit rounding of its 16.16 colour coefficients.
int32_t RoundToInt16(int64_t f) {
  // Adding half before the shift rounds to nearest: 98304, which is 1.5 in 16.16, gives 2.
  const int r = static_cast<int>((f + (1 << 15)) >> 16);
  // Saturates instead of wrapping: 40000 becomes 32767, and -32768 or less becomes the pattern
  // 0x8000, read back as -32768.
  const uint16_t u = r < -0x7FFF ? 0x8000 : r > 0x7FFF ? 0x7FFF : static_cast<uint16_t>(r);
  return static_cast<int16_t>(u);
}

}  // namespace

namespace {

using Plan = YuvToBgr::Plan;

// Weights n source bytes from pos[x] on with 14-bit coefficients and drops 7 bits, so flat chroma
// of 128 comes out as 128 * 16384 >> 7 = 16384. The minimum caps bicubic overshoot at 32767, which
// the cast to int16_t would otherwise turn negative. The four-tap loop gives the same values as
// the general one, with the sum written out.
void HorizontalC(const Plan& p, const uint8_t* src, int16_t* out) {
  const int n = p.h.size, width = p.width;
  const int32_t* pos = p.h.pos.data();
  const int16_t* coef = p.h.coef.data();
  if (n == 4) {
    for (int x = 0; x < width; ++x, coef += 4) {
      const uint8_t* s = src + pos[x];
      const int val = s[0] * coef[0] + s[1] * coef[1] + s[2] * coef[2] + s[3] * coef[3];
      out[x] = static_cast<int16_t>(std::min(val >> 7, (1 << 15) - 1));
    }
    return;
  }
  for (int x = 0; x < width; ++x, coef += n) {
    const uint8_t* s = src + pos[x];
    int val = 0;
    for (int k = 0; k < n; ++k) val += s[k] * coef[k];
    out[x] = static_cast<int16_t>(std::min(val >> 7, (1 << 15) - 1));
  }
}

// The sums carry 22 fraction bits, 9 from the samples and 13 from the colour factors. The shift is
// done on a signed value so that negative colours clip to 0.
inline uint8_t Clip8(int32_t v) {
  v >>= 22;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct Coefficients {
  int32_t yOffset, yCoeff;
  uint32_t v2r, v2g, u2g, u2b;
};

// One pixel from its luma byte and its filtered chroma sums, as libswscale's packed output
// computes it: 32-bit wrapping sums (its unsigned arithmetic), clipped to 30 bits.
inline void Colour(uint8_t luma, int32_t uSum, int32_t vSum, const Coefficients& k, uint8_t* b, uint8_t* g,
                   uint8_t* r) {
  // Shifted while still signed, because chroma below 128 is negative here: a flat 127 sums to
  // -523776, which becomes -512, one chroma step at the 9-bit scale luma has too.
  const uint32_t cu = static_cast<uint32_t>(uSum >> 10), cv = static_cast<uint32_t>(vSum >> 10);
  // In limited range yOffset is 8192 and yCoeff 9539, so luma 16 gives 0 and luma 235 gives 112128
  // * 9539, which is 255 after the shift by 22. The added 1 << 21 is half an output step.
  const uint32_t Y = static_cast<uint32_t>((luma * 512 - k.yOffset) * k.yCoeff) + (1u << 21);
  *r = Clip8(static_cast<int32_t>(Y + cv * k.v2r));
  *g = Clip8(static_cast<int32_t>(Y + cv * k.v2g + cu * k.u2g));
  *b = Clip8(static_cast<int32_t>(Y + cu * k.u2b));
}

void OutputC(const Plan& p, const uint8_t* luma, const int16_t* const* u, const int16_t* const* v,
             const int16_t* coef, uint8_t* dst) {
  // Locals, since the byte stores could alias the plan's fields.
  const int taps = p.v.size, width = p.width;
  const Coefficients k{p.yOffset, p.yCoeff, static_cast<uint32_t>(p.v2r), static_cast<uint32_t>(p.v2g),
                       static_cast<uint32_t>(p.u2g), static_cast<uint32_t>(p.u2b)};
  constexpr int kChunk = Plan::kRowChunk;
  // Both sums start at 512 - 128 * 2^19. The two filters scale a sample by 2^7 and 2^12, so the
  // second term takes away the neutral 128, and 512 rounds the later shift by 10.
  int32_t U[kChunk], V[kChunk];
  for (int x0 = 0; x0 < width; x0 += kChunk) {
    // Whole chunks (the filtered rows are padded to them), which the compiler vectorises.
    for (int i = 0; i < kChunk; ++i) U[i] = V[i] = (1 << 9) - (128 << 19);
    for (int j = 0; j < taps; ++j) {
      const int16_t* uj = u[j] + x0;
      const int16_t* vj = v[j] + x0;
      const int c = coef[j];
      for (int i = 0; i < kChunk; ++i) {
        U[i] += uj[i] * c;
        V[i] += vj[i] * c;
      }
    }
    // The colours of the chunk in planes (vectorised too), then interleaved.
    uint8_t b[kChunk], g[kChunk], r[kChunk];
    const uint8_t* l = luma + x0;
    // The last chunk may be short: width 100 gives n = 36 at x0 = 64. The filtered chroma rows are
    // padded but the luma row need not be, so no more than n luma bytes are read.
    const int n = std::min(kChunk, width - x0);
    if (n == kChunk) {
      for (int i = 0; i < kChunk; ++i) Colour(l[i], U[i], V[i], k, &b[i], &g[i], &r[i]);
    } else {
      for (int i = 0; i < n; ++i) Colour(l[i], U[i], V[i], k, &b[i], &g[i], &r[i]);
    }
    uint8_t* d = dst + static_cast<size_t>(x0) * 3;
    for (int i = 0; i < n; ++i, d += 3) {
      d[0] = b[i];
      d[1] = g[i];
      d[2] = r[i];
    }
  }
}

// Both "c" and "ssse3" rule out AVX2, since there is no tier between it and plain C; an unset
// variable or another value sets no cap.
bool CpuCappedToC() {
  const char* cap = std::getenv("QUORVANE_CPU");
  return cap && (std::strcmp(cap, "c") == 0 || std::strcmp(cap, "ssse3") == 0);
}

// The horizontal tables of the vector tier (see Plan::Group).
void BuildGroups(Plan& p) {
  constexpr int G = Plan::kGroup;
  // Width 100 gives 128, and so 8 groups.
  p.paddedWidth = (p.width + Plan::kRowChunk - 1) / Plan::kRowChunk * Plan::kRowChunk;
  const int groups = p.paddedWidth / G;
  p.groups.assign(groups, {});
  // A mask byte with its top bit set makes the shuffle write zero. The 0x80 left in the odd bytes
  // therefore widens each picked sample to 16 bits.
  p.masks.assign(static_cast<size_t>(groups) * 128, 0x80);
  p.coefs.assign(static_cast<size_t>(groups) * 64, 0);
  if (p.h.size != 4) return;
  // Slots of the four shuffles, by output within the group: after the pairwise sums and
  // the pack the outputs come out in order.
  static const int kSlots[4][4] = {{0, 1, 8, 9}, {2, 3, 10, 11}, {4, 5, 12, 13}, {6, 7, 14, 15}};
  for (int g = 0; g < groups; ++g) {
    // Outputs past the width repeat the last real one, so that the padded columns have valid
    // positions too: at width 100, group 6 starts at 96 and its outputs 4 to 15 use x = 99.
    auto at = [&](int o) { return std::min(g * G + o, p.width - 1); };
    Plan::Group& grp = p.groups[g];
    int lo = INT32_MAX, hi = INT32_MAX, loEnd = 0, hiEnd = 0;
    for (int o = 0; o < G; ++o) {
      const int q = p.h.pos[at(o)];
      if (o < 8) lo = std::min(lo, q), loEnd = std::max(loEnd, q + 3);
      else hi = std::min(hi, q), hiEnd = std::max(hiEnd, q + 3);
    }
    grp.baseLo = lo;
    grp.baseHi = hi;
    // Each half loads 16 bytes from its base, so its furthest tap must lie at most 15 bytes on.
    grp.vector = loEnd - lo < 16 && hiEnd - hi < 16;
    if (!grp.vector) continue;
    for (int m = 0; m < 4; ++m)
      for (int s = 0; s < 4; ++s) {
        const int o = kSlots[m][s], x = at(o);
        const int base = o < 8 ? lo : hi;
        for (int k = 0; k < 4; ++k) {
          // Shuffles work within a 16-byte lane, hence offsets relative to the half's own base.
          // Mask m = 1, slot s = 2 serves output 10, from the high lane; its coefficients take the
          // same place in p.coefs, counted in int16 units.
          p.masks[static_cast<size_t>(g) * 128 + m * 32 + s * 8 + 2 * k] = static_cast<uint8_t>(p.h.pos[x] + k - base);
          p.coefs[static_cast<size_t>(g) * 64 + m * 16 + s * 4 + k] = p.h.coef[static_cast<size_t>(x) * 4 + k];
        }
      }
  }
}

}  // namespace

bool YuvToBgr::HasTier(YuvTier tier) {
  if (tier == YuvTier::C) return true;
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

YuvTier YuvToBgr::BestTier() {
  static const YuvTier best = HasTier(YuvTier::Avx2) && !CpuCappedToC() ? YuvTier::Avx2 : YuvTier::C;
  return best;
}

// Returns null for an empty size, a missing matrix or a filter of more than 16 taps. The order
// matters: BuildGroups needs the finished horizontal filter, and the ring needs the padded width
// that BuildGroups sets.
std::unique_ptr<YuvToBgr> YuvToBgr::Make(int width, int height, const int coefficients[4], bool fullRange) {
  if (width < 1 || height < 1 || !coefficients) return nullptr;
  auto p = std::make_shared<Plan>();
  p->width = width;
  p->height = height;
  p->chromaWidth = (width + 1) >> 1;
  p->chromaHeight = (height + 1) >> 1;
  // libswscale's steps: 16.16, rounded to nearest.
  const int64_t incX = ((int64_t{p->chromaWidth} << 16) + (width >> 1)) / width;
  // Even heights give a step of 32768, half a chroma row per line. Height 21 has 11 chroma rows
  // and gives 34328.
  const int64_t incY = ((int64_t{p->chromaHeight} << 16) + (height >> 1)) / height;
  p->h = SwsBicubicFilter(incX, p->chromaWidth, width, 4, 1 << 14, SwsChromaSite(1), SwsChromaSite(0));
  p->v = SwsBicubicFilter(incY, p->chromaHeight, height, 2, 1 << 12, SwsChromaSite(1), SwsChromaSite(0));
  if (p->v.size == 2) {
    // Two vertical taps that interpolate go through libswscale's one-row output, which takes
    // either the first row or the mean of the two.
    for (int y = 0; y < height; ++y) {
      int16_t* c = &p->v.coef[static_cast<size_t>(y) * 2];
      // Weights 3072 and 1024 become 4096 and 0, while 1024 and 3072 become 2048 twice. The
      // unsigned comparison also turns away a negative second weight.
      if (c[0] + c[1] == 4096 && static_cast<unsigned>(c[1]) <= 4096u) {
        const bool mean = c[1] >= 2048;
        c[0] = mean ? 2048 : 4096;
        c[1] = mean ? 2048 : 0;
      }
    }
  }

  // The green factors are negated here so that the output can add all its chroma terms.
  int64_t crv = coefficients[0], cbu = coefficients[1], cgu = -coefficients[2], cgv = -coefficients[3];
  int64_t cy = 1 << 16, oy = 0;
  if (!fullRange) {
    // Stretches the 219 luma steps of limited range to 255: 65536 becomes 76309.
    cy = cy * 255 / 219;
    oy = 16 << 16;
  } else {
    // Full-range chroma spans 255 steps rather than 224, so the factors shrink to match.
    crv = crv * 224 / 255;
    cbu = cbu * 224 / 255;
    cgu = cgu * 224 / 255;
    cgv = cgv * 224 / 255;
  }
  p->yCoeff = RoundToInt16(cy * (1 << 13));
  p->yOffset = RoundToInt16(oy * (1 << 9));
  p->v2r = RoundToInt16(crv * (1 << 13));
  p->v2g = RoundToInt16(cgv * (1 << 13));
  p->u2g = RoundToInt16(cgu * (1 << 13));
  p->u2b = RoundToInt16(cbu * (1 << 13));

  // The AVX2 output keeps its row pointers in arrays of 16.
  if (p->h.size > 16 || p->v.size > 16) return nullptr;
  BuildGroups(*p);
  p->chromaCopy.assign(2 * static_cast<size_t>(p->chromaWidth + 64), 0);
  p->ring.assign(static_cast<size_t>(p->v.size) * 2 * p->paddedWidth, 0);
  p->ringRow.assign(p->v.size, -1);

  std::unique_ptr<YuvToBgr> c(new YuvToBgr);
  c->m_width = width;
  c->m_height = height;
  c->m_plan = std::move(p);
  return c;
}

void YuvToBgr::Convert(const uint8_t* const src[3], const int srcStride[3], uint8_t* dst, ptrdiff_t dstStride,
                       YuvTier tier) {
  Plan& p = *m_plan;
  // Asking for AVX2 on a processor without it falls back to the C kernels.
  const bool vector = tier == YuvTier::Avx2 && HasTier(YuvTier::Avx2);
  auto horizontal = vector ? yuv_to_bgr_avx2::Horizontal : HorizontalC;
  auto output = vector ? yuv_to_bgr_avx2::Output : OutputC;
  const int taps = p.v.size;
  const size_t rowLength = static_cast<size_t>(p.paddedWidth);
  // The ring outlives the call, so without this reset the rows of the previous picture would pass
  // for this one's.
  std::fill(p.ringRow.begin(), p.ringRow.end(), -1);
  std::vector<const int16_t*> u(taps), v(taps);
  uint8_t* copy[2] = {p.chromaCopy.data(), p.chromaCopy.data() + p.chromaWidth + 64};
  for (int y = 0; y < p.height; ++y) {
    const int first = p.v.pos[y];
    for (int j = 0; j < taps; ++j) {
      // Consecutive rows fall in different slots. With 4 taps, rows 3 to 6 use slots 3, 0, 1, 2;
      // moving on to rows 4 to 7 filters just row 7, over row 3.
      const int row = first + j, slot = row % taps;
      int16_t* ring = p.ring.data() + static_cast<size_t>(slot) * 2 * rowLength;
      if (p.ringRow[slot] != row) {
        for (int c = 0; c < 2; ++c) {
          // The vector kernel loads 16 bytes at a time and may read past the row's end, which the
          // copy leaves room for and the caller's plane may not.
          std::memcpy(copy[c], src[1 + c] + static_cast<ptrdiff_t>(row) * srcStride[1 + c], p.chromaWidth);
          horizontal(p, copy[c], ring + c * rowLength);
        }
        p.ringRow[slot] = row;
      }
      // Pointers go in tap order, not slot order, to line up with the coefficients.
      u[j] = ring;
      v[j] = ring + rowLength;
    }
    output(p, src[0] + static_cast<ptrdiff_t>(y) * srcStride[0], u.data(), v.data(),
           &p.v.coef[static_cast<size_t>(y) * taps], dst + static_cast<ptrdiff_t>(y) * dstStride);
  }
}

namespace {

// Whether ours gave libswscale's bytes for a probe picture, per configuration.
using ProbeKey = std::tuple<int, int, int, int, int, int, int, bool, int>;
qv::Mutex g_probeLock;
std::map<ProbeKey, bool> g_probed QV_GUARDED_BY(g_probeLock);

// A twin of `sws` on every processor, made from its own option values and colour details:
// it gives `sws`'s bytes (libswscale's slices do at any thread count) in a fraction of the
// time, while every conversion waits for the probe. Null where it cannot be made.
Sws ThreadedTwin(SwsContext* sws) {
  // Options are copied before the context is initialised, and the colour details set after it.
  Sws twin(sws_alloc_context());
  if (!twin || av_opt_copy(twin.get(), sws) < 0) return nullptr;
  // As MakeScaler asks: one thread on a one-processor machine.
  if (av_opt_set_int(twin.get(), "threads", av_cpu_count() == 1 ? 1 : 0, 0) < 0) return nullptr;
  if (sws_init_context(twin.get(), nullptr, nullptr) < 0) return nullptr;
  int *inverse = nullptr, *table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(sws, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) < 0 ||
      sws_setColorspaceDetails(twin.get(), inverse, srcRange, table, dstRange, brightness, contrast, saturation) < 0)
    return nullptr;
  return twin;
}

// A failure on the way counts as a difference, and the caller stores it as the verdict.
bool SameAsLibswscale(SwsContext* sws, AVPixelFormat format, YuvToBgr& ours, YuvTier tier) {
  const int w = ours.width(), h = ours.height();
  AvFrame in(av_frame_alloc());
  if (!in) return false;
  in->width = w;
  in->height = h;
  in->format = format;
  if (av_frame_get_buffer(in.get(), 0) < 0) return false;
  uint32_t seed = 0x9E3779B9u;
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? h : (h + 1) >> 1, cols = plane == 0 ? w : (w + 1) >> 1;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // Mostly noise, with runs of the extremes so that the clipping is probed too.
        const uint8_t noise = static_cast<uint8_t>(seed >> 24);
        // About one sample in eight is an extreme, with bit 12 of the seed choosing between 0 and
        // 255.
        in->data[plane][static_cast<ptrdiff_t>(y) * in->linesize[plane] + x] =
            (seed >> 8 & 7) == 0 ? ((seed >> 12 & 1) ? 255 : 0) : noise;
      }
  }
  Frame theirs, mine;
  theirs.Allocate(w, h);
  mine.Allocate(w, h);
  AvFrame dst = WrapBgr(theirs.view());
  Sws twin = ThreadedTwin(sws);
  // Without a twin the caller's own context does the conversion, more slowly but to the same end.
  if (!dst || sws_scale_frame(twin ? twin.get() : sws, dst.get(), in.get()) < 0) return false;
  const int strides[3] = {in->linesize[0], in->linesize[1], in->linesize[2]};
  ours.Convert(in->data, strides, mine.data.data(), static_cast<ptrdiff_t>(mine.stride()), tier);
  return theirs.data == mine.data;
}

}  // namespace

std::unique_ptr<YuvToBgr> MakeCheckedYuvToBgr(SwsContext* sws, AVPixelFormat format, int srcWidth, int srcHeight,
                                              int dstWidth, int dstHeight, const int coefficients[4], bool fullRange) {
  if (!sws || !coefficients) return nullptr;
  if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) return nullptr;
  if (srcWidth != dstWidth || srcHeight != dstHeight) return nullptr;
  std::unique_ptr<YuvToBgr> ours = YuvToBgr::Make(srcWidth, srcHeight, coefficients, fullRange);
  if (!ours) return nullptr;
  const YuvTier tier = YuvToBgr::BestTier();
  const ProbeKey key{format,          srcWidth,        srcHeight, coefficients[0], coefficients[1],
                     coefficients[2], coefficients[3], fullRange, static_cast<int>(tier)};
  // Held through the probe, so a second thread with the same configuration waits and finds the
  // verdict instead of probing again.
  qv::MutexLock guard(&g_probeLock);
  auto found = g_probed.find(key);
  if (found == g_probed.end()) found = g_probed.emplace(key, SameAsLibswscale(sws, format, *ours, tier)).first;
  return found->second ? std::move(ours) : nullptr;
}

}  // namespace qv::cli
