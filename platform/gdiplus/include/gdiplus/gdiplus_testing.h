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

/* The raster kernels run at the highest processor tier allowed that the processor
 * has: "c" (the plain loops every other tier is tested against), "ssse3" or "avx2".
 * At start the environment variable QUORVANE_CPU (the same names) caps it, else every
 * tier is allowed. This call replaces the cap; it changes no result, only the cost.
 * InvalidParameter for a null or unknown name. */
QV_GDIPLUS_API GpStatus GdipQvSetCpuTier(const char* name);
/* The tier the kernels run at now (the cap, lowered to what the processor has): a
 * static string, one of the names above. */
QV_GDIPLUS_API GpStatus GdipQvGetCpuTier(const char** name);

/* The decoded-image cache (keyed by the file's bytes) is on by default; switching
 * it off changes no result, only the cost. */
QV_GDIPLUS_API GpStatus GdipQvSetImageCacheEnabled(BOOL enabled);
/* Decodes served from the cache (hits) and decoder runs (decodes) since the last
 * reset. Either pointer may be null. */
QV_GDIPLUS_API GpStatus GdipQvGetImageCacheCounters(ULONGLONG* hits, ULONGLONG* decodes);
/* Empties the cache and zeroes its counters. */
QV_GDIPLUS_API GpStatus GdipQvResetImageCache(void);
/* The cache's memory budget in bytes (file bytes and decoded pixels of every picture it
 * holds; one picture may take at most half): 0 gives back the default, a quarter of the
 * machine's memory, at least 256 MiB and at most 4 GiB, or QUORVANE_IMAGE_CACHE_MB
 * mebibytes. A smaller budget drops the least recently used pictures at once. */
QV_GDIPLUS_API GpStatus GdipQvSetImageCacheBudget(ULONGLONG bytes);
/* The bytes the cache holds now and its budget. Either pointer may be null. */
QV_GDIPLUS_API GpStatus GdipQvGetImageCacheBytes(ULONGLONG* held, ULONGLONG* budget);

/* A file is read only once it has been left alone this long (10 ms by default), so a
 * writer part-way through rewriting it in place is never read as a picture. Tests that
 * load files they have just written, and nothing else writes, may set 0. */
QV_GDIPLUS_API GpStatus GdipQvSetFileQuietPeriod(UINT milliseconds);

QV_EXTERN_C_END

#endif /* QV_GDIPLUS_TESTING_H */
