// 24-bit frames for the composition tests: an input connection type, pictures in
// picture coordinates, and their layout in a sample buffer (bottom-up for a
// positive height, top-down for a negative one, rows padded to 4 bytes).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "strmbase/dshow.h"
#include "win32/dib_layout.h"

namespace qv_compose_testing {

// The input connection type of a frame: MEDIATYPE_Video / RGB24 / VideoInfo.
struct FrameType {
  VIDEOINFOHEADER vih{};
  AM_MEDIA_TYPE mt{};

  FrameType(int width, int height, int bitCount = 24) {
    vih.AvgTimePerFrame = 400000;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<WORD>(bitCount);
    vih.bmiHeader.biCompression = BI_RGB;
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    mt.bFixedSizeSamples = TRUE;
    mt.formattype = FORMAT_VideoInfo;
    mt.cbFormat = sizeof vih;
    mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
  }
  FrameType(const FrameType&) = delete;
  FrameType& operator=(const FrameType&) = delete;
};

inline int64_t Stride(int width) { return qv::DibLayout::PaddedStride(width, 3); }
inline int64_t FrameBytes(int width, int height) { return Stride(width) * (height < 0 ? -int64_t{height} : height); }

// Pixels as 0xRRGGBB, row-major from the top-left pixel as shown.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> px;

  Picture() = default;
  Picture(int w, int h, uint32_t fill = 0) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
  uint32_t& At(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
  uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// Every pixel different from its neighbours and from every other in 64x64.
inline Picture TestPicture(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t r = (x * 7 + y * 13 + 9) & 0xFF, g = (y * 4 + 1) & 0xFF, b = (x * 4 + 2) & 0xFF;
      p.At(x, y) = r << 16 | g << 8 | b;
    }
  }
  return p;
}

inline size_t PixelOffset(int x, int y, int width, int height) {
  const int absH = height < 0 ? -height : height;
  const int row = height > 0 ? absH - 1 - y : y;
  return static_cast<size_t>(row * Stride(width) + x * 3);
}

inline void WritePicture(const Picture& p, int height, BYTE* buffer) {
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      BYTE* d = buffer + PixelOffset(x, y, p.width, height);
      const uint32_t v = p.At(x, y);
      d[0] = v & 0xFF, d[1] = (v >> 8) & 0xFF, d[2] = (v >> 16) & 0xFF;
    }
  }
}

inline Picture ReadPicture(const BYTE* buffer, int width, int height) {
  Picture p(width, height < 0 ? -height : height);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const BYTE* s = buffer + PixelOffset(x, y, width, height);
      p.At(x, y) = uint32_t{s[2]} << 16 | uint32_t{s[1]} << 8 | s[0];
    }
  }
  return p;
}

// Writes a PPM for a failed comparison, next to the build's test output.
inline void WritePpm(const Picture& p, const std::string& name) {
  const char* dir = std::getenv("QV_BINARY_DIR");
  const std::string path = std::string(dir ? dir : "/tmp") + "/" + name + ".ppm";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", p.width, p.height);
    for (uint32_t v : p.px) {
      const unsigned char rgb[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v)};
      std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
  }
}

inline ::testing::AssertionResult SamePicture(const Picture& expected, const Picture& actual, const std::string& name) {
  if (expected.width != actual.width || expected.height != actual.height) {
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                         << expected.width << "x" << expected.height;
  }
  int bad = 0;
  std::string first;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      if (expected.At(x, y) != actual.At(x, y) && bad++ < 5) {
        char line[96];
        std::snprintf(line, sizeof line, "\n  (%d, %d): %06X, expected %06X", x, y, actual.At(x, y), expected.At(x, y));
        first += line;
      }
    }
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  WritePpm(actual, name + "_actual");
  WritePpm(expected, name + "_expected");
  return ::testing::AssertionFailure() << bad << " pixels differ (" << name << "_actual.ppm written):" << first;
}

// ---- expected orientations, by index arithmetic ----

inline Picture Rotate90(const Picture& s) {  // clockwise
  Picture d(s.height, s.width);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) d.At(x, y) = s.At(y, s.height - 1 - x);
  return d;
}
inline Picture Rotate180(const Picture& s) { return Rotate90(Rotate90(s)); }
inline Picture Rotate270(const Picture& s) { return Rotate90(Rotate180(s)); }
inline Picture MirrorLeftRight(const Picture& s) {
  Picture d(s.width, s.height);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) d.At(x, y) = s.At(s.width - 1 - x, y);
  return d;
}
inline Picture MirrorTopBottom(const Picture& s) {
  Picture d(s.width, s.height);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) d.At(x, y) = s.At(x, s.height - 1 - y);
  return d;
}

// The input picture as orientation `mode` turns it (rotation first, then mirroring).
inline Picture Oriented(const Picture& s, int mode) {
  if (mode < 0 || mode > 11) return s;
  const int rotation = mode % 4;  // 0, 90, 180, 270
  Picture r = rotation == 0 ? s : rotation == 1 ? Rotate90(s) : rotation == 2 ? Rotate180(s) : Rotate270(s);
  if (mode >= 8) return MirrorTopBottom(r);
  if (mode >= 4) return MirrorLeftRight(r);
  return r;
}

// `turned` drawn unscaled at the top-left of a width x height frame over black;
// `negated` inverts the colours of the part it covers.
inline Picture Placed(const Picture& turned, int width, int height, bool negated = false) {
  Picture d(width, height, 0);
  for (int y = 0; y < height && y < turned.height; ++y)
    for (int x = 0; x < width && x < turned.width; ++x) d.At(x, y) = negated ? turned.At(x, y) ^ 0xFFFFFFu : turned.At(x, y);
  return d;
}

}  // namespace qv_compose_testing
