/* Drawing services: file reads of our back end, beyond the flat API.
 *
 * Other files the drawing reads (an item's text) are read by the rules of the image
 * files: only regular files, read whole with read(), and a read counts only when the
 * file held still through it and for a quiet period before it (GdipQvSetFileQuietPeriod),
 * so a writer part-way through rewriting a file in place is never read. None of these
 * calls needs an open session. */
#ifndef QV_GDIPLUS_FILE_EXT_H
#define QV_GDIPLUS_FILE_EXT_H

#include "gdiplus/gdiplus_flat.h"

QV_EXTERN_C_BEGIN

/* What tells one version of a file from another without reading it: its identity (device
 * and inode), size, and modification and change times in nanoseconds. */
typedef struct QvFileStamp {
  ULONGLONG device;
  ULONGLONG inode;
  LONGLONG size;
  LONGLONG modified;
  LONGLONG changed;
} QvFileStamp;

/* The stamp of the file at `path` now (one stat). FileNotFound when there is none,
 * AccessDenied for anything but a regular file or a path that cannot be searched. */
QV_GDIPLUS_API GpStatus GdipQvGetFileStamp(const WCHAR* path, QvFileStamp* stamp);

/* Reads the whole file into `buffer` (`capacity` bytes): Ok with its length in *size and
 * the stamp of the version read; FileNotFound; AccessDenied; InsufficientBuffer when it
 * holds more than `capacity` bytes; Win32Error when it never held still (nothing read). */
QV_GDIPLUS_API GpStatus GdipQvReadFile(const WCHAR* path, BYTE* buffer, UINT capacity, UINT* size,
                                       QvFileStamp* stamp);

QV_EXTERN_C_END

#endif /* QV_GDIPLUS_FILE_EXT_H */
