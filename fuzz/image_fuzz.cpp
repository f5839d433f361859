// Image files through the magic-byte dispatcher: every decoder behind it (PNG, JPEG,
// GIF, BMP, ICO, TIFF, WebP) sees arbitrary bytes. A picture that decodes must be
// within the caps and backed by all the pixels it claims.
#include "fuzz/fuzz_support.h"
#include "gp_decode.h"

namespace {

using CSession = qv_fuzz::CDrawingSession;

}  // namespace

QV_FUZZ_ENTRY(QvFuzzImage) {
  CSession session;
  gp::Decoded picture;
  const GpStatus status = gp::DecodeImage(data, size, &picture);
  QV_FUZZ_CHECK(status == Ok || status == OutOfMemory || status == UnknownImageFormat);
  if (status != Ok) return 0;

  QV_FUZZ_CHECK(picture.width > 0 && picture.width <= gp::kMaxDecodeSide);
  QV_FUZZ_CHECK(picture.height > 0 && picture.height <= gp::kMaxDecodeSide);
  QV_FUZZ_CHECK(int64_t{picture.width} * picture.height <= gp::kMaxDecodePixels);
  QV_FUZZ_CHECK(picture.pixels && picture.pixels->data);
  const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
  QV_FUZZ_CHECK(picture.pixels->stride == static_cast<ptrdiff_t>(rowBytes));
  QV_FUZZ_CHECK(picture.pixels->size >= rowBytes * static_cast<size_t>(picture.height));
  // Touch every pixel, so a store shorter than it says shows under the sanitizer, and
  // uninitialised bytes under MemorySanitizer.
  uint8_t sum = 0;
  const uint8_t* p = picture.pixels->data;
  for (size_t i = 0, n = rowBytes * static_cast<size_t>(picture.height); i < n; ++i) sum ^= p[i];
  volatile uint8_t sink = sum;
  (void)sink;
  return 0;
}
