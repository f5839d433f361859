/* Braced string form of GUIDs: "{7E8ED8B4-16A3-430D-8270-C871AB63B4B0}", upper case. */
#ifndef QV_WIN32_GUID_H
#define QV_WIN32_GUID_H

#include "win32/types.h"

/* Characters of the braced form, terminator included. */
#define QV_GUID_STRING_CHARS 39

/* Writes the braced form; returns the characters written including the terminator,
 * or 0 (nothing written) when cchMax is below 39 or lpsz is null. */
QV_WIN32_API int StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax);
QV_WIN32_API int QvGuidToStringA(REFGUID rguid, char* buffer, int cchMax);

/* Accepts exactly the braced form (hex digits of either case), nothing before or after.
 * CO_E_CLASSSTRING for anything else, E_INVALIDARG for a null string, E_POINTER for a
 * null result; the result is changed only on success. */
QV_WIN32_API HRESULT CLSIDFromString(LPCWSTR lpsz, CLSID* pclsid);
/* As CLSIDFromString, but a malformed string gives E_INVALIDARG. */
QV_WIN32_API HRESULT IIDFromString(LPCWSTR lpsz, IID* piid);
QV_WIN32_API HRESULT QvGuidFromStringA(const char* text, GUID* pguid);

#endif /* QV_WIN32_GUID_H */
