/* A module's version resource: a version-information block kept in an ELF section of its
 * own, read from the file without loading the module.
 *
 * The block has the platform's layout: nodes of (WORD wLength, WORD wValueLength,
 * WORD wType, the UTF-16 key with terminator, padding to 4 bytes, the value, padding,
 * the children), each aligned to 4 bytes. The root "VS_VERSION_INFO" holds a
 * VS_FIXEDFILEINFO, then "StringFileInfo" (string tables such as "040904e4" holding
 * key/value strings) and "VarFileInfo" ("Translation": language | code page << 16). */
#ifndef QV_WIN32_VERSION_H
#define QV_WIN32_VERSION_H

#include "win32/types.h"

/* The section a module puts its block in, e.g.
 *   __attribute__((section(QV_VERSION_SECTION), used, retain)) constexpr auto kBlock = ...; */
#define QV_VERSION_SECTION ".qv_version"

#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VS_FF_DEBUG 0x01u
#define VS_FF_PRERELEASE 0x02u
#define VS_FF_PATCHED 0x04u
#define VS_FF_PRIVATEBUILD 0x08u
#define VS_FF_INFOINFERRED 0x10u
#define VS_FF_SPECIALBUILD 0x20u
#define VOS__WINDOWS32 0x00000004u
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_APP 0x1u
#define VFT_DLL 0x2u

typedef struct VS_FIXEDFILEINFO {
  DWORD dwSignature; /* VS_FFI_SIGNATURE */
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS; /* major << 16 | minor */
  DWORD dwFileVersionLS; /* build << 16 | revision */
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

/* The block's size in bytes; 0 on failure, with ERROR_FILE_NOT_FOUND (no such file),
 * ERROR_ACCESS_DENIED, ERROR_BAD_FORMAT (not an ELF file, a damaged one, or a block that is
 * not well formed) or ERROR_RESOURCE_TYPE_NOT_FOUND (no version section).
 * *lpdwHandle, when given, is set to 0. */
QV_WIN32_API DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
/* Copies the block into lpData. Failures as above; a dwLen below the block's size is
 * ERROR_INSUFFICIENT_BUFFER (nothing is copied: a cut block could not be read safely). */
QV_WIN32_API BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);

/* Finds a value in a block: "\" gives the VS_FIXEDFILEINFO (*puLen bytes),
 * "\VarFileInfo\Translation" the translation words (*puLen bytes),
 * "\StringFileInfo\040904e4\FileDescription" a string (*puLen characters, terminator
 * included; a value of no characters at all gives "" and 0). Keys compare without case. The
 * pointer is into pBlock. FALSE when there is no such value or the block is damaged;
 * nothing is read outside the root node's length. */
QV_WIN32_API BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);

/* The strings of a block's string tables, one after the other in the order they stand:
 * entry `dwIndex` (from 0) as its key and value, pointers into pBlock, each with its
 * terminator (a value of no characters gives ""). FALSE past the last entry
 * (ERROR_NO_MORE_ITEMS), for a damaged block or a table entry that is not a string
 * (ERROR_BAD_FORMAT), or a null argument (ERROR_INVALID_PARAMETER); the outputs are then
 * null. As VerQueryValueW, nothing is read outside the root node's length. */
QV_WIN32_API BOOL QvVerEnumString(LPCVOID pBlock, DWORD dwIndex, LPCWSTR* lplpKey, LPCWSTR* lplpValue);

#endif /* QV_WIN32_VERSION_H */
