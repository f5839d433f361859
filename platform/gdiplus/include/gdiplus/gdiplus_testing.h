/* Drawing services: switches and counters for tests and benchmarks.
 *
 * None of these calls needs an open session. Not for products: a host never
 * calls them. */
#ifndef QV_GDIPLUS_TESTING_H
#define QV_GDIPLUS_TESTING_H

#include "gdiplus/gdiplus_flat.h"

QV_EXTERN_C_BEGIN

/* Makes calls of the named API function ("GdipBitmapLockBits") fail with
 * GenericError, without any effect: n = 0 every call from now on, n >= 1 only the
 * n-th call counted from now. The name "*" stands for every function. Setting a
 * name again replaces its rule. InvalidParameter for a null name or n < 0. */
QV_GDIPLUS_API GpStatus GdipQvTestFailCall(const char* function, INT n);
/* Removes every rule of the failure switch. */
QV_GDIPLUS_API GpStatus GdipQvTestClearFailures(void);

/* The processor-specific loops (SSSE3, AVX2) run where the processor has them; off,
 * the plain loops they are tested against run instead. Changes no result. */
QV_GDIPLUS_API GpStatus GdipQvSetFastPathsEnabled(BOOL enabled);

/* The decoded-image cache (keyed by the file's bytes) is on by default; switching
 * it off changes no result, only the cost. */
QV_GDIPLUS_API GpStatus GdipQvSetImageCacheEnabled(BOOL enabled);
/* Decodes served from the cache (hits) and decoder runs (decodes) since the last
 * reset. Either pointer may be null. */
QV_GDIPLUS_API GpStatus GdipQvGetImageCacheCounters(ULONGLONG* hits, ULONGLONG* decodes);
/* Empties the cache and zeroes its counters. */
QV_GDIPLUS_API GpStatus GdipQvResetImageCache(void);

QV_EXTERN_C_END

#endif /* QV_GDIPLUS_TESTING_H */
