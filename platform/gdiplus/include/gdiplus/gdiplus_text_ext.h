/* Drawing services: text extras of our back end, beyond the flat API.
 *
 * Glyphs that no installed font has are drawn as boxes; the back end counts
 * them (process-wide, all threads) so a host can tell its user which fonts to
 * install. None of these calls needs an open session. */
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

QV_EXTERN_C_END

#endif /* QV_GDIPLUS_TEXT_EXT_H */
