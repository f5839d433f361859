/* Text conversion and formatting. The ANSI code page is UTF-8. */
#ifndef QV_WIN32_TEXT_H
#define QV_WIN32_TEXT_H

#include <stdarg.h>

#include "win32/types.h"

#define CP_ACP 0u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x1u
#define MB_ERR_INVALID_CHARS 0x8u
#define WC_ERR_INVALID_CHARS 0x80u

/* UTF-8 to UTF-16 for CP_ACP, CP_THREAD_ACP and CP_UTF8 (any other page:
 * ERROR_INVALID_PARAMETER). Each invalid byte sequence (each maximal ill-formed part)
 * becomes U+FFFD, or with MB_ERR_INVALID_CHARS fails with ERROR_NO_UNICODE_TRANSLATION.
 * cbMultiByte -1: up to and including the terminator, which is counted. Returns the
 * units written; with cchWideChar 0 the units needed, writing nothing. Fails with 0 and:
 *   ERROR_INSUFFICIENT_BUFFER  the output does not fit (nothing is written)
 *   ERROR_INVALID_PARAMETER    null input, cbMultiByte 0 or below -1, negative
 *                              cchWideChar, null output with a non-zero count,
 *                              output and input at the same address
 *   ERROR_INVALID_FLAGS        flags other than the two above */
QV_WIN32_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                     LPWSTR lpWideCharStr, int cchWideChar);

/* UTF-16 to UTF-8, the reverse under the same rules: an unpaired surrogate becomes
 * U+FFFD, or fails with WC_ERR_INVALID_CHARS. lpDefaultChar and lpUsedDefaultChar must be
 * null (UTF-8 has no default character). */
QV_WIN32_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                     LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                     LPBOOL lpUsedDefaultChar);

/* Longest output of wsprintfA, terminator included. */
#define QV_WSPRINTF_MAX 1024

/* Formats into lpOut, at most 1,024 bytes with the terminator (longer output is cut,
 * never inside a UTF-8 sequence); returns the bytes written without the terminator.
 * Conversions: %[-][0][#][width][.precision][h|l] then d i u x X c s S %, where
 *   d i      a 32-bit signed number (int, LONG), u x X a 32-bit unsigned (UINT, ULONG)
 *   s / hs   an 8-bit string, ls / S a UTF-16 (WCHAR) string written as UTF-8
 *   c / hc   an 8-bit character, lc / C a UTF-16 unit
 * precision: least digits of a number, most characters of a string; a null string
 * prints "(null)". Any other conversion is copied out as written, reading no argument.
 * A null lpOut or lpFmt returns 0 with ERROR_INVALID_PARAMETER. */
QV_WIN32_API int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);
QV_WIN32_API int wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist);

#endif /* QV_WIN32_TEXT_H */
