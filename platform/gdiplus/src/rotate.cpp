// Rotation and mirroring: one pass from the current pixels into a new turned copy
// that the image owns from then on (a caller's buffer is never written).
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define QV_GP_X86 1
#endif

#include "gp_internal.h"

namespace gp {
namespace {

// Destination pixel (X, Y) of the turned picture comes from source pixel
// (x0 + X*xX + Y*xY, y0 + X*yX + Y*yY).
struct Mapping {
  int x0, y0, xX, xY, yX, yY;
};

Mapping MappingFor(RotateFlipType type, int w, int h) {
  switch (type) {
    case Rotate90FlipNone: return {0, h - 1, 0, 1, -1, 0};
    case Rotate180FlipNone: return {w - 1, h - 1, -1, 0, 0, -1};
    case Rotate270FlipNone: return {w - 1, 0, 0, -1, 1, 0};
    case RotateNoneFlipX: return {w - 1, 0, -1, 0, 0, 1};
    case Rotate90FlipX: return {0, 0, 0, 1, 1, 0};
    case Rotate180FlipX: return {0, h - 1, 1, 0, 0, -1};
    case Rotate270FlipX: return {w - 1, h - 1, 0, -1, -1, 0};
    default: return {0, 0, 1, 0, 0, 1};
  }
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

// A quarter turn. Eight neighbouring destination rows come from eight neighbouring
// pixels of one source row, so each source read brings eight pixels (one 24- or
// 32-byte load) and the destination is written as eight sequential streams; a band
// of destination columns keeps the source lines of the band in cache between the
// groups of rows. 24-bit pixels are stored as whole words whose fourth byte the
// next pixel of the row rewrites (a row's last pixel is stored as three bytes).
template <int kBpp>
void Turn(const PixelView& src, uint8_t* dst, ptrdiff_t dstStride, int dw, int dh, const Mapping& m) {
  const ptrdiff_t stepX = m.xX * kBpp + m.yX * src.stride;  // source bytes per destination column
  const ptrdiff_t stepY = m.xY * kBpp + m.yY * src.stride;  // source bytes per destination row: +-kBpp
  const uint8_t* origin = src.At(m.x0, m.y0);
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
        for (int k = 0; k < kGroup; ++k) put(d0 + k * dstStride, px[stepY > 0 ? k : kGroup - 1 - k], last);
      }
    }
    for (; y < dh; ++y) {
      const uint8_t* s = origin + y * stepY + bx * stepX;
      uint8_t* d = dst + y * dstStride + bx * kBpp;
      for (int x = bx; x < xEnd; ++x, s += stepX, d += kBpp) CopyPixel<kBpp>(d, s);
    }
  }
}

#ifdef QV_GP_X86
bool HaveSsse3() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have && FastPathsEnabled();
}

// Exactly 12 bytes, into the low three quarters of a register.
__attribute__((target("ssse3"))) inline __m128i Load12(const uint8_t* p) {
  uint32_t last;
  std::memcpy(&last, p + 8, 4);
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_cvtsi32_si128(static_cast<int>(last)));
}

__attribute__((target("ssse3"))) inline void Store12(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  std::memcpy(p + 8, &last, 4);
}

// A quarter turn of 24-bit pixels in tiles of 4 x 4: four source rows give four
// pixels each (one load), spread to words, transposed in registers and packed back
// into four destination rows (one store each). Where at least 16 bytes of the
// source row lie ahead, the load takes 16; likewise a store of 16 bytes, which runs
// into the next two pixels of its destination row, written later by another tile
// or the remainder loop; otherwise exactly 12 bytes are read or written. Bands of destination columns keep the
// band's source lines in cache between groups of rows, as in Turn. The columns and
// rows past the last whole tile go pixel by pixel.
__attribute__((target("ssse3"))) void TurnQuarter24Ssse3(const PixelView& src, uint8_t* dst, ptrdiff_t dstStride,
                                                          int dw, int dh, const Mapping& m) {
  const ptrdiff_t stepX = static_cast<ptrdiff_t>(m.yX) * src.stride;  // quarter turns: xX == 0, yY == 0
  const int dir = m.xY;                                                // source pixels per destination row
  const uint8_t* origin = src.At(m.x0, m.y0);
  // Source pixel j of a tile's row to word j, from a 12-byte load (at the group's
  // lowest address) or a 16-byte one (forwards: 4 bytes more after it; backwards:
  // 4 bytes more before it).
  const __m128i spreadForward = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i spreadBack12 = _mm_setr_epi8(9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1);
  const __m128i spreadBack16 = _mm_setr_epi8(13, 14, 15, -1, 10, 11, 12, -1, 7, 8, 9, -1, 4, 5, 6, -1);
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const int tilesW = dw / 4 * 4;
  const int tilesH = dh / 4 * 4;
  constexpr int kBand = 256;
  for (int bx = 0; bx < tilesW; bx += kBand) {
    const int xEnd = bx + kBand < tilesW ? bx + kBand : tilesW;
    for (int y = 0; y < tilesH; y += 4) {
      // 16 bytes from the group's first pixel onwards (or back from its last one)
      // stay inside the source row.
      const bool wide = 3 * (dh - y) >= 16;
      const __m128i spread = dir > 0 ? spreadForward : wide ? spreadBack16 : spreadBack12;
      const ptrdiff_t lowOffset = dir > 0 ? static_cast<ptrdiff_t>(y) * 3 : -static_cast<ptrdiff_t>(y + 3) * 3;
      for (int x = bx; x < xEnd; x += 4) {
        __m128i r[4];
        for (int i = 0; i < 4; ++i) {
          const uint8_t* low = origin + (x + i) * stepX + lowOffset;
          // The row's next line, which a later group of rows of this band reads.
          __builtin_prefetch(low + 64 * dir);
          const __m128i v = !wide ? Load12(low)
                            : dir > 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(low))
                                      : _mm_loadu_si128(reinterpret_cast<const __m128i*>(low - 4));
          r[i] = _mm_shuffle_epi8(v, spread);
        }
        const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
        const __m128i t1 = _mm_unpacklo_epi32(r[2], r[3]);
        const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]);
        const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
        const __m128i rows[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                                 _mm_unpackhi_epi64(t2, t3)};
        const bool lastInRow = 3 * (dw - x) < 16;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride + static_cast<ptrdiff_t>(x) * 3;
        for (int j = 0; j < 4; ++j, d += dstStride) {
          const __m128i packed = _mm_shuffle_epi8(rows[j], pack);
          if (lastInRow) {
            Store12(d, packed);
          } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), packed);
          }
        }
      }
    }
  }
  const ptrdiff_t stepY = static_cast<ptrdiff_t>(dir) * 3;
  auto pixel = [&](int x, int y) {
    CopyPixel<3>(dst + static_cast<ptrdiff_t>(y) * dstStride + static_cast<ptrdiff_t>(x) * 3,
                 origin + x * stepX + y * stepY);
  };
  for (int y = tilesH; y < dh; ++y)
    for (int x = 0; x < tilesW; ++x) pixel(x, y);
  for (int y = 0; y < dh; ++y)
    for (int x = tilesW; x < dw; ++x) pixel(x, y);
}
#endif

// A row of 24-bit pixels in reverse order: four pixels (three words) at a time.
void ReverseRow24(uint8_t* d, const uint8_t* s, int n) {
  const uint8_t* end = s + 3 * static_cast<ptrdiff_t>(n);
  int i = 0;
  for (; i + 4 <= n; i += 4, d += 12) {
    end -= 12;
    uint32_t w0, w1, w2;  // source pixels p0..p3 as B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3
    std::memcpy(&w0, end, 4);
    std::memcpy(&w1, end + 4, 4);
    std::memcpy(&w2, end + 8, 4);
    // Written as p3 p2 p1 p0.
    const uint32_t p0 = w0 & 0xFFFFFF, p1 = (w0 >> 24) | ((w1 & 0xFFFF) << 8);
    const uint32_t p2 = (w1 >> 16) | ((w2 & 0xFF) << 16), p3 = w2 >> 8;
    const uint32_t o0 = p3 | (p2 << 24), o1 = (p2 >> 8) | (p1 << 16), o2 = (p1 >> 16) | (p0 << 8);
    std::memcpy(d, &o0, 4);
    std::memcpy(d + 4, &o1, 4);
    std::memcpy(d + 8, &o2, 4);
  }
  for (; i < n; ++i, d += 3) {
    end -= 3;
    d[0] = end[0];
    d[1] = end[1];
    d[2] = end[2];
  }
}

void ReverseRow32(uint8_t* d, const uint8_t* s, int n) {
  for (int i = 0; i < n; ++i) std::memcpy(d + 4 * i, s + 4 * (n - 1 - i), 4);
}

// The turns that keep rows as rows: whole-row copies, forwards or reversed.
void TurnRows(const PixelView& src, uint8_t* dst, ptrdiff_t dstStride, RotateFlipType type) {
  const bool mirror = type == Rotate180FlipNone || type == RotateNoneFlipX;
  const bool upsideDown = type == Rotate180FlipNone || type == Rotate180FlipX;
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* s = src.Row(upsideDown ? src.height - 1 - y : y);
    uint8_t* d = dst + y * dstStride;
    if (!mirror) {
      std::memcpy(d, s, static_cast<size_t>(src.width) * src.bpp);
    } else if (src.bpp == 3) {
      ReverseRow24(d, s, src.width);
    } else {
      ReverseRow32(d, s, src.width);
    }
  }
}

}  // namespace
}  // namespace gp

extern "C" GpStatus GdipImageRotateFlip(GpImage* image, RotateFlipType type) {
  if (GpStatus s = gp::Enter("GdipImageRotateFlip"); s != Ok) return s;
  if (!image || type < RotateNoneFlipNone || type > Rotate270FlipX) return InvalidParameter;
  if (image->locked) return WrongState;
  if (type == RotateNoneFlipNone) return Ok;
  const bool quarter = type == Rotate90FlipNone || type == Rotate270FlipNone || type == Rotate90FlipX ||
                       type == Rotate270FlipX;
  const int dw = quarter ? image->height : image->width;
  const int dh = quarter ? image->width : image->height;
  const int bpp = gp::BytesPerPixel(image->format);
  const ptrdiff_t dstStride = (static_cast<ptrdiff_t>(dw) * bpp + 3) / 4 * 4;

  gp::PixelView src;
  if (!gp::ReadView(image, &src)) {
    // Never drawn into: all zero, which every turn leaves all zero.
    image->width = dw;
    image->height = dh;
    image->ownStride = dstStride;
    image->store->stride = dstStride;
    return Ok;
  }
  auto turned = gp::NewStore(static_cast<size_t>(dstStride) * static_cast<size_t>(dh), dstStride);
  if (!turned) return OutOfMemory;
  // Row padding is never read as pixels, but stays deterministic.
  if (dstStride != static_cast<ptrdiff_t>(dw) * bpp) {
    for (int y = 0; y < dh; ++y) std::memset(turned->data + y * dstStride + dw * bpp, 0, dstStride - dw * bpp);
  }
  const gp::Mapping m = gp::MappingFor(type, image->width, image->height);
  if (!quarter) {
    gp::TurnRows(src, turned->data, dstStride, type);
  } else if (bpp == 4) {
    gp::Turn<4>(src, turned->data, dstStride, dw, dh, m);
  } else {
#ifdef QV_GP_X86
    if (gp::HaveSsse3()) {
      gp::TurnQuarter24Ssse3(src, turned->data, dstStride, dw, dh, m);
    } else {
      gp::Turn<3>(src, turned->data, dstStride, dw, dh, m);
    }
#else
    gp::Turn<3>(src, turned->data, dstStride, dw, dh, m);
#endif
  }
  image->external = nullptr;
  image->externalStride = 0;
  image->store = std::move(turned);
  image->ownStride = dstStride;
  image->width = dw;
  image->height = dh;
  return Ok;
}
