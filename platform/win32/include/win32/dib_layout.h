// The one description of an uncompressed bitmap frame: width, height, bytes per pixel,
// signed stride (negative for bottom-up rows seen from picture row 0), total bytes.
// Every size is computed here in checked 64-bit arithmetic; nobody else restates the
// rows-padded-to-4-bytes rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "win32/wingdi.h"

namespace qv {

struct DibLayout {
  int width = 0;
  int height = 0;             // picture rows, always >= 0
  int bytesPerPixel = 3;
  int64_t rowBytes = 0;       // width * bytesPerPixel: the bytes of a row that hold pixels
  int64_t stride = 0;         // bytes between rows in memory, always >= rowBytes
  int64_t totalBytes = 0;     // stride * height
  bool bottomUp = false;      // picture row 0 is the last row in memory

  // Memory rows padded to a multiple of 4 bytes, as bitmaps store them.
  static constexpr int64_t PaddedStride(int64_t width, int bytesPerPixel) {
    return PaddedStrideOfBits(width, bytesPerPixel * 8);
  }
  // The same for rows of pixels narrower than a byte (1, 2 and 4 bits: palette bitmaps, masks).
  static constexpr int64_t PaddedStrideOfBits(int64_t width, int bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
  }

  // A layout of the given size, or nothing when a size is negative or the frame would
  // exceed `maxBytes`.
  static std::optional<DibLayout> Make(int64_t width, int64_t height, int bytesPerPixel, bool bottomUp,
                                       int64_t maxBytes = std::numeric_limits<int64_t>::max()) {
    if (width < 0 || height < 0 || bytesPerPixel <= 0 || bytesPerPixel > 16) return std::nullopt;
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max()) return std::nullopt;
    const int64_t stride = PaddedStride(width, bytesPerPixel);
    if (height != 0 && stride > maxBytes / height) return std::nullopt;
    DibLayout d;
    d.width = static_cast<int>(width);
    d.height = static_cast<int>(height);
    d.bytesPerPixel = bytesPerPixel;
    d.rowBytes = width * bytesPerPixel;
    d.stride = stride;
    d.totalBytes = stride * height;
    d.bottomUp = bottomUp;
    if (d.totalBytes > maxBytes) return std::nullopt;
    return d;
  }

  // The layout a bitmap header describes (positive biHeight: bottom-up rows). Only plain
  // rows are described: a compressed header, a bit count that is not a whole number of
  // bytes, a negative width or biHeight == INT32_MIN gives nothing.
  static std::optional<DibLayout> FromHeader(const BITMAPINFOHEADER& h,
                                             int64_t maxBytes = std::numeric_limits<int64_t>::max()) {
    if (h.biWidth < 0 || h.biHeight == std::numeric_limits<LONG>::min()) return std::nullopt;
    if (h.biBitCount == 0 || h.biBitCount % 8 != 0) return std::nullopt;
    const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
    return Make(h.biWidth, height, h.biBitCount / 8, h.biHeight > 0, maxBytes);
  }

  // The 24-bit header of this frame's size and row order (biSizeImage filled in).
  BITMAPINFOHEADER Header() const {
    BITMAPINFOHEADER h;
    std::memset(&h, 0, sizeof h);
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = bottomUp ? height : -height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bytesPerPixel * 8);
    h.biCompression = BI_RGB;
    h.biSizeImage = totalBytes <= int64_t{std::numeric_limits<DWORD>::max()} ? static_cast<DWORD>(totalBytes) : 0;
    return h;
  }

  // Offset of picture row `y` (0 = top) from the start of the buffer.
  int64_t RowOffset(int y) const { return (bottomUp ? int64_t{height - 1 - y} : int64_t{y}) * stride; }
  // Bytes from picture row y to row y + 1: negative for bottom-up buffers.
  int64_t PictureStride() const { return bottomUp ? -stride : stride; }

  template <typename T>
  T* Row(T* base, int y) const {
    return base + RowOffset(y);
  }
};

}  // namespace qv
