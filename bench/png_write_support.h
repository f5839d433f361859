// Writing the benchmarks' test pictures: an 8-bit RGBA PNG filled a row at a time, so a
// large picture never needs a buffer of its own size.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qv_bench {

// `fill(y, row)` writes row y's width * 4 bytes (R, G, B, A), top row first. A file that
// cannot be made is left out (the benchmark then reports the missing picture).
template <typename Fill>
void WriteRgbaPng(const std::string& path, int width, int height, Fill fill) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      fill(y, row.data());
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

}  // namespace qv_bench
