/*
 * Finds a font for a name, size and style, trying the generic family when the name is unknown or
 * its family cannot supply the font. The result records the family last tried and owns only what
 * has to be deleted.
 */
#include "draw/font_choice.h"

#include "draw/overlay_draw.h"

namespace qv_draw {

FontChoice ChooseFont(const WCHAR* familyName, REAL emSize, INT style) {
  FontChoice choice;
  GpFontFamily* named = nullptr;
  if (GdipCreateFontFamilyFromName(familyName, nullptr, &named) == Ok && named != nullptr) {
    choice.named.reset(named);
    choice.family = named;
  } else {
    GpFontFamily* generic = nullptr;
    if (GdipGetGenericFontFamilySansSerif(&generic) != Ok || generic == nullptr) {
      return choice;
    }
    choice.family = generic;
  }

  GpFont* font = nullptr;
  if (GdipCreateFont(choice.family, emSize, style, UnitPixel, &font) != Ok || font == nullptr) {
    // The family has no face in this style (or refused the size): the generic
    // family gets the same request once more.
    font = nullptr;
    GpFontFamily* generic = nullptr;
    if (GdipGetGenericFontFamilySansSerif(&generic) != Ok || generic == nullptr) {
      return choice;
    }
    // A named family may still be held in `named`; `family` no longer points to it.
    choice.family = generic;
    if (GdipCreateFont(generic, emSize, style, UnitPixel, &font) != Ok) {
      font = nullptr;
    }
  }
  choice.font.reset(font);
  return choice;
}

}  // namespace qv_draw

GpFont* CreateFontWithFallback(const WCHAR* familyName, REAL emSize, INT style) {
  // The caller takes over the font, while the temporary result deletes the named family.
  return qv_draw::ChooseFont(familyName, emSize, style).font.release();
}
