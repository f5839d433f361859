// PNG through libpng, from memory. Every libpng error ends the decode (longjmp
// back here); the caps are checked on the header before the picture is allocated.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "gp_decode.h"

namespace gp {
namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (n > src->size - src->pos) png_error(png, "truncated");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

// Samples per pixel of a header's colour type; 0 for a type libpng will refuse.
unsigned ChannelsOf(uint8_t colorType) {
  switch (colorType) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette index
    case 4: return 2;  // grey + alpha
    case 6: return 4;  // RGBA
    default: return 0;
  }
}

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// Runs the libpng part; kept apart so no C++ object with a destructor lives in
// the frame that longjmp unwinds.
GpStatus Run(png_structp png, png_infop info, Source* src, Decoded* out, std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return UnknownImageFormat;
  png_set_read_fn(png, src, ReadBytes);
  // Our caps decide (as OutOfMemory, below), not libpng's own size limits.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  if (GpStatus s = CheckDecodeSize(w, h); s != Ok) return s;
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);

  // Everything becomes 8-bit B, G, R, A.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) return UnknownImageFormat;

  out->pixels = NewDecodeStore(static_cast<int>(w), static_cast<int>(h));
  if (!out->pixels) return OutOfMemory;
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = out->pixels->data + static_cast<size_t>(y) * w * 4;
  png_read_image(png, rows->data());
  // The end chunk too: a file cut after its last image data is still a cut file.
  png_read_end(png, nullptr);
  return Ok;
}

}  // namespace

GpStatus DecodePng(const uint8_t* data, size_t size, Decoded* out) {
  // The size is in the header chunk, which must come first; libpng would read on
  // to the image data before telling, so look at it here.
  if (size < 8 + 8 + 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return UnknownImageFormat;
  auto be32 = [](const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  };
  const uint32_t w = be32(data + 16), h = be32(data + 20);
  if (GpStatus s = CheckDecodeSize(w, h); s != Ok) return s;
  // Deflate expands at most 1032:1, so a file too short for the declared rows is cut
  // or corrupt; refusing it here spares the allocation of a picture it cannot fill.
  const uint64_t bitsPerPixel = uint64_t{ChannelsOf(data[25])} * data[24];
  const uint64_t rawRows = uint64_t{h} * (1 + (uint64_t{w} * bitsPerPixel + 7) / 8);
  if (bitsPerPixel != 0 && uint64_t{size} * 1032 + 1024 < rawRows) return UnknownImageFormat;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return OutOfMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return OutOfMemory;
  }
  Source src{data, size, 0};
  std::vector<png_bytep> rows;
  GpStatus status = Ok;
  try {
    rows.resize(static_cast<size_t>(kMaxDecodeSide));
  } catch (const std::bad_alloc&) {
    status = OutOfMemory;
  }
  Decoded result;
  if (status == Ok) status = Run(png, info, &src, &result, &rows);
  png_destroy_read_struct(&png, &info, nullptr);
  if (status == Ok) *out = std::move(result);
  return status;
}

}  // namespace gp
