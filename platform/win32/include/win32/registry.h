/* The registry stand-in: HKEY_CLASSES_ROOT kept in one text file.
 *
 * The file is named by the environment variable QUORVANE_REGISTRY, else
 * $XDG_CONFIG_HOME/quorvane/registry, else ~/.config/quorvane/registry, looked up at
 * every call. A missing file is an empty registry; the first change creates it. Each
 * change rewrites the file atomically under an exclusive lock on "<file>.lock", so
 * processes registering at once never lose each other's entries. A corrupt or
 * unreadable file gives ERROR_BADDB / ERROR_ACCESS_DENIED / ERROR_REGISTRY_IO_FAILED
 * and is left as it is.
 *
 * Key and value names compare case-insensitively and keep the case they were created
 * with. A handle names a key by its path: a key deleted meanwhile (by this or another
 * process) gives ERROR_KEY_DELETED. Access rights, classes and security attributes are
 * accepted and ignored. */
#ifndef QV_WIN32_REGISTRY_H
#define QV_WIN32_REGISTRY_H

#include "win32/types.h"

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

/* Longest key name (one path component) and value name, in UTF-16 units. */
#define QV_REG_MAX_KEY_NAME 255u
#define QV_REG_MAX_VALUE_NAME 16383u
/* Deepest key path and largest value data accepted. */
#define QV_REG_MAX_DEPTH 512u
#define QV_REG_MAX_VALUE_BYTES (1u << 20)

/* Sub-key paths use '\' between names; null or empty means the key itself. A leading
 * '\' or an empty name inside the path is ERROR_BAD_PATHNAME, a name longer than 255
 * units ERROR_FILENAME_EXCED_RANGE. */
QV_WIN32_API LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                     REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                                     LPDWORD lpdwDisposition);
QV_WIN32_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
QV_WIN32_API LSTATUS RegCloseKey(HKEY hKey);

/* Strings (REG_SZ, REG_EXPAND_SZ) are UTF-16; the stored text ends at the first
 * terminator inside cbData, and an odd cbData is ERROR_INVALID_PARAMETER. REG_DWORD
 * needs exactly 4 bytes, REG_QWORD 8; other types are stored as raw bytes, at most
 * QV_REG_MAX_VALUE_BYTES. A null or empty name is the key's default value; a name longer
 * than 16,383 units is ERROR_FILENAME_EXCED_RANGE. */
QV_WIN32_API LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                    DWORD cbData);
/* A string is returned with its terminator. lpData null: only the size (and type).
 * A too-small buffer gives ERROR_MORE_DATA with the needed size in *lpcbData and
 * nothing written. A missing value gives ERROR_FILE_NOT_FOUND. */
QV_WIN32_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                      LPBYTE lpData, LPDWORD lpcbData);
QV_WIN32_API LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

/* Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some). */
QV_WIN32_API LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
/* Deletes the sub-key with everything under it; a null lpSubKey empties hKey itself
 * (subkeys and values) and keeps it. */
QV_WIN32_API LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

/* Subkeys in case-insensitive name order. *lpcchName: the buffer's size in units on
 * entry, the name's length without terminator on return; ERROR_MORE_DATA (nothing
 * written, count unchanged) when the name and terminator do not fit;
 * ERROR_NO_MORE_ITEMS past the last one. The class and time outputs are emptied. */
QV_WIN32_API LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
/* Values in the order they were first set; sizes as in RegEnumKeyExW and
 * RegQueryValueExW (both must fit, else ERROR_MORE_DATA and nothing written). */
QV_WIN32_API LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

/* The file the registry is kept in, as UTF-8 with terminator; ERROR_MORE_DATA with the
 * needed size in *pcb when the buffer is too small, ERROR_PATH_NOT_FOUND when no
 * location can be made out (no variable set and no home directory). */
QV_WIN32_API LSTATUS QvGetRegistryPath(char* buffer, DWORD* pcb);

/* Makes every registry call of this process until QvRegEndTransaction one change of the
 * file: the file lock is held from here to the end, the calls read and change a private
 * copy, and the end writes it (commit) or drops it. So a registration made of many calls
 * never meets another process's half-done one. ERROR_BUSY when one is already open. */
QV_WIN32_API LSTATUS QvRegBeginTransaction(void);
/* ERROR_INVALID_FUNCTION when none is open; the lock is released either way. */
QV_WIN32_API LSTATUS QvRegEndTransaction(BOOL commit);

#endif /* QV_WIN32_REGISTRY_H */
