// The text half of the drawing services: families, fonts, string formats, layout,
// glyph paths and pens, over fontconfig + Pango + cairo. Private to the library.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../gp_contract.h"

typedef struct _PangoLayout PangoLayout;

namespace gp::text {

// Extents of points, in double precision.
struct Bounds {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  void Add(double x, double y) {
    x0 = x < x0 ? x : x0;
    y0 = y < y0 ? y : y0;
    x1 = x > x1 ? x : x1;
    y1 = y > y1 ? y : y1;
  }
  bool Empty() const { return !(x0 <= x1 && y0 <= y1); }
};

// A layout rectangle's clip, in surface pixels; infinite edges where the
// rectangle is unbounded.
struct ClipRect {
  double x0 = -INFINITY, y0 = -INFINITY, x1 = INFINITY, y1 = INFINITY;
  bool Unbounded() const { return std::isinf(x0) && std::isinf(y0) && std::isinf(x1) && std::isinf(y1); }
  bool operator==(const ClipRect&) const = default;
};

// What decides a layout: used as the cache key too.
struct LayoutSpec {
  std::string text;    // UTF-8
  std::string family;  // fontconfig's name
  float emSize = 0;    // pixels
  int style = 0;       // FontStyle bits
  int width = -1;      // wrap width in Pango units, -1 unbounded
  int align = 0;       // lines within the widest: 0 left, 1 centre, 2 right
  bool operator==(const LayoutSpec&) const = default;
};

// Glyph outlines in cairo's own path encoding, so they replay exactly as
// recorded. Each glyph and each decoration rectangle is a group of its own.
struct Outline {
  std::vector<cairo_path_data_t> data;
  std::vector<size_t> groups;  // where each group starts in data, ascending
  Bounds Extents() const;      // control points included: a superset
};

}  // namespace gp::text

// ---- objects handed out through the flat API ----

struct GpFontFamily {
  std::string name;     // the family name fontconfig answered with, given to Pango
  unsigned faces = 0;   // bit s set: a real face exists for FontStyle bits s (0..3)
  bool generic = false; // the shared generic family: deleting it does nothing
};

struct GpFont {
  std::string family;
  float emSize = 0;  // pixels
  int style = 0;     // FontStyle bits
};

struct GpStringFormat {
  INT flags = 0;
  LANGID language = 0;
  INT lineAlign = 0;  // GdipQvSetStringFormatLineAlignment
};

struct GpPen {
  ARGB color = 0;
  double width = 1;  // pixels
};

struct GpPath {
  FillMode fillMode = FillModeAlternate;
  gp::text::Outline outline;  // surface pixel coordinates
  // One per added string: where its groups begin, the clip of its layout
  // rectangle, and what it was made from (the key of cached coverage).
  struct Part {
    size_t firstGroup = 0;
    gp::text::ClipRect clip;
    gp::text::LayoutSpec request;
    int64_t originX = 0, originY = 0;
  };
  std::vector<Part> parts;
};

namespace gp::text {

// Style bits that select a face; underline and strikeout are decorations.
constexpr int kFaceStyleMask = FontStyleBold | FontStyleItalic;
constexpr int kAllStyleBits = FontStyleBold | FontStyleItalic | FontStyleUnderline | FontStyleStrikeout;
// Largest em size accepted: FreeType fails silently from 65536 px and glyph
// bitmaps are very costly long before that.
constexpr double kMaxEmSize = 16384.0;
// Above this em size DrawString fills glyph outlines instead of rasterising
// glyph bitmaps (bitmaps of huge glyphs cost tens of megabytes each).
constexpr double kPathDrawEmSize = 256.0;
// Fixed font options (greyscale antialiasing, hint metrics on, this hint style),
// never the machine's: glyph images and glyph outlines then agree.
constexpr cairo_hint_style_t kHintStyle = CAIRO_HINT_STYLE_SLIGHT;
// The generic sans-serif family: installed with the product in all four styles.
inline constexpr const char* kGenericSansFamily = "DejaVu Sans";

// First checks of every API entry point: a session is open and the test
// failure switch does not ask this call to fail.
GpStatus Enter(const char* function);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD. length < 0: up to the
// terminating zero. Stops at an embedded zero.
std::string Utf16ToUtf8(const WCHAR* s, INT length);

// The fontconfig configuration shared by the family lookup and every Pango font
// map: the machine's (or FONTCONFIG_FILE's) fonts and aliases, with the
// rendering options forced to ours afterwards.
FcConfig* Config();

// Family lookup as GdipCreateFontFamilyFromName does it; false when the name is
// not a family fontconfig has (or binds strongly). Cached per name.
bool LookupFamily(const std::string& name, std::string* resolved, unsigned* faces);

// Em size check shared by fonts and path strings.
bool ValidEmSize(REAL emSize);

// A rectangle of the surface in whole pixels, [x0, x1) x [y0, y1).
struct PixelBox {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// Coordinates are kept within +-kFar pixels: far enough that nothing beyond can
// reach a surface, near enough for 64-bit sums.
constexpr int64_t kFar = int64_t{1} << 40;
int64_t FloorPx(double v);
int64_t CeilPx(double v);
PixelBox Intersect(const PixelBox& a, const PixelBox& b);
inline PixelBox SurfaceBox(int width, int height) { return {0, 0, width, height}; }
// Pixels the clip touches.
PixelBox ClipBounds(const ClipRect& clip);
// The part of source, moved by (dx, dy), inside box; box must lie within it.
void CropMask(const MaskA8& source, int64_t dx, int64_t dy, const PixelBox& box, MaskA8* out);
// Shrinks the mask to its inked pixels (empty when there are none): the
// compositor then touches no more than it must.
void Tighten(MaskA8* mask);
void Tighten(ColourLayer* layer);  // to its pixels of non-zero alpha
void CropColour(const ColourLayer& source, int64_t dx, int64_t dy, const PixelBox& box, ColourLayer* out);
// Multiplies the mask (a layer's alpha) by the clip's coverage (fractional at edges
// that do not fall on whole pixels).
void ApplyClip(MaskA8* mask, const ClipRect& clip);
void ApplyClip(ColourLayer* layer, const ClipRect& clip);
// A cleared mask over box with a cairo context drawing into it; user space is
// the mask's own pixel grid (box's corner at 0, 0).
struct MaskCanvas {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  ~MaskCanvas();
  // OutOfMemory when the mask cannot be had.
  GpStatus Open(const PixelBox& box, MaskA8* mask);
  GpStatus Finish();
};

// Placement of a layout rectangle: the glyph origin (whole pixels), the wrap
// width and the clip. Fails with InvalidParameter on NaN or infinite values;
// *visible is false when a negative width or height means nothing is drawn.
struct Placement {
  int64_t originX = 0, originY = 0;
  int wrapWidth = -1;  // Pango units, -1 unbounded
  ClipRect clip;
};
GpStatus PlaceRect(const RectF& rect, Placement* placement, bool* visible);

// Coverage a DrawString call hands to the compositor (clipped to the layout
// rectangle and to a surface of surfaceWidth x surfaceHeight). *missing gets the
// number of glyphs that no installed font has. With `colour`, it also gets the
// pixels of colour glyphs over the mask's box (empty when there are none; huge
// text drawn as a path has none: its colour glyphs are drawn by their shape).
GpStatus StringMask(const LayoutSpec& request, const Placement& placement, int surfaceWidth, int surfaceHeight,
                    MaskA8* mask, int* missing, ColourLayer* colour = nullptr);

// True when a glyph of the layout comes from a font of colour glyph images without
// outlines (colour emoji). The answer is kept with the layout.
bool HasColourGlyphs(PangoLayout* layout);
// Those glyphs' own pixels, where DrawString's glyph images place them with the
// layout's top-left corner at (originX, originY), into a new layer over box.
GpStatus RenderColourGlyphs(PangoLayout* layout, int64_t originX, int64_t originY, const PixelBox& box,
                            ColourLayer* layer);

// All of DrawString but the compositing: the mask it hands on. Counts the
// missing glyphs.
// align: the lines within the widest, as LayoutSpec::align.
GpStatus DrawStringMask(const WCHAR* string, INT length, const GpFont& font, const RectF& layoutRect,
                        int surfaceWidth, int surfaceHeight, MaskA8* mask, ColourLayer* colour = nullptr,
                        int align = 0);

// The lines' own box (logical extents, whole pixels) and a box holding every pixel
// StringMask can ink (empty when none), relative to the glyph origin.
GpStatus StringBoxes(const LayoutSpec& request, PixelBox* box, PixelBox* ink);

// The line alignment a format asks for (0 without a format).
inline int LineAlignOf(const GpStringFormat* format) { return format ? format->lineAlign : 0; }

// Glyph outlines of the same layout, appended to the path.
GpStatus AppendStringPath(const LayoutSpec& request, const Placement& placement, GpPath* path, int* missing);

// Coverage of a filled or stroked path on a surface of the given size.
GpStatus PathFillMask(const GpPath& path, int surfaceWidth, int surfaceHeight, MaskA8* mask);
GpStatus PathStrokeMask(const GpPath& path, double penWidth, int surfaceWidth, int surfaceHeight, MaskA8* mask);

// The outline of a layout with its top-left corner at (0, 0).
GpStatus LayoutOutline(PangoLayout* layout, Outline* out);

// How an outline becomes coverage: filled group by group with the rule (the
// groups laid over one another), or stroked as a whole with a pen width.
struct OutlinePaint {
  bool stroke = false;
  cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING;
  double width = 1;
};
// Renders the outline, moved by (dx, dy), into a new mask over box (surface
// pixels). Each part is clipped to its own rectangle, moved alike; no parts:
// one unclipped.
GpStatus RenderOutline(const Outline& outline, const std::vector<GpPath::Part>& parts, double dx, double dy,
                       const PixelBox& box, const OutlinePaint& paint, MaskA8* mask);

// Adds glyphs that no installed font could draw to the process-wide count.
void CountMissingGlyphs(int count);

// Caches of layouts, outlines and coverage (per thread) can be switched off,
// to prove they never change a result. Process-wide.
void SetCachesEnabled(bool enabled);
bool CachesEnabled();

// Whole coverage masks are cached only up to this many pixels.
constexpr int64_t kMaxCachedMaskPixels = int64_t{256} << 10;

// What decides the coverage of a path made of strings, relative to its first
// string's origin: what every part was made from, where and how clipped, and
// the paint.
struct PathKey {
  struct Part {
    LayoutSpec request;
    int64_t dx = 0, dy = 0;
    ClipRect clip;
    bool operator==(const Part&) const = default;
  };
  std::vector<Part> parts;
  bool stroke = false;
  int rule = 0;
  double width = 0;
  bool operator==(const PathKey&) const = default;
};
// This thread's cached path coverage; null when there is none.
const MaskA8* FindPathMask(const PathKey& key);
// Keeps the mask for the key; null when it is too big to keep.
const MaskA8* StorePathMask(const PathKey& key, MaskA8 mask);

}  // namespace gp::text
