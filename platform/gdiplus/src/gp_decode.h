// Image file decoding: the magic-byte dispatcher, the decoders and the cache of
// decoded pictures. Private to the library.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gp_internal.h"

namespace gp {

// Caps checked before any allocation for a decoded picture.
constexpr int64_t kMaxDecodeSide = 16384;
constexpr int64_t kMaxDecodePixels = int64_t{64} * 1024 * 1024;
// Largest file read into memory: an uncompressed picture at the pixel cap, plus headers.
constexpr size_t kMaxFileBytes = static_cast<size_t>(kMaxDecodePixels) * 4 + (size_t{1} << 20);

// The file rules of every file the drawing reads: only regular files, read whole with
// read(), and a read counts only when the file held still through it and for a quiet
// period before it (a writer part-way through rewriting it in place is never read). Ok with
// the bytes and, in `held` when not null, the file's identity and times the read saw;
// FileNotFound, AccessDenied (also for anything but a regular file), InsufficientBuffer
// for more than `limit` bytes, Win32Error when it never held still.
GpStatus ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, struct stat* held);
// The same file, unchanged: device, inode, size, modification and change times.
bool SameFile(const struct stat& a, const struct stat& b);
// A UTF-16 path as the UTF-8 the file system takes; false for an unpaired surrogate.
bool PathToUtf8(const WCHAR* path, std::string* out);
// The status of a failed file call's errno.
GpStatus StatusForErrno(int err);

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
