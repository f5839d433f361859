#include "draw/text_layout.h"

#include <algorithm>
#include <cmath>

namespace qv_draw {

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
  PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  return r.Empty() ? PixelRect{} : r;
}

PixelRect Union(const PixelRect& a, const PixelRect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

PixelRect AnchoredBox(int64_t x, int64_t y, int64_t width, int64_t height, int anchor) {
  const int column = anchor % 3, row = anchor / 3;
  const int64_t left = x - width * column / 2;
  const int64_t top = y - height * row / 2;
  return {left, top, left + width, top + height};
}

Coverage RoundedBoxCoverage(const PixelRect& box, int radius, const PixelRect& within) {
  Coverage c;
  c.rect = Intersect(box, within);
  if (c.rect.Empty()) return c;
  c.data.assign(static_cast<size_t>(c.rect.Width() * c.rect.Height()), 255);
  const double w = static_cast<double>(box.Width()), h = static_cast<double>(box.Height());
  const double r = std::min({static_cast<double>(radius), w / 2, h / 2});
  if (r <= 0) return c;
  // Only the corner squares hold anything but full coverage.
  const int64_t corner = static_cast<int64_t>(std::ceil(r));
  for (int64_t y = c.rect.y0; y < c.rect.y1; ++y) {
    const int64_t fromTop = y - box.y0, fromBottom = box.y1 - 1 - y;
    if (fromTop >= corner && fromBottom >= corner) continue;
    const double v = std::min(static_cast<double>(fromTop), static_cast<double>(fromBottom)) + 0.5;
    for (int64_t x = c.rect.x0; x < c.rect.x1; ++x) {
      const int64_t fromLeft = x - box.x0, fromRight = box.x1 - 1 - x;
      if (fromLeft >= corner && fromRight >= corner) continue;
      const double u = std::min(static_cast<double>(fromLeft), static_cast<double>(fromRight)) + 0.5;
      if (u >= r || v >= r) continue;
      const double inside = std::clamp(r - std::hypot(r - u, r - v) + 0.5, 0.0, 1.0);
      c.data[static_cast<size_t>((y - c.rect.y0) * c.rect.Width() + (x - c.rect.x0))] =
          static_cast<uint8_t>(std::lround(inside * 255));
    }
  }
  return c;
}

namespace {

// Between the passes coverage is kept in 1/256 of a level, so a wide blur of faint or thin
// letters does not round away before its last pass.
using Fine = std::vector<uint16_t>;

// The exact quotient (sum + taps / 2) / taps by a multiply: sums stay below 2^24 and
// taps at most 256, so the error of the rounded-up reciprocal never reaches the next integer.
struct Divide {
  explicit Divide(uint32_t taps) : half(taps / 2), reciprocal(((uint64_t{1} << 32) + taps - 1) / taps) {}
  uint16_t operator()(uint32_t sum) const { return static_cast<uint16_t>(((sum + half) * reciprocal) >> 32); }
  uint32_t half;
  uint64_t reciprocal;
};

// One box pass of radius r along n values `step` apart, into n + 2r values `outStep`
// apart: out[j] is the rounded mean of in[j - 2r .. j] (zero outside).
template <bool kPlain>
void BoxPass(const uint16_t* in, int64_t n, int64_t step, int r, uint16_t* out, int64_t outStep) {
  const uint32_t taps = 2 * static_cast<uint32_t>(r) + 1;
  const Divide divide(taps);
  uint32_t sum = 0;
  for (int64_t j = 0; j < n + 2 * r; ++j) {
    if (j < n) sum += in[j * step];
    if (j - static_cast<int64_t>(taps) >= 0) sum -= in[(j - taps) * step];
    out[j * outStep] = kPlain ? static_cast<uint16_t>((sum + taps / 2) / taps) : divide(sum);
  }
}

void Pass(Fine* data, PixelRect* rect, int r, bool across, bool plain) {
  if (r == 0) return;
  const PixelRect grown = across ? PixelRect{rect->x0 - r, rect->y0, rect->x1 + r, rect->y1}
                                 : PixelRect{rect->x0, rect->y0 - r, rect->x1, rect->y1 + r};
  const int64_t w = rect->Width(), h = rect->Height(), ow = grown.Width();
  Fine out(static_cast<size_t>(ow * grown.Height()), 0);
  if (across || plain) {
    if (across && !plain) {
      for (int64_t y = 0; y < h; ++y)
        BoxPass<false>(&(*data)[static_cast<size_t>(y * w)], w, 1, r, &out[static_cast<size_t>(y * ow)], 1);
    } else if (across) {
      for (int64_t y = 0; y < h; ++y)
        BoxPass<true>(&(*data)[static_cast<size_t>(y * w)], w, 1, r, &out[static_cast<size_t>(y * ow)], 1);
    } else {
      for (int64_t x = 0; x < w; ++x)
        BoxPass<true>(&(*data)[static_cast<size_t>(x)], h, w, r, &out[static_cast<size_t>(x)], ow);
    }
  } else {
    // Down the columns a row at a time, with a running sum per column: the rows are read
    // in memory order, as the plain column walk (the reference) does not.
    const uint32_t taps = 2 * static_cast<uint32_t>(r) + 1;
    const Divide divide(taps);
    std::vector<uint32_t> sum(static_cast<size_t>(w), 0);
    for (int64_t j = 0; j < h + 2 * r; ++j) {
      if (j < h) {
        const uint16_t* row = &(*data)[static_cast<size_t>(j * w)];
        for (int64_t x = 0; x < w; ++x) sum[static_cast<size_t>(x)] += row[x];
      }
      if (j - static_cast<int64_t>(taps) >= 0) {
        const uint16_t* row = &(*data)[static_cast<size_t>((j - taps) * w)];
        for (int64_t x = 0; x < w; ++x) sum[static_cast<size_t>(x)] -= row[x];
      }
      uint16_t* o = &out[static_cast<size_t>(j * w)];
      for (int64_t x = 0; x < w; ++x) o[x] = divide(sum[static_cast<size_t>(x)]);
    }
  }
  *data = std::move(out);
  *rect = grown;
}

Coverage Blur(const Coverage& source, int radius, bool plain) {
  if (radius <= 0 || source.rect.Empty()) return source;
  const int first = (radius + 1) / 2, second = radius / 2;
  Fine fine(source.data.size());
  for (size_t k = 0; k < fine.size(); ++k) fine[k] = static_cast<uint16_t>(source.data[k] << 8);
  PixelRect rect = source.rect;
  Pass(&fine, &rect, first, true, plain);
  Pass(&fine, &rect, second, true, plain);
  Pass(&fine, &rect, first, false, plain);
  Pass(&fine, &rect, second, false, plain);
  Coverage c;
  c.rect = rect;
  c.data.resize(fine.size());
  for (size_t k = 0; k < fine.size(); ++k) c.data[k] = static_cast<uint8_t>((fine[k] + 128) >> 8);
  return c;
}

}  // namespace

Coverage BlurCoverage(const Coverage& source, int radius) { return Blur(source, radius, false); }

Coverage BlurCoveragePlain(const Coverage& source, int radius) { return Blur(source, radius, true); }

PixelRect InkedRect(const Coverage& c, int opacity) {
  // The smallest coverage that still shows at this opacity.
  int least = 1;
  while (least <= 255 && (least * opacity + 127) / 255 == 0) ++least;
  if (least > 255) return {};
  PixelRect r{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  const int64_t w = c.rect.Width();
  for (int64_t y = 0; y < c.rect.Height(); ++y)
    for (int64_t x = 0; x < w; ++x)
      if (c.data[static_cast<size_t>(y * w + x)] >= least) {
        r.x0 = std::min(r.x0, c.rect.x0 + x);
        r.x1 = std::max(r.x1, c.rect.x0 + x + 1);
        r.y0 = std::min(r.y0, c.rect.y0 + y);
        r.y1 = std::max(r.y1, c.rect.y0 + y + 1);
      }
  return r.Empty() ? PixelRect{} : r;
}

}  // namespace qv_draw
