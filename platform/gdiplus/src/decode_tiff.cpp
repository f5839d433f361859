// TIFF through libtiff's RGBA interface, from memory (the first directory). Errors
// and warnings go to per-handle handlers, never to stderr; any error fails.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "gp_decode.h"

namespace gp {
namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  uint64_t pos;
  bool failed;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<Source*>(h);
  if (n < 0 || s->pos >= s->size) return 0;
  const uint64_t left = s->size - s->pos;
  const uint64_t take = static_cast<uint64_t>(n) < left ? static_cast<uint64_t>(n) : left;
  std::memcpy(buf, s->data + s->pos, take);
  s->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = s->pos;
  if (whence == SEEK_END) base = s->size;
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  s->pos = base + off;
  return s->pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Source*>(h)->size; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char*, va_list) {
  static_cast<Source*>(user)->failed = true;
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

}  // namespace

GpStatus DecodeTiff(const uint8_t* data, size_t size, Decoded* out) {
  Source src{data, size, 0, false};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return OutOfMemory;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &src);
  // libtiff's own buffers (strips, tiles) stay within what a capped picture needs.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecodePixels) * 8);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "rm", &src, ReadProc, WriteProc, SeekProc,
                                                          CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
  if (!tif || src.failed) return UnknownImageFormat;
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h)) {
    return UnknownImageFormat;
  }
  if (GpStatus s = CheckDecodeSize(w, h); s != Ok) return s;
  char message[1024];
  if (!TIFFRGBAImageOK(tif.get(), message)) return UnknownImageFormat;

  Decoded result;
  result.pixels = NewDecodeStore(static_cast<int>(w), static_cast<int>(h));
  if (!result.pixels) return OutOfMemory;
  result.width = static_cast<int>(w);
  result.height = static_cast<int>(h);
  auto* raster = reinterpret_cast<uint32_t*>(result.pixels->data);
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster, ORIENTATION_TOPLEFT, 1) || src.failed) {
    return UnknownImageFormat;
  }
  // The raster holds premultiplied R, G, B, A words; ours are B, G, R, A, straight.
  const size_t count = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = raster[i];
    uint32_t r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v);
    const uint32_t a = TIFFGetA(v);
    if (a != 0 && a != 255) {
      r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
      g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
      b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
    }
    uint8_t* p = result.pixels->data + 4 * i;
    p[0] = static_cast<uint8_t>(b);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(r);
    p[3] = static_cast<uint8_t>(a);
  }
  *out = std::move(result);
  return Ok;
}

}  // namespace gp
