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

// Put routines (libtiff's documented hook) for RGB with unassociated alpha: each pixel
// packed as the file has it. `fromskew` counts pixels of the source to skip per row.
constexpr uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

void PutStraightContig8(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
                        int32_t fromskew, int32_t toskew, unsigned char* pp) {
  const int n = img->samplesperpixel;
  for (; h > 0; --h) {
    for (uint32_t x = 0; x < w; ++x, pp += n) *cp++ = Pack(pp[0], pp[1], pp[2], pp[3]);
    cp += toskew;
    pp += static_cast<ptrdiff_t>(fromskew) * n;
  }
}

constexpr uint32_t To8(uint16_t v) { return (uint32_t{v} * 255 + 32767) / 65535; }

void PutStraightContig16(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
                         int32_t fromskew, int32_t toskew, unsigned char* pp) {
  const int n = img->samplesperpixel;
  for (; h > 0; --h) {
    for (uint32_t x = 0; x < w; ++x, pp += 2 * n) {
      uint16_t s[4];
      std::memcpy(s, pp, sizeof s);
      *cp++ = Pack(To8(s[0]), To8(s[1]), To8(s[2]), To8(s[3]));
    }
    cp += toskew;
    pp += static_cast<ptrdiff_t>(fromskew) * n * 2;
  }
}

void PutStraightSeparate8(TIFFRGBAImage*, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
                          int32_t toskew, unsigned char* r, unsigned char* g, unsigned char* b, unsigned char* a) {
  for (; h > 0; --h) {
    for (uint32_t x = 0; x < w; ++x) *cp++ = Pack(*r++, *g++, *b++, *a++);
    cp += toskew;
    r += fromskew;
    g += fromskew;
    b += fromskew;
    a += fromskew;
  }
}

// Replaces the premultiplying put routine where the picture is RGB with unassociated
// alpha in a layout handled above; true when it did.
bool UseStraightAlpha(TIFFRGBAImage* img) {
  if (img->alpha != EXTRASAMPLE_UNASSALPHA || img->photometric != PHOTOMETRIC_RGB || img->samplesperpixel < 4) {
    return false;
  }
  if (img->isContig && img->bitspersample == 8) {
    img->put.contig = PutStraightContig8;
  } else if (img->isContig && img->bitspersample == 16) {
    img->put.contig = PutStraightContig16;
  } else if (!img->isContig && img->bitspersample == 8) {
    img->put.separate = PutStraightSeparate8;
  } else {
    return false;
  }
  return true;
}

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
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif.get(), 1, message)) return UnknownImageFormat;
  img.req_orientation = ORIENTATION_TOPLEFT;
  // libtiff's own routines premultiply unassociated alpha into the raster; dividing it
  // back changes translucent colours (off by 127 at alpha 1). Such pixels are packed
  // as they are in the file instead.
  const bool straight = UseStraightAlpha(&img);
  const int got = TIFFRGBAImageGet(&img, raster, w, h);
  TIFFRGBAImageEnd(&img);
  if (!got || src.failed) return UnknownImageFormat;
  // The raster holds R, G, B, A words (premultiplied unless straight); ours are B, G, R,
  // A, straight.
  const size_t count = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = raster[i];
    uint32_t r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v);
    const uint32_t a = TIFFGetA(v);
    if (!straight && a != 0 && a != 255) {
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
