// GIF through giflib, from memory: the first frame only, on a transparent canvas of
// the logical screen size (the frame's own size when the screen says 0).
#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gp_decode.h"

namespace gp {
namespace {

// Decodes the first image of a GIF held in memory into B, G, R, A pixels. DecodeGif opens giflib
// on a Source, which ReadBytes advances as the library asks for data. It walks the records up to
// the first image, noting a transparent index on the way, then checks sizes, allocates the canvas
// and paints the frame line by line. The Source must outlive the giflib handle, which keeps a
// pointer to it.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// At the end of the data it returns fewer bytes than asked, which giflib takes as a read error.
// pos never passes size, so the subtraction cannot wrap.
int ReadBytes(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<Source*>(gif->UserData);
  const size_t want = n < 0 ? 0 : static_cast<size_t>(n);
  const size_t take = want < src->size - src->pos ? want : src->size - src->pos;
  std::memcpy(out, src->data + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

GpStatus DecodeGif(const uint8_t* data, size_t size, Decoded* out) {
  Source src{data, size, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, ReadBytes, &error));
  if (!gif) return error == D_GIF_ERR_NOT_ENOUGH_MEM ? OutOfMemory : UnknownImageFormat;

  // Line indices run from 0 to 255, so -1 matches none of them.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return UnknownImageFormat;
    if (type == TERMINATE_RECORD_TYPE) return UnknownImageFormat;  // no frame at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return UnknownImageFormat;
      // giflib puts the block length in byte 0 and the payload after it.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks have to be consumed before the next record type can be read.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return UnknownImageFormat;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return UnknownImageFormat;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return UnknownImageFormat;
    break;
  }

  const GifImageDesc& desc = gif->Image;
  // The frame's own colour table takes precedence over the shared one.
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) return UnknownImageFormat;
  if (GpStatus s = CheckDecodeSize(desc.Width, desc.Height); s != Ok) return s;
  int64_t cw = gif->SWidth, ch = gif->SHeight;
  if (cw <= 0 || ch <= 0) {
    // The canvas reaches to the frame's far edges, so its offset is kept: left 5 and width 10 give
    // 15 columns.
    cw = int64_t{desc.Left} + desc.Width;
    ch = int64_t{desc.Top} + desc.Height;
  }
  if (GpStatus s = CheckDecodeSize(cw, ch); s != Ok) return s;

  Decoded result;
  result.pixels = NewDecodeStore(static_cast<int>(cw), static_cast<int>(ch));
  if (!result.pixels) return OutOfMemory;
  result.width = static_cast<int>(cw);
  result.height = static_cast<int>(ch);
  std::vector<GifPixelType> line;
  try {
    // Sized by the frame, not the canvas, because giflib writes the full line even when part of it
    // is cut off.
    line.resize(static_cast<size_t>(desc.Width));
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }

  // Interlaced frames store rows in four passes.
  static constexpr int kStart[4] = {0, 4, 2, 1};
  // With 10 rows the passes deliver 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
  static constexpr int kStep[4] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = desc.Interlace ? kStart[pass] : 0;
    const int step = desc.Interlace ? kStep[pass] : 1;
    for (int y = start; y < desc.Height; y += step) {
      // Lines come strictly in stream order, so one that falls below the canvas must still be read
      // before it is skipped.
      if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) return UnknownImageFormat;
      const int64_t cy = int64_t{desc.Top} + y;
      if (cy >= ch) continue;  // a frame larger than the screen is cut to it
      uint8_t* row = result.pixels->data + static_cast<size_t>(cy) * cw * 4;
      for (int x = 0; x < desc.Width; ++x) {
        const int64_t cx = int64_t{desc.Left} + x;
        if (cx >= cw) break;
        const int index = line[x];
        // Tested before the table size, so a transparent index may lie beyond the colour table.
        if (index == transparent) continue;
        if (index >= map->ColorCount) return UnknownImageFormat;
        const GifColorType& c = map->Colors[index];
        uint8_t* p = row + cx * 4;
        p[0] = c.Blue;
        p[1] = c.Green;
        p[2] = c.Red;
        p[3] = 255;
      }
    }
  }
  *out = std::move(result);
  return Ok;
}

}  // namespace gp
