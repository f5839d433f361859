// JPEG through libjpeg-turbo, from memory. libjpeg pads a truncated or damaged
// stream with grey and only warns; here every warning is a failure.
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "gp_decode.h"

namespace gp {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }

void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);  // a warning: corrupt data
}

void Silent(j_common_ptr) {}

// The libjpeg part, without C++ objects in the frame that longjmp unwinds.
GpStatus Run(jpeg_decompress_struct* cinfo, ErrorManager* err, const uint8_t* data, size_t size, Decoded* out,
             std::vector<uint8_t>* cmykRow) {
  if (setjmp(err->jump)) return UnknownImageFormat;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return UnknownImageFormat;
  if (GpStatus s = CheckDecodeSize(cinfo->image_width, cinfo->image_height); s != Ok) return s;
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(cinfo);
  const int w = static_cast<int>(cinfo->output_width), h = static_cast<int>(cinfo->output_height);
  if (CheckDecodeSize(w, h) != Ok || cinfo->output_components != 4) return UnknownImageFormat;
  out->pixels = NewDecodeStore(w, h);
  if (!out->pixels) return OutOfMemory;
  out->width = w;
  out->height = h;
  if (cmyk) cmykRow->resize(static_cast<size_t>(w) * 4);
  while (cinfo->output_scanline < cinfo->output_height) {
    uint8_t* row = out->pixels->data + static_cast<size_t>(cinfo->output_scanline) * w * 4;
    JSAMPROW target = cmyk ? cmykRow->data() : row;
    if (jpeg_read_scanlines(cinfo, &target, 1) != 1) return UnknownImageFormat;
    if (cmyk) {
      // Adobe writes CMYK inverted, and that is what every CMYK JPEG in use carries.
      const bool inverted = cinfo->saw_Adobe_marker;
      const uint8_t* s = cmykRow->data();
      for (int x = 0; x < w; ++x, s += 4) {
        uint32_t c = s[0], m = s[1], yy = s[2], k = s[3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          yy = 255 - yy;
          k = 255 - k;
        }
        row[4 * x + 0] = static_cast<uint8_t>(Div255(yy * k));
        row[4 * x + 1] = static_cast<uint8_t>(Div255(m * k));
        row[4 * x + 2] = static_cast<uint8_t>(Div255(c * k));
        row[4 * x + 3] = 255;
      }
    }
  }
  jpeg_finish_decompress(cinfo);
  return Ok;
}

}  // namespace

GpStatus DecodeJpeg(const uint8_t* data, size_t size, Decoded* out) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnError;
  err.base.emit_message = OnMessage;
  err.base.output_message = Silent;
  std::vector<uint8_t> cmykRow;
  Decoded result;
  // The row buffer must exist before the decoder runs (no allocation across longjmp).
  try {
    cmykRow.reserve(static_cast<size_t>(kMaxDecodeSide) * 4);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  const GpStatus status = Run(&cinfo, &err, data, size, &result, &cmykRow);
  jpeg_destroy_decompress(&cinfo);
  if (status == Ok) *out = std::move(result);
  return status;
}

}  // namespace gp
