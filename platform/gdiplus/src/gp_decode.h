// Image file decoding: the magic-byte dispatcher, the decoders and the cache of
// decoded pictures. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "gp_internal.h"

namespace gp {

// Caps checked before any allocation for a decoded picture.
constexpr int64_t kMaxDecodeSide = 16384;
constexpr int64_t kMaxDecodePixels = int64_t{64} * 1024 * 1024;
// Largest file read into memory: an uncompressed picture at the pixel cap, plus headers.
constexpr size_t kMaxFileBytes = static_cast<size_t>(kMaxDecodePixels) * 4 + (size_t{1} << 20);

// A decoded picture: 32-bit ARGB, not premultiplied, top-down rows of width * 4 bytes.
struct Decoded {
  std::shared_ptr<PixelStore> pixels;
  int width = 0;
  int height = 0;
};

// Ok, OutOfMemory when the declared size is over the caps (or memory runs out),
// UnknownImageFormat for anything truncated, corrupt or unsupported.
GpStatus CheckDecodeSize(int64_t width, int64_t height);
// A store of width x height ARGB pixels, all zero; nullptr when out of memory.
std::shared_ptr<PixelStore> NewDecodeStore(int width, int height);

GpStatus DecodePng(const uint8_t* data, size_t size, Decoded* out);
GpStatus DecodeJpeg(const uint8_t* data, size_t size, Decoded* out);
GpStatus DecodeGif(const uint8_t* data, size_t size, Decoded* out);
GpStatus DecodeBmp(const uint8_t* data, size_t size, Decoded* out);
GpStatus DecodeIco(const uint8_t* data, size_t size, Decoded* out);
GpStatus DecodeTiff(const uint8_t* data, size_t size, Decoded* out);
GpStatus DecodeWebp(const uint8_t* data, size_t size, Decoded* out);

// Picks the decoder by the first bytes; UnknownImageFormat when none fits.
GpStatus DecodeImage(const uint8_t* data, size_t size, Decoded* out);

// Empties the decoded-image cache (the last session ended).
void ReleaseCachedImages();

}  // namespace gp
