/* Drawing services: text extras of our back end, beyond the flat API.
 *
 * Glyphs that no installed font has are drawn as boxes; the back end counts
 * them (process-wide, all threads) so a host can tell its user which fonts to
 * install. None of the counter and cache calls needs an open session. */
#ifndef QV_GDIPLUS_TEXT_EXT_H
#define QV_GDIPLUS_TEXT_EXT_H

#include "gdiplus/gdiplus_flat.h"

QV_EXTERN_C_BEGIN

/* Glyphs drawn or added to paths since the last reset that no font could supply. */
QV_GDIPLUS_API GpStatus GdipQvGetMissingGlyphCount(ULONGLONG* count);
QV_GDIPLUS_API GpStatus GdipQvResetMissingGlyphCount(void);

/* The text layout and glyph mask caches are on by default; switching them off
 * changes no result, only the cost (for tests and benchmarks). */
QV_GDIPLUS_API GpStatus GdipQvSetTextCachesEnabled(BOOL enabled);

/* Line alignment of a string format: the lines of a string drawn or added to a path
 * with it are aligned within the string's own box, as wide as its widest line (not
 * within the layout rectangle; the box's left edge stays at the rectangle's). 0 left
 * (a new format's), 1 centre, 2 right; InvalidParameter for any other value. */
QV_GDIPLUS_API GpStatus GdipQvSetStringFormatLineAlignment(GpStringFormat* format, INT alignment);

/* How GdipDrawString lays the string out in layoutRect with the font and format (and
 * GdipAddPathString with the font's family, style and size): `box` gets its lines' own
 * box (from the glyph origin, the widest line's advance by the lines' heights), `ink` a
 * box holding every pixel the drawing can cover, both in whole surface pixels and not
 * cut by the rectangle; 0 x 0 for an empty string. Either may be null. Needs a session. */
QV_GDIPLUS_API GpStatus GdipQvMeasureStringLayout(const WCHAR* string, INT length, const GpFont* font,
                                                  const RectF* layoutRect, const GpStringFormat* format, GpRect* box,
                                                  GpRect* ink);

QV_EXTERN_C_END

#endif /* QV_GDIPLUS_TEXT_EXT_H */
