/* Which module an address belongs to, and the module's file path. */
#ifndef QV_WIN32_MODULE_H
#define QV_WIN32_MODULE_H

#include "win32/types.h"

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x1u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x2u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x4u

/* The full path of hModule (null: the program), as UTF-16. Returns the units written
 * without the terminator. A path that does not fit is cut to nSize - 1 units and
 * terminated; the result is then nSize with ERROR_INSUFFICIENT_BUFFER. On failure 0,
 * with ERROR_MOD_NOT_FOUND for a handle that is no loaded module or
 * ERROR_INVALID_PARAMETER for a null buffer. */
QV_WIN32_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

/* With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, lpModuleName is any address inside the
 * module; otherwise it is the module's file name or full path (null: the program).
 * Module handles carry no reference count here: the PIN and UNCHANGED_REFCOUNT flags are
 * accepted and change nothing. FALSE with ERROR_MOD_NOT_FOUND when there is no such
 * module, ERROR_INVALID_PARAMETER for a null result or unknown flags. */
QV_WIN32_API BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

#endif /* QV_WIN32_MODULE_H */
