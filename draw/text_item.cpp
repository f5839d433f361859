#include <cstring>

#include "draw/draw_util.h"
#include "draw/font_choice.h"
#include "draw/overlay_draw.h"

namespace {

using namespace qv_draw;

// Outline width of effects 1 and 2: one pixel on the frame surface.
constexpr REAL kOutlinePenWidth = 1.0f;
// Wrap width of effects 1 to 4, whatever the frame's width.
constexpr REAL kWideLayoutWidth = 1024.0f;

// A text may hold up to 1,023 bytes, and no byte gives more than one UTF-16 unit.
constexpr int kTextUnits = 1024;

enum TextEffect { kSolid = 0, kOutline = 1, kFilledOutline = 2, kHatch = 3, kTexture = 4 };

void DrawPathText(const OverlaySettings& s, int i, const WCHAR* text, int length, const WCHAR* fontName,
                  const RectF& layout, const GpStringFormat* format, GpGraphics* surface, bool filled) {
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
  GdipCreatePen1(MakeArgb(alpha, s.m_textOutlineR[i], s.m_textOutlineG[i], s.m_textOutlineB[i]), kOutlinePenWidth,
                 UnitWorld, &rawPen);
  PenPtr pen(rawPen);

  BrushPtr fill;
  if (filled) {
    GpSolidFill* rawFill = nullptr;
    GdipCreateSolidFill(MakeArgb(alpha, s.m_textFillR[i], s.m_textFillG[i], s.m_textFillB[i]), &rawFill);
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

}  // namespace

void DrawTextItem(const OverlaySettings& s, int i, int W, int H, GpGraphics* surface) {
  if (i < 0 || i >= kMaxOverlayItems) {
    return;
  }
  const int effect = s.m_textEffect[i];
  if (effect < kSolid || effect > kTexture) {
    return;
  }

  WCHAR text[kTextUnits];
  const int length = ToWide(s.m_textString[i], text);
  WCHAR fontName[kWideNameUnits];
  ToWide(s.m_textFontName[i], fontName);
  if (length == 0) {
    return;
  }

  GpStringFormat* rawFormat = nullptr;
  GdipCreateStringFormat(0, LANG_NEUTRAL, &rawFormat);
  StringFormatPtr format(rawFormat);

  const BYTE alpha = static_cast<BYTE>(s.m_textAlpha[i] & 0xFF);
  const REAL x = static_cast<REAL>(s.m_textX[i]);
  const REAL y = static_cast<REAL>(s.m_textY[i]);
  const REAL emSize = static_cast<REAL>(s.m_textFontSize[i]);
  const INT style = s.m_textFontStyle[i];
  const RectF frameLayout{x, y, static_cast<REAL>(W), static_cast<REAL>(H)};
  const RectF wideLayout{x, y, kWideLayoutWidth, static_cast<REAL>(H)};

  switch (effect) {
    case kSolid: {
      GpSolidFill* brush = nullptr;
      GdipCreateSolidFill(MakeArgb(alpha, s.m_textColorR[i], s.m_textColorG[i], s.m_textColorB[i]), &brush);
      const BrushPtr owned(brush);
      DrawStringText(text, length, fontName, emSize, style, frameLayout, format.get(), owned.get(), surface);
      break;
    }
    case kOutline:
    case kFilledOutline:
      DrawPathText(s, i, text, length, fontName, wideLayout, format.get(), surface, effect == kFilledOutline);
      break;
    case kHatch: {
      // A value outside the pattern list cannot travel through the enumeration
      // type; it has no pattern, so there is no brush, as for any unknown style.
      const INT hatch = s.m_textHatchStyle[i];
      if (hatch < HatchStyleHorizontal || hatch >= HatchStyleTotal) {
        break;
      }
      GpHatch* brush = nullptr;
      GdipCreateHatchBrush(static_cast<GpHatchStyle>(hatch),
                           MakeArgb(alpha, s.m_textHatchForeR[i], s.m_textHatchForeG[i], s.m_textHatchForeB[i]),
                           MakeArgb(alpha, s.m_textHatchBackR[i], s.m_textHatchBackG[i], s.m_textHatchBackB[i]),
                           &brush);
      const BrushPtr owned(brush);
      DrawStringText(text, length, fontName, emSize, style, wideLayout, format.get(), owned.get(), surface);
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
      GpTexture* brush = nullptr;
      GdipCreateTexture(image.get(), WrapModeTile, &brush);
      const BrushPtr owned(brush);
      DrawStringText(text, length, fontName, emSize, style, wideLayout, format.get(), owned.get(), surface);
      break;
    }
  }
}
