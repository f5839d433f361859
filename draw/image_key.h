// An image item's transparency with IOverlaySettings2's options: a colour-key tolerance
// with a soft edge and the file's own alpha. At their defaults the item takes the exact
// key and the single opacity of IOverlaySettings (ApplyKeyAndAlpha), word for word.
#pragma once

#include <cstddef>

#include "gdiplus/gdiplus_flat.h"
#include "settings/overlay_settings.h"

namespace qv_draw {

// Over w x h straight ARGB words, rows `pitch` words apart, colours kept: a pixel's RGB
// distance from `key` (0xRRGGBB), as a fraction of black-to-white, at most
// similarity/1000 makes it transparent; with blend above 0 its opacity then rises
// linearly to full over the next blend/1000. The opacity left is multiplied with
// `alpha`, and with the pixel's own alpha when `ownAlpha`.
void ApplyKeyTolerance(DWORD* first, std::ptrdiff_t pitch, UINT w, UINT h, DWORD key, BYTE alpha, int similarity,
                       int blend, bool ownAlpha);

// Item `i`'s transparency over its copy: ApplyKeyAndAlpha while every option of the
// second interface is at its default, else ApplyKeyTolerance.
void ApplyItemTransparency(const OverlaySettings& s, int i, DWORD* first, std::ptrdiff_t pitch, UINT w, UINT h);

}  // namespace qv_draw
