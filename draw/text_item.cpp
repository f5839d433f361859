#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "draw/draw_util.h"
#include "draw/font_choice.h"
#include "draw/overlay_draw.h"
#include "draw/text_file.h"
#include "draw/text_layout.h"
#include "gdiplus/gdiplus_text_ext.h"

namespace {

using namespace qv_draw;

// Outline width of effects 1 and 2: one pixel on the frame surface.
constexpr REAL kOutlinePenWidth = 1.0f;
// Wrap width of effects 1 to 4, whatever the frame's width.
constexpr REAL kWideLayoutWidth = 1024.0f;

// A text may hold up to 1,023 bytes, and no byte gives more than one UTF-16 unit.
constexpr int kTextUnits = 1024;

enum TextEffect { kSolid = 0, kOutline = 1, kFilledOutline = 2, kHatch = 3, kTexture = 4 };

// How far the outline pen (and its miter joins) can reach past the glyphs' ink.
constexpr int64_t kPenReach = 8;
// The largest image the shadow or the extent query draws the letters into.
constexpr int64_t kMaxCanvasSide = 16384;
constexpr int64_t kMaxCanvasPixels = int64_t{64} << 20;

// coverage: the letters' shape alone, for the shadow: opaque white in the effect's opacity
// instead of its colours, pattern or texture, but drawn or not exactly as the effect is.
void DrawPathText(const OverlaySettings& s, int i, const WCHAR* text, int length, const WCHAR* fontName,
                  const RectF& layout, const GpStringFormat* format, GpGraphics* surface, bool filled,
                  bool coverage) {
  const BYTE alpha = static_cast<BYTE>(s.m_textAlpha[i] & 0xFF);
  const REAL emSize = static_cast<REAL>(s.m_textFontSize[i]);
  const INT style = s.m_textFontStyle[i];

  // The family falls back exactly as the fonts of the other effects do, so an
  // unknown name or a missing style never makes an outlined text vanish.
  const FontChoice choice = ChooseFont(fontName, emSize, style);
  if (!choice.font) {
    return;
  }

  GpPen* rawPen = nullptr;
  GdipCreatePen1(coverage ? MakeArgb(alpha, 255, 255, 255)
                          : MakeArgb(alpha, s.m_textOutlineR[i], s.m_textOutlineG[i], s.m_textOutlineB[i]),
                 kOutlinePenWidth, UnitWorld, &rawPen);
  PenPtr pen(rawPen);

  BrushPtr fill;
  if (filled) {
    GpSolidFill* rawFill = nullptr;
    GdipCreateSolidFill(coverage ? MakeArgb(alpha, 255, 255, 255)
                                 : MakeArgb(alpha, s.m_textFillR[i], s.m_textFillG[i], s.m_textFillB[i]),
                        &rawFill);
    fill.reset(rawFill);
  }

  GpPath* rawPath = nullptr;
  GdipCreatePath(FillModeAlternate, &rawPath);
  PathPtr path(rawPath);
  if (!path) {
    return;
  }
  GdipAddPathString(path.get(), text, length, choice.family, style, emSize, &layout, format);
  if (filled) {
    GdipFillPath(surface, fill.get(), path.get());
  }
  // Stroked after the fill, so the outline lies over the letters.
  GdipDrawPath(surface, pen.get(), path.get());
}

void DrawStringText(const WCHAR* text, int length, const WCHAR* fontName, REAL emSize, INT style,
                    const RectF& layout, const GpStringFormat* format, const GpBrush* brush, GpGraphics* surface) {
  FontPtr font(CreateFontWithFallback(fontName, emSize, style));
  if (!font || !brush) {
    return;
  }
  GdipDrawString(surface, text, length, font.get(), &layout, format, brush);
}

// The letters of item i in its effect, laid out in `layout`.
void DrawEffect(const OverlaySettings& s, int i, const WCHAR* text, int length, const WCHAR* fontName,
                const RectF& layout, const GpStringFormat* format, GpGraphics* surface, bool coverage) {
  const int effect = s.m_textEffect[i];
  const BYTE alpha = static_cast<BYTE>(s.m_textAlpha[i] & 0xFF);
  const REAL emSize = static_cast<REAL>(s.m_textFontSize[i]);
  const INT style = s.m_textFontStyle[i];
  const ARGB shape = MakeArgb(alpha, 255, 255, 255);

  switch (effect) {
    case kSolid: {
      GpSolidFill* brush = nullptr;
      GdipCreateSolidFill(coverage ? shape : MakeArgb(alpha, s.m_textColorR[i], s.m_textColorG[i], s.m_textColorB[i]),
                          &brush);
      const BrushPtr owned(brush);
      DrawStringText(text, length, fontName, emSize, style, layout, format, owned.get(), surface);
      break;
    }
    case kOutline:
    case kFilledOutline:
      DrawPathText(s, i, text, length, fontName, layout, format, surface, effect == kFilledOutline, coverage);
      break;
    case kHatch: {
      // A value outside the pattern list cannot travel through the enumeration
      // type; it has no pattern, so there is no brush, as for any unknown style.
      const INT hatch = s.m_textHatchStyle[i];
      if (hatch < HatchStyleHorizontal || hatch >= HatchStyleTotal) {
        break;
      }
      GpBrush* brush = nullptr;
      if (coverage) {
        GdipCreateSolidFill(shape, &brush);
      } else {
        GdipCreateHatchBrush(static_cast<GpHatchStyle>(hatch),
                             MakeArgb(alpha, s.m_textHatchForeR[i], s.m_textHatchForeG[i], s.m_textHatchForeB[i]),
                             MakeArgb(alpha, s.m_textHatchBackR[i], s.m_textHatchBackG[i], s.m_textHatchBackB[i]),
                             &brush);
      }
      const BrushPtr owned(brush);
      DrawStringText(text, length, fontName, emSize, style, layout, format, owned.get(), surface);
      break;
    }
    case kTexture: {
      WCHAR path[kWideNameUnits];
      if (ToWide(s.m_textTextureFile[i], path) == 0) {
        break;
      }
      GpImage* rawImage = nullptr;
      GdipLoadImageFromFile(path, &rawImage);
      const ImagePtr image(rawImage);  // declared first: released after the brush
      if (!image) {
        break;
      }
      GpBrush* brush = nullptr;
      // The texture ignores the item's opacity; its shape is drawn opaque.
      if (coverage) {
        GdipCreateSolidFill(MakeArgb(255, 255, 255, 255), &brush);
      } else {
        GdipCreateTexture(image.get(), WrapModeTile, &brush);
      }
      const BrushPtr owned(brush);
      DrawStringText(text, length, fontName, emSize, style, layout, format, owned.get(), surface);
      break;
    }
  }
}

// An ARGB image over memory of its own, all transparent, with a surface to draw on.
struct Canvas {
  std::vector<uint32_t> pixels;
  ImagePtr image;
  GraphicsPtr graphics;

  bool Open(const PixelRect& rect) {
    const int64_t w = rect.Width(), h = rect.Height();
    if (w <= 0 || h <= 0 || w > kMaxCanvasSide || h > kMaxCanvasSide || w * h > kMaxCanvasPixels) return false;
    try {
      pixels.assign(static_cast<size_t>(w * h), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    GpBitmap* made = nullptr;
    if (GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(h), static_cast<INT>(w * 4),
                                  PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pixels.data()), &made) != Ok)
      return false;
    image.reset(made);
    GpGraphics* g = nullptr;
    if (GdipGetImageGraphicsContext(image.get(), &g) != Ok) return false;
    graphics.reset(g);
    return true;
  }
};

// Draws w x h ARGB words (rows w apart) with their top-left corner at (x, y).
void DrawArgb(GpGraphics* surface, std::vector<uint32_t>& pixels, int64_t x, int64_t y, int64_t w, int64_t h) {
  GpBitmap* made = nullptr;
  if (GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(h), static_cast<INT>(w * 4),
                                PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pixels.data()), &made) != Ok)
    return;
  const ImagePtr image(made);
  GdipDrawImageRectRectI(surface, image.get(), static_cast<INT>(x), static_cast<INT>(y), static_cast<INT>(w),
                         static_cast<INT>(h), 0, 0, static_cast<INT>(w), static_cast<INT>(h), UnitPixel, nullptr,
                         nullptr, nullptr);
}

// The part of `c` inside the frame, in the colour at its coverage times `opacity`.
void DrawCoverage(GpGraphics* surface, const Coverage& c, BYTE r, BYTE g, BYTE b, BYTE opacity, int W, int H) {
  const PixelRect shown = Intersect(c.rect, PixelRect{0, 0, W, H});
  if (shown.Empty() || opacity == 0) return;
  const int64_t w = shown.Width(), h = shown.Height();
  std::vector<uint32_t> pixels;
  try {
    pixels.resize(static_cast<size_t>(w * h));
  } catch (const std::bad_alloc&) {
    return;
  }
  const uint32_t colour = MakeArgb(0, r, g, b);
  uint32_t alphaOf[256];
  for (uint32_t v = 0; v < 256; ++v) alphaOf[v] = colour | (((v * opacity + 127) / 255) << 24);
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* from = &c.data[static_cast<size_t>((shown.y0 + y - c.rect.y0) * c.rect.Width() + (shown.x0 - c.rect.x0))];
    uint32_t* to = &pixels[static_cast<size_t>(y * w)];
    for (int64_t x = 0; x < w; ++x) to[x] = alphaOf[from[x]];
  }
  DrawArgb(surface, pixels, shown.x0, shown.y0, w, h);
}

// What decides where and how an item's parts are drawn.
struct ItemPlan {
  WCHAR text[kTextUnits];
  int length = 0;
  WCHAR fontName[kWideNameUnits];
  StringFormatPtr format;
  RectF layout{};          // the letters' layout rectangle: its corner is the glyph origin
  PixelRect box;           // the anchored box: the lines' box grown by the padding
  PixelRect ink;           // holds every pixel the letters can cover (when measured)
  bool measured = false;
};

bool UsesLayout(const OverlaySettings& s, int i) {
  return s.m_textAnchor[i] != QV_TEXT_ANCHOR_TOP_LEFT || s.m_textBoxPadding[i] != 0 || s.m_textBoxOpacity[i] != 0 ||
         s.m_textShadowOpacity[i] != 0;
}

// False when the item draws nothing whatever its effect (no text, an unknown effect).
// `measure` asks for the boxes even where the plain layout needs none.
bool PlanItem(const OverlaySettings& s, int i, int W, int H, bool measure, ItemPlan* plan) {
  if (i < 0 || i >= kMaxOverlayItems) {
    return false;
  }
  const int effect = s.m_textEffect[i];
  if (effect < kSolid || effect > kTexture) {
    return false;
  }
  if (s.m_textFile[i][0] != 0) {
    std::string fromFile;
    plan->length = TextFromFile(s, i, &fromFile)
                       ? ToWide(fromFile.c_str(), fromFile.size() + 1, plan->text, static_cast<int>(std::size(plan->text)))
                       : 0;
  } else {
    plan->length = ToWide(s.m_textString[i], plan->text);
  }
  ToWide(s.m_textFontName[i], plan->fontName);
  if (plan->length == 0) {
    return false;
  }

  GpStringFormat* rawFormat = nullptr;
  GdipCreateStringFormat(0, LANG_NEUTRAL, &rawFormat);
  plan->format.reset(rawFormat);
  if (s.m_textAlignment[i] != QV_TEXT_ALIGN_LEFT && plan->format) {
    GdipQvSetStringFormatLineAlignment(plan->format.get(), s.m_textAlignment[i]);
  }

  const REAL x = static_cast<REAL>(s.m_textX[i]);
  const REAL y = static_cast<REAL>(s.m_textY[i]);
  // Effect 0 wraps at the frame's width, the others at a fixed width.
  const REAL wrapWidth = effect == kSolid ? static_cast<REAL>(W) : kWideLayoutWidth;
  plan->layout = RectF{x, y, wrapWidth, static_cast<REAL>(H)};
  if (!measure && !UsesLayout(s, i)) {
    return true;
  }

  // The lines measured at the origin, then moved to where the anchor puts their box.
  const FontChoice choice = ChooseFont(plan->fontName, static_cast<REAL>(s.m_textFontSize[i]), s.m_textFontStyle[i]);
  if (!choice.font) {
    return false;
  }
  const RectF atOrigin{0, 0, wrapWidth, static_cast<REAL>(H)};
  GpRect lines{}, ink{};
  if (GdipQvMeasureStringLayout(plan->text, plan->length, choice.font.get(), &atOrigin, plan->format.get(), &lines,
                                &ink) != Ok ||
      lines.Width <= 0 || lines.Height <= 0) {
    return false;
  }
  const int64_t padding = s.m_textBoxPadding[i];
  plan->box = AnchoredBox(s.m_textX[i], s.m_textY[i], lines.Width + 2 * padding, lines.Height + 2 * padding,
                          s.m_textAnchor[i]);
  const int64_t originX = plan->box.x0 + padding - lines.X, originY = plan->box.y0 + padding - lines.Y;
  plan->layout.X = static_cast<REAL>(originX);
  plan->layout.Y = static_cast<REAL>(originY);
  // The pen of the outlined effects reaches past the glyphs' own ink.
  plan->ink = PixelRect{ink.X, ink.Y, int64_t{ink.X} + ink.Width, int64_t{ink.Y} + ink.Height}
                  .Moved(originX, originY)
                  .Grown(kPenReach);
  plan->measured = true;
  return true;
}

// The letters' shape over `area` (surface pixels): the coverage their effect draws.
bool LetterCoverage(const OverlaySettings& s, int i, const ItemPlan& plan, const PixelRect& area, Coverage* out) {
  Canvas canvas;
  if (!canvas.Open(area)) return false;
  RectF moved = plan.layout;
  moved.X -= static_cast<REAL>(area.x0);
  moved.Y -= static_cast<REAL>(area.y0);
  DrawEffect(s, i, plan.text, plan.length, plan.fontName, moved, plan.format.get(), canvas.graphics.get(), true);
  canvas.graphics.reset();
  out->rect = area;
  out->data.resize(canvas.pixels.size());
  for (size_t k = 0; k < canvas.pixels.size(); ++k) out->data[k] = static_cast<uint8_t>(canvas.pixels[k] >> 24);
  return true;
}

}  // namespace

void DrawTextItem(const OverlaySettings& s, int i, int W, int H, GpGraphics* surface) {
  ItemPlan plan;
  if (!PlanItem(s, i, W, H, false, &plan)) {
    return;
  }
  if (plan.measured) {
    const PixelRect frame{0, 0, W, H};
    if (s.m_textBoxOpacity[i] != 0) {
      DrawCoverage(surface, RoundedBoxCoverage(plan.box, s.m_textBoxRadius[i], frame), s.m_textBoxR[i],
                   s.m_textBoxG[i], s.m_textBoxB[i], s.m_textBoxOpacity[i], W, H);
    }
    if (s.m_textShadowOpacity[i] != 0) {
      // Only the letters whose shadow can reach the frame are drawn for it.
      const int blur = s.m_textShadowBlur[i];
      const int64_t dx = s.m_textShadowDx[i], dy = s.m_textShadowDy[i];
      const PixelRect area = Intersect(plan.ink, frame.Moved(-dx, -dy).Grown(blur));
      Coverage letters;
      if (!area.Empty() && LetterCoverage(s, i, plan, area, &letters)) {
        Coverage shadow = BlurCoverage(letters, blur);
        shadow.rect = shadow.rect.Moved(dx, dy);
        DrawCoverage(surface, shadow, s.m_textShadowR[i], s.m_textShadowG[i], s.m_textShadowB[i],
                     s.m_textShadowOpacity[i], W, H);
      }
    }
  }
  DrawEffect(s, i, plan.text, plan.length, plan.fontName, plan.layout, plan.format.get(), surface, false);
}

bool MeasureTextItem(const OverlaySettings& s, int i, int W, int H, int* width, int* height) {
  *width = 0;
  *height = 0;
  ItemPlan plan;
  if (!PlanItem(s, i, W, H, true, &plan)) {
    return true;
  }
  // A box shows at least the middle of each side, whatever its corners.
  PixelRect drawn = s.m_textBoxOpacity[i] != 0 ? plan.box : PixelRect{};
  Coverage letters;
  if (!plan.ink.Empty()) {
    if (!LetterCoverage(s, i, plan, plan.ink, &letters)) {
      return false;
    }
    drawn = Union(drawn, InkedRect(letters));
    if (s.m_textShadowOpacity[i] != 0) {
      const Coverage shadow = BlurCoverage(letters, s.m_textShadowBlur[i]);
      drawn = Union(drawn, InkedRect(shadow, s.m_textShadowOpacity[i]).Moved(s.m_textShadowDx[i], s.m_textShadowDy[i]));
    }
  }
  if (drawn.Width() > INT32_MAX || drawn.Height() > INT32_MAX) {
    return false;
  }
  *width = static_cast<int>(drawn.Width());
  *height = static_cast<int>(drawn.Height());
  return true;
}
