// The one font procedure behind every text of the overlay: the text items in
// all five effects and the date/time stamp.
#pragma once

#include "draw/draw_util.h"

namespace qv_draw {

struct FontChoice {
  FamilyPtr named;                  // the family made from the name; ours to delete
  GpFontFamily* family = nullptr;   // the family `font` was made from: `named` or the generic one
  FontPtr font;                     // null when no font can be made at all
};

// Family from the name, else the generic sans-serif family; a font of the size
// and style from it, else from the generic family. The generic family belongs
// to the drawing services and is never deleted.
FontChoice ChooseFont(const WCHAR* familyName, REAL emSize, INT style);

}  // namespace qv_draw
