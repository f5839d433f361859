// Brushes (solid, hatch, texture) and the compositing of coverage masks with them:
// every brush pixel is blended source-over with its own alpha times the coverage,
// by the same exact loops as image drawing. Only the mask's box is touched.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "gp_internal.h"
#include "raster/kernels.h"

namespace gp {
namespace {

// Stores the bytes in the order B, G, R, A by shifting, so the layout does not depend on the
// machine's byte order: 0x80FF0000, a half-transparent red, becomes 00 00 FF 80.
inline void PutArgb(uint8_t* p, ARGB c) {
  p[0] = static_cast<uint8_t>(c);
  p[1] = static_cast<uint8_t>(c >> 8);
  p[2] = static_cast<uint8_t>(c >> 16);
  p[3] = static_cast<uint8_t>(c >> 24);
}

// Tile index of surface coordinate v for a tile of n pixels, mirrored on odd tiles
// when asked; -1 outside the image for the clamp mode.
inline int TileIndex(int64_t v, int n, bool mirror, bool clamp) {
  // Clamp is the one mode that can answer -1; the tiled modes below give 0 to n-1 for negative
  // coordinates too.
  if (clamp) return v >= 0 && v < n ? static_cast<int>(v) : -1;
  // Division in C++ rounds towards zero, so negative coordinates are rounded down by hand. With n
  // = 8, v = -1 gives tile -1 and index 7, v = -8 gives tile -1 and index 0, and v = -9 gives tile
  // -2 and index 7.
  int64_t tile = v >= 0 ? v / n : -((-v + n - 1) / n);
  int64_t i = v - tile * n;
  // The low bit also marks odd tiles below zero: v = -1 with n = 8 lies in tile -1, so index 7
  // turns into 0 and the image's first column meets its own reflection at the origin.
  if (mirror && (tile & 1)) i = n - 1 - i;
  return static_cast<int>(i);
}

// The brush's colours (not premultiplied) for surface pixels (x .. x+n-1, y).
void BrushRow(const GpBrush& brush, int64_t x, int64_t y, int n, uint8_t* out) {
  switch (brush.kind) {
    case BrushKind::Solid:
      for (int i = 0; i < n; ++i) PutArgb(out + 4 * i, brush.color);
      break;
    case BrushKind::Hatch: {
      // Anchored at the surface origin: pattern cell (x mod 8, y mod 8).
      const uint8_t bits = HatchPattern(brush.hatchStyle)[y & 7];
      // The eight possible pixels of this pattern row are built once, bit 0 being the leftmost,
      // and then repeated across the run.
      uint8_t cells[8 * 4];
      for (int c = 0; c < 8; ++c) PutArgb(cells + 4 * c, (bits >> c) & 1 ? brush.fore : brush.back);
      // The mask wraps negative x the right way as well: -1 & 7 is 7.
      for (int i = 0; i < n; ++i) std::memcpy(out + 4 * i, cells + 4 * ((x + i) & 7), 4);
      break;
    }
    case BrushKind::Texture: {
      const bool clamp = brush.wrap == WrapModeClamp;
      const bool flipX = brush.wrap == WrapModeTileFlipX || brush.wrap == WrapModeTileFlipXY;
      const bool flipY = brush.wrap == WrapModeTileFlipY || brush.wrap == WrapModeTileFlipXY;
      const int ty = TileIndex(y, brush.texHeight, flipY, clamp);
      // Only clamp gets here, for a row above or below the image. Zero pixels have alpha 0, so the
      // source-over blend leaves the destination as it was.
      if (ty < 0) {
        std::memset(out, 0, static_cast<size_t>(n) * 4);
        break;
      }
      const uint8_t* row = brush.texture->data + brush.texture->stride * ty;
      if (!clamp && !flipX) {
        // Whole runs of the tile row, from where x falls in it.
        int tx = TileIndex(x, brush.texWidth, false, false);
        for (int i = 0; i < n;) {
          // With a tile 5 wide, n = 12 and a start at column 3, the runs are 2, 5 and 5 pixels;
          // after the first, each begins at column 0.
          const int run = std::min(n - i, brush.texWidth - tx);
          std::memcpy(out + 4 * i, row + 4 * tx, static_cast<size_t>(run) * 4);
          i += run;
          tx = 0;
        }
        break;
      }
      // Mirrored columns run backwards and clamped ones may miss the image, so these modes look up
      // each pixel by itself.
      for (int i = 0; i < n; ++i) {
        const int tx = TileIndex(x + i, brush.texWidth, flipX, clamp);
        if (tx < 0) {
          std::memset(out + 4 * i, 0, 4);
        } else {
          std::memcpy(out + 4 * i, row + 4 * tx, 4);
        }
      }
      break;
    }
  }
}

// Checks the mask, clips it to the image, then builds one row of brush pixels at a time, scales
// its alpha by the coverage and blends it into the image. An empty or wholly clipped mask is a
// success that draws nothing.
GpStatus Composite(GpGraphics* graphics, const MaskA8& mask, const GpBrush& brush) {
  if (!graphics || !graphics->image) return InvalidParameter;
  if (mask.width < 0 || mask.height < 0) return InvalidParameter;
  if (mask.width == 0 || mask.height == 0) return Ok;
  // The last row needs only its width, not a full stride: stride 16, width 10 and height 3 need 2
  // * 16 + 10 = 42 bytes. The zero-height return above must come first, or height - 1 would wrap
  // when cast to size_t.
  if (mask.stride < mask.width ||
      mask.data.size() < static_cast<size_t>(mask.stride) * static_cast<size_t>(mask.height - 1) +
                             static_cast<size_t>(mask.width)) {
    return InvalidParameter;
  }
  GpImage* image = graphics->image;
  if (image->locked) return WrongState;
  // The text side clips already; clipping again keeps a bad mask from writing outside.
  const int64_t x0 = std::max<int64_t>(mask.x, 0), y0 = std::max<int64_t>(mask.y, 0);
  // The sum is taken in 64 bits, so a mask placed near the largest int cannot overflow. A mask at
  // x = -3 with width 10 on a wide image gives x0 = 0, x1 = 7 and n = 7.
  const int64_t x1 = std::min<int64_t>(int64_t{mask.x} + mask.width, image->width);
  const int64_t y1 = std::min<int64_t>(int64_t{mask.y} + mask.height, image->height);
  if (x0 >= x1 || y0 >= y1) return Ok;
  PixelView dst;
  if (!WriteView(image, &dst)) return OutOfMemory;
  const int n = static_cast<int>(x1 - x0);
  std::vector<uint8_t> row;
  try {
    row.resize(static_cast<size_t>(n) * 4);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  const raster::Kernels& k = raster::Active();
  const raster::RowFn blend = k.blend[raster::kArgb32][raster::FormatOfBpp(dst.bpp)];
  // A solid colour is the same on every row: only the alphas change.
  const bool solid = brush.kind == BrushKind::Solid;
  const uint32_t solidAlpha = brush.color >> 24;
  if (solid) BrushRow(brush, x0, y0, n, row.data());
  for (int64_t y = y0; y < y1; ++y) {
    // Coverage is addressed from the mask's own corner, so clipped rows and columns are skipped:
    // with mask.x = -3 and x0 = 0, reading starts at the fourth byte.
    const uint8_t* cover = mask.data.data() + static_cast<size_t>(y - mask.y) * mask.stride + (x0 - mask.x);
    if (solid) {
      // The brush's full alpha is passed on every row because the alphas in the buffer are already
      // scaled by the previous row's coverage.
      k.solidCoverage(row.data(), cover, solidAlpha, n);
    } else {
      // Refilled for each row, since the pattern changes with y and the coverage has altered the
      // old alphas.
      BrushRow(brush, x0, y, n, row.data());
      k.applyCoverage(row.data(), cover, n);
    }
    blend(dst.At(static_cast<int>(x0), static_cast<int>(y)), row.data(), n);
  }
  return Ok;
}

// The layer's pixels blended source-over, their alpha times alpha / 255.
GpStatus CompositeColour(GpGraphics* graphics, const ColourLayer& layer, uint32_t alpha) {
  // The graphics, its image and the lock are not checked here: CompositeText, the caller, has done
  // so.
  if (layer.Empty()) return Ok;
  if (layer.stride < 4 * int64_t{layer.width} ||
      layer.data.size() < static_cast<size_t>(layer.stride) * static_cast<size_t>(layer.height - 1) +
                              4 * static_cast<size_t>(layer.width)) {
    return InvalidParameter;
  }
  GpImage* image = graphics->image;
  const int64_t x0 = std::max<int64_t>(layer.x, 0), y0 = std::max<int64_t>(layer.y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{layer.x} + layer.width, image->width);
  const int64_t y1 = std::min<int64_t>(int64_t{layer.y} + layer.height, image->height);
  if (x0 >= x1 || y0 >= y1 || alpha == 0) return Ok;
  PixelView dst;
  if (!WriteView(image, &dst)) return OutOfMemory;
  const int n = static_cast<int>(x1 - x0);
  std::vector<uint8_t> row, cover;
  try {
    row.resize(static_cast<size_t>(n) * 4);
    // One constant coverage row lets the mask kernel do the fading: a layer alpha of 200 with
    // alpha 128 comes to 100. The cast needs alpha to be at most 255, which holds for the top byte
    // of a colour.
    cover.assign(static_cast<size_t>(n), static_cast<uint8_t>(alpha));
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  const raster::Kernels& k = raster::Active();
  const raster::RowFn blend = k.blend[raster::kArgb32][raster::FormatOfBpp(dst.bpp)];
  for (int64_t y = y0; y < y1; ++y) {
    // Works on a copy, because the layer is const and fading rewrites the alphas.
    std::memcpy(row.data(), layer.data.data() + static_cast<size_t>(y - layer.y) * layer.stride + 4 * (x0 - layer.x),
                row.size());
    if (alpha != 255) k.applyCoverage(row.data(), cover.data(), n);
    blend(dst.At(static_cast<int>(x0), static_cast<int>(y)), row.data(), n);
  }
  return Ok;
}

}  // namespace

GpStatus CompositeMask(GpGraphics* graphics, const MaskA8& mask, const GpBrush* brush) {
  if (!brush) return InvalidParameter;
  return Composite(graphics, mask, *brush);
}

GpStatus CompositeMaskSolid(GpGraphics* graphics, const MaskA8& mask, ARGB color) {
  GpBrush solid;
  solid.kind = BrushKind::Solid;
  solid.color = color;
  return Composite(graphics, mask, solid);
}

// Draws in two passes: the brush through the coverage that the colour glyphs leave over, then the
// colour layer on top.
GpStatus CompositeText(GpGraphics* graphics, const MaskA8& mask, const ColourLayer& colour, const GpBrush* brush) {
  if (!brush) return InvalidParameter;
  // With a hatch or texture brush the whole mask is painted with the brush and the colour layer is
  // not drawn.
  if (colour.Empty() || brush->kind != BrushKind::Solid) return Composite(graphics, mask, *brush);
  if (!graphics || !graphics->image) return InvalidParameter;
  if (graphics->image->locked) return WrongState;
  // The brush's colour where other glyphs cover: the colour glyphs' own alpha taken
  // out of the coverage (where they stand alone it is all of it).
  MaskA8 rest = mask;
  const int64_t x0 = std::max<int64_t>(rest.x, colour.x), y0 = std::max<int64_t>(rest.y, colour.y);
  const int64_t x1 = std::min<int64_t>(int64_t{rest.x} + rest.width, int64_t{colour.x} + colour.width);
  const int64_t y1 = std::min<int64_t>(int64_t{rest.y} + rest.height, int64_t{colour.y} + colour.height);
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* m = rest.data.data() + static_cast<size_t>(y - rest.y) * rest.stride + (x0 - rest.x);
    const uint8_t* a = colour.data.data() + static_cast<size_t>(y - colour.y) * colour.stride + 4 * (x0 - colour.x) + 3;
    // The subtraction stops at zero: coverage 200 under alpha 150 leaves 50, while 100 under 150
    // leaves 0 instead of wrapping to 206.
    for (int64_t k = 0; k < x1 - x0; ++k) m[k] = m[k] > a[4 * k] ? static_cast<uint8_t>(m[k] - a[4 * k]) : 0;
  }
  if (GpStatus s = Composite(graphics, rest, *brush); s != Ok) return s;
  // Only the brush's alpha reaches the colour glyphs, which keep their own colours. If this pass
  // fails, the brush pass is already on the image.
  return CompositeColour(graphics, colour, brush->color >> 24);
}

}  // namespace gp

extern "C" {

// The caller owns the new brush and frees it with GdipDeleteBrush; on failure the output pointer
// is not written.
GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  if (GpStatus s = gp::Enter("GdipCreateSolidFill"); s != Ok) return s;
  if (!brush) return InvalidParameter;
  auto* b = new (std::nothrow) GpBrush;
  if (!b) return OutOfMemory;
  b->kind = gp::BrushKind::Solid;
  b->color = color;
  *brush = b;
  return Ok;
}

GpStatus GdipCreateHatchBrush(GpHatchStyle hatchstyle, ARGB forecol, ARGB backcol, GpHatch** brush) {
  if (GpStatus s = gp::Enter("GdipCreateHatchBrush"); s != Ok) return s;
  if (!brush) return InvalidParameter;
  const int style = static_cast<int>(hatchstyle);
  // BrushRow hands the stored style to HatchPattern without another check, so the range has to be
  // enforced here.
  if (style < 0 || style >= HatchStyleTotal) return InvalidParameter;
  auto* b = new (std::nothrow) GpBrush;
  if (!b) return OutOfMemory;
  b->kind = gp::BrushKind::Hatch;
  b->hatchStyle = style;
  b->fore = forecol;
  b->back = backcol;
  *brush = b;
  return Ok;
}

GpStatus GdipCreateTexture(GpImage* image, GpWrapMode wrapmode, GpTexture** texture) {
  if (GpStatus s = gp::Enter("GdipCreateTexture"); s != Ok) return s;
  if (!image || !texture) return InvalidParameter;
  if (wrapmode < WrapModeTile || wrapmode > WrapModeClamp) return InvalidParameter;
  if (image->locked) return WrongState;
  // Held by a smart pointer so that the failure returns below free the brush; ownership passes to
  // the caller only at the end.
  auto b = std::unique_ptr<GpBrush>(new (std::nothrow) GpBrush);
  if (!b) return OutOfMemory;
  b->kind = gp::BrushKind::Texture;
  b->wrap = wrapmode;
  b->texWidth = image->width;
  b->texHeight = image->height;
  if (!gp::SettleTurn(image)) return OutOfMemory;
  gp::PixelView view;
  const bool drawn = gp::ReadView(image, &view);
  // Sharing needs all three conditions, as BrushRow copies four bytes per pixel straight from the
  // store. The brush holds the store itself, not the image.
  if (drawn && image->format == PixelFormat32bppARGB && !image->external) {
    // Own ARGB pixels are shared; the image copies them before its next write.
    b->texture = image->store;
  } else {
    // Caller memory may change under us, and 24-bit pixels need an alpha: snapshot.
    const size_t stride = static_cast<size_t>(image->width) * 4;
    // The snapshot is tightly packed, top row first: a 10 x 3 image takes 40 bytes a row and 120
    // in all.
    auto store = gp::NewStore(stride * static_cast<size_t>(image->height), static_cast<ptrdiff_t>(stride));
    if (!store) return OutOfMemory;
    const gp::raster::RowFn convert =
        gp::raster::Active().convert[gp::raster::FormatOfBpp(view.bpp)][gp::raster::kArgb32];
    for (int y = 0; y < image->height; ++y) {
      uint8_t* d = store->data + stride * y;
      // An image without a readable view still makes a valid texture, a fully transparent one.
      if (!drawn) {
        std::memset(d, 0, stride);
      } else {
        convert(d, view.Row(y), image->width);
      }
    }
    b->texture = std::move(store);
  }
  *texture = b.release();
  return Ok;
}

GpStatus GdipDeleteBrush(GpBrush* brush) {
  if (GpStatus s = gp::Enter("GdipDeleteBrush"); s != Ok) return s;
  if (!brush) return InvalidParameter;
  delete brush;
  return Ok;
}

}  // extern "C"
