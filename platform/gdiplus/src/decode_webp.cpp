// WebP through libwebp: still pictures straight into our pixels, animations by
// their first frame (composed on the canvas by libwebp's animation decoder).
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "gp_decode.h"

namespace gp {
namespace {

struct AnimDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Opens the file twice, once to demux and once to animate. Each early return leaves *out
// untouched.
GpStatus FirstFrame(const uint8_t* data, size_t size, Decoded* out) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return UnknownImageFormat;
  // Straight alpha in B, G, R, A order, the layout Decoded promises, so the frame needs no
  // conversion.
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  // Borrows the caller's bytes without copying them; they must outlive both the demuxer and the
  // decoder.
  const WebPData input{data, size};
  // The canvas size is checked first: the animation decoder allocates it at once.
  std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&input), WebPDemuxDelete);
  if (!demux) return UnknownImageFormat;
  const int64_t cw = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const int64_t ch = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  if (GpStatus s = CheckDecodeSize(cw, ch); s != Ok) return s;
  std::unique_ptr<WebPAnimDecoder, AnimDeleter> dec(WebPAnimDecoderNew(&input, &options));
  if (!dec) return UnknownImageFormat;
  WebPAnimInfo info;
  // The copy below is sized from cw and ch, so the decoder's canvas has to agree with the size
  // that was checked.
  if (!WebPAnimDecoderGetInfo(dec.get(), &info) || info.canvas_width != cw || info.canvas_height != ch) {
    return UnknownImageFormat;
  }
  uint8_t* frame = nullptr;
  int timestamp = 0;
  // The frame buffer belongs to the decoder and goes away with it, hence the copy into a store of
  // our own.
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame) return UnknownImageFormat;
  Decoded result;
  // NewStore leaves memory uninitialised, which is enough because the copy fills it: a 100 x 50
  // canvas takes 20000 bytes at stride 400.
  result.pixels = NewStore(static_cast<size_t>(cw) * ch * 4, static_cast<ptrdiff_t>(cw) * 4);
  if (!result.pixels) return OutOfMemory;
  std::memcpy(result.pixels->data, frame, result.pixels->size);
  result.width = static_cast<int>(cw);
  result.height = static_cast<int>(ch);
  *out = std::move(result);
  return Ok;
}

}  // namespace

GpStatus DecodeWebp(const uint8_t* data, size_t size, Decoded* out) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return UnknownImageFormat;
  if (GpStatus s = CheckDecodeSize(features.width, features.height); s != Ok) return s;
  // libwebp's simple decoding call below handles still pictures only, so animations must leave
  // here.
  if (features.has_animation) return FirstFrame(data, size, out);
  Decoded result;
  result.pixels = NewDecodeStore(features.width, features.height);
  if (!result.pixels) return OutOfMemory;
  result.width = features.width;
  result.height = features.height;
  // Rows are packed without padding: width 300 gives stride 1200. After a failure, partly written
  // pixels are dropped with result.
  if (!WebPDecodeBGRAInto(data, size, result.pixels->data, result.pixels->size, features.width * 4)) {
    return UnknownImageFormat;
  }
  *out = std::move(result);
  return Ok;
}

}  // namespace gp
