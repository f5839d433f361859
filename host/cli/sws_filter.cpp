/*
 * Builds bicubic scaling filters in integers: for each output sample, a first source position and
 * a row of weights. The weights are computed in 64-bit fixed point, trimmed of near-zero taps, cut
 * to one common aligned width, folded back inside the source and finally normalised to 16 bits.
 * Whenever a row is shifted its position moves with it, so each weight stays on its sample. The
 * steps depend on this order, as the common width is known only after all rows are trimmed, and
 * folding needs that width.
 */
#include "host/cli/sws_filter.h"

#include <algorithm>
#include <cstdlib>

namespace qv::cli {
namespace {

int FloorLog2(unsigned v) {
  int n = 0;
  while (v >>= 1) ++n;
  return n;
}

}  // namespace

ScaleFilter SwsBicubicFilter(int64_t inc, int srcW, int dstW, int align, int one, int srcPos, int dstPos) {
  // The scale drops one bit per halving of the size, at most 8, because a stronger reduction sums
  // more taps: 4 to 1 gives 2^52.
  const int64_t fone = int64_t{1} << (54 - std::min(srcW / dstW ? FloorLog2(srcW / dstW) : 0, 8));
  int size;
  std::vector<int32_t> pos(dstW);
  std::vector<int64_t> f;
  if (std::llabs(inc - 0x10000) < 10 && srcPos == dstPos) {
    size = 1;
    f.assign(dstW, fone);
    for (int i = 0; i < dstW; ++i) pos[i] = i;
  } else {
    // Five taps when enlarging; when reducing, the kernel widens with the ratio, so 1920 to 640
    // takes 1 + 12 = 13.
    size = inc <= 1 << 16 ? 1 + 4 : 1 + static_cast<int>((4 * int64_t{srcW} + dstW - 1) / dstW);
    size = std::max(std::min(size, srcW - 2), 1);
    f.assign(static_cast<size_t>(dstW) * size, 0);
    const int64_t B = 0, C = static_cast<int64_t>(0.6 * (1 << 24));
    // Positions count 1 << 17 per source sample, twice the 16.16 scale. With both sites at 128 and
    // inc 0x8000, the first output lies at 32768 - 65536 = -32768, a quarter sample before the
    // first source sample.
    int64_t at = ((dstPos * inc) >> 7) - ((srcPos * 0x10000LL) >> 7);
    for (int i = 0; i < dstW; ++i, at += 2 * inc) {
      int xx = static_cast<int>((at - (size - 2) * (int64_t{1} << 16)) / (1 << 17));
      pos[i] = xx;
      for (int j = 0; j < size; ++j, ++xx) {
        // The distance is rescaled to 1 << 30 per sample. The kernel has one cubic below 1 << 30,
        // another up to 1 << 31, and is zero beyond.
        int64_t d = std::llabs(int64_t{xx} * (1 << 17) - at) << 13;
        if (inc > 1 << 16) d = d * dstW / srcW;
        int64_t coeff = 0;
        if (d < int64_t{1} << 31) {
          const int64_t dd = (d * d) >> 30, ddd = (dd * d) >> 30;
          if (d < int64_t{1} << 30)
            coeff = (12 * (1 << 24) - 9 * B - 6 * C) * ddd + (-18 * (1 << 24) + 12 * B + 6 * C) * dd +
                    (6 * (1 << 24) - 2 * B) * (1 << 30);
          else
            coeff = (-B - 6 * C) * ddd + (6 * B + 30 * C) * dd + (-12 * B - 48 * C) * d + (8 * B + 24 * C) * (1 << 30);
        }
        coeff /= (int64_t{1} << 54) / fone;
        f[static_cast<size_t>(i) * size + j] = coeff;
      }
    }
  }

  // Near-zero taps trimmed: shifted out on the left, counted on the right.
  const double cutLimit = 0.002 * static_cast<double>(fone);
  int minSize = 0;
  // Goes from the last output to the first, since the check on positions needs pos[i + 1] already
  // trimmed.
  for (int i = dstW - 1; i >= 0; --i) {
    int64_t* row = &f[static_cast<size_t>(i) * size];
    int keep = size;
    int64_t cut = 0;
    for (int j = 0; j < size; ++j) {
      cut += std::llabs(row[0]);
      if (static_cast<double>(cut) > cutLimit) break;
      if (i < dstW - 1 && pos[i] >= pos[i + 1]) break;  // positions must not go backwards
      for (int k = 1; k < size; ++k) row[k - 1] = row[k];
      row[size - 1] = 0;
      ++pos[i];
    }
    cut = 0;
    for (int j = size - 1; j > 0; --j) {
      cut += std::llabs(row[j]);
      if (static_cast<double>(cut) > cutLimit) break;
      --keep;
    }
    minSize = std::max(minSize, keep);
  }
  if (minSize == 1 && align == 2) align = 1;  // the one-tap vertical case is kept at one tap
  // Rounds up to a multiple of `align`, which must be a power of two for the mask: 5 taps with
  // align 4 become 8.
  const int outSize = (minSize + align - 1) & ~(align - 1);
  std::vector<int64_t> g(static_cast<size_t>(dstW) * outSize, 0);
  for (int i = 0; i < dstW; ++i)
    for (int j = 0; j < outSize && j < size; ++j) g[static_cast<size_t>(i) * outSize + j] = f[static_cast<size_t>(i) * size + j];

  // Taps outside the source folded onto its first and last samples.
  for (int i = 0; i < dstW; ++i) {
    int64_t* row = &g[static_cast<size_t>(i) * outSize];
    // With pos -1, taps a b c d become a+b c d 0, starting at sample 0.
    if (pos[i] < 0) {
      for (int j = 1; j < outSize; ++j) {
        const int left = std::max(j + pos[i], 0);
        row[left] += row[j];
        row[j] = 0;
      }
      pos[i] = 0;
    }
    if (pos[i] + outSize > srcW) {
      // Moves the row left so that it ends on the last sample. For 10 samples, 4 taps and pos 8,
      // the shift is 2: taps for samples 10 and 11 are gathered in `acc`, pos becomes 6 and `acc`
      // lands on sample 9.
      const int shift = pos[i] + std::min(outSize - srcW, 0);
      int64_t acc = 0;
      for (int j = outSize - 1; j >= 0; --j)
        if (pos[i] + j >= srcW) {
          acc += row[j];
          row[j] = 0;
        }
      for (int j = outSize - 1; j >= 0; --j) row[j] = j < shift ? 0 : row[j - shift];
      pos[i] -= shift;
      row[srcW - 1 - pos[i]] += acc;
    }
  }

  // Normalised to `one`, the rounding error carried from tap to tap.
  ScaleFilter out;
  out.size = outSize;
  out.pos = std::move(pos);
  out.coef.resize(static_cast<size_t>(dstW) * outSize);
  for (int i = 0; i < dstW; ++i) {
    const int64_t* row = &g[static_cast<size_t>(i) * outSize];
    int64_t sum = 0;
    for (int j = 0; j < outSize; ++j) sum += row[j];
    // From here `sum` is the weight worth one output unit. Taps 333 333 334 with `one` 10 give
    // 100, and come out as 3 4 3, since the remainder 33 lifts the second and its -34 lowers the
    // third.
    sum = (sum + one / 2) / one;
    if (!sum) sum = 1;
    int64_t error = 0;
    for (int j = 0; j < outSize; ++j) {
      const int64_t v = row[j] + error;
      const int64_t q = SwsRoundedDiv(v, sum);
      out.coef[static_cast<size_t>(i) * outSize + j] = static_cast<int16_t>(q);
      error = v - q * sum;
    }
  }
  return out;
}

// The tap at source sample i may stand anywhere in the row: with pos[5] = 3 it must be the third.
bool ScaleFilter::IsCopy(int one) const {
  const int outputs = static_cast<int>(pos.size());
  for (int i = 0; i < outputs; ++i)
    for (int j = 0; j < size; ++j)
      if (coef[static_cast<size_t>(i) * size + j] != (pos[i] + j == i ? one : 0)) return false;
  return true;
}

}  // namespace qv::cli
