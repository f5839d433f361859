// Paths (glyph outlines), their fill and stroke coverage, and pens.
#include <algorithm>
#include <cmath>
#include <new>

#include "text_internal.h"

namespace gp::text {
namespace {

// The pixels a part's clip lets through, moved by (-dx, -dy).
PixelBox Reach(const std::vector<GpPath::Part>& parts, int64_t dx, int64_t dy) {
  // Starts inverted so that the first part's clip replaces all four edges. With no parts it would
  // stay inverted, which is why PathMask calls this only for a non-empty list.
  PixelBox reach{kFar, kFar, -kFar, -kFar};
  for (const GpPath::Part& part : parts) {
    const PixelBox c = ClipBounds(part.clip);
    // Grows to the box around all clips, which may include gaps between them; RenderOutline still
    // applies each clip by itself.
    reach = {std::min(reach.x0, c.x0 - dx), std::min(reach.y0, c.y0 - dy), std::max(reach.x1, c.x1 - dx),
             std::max(reach.y1, c.y1 - dy)};
  }
  return reach;
}

// Shared by fill and stroke. Bounds the outline, cuts that box to the clips and the surface, then
// either renders directly or goes through the cache. A path with nothing to show returns Ok with
// an empty mask, which callers treat as nothing to draw.
GpStatus PathMask(const GpPath& path, const OutlinePaint& paint, int surfaceWidth, int surfaceHeight, MaskA8* mask) {
  *mask = MaskA8{};
  const Bounds b = path.outline.Extents();
  if (b.Empty()) return Ok;
  // A pen 4 pixels wide gives a margin of 5 * 4 + 2 = 22.
  const double margin = paint.stroke ? 5.0 * paint.width + 2.0 : 1.0;  // see RenderOutline
  PixelBox whole{FloorPx(b.x0 - margin), FloorPx(b.y0 - margin), CeilPx(b.x1 + margin), CeilPx(b.y1 + margin)};
  if (!path.parts.empty()) whole = Intersect(whole, Reach(path.parts, 0, 0));
  const PixelBox visible = Intersect(whole, SurfaceBox(surfaceWidth, surfaceHeight));
  if (visible.Empty()) return Ok;

  // Paths of strings are made anew for every frame; their coverage, relative
  // to the first string's origin, is cached like a string's, when all of it is
  // on the surface (cairo clips outlines to its canvas: only the same canvas
  // gives the same pixels).
  const int64_t area = (whole.x1 - whole.x0) * (whole.y1 - whole.y0);
  const bool onSurface = visible.x0 == whole.x0 && visible.y0 == whole.y0 && visible.x1 == whole.x1 &&
                         visible.y1 == whole.y1;
  // Without parts there is no request or origin to build a key from, so such paths are rendered
  // directly each time, as are masks above the size limit.
  if (!CachesEnabled() || path.parts.empty() || !onSurface || area > kMaxCachedMaskPixels) {
    if (GpStatus s = RenderOutline(path.outline, path.parts, 0, 0, visible, paint, mask); s != Ok) return s;
    Tighten(mask);
    return Ok;
  }
  // Everything in the key is relative to the first part. Strings at (100, 50) and (130, 50) become
  // (0, 0) and (30, 0), so the same pair moved to (200, 80) finds the same entry.
  const int64_t ox = path.parts[0].originX, oy = path.parts[0].originY;
  PathKey key;
  key.stroke = paint.stroke;
  key.rule = paint.rule;
  // Fills don't depend on the pen width; a fixed 0 keeps it from splitting equal fills into
  // separate entries.
  key.width = paint.stroke ? paint.width : 0;
  for (const GpPath::Part& part : path.parts) {
    const ClipRect& c = part.clip;
    const double dx = static_cast<double>(ox), dy = static_cast<double>(oy);
    // The clip is part of the key because it shapes the pixels. It moves with the origin, so its
    // offset from the text is what counts.
    key.parts.push_back(PathKey::Part{part.request, part.originX - ox, part.originY - oy,
                                      ClipRect{c.x0 - dx, c.y0 - dy, c.x1 - dx, c.y1 - dy}});
  }
  const MaskA8* cached = FindPathMask(key);
  if (!cached) {
    MaskA8 fresh;
    // Box and outline move by the same amount, so the outline lands on the same canvas position as
    // in a direct render.
    const PixelBox relative{whole.x0 - ox, whole.y0 - oy, whole.x1 - ox, whole.y1 - oy};
    if (GpStatus s = RenderOutline(path.outline, path.parts, -static_cast<double>(ox), -static_cast<double>(oy),
                                   relative, paint, &fresh);
        s != Ok)
      return s;
    // fresh has been moved from here; only the returned pointer may be used.
    cached = StorePathMask(key, std::move(fresh));
    if (!cached) return GenericError;
  }
  // Moves the coverage back to surface coordinates in a copy, so the Tighten that follows leaves
  // the cached mask untouched.
  CropMask(*cached, ox, oy, visible, mask);
  Tighten(mask);
  return Ok;
}

}  // namespace

// Alternate mode maps to cairo's even-odd rule and winding mode to its nonzero rule. RenderOutline
// applies it to one glyph or decoration at a time.
GpStatus PathFillMask(const GpPath& path, int surfaceWidth, int surfaceHeight, MaskA8* mask) {
  OutlinePaint paint;
  paint.rule = path.fillMode == FillModeAlternate ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
  return PathMask(path, paint, surfaceWidth, surfaceHeight, mask);
}

GpStatus PathStrokeMask(const GpPath& path, double penWidth, int surfaceWidth, int surfaceHeight, MaskA8* mask) {
  OutlinePaint paint;
  paint.stroke = true;
  paint.width = penWidth;
  return PathMask(path, paint, surfaceWidth, surfaceHeight, mask);
}

}  // namespace gp::text

using namespace gp::text;

extern "C" {

// The output is cleared before any check, so a caller that ignores the status finds null rather
// than a stale pointer.
GpStatus GdipCreatePath(GpFillMode brushMode, GpPath** path) {
  if (path) *path = nullptr;
  if (GpStatus s = Enter("GdipCreatePath"); s != Ok) return s;
  if (!path || (brushMode != FillModeAlternate && brushMode != FillModeWinding)) return InvalidParameter;
  auto* made = new (std::nothrow) GpPath;
  if (!made) return OutOfMemory;
  made->fillMode = brushMode;
  *path = made;
  return Ok;
}

GpStatus GdipDeletePath(GpPath* path) {
  if (GpStatus s = Enter("GdipDeletePath"); s != Ok) return s;
  if (!path) return InvalidParameter;
  delete path;
  return Ok;
}

// Lays the string out and appends it to what the path already holds, so repeated calls collect
// several strings in one path.
GpStatus GdipAddPathString(GpPath* path, const WCHAR* string, INT length, const GpFontFamily* family, INT style,
                           REAL emSize, const RectF* layoutRect, const GpStringFormat* format) {
  if (GpStatus s = Enter("GdipAddPathString"); s != Ok) return s;
  // A length of -1 is GDI+'s mark for a null-terminated string; anything lower is refused.
  if (!path || !string || !family || !layoutRect || length < -1) return InvalidParameter;
  if (!ValidEmSize(emSize) || (style & ~kAllStyleBits) != 0) return InvalidParameter;
  // The same face rule as a font: no synthesised bold or italic.
  if ((family->faces & (1u << (style & kFaceStyleMask))) == 0) return FontStyleNotFound;
  Placement placement;
  bool visible = false;
  // A rectangle that leaves nothing visible is not an error: s is Ok then, and the path stays as
  // it was.
  if (GpStatus s = PlaceRect(*layoutRect, &placement, &visible); s != Ok || !visible) return s;
  try {
    const LayoutSpec request{Utf16ToUtf8(string, length), family->name, emSize, style, placement.wrapWidth,
                             LineAlignOf(format)};
    int missing = 0;
    GpStatus s = AppendStringPath(request, placement, path, &missing);
    // Counted before the status is returned, so glyphs found missing are reported even when
    // appending fails.
    CountMissingGlyphs(missing);
    return s;
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
}

// Builds the coverage first, then lets the brush colour it. Allocation failures become a status
// here because no exception may leave a C entry point.
GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
  if (GpStatus s = Enter("GdipFillPath"); s != Ok) return s;
  if (!graphics || !brush || !path) return InvalidParameter;
  int width = 0, height = 0;
  gp::SurfaceSize(graphics, &width, &height);
  try {
    gp::MaskA8 mask;
    GpStatus s = PathFillMask(*path, width, height, &mask);
    if (s != Ok || mask.width == 0 || mask.height == 0) return s;
    return gp::CompositeMask(graphics, mask, brush);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
}

// Same course as GdipFillPath, but with stroke coverage and the pen's single colour in place of a
// brush.
GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
  if (GpStatus s = Enter("GdipDrawPath"); s != Ok) return s;
  if (!graphics || !pen || !path) return InvalidParameter;
  int width = 0, height = 0;
  gp::SurfaceSize(graphics, &width, &height);
  try {
    gp::MaskA8 mask;
    GpStatus s = PathStrokeMask(*path, pen->width, width, height, &mask);
    if (s != Ok || mask.width == 0 || mask.height == 0) return s;
    return gp::CompositeMaskSolid(graphics, mask, pen->color);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
}

GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) {
  if (pen) *pen = nullptr;
  if (GpStatus s = Enter("GdipCreatePen1"); s != Ok) return s;
  // NaN compares false with everything, so width < 0 alone would let it through; isfinite stops
  // it.
  if (!pen || !std::isfinite(width) || width < 0) return InvalidParameter;
  // Surfaces have no transform: world units are pixels.
  if (unit != UnitWorld && unit != UnitPixel) return InvalidParameter;
  auto* made = new (std::nothrow) GpPen;
  if (!made) return OutOfMemory;
  made->color = color;
  made->width = width == 0 ? 1.0 : width;  // width 0 is the thinnest line: one pixel
  *pen = made;
  return Ok;
}

GpStatus GdipDeletePen(GpPen* pen) {
  if (GpStatus s = Enter("GdipDeletePen"); s != Ok) return s;
  if (!pen) return InvalidParameter;
  delete pen;
  return Ok;
}

}  // extern "C"
